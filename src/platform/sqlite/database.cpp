/*
 * Wraps an SQLite connection, its prepared statements and its transactions in owning types that
 * turn result codes into labelled errors. A Database prepares Statements, which are bound, stepped
 * and read, and reset before they are bound again; a Transaction rolls back unless it was
 * committed. Database and Statement share the label and the work counter, so a statement can still
 * report and count after its Database object has moved or gone. SQLite's progress handler adds to
 * that counter and interrupts a statement that goes over its limit.
 */
#include "platform/sqlite/database.h"

#include "engine/hex.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace orv::platform::sqlite {

namespace detail {

// The work counter of one connection. It lives on the heap because SQLite keeps a bare pointer to
// it, which must stay valid when the Database is moved.
struct Work {
    enum class Stop { None, Run, Total, Asked };

    WorkLimit limit;
    std::function<bool()> stopping;
    std::uint64_t run = 0;
    std::uint64_t total = 0;
    Stop stopped = Stop::None;

    // The total is left alone: it adds up over runs until limit_work() is called again.
    void start_run()
    {
        run = 0;
        stopped = Stop::None;
    }
};

} // namespace detail

namespace {

// How many virtual-machine steps SQLite takes between two calls of the progress handler.
constexpr int progress_period = 1000;

// A non-zero answer makes SQLite abandon the statement with SQLITE_INTERRUPT; the reason stays in
// `stopped` for interruption() to put into words.
int on_progress(void* context)
{
    auto& work = *static_cast<detail::Work*>(context);
    using Stop = detail::Work::Stop;
    // Work is counted in whole periods, so a limit is noticed at the next multiple of 1000: with
    // per_run = 2500 the counts 1000 and 2000 pass and 3000 stops the statement. A limit of 0
    // means none.
    work.run += progress_period;
    work.total += progress_period;
    if (work.limit.per_run != 0 && work.run > work.limit.per_run)
        work.stopped = Stop::Run;
    else if (work.limit.total != 0 && work.total > work.limit.total)
        work.stopped = Stop::Total;
    else if (work.stopping && work.stopping())
        work.stopped = Stop::Asked;
    return work.stopped == Stop::None ? 0 : 1;
}

void start_run(const std::shared_ptr<detail::Work>& work)
{
    if (work)
        work->start_run();
}

// The text for a statement the progress handler interrupted, or none when it was not that.
std::optional<std::string> interruption(const std::string& label, const detail::Work* work, int rc)
{
    // The low byte is the primary code; extended codes carry detail above it.
    if (!work || (rc & 0xff) != SQLITE_INTERRUPT)
        return std::nullopt;
    using Stop = detail::Work::Stop;
    switch (work->stopped) {
    case Stop::Run:
        return label + ": gave up on a statement after more than " + std::to_string(work->limit.per_run) +
               " steps of work";
    case Stop::Total:
        return label + ": gave up after more than " + std::to_string(work->limit.total) + " steps of work";
    case Stop::Asked:
        return label + ": stopped before the end, as asked";
    // The interrupt did not come from on_progress(), so the caller falls back to SQLite's own
    // message.
    case Stop::None:
        break;
    }
    return std::nullopt;
}

bool succeeded(int rc) { return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE; }

Error error_text(const std::string& label, std::string_view what, sqlite3* db, int rc)
{
    std::string text = label + ": ";
    if (!what.empty()) {
        text.append(what);
        text += ": ";
    }
    // The connection's message describes its last failure; a code that did not come from it (a
    // failed open has no usable connection) is described by SQLite's table of codes.
    const bool same_failure = db != nullptr && sqlite3_extended_errcode(db) == rc;
    // The null test comes first in same_failure, so sqlite3_errmsg() is reached only with a real
    // connection.
    text += same_failure ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return make_error(std::move(text));
}

int open_flags(OpenMode mode)
{
    switch (mode) {
    case OpenMode::ReadOnly:
        return SQLITE_OPEN_READONLY;
    case OpenMode::ReadWrite:
        return SQLITE_OPEN_READWRITE;
    case OpenMode::ReadWriteCreate:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case OpenMode::ReadOnlyImmutable:
        // Without the URI flag SQLite could take the "file:" name as a plain file name and ignore
        // the immutable parameter.
        return SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    }
    return SQLITE_OPEN_READONLY;
}

// The name SQLite opens: the path itself, or for an immutable open a "file:" address of it, in
// which every byte but the plainest is escaped so that no path can pass for a query parameter.
std::string open_name(const std::filesystem::path& file, OpenMode mode)
{
    if (mode != OpenMode::ReadOnlyImmutable)
        return file.string();
    // A '?' inside the path is escaped, so the one added below is the only one that starts the
    // parameters.
    std::string name = "file:" + orv::engine::percent_encoded(file.string(), "/._-~");
    return name + "?immutable=1";
}

} // namespace

