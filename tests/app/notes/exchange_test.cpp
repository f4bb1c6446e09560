#include "app/notes/exchange.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace orv::app::notes {
namespace {

const std::string text = "No princípio era o Verbo, e o Verbo estava com Deus.";

Annotations sample()
{
    Annotations a;
    const auto john = Place::bible_chapter(43, 1);
    const auto day = Place::lesson_day(3, 7, 2);
    auto h = make_highlight(john, text, {0, 14}, Colour::Amarelo, Timestamp{1700000000, 5});
    h.note = "Antes de tudo.\nSegunda linha.";
    a.highlights.emplace(h.id, h);
    const auto verbo = text.find("Verbo");
    auto gone = make_highlight(day, text, {verbo, verbo + 5}, Colour::Rosa, Timestamp{1700000001, 0});
    gone.orphaned = true;
    a.highlights.emplace(gone.id, gone);
    a.day_notes.emplace(day, DayNote{day, "Orar pela família.", Timestamp{1700000002, 0}});
    Bookmark b{new_record_id(), john, Spot{Spot::Kind::Verse, 14}, Timestamp{1700000003, 0}};
    a.bookmarks.emplace(b.id, b);
    a.last_read = LastRead{day, Spot{Spot::Kind::ScrollOffset, 120}, Timestamp{1700000004, 0}};
    a.days_read.emplace(day, DayRead{day, Timestamp{1700000005, 0}});
    return a;
}

TEST(AnnotationsDocument, ReadsBackWhatItWrote)
{
    const auto a = sample();
    const auto json = to_json_document(a, Timestamp{1700000100, 0});
    auto back = from_json_document(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, a);
    EXPECT_EQ(to_json_document(*back, Timestamp{1700000100, 0}), json);
}

TEST(AnnotationsDocument, RefusesMalformedDocumentsSayingWhere)
{
    const auto good = nlohmann::json::parse(to_json_document(sample(), Timestamp{}));
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> spoil;
        const char* said;
    };
    const Case cases[] = {
        {"not JSON", nullptr, "malformed JSON"},
        {"another format", [](nlohmann::json& j) { j["format"] = "other"; }, "/format"},
        {"a newer version", [](nlohmann::json& j) { j["version"] = 2; }, "newer version"},
        {"an unknown colour", [](nlohmann::json& j) { j["highlights"][0]["colour"] = "roxo"; }, "/highlights/0/colour"},
        {"a bad place", [](nlohmann::json& j) { j["day_notes"][0]["place"] = "licao:3/7/9"; }, "/day_notes/0/place"},
        {"a range that ends first", [](nlohmann::json& j) { j["highlights"][1]["begin"] = 100; }, "/highlights/1/end"},
        {"a bad time", [](nlohmann::json& j) { j["bookmarks"][0]["created"] = "ontem"; }, "/bookmarks/0/created"},
        {"a missing field", [](nlohmann::json& j) { j["highlights"][0].erase("quote"); }, "missing \"quote\""},
        {"an id given twice", [](nlohmann::json& j) { j["highlights"][1]["id"] = j["highlights"][0]["id"]; }, "given twice"},
        {"not an id", [](nlohmann::json& j) { j["bookmarks"][0]["id"] = "1"; }, "/bookmarks/0/id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto j = good;
        std::string document = "{\"format\": ";
        if (c.spoil) {
            c.spoil(j);
            document = j.dump();
        }
        const auto read = from_json_document(document);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().find(c.said), std::string::npos) << read.error();
    }
}

TEST(AnnotationsMerge, AddsTheNewKeepsTheNewerAndNeverDuplicates)
{
    const auto here = sample();
    auto there = here;
    const auto& first = here.highlights.begin()->second;

    // The same highlight, edited later elsewhere.
    auto edited = first;
    edited.note = "Nota mais nova";
    edited.updated = Timestamp{1800000000, 0};
    there.highlights.at(first.id) = edited;
    // The same stretch marked on another device: another id, same place, quote and range.
    auto twin = make_highlight(first.place, text, first.range, Colour::Azul, Timestamp{1600000000, 0});
    there.highlights.emplace(twin.id, twin);
    // A new one, an older note and the same bookmark under another id.
    auto fresh = make_highlight(Place::bible_chapter(1, 1), "E disse Deus", {2, 7}, Colour::Verde, Timestamp{});
    there.highlights.emplace(fresh.id, fresh);
    there.day_notes.begin()->second = DayNote{there.day_notes.begin()->first, "velha", Timestamp{1, 0}};
    auto copy = there.bookmarks.begin()->second;
    copy.id = new_record_id();
    there.bookmarks.emplace(copy.id, copy);

    MergeCount count;
    auto merged = here;
    for (const auto& change : merge_changes(here, there, &count))
        apply_change(merged, change);
    EXPECT_EQ(merged.highlights.size(), 3u);
    EXPECT_EQ(merged.highlights.at(first.id).note, "Nota mais nova");
    EXPECT_TRUE(merged.highlights.contains(fresh.id));
    EXPECT_FALSE(merged.highlights.contains(twin.id));
    EXPECT_EQ(merged.day_notes, here.day_notes);
    EXPECT_EQ(merged.bookmarks.size(), 1u);
    EXPECT_EQ(count.added, 1u);
    EXPECT_EQ(count.updated, 1u);

    // Merging the same document again changes nothing.
    EXPECT_TRUE(merge_changes(merged, there).empty());
}

TEST(AnnotationsMarkdown, GroupsByBookLessonDayAndBibleBookWithQuotesAndNotes)
{
    Titles titles;
    titles.bible_book = [](int book) { return book == 43 ? std::string("João") : std::string(); };
    const auto md = to_markdown(sample(), titles);
    const std::string expected_order[] = {"# Minhas anotações", "## Livro 3", "### Lição 7", "#### Dia 2",
                                          "> Verbo", "*texto alterado*", "**Minhas anotações**",
                                          "Orar pela família.", "## João", "### João 1", "> No princípio",
                                          "> Antes de tudo.", "> Segunda linha.", "- Marcador: versículo 14"};
    std::size_t at = 0;
    for (const auto& piece : expected_order) {
        if (piece.starts_with("> Antes") || piece.starts_with("> Segunda")) {
            // A note is plain text under its quote, not quoted itself.
            EXPECT_EQ(md.find(piece), std::string::npos) << piece;
            continue;
        }
        const auto found = md.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " in\n" << md;
        at = found;
    }
}

} // namespace
} // namespace orv::app::notes
