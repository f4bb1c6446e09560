#include "platform/docstore/postgres/pg_connection.h"

#include "engine/hex.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

namespace orv::platform::docs::pg {

namespace {

std::string one_line(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text) {
        if (c == '\n' || c == '\t')
            c = ' ';
    }
    return text;
}

// A stretch [from, to) of a location's text that is not to be shown.
struct Hidden {
    std::size_t from = 0;
    std::size_t to = 0;
};

// The stretches in order, those that overlap or touch made one, the empty ones left out.
std::vector<Hidden> merged(std::vector<Hidden> stretches)
{
    std::sort(stretches.begin(), stretches.end(), [](const Hidden& a, const Hidden& b) { return a.from < b.from; });
    std::vector<Hidden> out;
    for (const auto& h : stretches) {
        if (h.from >= h.to)
            continue;
        if (!out.empty() && h.from <= out.back().to)
            out.back().to = std::max(out.back().to, h.to);
        else
            out.push_back(h);
    }
    return out;
}

// `text` with each of the (merged) stretches replaced by "***".
std::string masked(std::string_view text, const std::vector<Hidden>& stretches)
{
    std::string out;
    std::size_t copied = 0;
    for (const auto& h : stretches) {
        out.append(text.substr(copied, h.from - copied)).append("***");
        copied = h.to;
    }
    return out.append(text.substr(copied));
}

// The stretch of a location's user part that may hold its password. The writer of a location
// meant the user part to end at the '@' before the host; an unescaped '/', '?', '#' or '@' in a
// password makes libpq (and any other reader) split it elsewhere, so the password is taken to run
// from the first ':' after "://" to the last '@' of the whole text, however the rest parses: a '@'
// further on (in a parameter, say) hides more than needed, never less.
std::optional<Hidden> credentials(std::string_view text)
{
    const std::size_t start = text.find("://") + 3;
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos || at < start)
        return std::nullopt;
    const std::string_view user_part = text.substr(start, at - start);
    if (const std::size_t colon = user_part.find(':'); colon != std::string_view::npos)
        return Hidden{start + colon + 1, at};
    // Not a plain user name: what it holds is anyone's guess.
    if (user_part.find_first_of("/?#") != std::string_view::npos)
        return Hidden{start, at};
    return std::nullopt;
}

// The stretches of a location that may hold its password: the credentials, and the value of
// every password=… parameter.
std::vector<Hidden> secret_stretches(std::string_view text)
{
    std::vector<Hidden> hidden;
    const std::size_t start = text.find("://") + 3;
    if (auto user = credentials(text))
        hidden.push_back(*user);
    // A parameter starts after any '?' or '&' (a password may hold a '?', which hides where the
    // query really starts) and its value ends at the next '&'. libpq decodes keywords too, so
    // "p%61ssword" counts.
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] != '?' && text[i] != '&')
            continue;
        const std::size_t key = i + 1;
        const std::size_t end = std::min(text.find('&', key), text.size());
        const std::size_t equals = text.find('=', key);
        if (equals >= end)
            continue;
        if (engine::percent_decoded(text.substr(key, equals - key)) == "password")
            hidden.push_back({equals + 1, end});
    }
    return merged(std::move(hidden));
}

} // namespace

