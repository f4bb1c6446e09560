/*
 * Splits storage addresses into a bucket and an object path and holds the rules both must meet.
 * parse() only cuts the text apart; the two validators then judge the pieces, so a default bucket
 * is held to the same rules as one written in the address. Each validator stops at the first
 * broken rule, and parse() puts the full address in front of its error.
 */
#include "platform/storage/object_ref.h"

#include "engine/hex.h"

namespace orv::platform {

namespace {

constexpr std::string_view gs_scheme = "gs://";

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

} // namespace

Status validate_object_path(std::string_view path)
{
    if (path.empty())
        return make_error("object path is empty");
    // Read as unsigned, since bytes from 0x80 up, as in UTF-8 names, would be negative in a signed
    // char and fall under the control character test.
    for (unsigned char c : path) {
        if (c == '\\')
            return make_error("object path " + quoted(path) + " contains a backslash");
        if (c < 0x20 || c == 0x7f)
            return make_error("object path " + quoted(path) + " contains a control character");
    }
    std::size_t start = 0;
    // Also catches slashes at either end: for "a/" the first round takes "a" and sets start to 2,
    // the second finds no slash and gets an empty segment.
    while (true) {
        std::size_t end = path.find('/', start);
        std::string_view segment =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.empty())
            return make_error("object path " + quoted(path) + " has an empty segment");
        if (segment == "." || segment == "..")
            return make_error("object path " + quoted(path) + " has a \"" + std::string(segment) +
                              "\" segment");
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return {};
}

Status validate_bucket_name(std::string_view bucket)
{
    if (bucket.empty())
        return make_error("bucket name is empty");
    if (bucket == "." || bucket == "..")
        return make_error("bucket name " + quoted(bucket) + " is not a name");
    for (unsigned char c : bucket) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
        if (!allowed)
            return make_error("bucket name " + quoted(bucket) +
                              " may only hold letters, digits, '-', '_' and '.'");
    }
    return {};
}

Result<StorageObjectRef> StorageObjectRef::parse(std::string_view address, std::string_view default_bucket)
{
    StorageObjectRef ref;
    if (address.substr(0, gs_scheme.size()) == gs_scheme) {
        std::string_view rest = address.substr(gs_scheme.size());
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return make_error("storage address " + quoted(address) + " names no object");
        ref.bucket = std::string(rest.substr(0, slash));
        ref.path = std::string(rest.substr(slash + 1));
    } else {
        if (default_bucket.empty())
            return make_error("object path " + quoted(address) + " needs a bucket and none is configured");
        // The address is taken whole as the path; nothing in it is unescaped, so a '%' stays a
        // plain character of the name.
        ref.bucket = std::string(default_bucket);
        ref.path = std::string(address);
    }
    const std::string context = "storage address " + quoted(address) + ": ";
    if (auto ok = validate_bucket_name(ref.bucket); !ok)
        return std::move(ok).take_error().within(context);
    if (auto ok = validate_object_path(ref.path); !ok)
        return std::move(ok).take_error().within(context);
    return ref;
}

std::string StorageObjectRef::address() const { return std::string(gs_scheme) + bucket + "/" + path; }

std::string encode_object_path(std::string_view path) { return engine::percent_encoded(path); }

Result<std::string> decode_percent(std::string_view text)
{
    auto decoded = engine::percent_decoded(text);
    if (!decoded)
        return make_error("malformed percent escape in " + quoted(text));
    return std::move(*decoded);
}

} // namespace orv::platform
