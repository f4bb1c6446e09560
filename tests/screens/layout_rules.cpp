/*
 * Writes the automation script that lays a screen out at each window size and text scale, and
 * judges the dumps that come back. settings() fixes the order the script follows, so the nth dump
 * belongs to the nth setting. facts_of() takes from the scene what a dump lacks, and faults()
 * matches it with the dump by widget name. faults() first collects the active widgets and all
 * parent links, then tests each widget alone, and last compares the visible text boxes in pairs.
 */
#include "layout_rules.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace orv::layout_check {

using nlohmann::json;

const std::vector<Setting>& settings()
{
    // Built once, on the first call, with the scale varying fastest: index 0 is 540x960 at 0.8,
    // index 4 is 1600x900 at 0.8 and index 11 is 360x640 at 2.0. The checker names the setting of
    // a dump by this index.
    static const std::vector<Setting> all = [] {
        std::vector<Setting> out;
        for (auto [w, h] : {std::pair{540, 960}, std::pair{1600, 900}, std::pair{360, 640}})
            for (double scale : {0.8, 1.0, 1.5, 2.0})
                out.push_back({w, h, scale});
        return out;
    }();
    return all;
}

std::string to_string(const Setting& s)
{
    char scale[16];
    std::snprintf(scale, sizeof scale, "%.1f", s.scale);
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " at scale " + scale;
}

std::string commands(int frames)
{
    std::ostringstream out;
    for (const Setting& s : settings()) {
        char scale[16];
        // The app gets the scale with one decimal, so an entry such as 1.25 would be laid out at a
        // rounded scale.
        std::snprintf(scale, sizeof scale, "%.1f", s.scale);
        out << "resize " << s.width << ' ' << s.height << "\nscale " << scale << '\n';
        // Zero or less leaves the line out, for a screen that must be dumped without running a
        // frame.
        if (frames > 0)
            out << "frames " << frames << '\n';
        out << "dump\n";
    }
    return out.str();
}

SceneFacts facts_of(const engine::SceneDescription& scene)
{
    SceneFacts facts;
    for (const auto& w : scene.widgets) {
        if (auto it = w.style.find("scroll"); it != w.style.end() && it->is_string())
            facts.scroll_views.insert(w.name);
        // A button without text stays out, so a label laid over it is no overlap; such a label is
        // checked as a text box of its own.
        if (w.type == engine::WidgetType::Button && !w.text.empty())
            facts.captioned.insert(w.name);
    }
    return facts;
}

namespace {

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};

