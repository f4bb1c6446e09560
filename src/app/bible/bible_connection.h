#pragma once

#include "app/sqlstore/kestrum.h"
#include "platform/files/file_identity.h"
#include "platform/sqlite/database.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Kestrum {

class SqliteCommand;
// The rows of a statement are read with the SQL package's one reader.
using SqliteDataReader = KestrumReader;

using FileIdentity = orv::platform::FileIdentity;

// The SQLite connection a screen's last query closed, kept for the next query of the same screen,
// the way ADO-style providers pool their connections: opening a file and reading its schema
// costs more than most of the Bible's statements, and the chooser runs 67 of them in one frame.
// A connection is only handed out again while its file is the very one it was opened on: a
// download that installs a new database replaces the file, and the next query then opens that.
class ConnectionPool {
public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    struct Kept {
        orv::platform::sqlite::Database db;
        FileIdentity identity; // of the file as it was when the connection was opened
    };
    // The kept connection to `path`, if there is one and the file has not been replaced since.
    std::optional<Kept> take(const std::string& path);
    // Keeps `kept`, opened on `path`, in place of any connection kept before.
    void give(const std::string& path, Kept kept);

private:
    struct Idle;
    std::unique_ptr<Idle> m_idle;
};

// The three handles a Bible screen holds while a query runs, each a thin owner over the project's
// SQLite wrapper. They are kept apart, as the screens keep them, because a query that fails
// leaves them held and the next query of the screen goes on with what is left. Failures are
// thrown as std::runtime_error (the reader's as KestrumError) carrying SQLite's message: the
// screens' queries catch them all in one place. Main thread only.
class SqliteConnection {
public:
    // "URI=file:" followed by the path of the database file. With a pool, Open takes the pool's
    // connection when it can and Close gives the connection back to it.
    explicit SqliteConnection(std::string connection_string, ConnectionPool* pool = nullptr)
        : m_connection_string(std::move(connection_string)), m_pool(pool)
    {
    }

    // Opens the file read-only and distrusted, every statement bounded (open_bible_file); it is
    // never created. A connection string of another form, or a file that cannot be opened,
    // throws and leaves the connection closed.
    void Open();
    bool is_open() const { return m_db.has_value(); }
    // A command on this open connection; throws when it is not open.
    std::unique_ptr<SqliteCommand> CreateCommand();
    // Every statement of the connection must be finished (its reader closed) before.
    void Close();

    const std::string& ConnectionString() const { return m_connection_string; }
    orv::platform::sqlite::Database& database();

private:
    std::string m_connection_string;
    ConnectionPool* m_pool = nullptr;
    std::string m_path;
    std::optional<FileIdentity> m_identity;
    std::optional<orv::platform::sqlite::Database> m_db;
};

// Runs its text on its connection, which must outlive it.
class SqliteCommand {
public:
    explicit SqliteCommand(SqliteConnection& connection) : m_connection(connection) {}

    std::string CommandText;

    // Prepares CommandText; its rows are then read from the reader. Throws when the text does not
    // prepare (a missing table, a file that is not a database).
    std::unique_ptr<SqliteDataReader> ExecuteReader();
    void Dispose() {}

private:
    SqliteConnection& m_connection;
};

} // namespace Kestrum
