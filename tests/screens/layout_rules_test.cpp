/*
 * Checks that the layout rules report each kind of breach and stay silent on harmless
 * arrangements. facts() describes a small scene and tidy() gives a faultless dump of the same
 * widgets; each case alters a fresh dump and passes it to faults() with those facts. Names and
 * parents must agree between the two, because the rules look up scroll views and captions by name.
 * The second test checks the order and number of the generated commands.
 */
#include "layout_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <string>

namespace lc = orv::layout_check;
using nlohmann::json;

namespace {

// A scene with a header label, a list (a scroll view) holding a captioned button and a card, and a
// modal panel with a label and two buttons; each case moves some of them in the dump.
lc::SceneFacts facts()
{
    // List is the only scroll view, and only Open_btn and Panel_btn have captions. Card_btn gets
    // its text from a child label and Panel_icon_btn has none, so neither counts as a text box.
    auto scene = orv::engine::parse_scene(json::parse(R"({"widgets": [
        {"name": "Canvas"},
        {"name": "Title", "type": "label", "parent": "Canvas"},
        {"name": "List", "parent": "Canvas", "style": {"scroll": "vertical"}},
        {"name": "Open_btn", "type": "button", "parent": "List", "text": "Abrir"},
        {"name": "Card", "parent": "List"},
        {"name": "Card_btn", "type": "button", "parent": "Card"},
        {"name": "Card_txt", "type": "label", "parent": "Card_btn"},
        {"name": "Panel", "parent": "Canvas"},
        {"name": "Panel_txt", "type": "label", "parent": "Panel"},
        {"name": "Panel_btn", "type": "button", "parent": "Panel", "text": "Fechar"},
        {"name": "Panel_icon_btn", "type": "button", "parent": "Panel"}
    ]})"), "Probe");
    EXPECT_TRUE(scene) << scene.error();
    return lc::facts_of(*scene);
}

// Frame and visible part start out as the same box, so nothing is cut until a case changes one of
// them. A root gets a null parent, which ends the climb through the ancestors.
json widget(const std::string& name, const std::string& type, const std::string& parent, json visible, int layer = 0)
{
    json w = {{"name", name}, {"type", type}, {"active", true}, {"visible", visible}, {"layer", layer}};
    w["parent"] = parent.empty() ? json(nullptr) : json(parent);
    w["rect"] = visible.is_null() ? json::array({0, -500, 100, 40}) : visible;
    return w;
}

// Every widget laid out apart from the others, in the window.
json tidy()
{
    // The text boxes are apart vertically: Title ends at 40, Open_btn spans 50 to 90, Card_txt 110
    // to 170, Panel_txt 310 to 370 and Panel_btn 380 to 420. The panel is on layer 1 and the rest
    // on layer 0, which the case of the panel's text over Title depends on.
    return {{"scene", "Probe"},
            {"widgets",
             {widget("Canvas", "object", "", {0, 0, 540, 960}), widget("Title", "label", "Canvas", {0, 0, 540, 40}),
              widget("List", "object", "Canvas", {0, 40, 540, 800}),
              widget("Open_btn", "button", "List", {10, 50, 200, 40}), widget("Card", "object", "List", {10, 100, 500, 80}),
              widget("Card_btn", "button", "Card", {10, 100, 500, 80}),
              widget("Card_txt", "label", "Card_btn", {20, 110, 480, 60}),
              widget("Panel", "object", "Canvas", {70, 300, 400, 200}, 1),
              widget("Panel_txt", "label", "Panel", {80, 310, 380, 60}, 1),
              widget("Panel_btn", "button", "Panel", {80, 380, 380, 40}, 1),
              widget("Panel_icon_btn", "button", "Panel", {80, 430, 40, 40}, 1)}}};
}

// Returns a reference into the dump, so assigning through it edits the dump. An unknown name
// throws, so a misspelt case fails instead of testing an unchanged dump.
json& named(json& dump, const std::string& name)
{
    for (auto& w : dump["widgets"])
        if (w["name"] == name)
            return w;
    throw std::runtime_error("no widget " + name);
}

// Moves a widget whole: its frame and its visible part.
void move(json& dump, const std::string& name, json box)
{
    // Both boxes change together, so a move can cause an overlap but not a cut.
    named(dump, name)["rect"] = box;
    named(dump, name)["visible"] = box;
}

} // namespace

