/*
 * Keeps objects in an S3 bucket, addressed as ENDPOINT/BUCKET/KEY, through signed HTTP requests.
 * S3Location::parse() yields the endpoint, bucket and region; each request is built by
 * signed_request(), and answers are read by small parsers for headers, error bodies and listing
 * pages. metadata(), download() and list() report through callbacks that are dropped once the
 * storage is gone, while put() and stored_sha256() block until the answer is there. Transfer
 * errors go through redacted() before they reach the caller.
 */
#include "platform/storage/s3_storage.h"

#include "platform/http/curl_http_client.h"
#include "platform/http/sha256.h"
#include "platform/storage/storage_time.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace orv::platform {

namespace {

constexpr std::string_view scheme = "s3://";
// Stands in when the location names no region, both in the derived endpoint and in the signature.
constexpr const char* default_region = "us-east-1";
// What the payload hash header says of a request whose body is not hashed (a GET has none).
constexpr const char* unsigned_payload = "UNSIGNED-PAYLOAD";

// The region becomes part of a host name and of the colon-separated signature scope, so '.', '/'
// and ':' must stay out of it.
bool is_region(std::string_view text)
{
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// An endpoint is an http or https address of a host and port, nothing after it but one slash.
Result<std::string> checked_endpoint(std::string endpoint)
{
    // Addresses are built by adding "/" and the bucket, so one closing slash is dropped. With two,
    // the second remains and fails the character test below.
    if (!endpoint.empty() && endpoint.back() == '/')
        endpoint.pop_back();
    const std::string_view text = endpoint;
    std::string_view host;
    // The scheme is matched in lower case only; with any other start `host` stays empty and the
    // endpoint is refused.
    if (text.substr(0, 7) == "http://")
        host = text.substr(7);
    else if (text.substr(0, 8) == "https://")
        host = text.substr(8);
    // A host name, an IPv4 address or a bracketed IPv6 one, and a port: nothing that could add a
    // path, a query, credentials or a second address.
    const bool bare = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':' || c == '[' || c == ']';
    });
    if (!bare || !check_fetchable_url(endpoint))
        return make_error("endpoint \"" + endpoint + "\" is not an http:// or https:// address of a host (and port)");
    return endpoint;
}

