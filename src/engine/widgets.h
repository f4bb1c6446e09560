#pragma once

#include "engine/event.h"
#include "engine/rich_text.h"
#include "engine/text_selection.h"
#include "engine/texture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::engine {

enum class WidgetType { Object, Label, RichLabel, RawImage, Scrollbar, Slider, Dropdown, InputField, Button, PdfViewer };

const char* to_string(WidgetType type);

// A box in logical window pixels: a scene file's "rect" (relative to the parent), or a laid-out
// frame (relative to the window).
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// A stretch of a label's plain text drawn over a background of its own (a reader's highlight,
// the verses a reference points at): bytes [begin, end) and the colour role of the background.
struct TextMark {
    std::size_t begin = 0, end = 0;
    std::string role;
    bool operator==(const TextMark&) const = default;
};

// A size given by a scene file's "layout": unset, a number, the content's size, or all the room
// there is.
struct LayoutLength {
    enum class Kind : std::uint8_t { Unset, Fixed, Content, Fill };
    Kind kind = Kind::Unset;
    float value = 0; // logical px, for Fixed
    bool operator==(const LayoutLength&) const = default;
};

enum class StackKind : std::uint8_t { None, Vertical, Horizontal, Grid };
enum class CrossAlign : std::uint8_t { Stretch, Start, Center, End };

// Where a widget goes and how it places its children, as its scene file says. A widget is placed
// either by "rect" (fixed, from the parent's top-left: `has_rect`, the box is Widget::rect) or by
// "layout" (edges and sizes relative to the parent's inner box); one with neither fills its parent.
struct LayoutFields {
    bool has_rect = false;
    bool has_layout = false;
    std::optional<float> left, right, top, bottom; // from the parent's inner box
    LayoutLength width, height;
    float max_width = 0;    // logical px; 0: none
    float max_width_ch = 0; // in characters of the widget's own font ("75ch"); 0: none
    float min_width = 0, min_height = 0;
    float grow = 0; // share of a stack's free space along its axis
    CrossAlign align = CrossAlign::Stretch;
    bool floating = false; // out of the parent's stack, placed by its edges
    bool modal = false;    // a panel over the screen: one layer up, and it traps the focus
    // As a container.
    StackKind stack = StackKind::None;
    float spacing = 0;
    std::array<float, 4> padding{}; // top, right, bottom, left
    float column_width = 0;         // a grid's narrowest column
    int max_columns = 3;
    bool operator==(const LayoutFields&) const = default;
};

// Where the layout put a widget.
struct Geometry {
    Rect frame;                  // where it is drawn, logical window px, ancestors' scrolling applied
    std::optional<Rect> visible; // frame cut by every scroll view / clip box around it and the window; nullopt when none shows
    int layer = 0;               // 0 the screen; +1 inside each modal/float panel; popups higher
    bool clipped = false;        // lines of its text are cut off by its box ("…" is not clipping)
    bool operator==(const Geometry&) const = default;
};

// A scroll view's position. `viewport` is the view's frame; `content` the height its children
// take; the offset runs from 0 (top) to `max_offset` (content - viewport height, at least 0).
struct ScrollState {
    float offset = 0, content = 0, max_offset = 0;
    Rect viewport;
    bool operator==(const ScrollState&) const = default;
};

// A node of a scene's widget tree. Every widget is also a plain object: it can be shown and hidden
// and holds children. Widgets are owned by their scene and live exactly as long as it does.
class Widget {
public:
    Widget(WidgetType type, std::string name) : m_type(type), m_name(std::move(name)) {}
    virtual ~Widget() = default;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    WidgetType type() const { return m_type; }
    const std::string& name() const { return m_name; }
    Widget* parent() const { return m_parent; }
    const std::vector<Widget*>& children() const { return m_children; }

    // The object's own flag, as the scene file or a behaviour set it.
    bool active_self() const { return m_active; }
    void set_active(bool active)
    {
        if (active != m_active) {
            m_active = active;
            changed();
        }
    }
    // Shown only when it and every ancestor are active.
    bool active_in_hierarchy() const;

