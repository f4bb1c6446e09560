// A Bible database comes from a download address or from whoever put a file in the data folder,
// so the app checks it before any screen reads it. Whatever the bytes, the check must come back
// (no crash, no endless statement, no memory without bound), and a file it accepts must answer
// every statement the screens run on it (the book names, each book's chapters, each chapter's
// verses) within the screens' own bounds. The seeds (tests/fuzz/bible_check) are small sound and
// hostile databases; fuzz/bible_check_seeds.sh writes them again.
#include "app/bible/bible_download.h"
#include "app/bible/bible_file.h"
#include "fuzz/check.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace sqlite = orv::platform::sqlite;
using orv::fuzz::check;

// A folder of this process for the file under test, removed when the process ends.
struct Scratch {
    fs::path folder = fs::temp_directory_path() / ("orvessa-fuzz-bible-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(folder); }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

const fs::path& scratch()
{
    static const Scratch scratch;
    return scratch.folder;
}

// Every row of `sql`, its first column as an integer when `integers` is given; the statement must
// run to its end.
void read_all(sqlite::Database& db, const std::string& sql, std::vector<std::int64_t>* integers = nullptr)
{
    auto statement = db.prepare(sql);
    check(statement.ok(), "a statement of the screens does not prepare on an accepted file",
          statement.ok() ? std::string_view() : std::string_view(statement.error()));
    for (;;) {
        auto row = statement->step();
        check(row.ok(), "a statement of the screens fails on an accepted file",
              row.ok() ? std::string_view() : std::string_view(row.error()));
        if (!*row)
            return;
        if (integers)
            integers->push_back(statement->integer(0));
        else
            (void)statement->text(0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path file = scratch() / "NVI.sqlite";
    std::error_code ec;
    for (const char* leftover : {"-journal", "-wal", "-shm"})
        fs::remove(fs::path(file.string() + leftover), ec);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (!Kestrum::check_and_index_bible_database(file))
        return 0;

    // Accepted: the screens' connection, as the chooser and the chapter view open it.
    auto db = Kestrum::open_bible_file(file, sqlite::OpenMode::ReadOnly, "accepted Bible database");
    check(db.ok(), "an accepted file does not open for the screens",
          db.ok() ? std::string_view() : std::string_view(db.error()));
    read_all(*db, Kestrum::books_statement);
    for (int book = 1; book <= 66; ++book) {
        std::vector<std::int64_t> chapters;
        read_all(*db, Kestrum::chapters_statement(book), &chapters);
        for (std::int64_t chapter : chapters)
            read_all(*db, Kestrum::verses_statement(book, static_cast<int>(chapter)));
    }
    return 0;
}
