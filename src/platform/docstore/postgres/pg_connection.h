#pragma once

// The owners of libpq handles, and the one place where libpq's answers become Results. Internal to
// the PostgreSQL backend.

#include "engine/result.h"

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::docs::pg {

// A "postgresql://" location as libpq reads it (its URI form, every parameter passed through:
// sslmode, a Unix socket folder as host=…, connect_timeout, options, …), with what is needed to
// keep its password out of every text the store writes.
class Location {
public:
    // Accepts "postgresql://…" and "postgres://…"; fails, without echoing the text, on anything
    // else or on a URI libpq cannot read.
    static Result<Location> parse(std::string uri);

    const std::string& uri() const { return m_uri; }
    // The location with its password (in the user part or as a password=… parameter) replaced by
    // "***": the form error texts and logs show. In the user part, everything from the first ':'
    // after "://" to the last '@' of the location is hidden, however the rest parses, since a
    // password written with an unescaped '/', '?', '#' or '@' leaves no other sure end.
    const std::string& shown() const { return m_shown; }
    // `text` with every occurrence of the password replaced by "***", for texts that come from
    // libpq or the server.
    std::string scrub(std::string text) const;

private:
    std::string m_uri;
    std::string m_shown;
    std::vector<std::string> m_secrets;
};

struct ConnectionCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;
using Answer = std::unique_ptr<PGresult, ResultClearer>;

// Opens a connection; the error names the shown location and libpq's reason. A connection attempt
// waits at most `connect_timeout` seconds (10 unless the location sets it).
Result<Connection> connect(const Location& location);

// Whether `conn` is missing or has lost its server.
bool lost(const PGconn* conn);

// Type identifiers of the parameter kinds the store binds (pg_type's oids, fixed in every server).
enum class Kind : Oid { Boolean = 16, Bytea = 17, Int8 = 20, Int2 = 21, Text = 25, Numeric = 1700 };

// The parameters of one statement. Bytea values go in binary form, so any bytes pass unchanged;
// the others in text form. The values are copied, so the builder may outlive what it was given.
class Params {
public:
    Params& bytes(std::string_view value);
    Params& integer(std::int64_t value);
    Params& small(int value);
    Params& boolean(bool value);
    Params& numeric(std::string decimal);
    Params& text(std::string_view value);
    Params& null(Kind kind);

    int size() const { return static_cast<int>(m_types.size()); }
    const Oid* types() const { return m_types.data(); }
    const char* const* values();
    const int* lengths() const { return m_lengths.data(); }
    const int* formats() const { return m_formats.data(); }

private:
    Params& add(Kind kind, std::string value, bool binary, bool is_null = false);
    std::vector<Oid> m_types;
    std::vector<std::string> m_storage;
    std::vector<char> m_nulls;
    std::vector<const char*> m_values;
    std::vector<int> m_lengths;
    std::vector<int> m_formats;
};

// Runs a statement with parameters, asking for binary results. Fails, with the server's message,
// unless the statement answered rows or completed.
Result<Answer> exec(PGconn* conn, const std::string& sql, Params& params);
// Runs a statement prepared under `name`.
Result<Answer> exec_prepared(PGconn* conn, const char* name, Params& params);
// Runs one or more statements without parameters.
Status exec(PGconn* conn, const std::string& sql);
Status prepare(PGconn* conn, const char* name, const std::string& sql);

// Ends the connection's transaction with COMMIT. Succeeds when the server answered that it
// committed, even if the connection broke right after (a server going down sends its last word
// then); fails with the server's reason, or libpq's when no answer came. A connection that broke
// is dropped (`connection` becomes empty), so the next call connects afresh.
Status commit(Connection& connection);

// One statement of a pipeline: a prepared one when `prepared` is set, else the text `sql`.
struct Piped {
    std::string sql;
    const char* prepared = nullptr;
    Params params;
};

// The index of the statement that failed in a pipeline, and why.
struct PipeFailure {
    std::size_t index = 0;
    std::string why;
    // Every statement was sent, but the connection broke before the last one answered: the server
    // may or may not have run it (a COMMIT, say).
    bool outcome_unknown = false;
};

// Sends every statement at once and reads their answers (libpq's pipeline mode): one round trip
// for all of them. After a failure the server skips the statements that follow; the caller then
// rolls back whatever transaction the pipeline had opened. Succeeds when every statement answered
// success, even if the connection broke before the pipeline's end; fails with the first failure
// otherwise. A connection that could not leave pipeline mode cleanly is dropped (`connection`
// becomes empty, which lost() reports), so the next call connects afresh.
std::optional<PipeFailure> exec_pipeline(Connection& connection, std::vector<Piped>& statements);

// A cell of a binary result.
std::string_view cell(const PGresult* result, int row, int column);
std::int64_t int8_cell(const PGresult* result, int row, int column);

// The text libpq keeps for the last failure on `conn`, on one line.
std::string last_message(const PGconn* conn);

} // namespace orv::platform::docs::pg