// Accepts digits only, and all of them: an empty text, a sign, a space, trailing characters or a
// number beyond 64 bits give nothing, so a bad count is never taken for a size of 0.
std::optional<std::uint64_t> parse_count(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The text of the first element `name` in `xml`, from `from` on, and where it ends; nothing
// when there is none. Elements of S3's answers carry no attributes.
std::optional<std::pair<std::string_view, std::size_t>> element(std::string_view xml, std::string_view name,
                                                                std::size_t from = 0)
{
    // The '>' belongs to the search text, so looking for "Key" does not stop at "<KeyCount>".
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const auto start = xml.find(open, from);
    if (start == std::string_view::npos)
        return std::nullopt;
    const auto text_start = start + open.size();
    const auto end = xml.find(close, text_start);
    if (end == std::string_view::npos)
        return std::nullopt;
    // For "<Key>a</Key>" this is "a" and 12, the position just after the closing tag, from which a
    // search for the next element can go on. The text is a view into `xml` and lives only as long
    // as the body does.
    return std::pair{xml.substr(text_start, end - text_start), end + close.size()};
}

// XML's character references and its five named entities; anything else is left as it stands.
std::string xml_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass, with no second look at what it wrote: "&amp;lt;" becomes "&lt;" and not "<". In
    // "a&amp;b" the '&' is at 1 and the ';' at 5, so "amp" is replaced and the loop goes on at 6
    // with 'b'.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const auto end = text.find(';', i);
        // An '&' with no ';' after it starts no reference, so the rest is copied as it is.
        if (end == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        static constexpr std::pair<std::string_view, char> named[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool known = false;
        for (const auto& [entity_name, c] : named)
            if (entity == entity_name) {
                out.push_back(c);
                known = true;
            }
        // "&#65;" and "&#x41;" both give 'A'; the hexadecimal form skips two characters before its
        // digits, the decimal one skips one.
        if (!known && entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x';
            std::uint32_t code = 0;
            const auto digits = entity.substr(hex ? 2 : 1);
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // The digits must fill the whole reference, and the code must lie between 1 and
            // 0x10ffff, the end of Unicode; otherwise the reference is kept as text.
            if (ec == std::errc() && ptr == digits.data() + digits.size() && code > 0 && code <= 0x10ffff) {
                // UTF-8 of the code point.
                if (code < 0x80) {
                    out.push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    // "&#233;" is 0xe9: the top bits give 0xc0 | 3 = 0xc3 and the low six give
                    // 0x80 | 0x29 = 0xa9, the two UTF-8 bytes of 'é'.
                    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
                } else if (code < 0x10000) {
                    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
                    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
                } else {
                    out.push_back(static_cast<char>(0xf0 | (code >> 18)));
                    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
                    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
                }
                known = true;
            }
        }
        if (!known) {
            // Copies the unknown reference with its '&' and ';', so nothing of the text is lost.
            out.append(text.substr(i, end - i + 1));
        }
        // Moves to the ';', which the loop's increment then steps over.
        i = end;
    }
    return out;
}

// The status of an answer as errors give it: "HTTP 403 (SignatureDoesNotMatch)".
std::string status_text(long status, std::string_view code)
{
    std::string text = "HTTP " + std::to_string(status);
    if (!code.empty())
        text += " (" + std::string(code) + ")";
    return text;
}

// Content types of the files the tool puts, so that a browser opening a public address shows them.
std::string content_type_of(const std::filesystem::path& path)
{
    // Lowered by hand for ASCII letters, so "Scan.PDF" matches ".pdf" whatever the locale.
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".pdf", "application/pdf"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".png", "image/png"},       {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"}};
    for (const auto& [ext, type] : types)
        if (extension == ext)
            return std::string(type);
    return "application/octet-stream";
}

} // namespace

Result<S3Location> S3Location::parse(std::string_view location)
{
    // Quotes the location only up to the '?'; messages about a parameter name it themselves.
    const std::string where = "storage location \"" + std::string(location.substr(0, location.find('?'))) + "\": ";
    if (location.substr(0, scheme.size()) != scheme)
        return make_error(where + "not an s3:// address");
    std::string_view rest = location.substr(scheme.size());
    const auto query_start = rest.find('?');
    // Without a '?' the position is npos, and substr then takes the whole rest as the bucket.
    const std::string_view bucket = rest.substr(0, query_start);
    if (bucket.find('/') != std::string_view::npos)
        return make_error(where + "names a path after the bucket; the form is s3://BUCKET?endpoint=…&region=…");
    if (auto ok = validate_bucket_name(bucket); !ok)
        return std::move(ok).take_error().within(where);

    S3Location parsed{std::string(bucket), {}, default_region};
    std::optional<std::string> endpoint;
    bool region_given = false;
    if (query_start != std::string_view::npos) {
        std::string_view query = rest.substr(query_start + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            // Cuts the pair off the front, so each round shortens the query and the loop ends; a
            // single '&' at the very end leaves nothing to read.
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
            const auto eq = pair.find('=');
            const std::string name(pair.substr(0, eq));
            // Only the value is unescaped, and only after the split, so an escaped '&' or '=' can
            // be part of it. A parameter without '=' has an empty value, which neither endpoint
            // nor region accepts.
            auto value = decode_percent(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
            if (!value)
                return std::move(value).take_error().within(where + "parameter \"" + name + "\": ");
            // A second `endpoint` fails the `!endpoint` test and falls through to the "given
            // twice" branch; `region_given` does the same for the region, whose default would
            // otherwise look like a given value.
            if (name == "endpoint" && !endpoint) {
                TRY_ASSIGN(checked, checked_endpoint(*value));
                endpoint = std::move(checked);
            } else if (name == "region" && !region_given) {
                if (!is_region(*value))
                    return make_error(where + "region \"" + *value + "\" is not a region name (a-z, 0-9, '-')");
                parsed.region = *value;
                region_given = true;
            } else if (name == "endpoint" || name == "region") {
                return make_error(where + "parameter \"" + name + "\" is given twice");
            } else {
                return make_error(where + "unknown parameter \"" + name + "\" (known: endpoint, region)");
            }
        }
    }
    parsed.endpoint = endpoint ? *endpoint : "https://s3." + parsed.region + ".amazonaws.com";
    return parsed;
}

// Gives the text of the body's first Code element, such as "AccessDenied", or an empty text, which
// status_text() leaves out of the message. This way an HTML page from a proxy does not end up in
// an error.
std::string s3_error_code(std::string_view body)
{
    const auto code = element(body, "Code");
    if (!code)
        return {};
    const std::string_view text = code->first;
    // A code is a word; anything else is not S3's error body and is not repeated.
    const bool word = !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    });
    return word ? std::string(text) : std::string();
}

