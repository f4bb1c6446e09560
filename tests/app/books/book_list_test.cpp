/*
 * Drives the book screen inside the running app: tests put documents into the store, open the
 * scene, click or call the screen, and read widgets, state, log and device events. Store answers
 * arrive from a worker, so a test first waits until the shared Book_List state has changed, then
 * usually runs one more frame for the widgets to catch up. The clock and zone are set before the
 * scene opens where publication dates matter. The tests cover when a book may be opened, how the
 * list follows the store, the forced-update gate, sharing, panels and the seeding of sample data.
 */
#include "app/books/book_list.h"
#include "app/cloud/schema.h"
#include "app/screens/scene_names.h"
#include "engine/widgets.h"
#include "platform/device/manual_clock.h"
#include "platform/device/reachability.h"
#include "platform/device_events.h"
#include "platform/docstore/document_store.h"
#include "support/app_fixture.h"
#include "support/succeeded.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace orv;
namespace docs = orv::platform::docs;
namespace schema = orv::app::schema;

namespace {

// Throwing on bad text keeps put_book from storing a book with a publication time the test did not
// mean.
docs::Timestamp at(const std::string& text)
{
    auto t = docs::parse_rfc3339(text);
    if (!t)
        throw std::runtime_error(t.error());
    return *t;
}

// The real app on the book screen, with the device's time and zone set and what the device did
// on the app's behalf collected.
struct BookScreen {
    // Before the app: the screen's teardown still reports what the ad network does.
    mutable std::mutex m_mutex;
    // The handler appends to this list and device_lines copies from it, both under m_mutex, so the
    // two may run on different threads.
    std::vector<nlohmann::json> device;
    test::AppFixture f;

    explicit BookScreen(const std::string& config = "{}") : f(config)
    {
        // The handler keeps a pointer to this object, so a BookScreen must stay where it was
        // built. Its mutex member already rules out copying and moving.
        f.application->device_events().set_handler([this](const nlohmann::json& e) {
            std::lock_guard lock(m_mutex);
            device.push_back(e);
        });
        // Documents still arrive from the store with this override in place; what it changes is
        // the connectivity the screen sees, whose log line the first-visit test looks for.
        f.application->reachability().set_override(false);
    }

    // Takes a time with its offset, such as 2024-03-30T00:00:30-03:00. As in the other helpers
    // here, a failed ASSERT leaves only the helper and the test carries on, though it is marked as
    // failed.
    void now(const std::string& zoned) { ASSERT_TRUE(test::succeeded(f.application->manual_clock()->set(zoned))); }

    // Stores a complete book whose title, Livro plus the number, is what the tests wait for.
    // Entries in extra replace a default field of the same name or add a new one.
    void put_book(int id, const std::string& published, docs::Map extra = {})
    {
        docs::Map fields{{"id_livro", docs::Value(id)},
                         {"titulo", docs::Value("Livro " + std::to_string(id))},
                         {"trimestre", docs::Value("Abril, Maio, Junho 2024")},
                         {"categoria", docs::Value("Adultos")},
                         {"data_para_publicar", docs::Value(at(published))}};
        for (auto& [k, v] : extra)
            fields[k] = v;
        // Overwrite replaces the whole document, so fields from an earlier put of the same book do
        // not linger.
        ASSERT_TRUE(test::succeeded(f.services().docs.set_now(schema::book_document(id), fields, docs::SetMode::Overwrite)));
    }

    void put_settings(docs::Map fields)
    {
        ASSERT_TRUE(test::succeeded(f.services().docs.set_now(schema::settings_document(), std::move(fields), docs::SetMode::Overwrite)));
    }

    void open() { ASSERT_TRUE(test::succeeded(f.engine.load_scene_now("Book_List"))); }

