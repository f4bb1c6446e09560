#pragma once

#include "engine/behaviour.h"
#include "engine/result.h"
#include "engine/widgets.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::engine {

// A scene as its file describes it, before anything is created.
struct WidgetDescription {
    WidgetType type = WidgetType::Object;
    std::string name;
    std::string parent; // empty: a root widget
    Rect rect;
    LayoutFields layout; // from "rect" or "layout"
    nlohmann::json style = nlohmann::json::object();
    bool active = true;
    std::string text;
    std::vector<std::string> options;
    double value = 0, min = 0, max = 1;
    bool has_value = false;
    EventBinding event; // on_click of a button, on_change of the value widgets
    EventBinding on_close; // what Escape fires on a modal panel
};

struct BehaviourDescription {
    std::string type;
    nlohmann::json params = nlohmann::json::object();
};

struct SceneDescription {
    std::string name;
    std::filesystem::path file;                   // empty when it was not read from a file
    std::vector<WidgetDescription> widgets;       // parents before children, names unique
    std::vector<BehaviourDescription> behaviours; // in scene order

    // How errors name the scene: "scene 'Book_List' (/…/scenes/Book_List.json)", or
    // "scene 'Book_List'" when it came from no file.
    std::string label() const;
};

// Parses a scene file's JSON. Every field is checked for its kind, and for sense where the kind
// is not enough (a rectangle of four numbers, a slider's min not above its max, a dropdown's value
// among its options); a field a widget of its type cannot use is an error too. Widgets may be
// stamped out by a template:
//   {"repeat": {"from": 1, "to": 16, "step": [0, 160]}, "widgets": [ … "livro{n}_obj" … ]}
// where "{n}" in a name, parent, text, option, handler, event argument or style text is replaced
// by the number, an "arg" of exactly "{n}" becomes it as an integer, and "step" offsets the
// rectangle of each copy's outermost widgets. Every name must be unique and every parent defined
// before its children. Errors name the scene, the widget and the field:
//   scene 'Book_List': widget 'livro{n}_obj', field "rect": must be four numbers [x, y, w, h]
// Neither function throws, whatever the input.
Result<SceneDescription> parse_scene(const nlohmann::json& file, std::string_view name);
// The same from the text of a scene file; text that is not JSON is an error saying where it
// breaks. Touches no file.
Result<SceneDescription> parse_scene_text(std::string_view text, std::string_view name);
// Reads `folder`/`name`.json and parses it; its errors name the file as well. A missing file is a
// NotFound error.
Result<SceneDescription> load_scene_file(const std::filesystem::path& folder, std::string_view name);

// A loaded scene: its widget tree and its behaviours. Owned by the engine.
class Scene {
public:
    explicit Scene(std::string name) : m_name(std::move(name)) {}
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& name() const { return m_name; }

    Widget* find(std::string_view name) const;
    template <class W>
    W* find_as(std::string_view name) const
    {
        return dynamic_cast<W*>(find(name));
    }

    // All widgets in creation order (parents before children).
    const std::vector<std::unique_ptr<Widget>>& widgets() const { return m_widgets; }
    const std::vector<std::unique_ptr<Behaviour>>& behaviours() const { return m_behaviours; }

    // Builds the widgets of a description; fails on duplicate names or unknown parents.
    static Result<std::unique_ptr<Scene>> build(const SceneDescription& description);

    Widget& add(std::unique_ptr<Widget> widget, Widget* parent);

    // Bumped by every change of any of its widgets (text, active, value, texture, disabled,
    // geometry, scroll), so that one comparison tells whether anything is to be laid out or drawn.
    std::uint64_t revision() const { return m_revision; }

private:
    friend class Engine;
    std::string m_name;
    std::uint64_t m_revision = 0;
    std::vector<std::unique_ptr<Widget>> m_widgets;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Widget*, NameHash, std::equal_to<>> m_by_name;
    std::vector<std::unique_ptr<Behaviour>> m_behaviours;
};

} // namespace orv::engine
