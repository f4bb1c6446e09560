#pragma once

#include "platform/sqlite/database.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Kestrum {

class SqliteCommand;
class SqliteDataReader;

// The three handles a Bible screen holds while a query runs, each a thin owner over the project's
// SQLite wrapper. They are kept apart, as the screens keep them, because a query that fails
// leaves them held and the next query of the screen goes on with what is left. Failures are
// thrown as std::runtime_error carrying SQLite's message: the screens' queries catch them all in
// one place. Main thread only.
class SqliteConnection {
public:
    // "URI=file:" followed by the path of the database file.
    explicit SqliteConnection(std::string connection_string) : m_connection_string(std::move(connection_string)) {}

    // Opens the file read-only; it is never created. A connection string of another form, or a
    // file that cannot be opened, throws and leaves the connection closed.
    void Open();
    bool is_open() const { return m_db.has_value(); }
    // A command on this open connection; throws when it is not open.
    std::unique_ptr<SqliteCommand> CreateCommand();
    void Close() { m_db.reset(); }

    const std::string& ConnectionString() const { return m_connection_string; }
    orv::platform::sqlite::Database& database();

private:
    std::string m_connection_string;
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

// The rows of one statement; it must not outlive the connection it came from.
class SqliteDataReader {
public:
    explicit SqliteDataReader(orv::platform::sqlite::Statement statement) : m_statement(std::move(statement)) {}

    // Steps to the next row: true when there is one, false at the end. Throws on a failed step.
    bool Read();
    // Column values of the current row; a NULL reads as "" or 0.
    std::string GetString(int column) const;
    std::int32_t GetInt32(int column) const;
    void Close() { m_statement = orv::platform::sqlite::Statement(); }

private:
    orv::platform::sqlite::Statement m_statement;
};

} // namespace Kestrum
