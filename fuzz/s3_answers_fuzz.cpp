// Reads the input as what an S3-compatible service (any server the `storage` setting names) sends
// back: a ListObjectsV2 page, an error body, a Last-Modified date, and as an s3:// setting. An
// accepted page written back out as XML must read back to the same objects and continuation; an
// error code is a short word or nothing; an accepted date is a whole second that the time module
// writes back; an accepted setting names an http(s) endpoint. A rejection is an error text, never
// a crash or an exception.
#include "fuzz/check.h"
#include "platform/storage/s3_storage.h"
#include "platform/storage/storage_time.h"

#include <string>

namespace {

using orv::fuzz::check;
using namespace orv::platform;

constexpr std::string_view origin = "s3://orvessa-licoes/orvessa/";

std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = orv::fuzz::text_of(data, size);

    auto page = parse_s3_list_page(input, origin);
    if (!page) {
        check(page.error().find(origin) != std::string::npos, "a rejected page's error names the listing", page.error());
    } else {
        std::string xml = "<ListBucketResult>";
        for (const auto& object : page->objects) {
            auto time = format_rfc3339_ms(object.updated_ms);
            check(time.ok(), "an accepted LastModified can be written", time ? "" : time.error());
            xml += "<Contents><Key>" + escaped(object.key) + "</Key><LastModified>" + *time + "</LastModified><ETag>" +
                   escaped(object.etag) + "</ETag><Size>" + std::to_string(object.size) + "</Size></Contents>";
        }
        if (!page->next_token.empty())
            xml += "<IsTruncated>true</IsTruncated><NextContinuationToken>" + escaped(page->next_token) +
                   "</NextContinuationToken>";
        xml += "</ListBucketResult>";
        auto again = parse_s3_list_page(xml, origin);
        check(again.ok(), "an accepted page written back out is accepted", again ? xml : again.error());
        check(again->objects.size() == page->objects.size(), "the objects survive being written back out", xml);
        for (std::size_t i = 0; i < page->objects.size(); ++i) {
            const auto& a = page->objects[i];
            const auto& b = again->objects[i];
            check(a.key == b.key && a.size == b.size && a.updated_ms == b.updated_ms && a.etag == b.etag,
                  "an object survives being written back out", xml);
        }
        check(again->next_token == page->next_token, "the continuation survives being written back out", xml);
    }

    const std::string code = s3_error_code(input);
    check(code.size() <= 64 && code.find_first_of("<>&\" \n") == std::string::npos, "an error code is a short word",
          code);

    if (auto date = parse_http_date_ms(input)) {
        check(*date % 1000 == 0, "an HTTP date is a whole second", input);
        check(format_rfc3339_ms(*date).ok(), "an accepted HTTP date can be written", input);
    }

    if (auto location = S3Location::parse(input)) {
        check(location->endpoint.rfind("http://", 0) == 0 || location->endpoint.rfind("https://", 0) == 0,
              "an accepted setting's endpoint is an http(s) address", location->endpoint);
        check(validate_bucket_name(location->bucket).ok(), "an accepted setting's bucket is a bucket name",
              location->bucket);
    }
    return 0;
}
