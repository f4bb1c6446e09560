/*
 * Exercises the JSON text form of a document's fields in both directions. map_from_json_text turns
 * text into a Map or an error, and to_json turns the Map back into text that must read again to
 * equal values. The second test feeds text that must be refused and checks the part of the message
 * that tells where the problem is.
 */
#include "platform/docstore/typed_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orv::platform::docs {
namespace {

TEST(TypedJson, ReadsEachTypeAndWritesTheSameFormBack)
{
    const std::string text = R"({"arr":[1,2.5,"x",null,true],"d":2.0,"e":1e3,"i":42,"n":null,)"
                             R"("neg":-7,"nested":{"when":{"$timestamp":"2024-03-30T03:00:00.123Z"}},)"
                             R"("s":"Abril, Maio, Junho 2020","t":{"$timestamp":"2024-03-30T00:00:00-03:00"}})";
    auto fields = map_from_json_text(text);
    ASSERT_TRUE(fields.ok()) << fields.error();
    const Map& f = *fields;
    EXPECT_EQ(f.at("i"), Value(42));
    EXPECT_EQ(f.at("neg"), Value(-7));
    // Value equality tells an integer from a double, so this also proves that 2.0 was not read as
    // the integer 2.
    EXPECT_EQ(f.at("d"), Value(2.0));
    EXPECT_EQ(f.at("e"), Value(1000.0));
    EXPECT_EQ(f.at("s"), Value("Abril, Maio, Junho 2020"));
    EXPECT_EQ(f.at("n"), Value());
    // Midnight at -03:00 is 03:00 UTC, second 1711767600. Only the instant is kept, which is why
    // it is written back below with Z.
    EXPECT_EQ(f.at("t"), Value(Timestamp{1711767600, 0}));
    EXPECT_EQ(f.at("arr"), Value(Array{1, 2.5, "x", Value(), true}));
    EXPECT_EQ(f.at("nested"), Value(Map{{"when", Timestamp{1711767600, 123'000'000}}}));

    // Written back, the form reads again to the same values; doubles keep their fraction.
    const std::string written = to_json(f).dump();
    EXPECT_NE(written.find(R"("d":2.0)"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("t":{"$timestamp":"2024-03-30T03:00:00Z"})"), std::string::npos) << written;
    auto again = map_from_json_text(written);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, f);
}

TEST(TypedJson, ErrorsNameTheLocationAndTheProblem)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Locations are JSON Pointers: /a/b/1 is the second element of b, and in a key "/" becomes ~1
    // and "~" becomes ~0.
    const Case cases[] = {
        {R"({"a": 1,)", "malformed JSON at byte"},
        {"[1, 2]", "must be a JSON object, not array"},
        {R"({"$timestamp": "2024-03-30T03:00:00Z"})", "not a timestamp"},
        {R"({"a": {"b": [0, {"$timestamp": "yesterday"}]}})", "at /a/b/1: invalid timestamp 'yesterday'"},
        {R"({"a": {"$timestamp": 1711767600}})", "at /a: \"$timestamp\" must be an RFC 3339 string"},
        {R"({"a": {"$timestamp": "2024-03-30T03:00:00Z", "x": 1}})", "at /a: an object with \"$timestamp\" must have no other key"},
        {R"({"big": 9223372036854775808})", "at /big: integer 9223372036854775808 is outside the 64-bit signed range"},
        {R"({"a/b": {"c~d": {"$timestamp": ""}}})", "at /a~1b/c~0d: invalid timestamp"},
    };
    for (const auto& c : cases) {
        auto fields = map_from_json_text(c.text);
        ASSERT_FALSE(fields.ok()) << c.text;
        EXPECT_NE(fields.error().find(c.expected), std::string::npos) << c.text << " -> " << fields.error();
    }

    // A hundred objects, each properly closed, so the text is well formed and only the depth limit
    // can refuse it.
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += R"({"a":)";
    deep += "1" + std::string(100, '}');
    auto too_deep = map_from_json_text(deep);
    ASSERT_FALSE(too_deep.ok());
    EXPECT_NE(too_deep.error().find("nesting deeper than"), std::string::npos) << too_deep.error();
}

} // namespace
} // namespace orv::platform::docs
