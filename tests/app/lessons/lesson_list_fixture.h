/*
 * Runs the app on the lesson list screen and gives tests short ways to prepare and inspect it. A
 * test first chooses a book and writes lesson documents, then opens the screen, and afterwards
 * reads widgets, clicks, or looks at device reports and the log. Helpers that return a value or
 * reference throw when something is missing, because GoogleTest's ASSERT macros work only in
 * functions returning void.
 */
#pragma once

#include "app/cloud/schema.h"
#include "app/lessons/lessons_list.h"
#include "engine/widgets.h"
#include "platform/device_events.h"
#include "platform/device/reachability.h"
#include "platform/docstore/document_store.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace orv::test {

// The whole app opened on the lesson list, with the device's reports kept.
struct LessonListFixture : AppFixture {
    explicit LessonListFixture(const std::string& config_json = "{}") : AppFixture(config_json)
    {
        // The handler captures this and appends under the lock that device_reports takes to read,
        // so the list can be filled and read from different threads.
        application->device_events().set_handler([this](const nlohmann::json& event) {
            std::lock_guard lock(m_mutex);
            m_device.push_back(event);
        });
    }
    // The handler is cleared while the mutex and the list still exist. Both are destroyed before
    // the base fixture, so a report arriving during the base's teardown would otherwise write into
    // a dead vector.
    ~LessonListFixture() { application->device_events().set_handler({}); }

    app::LessonsListState& lessons() { return services().state.Lessons_List_scripts; }
    app::BookListState& books() { return services().state.Book_List; }

    // What the book screen would have handed over for book `id`.
    void choose_book(long long id, std::string title = "titulo", std::string quarter = "trimestre")
    {
        books().selected_id_livro = id;
        books().selected_titulo_do_livro = std::move(title);
        books().selected_trimestre_do_livro = std::move(quarter);
    }

    // Loads the screen and runs its first frame (start, then one update).
    app::Lessons_List_scripts& open_screen()
    {
        auto loaded = engine.load_scene_now("Lessons_List");
        if (!loaded)
            throw std::runtime_error(loaded.error());
        engine.run_frame();
        return screen();
    }

    app::Lessons_List_scripts& screen()
    {
        // Returns the first behaviour of the screen's type, found by a linear search of the
        // current scene. The reference belongs to that scene, so fetch it again after another
        // scene is loaded.
        for (const auto& b : engine.scene()->behaviours())
            if (auto* s = dynamic_cast<app::Lessons_List_scripts*>(b.get()))
                return *s;
        throw std::runtime_error("the lesson list is not on screen");
    }

    template <class W = engine::Widget>
    W& widget(const std::string& name)
    {
        auto* w = engine.scene()->find_as<W>(name);
        if (!w)
            throw std::runtime_error("no widget " + name);
        return *w;
    }
    std::string text(const std::string& name) { return widget<engine::Label>(name).text(); }
    // An unknown name throws through widget, so a mistyped name is not mistaken for a hidden
    // widget.
    bool shown(const std::string& name) { return widget(name).active_in_hierarchy(); }

    void click(const std::string& name)
    {
        auto st = engine.click(name);
        if (!st)
            throw std::runtime_error(st.error());
    }

    // Writes lesson document "licao" + id of `book` with its id_licao and the given fields.
    void put_lesson(long long book, long long id, platform::docs::Map fields)
    {
        // Set after the caller's fields are in the map, so it replaces any id_licao among them and
        // the field agrees with the document's path.
        fields["id_licao"] = id;
        auto st = services().docs.set_now(app::schema::lesson_document(book, id), std::move(fields),
                                          platform::docs::SetMode::Overwrite);
        if (!st)
            throw std::runtime_error(st.error());
    }
    void put_titled_lesson(long long book, long long id)
    {
        put_lesson(book, id,
                   {{"a_titulo_da_licao", "Lição " + std::to_string(id) + " título"},
                    {"a_data_da_licao", "data " + std::to_string(id)}});
    }

    std::vector<nlohmann::json> device_reports(const std::string& kind)
    {
        // Matching reports are copied out under the lock, so the caller can go through them while
        // new ones arrive. A report without a "device" key counts as the empty kind.
        std::lock_guard lock(m_mutex);
        std::vector<nlohmann::json> out;
        for (const auto& e : m_device)
            if (e.value("device", "") == kind)
                out.push_back(e);
        return out;
    }

    // Index of the first log line holding `text`, or -1.
    long log_index(const std::string& text)
    {
        const auto lines = log.lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].text.find(text) != std::string::npos)
                return static_cast<long>(i);
        return -1;
    }

private:
    // Guards m_device.
    std::mutex m_mutex;
    std::vector<nlohmann::json> m_device;
};

} // namespace orv::test
