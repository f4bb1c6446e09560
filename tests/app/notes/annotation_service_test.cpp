#include "app/notes/annotation_service.h"

#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/device/clock.h"
#include "support/drain.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace orv::app::notes {
namespace {

struct Fixture {
    test::TempDir dir;
    engine::MainThreadQueue queue;
    engine::WorkerPool pool{queue, 2};
    platform::SystemClock clock;
};

void wait_saved(Fixture& f, AnnotationService& s)
{
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return s.loaded() && s.saved_revision() == s.revision(); }));
}

TEST(AnnotationService, ChangesShowAtOnceAndAreAcknowledgedOnceCommitted)
{
    Fixture f;
    const auto day = Place::lesson_day(1, 1, 1);
    const std::string text = "Bem-aventurados os mansos, porque herdarão a terra.";
    std::string id;
    {
        AnnotationService s(f.dir.path(), f.pool, f.clock);
        ASSERT_TRUE(test::drain_until(f.queue, [&] { return s.loaded(); }));
        std::vector<std::uint64_t> acks;
        s.saved.add_listener([&](std::uint64_t r) { acks.push_back(r); });
        id = s.add_highlight(day, text, {19, 25}, Colour::Verde).id;
        const auto revision = s.revision();
        EXPECT_EQ(s.annotations().highlights.at(id).quote, "mansos");
        EXPECT_LT(s.saved_revision(), revision);
        s.mark_read(day);
        wait_saved(f, s);
        ASSERT_FALSE(acks.empty());
        EXPECT_EQ(acks.back(), s.revision());
    }
    AnnotationService again(f.dir.path(), f.pool, f.clock);
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return again.loaded(); }));
    EXPECT_EQ(again.state(), AnnotationService::State::Ready);
    EXPECT_EQ(again.annotations().highlights.at(id).quote, "mansos");
    EXPECT_TRUE(again.is_read(day));
}

TEST(AnnotationService, TypingIsWrittenOnceASecondAfterTheFirstUnsavedKeyWithTheNewestText)
{
    Fixture f;
    const auto day = Place::lesson_day(1, 1, 2);
    AnnotationService s(f.dir.path(), f.pool, f.clock);
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return s.loaded(); }));
    s.edit_day_note(day, "O", 10.0);
    s.edit_day_note(day, "Ora", 10.4);
    s.edit_day_note(day, "Orar", 10.8);
    EXPECT_EQ(s.day_note(day), "Orar");
    s.tick(10.9);
    f.queue.drain();
    EXPECT_LT(s.saved_revision(), s.revision()) << "written before its second was up";
    s.tick(11.0);
    wait_saved(f, s);

    // What the file holds is the newest text.
    s.edit_day_note(day, "Orar sempre", 20.0);
    s.flush();
    wait_saved(f, s);
    auto store = AnnotationStore::open(f.dir.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->load()->day_notes.at(day).text, "Orar sempre");
}

TEST(AnnotationService, WritesDraftsLeftAtCloseAndMovesHighlightsWithTheText)
{
    Fixture f;
    const auto day = Place::lesson_day(2, 3, 4);
    const std::string text = "Buscai primeiro o reino de Deus.";
    {
        AnnotationService s(f.dir.path(), f.pool, f.clock);
        ASSERT_TRUE(test::drain_until(f.queue, [&] { return s.loaded(); }));
        s.add_highlight(day, text, {18, 23}, Colour::Azul);
        s.edit_day_note(day, "não esquecer", 0.0); // never ticked
    }
    AnnotationService s(f.dir.path(), f.pool, f.clock);
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return s.loaded(); }));
    EXPECT_EQ(s.day_note(day), "não esquecer");
    const auto shown = s.highlights_in(day, "Introdução. " + text);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].range.begin, 18u + std::string("Introdução. ").size());
    EXPECT_TRUE(s.highlights_in(day, "Outro texto inteiro.").empty());
    wait_saved(f, s);
    EXPECT_TRUE(s.annotations().highlights.begin()->second.orphaned);
    EXPECT_EQ(s.listing().altered, 1u);
}

TEST(AnnotationService, ImportMergesAnExportAndRefusesABadFileWithoutChange)
{
    Fixture f;
    const auto day = Place::lesson_day(1, 2, 3);
    AnnotationService s(f.dir.path(), f.pool, f.clock);
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return s.loaded(); }));
    s.add_highlight(day, "Alegrai-vos sempre no Senhor", {0, 11}, Colour::Amarelo);
    std::optional<Status> exported;
    s.export_json(f.dir / "export.json", [&](Status st) { exported = std::move(st); });
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return exported.has_value(); }));
    ASSERT_TRUE(*exported) << exported->error();

    std::optional<Result<AnnotationService::Imported>> imported;
    s.import_json(f.dir / "export.json", [&](Result<AnnotationService::Imported> r) { imported = std::move(r); });
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return imported.has_value(); }));
    ASSERT_TRUE(*imported) << imported->error();
    EXPECT_EQ((*imported)->count.added, 0u);
    EXPECT_EQ(s.annotations().highlights.size(), 1u);

    test::write_file(f.dir / "bad.json", "{\"format\": \"orvessa-annotations\", \"version\": 1}");
    const auto before = s.revision();
    imported.reset();
    s.import_json(f.dir / "bad.json", [&](Result<AnnotationService::Imported> r) { imported = std::move(r); });
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return imported.has_value(); }));
    EXPECT_FALSE(*imported);
    EXPECT_EQ(s.revision(), before);
}

} // namespace
} // namespace orv::app::notes