Database::Database(sqlite3* db, std::string label)
    : m_db(db), m_label(std::make_shared<const std::string>(std::move(label)))
{
}

Result<Database> Database::open(const std::filesystem::path& file, OpenMode mode, std::string label)
{
    if (label.empty())
        label = "database '" + file.string() + "'";
    sqlite3* handle = nullptr;
    // NOMUTEX drops SQLite's lock on the connection: it and its statements must not be used by two
    // threads at once.
    const int rc = sqlite3_open_v2(open_name(file, mode).c_str(), &handle, open_flags(mode) | SQLITE_OPEN_NOMUTEX, nullptr);
    // A failed open usually still yields a handle that must be closed, so it gets its owner before
    // the code is looked at. The error text is built before that owner is destroyed.
    Database db(handle, std::move(label));
    if (rc != SQLITE_OK)
        return error_text(db.label(), "cannot open", handle, handle ? sqlite3_extended_errcode(handle) : rc);
    // From here calls return extended codes, which error_text() needs: it compares the code with
    // sqlite3_extended_errcode(), and a primary 10 would not match an extended 266 for the same
    // read error.
    sqlite3_extended_result_codes(handle, 1);
    return db;
}

// Taking the handle leaves null behind, so the connection is closed by one owner only.
Database::Database(Database&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_label(std::move(other.m_label)), m_work(std::move(other.m_work))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        if (m_db)
            sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
        m_label = std::move(other.m_label);
        m_work = std::move(other.m_work);
    }
    return *this;
}

Database::~Database()
{
    // close_v2 defers the close until the last statement is finalized, so the order in which an
    // owner destroys its members cannot leak the connection.
    if (m_db)
        sqlite3_close_v2(m_db);
}

Status Database::check(int rc, std::string_view what) const
{
    if (succeeded(rc))
        return {};
    return error_text(label(), what, m_db, rc);
}

Error Database::fail(std::string_view what) const
{
    // sqlite3_open_v2 leaves a null handle when it has no memory for the connection, hence the
    // code used without one.
    return error_text(label(), what, m_db, m_db ? sqlite3_extended_errcode(m_db) : SQLITE_NOMEM);
}

Status Database::exec(std::string_view sql, std::string_view what)
{
    // sqlite3_exec wants a terminated string; a view may not be one.
    const std::string statements(sql);
    char* message = nullptr;
    // All statements in the text share one run, so the per-run limit applies to them together.
    start_run(m_work);
    const int rc = sqlite3_exec(m_db, statements.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return {};
    if (auto stopped = interruption(label(), m_work.get(), rc)) {
        // The message belongs to SQLite's allocator and is released on the failing paths;
        // sqlite3_free() accepts null.
        sqlite3_free(message);
        return make_error(std::move(*stopped));
    }
    std::string text = label() + ": ";
    if (!what.empty()) {
        text.append(what);
        text += ": ";
    }
    text += message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return make_error(std::move(text));
}

Result<Statement> Database::prepare(std::string_view sql, Reuse reuse)
{
    sqlite3_stmt* stmt = nullptr;
    // The flag tells SQLite that the statement will be kept for long, so it spares the small
    // memory pool meant for short-lived ones.
    const unsigned flags = reuse == Reuse::Kept ? SQLITE_PREPARE_PERSISTENT : 0;
    // Preparing the first statement reads the file's schema, which is work of its own.
    start_run(m_work);
    // The length is passed, so the view needs no terminator. Only the first statement is compiled;
    // text after it is not looked at.
    const int rc = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (auto stopped = interruption(label(), m_work.get(), rc))
            return make_error(std::move(*stopped));
        return error_text(label(), "cannot prepare a statement", m_db, rc);
    }
    // An empty text or a lone comment prepares without an error but gives no statement.
    if (!stmt)
        return make_error(label() + ": cannot prepare a statement: the text holds no statement");
    return Statement(stmt, m_label, m_work);
}

void Database::set_busy_timeout(std::chrono::milliseconds timeout)
{
    // Zero or less turns waiting off, and a locked database is then reported as busy at once.
    sqlite3_busy_timeout(m_db, static_cast<int>(timeout.count()));
}

