#include "platform/http/event_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::platform {
namespace {

struct Seen {
    std::string id, type, data;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::vector<Seen> read_in_pieces(const std::string& text, std::size_t piece)
{
    EventStreamReader reader;
    std::vector<Seen> out;
    for (std::size_t at = 0; at < text.size(); at += piece)
        EXPECT_TRUE(reader.feed(std::string_view(text).substr(at, piece), [&](const ServerEvent& e) {
            out.push_back({e.id, e.type, e.data});
        }).ok());
    return out;
}

TEST(EventStream, ReadsEventsTheSameHoweverTheBytesAreCut)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<Seen> events;
    };
    const Case cases[] = {
        {"one event", "id: 1f\ndata: {\"a\":1}\n\n", {{"1f", "message", "{\"a\":1}"}}},
        {"comments and a heartbeat are skipped", ": open\n\n: \n\ndata: x\n\n", {{"", "message", "x"}}},
        {"CR LF and lone CR end lines", "id: 7\r\nevent: error\r\ndata: a\rdata:b\r\n\r\n", {{"7", "error", "a\nb"}}},
        {"the id carries over to the next event", "id: 9\ndata: a\n\ndata: b\n\n",
         {{"9", "message", "a"}, {"9", "message", "b"}}},
        {"no data, no event; an unended event is not delivered", "id: 3\n\nevent: x\n\ndata: late\n", {}},
        {"one space after the colon is dropped, the rest kept", "data:  two\nfoo: ignored\n\n", {{"", "message", " two"}}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece = 1; piece <= c.text.size(); ++piece)
            EXPECT_EQ(read_in_pieces(c.text, piece), c.events) << c.name << ", pieces of " << piece;
    }
}

TEST(EventStream, AnEventOverTheBoundFailsTheStream)
{
    EventStreamReader reader(16);
    int events = 0;
    auto count = [&](const ServerEvent&) { ++events; };
    EXPECT_TRUE(reader.feed("data: 0123456789\n\n", count).ok());
    const Status over = reader.feed("data: 0123456789\ndata: x\n\n", count);
    EXPECT_FALSE(over.ok());
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(reader.feed("data: y\n\n", count).ok());
}

TEST(EventStream, WrittenEventsReadBack)
{
    const std::string text = event_stream_text("ab12", "", "line one\nline two") + event_stream_text("", "error", "{}");
    EXPECT_EQ(read_in_pieces(text, text.size()),
              (std::vector<Seen>{{"ab12", "message", "line one\nline two"}, {"ab12", "error", "{}"}}));
}

} // namespace
} // namespace orv::platform
