#include "platform/docstore/postgres/pg_connection.h"

#include "engine/hex.h"

#include <array>
#include <cstring>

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

} // namespace

Result<Location> Location::parse(std::string uri)
{
    if (!uri.starts_with("postgresql://") && !uri.starts_with("postgres://"))
        return make_error("document store location: not a postgresql:// address");
    Location location;
    location.m_uri = std::move(uri);
    std::string& shown = location.m_shown;
    shown = location.m_uri;

    // The password of the user part: scheme://user:password@host…
    const std::size_t start = shown.find("://") + 3;
    const std::size_t end_of_authority = shown.find_first_of("/?", start);
    const std::string_view authority =
        std::string_view(shown).substr(start, end_of_authority == std::string::npos ? std::string::npos
                                                                                     : end_of_authority - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        if (const std::size_t colon = authority.substr(0, at).find(':'); colon != std::string_view::npos) {
            const std::string password(authority.substr(colon + 1, at - colon - 1));
            if (!password.empty()) {
                location.m_secrets.push_back(password);
                if (auto decoded = engine::percent_decoded(password))
                    location.m_secrets.push_back(std::move(*decoded));
                shown.replace(start + colon + 1, password.size(), "***");
            }
        }
    }
    // A password=… parameter of the query part.
    if (const std::size_t query = shown.find('?'); query != std::string::npos) {
        std::size_t at = query + 1;
        while (at < shown.size()) {
            std::size_t end = shown.find('&', at);
            if (end == std::string::npos)
                end = shown.size();
            if (std::string_view(shown).substr(at, end - at).starts_with("password=")) {
                const std::size_t value = at + std::strlen("password=");
                const std::string password = shown.substr(value, end - value);
                if (!password.empty()) {
                    location.m_secrets.push_back(password);
                    if (auto decoded = engine::percent_decoded(password))
                        location.m_secrets.push_back(std::move(*decoded));
                    shown.replace(value, password.size(), "***");
                    end = value + 3;
                }
            }
            at = end + 1;
        }
    }

    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(location.m_uri.c_str(), &error);
    if (!options) {
        std::string why = error ? one_line(error) : "cannot be read";
        PQfreemem(error);
        return make_error("document store '" + location.m_shown + "': " + location.scrub(why));
    }
    // A password given some other way libpq allows still stays out of the texts.
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val)
            location.m_secrets.emplace_back(option->val);
    }
    PQconninfoFree(options);
    return location;
}

