#pragma once

#include "engine/result.h"
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orv::platform {
class PartialFile;
}

namespace Kestrum {

// A downloaded Bible database is only put in place once it is known to be one: a body that stops
// half-way, an error page served with a 200 or a damaged file would otherwise be taken for the
// database for good, since the screens test only whether the file exists.
//
// The download goes to a staging file beside the database, a temporary of the kind the app's
// start-up sweep removes when nobody holds it, so a run killed between the download and the
// check leaves nothing behind for long. The staging file is removed when its last owner lets it go
// without installing it.
using StagedDatabase = std::shared_ptr<orv::platform::PartialFile>;

// Worker: creates the staging file for `database` (its folder too, when missing).
orv::Result<StagedDatabase> stage_bible_database(const std::filesystem::path& database);

// Worker, blocking: checks that the staging file is a sound SQLite database, no bigger than
// bible_file_bytes, whose `book` and `verse` are plain tables (not views, not virtual tables) with
// the plain columns the Bible screens read (book.name; verse.book_id, chapter and text), gives its verse
// table an index on (book_id, chapter) when it has none that the screens' lookups can use and
// SQLite's statistics of it, runs the chooser's statements on it within the screens' bounds
// (bible_file.h), and renames it onto the database. The file is opened distrusted, and the whole
// check is bounded too. On failure the database is left as it was and the error says why
// the file was refused. Gives up early, with an error, once `stopping` answers true (the screen
// that asked is gone).
orv::Status install_bible_database(orv::platform::PartialFile& staged, const std::function<bool()>& stopping = {});

// Worker, blocking: the check, the index and the statistics of install_bible_database on a file
// in place. The index and the statistics only let a chapter's verses and a book's chapters be found without reading the whole
// table. It changes no answer of the screens' statements on a database that stores its verses in
// book, chapter and verse order: a chapter's verses still come in table order, and a book's
// chapters in ascending order, which is then also the order in which they first appear.
orv::Status check_and_index_bible_database(const std::filesystem::path& file,
                                           const std::function<bool()>& stopping = {});

// What the check of a database already in place found.
struct InPlaceCheck {
    enum class Outcome {
        // It passed, and has its index now.
        Sound,
        // It failed, and was renamed aside: `aside` names it, `detail` says why it failed.
        SetAside,
        // There is no file.
        Missing,
        // It could not be checked (it cannot be opened or is locked, or the check was told to stop),
        // or the file that failed could not be renamed; `detail` says why. It stays where it is.
        Unchecked,
    };
    Outcome outcome = Outcome::Missing;
    std::string detail;
    std::filesystem::path aside;
};

// Worker, blocking: the check and the index of check_and_index_bible_database on the database in
// place. A file that fails the check a download would fail is renamed beside it with a ".broken"
// suffix (".broken.1", ".broken.2" … when earlier ones are there), never deleted, so that a new
// download can take its place and the bad file stays for whoever wants to look at it.
InPlaceCheck check_bible_database_in_place(const std::filesystem::path& database,
                                           const std::function<bool()>& stopping = {});

} // namespace Kestrum