TEST(LayoutRules, NameEachBreachAndOnlyBreaches)
{
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::vector<std::string> named; // empty: no fault
    };
    // Title at 45 reaches 85 and runs 35 pixels into Open_btn, which starts at 50; at 10 it ends
    // at 50 and only touches it. Panel_txt at 370 ends at 430 and covers the whole height of
    // Panel_btn, 380 to 420.
    const std::vector<Case> cases = {
        {"a tidy screen", [](json&) {}, {}},
        {"a label over a captioned button",
         [](json& d) { move(d, "Title", {0, 45, 540, 40}); },
         {"Title", "Open_btn", "overlap"}},
        {"boxes that only share an edge", [](json& d) { move(d, "Title", {0, 10, 540, 40}); }, {}},
        {"a label over its own button, which has no caption, and inside its card",
         [](json& d) { move(d, "Card_txt", {10, 100, 500, 80}); }, {}},
        {"a panel's text over the screen's", [](json& d) { move(d, "Panel_txt", {0, 0, 540, 40}); }, {}},
        {"two texts of the same panel",
         [](json& d) { move(d, "Panel_txt", {80, 370, 380, 60}); },
         {"Panel_txt", "Panel_btn", "overlap"}},
        {"an inactive label in the way",
         [](json& d) {
             // The same move as in the breach above; being inactive is what takes the label out of
             // the rules.
             move(d, "Title", {0, 45, 540, 40});
             named(d, "Title")["active"] = false;
         },
         {}},
        {"clipped text", [](json& d) { named(d, "Card_txt")["clipped"] = true; }, {"Card_txt", "clipped"}},
        {"a button scrolled out of its list", [](json& d) { named(d, "Open_btn")["visible"] = nullptr; }, {}},
        {"a label of its list half scrolled out", [](json& d) { named(d, "Card_txt")["visible"] = {20, 110, 480, 20}; }, {}},
        {"a panel taller than the window, its text cut",
         [](json& d) { named(d, "Panel_txt")["visible"] = {80, 310, 380, 20}; },
         {"Panel_txt", "cut off"}},
        {"a button of a panel out of the window",
         [](json& d) { named(d, "Panel_btn")["visible"] = nullptr; },
         {"Panel_btn", "no scroll view"}},
        {"a button without a caption out of the window",
         [](json& d) { named(d, "Panel_icon_btn")["visible"] = nullptr; },
         {"Panel_icon_btn", "no scroll view"}},
        {"an inert button out of the window",
         [](json& d) {
             named(d, "Panel_icon_btn")["visible"] = nullptr;
             // Without this flag the case would equal the one before it, which is a breach.
             named(d, "Panel_icon_btn")["disabled"] = true;
         },
         {}},
        {"a dump without geometry",
         [](json& d) {
             // All eleven widgets are active, so each adds a fault about its missing geometry
             // ahead of the one this case looks for.
             for (auto& w : d["widgets"])
                 for (const char* key : {"rect", "visible", "layer"})
                     w.erase(key);
         },
         {"no active widget of the dump is laid out"}},
    };
    const lc::SceneFacts f = facts();
    for (const auto& c : cases) {
        // Built anew for each case, so that no change carries over to the next.
        json dump = tidy();
        c.change(dump);
        const auto found = lc::faults(dump, f);
        if (c.named.empty()) {
            EXPECT_TRUE(found.empty()) << c.what << ": " << (found.empty() ? "" : found.front());
            continue;
        }
        // Asserted because the message below reads found.front(); a failure here ends the test
        // before the remaining cases.
        ASSERT_FALSE(found.empty()) << c.what;
        // One fault names every part.
        const bool named_all = std::any_of(found.begin(), found.end(), [&](const std::string& fault) {
            // The parts may stand in any order, but within the same sentence: two faults that each
            // name one widget do not pass.
            return std::all_of(c.named.begin(), c.named.end(),
                               [&](const std::string& part) { return fault.find(part) != std::string::npos; });
        });
        EXPECT_TRUE(named_all) << c.what << ": " << found.front();
    }
}

TEST(LayoutRules, CommandsVisitEverySizeAndScaleInOrder)
{
    const std::string commands = lc::commands(2);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It also fixes the order within a setting, with the frames run after the scale and before the
    // dump.
    EXPECT_EQ(commands.rfind("resize 540 960\nscale 0.8\nframes 2\ndump\n", 0), 0u) << commands;
    std::size_t dumps = 0;
    for (std::size_t at = commands.find("dump"); at != std::string::npos; at = commands.find("dump", at + 1))
        ++dumps;
    EXPECT_EQ(dumps, lc::settings().size());
    // Three windows by four scales; the literal catches an entry lost from the table, which the
    // comparison above would not.
    EXPECT_EQ(lc::settings().size(), 12u);
    EXPECT_EQ(lc::commands(0).find("frames"), std::string::npos) << "a screen that must not run a frame runs none";
}
