/*
 * Checks widgets both inside a small scene and on their own, along with the markup parser behind
 * rich labels. Tests that need parent links or the revision counter build a Scene and give it each
 * widget through a unique_ptr, then work on the reference they get back; the others construct a
 * widget directly. The parser tests compare either the plain text joined from the runs or a
 * compact string that spells out each run's style.
 */
#include "engine/rich_text.h"
#include "engine/scene.h"
#include "engine/widgets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace orv::engine;

TEST(Widgets, ActiveInHierarchyNeedsEveryAncestorActive)
{
    // Parent links are made by the scene; a tiny one holds three generations.
    Scene scene("Tiny");
    // A null parent makes a top-level widget. The returned reference serves as the parent of the
    // next add, so the tree is built from the root down.
    Widget& root = scene.add(std::make_unique<Widget>(WidgetType::Object, "root"), nullptr);
    Widget& panel = scene.add(std::make_unique<Widget>(WidgetType::Object, "panel"), &root);
    Widget& label = scene.add(std::make_unique<Label>("label"), &panel);
    EXPECT_EQ(label.active_in_hierarchy(), true);
    root.set_active(false);
    EXPECT_EQ(label.active_in_hierarchy(), false) << "a hidden grandparent hides it";
    EXPECT_EQ(label.active_self(), true) << "its own flag stays as it was";
    // The root comes back on before the panel goes off, so that the panel alone must account for
    // the label being hidden.
    root.set_active(true);
    panel.set_active(false);
    EXPECT_EQ(label.active_in_hierarchy(), false);
    EXPECT_EQ(root.active_in_hierarchy(), true) << "a hidden child does not hide its parent";
}

TEST(Widgets, EveryVisibleChangeCountsOnceInTheScenesRevisionAndARepeatNotAtAll)
{
    Scene scene("Tiny");
    Widget& root = scene.add(std::make_unique<Widget>(WidgetType::Object, "root"), nullptr);
    // add returns a plain Widget&, so each cast relies on the type created in the same statement;
    // change both together.
    auto& label = static_cast<Label&>(scene.add(std::make_unique<Label>("label"), &root));
    auto& bar = static_cast<Scrollbar&>(scene.add(std::make_unique<Scrollbar>("bar"), &root));
    auto& slider = static_cast<Slider&>(scene.add(std::make_unique<Slider>("slider"), &root));
    auto& dropdown = static_cast<Dropdown&>(scene.add(std::make_unique<Dropdown>("dropdown"), &root));
    auto& field = static_cast<InputField&>(scene.add(std::make_unique<InputField>("field"), &root));
    auto& button = static_cast<Button&>(scene.add(std::make_unique<Button>("button"), &root));
    auto& image = static_cast<RawImage&>(scene.add(std::make_unique<RawImage>("image"), &root));
    // One shared texture serves both calls of its change, so the second call passes an equal
    // pointer and is a repeat.
    auto picture = std::make_shared<Texture>();
    // Each change is a closure so that it can run twice with the same arguments. The order
    // matters: index 1 can be chosen only after the two options are set. The first entry hides the
    // root, so the later changes happen under an inactive ancestor and must count all the same.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"active", [&] { root.set_active(false); }},
        {"disabled", [&] { button.set_disabled(true); }},
        {"text", [&] { label.set_text("Olá"); }},
        {"bar", [&] { bar.set_value(0.5); }},
        {"slider value", [&] { slider.set_value(0.5); }},
        {"slider max", [&] { slider.set_max(2); }},
        {"options", [&] { dropdown.set_options({"a", "b"}); }},
        {"option", [&] { dropdown.set_value(1); }},
        {"field", [&] { field.set_text("Bia"); }},
        {"caption", [&] { button.set_caption("Ir"); }},
        {"texture", [&] { image.set_texture(picture); }},
    };
    for (const auto& [what, change] : changes) {
        // The count is read afresh for each entry, so earlier changes don't matter. A setter that
        // raised the revision without comparing values would reach before + 2 on the second call.
        const std::uint64_t before = scene.revision();
        change();
        EXPECT_EQ(scene.revision(), before + 1) << what;
        change();
        EXPECT_EQ(scene.revision(), before + 1) << what << ", again";
    }
}

TEST(Widgets, SlidersClampAndDropdownsStayWithinTheirOptions)
{
    Slider s("bar");
    // The maximum is set first because values are clamped against it: with 3 as the limit, 7
    // becomes 3 and -1 becomes 0.
    s.set_max(3);
    s.set_value(7);
    EXPECT_DOUBLE_EQ(s.value(), 3);
    s.set_value(-1);
    EXPECT_DOUBLE_EQ(s.value(), 0);
    s.set_value(2);
    s.set_max(1);
    EXPECT_DOUBLE_EQ(s.value(), 1) << "lowering the maximum pulls the value in";

    Dropdown d("books");
    d.set_options({"Gênesis", "Êxodo"});
    EXPECT_TRUE(d.set_value(1)) << "a new index is a change";
    EXPECT_FALSE(d.set_value(1)) << "the same index again is not";
    // Two options allow the indexes 0 and 1. Index 9 must leave the value at 1, which is the last
    // valid index and also the one already chosen.
    d.set_value(9);
    EXPECT_EQ(d.value(), 1);

    Scrollbar bar("Scrollbar_Vertical");
    EXPECT_DOUBLE_EQ(bar.value(), 1.0) << "a scrollbar starts at the top";
    bar.set_value(2);
    EXPECT_DOUBLE_EQ(bar.value(), 1.0);
}

