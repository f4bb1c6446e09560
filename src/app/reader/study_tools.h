#pragma once

#include "app/notes/place.h"
#include "app/notes/records.h"
#include "engine/widgets.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::engine {
class Engine;
class Scene;
} // namespace orv::engine

namespace orv::app::notes {
class AnnotationService;
}

namespace orv::app {

// The highlight tools a reading screen shares: the bar of buttons that shows while its text is
// selected, the small panel that writes a highlight's note, and the highlights drawn as marks
// under the text. The screen owns one, binds its handlers (bind_handlers) and calls update()
// every frame; the widgets come from the screen's scene file under the names below.
//
//   Selection_bar_obj         shown while the text has a selection (a part of the screen's
//                             layout, not over it, so it never covers the selected text)
//   Highlight_note_txt        the note of the highlight the selection lies in, when it has one
//   Remove_highlight_btn      shown when the selection lies in a highlight
//   Note_Panel, Note_input    the modal panel with the note's field
//
// Handlers: "Mark_highlight" (argument: the colour's name, "amarelo" …), "Open_highlight_note",
// "Save_highlight_note", "Cancel_highlight_note", "Remove_highlight". Everything runs on the main
// thread; changes go to the annotation service, which keeps them in memory and writes them on
// its own writer.
class StudyTools {
public:
    using Handler = std::function<void(const engine::EventArg&)>;

    StudyTools(notes::AnnotationService& notes, engine::Scene& scene, const std::string& text_label);

    void bind_handlers(const std::function<void(std::string, Handler)>& bind);

    // The place whose text the label now shows. `base_marks` are the screen's own marks (the
    // verses a reference points at), drawn with the highlights; redraws at once.
    void show(const notes::Place& place, std::vector<engine::TextMark> base_marks = {});
    // Hides every tool until the next show() (a notice replaces the reading).
    void hide();
    // Shows or hides the bar with the selection, and redraws when the annotations changed.
    void update();
    // Asks for a redraw on the next update(), as the service's `changed` does.
    void mark_dirty() { m_dirty = true; }

    void highlight(notes::Colour colour);
    void remove_highlight();
    void open_note();
    void save_note();
    void cancel_note();

    // The highlight the selection lies in, if any.
    std::optional<notes::Highlight> highlight_at_selection() const;
    // The highlights as last drawn.
    const std::vector<notes::Highlight>& highlights() const { return m_highlights; }
    bool bar_shown() const;

    // The role a highlight of `colour` is drawn with.
    static std::string_view mark_role(notes::Colour colour);

private:
    engine::Label& text() const { return m_text; }
    void redraw();
    std::optional<engine::TextRange> selected() const;

    notes::AnnotationService& m_notes;
    // The scene's widgets the tools work with, found once: they live as long as the scene.
    engine::Label& m_text;
    engine::Widget& m_bar;
    engine::Widget& m_note_panel;
    engine::Widget& m_remove;
    engine::Label& m_note_text;
    engine::InputField& m_note_input;
    std::optional<notes::Place> m_place;
    std::vector<engine::TextMark> m_base_marks;
    std::vector<notes::Highlight> m_highlights;
    bool m_dirty = false;
    // What the note panel writes to: the highlight being edited, or the stretch a new one takes.
    std::optional<std::string> m_note_highlight;
    std::optional<engine::TextRange> m_note_range;
    std::uint64_t m_drawn_text_revision = 0;
};

} // namespace orv::app
