/*
 * Listens on a Unix socket, opens a server connection for each client it accepts, and copies bytes
 * both ways until either side ends, the proxy stops or an armed cut strikes. One thread accepts
 * and each connection gets a thread of its own. The test steers them through atomics: arm() sets
 * the kind of cut, hold() pauses the copying, and the relay that sees the answer to a COMMIT
 * claims the cut and reports it through fired(). Each poll waits one tick at most, so a stop or a
 * release is noticed without waking anyone.
 */
#include "support/pg_cutting_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace orv::test {

namespace {

constexpr int tick_ms = 50;

sockaddr_un address_of(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path must leave room for its closing zero: with the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 are refused.
    if (text.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool send_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that
        // has gone into an error here instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The ErrorResponse a backend sends when a fast shutdown terminates it.
std::string terminating_message()
{
    std::string fields;
    for (const auto& [code, text] : {std::pair{'S', "FATAL"}, std::pair{'V', "FATAL"}, std::pair{'C', "57P01"},
                                     std::pair{'M', "terminating connection due to administrator command"}}) {
        fields += code;
        fields += text;
        fields += '\0';
    }
    fields += '\0';
    // The length counts its own four bytes but not the type byte: the fields here take 7 + 7 + 7 +
    // 53 + 1 = 75 bytes, so 79 goes out as 0, 0, 0, 79.
    const auto length = static_cast<std::uint32_t>(fields.size() + 4);
    std::string message = "E";
    for (int shift = 24; shift >= 0; shift -= 8)
        message += static_cast<char>((length >> shift) & 0xff);
    return message + fields;
}

} // namespace

PgCuttingProxy::PgCuttingProxy(const std::filesystem::path& folder, const std::string& location)
{
    const std::string marker = "host=";
    const auto at = location.find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("the location names no host folder");
    const auto end = location.find('&', at);
    // From "?host=/run/pg&a=b" this takes "/run/pg"; with no '&' the folder runs to the end of the
    // text.
    const std::string server_folder = location.substr(at + marker.size(), end == std::string::npos ? end : end - at - marker.size());
    m_server_socket = std::filesystem::path(server_folder) / ".s.PGSQL.5432";
    m_location = location.substr(0, at + marker.size()) + folder.string() +
                 (end == std::string::npos ? std::string() : location.substr(end));

    m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(folder / ".s.PGSQL.5432");
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0)
        throw std::runtime_error("the proxy cannot listen in " + folder.string());
    m_acceptor = std::thread([this] { accept_loop(); });
}

PgCuttingProxy::~PgCuttingProxy()
{
    m_stopping = true;
    // The acceptor ends first so that m_relays can no longer grow; only then are the relays joined
    // and the listener, now unused, closed.
    m_acceptor.join();
    std::lock_guard lock(m_mutex);
    for (auto& relay : m_relays)
        relay.join();
    close(m_listener);
}

void PgCuttingProxy::arm(Cut cut)
{
    // Cleared before the cut is armed: the other way round, a relay could fire in between and have
    // its report wiped.
    m_fired = false;
    m_armed = static_cast<int>(cut);
}

void PgCuttingProxy::accept_loop()
{
    while (!m_stopping) {
        pollfd p{m_listener, POLLIN, 0};
        if (poll(&p, 1, tick_ms) <= 0)
            continue;
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // The relay owns `client` from here and closes it however it ends. Finished threads stay
        // in the list until the destructor joins them.
        m_relays.emplace_back([this, client] { relay(client); });
    }
}

void PgCuttingProxy::relay(int client)
{
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(m_server_socket);
    if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        if (server >= 0)
            close(server);
        return;
    }
    // The server's bytes are passed on message by message (a type byte, then a length that counts
    // itself), so that a cut falls exactly between two messages.
    std::string from_server;
    bool cut = false;
    while (!m_stopping && !cut) {
        if (m_held) {
            poll(nullptr, 0, tick_ms);
            continue;
        }
        std::array<pollfd, 2> fds{pollfd{client, POLLIN, 0}, pollfd{server, POLLIN, 0}};
        if (poll(fds.data(), fds.size(), tick_ms) <= 0)
            continue;
        char buffer[65536];
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0 || !send_all(server, buffer, static_cast<std::size_t>(n)))
                break;
        }
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = recv(server, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        from_server.append(buffer, static_cast<std::size_t>(n));
        std::size_t done = 0;
        // Five bytes hold the type and the length; a message still incomplete stays in from_server
        // until more arrives.
        while (from_server.size() - done >= 5) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(from_server.data() + done);
            const std::size_t length = (std::size_t{bytes[1]} << 24) | (std::size_t{bytes[2]} << 16) |
                                       (std::size_t{bytes[3]} << 8) | std::size_t{bytes[4]};
            if (from_server.size() - done < length + 1)
                break;
            const std::string_view message(from_server.data() + done, length + 1);
            done += length + 1;
            int armed = m_armed;
            // After the five header bytes comes the command tag with its zero, so the answer to a
            // COMMIT is 12 bytes with a length of 11. When several connections see one together,
            // the exchange lets a single relay take the cut; the others pass their answer on.
            if (armed >= 0 && message[0] == 'C' && message.substr(5) == std::string_view("COMMIT\0", 7) &&
                m_armed.compare_exchange_strong(armed, -1)) {
                const auto kind = static_cast<Cut>(armed);
                // Said before the client hears anything: it may act on the answer at once.
                m_fired = true;
                if (kind == Cut::AfterCommitAnswered)
                    send_all(client, message.data(), message.size());
                if (kind != Cut::BeforeCommitAnsweredSilently) {
                    const std::string last = terminating_message();
                    send_all(client, last.data(), last.size());
                }
                cut = true;
                break;
            }
            if (!send_all(client, message.data(), message.size())) {
                cut = true;
                break;
            }
        }
        from_server.erase(0, done);
    }
    // A terminated backend closes its end at once: the client reads its last message and then the
    // end of the connection.
    close(server);
    close(client);
}

} // namespace orv::test
