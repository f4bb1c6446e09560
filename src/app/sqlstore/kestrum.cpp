/*
 * Runs SQL text on one SQLite file per object and turns the wrapper's failed results into
 * exceptions. Connect derives the path from the data folder, opens and configures the database and
 * creates the command last, so a command means that opening succeeded. Statements run after that
 * pass through command_for, which insists on the command and copies the text. A query's prepared
 * statement moves into a KestrumReader, whose flags tell whether a row is current, the rows have
 * ended or it was closed.
 */
#include "app/sqlstore/kestrum.h"

#include "app/sqlstore/kestrum_debug.h"
#include "platform/device/app_files.h"

#include <chrono>
#include <limits>
#include <utility>

namespace Kestrum {

namespace sqlite = orv::platform::sqlite;

namespace {

constexpr std::string_view uri_prefix = "URI=file:";
// SQLite's own largest text or blob: the store's values are bounded only by what SQLite takes.
constexpr std::int64_t largest_value_bytes = 1'000'000'000;

std::optional<std::filesystem::path>& persistent_folder()
{
    static std::optional<std::filesystem::path> folder;
    return folder;
}

template <class T>
T checked(orv::Result<T> result)
{
    if (!result)
        throw KestrumError(result.error());
    return std::move(result).value();
}

void checked(orv::Status status)
{
    if (!status)
        throw KestrumError(status.error());
}

// Compares ASCII ranges instead of asking the locale, so the bytes of an accented letter fail and
// sql_name quotes the name. "value_key" passes; "2nd", "my table" and the empty name do not.
bool plain_name(std::string_view name)
{
    if (name.empty() || (name.front() >= '0' && name.front() <= '9'))
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// SQL writes a quote inside quotes twice: with the single quote, it's becomes it''s.
std::string doubled(std::string_view text, char quote)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        out += c;
        if (c == quote)
            out += c;
    }
    return out;
}

} // namespace

std::string sql_name(std::string_view name) { return plain_name(name) ? std::string(name) : quoted_name(name); }
std::string quoted_name(std::string_view name) { return "\"" + doubled(name, '"') + "\""; }
std::string literal_text(std::string_view text) { return doubled(text, '\''); }

void SetPersistentDataPath(std::filesystem::path folder) { persistent_folder() = std::move(folder); }

const std::filesystem::path& PersistentDataPath()
{
    if (!persistent_folder())
        throw KestrumError("the persistent data folder is not set");
    return *persistent_folder();
}

std::filesystem::path StreamingAssetsPath()
{
    const auto& files = orv::platform::app_files();
    return files ? files->assets : std::filesystem::path();
}

// ---- KestrumReader

bool KestrumReader::Read()
{
    if (m_closed)
        throw KestrumError("the reader is closed");
    // The end is remembered because SQLite starts a finished statement over when it is stepped
    // again, which would hand out the rows a second time.
    if (m_done)
        return false;
    m_row = checked(m_statement.step());
    m_done = !m_row;
    return m_row;
}

int KestrumReader::FieldCount() const
{
    if (m_closed)
        throw KestrumError("the reader is closed");
    return m_statement.column_count();
}

int KestrumReader::GetOrdinal(std::string_view name) const
{
    // FieldCount also refuses a closed reader. The comparison is exact, case included, and of two
    // columns with the same name the first wins.
    const int count = FieldCount();
    for (int c = 0; c < count; ++c)
        if (m_statement.column_name(c) == name)
            return c;
    throw KestrumError("the query has no column '" + std::string(name) + "'");
}

// Gate for the column reads. The closed test comes first because Close leaves an empty statement
// behind; the row test precedes the range test, so a forgotten Read is reported as such.
void KestrumReader::require_row(int column) const
{
    if (m_closed)
        throw KestrumError("the reader is closed");
    if (!m_row)
        throw KestrumError("no row to read: call Read first");
    if (column < 0 || column >= m_statement.column_count())
        throw KestrumError("no column " + std::to_string(column) + " in a row of " +
                           std::to_string(m_statement.column_count()));
}

bool KestrumReader::IsDBNull(int column) const
{
    require_row(column);
    return m_statement.is_null(column);
}

std::string KestrumReader::GetString(int column) const
{
    if (IsDBNull(column))
        throw KestrumError("column " + std::to_string(column) + " is NULL, not a text");
    return std::string(m_statement.text(column));
}