    // An inert widget looks disabled, refuses clicks and is skipped by the focus.
    bool disabled() const { return m_disabled; }
    void set_disabled(bool disabled)
    {
        if (disabled != m_disabled) {
            m_disabled = disabled;
            changed();
        }
    }
    // A widget at the end of its range (the next-day button on the last day) is drawn as a
    // disabled one is, so the reader sees there is no further to go, yet it still answers a
    // click or a key with what its handler does there.
    bool muted() const { return m_muted; }
    void set_muted(bool muted)
    {
        if (muted != m_muted) {
            m_muted = muted;
            changed();
        }
    }
    bool modal() const { return layout.modal; }
    // A modal panel's way out (the scene file's "on_close"): Escape fires it while the panel is
    // the topmost one shown.
    EventBinding on_close;

    Rect rect; // the scene file's "rect", when layout.has_rect
    LayoutFields layout;
    nlohmann::json style; // free-form styling read by the renderer (colour, font size, align …)

    // To be called after changing `rect`, `layout` or `style` in place, so the next layout step
    // sees the change.
    void layout_changed() { changed(); }
    // Where the last layout step put it (engine.h: Engine::lay_out).
    const Geometry& geometry() const { return m_geometry; }
    // Non-null for scroll views only (style "scroll": "vertical"), once laid out.
    const ScrollState* scroll_state() const { return m_scroll ? &*m_scroll : nullptr; }

    // Fills `out` with the widget's state for the automation protocol's `dump`.
    virtual void describe(nlohmann::json& out) const;

protected:
    // Every change a user could see counts once in the scene's revision.
    void changed()
    {
        if (m_changes)
            ++*m_changes;
    }

private:
    friend class Scene;
    friend class Layout;
    friend class Engine;
    WidgetType m_type;
    std::string m_name;
    Widget* m_parent = nullptr;
    std::vector<Widget*> m_children;
    bool m_active = true;
    bool m_disabled = false;
    bool m_muted = false;
    Geometry m_geometry;
    std::optional<ScrollState> m_scroll;
    std::uint64_t* m_changes = nullptr; // the scene's revision
};

class Label : public Widget {
public:
    explicit Label(std::string name, WidgetType type = WidgetType::Label) : Widget(type, std::move(name)) {}
    const std::string& text() const { return m_text; }
    // Assigning the same text again costs one comparison, so screens may set labels every frame.
    void set_text(std::string_view text)
    {
        if (text != m_text) {
            m_text.assign(text);
            ++m_revision;
            m_selection = {}; // a new text starts unselected, and unmarked
            m_marks.clear();
            changed();
        }
    }
    // Increases on every change of text; renderers and caches key on it.
    std::uint64_t revision() const { return m_revision; }
    void describe(nlohmann::json& out) const override;

    // The text as read and copied: a rich label's without its markup.
    virtual std::string plain() const { return m_text; }
    // Whether the user may select and copy the text (style "selectable": true), as in a reader.
    bool selectable() const;
    // The selected part, in bytes of plain(); empty when nothing is selected.
    const TextSelection& selection() const { return m_selection; }
    void set_selection(const TextSelection& selection)
    {
        if (selection != m_selection) {
            m_selection = selection;
            changed();
        }
    }

    // The marked stretches, in bytes of plain(), drawn under the selection; a new text drops them.
    const std::vector<TextMark>& marks() const { return m_marks; }
    void set_marks(std::vector<TextMark> marks)
    {
        if (marks != m_marks) {
            m_marks = std::move(marks);
            changed();
        }
    }

private:
    std::string m_text;
    std::uint64_t m_revision = 0;
    TextSelection m_selection;
    std::vector<TextMark> m_marks;
};

// A label whose text carries markup. The markup is parsed once per change of text, on first
// use after the change, never per frame.
class RichLabel final : public Label {
public:
    explicit RichLabel(std::string name) : Label(std::move(name), WidgetType::RichLabel) {}
    const std::vector<TextRun>& runs() const;
    std::uint64_t parse_count() const { return m_parses; }
    void describe(nlohmann::json& out) const override;
    std::string plain() const override;

private:
    mutable std::vector<TextRun> m_runs;
    mutable std::uint64_t m_parsed_revision = ~std::uint64_t{0};
    mutable std::uint64_t m_parses = 0;
};

class RawImage final : public Widget {
public:
    explicit RawImage(std::string name) : Widget(WidgetType::RawImage, std::move(name)) {}
    const TexturePtr& texture() const { return m_texture; }
    void set_texture(TexturePtr texture)
    {
        if (texture != m_texture) {
            m_texture = std::move(texture);
            changed();
        }
    }
    void describe(nlohmann::json& out) const override;

private:
    TexturePtr m_texture;
};