Result<S3ListPage> parse_s3_list_page(std::string_view body, std::string_view origin)
{
    const std::string where = "listing of " + std::string(origin);
    // The root tag normally carries an xmlns attribute, which element() does not match, so the
    // start of the tag is enough.
    if (!element(body, "ListBucketResult").has_value() && body.find("<ListBucketResult") == std::string_view::npos)
        return make_error(where + ": the answer is not a ListBucketResult");
    S3ListPage page;
    // Each round resumes just after the previous Contents element. The fields are looked up inside
    // that one item, so a field missing from one object cannot be taken from the next.
    for (std::size_t from = 0;;) {
        const auto contents = element(body, "Contents", from);
        if (!contents)
            break;
        from = contents->second;
        const std::string_view item = contents->first;
        const auto key = element(item, "Key");
        const auto size = element(item, "Size");
        const auto modified = element(item, "LastModified");
        if (!key || !size || !modified)
            return make_error(where + ": an object without Key, Size or LastModified");
        S3Object object;
        // Keys arrive escaped: "a&amp;b.pdf" is the object "a&b.pdf", and the unescaped form is
        // what object_url() needs.
        object.key = xml_text(key->first);
        const auto bytes = parse_count(size->first);
        if (!bytes)
            return make_error(where + ": object \"" + object.key + "\" has a Size that is not a count of bytes");
        object.size = *bytes;
        auto updated = parse_rfc3339_ms(xml_text(modified->first));
        if (!updated)
            return std::move(updated).take_error().within(where + ": object \"" + object.key + "\": LastModified: ");
        object.updated_ms = *updated;
        // Optional, unlike the three fields above: an object without an ETag is listed with an
        // empty one.
        if (const auto etag = element(item, "ETag"))
            object.etag = xml_text(etag->first);
        page.objects.push_back(std::move(object));
    }
    const auto truncated = element(body, "IsTruncated");
    // A missing IsTruncated counts as the last page. A truncated page must bring a token, because
    // list_page() takes an empty `next_token` for the end and would report a short listing as
    // complete.
    if (truncated && truncated->first == "true") {
        const auto token = element(body, "NextContinuationToken");
        if (!token || token->first.empty())
            return make_error(where + ": a listing that goes on without a continuation token");
        page.next_token = xml_text(token->first);
    }
    return page;
}

S3Storage::S3Storage(S3Location location, std::string bucket, StorageCredentials credentials, HttpClient& http,
                     engine::MainThreadQueue& queue)
    : m_location(std::move(location)), m_bucket(std::move(bucket)), m_credentials(std::move(credentials)), m_http(http),
      m_queue(queue)
{
}

std::string S3Storage::object_url(std::string_view key) const
{
    // Each segment escaped on its own, as the signature's canonical path has it.
    std::string url = m_location.endpoint + "/" + encode_object_path(m_location.bucket);
    std::size_t start = 0;
    // For "a/b" the rounds add "/a" and "/b", then start is 4, past the size of 3. The `<=` gives
    // a key ending in '/' one more, empty round, so "a/" keeps its closing slash.
    while (start <= key.size()) {
        auto end = key.find('/', start);
        if (end == std::string_view::npos)
            end = key.size();
        url += "/" + encode_object_path(key.substr(start, end - start));
        start = end + 1;
    }
    return url;
}