std::string Location::scrub(std::string text) const
{
    for (const auto& secret : m_secrets) {
        if (secret.empty())
            continue;
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

Result<Connection> connect(const Location& location)
{
    // Keywords before the location are defaults that the location's own parameters override.
    const std::array<const char*, 4> keywords{"connect_timeout", "application_name", "dbname", nullptr};
    const std::array<const char*, 4> values{"10", "orvessa", location.uri().c_str(), nullptr};
    Connection conn(PQconnectdbParams(keywords.data(), values.data(), 1));
    if (!conn)
        return make_error("document store '" + location.shown() + "': out of memory");
    if (PQstatus(conn.get()) != CONNECTION_OK)
        return make_error("document store '" + location.shown() + "': cannot reach the server: " +
                          location.scrub(last_message(conn.get())));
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

Result<Answer> checked(PGconn* conn, PGresult* raw)
{
    Answer answer(raw);
    if (!answer)
        return make_error(last_message(conn));
    const auto status = PQresultStatus(answer.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return make_error(one_line(PQresultErrorMessage(answer.get())));
    return answer;
}

} // namespace

Result<Answer> exec(PGconn* conn, const std::string& sql, Params& params)
{
    const char* const* values = params.values();
    return checked(conn, PQexecParams(conn, sql.c_str(), params.size(), params.types(), values, params.lengths(),
                                      params.formats(), 1));
}

Result<Answer> exec_prepared(PGconn* conn, const char* name, Params& params)
{
    const char* const* values = params.values();
    return checked(conn, PQexecPrepared(conn, name, params.size(), values, params.lengths(), params.formats(), 1));
}

Status exec(PGconn* conn, const std::string& sql)
{
    auto answer = checked(conn, PQexec(conn, sql.c_str()));
    if (!answer)
        return std::move(answer).take_error();
    return {};
}

Status prepare(PGconn* conn, const char* name, const std::string& sql)
{
    auto answer = checked(conn, PQprepare(conn, name, sql.c_str(), 0, nullptr));
    if (!answer)
        return std::move(answer).take_error();
    return {};
}

std::optional<PipeFailure> exec_pipeline(Connection& connection, std::vector<Piped>& statements)
{
    PGconn* conn = connection.get();
    if (!PQenterPipelineMode(conn))
        return PipeFailure{0, last_message(conn)};
    std::optional<PipeFailure> failure;
    std::size_t sent = 0;
    for (auto& statement : statements) {
        const char* const* values = statement.params.values();
        const int ok = statement.prepared
                           ? PQsendQueryPrepared(conn, statement.prepared, statement.params.size(), values,
                                                 statement.params.lengths(), statement.params.formats(), 1)
                           : PQsendQueryParams(conn, statement.sql.c_str(), statement.params.size(),
                                               statement.params.types(), values, statement.params.lengths(),
                                               statement.params.formats(), 1);
        if (!ok) {
            failure = PipeFailure{sent, last_message(conn)};
            break;
        }
        ++sent;
    }
    // Even when the sync cannot be sent, what the server already answered is read: a statement
    // is executed as it arrives, before any sync.
    const bool synced = PQpipelineSync(conn) == 1;

    // Each statement sent answers with its result and then a null. A server's error while the
    // connection stays up is that statement's failure, and the server skips the rest; a
    // connection that breaks leaves the statements from there on unanswered.
    std::size_t answered_ok = 0;
    std::optional<std::size_t> broke_at;
    for (std::size_t i = 0; i < sent; ++i) {
        std::optional<std::string> error;
        bool ok = false;
        while (PGresult* raw = PQgetResult(conn)) {
            Answer answer(raw);
            const auto status = PQresultStatus(raw);
            if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
                ok = true;
            else if (!error)
                error = status == PGRES_PIPELINE_ABORTED ? std::string("not run after an earlier failure")
                                                         : one_line(PQresultErrorMessage(raw));
        }
        if (ok && !error && answered_ok == i)
            ++answered_ok;
        if (error && !failure && !lost(conn))
            failure = PipeFailure{i, *error};
        if (lost(conn)) {
            broke_at = i;
            if (!failure && error)
                failure = PipeFailure{i, *error};
            break;
        }
    }
    // Then the sync's own answer ends the pipeline.
    bool ended = false;
    for (int nulls = 0; synced && !broke_at && !lost(conn) && nulls < 2;) {
        Answer answer(PQgetResult(conn));
        if (!answer) {
            ++nulls;
            continue;
        }
        nulls = 0;
        if (PQresultStatus(answer.get()) == PGRES_PIPELINE_SYNC) {
            ended = true;
            break;
        }
    }
    const std::string why_not_ended = last_message(conn);
    const bool gone = lost(conn);
    // A connection whose pipeline did not end cleanly cannot run anything else: it is dropped, and
    // the next call connects afresh.
    if (!ended || !PQexitPipelineMode(conn) || gone)
        connection.reset();

    if (answered_ok == statements.size())
        return std::nullopt;
    // A failure the server reported while the connection stayed up is certain, except that a last
    // statement refused as the connection went (the server terminating) may have run all the same.
    const bool last = failure && failure->index + 1 == statements.size();
    if (failure && (!broke_at || failure->index < *broke_at) && !(last && gone))
        return failure;
    // The last statement's answer never came (or came as the connection went): whether the server
    // ran it is unknown.
    PipeFailure unknown = failure.value_or(PipeFailure{broke_at.value_or(answered_ok), why_not_ended});
    unknown.outcome_unknown = sent == statements.size();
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

std::string last_message(const PGconn* conn)
{
    if (!conn)
        return "no connection";
    std::string text = one_line(PQerrorMessage(conn));
    return text.empty() ? "the connection was lost" : text;
}

} // namespace orv::platform::docs::pg
