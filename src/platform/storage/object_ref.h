#pragma once

#include "engine/result.h"

#include <string>
#include <string_view>

namespace orv::platform {

// One object of the file storage: the bucket it lives in and its path inside the bucket
// ("orvessa/livro3/licao_pdf/licao7.pdf"). A ref obtained from parse() has been validated, so its
// path can be joined to a local folder or put into an address without escaping the bucket.
struct StorageObjectRef {
    std::string bucket;
    std::string path;

    // Accepts "gs://BUCKET/OBJECT/PATH", or a plain object path that then belongs to
    // `default_bucket`. Fails with a text naming the address when the bucket or the path is
    // malformed (see validate_object_path) or when a plain path is given without a default bucket.
    static Result<StorageObjectRef> parse(std::string_view address, std::string_view default_bucket);

    // "gs://BUCKET/PATH".
    std::string address() const;

    bool operator==(const StorageObjectRef&) const = default;
};

// An object path is one or more segments joined by '/': no segment may be empty, "." or "..",
// and no character may be a backslash, NUL or another control character. The error names the
// path and the rule it breaks.
Status validate_object_path(std::string_view path);

// A bucket name is non-empty and made of ASCII letters, digits, '-', '_' and '.', and is not "."
// or "..".
Status validate_bucket_name(std::string_view bucket);

// Percent-encodes every byte outside the URL-unreserved set (letters, digits, "-._~"), so that an
// object path becomes one address segment ('/' becomes "%2F").
std::string encode_object_path(std::string_view path);

// The inverse of encode_object_path for any percent-encoding; fails on a malformed escape.
Result<std::string> decode_percent(std::string_view text);

} // namespace orv::platform