// The address carries no signature, so it opens only where the endpoint lets anyone read the
// object.
std::string S3Storage::public_url(const StorageObjectRef& ref) const { return object_url(ref.path); }

Result<std::string> S3Storage::key_of(const StorageObjectRef& ref) const
{
    // Two names are accepted: the one this storage goes by in bucket(), and the real name of the
    // bucket at the endpoint. Both lead to the same object, since addresses are built from the
    // location's bucket.
    if (ref.bucket != m_bucket && ref.bucket != m_location.bucket)
        return make_error(ref.address() + ": the storage holds bucket \"" + m_bucket + "\" (in " +
                          m_location.address("") + "), not \"" + ref.bucket + "\"");
    // A ref can be filled in without parse(), so its path is checked again before it goes into an
    // address.
    TRY(validate_object_path(ref.path));
    return ref.path;
}

// Builds the request that the other methods then complete with a method, headers or a body. The
// scope reads "aws:amz:us-east-1:s3" for the default region. When both credentials are empty no
// signature is set, and the request goes out anonymous.
HttpRequest S3Storage::signed_request(std::string url) const
{
    HttpRequest request(std::move(url));
    // Set explicitly: S3 refuses a signed request that does not say how its payload is hashed.
    request.headers["x-amz-content-sha256"] = unsigned_payload;
    if (!m_credentials.access_key_id.empty() || !m_credentials.secret_access_key.empty())
        request.signature = AwsSignature{"aws:amz:" + m_location.region + ":s3", m_credentials.access_key_id,
                                         m_credentials.secret_access_key};
    return request;
}

// A transfer's error text may quote what the transfer was given; neither credential goes out.
std::string S3Storage::redacted(std::string text) const
{
    for (const std::string* secret : {&m_credentials.secret_access_key, &m_credentials.access_key_id}) {
        // An empty credential would be found at every position, and the loop below would never
        // end.
        if (secret->empty())
            continue;
        for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at))
            text.replace(at, secret->size(), "(credential)");
    }
    return text;
}

// Reports a failure found before any request was sent. It is posted to the main thread's queue, so
// `done` never runs inside the caller's own call, just as with a real answer, and it is dropped if
// the storage is gone by then. A template because `done` takes a Result in one caller and a Status
// in the other.
template <class Done>
void S3Storage::refuse(Error error, Done done)
{
    m_queue.post([alive = m_lifetime.token(), error = std::move(error), done = std::move(done)]() mutable {
        if (alive)
            done(std::move(error));
    });
}

// Asks with HEAD and reads size, time and ETag from the headers, so no content is transferred. A
// status other than 200 or 404 leads to a second request that only looks for the reason; `done` is
// called after that one.
void S3Storage::metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done)
{
    auto key = key_of(ref);
    if (!key) {
        refuse(std::move(key).take_error(), std::move(done));
        return;
    }
    HttpRequest request = signed_request(object_url(*key));
    request.method = HttpMethod::Head;
    const std::string origin = m_location.address(*key);
    // The path and the key are copied into the callback, because the caller's ref need not live
    // until the answer comes.
    m_http.send(std::move(request), [this, alive = m_lifetime.token(), path = ref.path, key = *key, origin,
                                     done = std::move(done)](Result<HttpResponse> answer) mutable {
        if (!alive)
            return;
        const std::string where = "metadata of " + origin + ": ";
        if (!answer) {
            auto error = std::move(answer).take_error();
            error.text = redacted(std::move(error.text));
            done(std::move(error).within(where));
            return;
        }
        // The code is supplied here, as a HEAD answer has no body to read it from. not_found()
        // keeps a missing object apart from other failures.
        if (answer->status == 404) {
            done(not_found(where + status_text(404, "NoSuchKey")));
            return;
        }
        if (answer->status != 200) {
            // A HEAD answer has no body to say why; the same request as a GET of one byte does.
            HttpRequest probe = signed_request(object_url(key));
            // Limits the answer to the first byte, should the GET succeed where the HEAD failed.
            probe.headers["Range"] = "bytes=0-0";
            const long status = answer->status;
            m_http.send(std::move(probe), [alive, status, where, done = std::move(done)](Result<HttpResponse> why) {
                if (!alive)
                    return;
                // The code is used only if the probe failed with the same status; otherwise it
                // would explain a different failure. The status reported is that of the HEAD in
                // either case.
                const std::string code = why && why->status == status ? s3_error_code(why->body) : std::string();
                done(make_error(where + status_text(status, code)));
            });
            return;
        }
        // In the answer to a HEAD this header gives the size of the object, though no body
        // follows.
        const auto size = parse_count(answer->header("content-length"));
        if (!size) {
            done(make_error(where + "the answer has no Content-Length"));
            return;
        }
        // An HTTP date has whole seconds, so the milliseconds of this time are zero.
        auto updated = parse_http_date_ms(answer->header("last-modified"));
        if (!updated) {
            done(std::move(updated).take_error().within(where + "Last-Modified: "));
            return;
        }
        done(ObjectMetadata{path, *updated, *size, answer->header("etag")});
    });
}