std::int64_t KestrumReader::GetInt64(int column) const
{
    if (IsDBNull(column))
        throw KestrumError("column " + std::to_string(column) + " is NULL, not an integer");
    return m_statement.integer(column);
}

std::int32_t KestrumReader::GetInt32(int column) const
{
    // Reads at full width and then narrows: 2147483647 passes, while 2147483648 throws instead of
    // wrapping to a negative number.
    const std::int64_t value = GetInt64(column);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw KestrumError("column " + std::to_string(column) + " holds " + std::to_string(value) +
                           ", which is out of range for a 32-bit integer");
    return static_cast<std::int32_t>(value);
}

SqlValue KestrumReader::GetValue(int column) const
{
    // Unlike the typed reads this accepts NULL, which comes back as std::monostate.
    require_row(column);
    switch (m_statement.kind(column)) {
    case sqlite::Statement::Kind::Integer:
        return m_statement.integer(column);
    case sqlite::Statement::Kind::Real:
        return m_statement.real(column);
    case sqlite::Statement::Kind::Text:
        return std::string(m_statement.text(column));
    case sqlite::Statement::Kind::Blob:
        return Blob{std::string(m_statement.blob(column))};
    case sqlite::Statement::Kind::Null:
        break;
    }
    return std::monostate{};
}

void KestrumReader::Close()
{
    // Replacing the statement lets go of it at once, even while others still share this reader.
    m_statement = sqlite::Statement();
    m_row = false;
    m_closed = true;
}

// ---- Kestrum

Kestrum::Kestrum(std::string dataBaseName_, std::string tableName_)
    : dataBaseName(std::move(dataBaseName_)), tableName(std::move(tableName_))
{
}

// Destroying the members would only drop this object's share of the reader; Close also closes it
// for a caller who still holds it, before the database goes.
Kestrum::~Kestrum() { Close(); }

std::string Kestrum::GetDatabasePath(std::string_view name)
{
    return KestrumString::Concat(uri_prefix, PersistentDataPath().string(), "/", name, ".db");
}

void Kestrum::Connect() { Connect(dataBaseName); }

void Kestrum::Connect(std::string_view name)
{
    if (SqlConnection) {
        KestrumDebug::LogError("SqliteConnection is not null. Please close.");
        return;
    }
    try {
        const std::string connection_string = GetDatabasePath(name);
        const std::filesystem::path file = connection_string.substr(uri_prefix.size());
        // Held before the file is opened: if opening throws, the connection stays without a
        // command, and command_for can tell "did not open" from "is not connected". An unset data
        // folder throws earlier, in GetDatabasePath, and leaves nothing held.
        SqlConnection = std::make_unique<Connection>();
        SqlConnection->database.emplace(checked(sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate)));
        sqlite::Database& db = *SqlConnection->database;
        // The file sits in the data folder, where anyone who can write there can replace it: its
        // schema is followed no further than its tables, so a crafted view or trigger cannot hold
        // the frame that reads the store.
        checked(db.distrust(largest_value_bytes));
        // Quoted names must stay names: a quoted key that matches no column is an error, never a
        // string that happens to select fine.
        checked(db.refuse_double_quoted_strings());
        // Another process of the app may be writing the same small file for a moment; waiting
        // that long keeps its lock from failing a frame's statement, and stays well inside one.
        db.set_busy_timeout(std::chrono::milliseconds(10));
        // Statements run on the main thread, one commit each. With a write-ahead log a commit is
        // one append that the system holds once the call returns, so a process killed right
        // after it loses nothing, and no commit waits for the disk to flush inside a frame (a
        // flush per commit costs a millisecond on a quiet disk and far more on a busy one).
        checked(db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", "cannot set the journal"));
        // Reached only when the settings above were accepted; a failure in one of them leaves no
        // command, so statements are refused rather than run on a half-configured database.
        SqlCommand = std::make_unique<Command>();
        SqlCommand->database = &db;
    } catch (const std::exception& e) {
        KestrumDebug::LogError(e.what());
    }
}

Kestrum::Command& Kestrum::command_for(std::string_view sql)
{
    if (!SqlCommand)
        throw KestrumError(SqlConnection ? "the database '" + dataBaseName + "' did not open"
                                         : "the database '" + dataBaseName + "' is not connected");
    // Both copies are made before SQLite sees the statement, so CommandText also tells one that
    // was refused.
    SqlCommand->text.assign(sql);
    m_last_text.assign(sql);
    return *SqlCommand;
}

