// Typed document JSON is what the editors' tool reads from the command line and from import
// files. Any text must either be read or refused with an error; what is read must come back the
// same through the JSON the tool prints.
#include "fuzz/check.h"
#include "platform/docstore/typed_json.h"

#include <nlohmann/json.hpp>

namespace {

using orv::fuzz::check;
namespace docs = orv::platform::docs;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto fields = docs::map_from_json_text(orv::fuzz::text_of(data, size));
    if (!fields) {
        check(!fields.error().empty(), "a refused document says why");
        return 0;
    }
    const std::string printed = docs::to_json(*fields).dump();
    auto again = docs::map_from_json_text(printed);
    check(again.ok(), "printed fields read back", again.ok() ? printed : again.error());
    check(*again == *fields, "printed fields read back to the same values", printed);
    check(docs::to_json(*again).dump() == printed, "printing is stable", printed);
    return 0;
}
