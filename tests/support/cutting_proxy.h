#pragma once

// A TCP relay on 127.0.0.1 in front of a test server that can cut a connection after a given
// number of bytes of the server's answer, as a network that drops in the middle of a download
// would. The server itself keeps running, so the client can ask again.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

class CuttingProxy {
public:
    // Listens on a free port of 127.0.0.1 and relays every connection to 127.0.0.1:`port`. Throws
    // std::runtime_error when it cannot listen.
    explicit CuttingProxy(int port);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    // "http://127.0.0.1:PORT" of the proxy.
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The next `connections` connections are closed once `bytes` bytes of the server's answer
    // (headers included) have reached the client; later ones are relayed whole.
    void cut_after(std::size_t bytes, int connections = 1);
    // How many connections were cut so far, and accepted so far.
    int cuts() const { return m_cuts; }
    int connections() const { return m_connections; }

private:
    void accept_loop();
    void relay(int client, std::size_t limit);

    int m_target_port;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_cut_bytes{0};
    std::atomic<int> m_cuts_left{0};
    std::atomic<int> m_cuts{0};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<std::thread> m_relays;
    std::thread m_acceptor;
};

} // namespace orv::test