Result<Location> Location::parse(std::string uri)
{
    if (!uri.starts_with("postgresql://") && !uri.starts_with("postgres://"))
        return make_error("document store location: not a postgresql:// address");
    Location location;
    location.m_uri = std::move(uri);
    const std::string& text = location.m_uri;
    const std::vector<Hidden> hidden = secret_stretches(text);
    for (const auto& h : hidden) {
        const std::string secret = text.substr(h.from, h.to - h.from);
        location.m_secrets.push_back(secret);
        if (auto decoded = engine::percent_decoded(secret))
            location.m_secrets.push_back(std::move(*decoded));
    }
    location.m_shown = masked(text, hidden);
    // Whether `piece` of libpq's reading may hold some of the password: it stands in the text
    // where a part of it does, or (decoded) nowhere that can be told.
    const auto touches_secret = [&](std::string_view piece) {
        bool found = false;
        for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
            found = true;
            for (const auto& h : hidden) {
                if (at < h.to && at + piece.size() > h.from)
                    return true;
            }
        }
        return !found && !hidden.empty();
    };

    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    if (!options) {
        // libpq's complaint quotes the piece it could not read, which may be some of the password
        // when that was written unescaped.
        std::string why = error ? one_line(error) : "cannot be read";
        PQfreemem(error);
        // The quotes are libpq's own and the location's alike, so everything between the first
        // and the last is taken as one piece.
        const std::size_t open = why.find('"');
        const std::size_t close = why.rfind('"');
        if (open != close && touches_secret(std::string_view(why).substr(open + 1, close - open - 1)))
            why.replace(open + 1, close - open - 1, "***");
        return make_error("document store '" + location.m_shown + "': " + location.scrub(why));
    }
    // A password given some other way libpq allows still stays out of the texts; and when libpq
    // read the location otherwise than it was meant (an unescaped '/' or '@' in the password), a
    // piece of the password became the value of another parameter, a port or a host say, which
    // libpq's and the server's errors quote: such values are hidden too.
    std::optional<std::string> own_options;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (option->val && std::strcmp(option->keyword, "options") == 0)
            own_options = option->val;
        if (!option->val || !*option->val)
            continue;
        if (std::strcmp(option->keyword, "password") == 0 || touches_secret(option->val))
            location.m_secrets.emplace_back(option->val);
    }
    PQconninfoFree(options);

    const std::string default_options = "-c statement_timeout=" + std::to_string(default_statement_limit.count());
    location.m_own_options = own_options.has_value();
    if (!own_options)
        location.m_server_options = default_options;
    else if (!own_options->empty())
        location.m_server_options = default_options + " " + *own_options;
    // A location that sends no options leaves the limit to the server's (or the pooler's) set-up,
    // which this cannot see: the default is assumed.
    const auto statement_limit = statement_limit_in(location.m_server_options).value_or(default_statement_limit);
    location.m_answer_limit = statement_limit.count() > 0 ? statement_limit + answer_margin : std::chrono::milliseconds(0);
    return location;
}

std::optional<std::chrono::milliseconds> statement_limit_in(std::string_view options)
{
    std::optional<std::chrono::milliseconds> found;
    constexpr std::string_view name = "statement_timeout=";
    for (std::size_t at = options.find(name); at != std::string_view::npos; at = options.find(name, at + 1)) {
        std::string_view rest = options.substr(at + name.size());
        rest = rest.substr(0, rest.find(' '));
        if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"'))
            rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == '\'' || rest.back() == '"'))
            rest.remove_suffix(1);
        long long value = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (error != std::errc() || value < 0) {
            found.reset();
            continue;
        }
        const std::string_view unit(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
        long long factor = 0;
        if (unit.empty() || unit == "ms")
            factor = 1;
        else if (unit == "s")
            factor = 1000;
        else if (unit == "min")
            factor = 60 * 1000;
        else if (unit == "h")
            factor = 60 * 60 * 1000;
        if (factor == 0) {
            found.reset();
            continue;
        }
        found = std::chrono::milliseconds(value * factor);
    }
    return found;
}

std::string Location::scrub(std::string text) const
{
    // Every place any secret stands is found in the text as given before anything is replaced,
    // so that secrets which overlap (a password, and a piece of it that libpq read as a port)
    // are hidden whole.
    std::vector<Hidden> found;
    for (const auto& secret : m_secrets) {
        if (secret.empty())
            continue;
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1))
            found.push_back({at, at + secret.size()});
    }
    return masked(text, merged(std::move(found)));
}

