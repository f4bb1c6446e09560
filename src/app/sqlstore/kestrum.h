#pragma once

// A thin layer over SQLite (through the project's wrapper, platform/sqlite) for the app's small
// local stores: one object per database file in the persistent data folder and a default table,
// which runs SQL text and a few ready-made table statements. The file is opened distrusted
// (Database::distrust): its views and triggers are never followed.
//
// Main thread only, like everything of this package that touches the shared string builders. The
// stores it serves are small (a handful of rows), so their statements fit in a frame; a caller
// with a table of unbounded size runs it on a worker instead.
//
// Failures: Connect catches and logs its own ("[ Kestrum ]  " + the failure's text). Everything
// else that SQLite refuses (a syntax error, a missing table, a statement on an object that is not
// connected) throws KestrumError with SQLite's message, for the caller to handle.

#include "app/sqlstore/kestrum_string.h"
#include "platform/sqlite/database.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Kestrum {

// A statement SQLite refused, or a value a reader could not give.
class KestrumError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The persistent data folder the database files live in, set once by the app before the first
// Connect (the store's screen does it with the app's data folder). Main thread only.
void SetPersistentDataPath(std::filesystem::path folder);
// Throws KestrumError while none was set.
const std::filesystem::path& PersistentDataPath();
// The folder of the assets shipped with the app, read-only; empty when they cannot be found.
std::filesystem::path StreamingAssetsPath();

// SQLite's type names. NULL is a macro of C and C++, hence the one trailing underscore.
struct Variable {
    static constexpr std::string_view NULL_ = "NULL";
    static constexpr std::string_view TEXT = "TEXT";
    static constexpr std::string_view INTEGER = "INTEGER";
    static constexpr std::string_view REAL = "REAL";
    static constexpr std::string_view BLOB = "BLOB";
};

// The kinds of stored values; no kind has the code 0.
enum class EDataType : std::int32_t { String = 1, Int = 2, Long = 3, Float = 4, Bool = 5 };

// Bytes of a BLOB column, told apart from text.
struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};
// A column value as SQLite stored it: NULL, an integer, a real, a text or a blob.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
// A value bound to a statement parameter (?1, ?2 …).
using SqlParameter = std::variant<std::int64_t, double, std::string_view>;

// The rows of one query, read forward one at a time. Columns are read by 0-based index or by
// name; the typed reads throw KestrumError on NULL, on a value out of range for the type, and
// when no row is current. A reader that was closed reads nothing more. It is the one reader of
// the app's SQL (the Bible's queries read with it too): a caller for whom NULL means something,
// an empty name or a missing setting, asks IsDBNull first and says so where it reads.
class KestrumReader {
public:
    KestrumReader(const KestrumReader&) = delete;
    KestrumReader& operator=(const KestrumReader&) = delete;

    // Steps to the next row: false at the end (and from then on). Throws KestrumError when
    // SQLite fails while stepping.
    bool Read();
    int FieldCount() const;
    // The index of the column named `name`, or KestrumError.
    int GetOrdinal(std::string_view name) const;
    bool IsDBNull(int column) const;
    std::string GetString(int column) const;
    std::string GetString(std::string_view name) const { return GetString(GetOrdinal(name)); }
    std::int32_t GetInt32(int column) const;
    std::int32_t GetInt32(std::string_view name) const { return GetInt32(GetOrdinal(name)); }
    std::int64_t GetInt64(int column) const;
    std::int64_t GetInt64(std::string_view name) const { return GetInt64(GetOrdinal(name)); }
    SqlValue GetValue(int column) const;
    SqlValue GetValue(std::string_view name) const { return GetValue(GetOrdinal(name)); }

    // Finalizes the statement; reading on afterwards is an error.
    void Close();
    bool IsClosed() const { return m_closed; }

private:
    friend class Kestrum;
    // The Bible's command, which reads its rows with this reader too.
    friend class SqliteCommand;
    explicit KestrumReader(orv::platform::sqlite::Statement statement) : m_statement(std::move(statement)) {}
    void require_row(int column) const;