void S3Storage::download(const StorageObjectRef& ref, std::filesystem::path target,
                         std::function<void(const DownloadProgress&)> progress, std::function<void(Status)> done,
                         DownloadCheck check, std::stop_token cancel)
{
    auto key = key_of(ref);
    if (!key) {
        refuse(std::move(key).take_error(), std::move(done));
        return;
    }
    HttpRequest request = signed_request(object_url(*key));
    const std::string origin = m_location.address(*key);
    request.check = std::move(check);
    request.cancel = std::move(cancel);
    request.resumes = download_resumes;
    // A refused download has an error body instead of the object; this picks the short code out of
    // it for the message.
    request.error_detail = [](std::string_view body) { return s3_error_code(body); };
    auto guarded_progress = [alive = m_lifetime.token(), progress = std::move(progress)](const DownloadProgress& report) {
        if (alive && progress)
            progress(report);
    };
    // Wraps the caller's `done`: nothing is delivered after the storage is gone, and an error is
    // redacted before the object's address is put in front of it. The token is tested first
    // because redacted() reads members.
    auto answer = [this, alive = m_lifetime.token(), origin, done = std::move(done)](Status status) {
        if (!alive)
            return;
        if (!status) {
            auto error = std::move(status).take_error();
            error.text = redacted(std::move(error.text));
            done(std::move(error).within("download of " + origin + ": "));
            return;
        }
        done(status);
    };
    m_http.get_to_file(std::move(request), std::move(target), std::move(guarded_progress), std::move(answer));
}

// Uploads the file and blocks until the server has answered. The source is read in full once for
// its hash before the request starts, because the hash has to be in the headers that go out ahead
// of the body. A source that cannot be hashed therefore fails without any request.
Status S3Storage::put(std::string_view object_path, const std::filesystem::path& source)
{
    TRY(validate_object_path(object_path));
    const std::string origin = m_location.address(object_path);
    auto hash = sha256_file_hex(source);
    if (!hash)
        return std::move(hash).take_error().within("put of " + origin + ": ");
    HttpRequest request = signed_request(object_url(object_path));
    request.method = HttpMethod::Put;
    request.upload = source;
    // Replaces the unsigned marker from signed_request() with the real hash, so S3 can refuse a
    // body that does not match it.
    request.headers["x-amz-content-sha256"] = *hash;
    // Kept by S3 as metadata of the object; stored_sha256() reads this header back.
    request.headers["x-amz-meta-sha256"] = *hash;
    request.headers["Content-Type"] = content_type_of(source);
    auto answer = m_http.send_now(std::move(request));
    if (!answer) {
        auto error = std::move(answer).take_error();
        error.text = redacted(std::move(error.text));
        return std::move(error).within("put of " + origin + ": ");
    }
    if (answer->status != 200)
        return make_error("put of " + origin + ": " + status_text(answer->status, s3_error_code(answer->body)));
    return {};
}

