/*
 * Checks how scene descriptions become widgets, layouts and event arguments, and how bad ones are
 * refused. The input comes in three forms: text for parse_scene_text, a JSON value for
 * parse_scene, and a folder with a scene name for load_scene_file. Each hands back either a scene
 * or an error text, so the tests first look at ok() and only then at the contents. No engine runs
 * here; the parsed values and the error wording are the whole result.
 */
#include "engine/scene.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::engine;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An error has to lead the writer of a scene to the faulty entry. in_widgets puts the tested entry
// after "root", so it is widget #2, counted from 1. An entry with a usable name is reported by
// that name, as in widget 'a'; one whose name is missing or not a text is reported by position. An
// entry inside a template gets both positions, so the first one in template #2 is #2.1.
TEST(SceneFiles, EveryBrokenFieldIsAnErrorNamingTheWidgetAndTheField)
{
    // Each case: the text of a file, and what its error must say beyond the scene. Most put one
    // widget entry after a good one, so that faults are told by position or by name.
    auto in_widgets = [](const std::string& w) { return R"({"widgets": [{"name": "root"}, )" + w + "]}"; };
    // Some cases sit on limits. 1e400 does not fit a double and already fails as JSON, while 1e30
    // parses and is refused as a rect value. 18446744073709551615 is valid JSON but exceeds the
    // largest signed 64-bit integer, so it cannot be an argument; the lowest signed 64-bit integer
    // is refused as "from". A stamped name needs "{n}", since its copies would otherwise share one
    // name and names must be unique. Errors inside a template quote the name unstamped, as 'r{n}'.
    // The last case builds 100 nested arrays to pass the depth limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The file as a whole.
        {R"({"widgets": [)", "not valid JSON"},
        {R"({"widgets": [{"name": "a", "rect": [1e400, 0, 1, 1]}]})", "not valid JSON"},
        {"[]", "must hold a JSON object"},
        {R"({"widget": []})", "unknown field \"widget\""},
        {R"({"widgets": {"name": "a"}})", "field \"widgets\": must be an array"},
        // A plain widget.
        {in_widgets("3"), "widget #2: must be an object"},
        {in_widgets(R"({"type": "label"})"), "widget #2, field \"name\": is missing"},
        {in_widgets(R"({"name": 7})"), "widget #2, field \"name\""},
        {in_widgets(R"({"name": "a", "type": 5})"), "widget 'a', field \"type\": must be a text"},
        {in_widgets(R"({"name": "a", "type": "tabela"})"), "widget 'a', field \"type\": unknown widget type 'tabela'"},
        {in_widgets(R"({"name": "a", "actve": false})"), "widget 'a', field \"actve\": is not a field of an object"},
        {in_widgets(R"({"name": "a", "type": "label", "on_click": {"handler": "x"}})"),
         "widget 'a', field \"on_click\": is not a field of a label"},
        {in_widgets(R"({"name": "a", "type": "label", "on_close": {"handler": "x"}})"),
         "widget 'a', field \"on_close\": is not a field of a label"},
        {in_widgets(R"({"name": "a", "on_close": {"handler": "x"}})"),
         "widget 'a', field \"on_close\": only a modal panel"},
        {in_widgets(R"({"name": "a", "layout": {"modal": true}, "on_close": {"arg": 1}})"),
         "widget 'a', field \"on_close\": needs a \"handler\""},
        {in_widgets(R"({"name": "a", "parent": 1})"), "widget 'a', field \"parent\""},
        {in_widgets(R"({"name": "a", "parent": "nowhere"})"), "widget 'a', field \"parent\": names 'nowhere'"},
        {in_widgets(R"({"name": "root"})"), "widget 'root', field \"name\": is defined twice"},
        {in_widgets(R"({"name": "a", "rect": [0, 0, 10]})"), "widget 'a', field \"rect\": must be four numbers"},
        {in_widgets(R"({"name": "a", "rect": [0, "0", 10, 10]})"), "widget 'a', field \"rect\": must be four numbers"},
        {in_widgets(R"({"name": "a", "rect": [0, 0, 1e30, 10]})"), "widget 'a', field \"rect\""},
        {in_widgets(R"({"name": "a", "rect": [0, 0, -5, 10]})"), "widget 'a', field \"rect\": a width or height"},
        {in_widgets(R"({"name": "a", "style": {"color": {"r": 1}}})"), "widget 'a', field \"style\": \"color\""},
        {in_widgets(R"({"name": "a", "style": {"background": "#ffffff"}})"),
         "widget 'a', field \"style.background\": '#ffffff' is not a colour role (one of page page_veil surface"},
        {in_widgets(R"({"name": "a", "style": {"color": 3}})"), "field \"style.color\": 3 is not a colour role"},
        {in_widgets(R"({"name": "a", "style": {"border": "Primary"}})"), "field \"style.border\": 'Primary'"},
        {in_widgets(R"({"name": "a", "active": "yes"})"), "widget 'a', field \"active\""},
        {in_widgets(R"({"name": "a", "type": "label", "text": 12})"), "widget 'a', field \"text\""},
        {in_widgets(R"({"name": "a", "type": "dropdown", "options": ["x", 2]})"), "widget 'a', field \"options\""},
        {in_widgets(R"({"name": "a", "type": "dropdown", "options": ["x"], "value": 3})"),
         "widget 'a', field \"value\": must be the index of one of the options"},
        {in_widgets(R"({"name": "a", "type": "slider", "value": "1"})"), "widget 'a', field \"value\": must be a number"},
        {in_widgets(R"({"name": "a", "type": "slider", "min": 5, "max": 1})"), "widget 'a', field \"min\""},
        {in_widgets(R"({"name": "a", "type": "scrollbar", "value": 2})"), "widget 'a', field \"value\""},
        // Layout fields.
        {in_widgets(R"({"name": "a", "layout": [1]})"), "widget 'a', field \"layout\": must be an object"},
        {in_widgets(R"({"name": "a", "rect": [0, 0, 1, 1], "layout": {}})"), "field \"layout\": a widget is placed by \"rect\" or by \"layout\""},
        {in_widgets(R"({"name": "a", "layout": {"widht": 3}})"), "widget 'a', field \"layout.widht\": is not a layout field"},
        {in_widgets(R"({"name": "a", "layout": {"width": "wide"}})"),
         "widget 'a', field \"layout.width\": must be a number from 0 to 1000000, \"content\" or \"fill\""},
        {in_widgets(R"({"name": "a", "layout": {"height": -1}})"), "field \"layout.height\": must be a number"},
        {in_widgets(R"({"name": "a", "layout": {"left": "0"}})"), "field \"layout.left\": must be a number"},
        {in_widgets(R"({"name": "a", "layout": {"top": 1e9}})"), "field \"layout.top\": must be a number within"},
        {in_widgets(R"({"name": "a", "layout": {"max_width": "75em"}})"), "field \"layout.max_width\": must be a number or a count"},
        {in_widgets(R"({"name": "a", "layout": {"max_width": "0ch"}})"), "field \"layout.max_width\""},
        {in_widgets(R"({"name": "a", "layout": {"max_width": 10, "min_width": 20}})"), "field \"layout.min_width\": is above"},
        {in_widgets(R"({"name": "a", "layout": {"grow": -1}})"), "field \"layout.grow\": must be a number from 0"},
        {in_widgets(R"({"name": "a", "layout": {"align": "middle"}})"), "field \"layout.align\": must be \"stretch\""},
        {in_widgets(R"({"name": "a", "layout": {"stack": "diagonal"}})"), "field \"layout.stack\": must be \"vertical\""},
        {in_widgets(R"({"name": "a", "layout": {"float": 1}})"), "field \"layout.float\": must be true or false"},
        {in_widgets(R"({"name": "a", "layout": {"modal": "yes"}})"), "field \"layout.modal\": must be true or false"},
        {in_widgets(R"({"name": "a", "layout": {"padding": [1, 2, 3]}})"), "field \"layout.padding\": must be a number or four"},
        {in_widgets(R"({"name": "a", "layout": {"padding": [1, 2, 3, -4]}})"), "field \"layout.padding\""},
        {in_widgets(R"({"name": "a", "layout": {"stack": "grid", "max_columns": 0}})"), "field \"layout.max_columns\": must be a whole"},
        {in_widgets(R"({"name": "a", "layout": {"stack": "vertical", "column_width": 200}})"),
         "field \"layout.column_width\": belongs to a grid"},
        // Event bindings.
        {in_widgets(R"({"name": "a", "type": "button", "on_click": "open_Livro"})"), "widget 'a', field \"on_click\""},
        {in_widgets(R"({"name": "a", "type": "button", "on_click": {"arg": 1}})"),
         "widget 'a', field \"on_click\": needs a \"handler\""},
        {in_widgets(R"({"name": "a", "type": "button", "on_click": {"handler": 4}})"), "field \"on_click\""},
        {in_widgets(R"({"name": "a", "type": "button", "on_click": {"handler": "h", "arg": [1]}})"),
         "field \"on_click\": \"arg\" must be"},
        {in_widgets(R"({"name": "a", "type": "button", "on_click": {"handler": "h", "arg": 18446744073709551615}})"),
         "field \"on_click\": \"arg\" is too large"},
        {in_widgets(R"({"name": "a", "type": "input_field", "on_change": {"handler": "h", "argument": 1}})"),
         "field \"on_change\": unknown field \"argument\""},
        // Repeat templates.
        {in_widgets(R"({"repeat": {"from": "1", "to": 3}, "widgets": [{"name": "r{n}"}]})"),
         "repeat template #2, field \"repeat\": needs an integer \"from\""},
        {in_widgets(R"({"repeat": {"from": -9223372036854775808, "to": 3}, "widgets": [{"name": "r{n}"}]})"),
         "needs an integer \"from\""},
        {in_widgets(R"({"repeat": {"from": 3, "to": 1}, "widgets": [{"name": "r{n}"}]})"), "\"to\" comes before"},
        {in_widgets(R"({"repeat": {"from": 1, "to": 1000000}, "widgets": [{"name": "r{n}"}]})"),
         "would stamp more than"},
        {in_widgets(R"({"repeat": {"from": 1, "to": 2, "step": [0]}, "widgets": [{"name": "r{n}"}]})"), "\"step\""},
        {in_widgets(R"({"repeat": {"from": 1, "to": 2}, "widgets": []})"), "repeat template #2, field \"widgets\""},
        {in_widgets(R"({"repeat": {"from": 1, "to": 2}, "widgets": [{"name": "r"}]})"),
         "widget 'r', field \"name\": must hold \"{n}\""},
        {in_widgets(R"({"repeat": {"from": 1, "to": 2}, "widgets": [{"name": "r{n}", "rect": [0, 0]}]})"),
         "widget 'r{n}', field \"rect\""},
        {in_widgets(R"({"repeat": {"from": 1, "to": 2}, "widgets": [{"repeat": {"from": 1, "to": 2}}]})"),
         "widget #2.1, field \"repeat\": a repeat template cannot hold another"},
        {in_widgets(R"({"repeat": {"from": 1, "to": 2}, "widgets": [{"name": "r{n}"}], "name": "x"})"),
         "repeat template #2, field \"name\""},
        // Behaviours.
        {R"({"behaviours": {"type": "Book_List"}})", "field \"behaviours\": must be an array"},
        {R"({"behaviours": [{"params": {}}]})", "behaviour #1, field \"type\""},
        {R"({"behaviours": [{"type": "Book_List", "params": [1]}]})", "behaviour 'Book_List', field \"params\""},
        {R"({"behaviours": [{"type": "Book_List", "param": {}}]})", "behaviour #1, field \"param\""},
        {R"({"behaviours": [{"type": "Book_List", "params": {"a": )" + std::string(100, '[') + std::string(100, ']') +
             "}}]}",
         "behaviour 'Book_List', field \"params\": nests deeper"},
    };
    // The second half of each pair is the fragment its error must contain. A new rule in the
    // parser needs only a new pair above.
    for (const auto& [text, names] : cases) {
        auto parsed = parse_scene_text(text, "Broken");
        // A text that is wrongly accepted ends the test here, because there would be no error to
        // examine; the streamed text tells which case it was. The two checks below are not fatal,
        // so wrong wording in one case does not hide the others.
        ASSERT_FALSE(parsed.ok()) << text;
        // The prefix carries the scene name passed in above and is the same for each case, so the
        // table leaves it out. Text parsed directly has no path in its prefix, unlike a scene
        // loaded from a folder.
        EXPECT_THAT(parsed.error(), StartsWith("scene 'Broken': ")) << text;
        // Only the fragment is compared, so the words around it may change freely, but rewording
        // the fragment itself means changing the table too.
        EXPECT_THAT(parsed.error(), HasSubstr(names)) << text;
    }
}

