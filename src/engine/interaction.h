#pragma once

#include "engine/keys.h"
#include "engine/widgets.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orv::engine {

class Engine;

// What one notch of the wheel, or one press of an arrow key, scrolls (logical pixels).
inline constexpr float wheel_step = 60;
// How far the pointer must travel before a press on scrolling content (or a PDF page) becomes
// a drag of it, and no longer a click.
inline constexpr float drag_threshold = 7;
// The text scale step of Ctrl+plus / Ctrl+minus.
inline constexpr float text_scale_step = 1.1f;
// The PDF viewer's zoom: 1 fits the page to the viewer's width.
inline constexpr float pdf_zoom_step = 0.25f;
inline constexpr float pdf_max_zoom = 4;
// A dropdown's open list shows at most this many options at once; the rest scroll.
inline constexpr int dropdown_rows = 8;
// The room left and right of an option's text in a dropdown and of an input field's text.
inline constexpr float field_padding = 10;
// The shortest scrollbar thumb.
inline constexpr float min_thumb = 24;

// Text scales move along the powers of the step, so that going up and back down lands on 1 again.
float stepped_text_scale(float scale, int steps);

// Where a PDF viewer of a given frame shows its page and its controls: the page above a bar of
// previous and next at the left and zoom out and in at the right, the page number between them.
struct PdfControls {
    Rect page_area, bar, previous, next, zoom_out, zoom_in;
};
PdfControls pdf_controls(const Rect& viewer);

// The grip of a scrollbar of the given box that a scroll view follows: the whole width of the
// bar, its length the share of the content the view shows, its place the view's offset.
Rect scroll_thumb(const Rect& bar, const ScrollState& view);

// The pointer and the keyboard on the widgets of the engine's scene: hover and press, a click as
// a press and a release on one target, a dropdown's list, the field being edited, scroll views
// (wheel, keys, a drag of the content, a drag of a bar's thumb), PDF viewers (page, zoom, pan)
// and the back key. Front ends only forward raw events to the engine (engine.h) and draw from
// the state read here; headless runs go the same way. All geometry is the engine's own layout,
// in logical window pixels. Owned by the engine; main thread only.
class Interaction {
public:
    explicit Interaction(Engine& engine) : m_engine(engine) {}
    Interaction(const Interaction&) = delete;
    Interaction& operator=(const Interaction&) = delete;

    // The widget under the pointer that shows it (a button, dropdown or field not inert), and the
    // button held down under it.
    const Widget* hovered() const { return m_hovered; }
    const Widget* pressed() const { return m_pressed; }
    // The scroll view whose bar's thumb is being dragged.
    const Widget* dragging_scroll() const { return m_dragging_scroll; }

    // A dropdown's open list, laid out by the engine over everything else: under the dropdown,
    // over it when the canvas ends first, or wherever it fits; at least as wide as its widest
    // option; one row per option, `scroll` pixels of them scrolled away.
    struct Popup {
        const Dropdown* dropdown = nullptr;
        Rect list;
        float row_height = 0;
        int highlight = -1;
        float scroll = 0, max_scroll = 0;
        // The row of option `index`, cut to the list (empty when scrolled out of it).
        Rect row(int index) const;
    };
    const std::optional<Popup>& popup() const { return m_popup; }

    // The input field being edited: caret and anchor as byte offsets into its text (on UTF-8
    // character boundaries), what an input method is composing at the caret, and the engine time
    // of the caret's last move, from which it blinks.
    struct Editing {
        const InputField* field = nullptr;
        std::size_t caret = 0, anchor = 0;
        std::string composition;
        double caret_moved_at = 0;
    };
    const std::optional<Editing>& editing() const { return m_editing; }

    // Bumped by every change of the state above (and of the PDF views), so that a front end knows
    // a redraw is due.
    std::uint64_t revision() const { return m_revision; }

    // The shape (height over width) of the pages of a PDF viewer's document as drawn; until a
    // front end says, a standing A4 sheet.
    void set_pdf_page_aspect(const PdfViewer& viewer, float aspect);
    // The pages of a viewer's document once its front end knows them (the widget's own count
    // otherwise).
    std::function<int(const PdfViewer&)> pdf_page_count;

