#pragma once

// Owners of the SQLite handles used by the embedded store. Internal to platform/docstore: no
// header outside this folder sees a SQLite type.

#include "engine/result.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::platform::docs::sqlite {

// One connection. Not thread-safe by design: each connection is used by one thread at a time.
class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db) : m_db(db) {}
    ~Connection()
    {
        if (m_db)
            sqlite3_close_v2(m_db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return m_db; }
    std::string message() const { return m_db ? sqlite3_errmsg(m_db) : "out of memory"; }
    int extended_code() const { return m_db ? sqlite3_extended_errcode(m_db) : SQLITE_NOMEM; }

    // Runs statements that take no parameters and return no rows we need.
    Status exec(const char* sql) const
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
            return {};
        std::string text = message ? message : this->message();
        sqlite3_free(message);
        return make_error(text);
    }

private:
    sqlite3* m_db = nullptr;
};

// A prepared statement, kept for the life of its connection and reset after each use.
class Statement {
public:
    Statement() = default;
    ~Statement()
    {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Status prepare(const Connection& db, std::string_view sql)
    {
        if (sqlite3_prepare_v3(db.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt,
                               nullptr) != SQLITE_OK)
            return make_error(db.message());
        return {};
    }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// One use of a prepared statement: binds by 1-based index and resets the statement (and clears
// its bindings) when it goes out of scope, so no use can leak its parameters into the next.
class Use {
public:
    explicit Use(const Statement& statement) : m_stmt(statement.get()) {}
    ~Use()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    void bind(int i, std::string_view text)
    {
        sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // For text that stays alive and unchanged until this use ends: SQLite keeps a pointer to it
    // instead of a copy.
    void bind_unowned(int i, std::string_view text)
    {
        sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    void bind_blob(int i, std::string_view bytes)
    {
        sqlite3_bind_blob(m_stmt, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, std::int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
    void bind(int i, double v) { sqlite3_bind_double(m_stmt, i, v); }
    void bind_null(int i) { sqlite3_bind_null(m_stmt, i); }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_stmt); }

    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string_view text(int column) const
    {
        const auto* p = sqlite3_column_text(m_stmt, column);
        return p ? std::string_view(reinterpret_cast<const char*>(p),
                                    static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                 : std::string_view();
    }
    std::string_view blob(int column) const
    {
        const void* p = sqlite3_column_blob(m_stmt, column);
        return p ? std::string_view(static_cast<const char*>(p),
                                    static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                 : std::string_view();
    }

private:
    sqlite3_stmt* m_stmt;
};

// BEGIN IMMEDIATE … COMMIT; rolls back in the destructor unless committed, so a write that fails
// part way leaves nothing behind.
class Transaction {
public:
    explicit Transaction(const Connection& db) : m_db(db) {}
    ~Transaction()
    {
        if (m_open)
            (void)m_db.exec("ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Status begin()
    {
        auto status = m_db.exec("BEGIN IMMEDIATE");
        m_open = status.ok();
        return status;
    }
    Status commit()
    {
        auto status = m_db.exec("COMMIT");
        if (status)
            m_open = false;
        return status;
    }

private:
    const Connection& m_db;
    bool m_open = false;
};

} // namespace orv::platform::docs::sqlite