// JSON null and malformed boxes both give an empty result, which faults() takes for a widget that
// shows nowhere when it comes from "visible".
std::optional<Box> box_of(const json& v)
{
    if (!v.is_array() || v.size() != 4)
        return std::nullopt;
    for (const auto& n : v)
        if (!n.is_number())
            return std::nullopt;
    return Box{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
}

// Rounds to whole pixels, so a cut from 40.4 to 39.8 is reported with two boxes that both read 40.
std::string text_of(const Box& b)
{
    char out[96];
    std::snprintf(out, sizeof out, "[%.0f, %.0f, %.0f, %.0f]", b.x, b.y, b.w, b.h);
    return out;
}

// Boxes that share an edge, or overlap by less than half a pixel of rounding, do not overlap.
bool overlap(const Box& a, const Box& b)
{
    constexpr double slack = 0.5;
    // The sides of the shared area, negative when the boxes lie apart. For [0, 45, 540, 40] and
    // [10, 50, 200, 40] they are 210 - 10 = 200 and 85 - 50 = 35, an overlap.
    const double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    return w > slack && h > slack;
}

struct Entry {
    std::string name, type, parent;
    std::optional<Box> rect, visible;
    int layer = 0;
    bool clipped = false, disabled = false;
};

// A missing or non-boolean key reads as false, so a widget without "active" counts as inactive.
bool flag(const json& w, const char* key)
{
    auto it = w.find(key);
    return it != w.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

std::vector<std::string> faults(const json& dump, const SceneFacts& facts)
{
    std::vector<std::string> out;
    if (!dump.is_object() || !dump.contains("widgets") || !dump["widgets"].is_array())
        return {"the answer is not a dump of the scene's widgets: " + dump.dump()};

    std::vector<Entry> shown;
    std::unordered_map<std::string, std::string> parent_of;
    bool laid_out = false;
    for (const json& w : dump["widgets"]) {
        Entry e;
        e.name = w.value("name", "");
        e.type = w.value("type", "");
        if (w.contains("parent") && w["parent"].is_string())
            e.parent = w["parent"].get<std::string>();
        // Recorded before the inactive widgets are skipped, so that the climbs below can pass
        // through an inactive parent.
        parent_of[e.name] = e.parent;
        if (!flag(w, "active"))
            continue;
        // Tests that the keys are present, not their values: a null "visible" is a valid answer
        // for a widget that is scrolled out or outside the window.
        if (!w.contains("rect") || !w.contains("visible") || !w.contains("layer")) {
            out.push_back("widget " + e.name + " has no laid-out rect, visible part or layer in the dump");
            continue;
        }
        laid_out = true;
        e.rect = box_of(w["rect"]);
        e.visible = box_of(w["visible"]);
        e.layer = w["layer"].is_number_integer() ? w["layer"].get<int>() : 0;
        e.clipped = flag(w, "clipped");
        e.disabled = flag(w, "disabled");
        shown.push_back(std::move(e));
    }
    // Reached by an empty list and by one with only inactive widgets too, which would otherwise
    // yield no fault.
    if (!laid_out)
        out.push_back("no active widget of the dump is laid out");

    auto is_ancestor = [&](const std::string& ancestor, std::string name) {
        // Bounded by the number of widgets, in case a dump ever named a cycle.
        for (std::size_t hops = 0; hops <= parent_of.size(); ++hops) {
            auto it = parent_of.find(name);
            if (it == parent_of.end() || it->second.empty())
                return false;
            if (it->second == ancestor)
                return true;
            name = it->second;
        }
        return false;
    };
    // Looks at the ancestors only, so a scroll view does not count as being inside itself.
    auto in_scroll_view = [&](std::string name) {
        for (std::size_t hops = 0; hops <= parent_of.size(); ++hops) {
            auto it = parent_of.find(name);
            if (it == parent_of.end() || it->second.empty())
                return false;
            if (facts.scroll_views.count(it->second))
                return true;
            name = it->second;
        }
        return false;
    };

    auto is_text_box = [&](const Entry& e) {
        return e.type == "label" || e.type == "rich_label" || e.type == "input_field" || e.type == "dropdown" ||
               (e.type == "button" && facts.captioned.count(e.name));
    };
    // Points into shown, which must not grow or move from here on.
    std::vector<const Entry*> texts;
    for (const Entry& e : shown) {
        // Applies inside scroll views too, since scrolling moves a box but does not enlarge it.
        if (e.clipped)
            out.push_back("the text of " + e.name + " is clipped by its box");
        const bool focusable = e.type == "button" || e.type == "dropdown" || e.type == "input_field" ||
                               e.type == "slider" || e.type == "scrollbar";
        // A disabled widget is exempt, and so is one in a scroll view, which can be scrolled to.
        if (focusable && !e.disabled && !e.visible && !in_scroll_view(e.name))
            out.push_back(e.name + " shows nowhere and is in no scroll view: the focus could not bring it into view");
        if (!is_text_box(e))
            continue;
        // Out of a scroll view nothing moves a box that the window or a clipping box cuts.
        if (e.rect && e.rect->w > 0 && e.rect->h > 0 && !in_scroll_view(e.name) &&
            (!e.visible || e.visible->w + 0.5 < e.rect->w || e.visible->h + 0.5 < e.rect->h))
            out.push_back("the text box of " + e.name + " " + text_of(*e.rect) + " is cut off by the window or a box around it" +
                          (e.visible ? " to " + text_of(*e.visible) : std::string(" entirely")));
        // Hidden text boxes take no part in the overlap test, and the others only with the part
        // that shows.
        if (e.visible)
            texts.push_back(&e);
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const Entry& a = *texts[i];
            const Entry& b = *texts[j];
            // Different layers may cover each other, as a modal panel does the screen below it,
            // and a label may lie on the button that holds it.
            if (a.layer != b.layer || !overlap(*a.visible, *b.visible) || is_ancestor(a.name, b.name) ||
                is_ancestor(b.name, a.name))
                continue;
            out.push_back("the text boxes of " + a.name + " " + text_of(*a.visible) + " and " + b.name + " " +
                          text_of(*b.visible) + " overlap");
        }
    return out;
}

} // namespace orv::layout_check
