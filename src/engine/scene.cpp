/*
 * Turns scene JSON into a SceneDescription and a description into a live tree of widgets. Text
 * from a file or from memory is parsed to JSON, then read by a single parser pass that checks each
 * field, expands repeat templates into plain widgets and finally checks names and parents over the
 * expanded list. The first fault ends the pass and comes back as an error, so callers receive
 * either a complete description or none. Building is a separate step that walks the flat list in
 * order, which works because a parent stands before its children. The built scene owns its
 * widgets, while the name index and the parent and child links are plain pointers into them.
 */
#include "engine/scene.h"

#include "engine/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <unordered_set>

namespace orv::engine {

namespace {

using nlohmann::json;

// A scene is a screen's worth of widgets; anything far beyond that is a runaway template.
constexpr std::size_t max_widgets = 20000;
// Layout coordinates live on a 1080x1920 canvas. The bound keeps every stamped copy's offset a
// finite float.
constexpr double max_coordinate = 1e6;

// Finds the type by exact, case-sensitive spelling. "panel" and "object" give the same type, so
// later code cannot tell which word the scene used. An unknown word gives nullopt, which
// parse_widget turns into a located fault.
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

// The fields a widget of `type` may have beyond those every widget has. A field on a widget that
// cannot use it is an author's mistake (an "on_click" on a label would never fire), so it is an
// error rather than something silently ignored.
bool takes_field(WidgetType type, std::string_view field)
{
    using T = WidgetType;
    // These fields suit any widget. "repeat" is absent because parse_entry sends such entries to
    // parse_template before this check, and a stray "widgets" falls through to false, where
    // parse_widget gives it a message of its own.
    if (field == "name" || field == "type" || field == "parent" || field == "rect" || field == "layout" ||
        field == "style" || field == "active")
        return true;
    if (field == "text") // a button's text is its caption, kept for the window
        return type == T::Label || type == T::RichLabel || type == T::InputField || type == T::Button;
    if (field == "options")
        return type == T::Dropdown;
    if (field == "value")
        return type == T::Scrollbar || type == T::Slider || type == T::Dropdown;
    if (field == "min" || field == "max")
        return type == T::Slider;
    if (field == "on_click")
        return type == T::Button;
    if (field == "on_close") // a modal panel's way out, taken by Escape
        return type == T::Object;
    if (field == "on_change")
        return type == T::Scrollbar || type == T::Slider || type == T::Dropdown || type == T::InputField;
    // A misspelt field name ends here too, so "txt" on a label is refused just like a field of the
    // wrong type.
    return false;
}

// Picks the article for fault messages; the two types listed are those whose names start with a
// vowel.
const char* article(WidgetType type)
{
    return type == WidgetType::Object || type == WidgetType::InputField ? "an" : "a";
}

// Colours are named by their theme role, never given: a scene looks right in every theme.
std::optional<std::string> colour_problem(std::string_view key, const json& value)
{
    // Only these three style keys count as colours. Any other key returns no problem here,
    // whatever its value.
    if (key != "background" && key != "color" && key != "border")
        return std::nullopt;
    if (value.is_string() && is_colour_role(value.get_ref<const std::string&>()))
        return std::nullopt;
    // A text is quoted as written, while another value is shown as JSON, so a colour of 255 reads
    // "255 is not a colour role", followed by the list of accepted roles.
    std::string text = (value.is_string() ? "'" + value.get<std::string>() + "'" : value.dump()) +
                       " is not a colour role (one of";
    for (std::string_view role : colour_roles())
        text.append(" ").append(role);
    return text + ")";
}

// Behaviour parameters are copied into the description, and copying JSON recurses; a bound on
// their nesting keeps any file, however deep, from exhausting the stack.
constexpr std::size_t max_params_depth = 64;

// How deeply `value` nests, measured without recursion.
std::size_t depth_of(const json& value)
{
    // A scalar counts as one level, so {"a": [1]} measures 3: the object, the array and the
    // number. The walk keeps its own stack on the heap, because a recursive one would run into the
    // very problem this check prevents.
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        // One node past the limit settles the answer. The result is therefore exact up to 64, and
        // 65 means "too deep", not the real depth.
        if (depth > max_params_depth)
            break;
        if (node->is_structured())
            for (const auto& child : *node)
                pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// `from` must not be empty, or the search would match at each step without end. Moving on by the
// length of `to` skips the inserted text, so a replacement that itself contains `from` is not
// replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to)
{
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

// Works on its own copy and replaces each "{n}" in it: "livro{n}_obj" with "3" gives "livro3_obj".
// A text without the marker comes back unchanged.
std::string stamped(std::string s, const std::string& number)
{
    replace_all(s, "{n}", number);
    return s;
}

// One pass over a scene file's JSON. Every fault names where it is: the scene (and its file), the
// widget (by name, or by position when it has none) and the field.
class SceneParser {
public:
    // The label is taken once, here, so the description's name and file must be set before the
    // parser is made. Results go straight into `out`, which is left partly filled when parsing
    // fails.
    SceneParser(SceneDescription& out) : m_out(out), m_label(out.label()) {}

    Status parse(const json& file)
    {
        if (!file.is_object())
            return make_error(m_label + ": the file must hold a JSON object");
        // Top-level names are checked before anything is read, so a slip such as "widget" is
        // reported instead of giving an empty scene. Both known fields are optional, and {} is a
        // valid scene without widgets.
        for (const auto& [key, value] : file.items()) {
            if (key != "widgets" && key != "behaviours")
                return make_error(m_label + ": unknown field \"" + key + "\" (a scene has \"widgets\" and \"behaviours\")");
        }
        if (file.contains("widgets")) {
            const json& widgets = file["widgets"];
            if (!widgets.is_array())
                return make_error(m_label + ": field \"widgets\": must be an array of widgets");
            // Positions count from 1, as a person reading the file would: the first entry is "#1".
            for (std::size_t i = 0; i < widgets.size(); ++i)
                TRY(parse_entry(widgets[i], "#" + std::to_string(i + 1)));
        }
        // This has to wait until the templates are expanded: a widget may name a stamped copy as
        // its parent, and two templates may produce the same name, neither of which shows in the
        // raw entries.
        TRY(check_tree());
        if (file.contains("behaviours")) {
            const json& behaviours = file["behaviours"];
            if (!behaviours.is_array())
                return make_error(m_label + ": field \"behaviours\": must be an array of behaviours");
            for (std::size_t i = 0; i < behaviours.size(); ++i)
                TRY(parse_behaviour(behaviours[i], i + 1));
        }
        return {};
    }

private:
    // Builds messages of the form: scene 'home': widget 'ok', field "text": must be a text. An
    // empty `field` drops the middle part, for faults that concern the entry as a whole.
    Error fault(const std::string& widget, std::string_view field, std::string_view problem) const
    {
        std::string text = m_label + ": " + widget;
        if (!field.empty())
            text.append(", field \"").append(field).append("\"");
        return make_error(text.append(": ").append(problem));
    }

    // These two give the widget part of a fault: the position until the name has been read, the
    // name from then on.
    static std::string widget_at(const std::string& position) { return "widget " + position; }
    static std::string widget_named(const std::string& name) { return "widget '" + name + "'"; }

    // `position` locates an entry without a usable name: "#3", or "#3.2" for the second widget
    // of the template at #3.
    Status parse_entry(const json& w, const std::string& position)
    {
        if (!w.is_object())
            return fault(widget_at(position), "", "must be an object");
        // The mere presence of "repeat" makes the entry a template, even if its value is
        // malformed; parse_template then reports what is wrong with it.
        if (w.contains("repeat"))
            return parse_template(w, position);
        WidgetDescription d;
        TRY(parse_widget(w, position, d));
        return add(std::move(d), position);
    }

    // Plain widgets and stamped copies both enter the description here, so the limit applies to
    // the scene's total and not just to one template. For a copy, `position` is that of its
    // template.
    Status add(WidgetDescription d, const std::string& position)
    {
        if (m_out.widgets.size() >= max_widgets)
            return fault(widget_at(position), "", "the scene would hold more than " + std::to_string(max_widgets) +
                                                     " widgets");
        m_out.widgets.push_back(std::move(d));
        return {};
    }

    // Fills `d` without touching the scene, which lets parse_entry add the result directly and
    // parse_template keep it as a pattern with "{n}" still inside. After a fault `d` is half
    // filled and must be dropped, as both callers do.
    Status parse_widget(const json& w, const std::string& position, WidgetDescription& d) const
    {
        if (!w.contains("name"))
            return fault(widget_at(position), "name", "is missing; every widget needs one");
        if (!w["name"].is_string() || w["name"].get_ref<const std::string&>().empty())
            return fault(widget_at(position), "name", "must be a non-empty text");
        d.name = w["name"].get<std::string>();
        const std::string where = widget_named(d.name);

        // The type comes before the other fields because takes_field depends on it. An entry
        // without "type" keeps the default type of WidgetDescription.
        if (w.contains("type")) {
            if (!w["type"].is_string())
                return fault(where, "type", "must be a text naming a widget type");
            auto t = widget_type(w["type"].get_ref<const std::string&>());
            if (!t)
                return fault(where, "type", "unknown widget type '" + w["type"].get<std::string>() + "'");
            d.type = *t;
        }
        for (const auto& [key, value] : w.items()) {
            if (!takes_field(d.type, key))
                return fault(where, key,
                             key == "widgets" ? std::string("belongs to a repeat template, which needs \"repeat\"")
                                              : std::string("is not a field of ") + article(d.type) + " " +
                                                    to_string(d.type));
        }
        // Only the form is checked here. Whether the parent exists is left to check_tree, since
        // inside a template the name may still hold "{n}".
        if (w.contains("parent")) {
            if (!w["parent"].is_string() || w["parent"].get_ref<const std::string&>().empty())
                return fault(where, "parent", "must be the name of a widget");
            d.parent = w["parent"].get<std::string>();
        }
        if (w.contains("rect")) {
            const json& r = w["rect"];
            if (!r.is_array() || r.size() != 4)
                return fault(where, "rect", "must be four numbers [x, y, w, h]");
            double v[4];
            for (std::size_t i = 0; i < 4; ++i) {
                // The negated comparison also refuses NaN and infinity, which a plain "greater
                // than" test would let NaN through. Such values can arrive in JSON built by code
                // and passed to parse_scene.
                if (!r[i].is_number() || !(std::abs(r[i].get<double>()) <= max_coordinate))
                    return fault(where, "rect", "must be four numbers [x, y, w, h] within ±1000000");
                v[i] = r[i].get<double>();
            }
            // x and y may be negative, and a size of exactly 0 is accepted.
            if (v[2] < 0 || v[3] < 0)
                return fault(where, "rect", "a width or height below 0");
            d.rect = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                      static_cast<float>(v[3])};
            d.layout.has_rect = true;
        }
        if (w.contains("layout")) {
            // Two placements would leave it open which one wins, so the pair is refused even when
            // they agree.
            if (w.contains("rect"))
                return fault(where, "layout", "a widget is placed by \"rect\" or by \"layout\", not by both");
            TRY(parse_layout(w["layout"], where, d.layout));
        }
        if (w.contains("style")) {
            const json& style = w["style"];
            if (!style.is_object())
                return fault(where, "style", "must be an object");
            // Style stays a flat set of scalars: a nested object, an array or null is refused.
            // This also means that copying it for each stamped widget never recurses deeply.
            for (const auto& [key, value] : style.items()) {
                if (!value.is_string() && !value.is_number() && !value.is_boolean())
                    return fault(where, "style", "\"" + key + "\" must be a text, a number or true/false");
                if (auto problem = colour_problem(key, value))
                    return fault(where, "style." + key, *problem);
            }
            // The object is kept as JSON, with keys that have no meaning here left in place for
            // whoever draws the widget.
            d.style = style;
        }
        if (w.contains("active")) {
            if (!w["active"].is_boolean())
                return fault(where, "active", "must be true or false");
            d.active = w["active"].get<bool>();
        }
        if (w.contains("text")) {
            if (!w["text"].is_string())
                return fault(where, "text", "must be a text");
            d.text = w["text"].get<std::string>();
        }
        if (w.contains("options")) {
            const json& options = w["options"];
            if (!options.is_array())
                return fault(where, "options", "must be an array of texts");
            for (const auto& o : options) {
                if (!o.is_string())
                    return fault(where, "options", "must be an array of texts");
                d.options.push_back(o.get<std::string>());
            }
        }
        // The three numbers share one check, and each is written through a pointer to its slot. A
        // field that is absent leaves the default of the description standing.
        for (auto [key, slot] : {std::pair{"value", &d.value}, std::pair{"min", &d.min}, std::pair{"max", &d.max}}) {
            if (!w.contains(key))
                continue;
            const json& v = w[key];
            if (!v.is_number() || !std::isfinite(v.get<double>()))
                return fault(where, key, "must be a number");
            *slot = v.get<double>();
            // Only "value" records that it was written, because check_values and make_widget treat
            // a chosen value differently from a default one, which the number alone cannot show.
            if (std::string_view(key) == "value")
                d.has_value = true;
        }
        // Runs after the options and all three numbers are in, since a dropdown's value is checked
        // against the number of options and a slider's against both ends.
        TRY(check_values(d, where));
        // Both keys write to the same `event`. They cannot overwrite each other, because
        // takes_field allows "on_click" on buttons only and "on_change" on types other than
        // buttons.
        for (const char* key : {"on_click", "on_change"}) {
            if (!w.contains(key))
                continue;
            auto binding = parse_binding(w[key]);
            // parse_binding knows neither widget nor field, so its bare message gets its place in
            // the file here.
            if (!binding)
                return fault(where, key, binding.error());
            d.event = std::move(*binding);
        }
        // Must follow the reading of "layout", which sets `modal`. takes_field has already limited
        // the field to objects; this narrows it to those that are modal.
        if (w.contains("on_close")) {
            if (!d.layout.modal)
                return fault(where, "on_close", "only a modal panel (layout \"modal\": true) is closed");
            auto binding = parse_binding(w["on_close"]);
            if (!binding)
                return fault(where, "on_close", binding.error());
            d.on_close = std::move(*binding);
        }
        return {};
    }

    // "layout": {"left": 16, "width": "fill", "stack": "vertical", "spacing": 8, …}
    Status parse_layout(const json& l, const std::string& where, LayoutFields& fields) const
    {
        // Reads the keys one at a time and leaves checks that involve two fields to the end, since
        // a key's partner may come later in the loop.
        if (!l.is_object())
            return fault(where, "layout", "must be an object of layout fields");
        // Set even for an empty object, so "layout": {} still counts as placing the widget by
        // layout.
        fields.has_layout = true;
        auto field = [](const std::string& key) { return "layout." + key; };
        // A finite number within the coordinate bound; at least 0 when `non_negative`.
        auto number = [&](const std::string& key, const json& v, bool non_negative) -> Result<float> {
            // As with "rect", NaN fails this comparison. The range is tested on the double, before
            // narrowing to float could round the number or overflow.
            if (!v.is_number() || !(std::abs(v.get<double>()) <= max_coordinate))
                return fault(where, field(key), non_negative ? "must be a number from 0 to 1000000"
                                                             : "must be a number within ±1000000");
            if (non_negative && v.get<double>() < 0)
                return fault(where, field(key), "must be a number from 0 to 1000000");
            return static_cast<float>(v.get<double>());
        };
        auto flag = [&](const std::string& key, const json& v) -> Result<bool> {
            if (!v.is_boolean())
                return fault(where, field(key), "must be true or false");
            return v.get<bool>();
        };
        for (const auto& [key, v] : l.items()) {
            // Edge distances may be negative, unlike the sizes further down.
            if (key == "left" || key == "right" || key == "top" || key == "bottom") {
                TRY_ASSIGN(n, number(key, v, false));
                (key == "left" ? fields.left : key == "right" ? fields.right : key == "top" ? fields.top : fields.bottom) = n;
            } else if (key == "width" || key == "height") {
                // The two words change only the kind, while a number replaces the whole length. 0
                // is a valid fixed length and differs from leaving the field out, which keeps the
                // default.
                LayoutLength& length = key == "width" ? fields.width : fields.height;
                if (v.is_string() && v.get_ref<const std::string&>() == "content") {
                    length.kind = LayoutLength::Kind::Content;
                } else if (v.is_string() && v.get_ref<const std::string&>() == "fill") {
                    length.kind = LayoutLength::Kind::Fill;
                } else if (v.is_number() && v.get<double>() >= 0 && v.get<double>() <= max_coordinate) {
                    length = LayoutLength{LayoutLength::Kind::Fixed, static_cast<float>(v.get<double>())};
                } else {
                    return fault(where, field(key), "must be a number from 0 to 1000000, \"content\" or \"fill\"");
                }
            } else if (key == "max_width") {
                if (v.is_string()) {
                    const std::string& text = v.get_ref<const std::string&>();
                    char* end = nullptr;
                    // For "75ch" strtod reads 75 and leaves `end` at index 2, which is the length
                    // 4 minus the 2 of the suffix. "75 ch" fails because `end` stops one character
                    // short of that, and "nanch" fails the range test.
                    const double chars = text.size() > 2 ? std::strtod(text.c_str(), &end) : 0;
                    // The length test comes first for a reason: with two characters or fewer,
                    // size() - 2 could wrap around and `end` would still be null.
                    if (text.size() <= 2 || text.compare(text.size() - 2, 2, "ch") != 0 ||
                        end != text.c_str() + text.size() - 2 || !(chars > 0 && chars <= 10000))
                        return fault(where, field(key), "must be a number or a count of characters such as \"75ch\"");
                    fields.max_width_ch = static_cast<float>(chars);
                } else {
                    // A plain number sets `max_width` and a text sets `max_width_ch`, so the two
                    // forms are kept apart and the conversion from characters is left to the
                    // layout.
                    TRY_ASSIGN(n, number(key, v, true));
                    fields.max_width = n;
                }
            } else if (key == "min_width" || key == "min_height" || key == "grow" || key == "spacing" ||
                       key == "column_width") {
                TRY_ASSIGN(n, number(key, v, true));
                (key == "min_width"      ? fields.min_width
                 : key == "min_height"   ? fields.min_height
                 : key == "grow"         ? fields.grow
                 : key == "spacing"      ? fields.spacing
                                         : fields.column_width) = n;
            } else if (key == "padding") {
                // One number pads all four sides alike. The array form runs clockwise from the
                // top, and its order is the order of the indices in `padding`.
                if (v.is_number()) {
                    TRY_ASSIGN(n, number(key, v, true));
                    fields.padding = {n, n, n, n};
                } else if (v.is_array() && v.size() == 4) {
                    for (std::size_t i = 0; i < 4; ++i) {
                        if (!v[i].is_number() || v[i].get<double>() < 0 || v[i].get<double>() > max_coordinate)
                            return fault(where, field(key), "must be a number or four numbers [top, right, bottom, left], each from 0 to 1000000");
                        fields.padding[i] = static_cast<float>(v[i].get<double>());
                    }
                } else {
                    return fault(where, field(key), "must be a number or four numbers [top, right, bottom, left], each from 0 to 1000000");
                }
            } else if (key == "max_columns") {
                // 3.0 is refused because JSON stores it as a float. An unsigned number too large
                // for int64 turns negative in the conversion and so fails the lower bound.
                if (!v.is_number_integer() || v.get<std::int64_t>() < 1 || v.get<std::int64_t>() > 12)
                    return fault(where, field(key), "must be a whole number from 1 to 12");
                fields.max_columns = static_cast<int>(v.get<std::int64_t>());
            } else if (key == "align") {
                static const std::pair<std::string_view, CrossAlign> aligns[] = {
                    {"stretch", CrossAlign::Stretch}, {"start", CrossAlign::Start},
                    {"center", CrossAlign::Center},   {"end", CrossAlign::End}};
                // Starting at the end makes a value that is not a text fall into the same fault as
                // an unknown word. "stack" below works the same way.
                const auto* found = std::end(aligns);
                if (v.is_string()) {
                    const std::string& text = v.get_ref<const std::string&>();
                    found = std::find_if(std::begin(aligns), std::end(aligns), [&](const auto& a) { return a.first == text; });
                }
                if (found == std::end(aligns))
                    return fault(where, field(key), "must be \"stretch\", \"start\", \"center\" or \"end\"");
                fields.align = found->second;
            } else if (key == "stack") {
                static const std::pair<std::string_view, StackKind> stacks[] = {
                    {"vertical", StackKind::Vertical}, {"horizontal", StackKind::Horizontal}, {"grid", StackKind::Grid}};
                const auto* found = std::end(stacks);
                if (v.is_string()) {
                    const std::string& text = v.get_ref<const std::string&>();
                    found = std::find_if(std::begin(stacks), std::end(stacks), [&](const auto& a) { return a.first == text; });
                }
                if (found == std::end(stacks))
                    return fault(where, field(key), "must be \"vertical\", \"horizontal\" or \"grid\"");
                fields.stack = found->second;
            } else if (key == "float" || key == "modal") {
                // Both flags accept only real booleans; 1 or "true" is a fault.
                TRY_ASSIGN(b, flag(key, v));
                (key == "float" ? fields.floating : fields.modal) = b;
            } else {
                return fault(where, field(key),
                             "is not a layout field (they are left, right, top, bottom, width, height, max_width, "
                             "min_width, min_height, grow, align, float, modal, stack, spacing, padding, "
                             "column_width, max_columns)");
            }
        }
        // A `max_width` of 0 means no limit here, so any minimum passes beside it. A limit given
        // in characters is not compared, as its width in canvas units is unknown at this point.
        if (fields.max_width > 0 && fields.min_width > fields.max_width)
            return fault(where, field("min_width"), "is above \"max_width\"");
        // "max_columns" counts by being written, "column_width" by being above 0. When both apply,
        // the fault names "max_columns".
        if ((fields.column_width > 0 || l.contains("max_columns")) && fields.stack != StackKind::Grid)
            return fault(where, field(l.contains("max_columns") ? "max_columns" : "column_width"),
                         "belongs to a grid, which needs \"stack\": \"grid\"");
        return {};
    }

    // Checks what no single field can show on its own. Types outside the switch need nothing,
    // because takes_field has already refused these numbers on them.
    Status check_values(const WidgetDescription& d, const std::string& where) const
    {
        switch (d.type) {
        case WidgetType::Scrollbar:
            if (d.value < 0 || d.value > 1)
                return fault(where, "value", "a scroll position lies between 0 (bottom) and 1 (top)");
            break;
        case WidgetType::Slider:
            // Tested even if just one end was written, so a lone "min" must also fit below the
            // default maximum. Equal ends are allowed and leave a single possible value.
            if (d.min > d.max)
                return fault(where, "min", "is above \"max\"");
            if (d.has_value && (d.value < d.min || d.value > d.max))
                return fault(where, "value", "lies outside [min, max]");
            break;
        case WidgetType::Dropdown:
            // With three options 0, 1 and 2 pass, while 3 and 1.5 fail. Without options the bound
            // becomes 1 instead of 0, so that an explicit 0 is still accepted for a list that is
            // filled later.
            if (d.has_value && (std::trunc(d.value) != d.value || d.value < 0 ||
                                d.value >= static_cast<double>(std::max<std::size_t>(d.options.size(), 1))))
                return fault(where, "value", "must be the index of one of the options");
            break;
        default: break;
        }
        return {};
    }

    // Returns messages without a location, which the caller adds. A missing "arg" and an explicit
    // null both leave the binding's default argument.
    static Result<EventBinding> parse_binding(const json& v)
    {
        if (!v.is_object())
            return make_error("must be {\"handler\": NAME} or {\"handler\": NAME, \"arg\": VALUE}");
        for (const auto& [key, value] : v.items())
            if (key != "handler" && key != "arg")
                return make_error("unknown field \"" + key + "\" (an event has \"handler\" and \"arg\")");
        if (!v.contains("handler") || !v["handler"].is_string() || v["handler"].get_ref<const std::string&>().empty())
            return make_error("needs a \"handler\" naming the handler to call");
        EventBinding b;
        b.handler = v["handler"].get<std::string>();
        if (v.contains("arg")) {
            const json& arg = v["arg"];
            // Has to precede the integer branch: nlohmann also reports unsigned numbers as
            // integers, and 9223372036854775808 would turn negative when read as int64.
            if (arg.is_number_unsigned() && arg.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                return make_error("\"arg\" is too large an integer");
            // The spelling decides the type the handler receives: 1 arrives as an integer and 1.0
            // as a double.
            if (arg.is_number_integer())
                b.arg = EventArg(arg.get<std::int64_t>());
            else if (arg.is_number())
                b.arg = EventArg(arg.get<double>());
            else if (arg.is_string())
                b.arg = EventArg(arg.get<std::string>());
            else if (!arg.is_null())
                return make_error("\"arg\" must be a number, a text or null");
        }
        return b;
    }

    // {"repeat": {"from": 1, "to": 16, "step": [0, 160]}, "widgets": [ … "livro{n}_obj" … ]}
    Status parse_template(const json& w, const std::string& position)
    {
        // Works in three stages: check the repeat settings, read each child once as a pattern,
        // then stamp the patterns for each number. No copy is added until the whole template has
        // been read without a fault.
        const std::string where = "repeat template " + position;
        for (const auto& [key, value] : w.items())
            if (key != "repeat" && key != "widgets")
                return fault(where, key, "is not a field of a repeat template (it has \"repeat\" and \"widgets\")");
        const json& r = w["repeat"];
        if (!r.is_object())
            return fault(where, "repeat", "must be {\"from\": N, \"to\": M} with an optional \"step\": [dx, dy]");
        for (const auto& [key, value] : r.items())
            if (key != "from" && key != "to" && key != "step")
                return fault(where, "repeat", "unknown field \"" + key + "\"");
        // Bounded well inside int64, so that counting the copies cannot overflow.
        auto number = [&](const char* key) -> Result<std::int64_t> {
            constexpr std::int64_t bound = 1000000000;
            // JSON text gives non-negative integers as unsigned, so they are compared as such
            // before the cast. The second branch takes the signed ones, and a float such as 2.0
            // matches neither.
            if (r.contains(key) && r[key].is_number_unsigned() && r[key].get<std::uint64_t>() <= bound)
                return static_cast<std::int64_t>(r[key].get<std::uint64_t>());
            if (r.contains(key) && r[key].is_number_integer() && !r[key].is_number_unsigned()) {
                const auto v = r[key].get<std::int64_t>();
                if (v >= -bound && v <= bound)
                    return v;
            }
            return fault(where, "repeat", std::string("needs an integer \"") + key + "\" within ±1000000000");
        };
        TRY_ASSIGN(from, number("from"));
        TRY_ASSIGN(to, number("to"));
        // Both ends are included, so equal ones give exactly one copy.
        if (to < from)
            return fault(where, "repeat", "\"to\" comes before \"from\"");
        // Without "step" the copies keep the template's own coordinates, which suits copies that
        // are placed by a parent's stack.
        double dx = 0, dy = 0;
        if (r.contains("step")) {
            const json& step = r["step"];
            if (!step.is_array() || step.size() != 2 || !step[0].is_number() || !step[1].is_number() ||
                !(std::abs(step[0].get<double>()) <= max_coordinate) ||
                !(std::abs(step[1].get<double>()) <= max_coordinate))
                return fault(where, "repeat", "\"step\" must be two numbers [dx, dy]");
            dx = step[0].get<double>();
            dy = step[1].get<double>();
        }
        if (!w.contains("widgets") || !w["widgets"].is_array() || w["widgets"].empty())
            return fault(where, "widgets", "must be a non-empty array of widgets");
        const json& children = w["widgets"];
        // Multiplied as doubles, so huge ranges cannot overflow. From 1 to 16 with 3 children
        // makes 48 widgets. The test refuses a runaway template before the stamping starts; `add`
        // still watches the scene's total.
        if (static_cast<double>(to - from + 1) * static_cast<double>(children.size()) > static_cast<double>(max_widgets))
            return fault(where, "repeat", "would stamp more than " + std::to_string(max_widgets) + " widgets");

        // The template's widgets are read once, with "{n}" still in them, so a fault names the
        // widget as the file spells it.
        std::vector<WidgetDescription> shapes;
        for (std::size_t i = 0; i < children.size(); ++i) {
            // The second child of the template at "#3" becomes "#3.2".
            const std::string child_position = position + "." + std::to_string(i + 1);
            const json& child = children[i];
            if (!child.is_object())
                return fault(widget_at(child_position), "", "must be an object");
            // Refused here by name, because parse_widget would only call "repeat" an unknown
            // field.
            if (child.contains("repeat"))
                return fault(widget_at(child_position), "repeat", "a repeat template cannot hold another");
            WidgetDescription d;
            TRY(parse_widget(child, child_position, d));
            if (d.name.find("{n}") == std::string::npos)
                return fault(widget_named(d.name), "name", "must hold \"{n}\", or every copy would have the same name");
            shapes.push_back(std::move(d));
        }
        // The outer loop runs over numbers and the inner one over patterns, so each copy is
        // finished before the next begins. A parent that precedes its child in the template
        // therefore precedes it in every copy, as check_tree demands.
        for (std::int64_t n = from; n <= to; ++n) {
            const std::string number_text = std::to_string(n);
            // Counted from `from`, so the first copy stays where the template puts it. From 5 with
            // a step of [0, 160], copy 7 has offset 2 and moves down by 320.
            const auto offset = static_cast<double>(n - from);
            for (const auto& shape : shapes) {
                // Each round starts from a fresh copy, because the pattern must keep its "{n}" for
                // the next number.
                WidgetDescription d = shape;
                d.name = stamped(d.name, number_text);
                d.text = stamped(d.text, number_text);
                for (auto& option : d.options)
                    option = stamped(option, number_text);
                for (EventBinding* event : {&d.event, &d.on_close}) {
                    event->handler = stamped(event->handler, number_text);
                    if (event->arg.is_string()) {
                        const std::string& arg = event->arg.as_string();
                        // An argument that is exactly "{n}" becomes an integer, so the handler
                        // gets the number 3 and not the text "3". With anything around it, as in
                        // "item{n}", it stays a text.
                        event->arg = arg == "{n}" ? EventArg(n) : EventArg(stamped(arg, number_text));
                    }
                }
                // Only texts are stamped, and only in values; a key containing "{n}" stays as it
                // is. Colours were checked before this point, with the pattern's spelling.
                for (auto& [key, value] : d.style.items())
                    if (value.is_string())
                        value = stamped(value.get<std::string>(), number_text);
                // Only the copy's outermost widgets move; widgets inside them follow their parent.
                const bool inside_copy =
                    std::any_of(shapes.begin(), shapes.end(), [&](const auto& s) { return s.name == shape.parent; });
                // The test above compares names from the patterns, so both sides still hold "{n}".
                // A parent outside the template, named without the marker, passes through here
                // unchanged and is shared by all copies.
                d.parent = stamped(d.parent, number_text);
                // A child's rect is relative to its parent, so moving both would shift the child
                // twice.
                if (!inside_copy) {
                    d.rect.x = static_cast<float>(d.rect.x + dx * offset);
                    d.rect.y = static_cast<float>(d.rect.y + dy * offset);
                }
                TRY(add(std::move(d), position));
            }
        }
        return {};
    }

    // Names are unique and every parent comes before its children, so building cannot fail.
    Status check_tree() const
    {
        // The views point into the names in m_out.widgets, which stay put because nothing is added
        // during this loop.
        std::unordered_set<std::string_view> seen;
        for (const auto& d : m_out.widgets) {
            // The parent is looked up before the widget's own name goes in, so a widget that names
            // itself is refused. With parents always earlier in the list, a cycle cannot form
            // either.
            if (!d.parent.empty() && !seen.count(d.parent))
                return fault(widget_named(d.name), "parent",
                             "names '" + d.parent + "', which is not defined before it");
            if (!seen.insert(d.name).second)
                return fault(widget_named(d.name), "name", "is defined twice");
        }
        return {};
    }

    Status parse_behaviour(const json& b, std::size_t index)
    {
        // The position serves until the type is known; faults in "params" then use the type
        // instead.
        const std::string where = "behaviour #" + std::to_string(index);
        if (!b.is_object())
            return fault(where, "", "must be an object");
        for (const auto& [key, value] : b.items())
            if (key != "type" && key != "params")
                return fault(where, key, "is not a field of a behaviour (it has \"type\" and \"params\")");
        if (!b.contains("type") || !b["type"].is_string() || b["type"].get_ref<const std::string&>().empty())
            return fault(where, "type", "must name the behaviour type");
        BehaviourDescription bd;
        bd.type = b["type"].get<std::string>();
        if (b.contains("params")) {
            if (!b["params"].is_object())
                return fault("behaviour '" + bd.type + "'", "params", "must be an object");
            // The depth is measured on the original, before the assignment below makes the
            // recursive copy. The params object itself is level 1.
            if (depth_of(b["params"]) > max_params_depth)
                return fault("behaviour '" + bd.type + "'", "params",
                             "nests deeper than " + std::to_string(max_params_depth) + " levels");
            bd.params = b["params"];
        }
        m_out.behaviours.push_back(std::move(bd));
        return {};
    }

    // A reference to the caller's description, which must outlive the parser.
    SceneDescription& m_out;
    std::string m_label;
};

// Takes the description with its name and file already set, for the messages. The parser fills
// this local copy, so after a fault the partial result disappears with it.
Result<SceneDescription> parse_described(const json& file, SceneDescription d)
{
    TRY(SceneParser(d).parse(file));
    return d;
}

Result<SceneDescription> parse_text_described(std::string_view text, SceneDescription d)
{
    json file;
    try {
        // nlohmann reports bad text by throwing. The exception is caught right here, so callers
        // see an ordinary error with the scene's label.
        file = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        // parse_error says where the text breaks; out_of_range a number no double holds (1e400).
        return make_error(d.label() + ": not valid JSON: " + e.what());
    }
    return parse_described(file, std::move(d));
}

} // namespace

// Gives scene 'home' alone, or with the path in brackets when the scene came from a file, so that
// messages point to the right place in either case.
std::string SceneDescription::label() const
{
    std::string out = "scene '" + name + "'";
    if (!file.empty())
        out += " (" + file.string() + ")";
    return out;
}

// For JSON that is already parsed. `file` stays empty in the description, so faults name the scene
// only.
Result<SceneDescription> parse_scene(const json& file, std::string_view name)
{
    SceneDescription d;
    d.name = std::string(name);
    return parse_described(file, std::move(d));
}

// The same for raw text; a syntax error is returned like any other fault.
Result<SceneDescription> parse_scene_text(std::string_view text, std::string_view name)
{
    SceneDescription d;
    d.name = std::string(name);
    return parse_text_described(text, std::move(d));
}

// Only loading from disk restricts the name, since only here does it become part of a path: "home"
// in `folder` gives home.json. The ban on dots also rules out "..", and a name that already
// carries an extension.
Result<SceneDescription> load_scene_file(const std::filesystem::path& folder, std::string_view name)
{
    // Scene names are plain identifiers; anything else could reach outside the scenes folder.
    if (name.empty() || name.find_first_of("/\\.") != std::string_view::npos)
        return make_error("scene '" + std::string(name) + "' is not a valid scene name");
    SceneDescription d;
    d.name = std::string(name);
    d.file = folder / (d.name + ".json");
    std::ifstream in(d.file, std::ios::binary);
    // A file that cannot be opened gives not_found, which callers can tell apart from a scene that
    // exists but is faulty.
    if (!in)
        return not_found("scene '" + d.name + "' not found: " + d.file.string());
    // Read in binary, so the parser gets the bytes unchanged. An empty file gives an empty text,
    // which the JSON parser then rejects.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return make_error(d.label() + ": cannot be read");
    return parse_text_described(text, std::move(d));
}

// Clearing by hand fixes the order of destruction, whatever order the members are declared in.
Scene::~Scene()
{
    // Behaviours go first: their destructors may still look at widgets.
    m_behaviours.clear();
}

// Returns null for an unknown name. The pointer is borrowed and lasts only as long as the scene
// keeps the widget.
Widget* Scene::find(std::string_view name) const
{
    auto it = m_by_name.find(name);
    return it == m_by_name.end() ? nullptr : it->second;
}

// `parent` must be null or a widget of this same scene, since only a plain pointer is stored. The
// name must be new: `emplace` keeps an existing entry, so a second widget of that name could not
// be found. `build` checks this first.
Widget& Scene::add(std::unique_ptr<Widget> widget, Widget* parent)
{
    // Taken before the move below empties `widget`. The object itself does not move, so this
    // reference and the pointers in the index and the tree stay good.
    Widget& ref = *widget;
    ref.m_parent = parent;
    // The widget gets a pointer to the scene's revision counter, so it must not be used once the
    // scene is gone, and the counter must keep its address.
    ref.m_changes = &m_revision;
    ++m_revision;
    if (parent)
        parent->m_children.push_back(&ref);
    m_by_name.emplace(ref.name(), &ref);
    m_widgets.push_back(std::move(widget));
    return ref;
}

namespace {
// Applies only what is particular to a type; rect, layout, style and the rest are set by `build`
// for any widget.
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
        // Without a written value the scrollbar keeps the position it starts with.
        if (d.has_value)
            w->set_value(d.value);
        // Bound after the value is set, so filling in the initial state cannot call the handler.
        // The slider, dropdown and input field below keep to the same order.
        w->on_change = d.event;
        return w;
    }
    case WidgetType::Slider: {
        auto w = std::make_unique<Slider>(d.name);
        // The range goes in before the value, so that the value meets the range from the
        // description and not the slider's initial one.
        w->set_max(d.max);
        w->set_min(d.min);
        w->set_value(d.value);
        w->on_change = d.event;
        return w;
    }
    case WidgetType::Dropdown: {
        auto w = std::make_unique<Dropdown>(d.name);
        // The options come first because the value is an index into them.
        w->set_options(d.options);
        // The cast loses nothing for a value the parser read, as check_values lets only whole
        // numbers through.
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
        w->set_caption(d.text);
        return w;
    }
    case WidgetType::PdfViewer: return std::make_unique<PdfViewer>(d.name);
    }
    // Reached only if `type` holds a value outside the enum; each named type returns above.
    return nullptr;
}
} // namespace

// Creates the widgets only; the description's behaviours are not started here. Names and parents
// are checked again because a description may also be put together by code, without the parser. On
// an error the unfinished scene is destroyed with its pointer.
Result<std::unique_ptr<Scene>> Scene::build(const SceneDescription& description)
{
    auto scene = std::make_unique<Scene>(description.name);
    for (const auto& d : description.widgets) {
        if (scene->find(d.name))
            return make_error("scene '" + description.name + "': widget '" + d.name + "' is defined twice");
        Widget* parent = nullptr;
        // An empty parent name makes the widget a root of the scene.
        if (!d.parent.empty()) {
            parent = scene->find(d.parent);
            if (!parent)
                return make_error("scene '" + description.name + "': widget '" + d.name + "' names parent '" +
                                  d.parent + "', which is not defined before it");
        }
        // The widget is completed before it is added, so a later lookup by a child finds a
        // finished parent.
        auto w = make_widget(d);
        w->rect = d.rect;
        w->layout = d.layout;
        w->style = d.style;
        w->on_close = d.on_close;
        w->set_active(d.active);
        scene->add(std::move(w), parent);
    }
    return scene;
}

} // namespace orv::engine