    // Raw events, in logical window pixels (engine.h forwards its entry points here).
    bool pointer_down(float x, float y, int clicks);
    void pointer_move(float x, float y);
    void pointer_up(float x, float y);
    void pointer_left();
    bool wheel(float x, float y, float notches, float sideways, bool ctrl, bool shift);
    // `raw`: from a keyboard, where Escape and Backspace not used otherwise hold the back key and
    // a repeated Return presses nothing.
    bool key(const KeyChord& chord, bool raw, bool repeat);
    void key_up(const KeyChord& chord);
    void text_input(std::string_view text);
    void composition(std::string_view text);
    // The back key of a phone: held while any key holding it is down; a tap quicker than a frame
    // is still seen by one frame (frame_ran lets it go).
    void back_key(Key source, bool down);
    void release_keys();
    void frame_ran();

    // Starts or stops editing a field, as a click on it or Return on it does.
    void start_editing(const InputField& field);
    void stop_editing();
    void open_popup(const Dropdown& dropdown);
    void close_popup();
    // Opens a dropdown's list or edits a field, for a click or Return on them; clicks a button.
    void activate(const Widget& widget);

    // The page, zoom and offsets of a PDF viewer, and the page controls.
    bool pan_pdf(const PdfViewer& viewer, float dx, float dy);
    void zoom_pdf(const PdfViewer& viewer, float zoom, std::optional<std::pair<float, float>> around);
    bool turn_pdf_page(const PdfViewer& viewer, int delta, bool from_bottom);
    // The zoomed page's size, and the part of the viewer it shows in.
    struct PdfFrame {
        Rect area;
        float page_w = 0, page_h = 0;
    };
    PdfFrame pdf_frame(const PdfViewer& viewer) const;

    // Forgets everything that names widgets (the scene goes).
    void forget_scene();
    // After a layout pass that changed something: the open list follows its dropdown (and closes
    // with it), and what went out of sight is no longer hovered, pressed or edited.
    void laid_out();

private:
    enum class Hit { None, Widget, Option, PdfPrevious, PdfNext, PdfZoomIn, PdfZoomOut };
    struct Target {
        Hit hit = Hit::None;
        const Widget* widget = nullptr;
        int index = -1;
        bool operator==(const Target&) const = default;
    };
    struct Press {
        Target target;
        float x = 0, y = 0;
        const Widget* scroll_view = nullptr;
        float start_offset = 0;
        bool dragging = false;
        std::optional<float> thumb_grab;
        const PdfViewer* pdf = nullptr;
        float pdf_x = 0, pdf_y = 0;
        bool selecting = false;
    };

    Target target_at(float x, float y) const;
    const Widget* topmost_at(float x, float y) const;
    const Widget* scroll_view_under(float x, float y) const;
    const PdfViewer* shown_pdf_viewer() const;
    bool behind_modal(const Widget& widget) const;
    void activate(const Target& target);
    void set_hovered(const Widget* widget);
    void set_pressed(const Widget* widget);
    void changed() { ++m_revision; }

    bool editing_key(const KeyChord& chord);
    bool popup_key(const KeyChord& chord);
    bool pdf_key(const PdfViewer& viewer, const KeyChord& chord);
    bool scroll_key(const KeyChord& chord);
    void commit(std::string text, std::size_t caret);
    void caret_moved();
    void move_highlight(int delta);
    void lay_out_popup();

    float offset_of(const Widget& view) const;
    void set_offset(const Widget& view, float offset);
    void drag_thumb(const Widget& view, float y, float grab);
    const Scrollbar* bar_of(const Widget& view) const;

    Engine& m_engine;
    const Widget* m_hovered = nullptr;
    const Widget* m_pressed = nullptr;
    const Widget* m_dragging_scroll = nullptr;
    std::optional<Popup> m_popup;
    std::optional<Editing> m_editing;
    std::optional<Press> m_press;
    float m_pointer_x = -1, m_pointer_y = -1;
    std::map<std::string, float, std::less<>> m_pdf_aspect;
    bool m_back_escape = false, m_back_backspace = false;
    bool m_back_unseen = false, m_back_release_pending = false;
    std::uint64_t m_revision = 0;
};

} // namespace orv::engine
