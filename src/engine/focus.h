#pragma once

#include "engine/widgets.h"

#include <cstdint>
#include <vector>

namespace orv::engine {

class Scene;

// The kinds of widget the keyboard reaches: buttons, dropdowns, input fields and sliders, and
// rich labels that hold links (each link a stop of its own, engine.h: focus_next).
bool takes_focus(const Widget& widget);

// The widgets of a scene that are shown, in the order they are drawn: the scene's tree depth
// first, and the panels of each higher layer over the whole layer under them.
std::vector<const Widget*> draw_order(const Scene& scene);
// Whether some of `widget` shows at a point of the window (its visible part holds it).
bool shows_at(const Widget& widget, float x, float y);
// Whether a widget has a face of its own (an object with a background, the PDF viewer), which
// hides what is drawn under it from the pointer.
bool opaque(const Widget& widget);

// The modal panel drawn over all the others while any of it shows, or null.
const Widget* topmost_modal(const Scene& scene);
// Whether a modal panel shows and `widget` lies outside it: then it answers neither the pointer
// nor the keyboard.
bool behind_modal(const Scene& scene, const Widget& widget);

// Whether the keyboard may reach `widget` now: one of the kinds above, active in the hierarchy,
// not inert, not behind the topmost modal, and with some of it shown (or in a scroll view that
// shows, which scrolls it into sight) where no panel of the scene covers it.
bool focusable(const Scene& scene, const Widget& widget);

// The focusable widgets of a scene in Tab order: reading order of their laid-out frames, rows from
// the top and each row from the left. A scroll view's content takes the view's place in that
// order and goes by where it lies in the content inside it, so that scrolling does not reshuffle
// it. `keep`, when given, is placed in the order even when it is no longer focusable (the widget
// Tab moves on from). Reads the geometry of the last layout pass.
std::vector<const Widget*> focus_order(const Scene& scene, const Widget* keep = nullptr);

// The keyboard focus of the current scene (owned by the engine, engine.h). It names a widget of
// that scene or nothing; the engine drops it when the scene goes, and when its widget goes
// inactive or inert (Tab then goes on from where it was).
class Focus {
public:
    const Widget* widget() const { return m_widget; }
    // Which link of a rich label the focus is on (0 the first in reading order), or -1: the
    // widget as a whole.
    int link() const { return m_link; }
    // The ring is shown once the keyboard moved the focus, as desktop toolkits do, so that a
    // mouse user never sees it; a front end puts it away on a press of the pointer.
    bool ring_shown() const { return m_ring; }
    void show_ring(bool shown);
    // Bumped by every change of the focused widget or of its ring: a front end redraws on it.
    std::uint64_t revision() const { return m_revision; }

    void set(const Widget* widget, bool ring, int link = -1);
    void clear();
    // Drops a focus whose widget went inactive or inert, remembering where it was.
    void check();
    // Where Tab moves on from: the focused widget, or the one the focus was dropped from.
    const Widget* current() const { return m_widget ? m_widget : m_dropped; }
    // The next (or previous) one in `order` after current(), wrapping; null when the order is
    // empty or holds current() alone.
    const Widget* next(const std::vector<const Widget*>& order, bool backwards) const;

private:
    const Widget* m_widget = nullptr;
    int m_link = -1;
    const Widget* m_dropped = nullptr;
    bool m_ring = false;
    std::uint64_t m_revision = 0;
};

} // namespace orv::engine
