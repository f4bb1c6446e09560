// What the change feed reads from outside: the query of a request (any text must be read or
// refused with a reason, and a query read must print to a text that reads back to the same
// query), and, on the reader's side, an event stream in pieces of any size (never more than its
// bound held, and the same events however the bytes are cut).
#include "fuzz/check.h"
#include "platform/docstore/feed/feed_protocol.h"
#include "platform/http/event_stream.h"

#include <string>
#include <vector>

namespace {

using orv::fuzz::check;
namespace feed = orv::platform::docs::feed;

std::vector<orv::platform::ServerEvent> events_of(std::string_view text, std::size_t piece, bool& failed)
{
    orv::platform::EventStreamReader reader(4096);
    std::vector<orv::platform::ServerEvent> events;
    failed = false;
    for (std::size_t at = 0; at < text.size() && !failed; at += piece) {
        auto fed = reader.feed(text.substr(at, piece), [&](const orv::platform::ServerEvent& e) {
            check(e.data.size() <= 4096, "an event stays within the reader's bound");
            events.push_back(e);
        });
        failed = !fed.ok();
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = orv::fuzz::text_of(data, size);

    auto query = feed::parse_query(text);
    if (!query) {
        check(!query.error().empty(), "a refused query says why");
    } else {
        const std::string printed = feed::query_text(*query);
        auto again = feed::parse_query(printed);
        check(again.ok(), "a printed query reads back", again.ok() ? printed : again.error());
        check(feed::query_text(*again) == printed, "printing a query is stable", printed);
    }

    bool whole_failed = false;
    bool cut_failed = false;
    const auto whole = events_of(text, text.size() + 1, whole_failed);
    const auto cut = events_of(text, 3, cut_failed);
    if (!whole_failed && !cut_failed) {
        check(whole.size() == cut.size(), "the same events however the bytes are cut");
        for (std::size_t i = 0; i < whole.size(); ++i)
            check(whole[i].data == cut[i].data && whole[i].id == cut[i].id && whole[i].type == cut[i].type,
                  "the same events however the bytes are cut", whole[i].data);
    }
    return 0;
}
