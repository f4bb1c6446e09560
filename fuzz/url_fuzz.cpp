// Addresses come from documents and config files that editors write: link buttons open them,
// downloads fetch them and the storage resolves object addresses from them. None of the checks
// may let through what it promises to refuse, and object addresses must survive their own
// printing and percent-encoding.
#include "fuzz/check.h"
#include "platform/device/url_opener.h"
#include "platform/http/curl_http_client.h"
#include "platform/storage/object_ref.h"

#include <algorithm>
#include <cctype>

namespace {

using orv::fuzz::check;
using namespace orv::platform;

bool starts_with_folded(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char p, char c) { return p == std::tolower(static_cast<unsigned char>(c)); });
}

bool has_control(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

void check_opener(std::string_view url)
{
    if (!UrlOpener::is_openable(url))
        return;
    check(!has_control(url), "an openable address has no control character", url);
    check(starts_with_folded(url, "http://") || starts_with_folded(url, "https://") ||
              starts_with_folded(url, "mailto:"),
          "an openable address is http, https or mailto", url);
}

void check_http(const std::string& url)
{
    if (!check_fetchable_url(url).ok())
        return;
    check(starts_with_folded(url, "http:") || starts_with_folded(url, "https:"),
          "a fetchable address is http or https", url);
}

void check_object_ref(std::string_view address)
{
    for (std::string_view bucket : {std::string_view{}, std::string_view{"orvessa-bucket"}}) {
        auto ref = StorageObjectRef::parse(address, bucket);
        if (!ref)
            continue;
        check(validate_bucket_name(ref->bucket).ok(), "a parsed ref has a valid bucket", address);
        check(validate_object_path(ref->path).ok(), "a parsed ref has a valid path", address);
        auto again = StorageObjectRef::parse(ref->address(), "");
        check(again.ok() && *again == *ref, "a ref's address parses back to it", address);
    }
}

void check_percent(std::string_view text)
{
    const std::string encoded = encode_object_path(text);
    check(encoded.find('/') == std::string::npos, "an encoded path is one address segment", text);
    auto decoded = decode_percent(encoded);
    check(decoded.ok() && *decoded == text, "decoding undoes encoding", text);
    // Decoding arbitrary text either fails or gives something no longer than the text.
    if (auto plain = decode_percent(text); plain.ok())
        check(plain->size() <= text.size(), "decoding never lengthens", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = orv::fuzz::text_of(data, size);
    check_opener(text);
    check_http(std::string(text));
    check_object_ref(text);
    check_percent(text);
    return 0;
}