Result<Connection> connect(const Location& location)
{
    // Keywords before the location are defaults that the location's own parameters override; the
    // options after it already hold the location's own (server_options()). An empty value is
    // ignored by libpq.
    const std::array<const char*, 10> keywords{"connect_timeout", "application_name", "keepalives",
                                               "keepalives_idle", "keepalives_interval", "keepalives_count",
                                               "tcp_user_timeout", "dbname", "options", nullptr};
    std::array<const char*, 10> values{"10", "orvessa", "1", "10", "5", "3", "20000",
                                       location.uri().c_str(), location.server_options().c_str(), nullptr};
    Connection conn(PQconnectdbParams(keywords.data(), values.data(), 1), ConnectionCloser{location.answer_limit()});
    if (!conn)
        return make_error("document store '" + location.shown() + "': out of memory");
    if (PQstatus(conn.get()) != CONNECTION_OK && !location.has_own_options() &&
        last_message(conn.get()).find("unsupported startup parameter: options") != std::string::npos) {
        values[8] = "";
        conn = Connection(PQconnectdbParams(keywords.data(), values.data(), 1), ConnectionCloser{location.answer_limit()});
        if (!conn)
            return make_error("document store '" + location.shown() + "': out of memory");
    }
    if (PQstatus(conn.get()) != CONNECTION_OK)
        return make_error("document store '" + location.shown() + "': cannot reach the server: " +
                          location.scrub(last_message(conn.get())));
    // Sends never block: a server that stops reading cannot hold a call past its answer limit.
    if (PQsetnonblocking(conn.get(), 1) != 0)
        return make_error("document store '" + location.shown() + "': " + location.scrub(last_message(conn.get())));
    // The server's notices ("relation already exists, skipping") are not for the store's users;
    // libpq would print them on stderr.
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

bool lost(const PGconn* conn) { return !conn || PQstatus(conn) != CONNECTION_OK; }

Params& Params::add(Kind kind, std::string value, bool binary, bool is_null)
{
    m_types.push_back(static_cast<Oid>(kind));
    m_lengths.push_back(static_cast<int>(value.size()));
    m_storage.push_back(std::move(value));
    m_nulls.push_back(is_null ? 1 : 0);
    m_formats.push_back(binary ? 1 : 0);
    return *this;
}

Params& Params::bytes(std::string_view value) { return add(Kind::Bytea, std::string(value), true); }
Params& Params::integer(std::int64_t value) { return add(Kind::Int8, std::to_string(value), false); }
Params& Params::small(int value) { return add(Kind::Int2, std::to_string(value), false); }
Params& Params::boolean(bool value) { return add(Kind::Boolean, value ? "t" : "f", false); }
Params& Params::numeric(std::string decimal) { return add(Kind::Numeric, std::move(decimal), false); }
Params& Params::text(std::string_view value) { return add(Kind::Text, std::string(value), false); }
Params& Params::null(Kind kind) { return add(kind, {}, false, true); }

const char* const* Params::values()
{
    // Pointers into the stored strings are taken only now, once no more values move them.
    m_values.clear();
    for (std::size_t i = 0; i < m_storage.size(); ++i)
        m_values.push_back(m_nulls[i] ? nullptr : m_storage[i].data());
    return m_values.data();
}

namespace {

using Clock = std::chrono::steady_clock;

// Why the last wait on a connection gave up, kept until the connection's next call: the
// connection is shut by then, and libpq's own text would only say that it was closed.
thread_local std::string silent_server;

// Sends what libpq holds and waits until the answer in progress is whole, both within the
// connection's answer limit. When the limit passes the connection is shut, which libpq then
// reports as lost; the reason is kept for the error text.
bool await_answer(Connection& connection)
{
    PGconn* conn = connection.get();
    const auto limit = connection.get_deleter().answer_limit;
    const bool limited = limit.count() > 0;
    const Clock::time_point deadline = Clock::now() + limit;
    const auto give_up = [&] {
        silent_server = "the server did not answer within " + std::to_string((limit.count() + 999) / 1000) + " s";
        shutdown(PQsocket(conn), SHUT_RDWR);
        // libpq reads the end of the connection and marks it lost.
        (void)PQconsumeInput(conn);
        return false;
    };
    while (true) {
        const int flushed = PQflush(conn);
        if (flushed < 0)
            return false;
        if (flushed == 0 && !PQisBusy(conn))
            return true;
        int wait_ms = -1;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return give_up();
            wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 60 * 60 * 1000));
        }
        pollfd p{PQsocket(conn), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
        const int ready = poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return give_up();
        if (ready < 0 || !PQconsumeInput(conn))
            return false;
    }
}

