#pragma once

// Owners of SQLite connections and statements, and the one place where a SQLite result code
// becomes an Error. Every user of SQLite in the project (the document store, the Bible database,
// the SQL package and the tools) goes through these classes; no other header names a SQLite type.
//
// Threads: a Database and its statements are used by one thread at a time (the connection is
// opened without SQLite's own mutex). Failures come back as a Result or Status whose text names
// the database and carries SQLite's own message; nothing here throws.

#include "engine/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace orv::platform::sqlite {

enum class OpenMode {
    ReadOnly,
    ReadWrite,
    // Creates an empty file when there is none.
    ReadWriteCreate,
    // Reads a file that nothing changes while it is open, without locks and without the shared
    // index a write-ahead log needs, which cannot be made in a read-only folder. Commits made
    // after the open are not seen, nor is a write-ahead log left beside the file.
    ReadOnlyImmutable,
};

// What kind of failure the last call on a connection met, for callers that answer differently
// to a damaged file, a held lock or a read-only one.
enum class Failure { None, Busy, Corrupt, NotADatabase, ReadOnly, Other };

class Statement;

// How much of SQLite's work a connection allows, counted in steps of its virtual machine (a full
// scan of a table costs about ten a row). Zero means no bound.
struct WorkLimit {
    // For each run of a statement, from its first step to its end or reset (and for each exec()).
    std::uint64_t per_run = 0;
    // For everything the connection runs from the moment the limit is set.
    std::uint64_t total = 0;
};

namespace detail {
struct Work;
}

// One open connection. Non-copyable; moving hands the connection over.
class Database {
public:
    // Opens `file`. `label` starts every error text of this connection ("Bible database 'x'");
    // by default it is "database '" + file + "'". Extended result codes are on.
    static Result<Database> open(const std::filesystem::path& file, OpenMode mode, std::string label = {});

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    const std::string& label() const { return *m_label; }

    // Success when `rc` is SQLITE_OK, SQLITE_ROW or SQLITE_DONE; otherwise an error that reads
    // "<label>: <what>: <SQLite's message>" (without "<what>: " when `what` is empty).
    Status check(int rc, std::string_view what = {}) const;
    // The error text for a failure already met on this connection.
    Error fail(std::string_view what) const;

    // Runs statements that take no parameters and whose rows are not needed; `what` names the
    // step in the error text, as for check().
    Status exec(std::string_view sql, std::string_view what = {});
    // Prepares one statement. A statement kept for the life of the connection (Reuse::Kept) tells
    // SQLite so, which keeps it off its short-lived lookaside memory.
    enum class Reuse { Once, Kept };
    Result<Statement> prepare(std::string_view sql, Reuse reuse = Reuse::Once);

    // How long a statement waits for another connection's lock before failing with "database is
    // locked".
    void set_busy_timeout(std::chrono::milliseconds timeout);
    // Makes a double-quoted name that matches no column an error ("no such column") instead of
    // SQLite's old fallback to a string literal, for connections that quote names they were given.
    Status refuse_double_quoted_strings();

    // For a file the app did not write and cannot trust: SQLite's defensive mode (the schema and
    // the shadow tables cannot be written to by statements), no function or virtual table that a
    // schema names unless SQLite marks it harmless (trusted_schema off), no trigger fired and no
    // view read, so a statement does exactly what its own text says; and no text or blob longer
    // than `max_value_bytes` is made or read (the statement fails with "string or blob too big").
    Status distrust(std::int64_t max_value_bytes);
    // Interrupts a statement that goes past `limit`, or as soon as `stopping` answers true (it is
    // asked every thousand steps, on the thread that runs the statement). The interrupted call
    // fails with an error saying which bound stopped it. Setting a limit again starts its counts
    // afresh.
    void limit_work(WorkLimit limit, std::function<bool()> stopping = {});

    // "ok", or the first problem SQLite's check found. Quick skips the index cross-checks.
    enum class Thoroughness { Quick, Full };
    Result<std::string> integrity_check(Thoroughness thoroughness = Thoroughness::Quick);

    bool read_only() const;
    // The kind of the last failure on this connection (Failure::None after a success).
    Failure last_failure() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;

    // For the rare call this wrapper does not cover.
    sqlite3* handle() const { return m_db; }

private:
    Database(sqlite3* db, std::string label);
    sqlite3* m_db = nullptr;
    // Shared with the statements, whose errors name the database too and which must not depend
    // on where the Database object itself lives.
    std::shared_ptr<const std::string> m_label;
    // The counts of limit_work(), shared with the statements, which start a run's count afresh.
    std::shared_ptr<detail::Work> m_work;
};

// One prepared statement. Non-copyable; it must not outlive its Database. Parameters are bound
// by 1-based index and columns read by 0-based index, as in SQLite itself.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool prepared() const { return m_stmt != nullptr; }

    // Binding fails only for an index out of range or a value too big for SQLite; the error
    // shows up, at the latest, as the failure of the next step().
    Status bind(int index, std::int64_t value);
    Status bind(int index, double value);
    // The text is copied.
    Status bind(int index, std::string_view text);
    // For text that stays alive and unchanged until the statement is reset: SQLite keeps a
    // pointer instead of a copy.
    Status bind_unowned(int index, std::string_view text);
    Status bind_blob(int index, std::string_view bytes);
    Status bind_null(int index);

    // True when a row is ready to read, false when the statement has run to its end.
    Result<bool> step();
    // Steps a statement that returns no rows (an INSERT, UPDATE or DELETE) to its end.
    Status run();
    // Makes the statement ready to run again and forgets its bindings.
    void reset();

    int column_count() const;
    // The name of a result column as the statement gives it ("value_key", "COUNT(*)").
    std::string_view column_name(int column) const;
    // The storage class of a column of the current row.
    enum class Kind { Integer, Real, Text, Blob, Null };
    Kind kind(int column) const;
    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    // Views into the current row, valid until the next step() or reset().
    std::string_view text(int column) const;
    std::string_view blob(int column) const;

private:
    friend class Database;
    Statement(sqlite3_stmt* stmt, std::shared_ptr<const std::string> label, std::shared_ptr<detail::Work> work)
        : m_stmt(stmt), m_label(std::move(label)), m_work(std::move(work))
    {
    }
    Status checked(int rc) const;
    sqlite3_stmt* m_stmt = nullptr;
    std::shared_ptr<const std::string> m_label;
    std::shared_ptr<detail::Work> m_work;
};

// One use of a kept statement: resets it and clears its bindings when the scope ends, so no use
// can leak its parameters or an unfinished run into the next.
class Use {
public:
    explicit Use(Statement& statement) : m_statement(statement) {}
    ~Use() { m_statement.reset(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    Statement* operator->() { return &m_statement; }
    Statement& operator*() { return m_statement; }

private:
    Statement& m_statement;
};

// A transaction that rolls back in its destructor unless it was committed, so a write that fails
// part way leaves nothing behind.
class Transaction {
public:
    enum class Kind {
        Deferred,
        // Takes the write lock at once, waiting up to the busy timeout for it: a read made inside
        // the transaction cannot be overtaken by another connection's write.
        Immediate,
    };
    static Result<Transaction> begin(Database& db, Kind kind = Kind::Immediate);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Status commit();

private:
    explicit Transaction(Database& db) : m_db(&db) {}
    Database* m_db = nullptr;
};

} // namespace orv::platform::sqlite
