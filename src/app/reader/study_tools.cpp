/*
 * Turns a text selection into highlights and notes, and draws them back as marks on the same
 * label. A screen calls show() with a place; from then on update() checks the label's revision and
 * selection and switches the bar, the remove button and the note line to match. The handlers
 * change the annotation service and then redraw, so m_highlights holds what the last drawing
 * fetched, and highlight_at_selection() searches that copy. Opening the note panel fixes its
 * target, which save_note() writes to and cancel_note() forgets.
 */
#include "app/reader/study_tools.h"

#include "app/notes/annotation_service.h"
#include "engine/scene.h"

#include <algorithm>
#include <stdexcept>

namespace orv::app {

namespace {

// Throws rather than returning null, so a scene without the widget, or with one of another kind,
// fails while the tools are being built and the reference members are bound to real widgets.
template <class W>
W& find(engine::Scene& scene, std::string_view name)
{
    W* w = scene.find_as<W>(name);
    if (!w)
        throw std::runtime_error("scene '" + scene.name() + "' has no widget '" + std::string(name) + "' of the kind the highlight tools need");
    return *w;
}

} // namespace

StudyTools::StudyTools(notes::AnnotationService& notes, engine::Scene& scene, const std::string& text_label)
    : m_notes(notes), m_text(find<engine::Label>(scene, text_label)),
      m_bar(find<engine::Widget>(scene, "Selection_bar_obj")), m_note_panel(find<engine::Widget>(scene, "Note_Panel")),
      m_remove(find<engine::Widget>(scene, "Remove_highlight_btn")),
      m_note_text(find<engine::Label>(scene, "Highlight_note_txt")),
      m_note_input(find<engine::InputField>(scene, "Note_input"))
{
}

void StudyTools::bind_handlers(const std::function<void(std::string, Handler)>& bind)
{
    bind("Mark_highlight", [this](const engine::EventArg& arg) {
        const auto colour = notes::colour_named(arg.as_string());
        if (!colour)
            throw std::invalid_argument("there is no highlight colour '" + arg.as_string() + "'");
        highlight(*colour);
    });
    bind("Open_highlight_note", [this](const engine::EventArg&) { open_note(); });
    bind("Save_highlight_note", [this](const engine::EventArg&) { save_note(); });
    bind("Cancel_highlight_note", [this](const engine::EventArg&) { cancel_note(); });
    bind("Remove_highlight", [this](const engine::EventArg&) { remove_highlight(); });
}

std::string_view StudyTools::mark_role(notes::Colour colour)
{
    switch (colour) {
    case notes::Colour::Amarelo: return "highlight_yellow";
    case notes::Colour::Verde: return "highlight_green";
    case notes::Colour::Azul: return "highlight_blue";
    case notes::Colour::Rosa: return "highlight_pink";
    }
    // Reached only by a value outside the four enumerators.
    return "highlight_yellow";
}

void StudyTools::show(const notes::Place& place, std::vector<engine::TextMark> base_marks)
{
    m_place = place;
    m_base_marks = std::move(base_marks);
    redraw();
}

// Dropping the place is what turns the tools off: without one, highlight(), open_note() and
// save_note() change no annotation, and update() keeps the bar hidden.
void StudyTools::hide()
{
    m_place.reset();
    m_highlights.clear();
    m_bar.set_active(false);
    m_note_panel.set_active(false);
}

void StudyTools::redraw()
{
    m_dirty = false;
    engine::Label& label = text();
    m_drawn_text_revision = label.revision();
    std::vector<engine::TextMark> marks = m_base_marks;
    m_highlights.clear();
    if (m_place) {
        // The ranges are asked for against the text now in the label, because they become mark
        // positions in it.
        m_highlights = m_notes.highlights_in(*m_place, label.plain());
        for (const auto& h : m_highlights)
            marks.push_back({h.range.begin, h.range.end, std::string(mark_role(h.colour))});
    }
    label.set_marks(std::move(marks));
}

std::optional<engine::TextRange> StudyTools::selected() const
{
    const engine::Label& label = text();
    if (label.selection().empty())
        return std::nullopt;
    return label.selection().range();
}

std::optional<notes::Highlight> StudyTools::highlight_at_selection() const
{
    const auto range = selected();
    if (!range)
        return std::nullopt;
    // The selection must lie wholly inside: with a highlight at 10 to 20, a selection of 12 to 20
    // matches and 12 to 21 does not. If several contain it, the first in the list wins.
    for (const auto& h : m_highlights)
        if (h.range.begin <= range->begin && range->end <= h.range.end)
            return h;
    return std::nullopt;
}

bool StudyTools::bar_shown() const { return m_bar.active_self(); }

void StudyTools::update()
{
    // A text set again since the last drawing has lost its marks.
    if (m_dirty || (m_place && text().revision() != m_drawn_text_revision))
        redraw();
    const bool selecting = m_place && selected().has_value();
    m_bar.set_active(selecting);
    if (!selecting)
        return;
    const auto inside = highlight_at_selection();
    m_remove.set_active(inside.has_value());
    engine::Label& note = m_note_text;
    note.set_text(inside ? inside->note : std::string());
    note.set_active(inside && !inside->note.empty());
}

void StudyTools::highlight(notes::Colour colour)
{
    const auto range = selected();
    if (!m_place || !range)
        return;
    // A colour picked inside a highlight recolours it rather than laying a second one over it.
    if (const auto inside = highlight_at_selection())
        m_notes.set_highlight_colour(inside->id, colour);
    else
        m_notes.add_highlight(*m_place, text().plain(), *range, colour);
    redraw();
}

void StudyTools::remove_highlight()
{
    if (const auto inside = highlight_at_selection()) {
        m_notes.remove_highlight(inside->id);
        redraw();
    }
}

void StudyTools::open_note()
{
    const auto range = selected();
    if (!m_place || !range)
        return;
    const auto inside = highlight_at_selection();
    // The target is fixed now, and save_note() uses it instead of the selection at the time of
    // saving.
    m_note_highlight = inside ? std::optional<std::string>(inside->id) : std::nullopt;
    m_note_range = range;
    m_note_input.set_text(inside ? inside->note : std::string());
    m_note_panel.set_active(true);
}

void StudyTools::save_note()
{
    std::string note = m_note_input.text();
    if (m_place) {
        // open_note() stores the range in both cases, so the id has to be tested first; otherwise
        // editing a note would add a second highlight.
        if (m_note_highlight)
            m_notes.set_highlight_note(*m_note_highlight, std::move(note));
        else if (m_note_range)
            // A note written on a plain stretch makes it a highlight of the first colour.
            m_notes.add_highlight(*m_place, text().plain(), *m_note_range, notes::Colour::Amarelo, std::move(note));
        redraw();
    }
    // Runs without a place too, so the panel closes and the target is forgotten either way.
    cancel_note();
}

void StudyTools::cancel_note()
{
    m_note_highlight.reset();
    m_note_range.reset();
    m_note_panel.set_active(false);
}

} // namespace orv::app