// A widget that reports changes of its value through a bound event.
class ValueWidget : public Widget {
public:
    using Widget::Widget;
    EventBinding on_change;
};

// Scroll position from 0 (bottom) to 1 (top).
class Scrollbar final : public ValueWidget {
public:
    explicit Scrollbar(std::string name) : ValueWidget(WidgetType::Scrollbar, std::move(name)) {}
    double value() const { return m_value; }
    void set_value(double v);
    void describe(nlohmann::json& out) const override;

private:
    double m_value = 1.0;
};

class Slider final : public ValueWidget {
public:
    explicit Slider(std::string name) : ValueWidget(WidgetType::Slider, std::move(name)) {}
    double min() const { return m_min; }
    double max() const { return m_max; }
    double value() const { return m_value; }
    // Bounds first, then the value, which is always clamped into [min, max].
    void set_min(double v);
    void set_max(double v);
    void set_value(double v);
    void describe(nlohmann::json& out) const override;

private:
    double m_min = 0, m_max = 1, m_value = 0;
};

class Dropdown final : public ValueWidget {
public:
    explicit Dropdown(std::string name) : ValueWidget(WidgetType::Dropdown, std::move(name)) {}
    const std::vector<std::string>& options() const { return m_options; }
    void set_options(std::vector<std::string> options);
    int value() const { return m_value; }
    // Clamped to the options; returns whether the value changed.
    bool set_value(int index);
    void describe(nlohmann::json& out) const override;

private:
    std::vector<std::string> m_options;
    int m_value = 0;
};

class InputField final : public ValueWidget {
public:
    explicit InputField(std::string name) : ValueWidget(WidgetType::InputField, std::move(name)) {}
    const std::string& text() const { return m_text; }
    void set_text(std::string text)
    {
        if (text != m_text) {
            m_text = std::move(text);
            changed();
        }
    }
    void describe(nlohmann::json& out) const override;

private:
    std::string m_text;
};

class Button final : public Widget {
public:
    explicit Button(std::string name) : Widget(WidgetType::Button, std::move(name)) {}
    EventBinding on_click;
    // The text the window draws on the button, from the scene file; behaviours label buttons
    // through child labels instead, so it is not part of the automation dump.
    const std::string& caption() const { return m_caption; }
    void set_caption(std::string caption)
    {
        if (caption != m_caption) {
            m_caption = std::move(caption);
            changed();
        }
    }
    void describe(nlohmann::json& out) const override;

private:
    std::string m_caption;
};

// Shows one page of a PDF document. The engine keeps what to show; loading and rendering the
// document is the app's business, through the platform's PDF service.
class PdfViewer final : public Widget {
public:
    explicit PdfViewer(std::string name) : Widget(WidgetType::PdfViewer, std::move(name)) {}
    const std::string& source() const { return m_source; }
    int page() const { return m_page; }
    int page_count() const { return m_page_count; }
    void show(std::string source, int page, int page_count, TexturePtr rendered)
    {
        // Another document opens at the page asked for (counted from 1), fitted to the width.
        if (source != m_source)
            m_view = PdfView{std::max(0, page - 1)};
        m_source = std::move(source);
        m_page = page;
        m_page_count = page_count;
        m_rendered = std::move(rendered);
        changed();
    }
    const TexturePtr& rendered() const { return m_rendered; }
    void describe(nlohmann::json& out) const override;

    // What the reader has made of the document: the page shown (from 0), the zoom (1 = the page
    // fits the viewer's width) and how far the zoomed page lies left of and above the viewer's
    // edges. The engine's interaction moves it (engine/interaction.h); the renderer draws it.
    struct PdfView {
        int page = 0;
        float zoom = 1;
        float offset_x = 0, offset_y = 0;
        bool operator==(const PdfView&) const = default;
    };
    const PdfView& view() const { return m_view; }
    void set_view(const PdfView& view)
    {
        if (view != m_view) {
            m_view = view;
            changed();
        }
    }

private:
    PdfView m_view;
    std::string m_source;
    int m_page = 0;
    int m_page_count = 0;
    TexturePtr m_rendered;
};

} // namespace orv::engine