    orv::platform::sqlite::Statement m_statement;
    bool m_row = false;
    bool m_done = false;
    bool m_closed = false;
};

class Kestrum {
public:
    // Not connected until Connect.
    Kestrum(std::string dataBaseName, std::string tableName);
    // Closes what is still open.
    ~Kestrum();
    Kestrum(const Kestrum&) = delete;
    Kestrum& operator=(const Kestrum&) = delete;

    // Opens (creating it when missing) the file of `dataBaseName`, or of `name`. A connection
    // already held is kept, and the attempt only logs "SqliteConnection is not null. Please
    // close.". A failure to open is logged with its text, and the object then holds the failed
    // connection (so statements fail) until Close.
    void Connect();
    void Connect(std::string_view name);

    // "URI=file:" + persistent data folder + "/" + name + ".db". What follows "URI=file:" is the
    // file's path as it stands: it is not read as a URI.
    static std::string GetDatabasePath(std::string_view name);

    // Runs the statements of `sql`.
    void ExecuteNonQuery(std::string_view sql);
    // Runs the one statement of `sql` with `parameters` bound to ?1, ?2 … in order, so that no
    // value ever becomes part of the SQL text.
    void ExecuteNonQuery(std::string_view sql, std::initializer_list<SqlParameter> parameters);
    // Prepares the query and keeps its reader as the last reader (closed by Close). A reader kept
    // earlier is not closed here; it lives as long as someone holds it.
    std::shared_ptr<KestrumReader> ExecuteReader(std::string_view sql);
    // Whether the first column of the first row, as a 32-bit integer, is greater than 0 (no row
    // or NULL counts as 0).
    bool ExecuteScalar(std::string_view sql);

    // Create Table <tableName> (<name0> <type0>,<name1> <type1>…), without a closing semicolon.
    // Lists of different lengths log "col Count != col Type Count." and run nothing.
    void ExecuteCreateTable(const std::vector<std::string>& colNames, const std::vector<std::string>& colTypes);
    // Create Table <tableName> (<name> <type>); a null or empty name or type logs
    // "columName or columType is null." and runs nothing.
    void ExecuteCreateTable(KestrumString::Piece columName, KestrumString::Piece columType);
    // The text of the list form for `table`, built in the shared builder (whose text it returns
    // as a view, valid until the builder is handed out again); the lists are of equal length.
    static std::string_view CreateTableStatement(std::string_view table, const std::vector<std::string>& colNames,
                                                 const std::vector<std::string>& colTypes);
    // drop table <name>; (by default the object's table).
    void ExecuteDeleteTable(std::string_view name);
    void ExecuteDeleteTable();
    bool ExecuteExistTable(std::string_view name);

    // Releases the command, then the last reader, then the connection; Connect may run again.
    void Close();

    // Whether a connection is held (also one whose opening failed).
    bool IsConnected() const { return SqlConnection != nullptr; }
    // The text of the statement last run, as SQLite received it; empty before the first.
    std::string_view CommandText() const;

    const std::string& DataBaseName() const { return dataBaseName; }
    const std::string& TableName() const { return tableName; }

private:
    struct Connection {
        std::optional<orv::platform::sqlite::Database> database;
    };
    // The one command of the connection: each statement replaces its text before it runs.
    struct Command {
        orv::platform::sqlite::Database* database = nullptr;
        std::string text;
    };
    Command& command_for(std::string_view sql);

    std::string dataBaseName;
    std::string tableName;
    std::unique_ptr<Connection> SqlConnection;
    std::unique_ptr<Command> SqlCommand;
    std::shared_ptr<KestrumReader> SqlDataReader;
    // Kept when the command goes, so CommandText still tells what ran last.
    std::string m_last_text;
};

// `name` as SQL takes it: a plain name (letters, digits, underscores, not starting with a digit)
// as it stands, any other in double quotes with its own quotes doubled.
std::string sql_name(std::string_view name);
// `name` in double quotes with its own quotes doubled, whatever it holds.
std::string quoted_name(std::string_view name);
// `text` with its single quotes doubled, for the inside of a '…' literal.
std::string literal_text(std::string_view text);

} // namespace Kestrum