// The next result of the statement in progress, waiting for it within the answer limit.
Answer next_result(Connection& connection)
{
    (void)await_answer(connection);
    return Answer(PQgetResult(connection.get()));
}

// libpq's reason for a failure on `connection`, or the answer limit's when that was it.
std::string reason(const PGconn* conn)
{
    if (!silent_server.empty() && lost(conn))
        return silent_server;
    return last_message(conn);
}

// The statement's last result, after every other one was read. Fails with the first error.
Result<Answer> collected(Connection& connection)
{
    Answer last;
    std::optional<std::string> error;
    while (Answer answer = next_result(connection)) {
        const auto status = PQresultStatus(answer.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            if (!error)
                error = lost(connection.get()) ? reason(connection.get()) : one_line(PQresultErrorMessage(answer.get()));
            continue;
        }
        last = std::move(answer);
        // A connection shut for its silence gives no null to end on.
        if (lost(connection.get()))
            break;
    }
    if (error)
        return make_error(*error);
    if (!last)
        return make_error(reason(connection.get()));
    return last;
}

} // namespace

Result<Answer> exec(Connection& connection, const std::string& sql, Params& params)
{
    silent_server.clear();
    PGconn* conn = connection.get();
    if (!conn)
        return make_error("no connection");
    const char* const* values = params.values();
    if (!PQsendQueryParams(conn, sql.c_str(), params.size(), params.types(), values, params.lengths(),
                           params.formats(), 1))
        return make_error(last_message(conn));
    return collected(connection);
}

Result<Answer> exec_text(Connection& connection, const std::string& sql)
{
    silent_server.clear();
    PGconn* conn = connection.get();
    if (!conn)
        return make_error("no connection");
    if (!PQsendQuery(conn, sql.c_str()))
        return make_error(last_message(conn));
    return collected(connection);
}

Status exec(Connection& connection, const std::string& sql)
{
    auto answer = exec_text(connection, sql);
    if (!answer)
        return std::move(answer).take_error();
    return {};
}

Status commit(Connection& connection)
{
    silent_server.clear();
    PGconn* conn = connection.get();
    bool committed = false;
    std::optional<std::string> error;
    const bool sent = PQsendQuery(conn, "COMMIT") == 1;
    if (!sent)
        error = last_message(conn);
    // The first answer decides; what follows it (a server's last word as it goes) changes nothing.
    while (Answer answer = sent ? next_result(connection) : Answer()) {
        PGresult* raw = answer.get();
        if (committed || error) {
            if (lost(conn))
                break;
            continue;
        }
        if (PQresultStatus(raw) != PGRES_COMMAND_OK)
            error = one_line(PQresultErrorMessage(raw));
        else if (std::string_view(PQcmdStatus(raw)) != "COMMIT")
            error = "the server rolled the transaction back";
        else
            committed = true;
    }
    // The loop ends at the null that follows the answers, or when the connection broke.
    const std::string why = error.value_or(reason(conn));
    if (lost(conn))
        connection.reset();
    if (committed)
        return {};
    return make_error(why);
}

