// The pointer and the keyboard selecting in text views (engine.h: pointer_down and the Shift keys, routed by interaction.cpp).

#include "engine/engine.h"
#include "engine/catch_point.h"
#include "engine/focus.h"
#include "engine/layout.h"
#include "engine/log.h"
#include "engine/utf8.h"

#include <algorithm>
#include <cmath>

namespace orv::engine {

// Walks the drawn widgets from the top down and stops at the first that decides: a selectable
// label not behind a modal is the answer, and another widget that is opaque or not a plain Object
// ends the search with null. Transparent Objects let the pointer through.
Label* Engine::selectable_at(float x, float y) const
{
    if (!m_scene)
        return nullptr;
    const auto drawn = draw_order(*m_scene);
    // The last drawn is on top; a panel drawn over the label hides it from the pointer.
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
        const Widget& w = **it;
        if (!shows_at(w, x, y))
            continue;
        auto* label = dynamic_cast<Label*>(m_scene->find(w.name()));
        if (label && label->selectable() && !behind_modal(*m_scene, *label))
            return label;
        // Something with a face of its own is over whatever lies under it.
        if (w.type() != WidgetType::Object || opaque(w))
            return nullptr;
    }
    return nullptr;
}

std::vector<TextRun> Engine::measured_runs(const Label& label) const
{
    std::vector<TextRun> runs;
    if (label.type() == WidgetType::RichLabel) {
        runs = static_cast<const RichLabel&>(label).runs();
        // A run's own size is scaled here and kept at 1 or more: 15 at a text scale of 1.5 is 22.5
        // and rounds to 23.
        for (TextRun& r : runs)
            if (r.size)
                r.size = std::max(1, static_cast<int>(std::lround(static_cast<float>(*r.size) * m_text_scale)));
    } else {
        runs.emplace_back();
        runs.back().text = label.text();
    }
    return runs;
}

std::size_t Engine::text_offset_at(const Label& label, float x, float y) const
{
    if (!m_measurer)
        return 0;
    const Rect& f = label.geometry().frame;
    const auto& p = label.layout.padding; // top, right, bottom, left
    // A frame 200 wide with 10 of padding on the right and 20 on the left leaves 170. The floor of
    // 1 matters because the measurer takes a width of 0 or less as unbounded.
    const float width = std::max(1.0f, f.w - p[1] - p[3]);
    const std::size_t offset = m_measurer->offset_at(measured_runs(label), text_style_of(label, m_text_scale), width,
                                                     x - (f.x + p[3]), y - (f.y + p[0]));
    return std::min(offset, label.plain().size());
}

// Keeps the label's name, not a pointer, so apply_reveal can cope with a label that has gone. A
// second request before the next layout replaces the first.
void Engine::reveal_text(const Label& label, std::size_t offset)
{
    m_reveal = Reveal{label.name(), offset};
    // The next layout carries it out, even when nothing else changed.
    m_laid_out.reset();
}

// Needs a pending reveal and a scene. The result tells whether the scroll offset changed; it is
// false too when the label, the measurer or a scrolling ancestor is missing.
bool Engine::apply_reveal()
{
    // The request is taken out before the checks, so one that cannot be met is dropped and not
    // tried again.
    const Reveal reveal = std::move(*m_reveal);
    m_reveal.reset();
    const auto* label = dynamic_cast<const Label*>(m_scene->find(reveal.label));
    if (!label || !m_measurer)
        return false;
    const Widget* view = label->parent();
    while (view && !view->scroll_state())
        view = view->parent();
    if (!view)
        return false;
    const Rect& f = label->geometry().frame;
    const auto& p = label->layout.padding;
    const float width = std::max(1.0f, f.w - p[1] - p[3]);
    const std::size_t offset = std::min(reveal.offset, label->plain().size());
    const float line = m_measurer->line_top(measured_runs(*label), text_style_of(*label, m_text_scale), width, offset);
    const ScrollState& s = *view->scroll_state();
    const float before = s.offset;
    // The frame already has the view's offset taken off; the view's own padding stays above.
    set_scroll_offset(*view, s.offset + (f.y + p[0] + line) - s.viewport.y - view->layout.padding[0]);
    return view->scroll_state()->offset != before;
}

