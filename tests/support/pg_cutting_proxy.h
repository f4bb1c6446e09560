#pragma once

// A relay between PostgreSQL clients and a test server's Unix socket that can break a connection
// where a server going down (pg_ctl restart -m fast) would: right after, or right before, the
// answer to a COMMIT. The server itself keeps running, so what it committed can be checked.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

class PgCuttingProxy {
public:
    enum class Cut {
        // The COMMIT's answer reaches the client; then the server says it is terminating and goes.
        AfterCommitAnswered,
        // The server commits, then says it is terminating and goes before the client hears of it.
        BeforeCommitAnswered,
        // The same without the server's last word, as a network that fails there.
        BeforeCommitAnsweredSilently,
    };

    // Listens on a socket of its own in `folder` and relays every connection to the server that
    // `location` (postgresql://…?host=FOLDER, as pg_server.sh writes it) names. Throws
    // std::runtime_error when it cannot listen.
    PgCuttingProxy(const std::filesystem::path& folder, const std::string& location);
    ~PgCuttingProxy();
    PgCuttingProxy(const PgCuttingProxy&) = delete;
    PgCuttingProxy& operator=(const PgCuttingProxy&) = delete;

    // `location` with its host folder replaced by this proxy's.
    std::string location() const { return m_location; }
    // The next COMMIT answer on any connection cuts that connection as `cut` says; once.
    void arm(Cut cut);
    // Whether the armed cut has happened.
    bool fired() const { return m_fired; }
    // While held, nothing passes either way on any connection, new ones included, as on a network
    // that silently drops everything: the bytes wait in the sockets and flow again on release.
    void hold(bool held) { m_held = held; }

private:
    void accept_loop();
    void relay(int client);

    std::string m_location;
    std::filesystem::path m_server_socket;
    int m_listener = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_armed{-1};
    std::atomic<bool> m_fired{false};
    std::atomic<bool> m_held{false};
    std::mutex m_mutex;
    std::vector<std::thread> m_relays;
    std::thread m_acceptor;
};

} // namespace orv::test
