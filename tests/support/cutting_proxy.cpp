#include "support/cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace orv::test {

namespace {

constexpr int tick_ms = 50;

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool send_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // send() may take part of the data, so the loop goes on from there. MSG_NOSIGNAL makes a
        // closed peer a failed call; SIGPIPE would by default end the whole test process.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

CuttingProxy::CuttingProxy(int port) : m_target_port(port)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose one; getsockname() writes the choice back into address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listener >= 0)
            close(m_listener);
        throw std::runtime_error("the cutting proxy cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

CuttingProxy::~CuttingProxy()
{
    m_stopping = true;
    // Joined first, so that no relay is added while m_relays is walked. Relays do not take
    // m_mutex, so joining them under it cannot deadlock.
    m_acceptor.join();
    std::lock_guard lock(m_mutex);
    for (auto& relay : m_relays)
        relay.join();
    close(m_listener);
}

void CuttingProxy::cut_after(std::size_t bytes, int connections)
{
    // Stored before the count, so that an acceptor that sees the new count also reads the new
    // size.
    m_cut_bytes = bytes;
    m_cuts_left = connections;
}

void CuttingProxy::accept_loop()
{
    while (!m_stopping) {
        pollfd p{m_listener, POLLIN, 0};
        if (poll(&p, 1, tick_ms) <= 0)
            continue;
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++m_connections;
        // Whether this connection is one to cut is settled as it arrives.
        std::size_t limit = 0;
        int left = m_cuts_left;
        // Takes one cut if any is left, even while cut_after() stores a new count. From 2, the
        // exchange stores 1 and left stays 2, so this connection is cut; from 0, nothing is taken.
        while (left > 0 && !m_cuts_left.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0)
            limit = m_cut_bytes;
        std::lock_guard lock(m_mutex);
        m_relays.emplace_back([this, client, limit] { relay(client, limit); });
    }
}

// `limit` 0: relayed whole.
void CuttingProxy::relay(int client, std::size_t limit)
{
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(m_target_port);
    if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        if (server >= 0)
            close(server);
        return;
    }
    std::size_t relayed = 0;
    bool open = true;
    while (!m_stopping && open) {
        std::array<pollfd, 2> fds{pollfd{client, POLLIN, 0}, pollfd{server, POLLIN, 0}};
        if (poll(fds.data(), fds.size(), tick_ms) <= 0)
            continue;
        std::array<char, 65536> buffer;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0 || !send_all(server, buffer.data(), static_cast<std::size_t>(n)))
                break;
        }
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        std::size_t pass = static_cast<std::size_t>(n);
        // With a limit of 1000, 800 bytes relayed and 500 just read, 200 more pass and the loop
        // ends. Reaching the limit exactly counts as a cut too.
        if (limit > 0 && relayed + pass >= limit) {
            pass = limit - relayed;
            open = false;
            // Raised before the sockets close, so a client that sees its connection end finds the
            // cut counted.
            ++m_cuts;
        }
        if (!send_all(client, buffer.data(), pass))
            break;
        relayed += pass;
    }
    // Both ends go at once, as a broken network leaves them.
    close(server);
    close(client);
}

} // namespace orv::test