// Covers what the error table cannot: that accepted values land in the right member, and that an
// absent field stays distinguishable from a zero.
TEST(SceneFiles, LayoutFieldsAreReadIntoTheWidgetsLayout)
{
    // The three widgets keep their order in the file, so they are read back below as indices 0, 1
    // and 2. "column" acts as a container with a grid, "title" as a child with offsets and sizes,
    // and "old" is placed by a plain rect. The two max_width values differ on purpose: "75ch" is a
    // count with a unit, 600 a plain number, and each form has its own member.
    auto parsed = parse_scene_text(R"({"widgets": [
        {"name": "column", "layout": {"stack": "grid", "spacing": 8, "padding": [1, 2, 3, 4], "column_width": 300,
                                      "max_columns": 2, "max_width": "75ch"}},
        {"name": "title", "type": "label", "parent": "column",
         "layout": {"left": 16, "right": 0, "width": "fill", "height": "content", "min_height": 40, "grow": 2,
                    "align": "center", "float": true, "modal": true, "max_width": 600}},
        {"name": "old", "rect": [1, 2, 3, 4]}]})",
                                   "Fields");
    // Must be fatal, as the lines below reach into the parsed scene.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const LayoutFields& column = parsed->widgets[0].layout;
    EXPECT_TRUE(column.has_layout);
    EXPECT_EQ(column.stack, StackKind::Grid);
    // The four numbers keep the order they have in the file. Exact comparison is fine here and
    // below, because small whole numbers have exact float values.
    EXPECT_EQ(column.padding, (std::array<float, 4>{1, 2, 3, 4}));
    // The "ch" form is kept as the bare count 75, apart from max_width, which takes plain numbers
    // such as the 600 of "title".
    EXPECT_EQ(column.max_width_ch, 75);
    EXPECT_EQ(column.max_columns, 2);
    const LayoutFields& title = parsed->widgets[1].layout;
    EXPECT_EQ(title.left, 16);
    // An explicit 0 is a real offset, while the "top" that the file never mentions stays empty.
    // Reading a missing offset as 0 would make the two cases look alike.
    EXPECT_EQ(title.right, 0);
    EXPECT_EQ(title.top, std::nullopt);
    // A size can be a word as well as a number, so the kind has to be checked to know which of
    // them was read.
    EXPECT_EQ(title.width.kind, LayoutLength::Kind::Fill);
    EXPECT_EQ(title.height.kind, LayoutLength::Kind::Content);
    EXPECT_EQ(title.align, CrossAlign::Center);
    EXPECT_TRUE(title.floating && title.modal);
    EXPECT_EQ(title.max_width, 600);
    // A widget is placed either by a rect or by a layout, never both, and the two flags record
    // which one the file used.
    EXPECT_TRUE(parsed->widgets[2].layout.has_rect);
    EXPECT_FALSE(parsed->widgets[2].layout.has_layout);
}

