#pragma once

#include "app/bible/database_bible.h"
#include "app/bible/references.h"

#include <optional>

#include <string>

namespace Kestrum {

// The chapter view: a heading with the book's name and chapter, and the chapter's verses, each
// numbered in bold, in a scroll view. It takes the chooser's choice once, when it starts; the
// back key returns to the chooser.
class Bible_reader final : public Database_Bible {
public:
    // Copies of the chooser's choice, kept for the life of the process.
    inline static int Selected_Book_index = 0;
    inline static std::string Selected_Book_name;
    inline static int Selected_Chapter = 0;
    // Set by open_Bible_at (bible_navigation.h): the reference to scroll to and mark, and the scene
    // the back key returns to; taken when the view starts.
    inline static std::optional<orv::app::bible::Reference> Pending_reference;
    inline static std::string Return_scene;

    static constexpr const char* text_not_found = "O texto Biblico não foi encontrado";

    explicit Bible_reader(orv::app::Services& services);

    void awake() override;
    void start() override;
    void update() override;

    // Shows chapter `chapter` of the book with zero-based index `index`.
    void read_Bible(int index, int chapter);
    void Back_to_Bible_Books();

private:
    // read_Bible, once the check of a file found in place has answered.
    orv::engine::Routine read_once_checked();

    bool m_back_was_up = false;
};

} // namespace Kestrum