    // Runs frames, giving the store's worker real time to answer, until `done` holds.
    bool settle(const std::function<bool()>& done, double real_seconds = 5)
    {
        // The limit counts real time on the steady clock, because the worker runs in real time
        // whatever the manual clock says.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(real_seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // The condition is tested before this frame, so settle can return without running one,
            // and it returns as soon as the state changes. Tests that look at widgets afterwards
            // run a frame of their own.
            f.engine.run_frame();
            f.queue.wait_for_work(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Looks at the shared state, not at the label on the screen, which may still show the previous
    // text at this point.
    bool settle_title(int slot, const std::string& title)
    {
        return settle([&] { return group().titulo_do_livro[static_cast<std::size_t>(slot)] == title; });
    }

    app::BookListState& group() { return f.services().state.Book_List; }
    app::Book_List& screen()
    {
        // Relies on the book screen being the first behaviour of the loaded scene. With another
        // scene loaded, the reference cast would throw std::bad_cast.
        return dynamic_cast<app::Book_List&>(*f.engine.scene()->behaviours().at(0));
    }
    engine::Widget& widget(const std::string& name) { return *f.engine.scene()->find(name); }
    std::string text(const std::string& name) { return f.engine.scene()->find_as<engine::Label>(name)->text(); }
    bool shown(const std::string& name) { return widget(name).active_in_hierarchy(); }

    // Returns a copy made under the lock, so the result stays valid while later events are still
    // being added. Events without a device entry are read as an empty kind and do not match.
    std::vector<nlohmann::json> device_lines(const std::string& kind)
    {
        std::lock_guard lock(m_mutex);
        std::vector<nlohmann::json> out;
        for (const auto& e : device)
            if (e.value("device", "") == kind)
                out.push_back(e);
        return out;
    }
    int errors_with(const std::string& prefix)
    {
        int n = 0;
        // A search that may match only at position 0 is a starts-with test. Since && binds more
        // tightly than +=, a line adds 1 only if it is both at error level and has the prefix.
        for (const auto& line : f.log.lines())
            n += line.level == engine::LogLevel::Error && line.text.rfind(prefix, 0) == 0;
        return n;
    }
};

} // namespace

TEST(BookCatalogue, OpensOnlyFromTheFirstLocalMidnightAfterPublication)
{
    struct Case {
        const char* published;
        const char* now;
        bool opens;
    };
    // A book opens once the current local day's midnight is at or after its publication. Published
    // at 15:00Z and seen from three hours behind, midnight of 30 March is 03:00Z, too early;
    // midnight of 31 March is 03:00Z a day later, so it opens. Equality opens, while a publication
    // one microsecond after midnight keeps the book closed for that whole day.
    const Case cases[] = {
        // Three hours behind UTC: 03:00Z is local midnight of 30 March.
        {"2024-03-30T03:00:00Z", "2024-03-30T00:00:30-03:00", true},
        {"2024-03-30T03:00:00Z", "2024-03-29T23:58:00-03:00", false},
        // Published later in the day: opens from the next local day.
        {"2024-03-30T15:00:00Z", "2024-03-30T23:58:00-03:00", false},
        {"2024-03-30T15:00:00Z", "2024-03-31T00:00:30-03:00", true},
        // Nine hours ahead: 30 March local began at 29 March 15:00Z, before the publication.
        {"2024-03-30T03:00:00Z", "2024-03-30T13:00:00+09:00", false},
        {"2024-03-30T03:00:00Z", "2024-03-31T00:30:00+09:00", true},
        {"2024-03-30T00:00:00Z", "2024-03-30T00:00:30Z", true},
        {"2024-03-30T00:00:00.000001Z", "2024-03-30T12:00:00Z", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.published) + " at " + c.now);
        // A new app for each case, so that neither the selection nor an open panel carries over
        // from the previous one.
        BookScreen b;
        b.now(c.now);
        b.put_book(3, c.published);
        b.open();
        ASSERT_TRUE(b.settle_title(1, "Livro 3"));
        // The title is in the state by now; this frame lets the screen's widgets follow before the
        // click.
        b.f.engine.run_frame();
        ASSERT_TRUE(test::succeeded(b.f.engine.click("livro1_btn")));
        // The notice panel says at once that the book is not out yet; an open book leaves it
        // hidden and goes to its lessons on the next frame.
        EXPECT_EQ(b.shown("aviso_licao_Panel"), !c.opens);
        b.f.engine.run_frames(2);
        EXPECT_EQ(b.f.engine.scene_name(), c.opens ? "Lessons_List" : "Book_List");
        // The selection is written whether or not the book opens.
        EXPECT_EQ(b.group().selected_id_livro, 3);
        EXPECT_EQ(b.group().selected_titulo_do_livro, "Livro 3");
        EXPECT_EQ(b.group().selected_trimestre_do_livro, "Abril, Maio, Junho 2024<br><b>Adultos</b>");
        EXPECT_EQ(b.errors_with("Error 7"), 0);
    }
}

TEST(BookCatalogue, ASecondAttemptFindsThePublicationTextAlreadyStripped)
{
    BookScreen b;
    b.now("2024-03-30T10:00:00-03:00");
    // Publication is at noon local time and the clock says ten in the morning, so both attempts
    // have to end at the notice.
    b.put_book(3, "2024-03-30T15:00:00Z");
    b.open();
    ASSERT_TRUE(b.settle_title(1, "Livro 3"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Hides the notice from the first attempt; without this the second check would pass on a
        // panel that was already open.
        b.screen().Close_all_Panel();
        b.screen().open_Livro(1);
        // The slot starts with the text form that begins with Timestamp:, and opening writes the
        // bare time back into it. The second attempt must therefore accept a time without that
        // prefix.
        EXPECT_EQ(b.group().data_para_publicar[1], "2024-03-30T15:00:00Z");
        EXPECT_TRUE(b.shown("aviso_licao_Panel")) << attempt;
    }
    EXPECT_TRUE(b.f.log.contains("b4yb data_para_publicar[selected_book_] 2024-03-30T15:00:00Z"));
    // The publication time converted to the device's zone: 15:00Z less three hours is 12:00-03:00.
    EXPECT_TRUE(b.f.log.contains("b4yb temp_DateTime 2024-03-30T12:00:00-03:00"));
    EXPECT_TRUE(b.f.log.contains("b4yb selected_id_livro 3"));
    EXPECT_EQ(b.errors_with("Error 7"), 0);
}

TEST(BookCatalogue, OpeningFailuresAreLoggedWithCode7AndKeepTheSelection)
{
    struct Case {
        const char* name;
        int slot;
        std::optional<std::string> publication; // written into the slot before tapping
        long long selected;                     // selected_id_livro afterwards
    };
    // In slot 1 the placeholder id 1 and its title are selected before the publication time is
    // read, so they stay selected when reading it fails. A slot outside 1 to 16 fails before there
    // is a book to select, and the selected id is -1.
    const Case cases[] = {
        // Slot 1, since the empty catalogue's answer may already have cleared the other slots.
        {"no publication time (offline placeholder)", 1, std::nullopt, 1},
        {"unparsable publication time", 1, "Timestamp: amanhã", 1},
        {"slot past the last", 17, std::nullopt, -1},
        {"negative slot", -1, std::nullopt, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BookScreen b;
        b.open();
        b.f.engine.run_frames(2);
        // Without a text in the case, the slot keeps the absent publication time that it has while
        // no book has arrived.
        if (c.publication)
            b.group().data_para_publicar[1] = c.publication;
        b.screen().open_Livro(c.slot);
        b.f.engine.run_frames(2);
        // Exactly one line: the failure is logged once by the attempt and is not repeated on the
        // frames that follow.
        EXPECT_EQ(b.errors_with("Error 7: "), 1);
        EXPECT_EQ(b.f.engine.scene_name(), "Book_List");
        EXPECT_FALSE(b.shown("aviso_licao_Panel"));
        EXPECT_EQ(b.group().selected_id_livro, c.selected);
        if (c.selected == 1) {
            EXPECT_EQ(b.group().selected_titulo_do_livro, "Sem conexão com a internet");
        }
    }
}

TEST(BookCatalogue, AFirstVisitShowsPlaceholdersUntilTheCatalogueAnswers)
{
    // No book is stored, so the placeholders can be replaced by nothing but the empty answer.
    BookScreen b;
    b.open();
    b.f.engine.run_frame();
    for (int n = 1; n <= 16; ++n) {
        const auto s = std::to_string(n);
        EXPECT_TRUE(b.shown("livro" + s + "_obj")) << n;
        EXPECT_EQ(b.text("Lesson" + s + "_Title_txt"), "Sem conexão com a internet");
        EXPECT_EQ(b.text("Lesson" + s + "_Discription_txt"), "Por favor, verifique sua conexão e tente de novo!");
    }
    EXPECT_EQ(b.text("Lesson_app_Title_txt"), "orvessa.app");
    EXPECT_EQ(b.text("Back_btn_txt"), "Orvessa");
    EXPECT_FALSE(b.shown("Bible_StartUP_Panel"));

    // An empty catalogue answers with no documents: slot 1 keeps its placeholder, the rest go.
    ASSERT_TRUE(b.settle([&] { return !b.group().titulo_do_livro[2].has_value(); }));
    // The wait was for slot 2's title because slot 1 would not show that the answer had come: an
    // empty snapshot leaves it unchanged.
    b.f.engine.run_frame();
    EXPECT_TRUE(b.shown("livro1_obj"));
    EXPECT_EQ(b.text("Lesson1_Title_txt"), "Sem conexão com a internet");
    for (int n = 2; n <= 16; ++n)
        EXPECT_FALSE(b.shown("livro" + std::to_string(n) + "_obj")) << n;

    // No document ever arrived, so only the ten-second auto-hide takes the loading panel away.
    b.f.engine.run_until([] { return false; }, 9.5 - b.f.engine.time());
    EXPECT_TRUE(b.shown("Loading_carregar_Panel"));
    // The condition given to run_until is never true, so it runs its full span. The first call
    // stops at 9.5 seconds of engine time, and this one goes on to 10.5, past the moment of the
    // auto-hide.
    b.f.engine.run_until([] { return false; }, 1);
    EXPECT_FALSE(b.shown("Loading_carregar_Panel"));
    EXPECT_TRUE(b.f.log.contains("No internet access"));
}

TEST(BookCatalogue, ListsTheBooksNewestFirstAndFollowsChangesLive)
{
    BookScreen b;
    // The zone matters for the query as well as for opening: three hours behind UTC, local new
    // year 2000 falls at 03:00Z, exactly when book 9 is published. The bound itself is excluded.
    b.now("2024-03-30T10:00:00-03:00");
    b.put_book(1, "2024-01-06T03:00:00Z");
    b.put_book(2, "2024-04-06T03:00:00Z");
    b.put_book(3, "2024-03-30T03:00:00Z", {{"categoria", docs::Value("Jovens")}});
    // Exactly the query's lower bound (local new year 2000): never listed.
    b.put_book(9, "2000-01-01T03:00:00Z");
    b.open();
    // Newest first gives books 2, 3 and 1. Waiting for the oldest in slot 3 means the whole list
    // has been applied before the labels are read.
    ASSERT_TRUE(b.settle_title(3, "Livro 1"));
    b.f.engine.run_frame();
    EXPECT_EQ(b.text("Lesson1_Title_txt"), "Livro 2");
    EXPECT_EQ(b.text("Lesson2_Title_txt"), "Livro 3");
    EXPECT_EQ(b.text("Lesson2_Discription_txt"), "Abril, Maio, Junho 2024<br><b>Jovens</b>");
    EXPECT_FALSE(b.shown("Loading_carregar_Panel")) << "the first document hides the loading panel on the next frame";
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(b.shown("livro" + std::to_string(n) + "_obj"), n <= 3) << n;

    // A book scheduled for next month takes slot 1 and is not yet open.
    b.put_book(4, "2024-04-27T03:00:00Z");
    // The screen was not reopened, so the change came through its live subscription. The newest
    // book pushes the others down by one, and Livro 1 moves from slot 3 to slot 4.
    ASSERT_TRUE(b.settle_title(1, "Livro 4"));
    b.f.engine.run_frame();
    EXPECT_EQ(b.text("Lesson4_Title_txt"), "Livro 1");
    EXPECT_TRUE(b.shown("livro4_obj"));
    ASSERT_TRUE(test::succeeded(b.f.engine.click("livro1_btn")));
    b.f.engine.run_frames(2);
    EXPECT_TRUE(b.shown("aviso_licao_Panel"));

    // Removing every book empties slots 2 to 16; slot 1 keeps what it showed.
    for (int id : {1, 2, 3, 4})
        ASSERT_TRUE(test::succeeded(b.f.services().docs.remove_now(schema::book_document(id))));
    ASSERT_TRUE(b.settle([&] { return !b.group().titulo_do_livro[2].has_value(); }));
    // An empty result again clears from slot 2 onward, so slot 1 goes on showing Livro 4 although
    // that book is no longer in the store.
    b.f.engine.run_frame();
    EXPECT_TRUE(b.shown("livro1_obj"));
    EXPECT_EQ(b.text("Lesson1_Title_txt"), "Livro 4");
    EXPECT_FALSE(b.shown("livro2_obj"));
}

TEST(BookCatalogue, ABadBookIdIsLoggedAndTheScreenCarriesOn)
{
    BookScreen b;
    b.put_book(2, "2024-03-30T03:00:00Z");
    // Dated earlier than book 2, so it comes second in the list. The good book is applied to slot
    // 1 before the bad id stops the snapshot.
    b.put_book(1, "2024-02-01T03:00:00Z", {{"id_livro", docs::Value("um")}});
    b.open();
    ASSERT_TRUE(b.settle_title(1, "Livro 2"));
    // Slot 1 is filled before the error is logged, so the title alone would not prove that the
    // snapshot had reached the bad document.
    ASSERT_TRUE(b.settle([&] { return b.f.log.contains("The books snapshot stopped at"); }));
    b.f.engine.run_frames(2);
    EXPECT_TRUE(b.f.log.contains("'um' is not a decimal integer"));
    // Slot 2 was cleared before the documents were read and did not get a title, so its object
    // stays hidden.
    EXPECT_FALSE(b.shown("livro2_obj"));
    EXPECT_EQ(b.errors_with("Error 3"), 0);
}

TEST(VersionGate, FollowsThePublishedVersionWhileTheScreenIsShown)
{
    BookScreen b;
    b.put_book(3, "2024-03-30T03:00:00Z");
    b.open();
    ASSERT_TRUE(b.settle_title(1, "Livro 3"));
    b.f.engine.run_frame();
    EXPECT_FALSE(b.screen().Should_Update);
    b.screen().update_app();
    EXPECT_TRUE(b.device_lines("open_url").empty()) << "no update is due before any settings arrive";

    struct Step {
        docs::Value version;
        bool due;
    };
    // The order is deliberate: going from 2.1.8 back to 2.1.7 shows that the gate is lifted again,
    // 2.1.6 shows that an older version also closes it, and the number 217 is compared as text.
    const Step steps[] = {{docs::Value("2.1.7   "), false}, {docs::Value("2.1.8"), true},
                          {docs::Value("2.1.7"), false},    {docs::Value("2.1.6"), true},
                          {docs::Value(217), true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(docs::to_text(step.version));
        // Drops the events of earlier steps, so the count of opened links below belongs to this
        // step alone.
        b.device.clear();
        b.put_settings({{"app_Version", step.version}, {"App_Donation_Link", docs::Value("https://doar.example/")}});
        // Builds the expected version the way the screen stores it, as text with outer blanks
        // removed: the first step becomes 2.1.7 and the number becomes 217.
        const std::string expected = std::string(schema::trim(docs::to_text(step.version)));
        ASSERT_TRUE(b.settle([&] { return b.group().App_Version_Cloud == expected; }));
        b.f.engine.run_frame();
        EXPECT_EQ(b.screen().Should_Update, step.due);
        // While an update is due, the notice covers even slot 9, which holds no book. The books
        // remain in the state underneath, so their own texts return once the versions agree.
        EXPECT_EQ(b.text("Lesson1_Title_txt"), step.due ? "ATUALIZAÇÃO OBRIGATÓRIA!" : "Livro 3");
        EXPECT_EQ(b.text("Lesson9_Title_txt"), step.due ? "ATUALIZAÇÃO OBRIGATÓRIA!" : "");
        EXPECT_EQ(b.text("Lesson1_Discription_txt"),
                  step.due ? "Baixar no nosso site orvessa.app" : "Abril, Maio, Junho 2024<br><b>Adultos</b>");
        EXPECT_FALSE(b.shown("livro9_obj")) << "the gate leaves slot visibility alone";
        EXPECT_EQ(b.text("Lesson_app_Title_txt"), "orvessa.app");
        // The button is clicked in both situations: with no update due the click succeeds but
        // opens nothing.
        ASSERT_TRUE(test::succeeded(b.f.engine.click("update_app_btn")));
        auto opened = b.device_lines("open_url");
        ASSERT_EQ(opened.size(), step.due ? 1u : 0u);
        if (step.due) {
            EXPECT_EQ(opened[0]["url"], "https://orvessa.app/abre/app");
        }
    }
    EXPECT_TRUE(b.f.log.contains("app_Version: 217"));
    EXPECT_EQ(b.group().Donate_Link, "https://doar.example/");
    ASSERT_TRUE(test::succeeded(b.f.engine.click("open_Donation_Page_btn")));
    // The last entry is taken because the final step has already opened the update link, and that
    // event is still in the list.
    EXPECT_EQ(b.device_lines("open_url").back()["url"], "https://doar.example/");
}

TEST(BookCatalogue, NothingReachesTheSlotsOnceTheScreenIsGone)
{
    BookScreen b;
    b.put_book(3, "2024-03-30T03:00:00Z");
    b.open();
    ASSERT_TRUE(b.settle_title(1, "Livro 3"));
    // This request takes effect while a frame runs, unlike the immediate load in open, so the
    // frame below has to come before the scene name is checked.
    b.f.engine.load_scene(std::string(app::scene_Lessons_List));
    b.f.engine.run_frame();
    ASSERT_EQ(b.f.engine.scene_name(), "Lessons_List");
    auto ads = b.device_lines("ad");
    EXPECT_TRUE(std::any_of(ads.begin(), ads.end(), [](const nlohmann::json& e) {
        return e["action"] == "destroy" && e["type"] == 2;
    })) << "the banner goes with the screen";

    b.put_book(5, "2024-05-30T03:00:00Z");
    b.put_settings({{"app_Version", docs::Value("9.9.9")}});
    // The condition can't hold, so this simply runs frames for 0.3 real seconds, and its false
    // result is ignored. A subscription that outlived the screen would have that long to deliver
    // the new book and settings.
    b.settle([] { return false; }, 0.3);
    EXPECT_EQ(b.group().titulo_do_livro[1], "Livro 3");
    // This is the value from before any settings document existed, so the 9.9.9 stored above did
    // not arrive.
    EXPECT_EQ(b.group().App_Version_Cloud, "2.1.7");
    EXPECT_EQ(b.errors_with("Error 2"), 0);
}

TEST(BookCatalogue, TheBackKeyClosesThePanelsAndNeverLeaves)
{
    BookScreen b;
    b.open();
    b.f.engine.run_frame();
    ASSERT_TRUE(test::succeeded(b.f.engine.fire({"Open_Panel", engine::EventArg("aviso_licao_Panel")}, {}, "test")));
    EXPECT_TRUE(b.shown("aviso_licao_Panel"));
    // The key stays down until it is released further on, so the second panel, opened while it is
    // held, is closed by a single frame.
    b.f.engine.input().set_back_key(true);
    b.f.engine.run_frames(3);
    EXPECT_FALSE(b.shown("aviso_licao_Panel"));
    ASSERT_TRUE(test::succeeded(b.f.engine.fire({"Open_Panel", engine::EventArg("Bible_StartUP_Panel")}, {}, "test")));
    b.f.engine.run_frame();
    EXPECT_FALSE(b.shown("Bible_StartUP_Panel"));
    EXPECT_EQ(b.f.engine.scene_name(), "Book_List");

    // Released first, so that the check of an unknown panel name does not overlap with the closing
    // of panels.
    b.f.engine.input().set_back_key(false);
    ASSERT_TRUE(test::succeeded(b.f.engine.fire({"Open_Panel", engine::EventArg("no_such_Panel")}, {}, "test")));
    // An unknown panel name does not make the event fail for the caller; it ends as one logged
    // error.
    EXPECT_EQ(b.errors_with("Error 198: "), 1);
}

TEST(BookCatalogue, SharesTheSelectedBookNumberWithTheTitleOfThatSlot)
{
    BookScreen b;
    b.now("2024-03-30T10:00:00-03:00");
    // All due next month, so that opening them shows the notice and the screen stays.
    b.put_book(3, "2024-04-29T03:00:00Z");
    b.put_book(2, "2024-04-28T03:00:00Z");
    b.put_book(9, "2024-04-27T03:00:00Z");
    b.put_book(20, "2024-04-26T03:00:00Z");
    b.open();
    // The dates fall in the order the books are put, so slots 1 to 4 hold books 3, 2, 9 and 20.
    // Waiting for slot 4 means the list is complete.
    ASSERT_TRUE(b.settle_title(4, "Livro 20"));
    ASSERT_TRUE(test::succeeded(b.f.engine.click("Share_Lesson_Number_btn")));
    b.f.engine.run_frames(2);
    EXPECT_TRUE(b.device_lines("share").empty()) << "nothing is selected yet";

    struct Case {
        int slot;
        std::optional<std::string> text; // none: nothing is shared
    };
    const Case cases[] = {
        // Slot 2 holds book 2, so the number and the slot agree.
        {2, "Lição 2 - Livro 2\n\nhttps://orvessa.app/abre/app"},
        // Book 9's number names slot 9, which the four-book catalogue left without a title.
        {3, "Lição 9 - \n\nhttps://orvessa.app/abre/app"},
        // Book 20 has no slot of that number.
        {4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        b.device.clear();
        // Opening sets the selected book even though the notice keeps it closed, and sharing needs
        // no more than that. The shared number is the book's id, and the same number then picks
        // the slot for the title: slot 3 holds book 9, so the text says 9 and takes slot 9's empty
        // title.
        b.screen().open_Livro(c.slot);
        ASSERT_TRUE(test::succeeded(b.f.engine.click("Share_Lesson_Number_btn")));
        b.f.engine.run_frames(2);
        ASSERT_EQ(b.f.engine.scene_name(), "Book_List");
        auto shared = b.device_lines("share");
        ASSERT_EQ(shared.size(), c.text ? 1u : 0u);
        if (c.text) {
            EXPECT_EQ(shared[0]["text"], *c.text);
        }
    }
}

TEST(BookCatalogue, EditorControlsAreHiddenUnlessTheConfigAsksForThem)
{
    {
        // Kept in its own block so that this app, with the default configuration, is shut down
        // before the second one starts.
        BookScreen b;
        b.open();
        EXPECT_FALSE(b.shown("Editor_Tools_Panel"));
        // The button exists in the scene, but a click on it while its panel is hidden is refused.
        EXPECT_FALSE(b.f.engine.click("insert_livros_in_cloud_btn").ok());
    }
    BookScreen b(R"({"editor_tools": true, "sample_cover_url": "http://127.0.0.1:1/capa.jpg"})");
    // Fixes the zone, on which the local new year used as the query's lower bound depends.
    b.now("2024-03-30T10:00:00-03:00");
    // A field the seeding does not name survives it.
    ASSERT_TRUE(test::succeeded(b.f.services().docs.set_now(
        schema::book_document(2), {{"nota", docs::Value("mantida")}}, docs::SetMode::Overwrite)));
    b.open();
    b.f.engine.run_frame();
    EXPECT_TRUE(b.shown("Editor_Tools_Panel"));
    // Runs the seeding twice to show that repeating it is harmless: the documents have fixed
    // names, so the second round writes to the same ones.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(test::succeeded(b.f.engine.click("insert_livros_in_cloud_btn")));
        ASSERT_TRUE(test::succeeded(b.f.engine.click("insert_lessons_in_cloud_btn")));
        ASSERT_TRUE(test::succeeded(b.f.engine.click("insert_livros_cloud_btn")));
        ASSERT_TRUE(b.settle([&] {
            auto lesson = b.f.services().docs.get_now(schema::lesson_document(16, 14));
            return lesson && lesson->exists;
        }));
    }
    auto book2 = b.f.services().docs.get_now(schema::book_document(2));
    ASSERT_TRUE(test::succeeded(book2));
    EXPECT_EQ(book2->fields.at("titulo").text(), "titulo do livro2");
    // The extra field is still there after the seeded title and cover were written, so seeding
    // merges into an existing document instead of replacing it.
    EXPECT_EQ(book2->fields.at("nota").text(), "mantida");
    EXPECT_EQ(book2->fields.at("link_img_capa").text(), "http://127.0.0.1:1/capa.jpg");
    auto lesson = b.f.services().docs.get_now(schema::lesson_document(2, 10));
    ASSERT_TRUE(test::succeeded(lesson));
    EXPECT_EQ(lesson->fields.at("a_titulo_da_licao").text(), "titulo da Lição 10 do livro2");
    auto all = b.f.services().docs.list_now(schema::books());
    ASSERT_TRUE(test::succeeded(all));
    // Two rounds over 16 books still leave 16 documents, including book 2, which existed
    // beforehand.
    EXPECT_EQ(all->size(), 16u);
    // The seeded books sit exactly on the query's lower bound, so the screen never lists them.
    b.f.engine.run_frames(3);
    // The seeded books are in the store but outside the query, so the screen behaves as with an
    // empty catalogue: the placeholder stays in slot 1 and slot 2 is cleared.
    EXPECT_EQ(b.group().titulo_do_livro[1], "Sem conexão com a internet");
    EXPECT_FALSE(b.group().titulo_do_livro[2].has_value());
    EXPECT_EQ(b.errors_with("Error 3c23"), 0);
}

TEST(BookCatalogue, FocusChangesAreLogged)
{
    BookScreen b;
    b.open();
    // Both changes are posted before a frame runs, and that one frame has to handle the two of
    // them, leaving and returning.
    b.f.engine.post_focus(false);
    b.f.engine.post_focus(true);
    b.f.engine.run_frame();
    EXPECT_TRUE(b.f.log.contains("user left the app schedule all your notifications"));
    EXPECT_TRUE(b.f.log.contains("user returned to your app "));
}