Status Database::refuse_double_quoted_strings()
{
    // With this off, a double-quoted name that matches no column is an error instead of silently
    // becoming a string. Queries and schema statements have separate switches.
    TRY(check(sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr), "cannot set the quoting rules"));
    return check(sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr), "cannot set the quoting rules");
}

Status Database::distrust(std::int64_t max_value_bytes)
{
    const auto set = [this](int option, int value) {
        return check(sqlite3_db_config(m_db, option, value, nullptr), "cannot distrust the file");
    };
    // Defensive mode refuses SQL that could damage the file, such as direct writes to the schema
    // table. The options below keep the file's own schema from running risky functions, triggers
    // or views. A failure part way leaves the earlier options set.
    TRY(set(SQLITE_DBCONFIG_DEFENSIVE, 1));
    TRY(set(SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0));
    TRY(set(SQLITE_DBCONFIG_ENABLE_TRIGGER, 0));
    TRY(set(SQLITE_DBCONFIG_ENABLE_VIEW, 0));
    TRY(set(SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0));
    // The clamp matters at both ends: a negative limit would change nothing, and 5,000,000,000
    // would not fit the int and becomes 2,147,483,647. Longer strings, blobs and rows then fail
    // with an error.
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH,
                  static_cast<int>(std::clamp<std::int64_t>(max_value_bytes, 1, std::numeric_limits<int>::max())));
    // No statement runs here: the screens open a connection per visit, and the file is read, not
    // mapped, unless the process asks for mapping (it never does) or a connection does so itself.
    return {};
}

void Database::limit_work(WorkLimit limit, std::function<bool()> stopping)
{
    // The counter is reused, so statements prepared under an earlier limit follow the new one. A
    // statement prepared before the first call holds no counter and cannot start its own run, so
    // limits belong before prepare().
    if (!m_work)
        m_work = std::make_shared<detail::Work>();
    m_work->limit = limit;
    m_work->stopping = std::move(stopping);
    m_work->total = 0;
    m_work->start_run();
    const bool bounded = limit.per_run != 0 || limit.total != 0 || m_work->stopping;
    // A period of 0 with no handler switches the callbacks off. The bare pointer stays good while
    // statements outlive the Database, since they share ownership of the counter.
    sqlite3_progress_handler(m_db, bounded ? progress_period : 0, bounded ? &on_progress : nullptr, m_work.get());
}

Result<std::string> Database::integrity_check(Thoroughness thoroughness)
{
    // The argument 1 ends the check at the first problem. SQLite answers "ok" when it finds none,
    // so damage comes back as a successful result whose text differs.
    TRY_ASSIGN(statement, prepare(thoroughness == Thoroughness::Quick ? "PRAGMA quick_check(1)"
                                                                      : "PRAGMA integrity_check(1)"));
    TRY_ASSIGN(row, statement.step());
    if (!row)
        return make_error(label() + ": the integrity check returned no answer");
    // Copied, because the view points into the statement, which is destroyed on return.
    return std::string(statement.text(0));
}

bool Database::read_only() const { return sqlite3_db_readonly(m_db, "main") == 1; }

Failure Database::last_failure() const
{
    if (!m_db)
        return Failure::Other;
    // This is the code of the connection's latest call, so ask before making another. Masking
    // folds the variants together: 517, a busy snapshot, gives 5, SQLITE_BUSY.
    switch (sqlite3_extended_errcode(m_db) & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return Failure::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Failure::Busy;
    case SQLITE_CORRUPT:
        return Failure::Corrupt;
    case SQLITE_NOTADB:
        return Failure::NotADatabase;
    case SQLITE_READONLY:
        return Failure::ReadOnly;
    default:
        return Failure::Other;
    }
}

// Counts the rows of the latest completed INSERT, UPDATE or DELETE; other statements leave the
// number as it was.
std::int64_t Database::changes() const { return sqlite3_changes64(m_db); }
std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_label(std::move(other.m_label)),
      m_work(std::move(other.m_work))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_label = std::move(other.m_label);
        m_work = std::move(other.m_work);
    }
    return *this;
}