TEST(Widgets, APdfViewersDumpLeavesOutTheQueryOfItsAddress)
{
    PdfViewer viewer("PDF_Viewer");
    viewer.show("https://storage.example/v0/b/o/licao1.pdf?alt=media&token=1b4e28ba-2fa1-11d2-883f-0016d3cca427", 1, 8,
                 nullptr);
    nlohmann::json out;
    viewer.describe(out);
    // The address is kept up to the question mark, so alt=media goes from the dump along with the
    // token.
    EXPECT_EQ(out["source"], "https://storage.example/v0/b/o/licao1.pdf");
    EXPECT_NE(viewer.source().find("token="), std::string::npos) << "the widget itself keeps the whole address";
    EXPECT_EQ(out["page_count"], 8);
}

TEST(Widgets, RichLabelsParseOncePerChangeOfText)
{
    RichLabel label("body");
    label.set_text("<b>Sábado</b>");
    label.runs();
    label.runs();
    // Setting an equal text must not discard the runs already parsed: three calls of runs() around
    // it still add up to one parse.
    label.set_text("<b>Sábado</b>");
    label.runs();
    EXPECT_EQ(label.parse_count(), 1u);
    label.set_text("Domingo");
    EXPECT_EQ(plain_text(label.runs()), "Domingo");
    EXPECT_EQ(label.parse_count(), 2u);
}

TEST(RichText, ParsesKnownTagsAndKeepsEverythingElseAsText)
{
    struct Case {
        const char* markup;
        const char* plain;
    };
    // A tag counts only if its name is known and its value can be read, so <u>, the colour "verde"
    // and the size "abc" stay as typed, and so do closing tags with nothing to close. An unclosed
    // <b> still disappears from the text. In "<<b>>" the first < is text, <b> is a tag and the
    // last > is text again, which leaves "<>".
    for (Case c : {
             Case{"Abril, Maio, Junho 2020<br><b>Adultos</b>", "Abril, Maio, Junho 2020\nAdultos"},
             Case{"<i>a</i><color=#ff0000>b</color><size=40>c</size>", "abc"},
             Case{"<u>sublinhado</u>", "<u>sublinhado</u>"},
             Case{"3 < 4 e 5 > 2", "3 < 4 e 5 > 2"},
             Case{"</b>solto", "</b>solto"},
             Case{"<color=verde>x</color>", "<color=verde>x</color>"},
             Case{"<size=abc>x", "<size=abc>x"},
             Case{"<b>sem fim", "sem fim"},
             Case{"<", "<"},
             Case{"<<b>>", "<>"},
             Case{"1 < 2 < 3 <b>4</b> > 0", "1 < 2 < 3 4 > 0"},
         }) {
        EXPECT_EQ(plain_text(parse_rich_text(c.markup)), c.plain) << c.markup;
    }
}

TEST(RichText, RunsCarryTheirStyle)
{
    // A new run starts where the style changes, which gives a, b, c and d. By d the bold and
    // italic tags are closed, so it carries only its colour and size.
    auto runs = parse_rich_text("a<b>b<i>c</i></b><color=#00ff00><size=30>d</size></color>");
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_FALSE(runs[0].bold);
    EXPECT_TRUE(runs[1].bold);
    EXPECT_FALSE(runs[1].italic);
    EXPECT_TRUE(runs[2].bold && runs[2].italic);
    EXPECT_EQ(runs[3].color, 0x00ff00u);
    EXPECT_EQ(runs[3].size, 30);
    EXPECT_FALSE(runs[3].bold);
}

namespace {

// "text" for a plain run, "text[b i #rrggbb sN]" with only the styles it carries otherwise.
std::string describe_runs(const std::vector<TextRun>& runs)
{
    // Styles are written in a fixed order, whatever the order of the tags, so a bold run inside a
    // colour reads "a[b #abcdef]" even when the colour was opened first.
    std::string out;
    for (const auto& r : runs) {
        if (!out.empty())
            out += ' ';
        out += r.text;
        std::string style;
        auto add = [&](const std::string& s) { style += (style.empty() ? "" : " ") + s; };
        if (r.bold)
            add("b");
        if (r.italic)
            add("i");
        if (r.color) {
            // Eight bytes hold the #, six hex digits and the terminator, so this fits colours up
            // to 0xffffff.
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%06x", static_cast<unsigned>(*r.color));
            add(hex);
        }
        if (r.size)
            add("s" + std::to_string(*r.size));
        if (!style.empty())
            out += "[" + style + "]";
    }
    return out;
}

} // namespace

TEST(RichText, ClosingATagRestoresTheStyleAroundIt)
{
    struct Case {
        const char* markup;
        const char* runs;
    };
    // In "<b>a<b>b</b>c</b>d" the inner close leaves the outer bold open, so a, b and c share one
    // style and must come out as the single run abc[b]. The short form #00f doubles each digit to
    // 0000ff.
    for (Case c : {
             // The same tag nested: closing the inner one goes back to the outer one, not to none.
             Case{"<size=40>a<size=20>b</size>c</size>d", "a[s40] b[s20] c[s40] d"},
             Case{"<color=red>a<color=#00f>b</color>c</color>", "a[#ff0000] b[#0000ff] c[#ff0000]"},
             Case{"<b>a<b>b</b>c</b>d", "abc[b] d"},
             // Overlapping tags: each close ends only its own style.
             Case{"<b>a<i>b</b>c</i>d", "a[b] b[b i] c[i] d"},
             Case{"<color=#ABCDEF><b>a</color>b</b>", "a[b #abcdef] b[b]"},
             // Tag names and colour names in any case; a close of something not open stays text.
             Case{"<B>a</b><COLOR=Green>b</Color>", "a[b] b[#008000]"},
             Case{"<i>a</i></i>", "a[i] </i>"},
         }) {
        EXPECT_EQ(describe_runs(parse_rich_text(c.markup)), c.runs) << c.markup;
    }
}
