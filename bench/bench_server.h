#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

namespace orv::bench {

// A cpp-httplib server on a free loopback port for the benchmarks, answering on its own threads
// from start() until destruction. Routes and the task queue are set on server() before start().
class BenchServer {
public:
    BenchServer() = default;
    ~BenchServer()
    {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    httplib::Server& server() { return m_server; }

    // Binds, starts accepting, and returns once the accept loop runs (or has ended at once, when
    // nothing could be bound).
    void start()
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] {
            m_server.listen_after_bind();
            m_returned = true;
        });
        while (!m_server.is_running() && !m_returned)
            std::this_thread::yield();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::atomic<bool> m_returned{false};
    int m_port = 0;
};

} // namespace orv::bench
