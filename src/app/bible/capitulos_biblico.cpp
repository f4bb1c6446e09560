/*
 * Runs the Bible's book and chapter chooser and holds the functions through which other screens
 * enter the Bible. The chooser fills in one direction: awake finds the dropdowns and binds the
 * actions, start launches Load_Bible, and that routine reads the names, then the chapters, then
 * adds the options, each step using what the one before left in All_Books and Book. A choice and
 * the scene to return to pass between screens in static members, so they are written before
 * load_scene is called.
 */
#include "app/bible/capitulos_biblico.h"

#include "app/bible/bible_navigation.h"
#include "app/bible/bible_reader.h"

#include "app/screens/catch_all.h"
#include "app/screens/scene_names.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "platform/analytics/analytics.h"
#include "platform/config/config.h"
#include "platform/device/url_opener.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace Kestrum {

namespace engine = orv::engine;

namespace {

// Where Database_Bible keeps the database (its DB_name with the extension).
constexpr const char* bible_file_name = "NVI.sqlite";

// The code open_Bible_URL logs its failures under ("Error 2: …").
constexpr orv::app::ErrorCode open_Bible_URL_error = "2";

int book_argument(const engine::EventArg& arg) { return static_cast<int>(arg.as_int()); }

// All_Books[Book_id - 1], throwing for a book number without a name.
const std::string& name_of(const std::vector<std::string>& books, int Book_id)
{
    // Book numbers start at 1, so with 66 names book 66 reads entry 65, while 0 and 67 throw. The
    // list can be shorter than 66 when the names query failed part way.
    if (Book_id < 1 || static_cast<std::size_t>(Book_id) > books.size())
        throw std::out_of_range("there is no name for book " + std::to_string(Book_id) + " (" +
                                std::to_string(books.size()) + " names)");
    return books[static_cast<std::size_t>(Book_id - 1)];
}

} // namespace

void open_Bible_chooser(engine::Engine& engine, std::string_view from)
{
    // Kept as a string of its own, since the characters behind `from` need not outlive the scene
    // change.
    Capitulos_Biblico::Return_scene = std::string(from);
    engine.load_scene(std::string(scene_Bible_Books));
}

// A reference whose book is unknown changes nothing and leaves the current scene up. Otherwise it
// records the same choice Read_Book would: book 1, chapter 3 becomes index 0 and chapter 3, just
// as if the third chapter had been picked in the first dropdown.
void open_Bible_at(engine::Engine& engine, const orv::app::bible::Reference& reference, std::string_view from)
{
    const orv::app::bible::Book* book = orv::app::bible::book_by_id(reference.book);
    if (!book)
        return;
    // The chapter view takes the chooser's choice when it starts.
    Capitulos_Biblico::Selected_Book_index = reference.book - 1;
    Capitulos_Biblico::Selected_Book_name = std::string(book->name);
    Capitulos_Biblico::Selected_Chapter = reference.chapter;
    Bible_reader::Pending_reference = reference;
    Bible_reader::Return_scene = std::string(from);
    engine.load_scene(std::string(scene_Bible_Chapter));
}

bool bible_in_place(const orv::app::Services& services)
{
    // With an error code passed in, a lookup that fails answers false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(services.data_folder / bible_file_name, ec);
}

Capitulos_Biblico::Capitulos_Biblico(orv::app::Services& services) : Database_Bible(services) {}

void Capitulos_Biblico::awake()
{
    Database_Bible::awake();
    // The later loops dereference these pointers without a test, so slots 1 to 66 must all be
    // filled here; slot 0 stays null.
    for (int k = 1; k <= total_books; ++k)
        Book_Dropdown[static_cast<std::size_t>(k)] =
            &widget<engine::Dropdown>("Book" + std::to_string(k) + "_Dropdown");
    bind("Read_Book", [this](const engine::EventArg& arg) { Read_Book(book_argument(arg)); });
    bind("open_Bible_Chapter", [this](const engine::EventArg& arg) { open_Bible_Chapter(book_argument(arg)); });
    bind("open_Bible_URL", [this](const engine::EventArg&) { open_Bible_URL(); });
    bind("Close_Bible", [this](const engine::EventArg&) { Close_Bible(); });
    set_process(true);
}

