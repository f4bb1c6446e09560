#pragma once

#include "app/bible/database_bible.h"
#include "app/bible/references.h"
#include "app/notes/place.h"
#include "app/reader/study_tools.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrum {

// The chapter view: a heading with the book's name and chapter, and the chapter's verses, each
// numbered in bold, in a scroll view. It takes the chooser's choice once, when it starts; the
// back key returns to the chooser.
//
// Opened at a reference (open_Bible_at), it marks the verses the reference names, scrolls to the
// first of them, and its back key returns to the screen that opened it. Its text is studied as
// the reader's is: highlights and notes on a selection (orv::app::StudyTools), a bookmark of a
// verse, and the verse at the top of the view kept as the last reading.
class Bible_reader final : public Database_Bible {
public:
    // Copies of the chooser's choice, kept for the life of the process.
    inline static int Selected_Book_index = 0;
    inline static std::string Selected_Book_name;
    inline static int Selected_Chapter = 0;
    // Set by open_Bible_at (bible_navigation.h): the reference to scroll to and mark, and the scene
    // the back key returns to; taken (and cleared) when the view starts.
    inline static std::optional<orv::app::bible::Reference> Pending_reference;
    inline static std::string Return_scene;

    static constexpr const char* text_not_found = "O texto Biblico não foi encontrado";

    explicit Bible_reader(orv::app::Services& services);

    void awake() override;
    void start() override;
    void update() override;
    void on_destroy() override;

    // Shows chapter `chapter` of the book with zero-based index `index`.
    void read_Bible(int index, int chapter);
    // Back to the screen that opened the view at a reference, or else to the chooser.
    void Back_to_Bible_Books();
    // Bound to "Marcar": a bookmark of the selection's verse, or of the first verse in sight;
    // with the chapter already marked, takes its bookmarks away.
    void Toggle_bookmark();

    // The annotation place of the chapter on show.
    orv::app::notes::Place place() const;
    // Where each verse starts in the plain text of "Bible_Text" (entry 0 is verse 1); empty
    // before the chapter is shown.
    const std::vector<std::size_t>& verse_offsets() const { return m_verse_offsets; }
    // The verse whose text holds byte `offset` of the plain text (1 before the first verse).
    int verse_at(std::size_t offset) const;
    // The first verse whose line shows at the top of the scroll view.
    int verse_at_top();
    orv::app::StudyTools& study_tools() { return *m_tools; }

private:
    // read_Bible, once the check of a file found in place has answered.
    orv::engine::Routine read_once_checked();
    // The marks of the reference's verses, and the scroll to the first of them.
    std::vector<orv::engine::TextMark> reference_marks();
    void show_bookmark_state();
    // The last reading follows the verse at the top once the view has come to rest.
    void follow_last_read();

    bool m_back_was_up = false;
    std::optional<orv::app::bible::Reference> m_reference;
    std::string m_return_scene;
    std::vector<std::size_t> m_verse_offsets;
    std::unique_ptr<orv::app::StudyTools> m_tools;
    // Taken off the notes' signal when the view goes, so that visits leave nothing behind.
    std::uint64_t m_notes_listener = 0;
    bool m_shown = false;
    float m_seen_offset = -1;
    double m_seen_since = 0;
    int m_last_read_verse = 0;
};

} // namespace Kestrum
