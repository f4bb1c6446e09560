#include "app/notes/annotation_store.h"

#include "engine/log.h"
#include "platform/sqlite/database.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace orv::app::notes {
namespace {

namespace sql = platform::sqlite;

Annotations sample()
{
    Annotations a;
    const auto day = Place::lesson_day(3, 7, 2);
    auto h = make_highlight(day, "Deus amou o mundo", {5, 9}, Colour::Verde, Timestamp{1700000000, 123456789});
    h.note = "Amor que age.";
    a.highlights.emplace(h.id, h);
    a.day_notes.emplace(day, DayNote{day, "Minha oração de hoje.\nSegunda linha.", Timestamp{1700000100, 0}});
    Bookmark b{new_record_id(), Place::bible_chapter(43, 3), Spot{Spot::Kind::Verse, 16}, Timestamp{1700000200, 0}};
    a.bookmarks.emplace(b.id, b);
    a.last_read = LastRead{day, Spot{Spot::Kind::ScrollOffset, 840}, Timestamp{1700000300, 0}};
    a.days_read.emplace(day, DayRead{day, Timestamp{1700000400, 0}});
    return a;
}

std::vector<Change> changes_of(const Annotations& a)
{
    std::vector<Change> changes;
    for (const auto& [id, h] : a.highlights)
        changes.push_back(h);
    for (const auto& [p, n] : a.day_notes)
        changes.push_back(n);
    for (const auto& [id, b] : a.bookmarks)
        changes.push_back(b);
    if (a.last_read)
        changes.push_back(*a.last_read);
    for (const auto& [p, d] : a.days_read)
        changes.push_back(d);
    return changes;
}

std::int64_t pragma(const std::filesystem::path& file, const std::string& name)
{
    auto db = sql::Database::open(file, sql::OpenMode::ReadOnly);
    auto s = db->prepare("PRAGMA " + name);
    EXPECT_TRUE(s->step().value());
    return s->integer(0);
}

TEST(AnnotationStore, KeepsEverythingAcrossAReopenInAFileThatAsksForFullSync)
{
    test::TempDir dir;
    const auto expected = sample();
    {
        auto store = AnnotationStore::open(dir.path());
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->write(changes_of(expected)));
        auto second = expected.highlights.begin()->second;
        ASSERT_TRUE(store->write(std::vector<Change>{RemoveHighlight{second.id}, second}));
    }
    auto store = AnnotationStore::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE(store->read_only());
    auto loaded = store->load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, expected);

    ASSERT_TRUE(store->write(std::vector<Change>{RemoveBookmark{expected.bookmarks.begin()->first},
                                                 RemoveDayRead{expected.days_read.begin()->first}}));
    EXPECT_TRUE(store->load()->bookmarks.empty());
    EXPECT_TRUE(store->load()->days_read.empty());
    EXPECT_EQ(store->integrity_check().value(), "ok");

    const auto file = AnnotationStore::file_in(dir.path());
    EXPECT_EQ(pragma(file, "user_version"), AnnotationStore::schema_version);
    auto db = sql::Database::open(file, sql::OpenMode::ReadOnly);
    auto mode = db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode->step().value());
    EXPECT_EQ(mode->text(0), "wal");
}