// A template stamps its whole group once for each number from "from" to "to", both included,
// replacing "{n}" in names, parents, texts, style values and event arguments. The groups follow
// one another in the list, all of copy 1 before copy 2.
TEST(SceneFiles, RepeatTemplatesStampNumberedWidgetsWithIntegerArguments)
{
    // In nlohmann::json a brace list whose elements are all pairs starting with a string becomes
    // an object, and other lists become arrays. So {0, 100} is an array, while {{"name", "list"}}
    // is an object with one field. Keep this in mind when adding or removing braces here, since a
    // lost pair changes the kind of value without a compile error.
    auto parsed = parse_scene(
        {{"widgets",
          {{{"name", "list"}},
           {{"repeat", {{"from", 1}, {"to", 3}, {"step", {0, 100}}}},
            {"widgets",
             {{{"name", "livro{n}_obj"}, {"parent", "list"}, {"rect", {10, 20, 300, 90}}, {"style", {{"tag", "c{n}"}}}},
              {{"name", "Lesson{n}_Title_txt"}, {"type", "label"}, {"parent", "livro{n}_obj"}, {"rect", {5, 5, 50, 50}},
               {"text", "slot {n}"}},
              {{"name", "open{n}"}, {"type", "button"}, {"parent", "livro{n}_obj"},
               {"on_click", {{"handler", "open_Livro"}, {"arg", "{n}"}}}},
              {{"name", "share{n}"}, {"type", "button"}, {"parent", "list"},
               {"on_click", {{"handler", "share"}, {"arg", "Lesson{n}"}}}}}}}}}},
        "List");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // One plain widget plus 3 copies of 4 template widgets gives 13; the template entry itself
    // does not stay in the list.
    ASSERT_EQ(parsed->widgets.size(), 13u);
    // Copy n starts at index 1 + (n - 1) * 4, so the third starts at 9 and its title, open button
    // and share button follow at 10, 11 and 12.
    const auto& third = parsed->widgets[9];
    EXPECT_EQ(third.name, "livro3_obj");
    // The step is added once for each copy after the first: 20 + 2 * 100 = 220. The widget moves
    // because its parent, "list", lies outside the template.
    EXPECT_FLOAT_EQ(third.rect.y, 220.0f);
    // Replacement also reaches into the style object, not just the fields the parser reads by
    // name.
    EXPECT_EQ(third.style["tag"], "c3");
    EXPECT_EQ(parsed->widgets[10].parent, "livro3_obj");
    EXPECT_EQ(parsed->widgets[10].text, "slot 3");
    EXPECT_FLOAT_EQ(parsed->widgets[10].rect.y, 5.0f) << "children follow their parent and do not move";
    // The quoted "{n}" becomes the integer 3, not the text "3", so a handler that expects a number
    // can be bound from a template.
    EXPECT_EQ(parsed->widgets[11].event.arg, EventArg(3));
    EXPECT_EQ(parsed->widgets[12].event.arg, EventArg("Lesson3")) << "only an arg of exactly {n} becomes a number";
}

