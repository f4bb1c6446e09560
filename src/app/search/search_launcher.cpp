#include "app/search/search_launcher.h"

#include "app/search/note_feed.h"
#include "app/search/search_screen.h"
#include "engine/behaviour.h"
#include "engine/engine.h"

#include <memory>
#include <optional>

namespace orv::app::search {

namespace {

class Search_Launcher final : public engine::Behaviour {
public:
    explicit Search_Launcher(Services& services) : m_services(services) {}

    void awake() override
    {
        if (m_services.notes && m_services.search)
            m_feed.emplace(*m_services.notes, *m_services.search);
        // A scene's button names this handler; the scene's own behaviours are asked first, and
        // none of them has it.
        bind("open_Search", [this](const engine::EventArg&) { open_search(engine(), engine().scene_name()); });
    }

    bool on_key(const engine::KeyChord& key) override
    {
        if (key != engine::KeyChord{engine::Key::F, false, true})
            return false;
        // The search takes its own Ctrl+F (to its field) before this is asked.
        if (engine().scene_name() != scene_Search)
            open_search(engine(), engine().scene_name());
        return true;
    }

private:
    Services& m_services;
    std::optional<NoteFeed> m_feed;
};

} // namespace

void open_search(engine::Engine& engine, std::string_view from)
{
    if (from != scene_Search)
        Search_Screen::Return_scene = std::string(from);
    engine.load_scene(std::string(scene_Search));
}

void add_search_launcher(engine::Engine& engine, Services& services)
{
    engine.add_persistent(std::make_unique<Search_Launcher>(services), "Search_Launcher");
}

} // namespace orv::app::search
