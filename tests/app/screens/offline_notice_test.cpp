/*
 * Opens each content screen with and without data on the device, switches the network off and on,
 * and checks when the offline notice shows. A table gives each screen a step that fills the store
 * or the app state, and a test for when its text has arrived; one loop then takes every row
 * through the same sequence. The network is an override set by the test, and the clock is fixed so
 * that the reader opens on a known day. Waiting is bounded both in engine time and in real time,
 * because the store answers from a worker of its own.
 */
#include "app/cloud/schema.h"
#include "app/lessons/lesson_texts.h"
#include "engine/widgets.h"
#include "platform/device/manual_clock.h"
#include "platform/device/reachability.h"
#include "platform/docstore/document_store.h"
#include "support/app_fixture.h"
#include "support/succeeded.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orv::app {
namespace {

namespace docs = platform::docs;

constexpr const char* notice = "Sem conexão — a mostrar o que está no dispositivo";
// Not contained in the notice, which goes on differently after "Sem conexão", so a search for this
// text never counts the notice itself.
constexpr const char* no_internet = "Sem conexão com a internet";

struct NoticeFixture : test::AppFixture {
    // Runs frames, giving the store's worker real time to answer and engine time at least
    // `engine_seconds` to pass, until `done` holds.
    bool run_until(const std::function<bool()>& done, double engine_seconds = 3, double real_seconds = 10)
    {
        // Two limits: engine time bounds what the app may take, and real time ends the wait if
        // engine time hardly moves.
        const double until = engine.time() + engine_seconds;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(real_seconds);
        // The condition is tested before the limits, so one that came true in the last frame still
        // counts, and one that already holds returns without running a frame.
        while (!done()) {
            if (engine.time() > until || std::chrono::steady_clock::now() > end)
                return false;
            engine.run_frame();
            // Gives the worker up to a millisecond per frame; without the pause, frames could use
            // up the engine time before the store has answered.
            queue.wait_for_work(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The condition never holds, so the result is always false and is dropped.
    void run_for(double engine_seconds) { run_until([] { return false; }, engine_seconds); }

    void online(bool yes) { application->reachability().set_override(yes); }
    bool notice_shown() { return engine.scene()->find("Offline_notice_txt")->active_in_hierarchy(); }
    std::string notice_text() { return engine.scene()->find_as<engine::Label>("Offline_notice_txt")->text(); }

    // The shown labels whose text says that there is no internet.
    std::vector<std::string> saying_no_internet()
    {
        std::vector<std::string> names;
        // Widgets that are no labels give null and are skipped. Names are collected and not texts,
        // so a failure tells which labels were wrong.
        for (const auto& w : engine.scene()->widgets())
            if (auto* label = dynamic_cast<const engine::Label*>(w.get());
                label && label->active_in_hierarchy() && label->text().find(no_internet) != std::string::npos)
                names.push_back(label->name());
        return names;
    }

    void put(const docs::DocumentPath& ref, docs::Map fields)
    {
        // Overwrite makes the document hold exactly these fields. A failure here leaves `put` but
        // not the test that called it.
        ASSERT_TRUE(test::succeeded(services().docs.set_now(ref, std::move(fields), docs::SetMode::Overwrite)));
    }
};

// Each screen that shows content from the device (the book list and the lesson list from the
// store, the reader's day from what the lesson list handed over): offline with something to
// show, it says so without the no-internet placeholders and the notice follows the network;
// offline with nothing, the placeholders stay and no notice shows.
TEST(OfflineNotice, SaysTheScreenShowsWhatTheDeviceHasOnlyWhileOfflineWithContent)
{
    struct Case {
        const char* name;
        const char* scene;
        // Whether the device has something to show; it decides which half of the loop's checks
        // applies.
        bool content;
        // Fills the store or the app state before the screen opens.
        std::function<void(NoticeFixture&)> prepare;
        // What the screen shows once its content (or its placeholder) is there.
        std::function<bool(NoticeFixture&)> ready;
    };
    auto book = [](NoticeFixture& f) {
        f.put(schema::book_document(3), {{"id_livro", 3},
                                         {"titulo", "A criação"},
                                         {"trimestre", "Abril, Maio, Junho 2020"},
                                         {"data_para_publicar", *docs::parse_rfc3339("2020-03-28T03:00:00Z")}});
    };
    // The screen takes its book from the app state and its lessons from the store, so the selected
    // id and the documents' book must agree: both are 3.
    auto lessons = [](NoticeFixture& f) {
        f.services().state.Book_List.selected_id_livro = 3;
        f.services().state.Book_List.selected_titulo_do_livro = "A criação";
        for (int id = 1; id <= 2; ++id)
            f.put(schema::lesson_document(3, id), {{"id_licao", id},
                                                   {"a_titulo_da_licao", "Lição " + std::to_string(id)},
                                                   {"a_data_da_licao", "data " + std::to_string(id)}});
    };
    // Builds the step for the reader, which reads the app state and not the store. Days count from
    // 1, so index 0 is left alone. With `real` false each day gets the texts that stand for a
    // lesson never received, and the reader must treat those as no content.
    auto reading = [](bool real) {
        return [real](NoticeFixture& f) {
            auto& list = f.services().state.Lessons_List_scripts;
            list.selected_Lesson = 2;
            for (int day = 1; day <= 8; ++day) {
                list.days.dates[day] = real ? "Data " + std::to_string(day) : std::string(lessons::offline_day_date);
                list.days.titles[day] = real ? "Título " + std::to_string(day) : std::string(lessons::offline_day_title);
                list.days.bodies[day] = real ? "Corpo " + std::to_string(day) : std::string(lessons::offline_day_body);
            }
        };
    };
    // The returned function is called long after this one has ended, so it keeps its own copies of
    // both arguments.
    auto text_is = [](const char* widget, std::string text) {
        return [widget, text](NoticeFixture& f) {
            return f.engine.scene()->find_as<engine::Label>(widget)->text() == text;
        };
    };
    // Each ready text is one the filled data produces: the reader waits for "Título 4" because the
    // fixed date is a Tuesday, day 4. The rows without content wait for the placeholder, which
    // shows even while the network is on.
    const Case cases[] = {
        {"book list", "Book_List", true, book, text_is("Lesson1_Title_txt", "A criação")},
        {"book list, nothing kept", "Book_List", false, [](NoticeFixture&) {}, text_is("Lesson1_Title_txt", no_internet)},
        {"lesson list", "Lessons_List", true, lessons, text_is("Lesson2_Title_txt", "Lição 2")},
        {"lesson list, nothing kept", "Lessons_List", false,
         [](NoticeFixture& f) { f.services().state.Book_List.selected_id_livro = 3; },
         text_is("Lesson1_Title_txt", no_internet)},
        {"reader", "Lesson_Body_Contents", true, reading(true), text_is("Title_lesson_txt", "Título 4")},
        {"reader, lesson never received", "Lesson_Body_Contents", false, reading(false),
         text_is("Title_lesson_txt", no_internet)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each row, so that no row finds documents or state left by another.
        NoticeFixture f;
        ASSERT_TRUE(test::succeeded(f.application->manual_clock()->set("2024-04-02T09:00:00-03:00"))); // a Tuesday: day 4
        f.online(true);
        c.prepare(f);
        ASSERT_TRUE(test::succeeded(f.engine.load_scene_now(c.scene)));
        ASSERT_TRUE(f.run_until([&] { return c.ready(f); }));
        // As long as the notice is later given to appear, so a notice wrongly shown while online
        // would have had time to come up.
        f.run_for(1.5);
        EXPECT_FALSE(f.notice_shown()) << "online";

        f.online(false);
        if (!c.content) {
            // Twice the 1.5 seconds in which the notice must appear on screens with content, so
            // its absence here isn't just a matter of looking too early.
            f.run_for(3);
            EXPECT_FALSE(f.notice_shown());
            EXPECT_FALSE(f.saying_no_internet().empty()) << "the placeholders stay";
            continue;
        }
        ASSERT_TRUE(f.run_until([&] { return f.notice_shown(); }, 1.5)) << "the watch sees the network go";
        EXPECT_EQ(f.notice_text(), notice);
        // No label may fall back to the placeholder once the network goes, while the content is
        // still there.
        EXPECT_EQ(f.saying_no_internet(), std::vector<std::string>{});
        EXPECT_TRUE(c.ready(f)) << "the content stays on show";

        f.online(true);
        ASSERT_TRUE(f.run_until([&] { return !f.notice_shown(); }, 1.5)) << "and come back";
        // The return of the network must not empty or replace the text either.
        EXPECT_TRUE(c.ready(f));
    }
}

} // namespace
} // namespace orv::app