void Capitulos_Biblico::start()
{
    services().analytics.log_event("open_Bible");
    start_routine(Load_Bible());
}

// The flag starts false, so a key still held from the previous screen does nothing: its release
// sets the flag, and the next press closes the chooser. While that press is held the flag is false
// again, so one press acts once.
void Capitulos_Biblico::update()
{
    const bool held = engine().input().back_key_held();
    if (held && m_back_was_up)
        Close_Bible();
    m_back_was_up = !held;
}

engine::Routine Capitulos_Biblico::Load_Bible()
{
    co_await engine::wait(0);
    // A file found in place is read only once its check has answered (and has given it its index,
    // or set it aside); the frames meanwhile wait for nothing.
    while (checking_database())
        co_await engine::wait(0);
    db_Get_All_Bible_Books();
    Get_Book_chapters();
    add_Books_to_Dropdown();
}

void Capitulos_Biblico::Get_Book_chapters()
{
    // With the database missing each query gives no chapters, so Book stays empty and only the
    // captions below change, to the placeholder text.
    for (int k = 1; k <= total_books; ++k) {
        auto& options = Book[static_cast<std::size_t>(k)];
        for (int chapter : db_Get_All_Chapter_from(k))
            options.push_back(name_of(All_Books, k) + " " + std::to_string(chapter));
    }
    for (int k = 1; k <= total_books; ++k) {
        engine::Dropdown& dropdown = *Book_Dropdown[static_cast<std::size_t>(k)];
        std::vector<std::string> options = dropdown.options();
        // Entry 0 is overwritten rather than inserted, so the scene must supply each dropdown with
        // at least one option to serve as caption.
        if (options.empty())
            throw std::out_of_range("dropdown " + dropdown.name() + " has no caption option");
        options[0] = name_of(All_Books, k);
        dropdown.set_options(std::move(options));
    }
}

void Capitulos_Biblico::add_Books_to_Dropdown()
{
    for (int k = 1; k <= total_books; ++k) {
        engine::Dropdown& dropdown = *Book_Dropdown[static_cast<std::size_t>(k)];
        const auto& chapters = Book[static_cast<std::size_t>(k)];
        // The chapters go after the caption, which makes the option index the chapter number as
        // long as the chapters run from 1 without gaps: 50 chapters give 51 options, and the last
        // has index 50. They are appended, so a second call would list them twice.
        std::vector<std::string> options = dropdown.options();
        options.insert(options.end(), chapters.begin(), chapters.end());
        dropdown.set_options(std::move(options));
    }
}

void Capitulos_Biblico::Read_Book(int Book_id)
{
    Selected_Book_index = Book_id - 1;
    Selected_Book_name = name_of(All_Books, Book_id);
    if (Book_id >= 1 && Book_id <= total_books) {
        Selected_Chapter = Book_Dropdown[static_cast<std::size_t>(Book_id)]->value();
        return;
    }
    // Reached only for a number above 66 that All_Books has a name for; other numbers outside the
    // range have already thrown in name_of.
    Selected_Chapter = -1;
    engine::log().info("nao foi possivel encontrar o Livro " + std::to_string(Book_id));
}

void Capitulos_Biblico::open_Bible_Chapter(int Book_id)
{
    // A throw for a number without a name leaves here before the scene is loaded.
    Read_Book(Book_id);
    engine().load_scene(std::string(scene_Bible_Chapter));
}

void Capitulos_Biblico::open_Bible_URL()
{
    orv::app::catch_all(open_Bible_URL_error, [this] {
        const auto opened = services().url_opener.open(services().config.bible_site_url);
        // The failure comes back as a value; throwing it hands it to catch_all, which deals with
        // it under this action's code.
        if (!opened)
            throw std::runtime_error(opened.error());
    });
}

void Capitulos_Biblico::Close_Bible()
{
    // Return_scene is read but not cleared, so the way back survives a visit to the chapter view.
    // When it is empty, the lessons list is the way out.
    engine().load_scene(Return_scene.empty() ? std::string(orv::app::scene_Lessons_List) : Return_scene);
}

} // namespace Kestrum
