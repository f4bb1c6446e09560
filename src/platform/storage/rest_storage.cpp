/*
 * Reads objects over HTTP by building REST addresses and handing the requests to the shared
 * HttpClient. A metadata answer is parsed, its name compared with the path asked for, and the
 * request repeated once if they differ; a download goes straight to a file. Each client callback
 * first tests a lifetime token, because the client outlives the storage and may answer after it is
 * gone. Transport errors pass through redact() before the caller sees them, since the download
 * address carries the token.
 */
#include "platform/storage/rest_storage.h"

#include "platform/storage/storage_time.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <utility>

namespace orv::platform {

RestStorage::RestStorage(std::string base, std::string bucket, std::string token, HttpClient& http)
    : m_base(std::move(base)), m_bucket(std::move(bucket)), m_token(std::move(token)), m_http(http)
{
    if (!m_base.empty() && m_base.back() == '/')
        m_base.pop_back();
}

std::string RestStorage::metadata_url(const StorageObjectRef& ref) const
{
    // Path "a/c.pdf" in bucket "x" becomes BASE/v0/b/x/o/a%2Fc.pdf: the escaped slash keeps the
    // whole path in the one segment after "/o/".
    return m_base + "/v0/b/" + encode_object_path(ref.bucket) + "/o/" + encode_object_path(ref.path);
}

std::string RestStorage::public_url(const StorageObjectRef& ref) const
{
    std::string url = metadata_url(ref) + "?alt=media";
    // Escaped so that a '&' or '=' in the token cannot end or split the parameter.
    if (!m_token.empty())
        url += "&token=" + encode_object_path(m_token);
    return url;
}

namespace {

// Transport errors may quote the address they failed on, which holds the token.
std::string redact(std::string text, const std::string& token)
{
    // An empty text is found at every position, so the loop below would never end.
    if (token.empty())
        return text;
    // Both spellings are looked for: the token as configured, and escaped as public_url() writes
    // it.
    for (const std::string& secret : {token, encode_object_path(token)}) {
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
            text.replace(at, secret.size(), "(token)");
    }
    return text;
}

} // namespace

// Reads "updated", then "size", then "name", and reports the first that is missing or malformed.
// The name is returned as the path just as the server spelled it; comparing it with the object
// asked for is left to request_metadata().
Result<ObjectMetadata> parse_object_metadata(std::string_view body, std::string_view origin)
{
    const std::string where = "metadata of " + std::string(origin);
    // The last argument turns exceptions off, so a malformed body comes back as a discarded value.
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return make_error(where + " is not a JSON object");

    auto text_field = [&](const char* key) -> Result<std::string> {
        auto it = doc.find(key);
        if (it == doc.end())
            return make_error(where + " has no \"" + key + "\"");
        if (!it->is_string())
            return make_error(where + ": \"" + key + "\" is not a text");
        return it->get<std::string>();
    };

    TRY_ASSIGN(updated_text, text_field("updated"));
    auto updated = parse_rfc3339_ms(updated_text);
    if (!updated)
        return std::move(updated).take_error().within(where + ": \"updated\": ");

    TRY_ASSIGN(size_text, text_field("size"));
    std::uint64_t size = 0;
    const char* first = size_text.data();
    const char* last = first + size_text.size();
    // For an unsigned type from_chars accepts no sign or leading space and reports overflow
    // through `ec`. "12kb" stops at 'k', so `end` differs from `last` and the text is refused.
    auto [end, ec] = std::from_chars(first, last, size);
    if (size_text.empty() || ec != std::errc() || end != last)
        return make_error(where + ": \"size\" is not a count of bytes: \"" + size_text + "\"");

    TRY_ASSIGN(name, text_field("name"));
    return ObjectMetadata{std::move(name), *updated, size, {}};
}

namespace {

// The storage spells an object's name unescaped, as its path; an answer that escapes it still
// names the same object.
bool names_object(std::string_view name, std::string_view path)
{
    if (name == path)
        return true;
    // Tried only after the plain comparison, so a name that really holds a '%' matches as it
    // stands. A malformed escape counts as another name.
    auto decoded = decode_percent(name);
    return decoded && *decoded == path;
}

// A name the server made up goes into an error text, so it is cut to a readable length.
std::string quoted_name(std::string_view name)
{
    constexpr std::size_t longest = 120;
    if (name.size() <= longest)
        return "\"" + std::string(name) + "\"";
    return "\"" + std::string(name.substr(0, longest)) + "\"…";
}

} // namespace

void RestStorage::metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done)
{
    // An answer about another object may be a cache or a proxy mixing up two requests, so it is
    // asked for once more; a second one is the server's way of describing this object, and the
    // caller must not take it for this object's size or time.
    request_metadata(ref, std::move(done), 1);
}

void RestStorage::request_metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done,
                                   int asks_left)
{
    HttpRequest request;
    request.url = metadata_url(ref);
    // The lambda is mutable because `done` is moved either into the repeated ask or to its final
    // call. The token must be tested before anything that uses `this`.
    m_http.get_text(std::move(request), [this, alive = m_lifetime.token(), ref, asks_left,
                                         done = std::move(done)](Result<std::string> body) mutable {
        if (!alive)
            return;
        const std::string origin = ref.address();
        if (!body) {
            // The kind is kept: a missing object is told apart from an unreachable server.
            auto error = std::move(body).take_error();
            error.text = redact(std::move(error.text), m_token);
            done(std::move(error).within("metadata of " + origin + ": "));
            return;
        }
        auto answer = parse_object_metadata(*body, origin);
        // Only a well-formed answer about another object is asked for again; a parse error goes to
        // the caller at once. Starting from 1, `asks_left` allows two requests in all.
        if (answer && !names_object(answer->path, ref.path)) {
            if (asks_left > 0) {
                request_metadata(ref, std::move(done), asks_left - 1);
                return;
            }
            done(make_error("metadata of " + origin + " names another object, " + quoted_name(answer->path) +
                            ", each time it is asked for"));
            return;
        }
        // The caller gets back the path it asked with, even when the server spelled it escaped.
        if (answer)
            answer->path = ref.path;
        done(std::move(answer));
    });
}

void RestStorage::download(const StorageObjectRef& ref, std::filesystem::path target,
                           std::function<void(const DownloadProgress&)> progress, std::function<void(Status)> done,
                           DownloadCheck check, std::stop_token cancel)
{
    HttpRequest request;
    request.url = public_url(ref);
    request.check = std::move(check);
    request.cancel = std::move(cancel);
    std::string origin = ref.address();
    auto guarded_progress = [alive = m_lifetime.token(),
                             progress = std::move(progress)](const DownloadProgress& report) {
        if (alive && progress)
            progress(report);
    };
    // The callback carries its own copy of the token and does not capture `this`, so it touches no
    // member of the storage.
    m_http.get_to_file(std::move(request), std::move(target), std::move(guarded_progress),
                       [alive = m_lifetime.token(), token = m_token, origin, done = std::move(done)](Status status) {
                           if (!alive)
                               return;
                           if (!status) {
                               auto error = std::move(status).take_error();
                               error.text = redact(std::move(error.text), token);
                               done(std::move(error).within("download of " + origin + ": "));
                               return;
                           }
                           done(status);
                       });
}

Status RestStorage::put(std::string_view object_path, const std::filesystem::path&)
{
    // Fails at once, without sending a request or looking at the source file.
    return make_error("put of \"" + std::string(object_path) + "\": uploading is not supported by the "
                      "storage REST form; put objects into the bucket folder the server serves");
}

} // namespace orv::platform