std::optional<PipeFailure> exec_pipeline(Connection& connection, std::vector<Piped>& statements)
{
    silent_server.clear();
    PGconn* conn = connection.get();
    if (!PQenterPipelineMode(conn))
        return PipeFailure{0, last_message(conn)};
    std::optional<PipeFailure> unsent;
    std::size_t sent = 0;
    for (auto& statement : statements) {
        const char* const* values = statement.params.values();
        const int ok = PQsendQueryParams(conn, statement.sql.c_str(), statement.params.size(),
                                         statement.params.types(), values, statement.params.lengths(),
                                         statement.params.formats(), 1);
        if (!ok) {
            unsent = PipeFailure{sent, last_message(conn)};
            break;
        }
        ++sent;
    }
    if (!PQpipelineSync(conn)) {
        // Without its sync the server may hold its answers back, so none is waited for. What was
        // sent may have reached it, so with a COMMIT among it the outcome is unknown.
        PipeFailure broken = unsent.value_or(PipeFailure{sent, last_message(conn)});
        broken.outcome_unknown = sent == statements.size();
        connection.reset();
        return broken;
    }

    // Each statement sent answers with its result and then a null. A server's error while the
    // connection stays up is that statement's failure, and the server skips the rest; a
    // connection that breaks leaves the statements from there on unanswered.
    std::optional<PipeFailure> failure;
    std::size_t answered_ok = 0;
    std::optional<std::size_t> broke_at;
    for (std::size_t i = 0; i < sent; ++i) {
        std::optional<std::string> error;
        bool ok = false;
        while (Answer answer = next_result(connection)) {
            const auto status = PQresultStatus(answer.get());
            if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
                ok = true;
                if (statements[i].answer)
                    *statements[i].answer = std::move(answer);
            } else if (!error) {
                error = status == PGRES_PIPELINE_ABORTED ? std::string("not run after an earlier failure")
                        : lost(conn)                     ? reason(conn)
                                                         : one_line(PQresultErrorMessage(answer.get()));
            }
            if (lost(conn))
                break;
        }
        if (ok && !error && answered_ok == i)
            ++answered_ok;
        if (error && !failure)
            failure = PipeFailure{i, *error};
        if (lost(conn)) {
            broke_at = i;
            break;
        }
    }
    // Then the sync's own answer ends the pipeline. Anything else there (a server's last word as
    // it goes) means it will not end.
    bool ended = false;
    if (!broke_at) {
        Answer answer = next_result(connection);
        ended = answer && PQresultStatus(answer.get()) == PGRES_PIPELINE_SYNC;
    }
    const std::string why_not_ended = reason(conn);
    // A connection whose pipeline did not end cleanly cannot run anything else: it is dropped, and
    // the next call connects afresh.
    if (!ended || !PQexitPipelineMode(conn) || lost(conn))
        connection.reset();

    if (answered_ok == statements.size())
        return std::nullopt;
    // A failure the server reported while the connection stayed up is certain; but one reported
    // as the connection went (a server terminating), or none at all, leaves unknown whether the
    // statements from there on, and so the last one, ran.
    if (failure && (!broke_at || failure->index < *broke_at) && (ended || failure->index + 1 < statements.size()))
        return failure;
    if (unsent)
        return unsent;
    PipeFailure unknown = failure.value_or(PipeFailure{broke_at.value_or(answered_ok), why_not_ended});
    unknown.outcome_unknown = true;
    return unknown;
}

std::string_view cell(const PGresult* result, int row, int column)
{
    return {PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column))};
}

std::int64_t int8_cell(const PGresult* result, int row, int column)
{
    // Binary int8: eight bytes, most significant first.
    const std::string_view bytes = cell(result, row, column);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<std::int64_t>(value);
}

std::uint64_t lsn_text_cell(const PGresult* result, int row, int column)
{
    const std::string_view text = cell(result, row, column);
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return 0;
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    const auto [high_end, high_error] = std::from_chars(text.data(), text.data() + slash, high, 16);
    const auto [low_end, low_error] = std::from_chars(text.data() + slash + 1, text.data() + text.size(), low, 16);
    if (high_error != std::errc() || low_error != std::errc() || high_end != text.data() + slash ||
        low_end != text.data() + text.size())
        return 0;
    return (std::uint64_t{high} << 32) | low;
}

std::string last_message(const PGconn* conn)
{
    if (!conn)
        return "no connection";
    std::string text = one_line(PQerrorMessage(conn));
    return text.empty() ? "the connection was lost" : text;
}

} // namespace orv::platform::docs::pg