TEST(AnnotationStore, BringsAVersionOneFileUpToDate)
{
    test::TempDir dir;
    const auto file = AnnotationStore::file_in(dir.path());
    {
        // A file as version 1 wrote it: no flag for highlights whose text is gone.
        auto db = sql::Database::open(file, sql::OpenMode::ReadWriteCreate);
        ASSERT_TRUE(db->exec(R"sql(
CREATE TABLE highlights (id TEXT PRIMARY KEY, place TEXT NOT NULL, range_begin INTEGER NOT NULL,
    range_end INTEGER NOT NULL, quote TEXT NOT NULL, prefix TEXT NOT NULL, suffix TEXT NOT NULL,
    colour TEXT NOT NULL, note TEXT NOT NULL, created TEXT NOT NULL, updated TEXT NOT NULL);
CREATE INDEX highlights_by_place ON highlights (place);
CREATE TABLE day_notes (place TEXT PRIMARY KEY, text TEXT NOT NULL, updated TEXT NOT NULL);
CREATE TABLE bookmarks (id TEXT PRIMARY KEY, place TEXT NOT NULL, spot_kind TEXT NOT NULL,
    spot INTEGER NOT NULL, created TEXT NOT NULL);
CREATE TABLE last_read (only INTEGER PRIMARY KEY CHECK (only = 1), place TEXT NOT NULL,
    spot_kind TEXT NOT NULL, spot INTEGER NOT NULL, updated TEXT NOT NULL);
CREATE TABLE days_read (place TEXT PRIMARY KEY, read_at TEXT NOT NULL);
INSERT INTO highlights VALUES ('0b1f6a2c-55d3-4c1e-9a77-3f0e2d1c4b5a', 'licao:1/2/3', 4, 9, 'graça', '', '',
    'rosa', 'nota antiga', '2024-01-01T10:00:00Z', '2024-01-02T10:00:00Z');
INSERT INTO day_notes VALUES ('biblia:19/23', 'O Senhor é o meu pastor', '2024-01-03T10:00:00Z');
PRAGMA user_version = 1;
)sql"));
    }
    auto store = AnnotationStore::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    auto loaded = store->load();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->highlights.size(), 1u);
    const auto& h = loaded->highlights.begin()->second;
    EXPECT_EQ(h.quote, "graça");
    EXPECT_EQ(h.colour, Colour::Rosa);
    EXPECT_FALSE(h.orphaned);
    EXPECT_EQ(loaded->day_notes.at(Place::bible_chapter(19, 23)).text, "O Senhor é o meu pastor");
    auto flagged = h;
    flagged.orphaned = true;
    ASSERT_TRUE(store->write(std::vector<Change>{flagged}));
    EXPECT_TRUE(store->load()->highlights.begin()->second.orphaned);
    EXPECT_EQ(pragma(file, "user_version"), AnnotationStore::schema_version);
}

TEST(AnnotationStore, OpensAFileOfANewerVersionReadOnlyAndNeverWritesIt)
{
    test::TempDir dir;
    const auto file = AnnotationStore::file_in(dir.path());
    {
        auto store = AnnotationStore::open(dir.path());
        ASSERT_TRUE(store->write(changes_of(sample())));
    }
    {
        auto db = sql::Database::open(file, sql::OpenMode::ReadWrite);
        ASSERT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA user_version = 9"));
    }
    const auto before = test::read_file(file);

    auto store = AnnotationStore::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(store->read_only());
    EXPECT_NE(store->refusal().find("versão mais nova"), std::string::npos) << store->refusal();
    auto loaded = store->load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->highlights.size(), 1u);
    const auto refused = store->write(std::vector<Change>{RemoveDayRead{Place::lesson_day(3, 7, 2)}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), store->refusal());
    EXPECT_EQ(test::read_file(file), before);
    EXPECT_EQ(pragma(file, "user_version"), 9);
}

TEST(AnnotationStore, SetsADamagedFileAsideAndStartsAFreshOne)
{
    const std::string garbage(8192, 'x');
    test::TempDir dir;
    const auto file = AnnotationStore::file_in(dir.path());
    test::write_file(file, garbage);
    engine::MemorySink sink;
    auto attachment = engine::log().attach(sink);

    auto store = AnnotationStore::open(dir.path());
    ASSERT_TRUE(store) << store.error();
    ASSERT_FALSE(store->set_aside().empty());
    EXPECT_EQ(store->set_aside().front(), dir / "annotations.sqlite.broken");
    EXPECT_EQ(test::read_file(dir / "annotations.sqlite.broken"), garbage);
    auto loaded = store->load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->highlights.empty());
    ASSERT_TRUE(store->write(changes_of(sample())));

    bool logged = false;
    for (const auto& line : sink.take())
        logged = logged || (line.level == engine::LogLevel::Error && line.text.find("annotations.sqlite.broken") != std::string::npos);
    EXPECT_TRUE(logged);

    // A second damage never replaces the first copy.
    store = make_error("closed");
    test::write_file(file, "still not a database, and long enough to be read as a header................");
    std::filesystem::remove(dir / "annotations.sqlite-wal");
    std::filesystem::remove(dir / "annotations.sqlite-shm");
    ASSERT_TRUE(AnnotationStore::open(dir.path()));
    EXPECT_EQ(test::read_file(dir / "annotations.sqlite.broken"), garbage);
    EXPECT_TRUE(std::filesystem::exists(dir / "annotations.sqlite.broken.2"));
}

} // namespace
} // namespace orv::app::notes
