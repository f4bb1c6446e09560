/*
 * Checks that slash-separated text parses into collection and document paths, that bad text yields
 * an error instead of a path, and that paths built step by step agree with parsed ones. The number
 * of segments decides the kind: odd for a collection, even for a document. Parsing reports failure
 * through its result, while a built path carries its own error, read through valid(), error() and
 * status().
 */
#include "platform/docstore/path.h"

#include <gtest/gtest.h>

namespace orv::platform::docs {
namespace {

TEST(DocumentPaths, ParseByParityAndBuildTheSameText)
{
    auto lessons = CollectionPath::parse("orvessa/livro3/licao_do_livro3");
    ASSERT_TRUE(lessons.ok()) << lessons.error();
    EXPECT_EQ(lessons->name(), "licao_do_livro3");
    EXPECT_EQ(*lessons, collection("orvessa").doc("livro3").collection("licao_do_livro3"));

    auto week = DocumentPath::parse("licao_da_orvessa/livros/lesson_list/Lesson3/days_of_week/week");
    ASSERT_TRUE(week.ok()) << week.error();
    EXPECT_EQ(week->id(), "week");
    // Dropping the last of six segments leaves five, an odd count, so the parent is a collection.
    EXPECT_EQ(week->parent().text(), "licao_da_orvessa/livros/lesson_list/Lesson3/days_of_week");
    EXPECT_TRUE(collection("portugues").doc("Book2").collection("lesson_list").doc("Lesson3").valid());
}

TEST(DocumentPaths, MalformedPathsAreErrorsNamingThePath)
{
    struct Case {
        const char* text;
        bool as_document;
        const char* problem;
    };
    // An empty segment is reported ahead of a wrong count: "/orvessa" splits into two segments,
    // yet the expected problem is the empty one.
    const Case cases[] = {
        {"", false, "the path is empty"},
        {"", true, "the path is empty"},
        {"orvessa", true, "1 segment names a collection"},
        {"orvessa/livro3", false, "2 segments name a document"},
        {"orvessa//licao", false, "empty segment"},
        {"/orvessa", false, "empty segment"},
        {"App_Settings/All_OS/", true, "empty segment"},
        {"orvessa/../x", false, "segment '..' is not allowed"},
        {"orvessa/.", true, "segment '.' is not allowed"},
        {"orvessa/livro\n3", true, "control character"},
        {"orvessa/livro\x7f", true, "control character"},
    };
    for (const auto& c : cases) {
        const std::string error = c.as_document ? DocumentPath::parse(c.text).error()
                                                : CollectionPath::parse(c.text).error();
        EXPECT_NE(error.find(c.problem), std::string::npos) << c.text << " -> " << error;
        EXPECT_NE(error.find(c.as_document ? "document path" : "collection path"), std::string::npos) << error;
    }
    // The path is named with control characters made visible.
    EXPECT_NE(DocumentPath::parse("orvessa/livro\n3").error().find("'orvessa/livro\\x0a3'"), std::string::npos);
    // The leading "a/" makes the count even, so only the segment's length, one byte over the
    // limit, can cause the failure.
    EXPECT_FALSE(DocumentPath::parse("a/" + std::string(max_segment_bytes + 1, 'x')).ok());
}

TEST(DocumentPaths, BuildersCarryTheFirstErrorDownTheChain)
{
    const DocumentPath bad = collection("orvessa").doc("").collection("x").doc("y");
    EXPECT_FALSE(bad.valid());
    // The error quotes the path as it stood at the empty id, without the later "x" and "y".
    EXPECT_NE(bad.error().find("'orvessa/'"), std::string::npos) << bad.error();
    EXPECT_FALSE(bad.status().ok());
    EXPECT_FALSE(collection("a/b").valid());
    EXPECT_FALSE(DocumentPath().valid());
    EXPECT_FALSE(DocumentPath().status().ok());
}

} // namespace
} // namespace orv::platform::docs