bool Engine::text_pointer_down(float x, float y, int clicks)
{
    m_pointer_label.clear();
    lay_out();
    // A double or triple click skips the links, so linked text can still be selected. A followed
    // link counts as a handled press even if no behaviour takes it.
    if (clicks == 1)
        if (std::string target = link_at(x, y); !target.empty()) {
            offer_link(target);
            return true;
        }
    Label* label = selectable_at(x, y);
    if (!label)
        return false;
    const std::string text = label->plain();
    const std::size_t at = text_offset_at(*label, x, y);
    TextSelection selection;
    if (clicks >= 3)
        selection.select(paragraph_at(text, at));
    else if (clicks == 2)
        selection.select(word_at(text, at));
    else
        selection.move_to(at, false);
    // Another view's selection goes, as only one shows at a time.
    if (auto* last = m_scene->find_as<Label>(m_selected_label); last && last != label)
        last->set_selection({});
    label->set_selection(selection);
    m_pointer_label = label->name();
    m_pointer_x = x;
    m_pointer_y = y;
    m_selected_label = label->name();
    return true;
}

void Engine::text_pointer_drag(float x, float y)
{
    if (!m_scene || m_pointer_label.empty())
        return;
    auto* label = m_scene->find_as<Label>(m_pointer_label);
    // Still where it was pressed, it keeps what the press took (a word, a paragraph).
    if (!label || (x == m_pointer_x && y == m_pointer_y))
        return;
    lay_out();
    TextSelection selection = label->selection();
    selection.move_to(text_offset_at(*label, x, y), true);
    label->set_selection(selection);
}

// The release counts as a last drag, so the selection reaches the point where the button came up;
// it stays on the label afterwards.
void Engine::text_pointer_up(float x, float y)
{
    text_pointer_drag(x, y);
    m_pointer_label.clear();
}

std::string Engine::link_at(float x, float y) const
{
    if (!m_scene)
        return {};
    const auto drawn = draw_order(*m_scene);
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
        const Widget& w = **it;
        if (!shows_at(w, x, y))
            continue;
        if (w.type() == WidgetType::RichLabel && !behind_modal(*m_scene, w)) {
            const auto& label = static_cast<const RichLabel&>(w);
            // Offsets count bytes across the runs in order: with "See " of 4 bytes before a linked
            // "rules" of 5, offsets 4 to 8 give the link and 9 does not.
            const std::size_t at = text_offset_at(label, x, y);
            std::size_t begin = 0;
            for (const TextRun& run : label.runs()) {
                const std::size_t end = begin + run.text.size();
                // The boundary nearest the point lies inside the run, or at its end.
                if (!run.link.empty() && at >= begin && at < end)
                    return run.link;
                begin = end;
            }
        }
        // Whatever has a face of its own ends the search, so a link beneath it is not hit.
        if (w.type() != WidgetType::Object || (w.style.is_object() && w.style.contains("background")))
            return {};
    }
    return {};
}

void Engine::offer_link(const std::string& target)
{
    auto offer = [&](Behaviour& b) {
        if (!b.m_started)
            return false;
        bool taken = false;
        // A handler that threw counts as having taken the link, so the failure does not pass it on
        // to the next behaviour.
        if (!contain(b.culprit("on_link"), [&] { taken = b.on_link(target); }))
            taken = true;
        return taken;
    };
    if (m_scene)
        for (std::size_t i = 0; i < m_scene->m_behaviours.size(); ++i)
            if (offer(*m_scene->m_behaviours[i]))
                return;
    for (std::size_t i = 0; i < m_persistent.size(); ++i)
        if (offer(*m_persistent[i]))
            return;
    log().info("link '" + target + "': no screen follows it");
}

bool Engine::extend_key(const KeyChord& key)
{
    if (!key.shift || (key.key != Key::Left && key.key != Key::Right && key.key != Key::Home && key.key != Key::End))
        return false;
    if (!m_scene)
        return false;
    lay_out();
    // Only a view the user has selected in: until then the keys are the screen's.
    Label* view = text_view();
    // A plain click sets m_selected_label with nothing selected yet, so Shift+Right can start a
    // selection from there.
    if (!view || (view->name() != m_selected_label && view->selection().empty()))
        return false;
    const std::string text = view->plain();
    TextSelection selection = view->selection();
    // The text may have changed since the selection was made, and the caret serves below as an
    // offset into it.
    selection.fit(text);
    std::size_t caret = selection.caret();
    switch (key.key) {
    case Key::Left:
        caret = key.ctrl ? previous_word_start(text, caret) : previous_boundary(text, caret);
        break;
    case Key::Right:
        caret = key.ctrl ? next_word_end(text, caret) : next_boundary(text, caret);
        break;
    // Home and End go to the ends of the whole text, not of the caret's line.
    case Key::Home: caret = 0; break;
    default: caret = text.size(); break;
    }
    selection.move_to(caret, true);
    view->set_selection(selection);
    m_selected_label = view->name();
    return true;
}

} // namespace orv::engine
