#pragma once

// The owners of libpq handles, and the one place where libpq's answers become Results. Internal to
// the PostgreSQL backend.

#include "engine/result.h"

#include <libpq-fe.h>

#include <chrono>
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

    // The server's options (libpq's `options`, "-c NAME=VALUE …") a connection starts with: the
    // store's default time limit for a statement, then the location's own options, which win.
    // A location that says `options=` (empty) sends none, for a pooler that refuses them.
    const std::string& server_options() const { return m_server_options; }
    // How long a call waits for the server's whole answer before the connection is taken as lost:
    // a little over the statement time limit in force (the location's, or the default), so that
    // the server's own cancellation, which leaves the connection usable, comes first. Zero when
    // the location turns the statement limit off.
    std::chrono::milliseconds answer_limit() const { return m_answer_limit; }
    // Whether the location names server options of its own.
    bool has_own_options() const { return m_own_options; }

private:
    std::string m_uri;
    std::string m_shown;
    std::vector<std::string> m_secrets;
    std::string m_server_options;
    std::chrono::milliseconds m_answer_limit{0};
    bool m_own_options = false;
};

// The statement time limit a connection gets unless its location sets one.
inline constexpr std::chrono::milliseconds default_statement_limit{15000};
// What a call waits beyond the statement limit for the server's own cancellation to arrive.
inline constexpr std::chrono::milliseconds answer_margin{2000};

// The statement time limit that the server options `options` set (the last statement_timeout
// there, in the server's units: a bare number is milliseconds, or ms, s, min, h), or nothing when
// they set none or one this cannot read.
std::optional<std::chrono::milliseconds> statement_limit_in(std::string_view options);

struct ConnectionCloser {
    // How long each call on the connection waits for an answer (Location::answer_limit()).
    std::chrono::milliseconds answer_limit{0};
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;
using Answer = std::unique_ptr<PGresult, ResultClearer>;

// Opens a connection; the error names the shown location and libpq's reason. A connection attempt
// waits at most `connect_timeout` seconds (10 unless the location sets it). Unless the location
// sets its own, a TCP connection also gets keepalives (idle 10 s, then every 5 s, 3 missed) and a
// `tcp_user_timeout` of 20 s, so that a server lost behind a network partition is noticed in
// seconds rather than hours. A pooler that refuses the default server options (PgBouncer, unless
// told to ignore them) is asked again without them.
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

// Every call below waits for the server's answer at most the connection's answer limit. When it
// passes the connection is shut (lost() then reports it) and the call fails saying the server did
// not answer in time, so a server that fell silent behind a partition costs seconds, not hours.
//
// Statements are never prepared under a name: each is sent with its text (an unnamed statement),
// which a connection pooler in transaction mode passes whichever server session it picks.

// Runs a statement with parameters, asking for binary results. Fails, with the server's message,
// unless the statement answered rows or completed.
Result<Answer> exec(Connection& connection, const std::string& sql, Params& params);
// Runs one or more statements without parameters; the answer is the last statement's.
Result<Answer> exec_text(Connection& connection, const std::string& sql);
Status exec(Connection& connection, const std::string& sql);

// Ends the connection's transaction with COMMIT. Succeeds when the server answered that it
// committed, even if the connection broke right after (a server going down sends its last word
// then); fails with the server's reason, or libpq's when no answer came. A connection that broke
// is dropped (`connection` becomes empty), so the next call connects afresh.
Status commit(Connection& connection);

// One statement of a pipeline. When `answer` is set, a successful statement's rows are kept
// there.
struct Piped {
    std::string sql;
    Params params;
    Answer* answer = nullptr;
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

// A WAL position (pg_lsn) in a text result ("16/B374D848"), as exec_text() answers; 0 when it
// does not read as one.
std::uint64_t lsn_text_cell(const PGresult* result, int row, int column);

// A WAL position (pg_lsn) in a binary result.
inline std::uint64_t lsn_cell(const PGresult* result, int row, int column)
{
    return static_cast<std::uint64_t>(int8_cell(result, row, column));
}

} // namespace orv::platform::docs::pg
