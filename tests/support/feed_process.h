#pragma once

// The change feed (`orvessa-cloud feed`) as a real process on 127.0.0.1, in front of a database,
// for the suites that read through it. Ended with SIGTERM when this goes, or killed on demand.
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

class FeedProcess {
public:
    // `port` 0 takes any free one; a restart names the port the last one had.
    explicit FeedProcess(std::string docstore, int port = 0, std::vector<std::string> extra = {})
        : m_docstore(std::move(docstore)), m_extra(std::move(extra))
    {
        start(port);
    }
    ~FeedProcess() { stop(SIGTERM); }
    FeedProcess(const FeedProcess&) = delete;
    FeedProcess& operator=(const FeedProcess&) = delete;

    // "http://127.0.0.1:PORT".
    const std::string& url() const { return m_url; }
    int port() const { return m_port; }
    std::string location() const { return "feed:" + m_url; }

    // Ends the process with `signal` and waits for it; returns what it printed on stderr.
    std::string stop(int signal)
    {
        if (m_child.pid < 0)
            return {};
        ::kill(m_child.pid, signal);
        auto run = finish_child(m_child);
        m_child.pid = -1;
        m_status = run.status;
        return run.err;
    }
    // Starts it again on the same port.
    void restart() { start(m_port); }
    int last_status() const { return m_status; }

private:
    void start(int port)
    {
        std::vector<std::string> args{"--docstore", m_docstore, "feed", "--port", std::to_string(port)};
        args.insert(args.end(), m_extra.begin(), m_extra.end());
        m_child = start_child(std::string(ORVESSA_BINARY_DIR) + "/orvessa-cloud", args, m_dir,
                              ChildOptions{{}, {}, "feed" + std::to_string(m_starts++)});
        // The feed prints where it listens once it does; a bound against a feed that never starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::string marker = "listening on ";
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(m_child.out_file);
            std::string line;
            if (std::getline(in, line) && line.starts_with(marker)) {
                m_url = line.substr(marker.size());
                m_port = std::stoi(m_url.substr(m_url.rfind(':') + 1));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream err(m_child.err_file);
        std::stringstream text;
        text << err.rdbuf();
        ADD_FAILURE() << "the feed did not start: " << text.str();
    }

    TempDir m_dir{"orvessa-feed"};
    std::string m_docstore;
    std::vector<std::string> m_extra;
    StartedChild m_child;
    std::string m_url;
    int m_port = 0;
    int m_starts = 0;
    int m_status = -1;
};

} // namespace orv::test
