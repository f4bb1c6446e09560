#include "engine/scene.h"

#include <fstream>
#include <unordered_set>

namespace orv::engine {

namespace {

using nlohmann::json;

std::optional<WidgetType> widget_type(std::string_view s)
{
    static const std::pair<std::string_view, WidgetType> table[] = {
        {"object", WidgetType::Object},         {"panel", WidgetType::Object},
        {"label", WidgetType::Label},           {"rich_label", WidgetType::RichLabel},
        {"raw_image", WidgetType::RawImage},    {"scrollbar", WidgetType::Scrollbar},
        {"slider", WidgetType::Slider},         {"dropdown", WidgetType::Dropdown},
        {"input_field", WidgetType::InputField}, {"button", WidgetType::Button},
        {"pdf_viewer", WidgetType::PdfViewer},
    };
    for (const auto& [name, type] : table)
        if (name == s)
            return type;
    return std::nullopt;
}

void replace_all(std::string& s, std::string_view from, std::string_view to)
{
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

// Stamps the template number into a copy of a widget entry.
json substitute(const json& node, long n)
{
    if (node.is_string()) {
        std::string s = node.get<std::string>();
        if (s == "{n}")
            return n;
        replace_all(s, "{n}", std::to_string(n));
        return s;
    }
    if (node.is_object()) {
        json out = json::object();
        for (auto it = node.begin(); it != node.end(); ++it)
            out[it.key()] = substitute(it.value(), n);
        return out;
    }
    if (node.is_array()) {
        json out = json::array();
        for (const auto& v : node)
            out.push_back(substitute(v, n));
        return out;
    }
    return node;
}

Result<EventArg> parse_arg(const json& v)
{
    if (v.is_null())
        return EventArg{};
    if (v.is_number_integer())
        return EventArg(v.get<std::int64_t>());
    if (v.is_number())
        return EventArg(v.get<double>());
    if (v.is_string())
        return EventArg(v.get<std::string>());
    return make_error("an event argument must be a number, a text or null");
}

Result<EventBinding> parse_binding(const json& v)
{
    if (!v.is_object() || !v.contains("handler") || !v["handler"].is_string())
        return make_error("an event needs {\"handler\": NAME}");
    EventBinding b;
    b.handler = v["handler"].get<std::string>();
    if (v.contains("arg")) {
        auto arg = parse_arg(v["arg"]);
        if (!arg)
            return make_error(arg.error());
        b.arg = *arg;
    }
    return b;
}

// Nested templates multiply their copies, so a short file could ask for billions of widgets;
// these bound what one scene file may stamp out in all.
constexpr std::size_t max_stamped_copies = 100000;
constexpr std::size_t max_scene_widgets = 100000;

Status parse_widget(const json& w, std::string_view scene, std::vector<WidgetDescription>& out,
                    std::size_t& copies_left)
{
    auto fail = [&](const std::string& what) {
        std::string name = w.is_object() && w.contains("name") && w["name"].is_string() ? w["name"].get<std::string>()
                                                                                          : std::string("?");
        return Status(make_error("scene '" + std::string(scene) + "', widget '" + name + "': " + what));
    };
    if (!w.is_object())
        return fail("a widget entry must be an object");
    if (w.contains("repeat")) {
        const json& r = w["repeat"];
        if (!r.is_object() || !r.contains("from") || !r.contains("to") || !r["from"].is_number_integer() ||
            !r["to"].is_number_integer())
            return fail("\"repeat\" needs integer \"from\" and \"to\"");
        if (!w.contains("widgets") || !w["widgets"].is_array())
            return fail("a repeat template needs a \"widgets\" array");
        long from = r["from"].get<long>(), to = r["to"].get<long>();
        // The span is taken unsigned: from and to may lie anywhere in the range of a long.
        if (to >= from && static_cast<unsigned long>(to) - static_cast<unsigned long>(from) > 10000)
            return fail("a repeat template may stamp at most 10000 copies");
        float dx = 0, dy = 0;
        if (r.contains("step")) {
            if (!r["step"].is_array() || r["step"].size() != 2 || !r["step"][0].is_number() || !r["step"][1].is_number())
                return fail("\"step\" must be [dx, dy]");
            dx = r["step"][0].get<float>();
            dy = r["step"][1].get<float>();
        }
        for (long k = 0; from <= to && k <= to - from; ++k) {
            const long n = from + k;
            if (copies_left == 0 || out.size() > max_scene_widgets)
                return fail("repeat templates may stamp at most " + std::to_string(max_stamped_copies) +
                            " copies and " + std::to_string(max_scene_widgets) + " widgets in all");
            --copies_left;
            std::size_t first = out.size();
            for (const auto& child : w["widgets"])
                if (auto st = parse_widget(substitute(child, n), scene, out, copies_left); !st)
                    return st;
            // Only the copy's outermost widgets move; widgets inside them follow their parent.
            std::unordered_set<std::string> stamped;
            for (std::size_t i = first; i < out.size(); ++i)
                stamped.insert(out[i].name);
            for (std::size_t i = first; i < out.size(); ++i) {
                if (stamped.count(out[i].parent))
                    continue;
                out[i].rect.x += dx * static_cast<float>(k);
                out[i].rect.y += dy * static_cast<float>(k);
            }
        }
        return {};
    }
    WidgetDescription d;
    if (!w.contains("name") || !w["name"].is_string() || w["name"].get<std::string>().empty())
        return fail("every widget needs a \"name\"");
    d.name = w["name"].get<std::string>();
    std::string type = "object";
    if (w.contains("type")) {
        if (!w["type"].is_string())
            return fail("\"type\" must be a widget type name");
        type = w["type"].get<std::string>();
    }
    auto t = widget_type(type);
    if (!t)
        return fail("unknown widget type '" + type + "'");
    d.type = *t;
    if (w.contains("parent")) {
        if (!w["parent"].is_string())
            return fail("\"parent\" must be a widget name");
        d.parent = w["parent"].get<std::string>();
    }
    if (w.contains("rect")) {
        const json& r = w["rect"];
        if (!r.is_array() || r.size() != 4)
            return fail("\"rect\" must be [x, y, w, h]");
        for (const auto& c : r)
            if (!c.is_number())
                return fail("\"rect\" must hold numbers");
        d.rect = {r[0].get<float>(), r[1].get<float>(), r[2].get<float>(), r[3].get<float>()};
    }
    if (w.contains("style")) {
        if (!w["style"].is_object())
            return fail("\"style\" must be an object");
        d.style = w["style"];
    }
    if (w.contains("active")) {
        if (!w["active"].is_boolean())
            return fail("\"active\" must be true or false");
        d.active = w["active"].get<bool>();
    }
    if (w.contains("text")) {
        if (!w["text"].is_string())
            return fail("\"text\" must be a text");
        d.text = w["text"].get<std::string>();
    }
    if (w.contains("options")) {
        if (!w["options"].is_array())
            return fail("\"options\" must be an array of texts");
        for (const auto& o : w["options"]) {
            if (!o.is_string())
                return fail("\"options\" must be an array of texts");
            d.options.push_back(o.get<std::string>());
        }
    }
    for (auto [key, slot] : {std::pair{"value", &d.value}, std::pair{"min", &d.min}, std::pair{"max", &d.max}}) {
        if (w.contains(key)) {
            if (!w[key].is_number())
                return fail(std::string("\"") + key + "\" must be a number");
            *slot = w[key].get<double>();
            if (std::string_view(key) == "value")
                d.has_value = true;
        }
    }
    for (const char* key : {"on_click", "on_change"}) {
        if (w.contains(key)) {
            auto b = parse_binding(w[key]);
            if (!b)
                return fail(b.error());
            d.event = *b;
        }
    }
    out.push_back(std::move(d));
    return {};
}

} // namespace

Result<SceneDescription> parse_scene(const json& file, std::string_view name)
{
    if (!file.is_object())
        return make_error("scene '" + std::string(name) + "': the file must hold a JSON object");
    SceneDescription d;
    d.name = std::string(name);
    if (file.contains("widgets")) {
        if (!file["widgets"].is_array())
            return make_error("scene '" + d.name + "': \"widgets\" must be an array");
        std::size_t copies_left = max_stamped_copies;
        for (const auto& w : file["widgets"])
            if (auto st = parse_widget(w, name, d.widgets, copies_left); !st)
                return make_error(st.error());
    }
    if (file.contains("behaviours")) {
        if (!file["behaviours"].is_array())
            return make_error("scene '" + d.name + "': \"behaviours\" must be an array");
        for (const auto& b : file["behaviours"]) {
            if (!b.is_object() || !b.contains("type") || !b["type"].is_string())
                return make_error("scene '" + d.name + "': every behaviour needs a \"type\"");
            BehaviourDescription bd;
            bd.type = b["type"].get<std::string>();
            if (b.contains("params"))
                bd.params = b["params"];
            d.behaviours.push_back(std::move(bd));
        }
    }
    return d;
}

Result<SceneDescription> load_scene_file(const std::filesystem::path& folder, std::string_view name)
{
    // Scene names are plain identifiers; anything else could reach outside the scenes folder.
    if (name.empty() || name.find_first_of("/\\.") != std::string_view::npos)
        return make_error("scene '" + std::string(name) + "' is not a valid scene name");
    auto path = folder / (std::string(name) + ".json");
    std::ifstream in(path);
    if (!in)
        return make_error("scene '" + std::string(name) + "' not found: " + path.string());
    json file = json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (file.is_discarded())
        return make_error("scene '" + std::string(name) + "': " + path.string() + " is not valid JSON");
    return parse_scene(file, name);
}

Scene::~Scene()
{
    // Behaviours go first: their destructors may still look at widgets.
    m_behaviours.clear();
}

Widget* Scene::find(std::string_view name) const
{
    auto it = m_by_name.find(name);
    return it == m_by_name.end() ? nullptr : it->second;
}

Widget& Scene::add(std::unique_ptr<Widget> widget, Widget* parent)
{
    Widget& ref = *widget;
    ref.m_parent = parent;
    if (parent)
        parent->m_children.push_back(&ref);
    m_by_name.emplace(ref.name(), &ref);
    m_widgets.push_back(std::move(widget));
    return ref;
}

namespace {
std::unique_ptr<Widget> make_widget(const WidgetDescription& d)
{
    switch (d.type) {
    case WidgetType::Object: return std::make_unique<Widget>(WidgetType::Object, d.name);
    case WidgetType::Label: {
        auto w = std::make_unique<Label>(d.name);
        w->set_text(d.text);
        return w;
    }
    case WidgetType::RichLabel: {
        auto w = std::make_unique<RichLabel>(d.name);
        w->set_text(d.text);
        return w;
    }
    case WidgetType::RawImage: return std::make_unique<RawImage>(d.name);
    case WidgetType::Scrollbar: {
        auto w = std::make_unique<Scrollbar>(d.name);
        if (d.has_value)
            w->set_value(d.value);
        w->on_change = d.event;
        return w;
    }
    case WidgetType::Slider: {
        auto w = std::make_unique<Slider>(d.name);
        w->set_max(d.max);
        w->set_min(d.min);
        w->set_value(d.value);
        w->on_change = d.event;
        return w;
    }
    case WidgetType::Dropdown: {
        auto w = std::make_unique<Dropdown>(d.name);
        w->set_options(d.options);
        w->set_value(static_cast<int>(d.value));
        w->on_change = d.event;
        return w;
    }
    case WidgetType::InputField: {
        auto w = std::make_unique<InputField>(d.name);
        w->set_text(d.text);
        w->on_change = d.event;
        return w;
    }
    case WidgetType::Button: {
        auto w = std::make_unique<Button>(d.name);
        w->on_click = d.event;
        return w;
    }
    case WidgetType::PdfViewer: return std::make_unique<PdfViewer>(d.name);
    }
    return nullptr;
}
} // namespace

Result<std::unique_ptr<Scene>> Scene::build(const SceneDescription& description)
{
    auto scene = std::make_unique<Scene>(description.name);
    for (const auto& d : description.widgets) {
        if (scene->find(d.name))
            return make_error("scene '" + description.name + "': widget '" + d.name + "' is defined twice");
        Widget* parent = nullptr;
        if (!d.parent.empty()) {
            parent = scene->find(d.parent);
            if (!parent)
                return make_error("scene '" + description.name + "': widget '" + d.name + "' names parent '" +
                                  d.parent + "', which is not defined before it");
        }
        auto w = make_widget(d);
        w->rect = d.rect;
        w->style = d.style;
        w->set_active(d.active);
        scene->add(std::move(w), parent);
    }
    return scene;
}

} // namespace orv::engine