std::string_view Kestrum::CommandText() const { return m_last_text; }

void Kestrum::ExecuteNonQuery(std::string_view sql)
{
    Command& command = command_for(sql);
    checked(command.database->exec(command.text));
}

void Kestrum::ExecuteNonQuery(std::string_view sql, std::initializer_list<SqlParameter> parameters)
{
    Command& command = command_for(sql);
    auto statement = checked(command.database->prepare(command.text));
    int index = 1;
    for (const SqlParameter& parameter : parameters) {
        // The visit picks the bind call for the type the parameter holds. Parameters count from 1
        // in SQLite. Text is passed as a view, which stays good because the statement runs before
        // this call returns.
        std::visit([&](const auto& value) { checked(statement.bind(index, value)); }, parameter);
        ++index;
    }
    checked(statement.run());
}

std::shared_ptr<KestrumReader> Kestrum::ExecuteReader(std::string_view sql)
{
    Command& command = command_for(sql);
    // Only prepares: a syntax error or a missing table throws here, while the first row is not
    // fetched until Read.
    auto statement = checked(command.database->prepare(command.text));
    SqlDataReader = std::shared_ptr<KestrumReader>(new KestrumReader(std::move(statement)));
    return SqlDataReader;
}

bool Kestrum::ExecuteScalar(std::string_view sql)
{
    Command& command = command_for(sql);
    auto statement = checked(command.database->prepare(command.text));
    // Only the first row is stepped to. A count of 3 gives true; 0, a negative value, NULL and no
    // row give false.
    if (!checked(statement.step()) || statement.is_null(0))
        return false;
    const std::int64_t value = statement.integer(0);
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        throw KestrumError("the value " + std::to_string(value) + " is out of range for a 32-bit integer");
    return value > 0;
}

void Kestrum::ExecuteCreateTable(const std::vector<std::string>& colNames, const std::vector<std::string>& colTypes)
{
    if (colNames.size() != colTypes.size()) {
        KestrumDebug::LogError("col Count != col Type Count.");
        return;
    }
    ExecuteNonQuery(CreateTableStatement(tableName, colNames, colTypes));
}

// Table t with columns a, b of types TEXT, INTEGER gives "Create Table t (a TEXT,b INTEGER)".
// Names go through sql_name, which builds in a string of its own and leaves the shared builder
// alone; types are copied unquoted.
std::string_view Kestrum::CreateTableStatement(std::string_view table, const std::vector<std::string>& colNames,
                                               const std::vector<std::string>& colTypes)
{
    std::string& sql = KestrumString::GetShareStringBuilder();
    sql.append("Create Table ").append(sql_name(table)).append(" (");
    for (std::size_t i = 0; i < colNames.size() && i < colTypes.size(); ++i) {
        sql.append(sql_name(colNames[i])).append(" ").append(colTypes[i]);
        if (i + 1 < colNames.size())
            sql.append(",");
    }
    sql.append(")");
    return sql;
}

void Kestrum::ExecuteCreateTable(KestrumString::Piece columName, KestrumString::Piece columType)
{
    if (columName.text().empty() || columType.text().empty()) {
        KestrumDebug::LogError("columName or columType is null.");
        return;
    }
    ExecuteNonQuery(KestrumString::Format("Create Table {0} ({1} {2});",
                                          {sql_name(tableName), sql_name(columName.text()), columType.text()}));
}

void Kestrum::ExecuteDeleteTable(std::string_view name)
{
    ExecuteNonQuery(KestrumString::Format("drop table {0};", {sql_name(name)}));
}

void Kestrum::ExecuteDeleteTable() { ExecuteDeleteTable(tableName); }

// The name is compared as a value here, not used as an identifier, so literal_text escapes it
// instead of sql_name. The type test keeps views and indexes out of the count.
bool Kestrum::ExecuteExistTable(std::string_view name)
{
    return ExecuteScalar(KestrumString::Format(
        "SELECT COUNT(*) FROM sqlite_master where type='table' and name='{0}'", {literal_text(name)}));
}

// The command goes first because it points at the database. The reader is closed and not merely
// released, since a caller may share it and SQLite wants statements finalized before their
// connection closes.
void Kestrum::Close()
{
    SqlCommand.reset();
    if (SqlDataReader) {
        SqlDataReader->Close();
        SqlDataReader.reset();
    }
    SqlConnection.reset();
}

} // namespace Kestrum
