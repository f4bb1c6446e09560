// The stored document bytes are read back from a file that another program, a failing disk or a
// killed writer may have damaged. Decoding any bytes must either give fields or refuse them with
// an error, never crash or run away; fields it gives must encode to bytes that decode to the same
// fields, and encode to the same bytes again.
#include "fuzz/check.h"
#include "platform/docstore/codec.h"

namespace {

using orv::fuzz::check;
namespace codec = orv::platform::docs::codec;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto fields = codec::decode(orv::fuzz::text_of(data, size));
    if (!fields) {
        check(!fields.error().empty(), "refused bytes say why");
        return 0;
    }
    // Compared as bytes: a double's bits (a NaN's too) must survive, which equality of values
    // cannot tell.
    const std::string encoded = codec::encode(*fields);
    auto again = codec::decode(encoded);
    check(again.ok(), "encoded fields decode", again.ok() ? std::string_view{} : std::string_view(again.error()));
    check(codec::encode(*again) == encoded, "encoding is stable");
    check(again->size() == fields->size(), "decoding keeps every field");
    return 0;
}
