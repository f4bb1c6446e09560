#include "app/bible/bible_connection.h"

#include "app/bible/bible_file.h"

#include <stdexcept>
#include <string_view>

namespace Kestrum {

namespace sqlite = orv::platform::sqlite;

namespace {

constexpr std::string_view uri_prefix = "URI=file:";

} // namespace

struct ConnectionPool::Idle {
    std::string path;
    Kept kept;
};

ConnectionPool::ConnectionPool() = default;
ConnectionPool::~ConnectionPool() = default;

std::optional<ConnectionPool::Kept> ConnectionPool::take(const std::string& path)
{
    if (!m_idle || m_idle->path != path)
        return std::nullopt;
    std::unique_ptr<Idle> idle = std::move(m_idle);
    if (FileIdentity::of(path) != idle->kept.identity)
        return std::nullopt;
    return std::move(idle->kept);
}

void ConnectionPool::give(const std::string& path, Kept kept)
{
    m_idle = std::make_unique<Idle>(Idle{path, std::move(kept)});
}

void SqliteConnection::Open()
{
    const std::string_view text = m_connection_string;
    // The rest of the string is a plain path: it is never read as a SQLite URI, so no part of it
    // can change how the file is opened.
    if (!text.starts_with(uri_prefix) || text.size() == uri_prefix.size())
        throw std::runtime_error("unsupported connection string '" + m_connection_string + "'");
    m_path = std::string(text.substr(uri_prefix.size()));
    if (m_pool) {
        if (auto kept = m_pool->take(m_path)) {
            m_identity = kept->identity;
            m_db.emplace(std::move(kept->db));
            return;
        }
    }
    // Taken before the file is opened: should it be replaced in between, the identity is the old
    // file's, and the pool merely opens the new one next time.
    m_identity = FileIdentity::of(m_path);
    auto opened = open_bible_file(m_path, sqlite::OpenMode::ReadOnly, "Bible database '" + m_path + "'");
    if (!opened)
        throw std::runtime_error(opened.error());
    m_db.emplace(std::move(*opened));
}

void SqliteConnection::Close()
{
    if (m_db && m_pool && m_identity)
        m_pool->give(m_path, ConnectionPool::Kept{std::move(*m_db), *m_identity});
    m_db.reset();
}

sqlite::Database& SqliteConnection::database()
{
    if (!m_db)
        throw std::runtime_error("the connection to the Bible database is not open");
    return *m_db;
}

std::unique_ptr<SqliteCommand> SqliteConnection::CreateCommand()
{
    (void)database();
    return std::make_unique<SqliteCommand>(*this);
}

std::unique_ptr<SqliteDataReader> SqliteCommand::ExecuteReader()
{
    auto statement = m_connection.database().prepare(CommandText);
    if (!statement)
        throw std::runtime_error(statement.error());
    return std::unique_ptr<SqliteDataReader>(new SqliteDataReader(std::move(*statement)));
}

} // namespace Kestrum