// Asks for the hash put() stored with the object and blocks for the answer. An empty optional
// means that no hash is known, either because the object is missing or because it was written
// without this header; a caller cannot tell the two apart. Other statuses and transport failures
// are errors.
Result<std::optional<std::string>> S3Storage::stored_sha256(std::string_view object_path)
{
    TRY(validate_object_path(object_path));
    const std::string where = "metadata of " + m_location.address(object_path) + ": ";
    HttpRequest request = signed_request(object_url(object_path));
    request.method = HttpMethod::Head;
    auto answer = m_http.send_now(std::move(request));
    if (!answer) {
        auto error = std::move(answer).take_error();
        error.text = redacted(std::move(error.text));
        return std::move(error).within(where);
    }
    if (answer->status == 404)
        return std::optional<std::string>();
    if (answer->status != 200) {
        // A HEAD answer has no body to say why; the same request as a GET of one byte does.
        HttpRequest probe = signed_request(object_url(object_path));
        probe.headers["Range"] = "bytes=0-0";
        auto why = m_http.send_now(std::move(probe));
        // As in metadata(), a probe that ended with another status says nothing about this
        // failure, so its code is left out.
        const std::string code = why && why->status == answer->status ? s3_error_code(why->body) : std::string();
        return make_error(where + status_text(answer->status, code));
    }
    const std::string stored = answer->header("x-amz-meta-sha256");
    if (stored.empty())
        return std::optional<std::string>();
    return std::optional<std::string>(stored);
}

void S3Storage::list(std::string prefix, std::function<void(Result<std::vector<S3Object>>)> done, int page_size)
{
    // Starts with no token and nothing found. The page size is held to 1 to 1000, the most S3
    // returns in one page, so 0 asks for 1 and 5000 for 1000.
    list_page(std::move(prefix), {}, std::clamp(page_size, 1, 1000), {}, std::move(done));
}

// Fetches one page, adds its objects to `found` and calls itself with the next token until a page
// has none. `found` and `done` are moved along from page to page, so `done` is called once, with
// the full list or with the first error; objects of earlier pages are not delivered when a later
// page fails.
void S3Storage::list_page(std::string prefix, std::string token, int page_size, std::vector<S3Object> found,
                          std::function<void(Result<std::vector<S3Object>>)> done)
{
    // The parameters in the order and the escaping of the signature's canonical query, so that
    // the address is its own canonical form whichever way the signer treats it.
    std::string query = "?";
    // Left out on the first page. It comes first because the canonical query is sorted by name,
    // and "continuation-token" sorts before "list-type".
    if (!token.empty())
        query += "continuation-token=" + encode_object_path(token) + "&";
    query += "list-type=2&max-keys=" + std::to_string(page_size) + "&prefix=" + encode_object_path(prefix);
    HttpRequest request = signed_request(m_location.endpoint + "/" + encode_object_path(m_location.bucket) + query);
    // Built before the next statement moves `prefix` into the callback.
    const std::string origin = m_location.address(prefix) + "*";
    m_http.send(std::move(request), [this, alive = m_lifetime.token(), prefix = std::move(prefix), page_size, origin,
                                     found = std::move(found), done = std::move(done)](Result<HttpResponse> answer) mutable {
        if (!alive)
            return;
        if (!answer) {
            auto error = std::move(answer).take_error();
            error.text = redacted(std::move(error.text));
            done(std::move(error).within("listing of " + origin + ": "));
            return;
        }
        if (answer->status != 200) {
            const bool missing = answer->status == 404;
            // A prefix that matches nothing still answers 200 with an empty page, so a 404 here is
            // about the bucket itself.
            done(make_error("listing of " + origin + ": " + status_text(answer->status, s3_error_code(answer->body)),
                            missing ? ErrorKind::NotFound : ErrorKind::Failed));
            return;
        }
        auto page = parse_s3_list_page(answer->body, origin);
        if (!page) {
            // Passed on as it is, since the parser already put "listing of" and the origin in
            // front.
            done(std::move(page).take_error());
            return;
        }
        for (auto& object : page->objects)
            found.push_back(std::move(object));
        if (page->next_token.empty()) {
            done(std::move(found));
            return;
        }
        // Page size and prefix stay the same for the whole listing; only the token changes.
        list_page(std::move(prefix), std::move(page->next_token), page_size, std::move(found), std::move(done));
    });
}

} // namespace orv::platform