// Both loads fail, but callers can tell a scene that does not exist from one that exists and is
// faulty through is_not_found().
TEST(SceneFiles, ErrorsOfAFileNameItAndAMissingFileIsNotFound)
{
    test::TempDir dir;
    // The rect is a single text with four numbers in it, which is valid JSON but not the array the
    // parser asks for, so the failure comes from the field check and not from the JSON reader.
    test::write_file(dir / "Book_List.json", R"({"widgets": [{"name": "livro1_obj", "rect": "0 0 1 1"}]})");
    auto broken = load_scene_file(dir.path(), "Book_List");
    ASSERT_FALSE(broken.ok());
    // The whole message is compared here, unlike in the table test, to pin down how scene name,
    // file path, widget and field are joined. The path is built from the same folder, so the check
    // holds wherever the temporary folder lies.
    EXPECT_EQ(broken.error(), "scene 'Book_List' (" + (dir / "Book_List.json").string() +
                                  "): widget 'livro1_obj', field \"rect\": must be four numbers [x, y, w, h]");
    EXPECT_FALSE(broken.is_not_found());

    // Nothing was written under this name, and the folder is new for this test, so the file cannot
    // exist.
    auto missing = load_scene_file(dir.path(), "Lessons_List");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.is_not_found()) << missing.error();
    EXPECT_THAT(missing.error(), HasSubstr("scene 'Lessons_List' not found"));
}