Statement::~Statement()
{
    // If the Database is already gone, finalizing its last statement also completes the deferred
    // close.
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

Status Statement::checked(int rc) const
{
    if (succeeded(rc))
        return {};
    // The connection is asked of the statement itself, so no pointer to a Database has to stay
    // valid.
    return error_text(*m_label, {}, sqlite3_db_handle(m_stmt), rc);
}

// Parameters are numbered from 1, while the columns read below start at 0. Binding fails on a
// statement that is under way, so reset() comes first.
Status Statement::bind(int index, std::int64_t value) { return checked(sqlite3_bind_int64(m_stmt, index, value)); }
Status Statement::bind(int index, double value) { return checked(sqlite3_bind_double(m_stmt, index, value)); }

Status Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the caller's buffer may go
    // at once.
    return checked(
        sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_unowned(int index, std::string_view text)
{
    // SQLITE_STATIC keeps the caller's pointer: the text must stay unchanged until it is bound
    // over, reset() is called or the statement is destroyed.
    return checked(sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind_blob(int index, std::string_view bytes)
{
    // A null pointer would bind NULL instead of an empty blob.
    static const char empty = 0;
    const char* data = bytes.empty() ? &empty : bytes.data();
    return checked(sqlite3_bind_blob64(m_stmt, index, data, bytes.size(), SQLITE_TRANSIENT));
}

Status Statement::bind_null(int index) { return checked(sqlite3_bind_null(m_stmt, index)); }

Result<bool> Statement::step()
{
    // A statement that is not under way starts a new run: its work is counted from here.
    if (m_work && !sqlite3_stmt_busy(m_stmt))
        m_work->start_run();
    // Views returned by text() and blob() end here, as SQLite may reuse their memory for the next
    // row.
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    if (auto stopped = interruption(*m_label, m_work.get(), rc))
        return make_error(std::move(*stopped));
    return error_text(*m_label, {}, sqlite3_db_handle(m_stmt), rc);
}

Status Statement::run()
{
    // Rows are dropped but still have to be stepped through, since the statement is finished only
    // when SQLite reports it done.
    while (true) {
        TRY_ASSIGN(row, step());
        if (!row)
            return {};
    }
}

void Statement::reset()
{
    // The result is ignored because it repeats the failure that step() already returned. Clearing
    // the bindings makes parameters NULL until bound again, so no value leaks into the next use.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::column_count() const { return sqlite3_column_count(m_stmt); }
std::string_view Statement::column_name(int column) const
{
    const char* name = sqlite3_column_name(m_stmt, column);
    return name ? std::string_view(name) : std::string_view();
}

Statement::Kind Statement::kind(int column) const
{
    // Ask before reading the value in another type: a conversion by text() or integer() can leave
    // the reported type undefined.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return Kind::Integer;
    case SQLITE_FLOAT:
        return Kind::Real;
    case SQLITE_TEXT:
        return Kind::Text;
    case SQLITE_BLOB:
        return Kind::Blob;
    default:
        return Kind::Null;
    }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
// SQLite converts as needed and gives 0 for NULL, so only is_null() tells a stored 0 from a
// missing value.
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
double Statement::real(int column) const { return sqlite3_column_double(m_stmt, column); }

std::string_view Statement::text(int column) const
{
    // The text is fetched before its size, because the fetch may convert the value and change its
    // length in bytes.
    const auto* p = sqlite3_column_text(m_stmt, column);
    return p ? std::string_view(reinterpret_cast<const char*>(p),
                                static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
             : std::string_view();
}

std::string_view Statement::blob(int column) const
{
    // SQLite returns null for an empty blob as well as for NULL; both give an empty view, and
    // is_null() tells them apart.
    const void* p = sqlite3_column_blob(m_stmt, column);
    return p ? std::string_view(static_cast<const char*>(p),
                                static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
             : std::string_view();
}

Result<Transaction> Transaction::begin(Database& db, Kind kind)
{
    // Immediate takes the write lock now, so a busy database shows here rather than at the first
    // write. The Transaction keeps a pointer to the Database, which must neither move nor end
    // before it.
    TRY(db.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN", "cannot begin a transaction"));
    return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

Transaction::~Transaction()
{
    // A failed statement may already have rolled the transaction back; then there is nothing
    // left to undo and ROLLBACK's own complaint about that is of no interest.
    if (m_db && !sqlite3_get_autocommit(m_db->handle()))
        (void)m_db->exec("ROLLBACK");
}

Status Transaction::commit()
{
    // When COMMIT fails, m_db stays set: the caller may try again, or the destructor rolls back
    // what is still open.
    TRY(m_db->exec("COMMIT", "cannot commit"));
    // Marks the transaction as finished, so the destructor does nothing; commit() must not be
    // called again.
    m_db = nullptr;
    return {};
}

} // namespace orv::platform::sqlite
