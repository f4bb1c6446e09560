// Reads the input as a metadata answer of the storage REST form, the JSON a server (any server
// the config names) sends back about one object. An accepted answer must write back out in the
// server's own form and read back to the same name, size and update time; a rejected one must
// be an error that names the object, never a crash or an exception.
#include "fuzz/check.h"
#include "platform/storage/rest_storage.h"
#include "platform/storage/storage_time.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

using orv::fuzz::check;
using namespace orv::platform;

constexpr std::string_view origin = "gs://orvessa-licoes/orvessa/livro3/licao_pdf/licao7.pdf";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = orv::fuzz::text_of(data, size);
    auto meta = parse_object_metadata(input, origin);
    if (!meta) {
        check(meta.error().find(origin) != std::string::npos, "a rejected answer's error names the object",
              meta.error());
        return 0;
    }

    auto updated = format_rfc3339_ms(meta->updated_ms);
    check(updated.ok(), "an accepted update time can be written", updated ? "" : updated.error());
    const std::string answer = nlohmann::json{{"name", meta->path},
                                              {"bucket", "orvessa-licoes"},
                                              {"size", std::to_string(meta->size)},
                                              {"updated", *updated}}
                                   .dump();
    auto again = parse_object_metadata(answer, origin);
    check(again.ok(), "an accepted answer written back out is accepted", again ? answer : again.error());
    check(again->path == meta->path, "the name survives being written back out", answer);
    check(again->size == meta->size, "the size survives being written back out", answer);
    check(again->updated_ms == meta->updated_ms, "the update time survives being written back out", answer);
    return 0;
}
