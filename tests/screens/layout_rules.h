#pragma once

#include "engine/scene.h"

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_set>
#include <vector>

// The rules every screen's layout keeps at every window size and text scale, checked on the
// automation protocol's `dump` of the screen.
namespace orv::layout_check {

// One window size and text scale a screen is laid out at.
struct Setting {
    int width = 0, height = 0;
    double scale = 1;
};

// Portrait, landscape and narrow windows, each at the smallest, the usual and two larger text scales.
const std::vector<Setting>& settings();

// "360x640 at scale 1.5"
std::string to_string(const Setting& s);

// The automation commands that lay the current screen out at every setting and dump it, in the
// order of settings(): `resize`, `scale`, `frames`, `dump`.
std::string commands(int frames);

// What the dump does not say about a scene's widgets, from its file.
struct SceneFacts {
    std::unordered_set<std::string> scroll_views; // style "scroll"
    std::unordered_set<std::string> captioned;    // buttons with a caption of their own
};
SceneFacts facts_of(const engine::SceneDescription& scene);

// What breaks the rules in one dump ({"scene": …, "widgets": [...]}), one sentence per fault
// naming the widgets:
//  - two visible text boxes (labels, rich labels, captioned buttons, input fields, dropdowns)
//    overlap, neither being the other's ancestor, on the same layer;
//  - a widget's text is clipped by its box, or a text box that no scroll view holds is cut off by
//    the window or a clipping box around it;
//  - a focusable widget (button, dropdown, input field, slider, scrollbar) shows nowhere and no
//    scroll view holds it, so that moving the focus to it could not bring it into view.
// A dump without laid-out geometry is a fault of its own, so that the check cannot pass on
// nothing.
std::vector<std::string> faults(const nlohmann::json& dump, const SceneFacts& facts);

} // namespace orv::layout_check
