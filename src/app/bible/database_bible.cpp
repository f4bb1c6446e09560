/*
 * Gives the Bible screens their SQLite file and the queries over it. On awake the path is worked
 * out, and then a missing file starts the download, an unfamiliar one starts a check, and one this
 * process already found sound starts neither. The file work runs in worker jobs while a routine
 * waits for the answer, and a file that passes is remembered by path and identity for later
 * screens. A query tests that the file is there, connects, runs one statement through the shared
 * command and reader, copies the rows out and closes; what its steps throw ends in the error log,
 * so the caller gets a plain, possibly shorter, list.
 */
#include "app/bible/database_bible.h"

#include "app/bible/bible_download.h"
#include "app/bible/bible_file.h"
#include "app/sqlstore/kestrum_debug.h"
#include "app/sqlstore/kestrum_string.h"
#include "engine/lifetime.h"
#include "engine/log.h"
#include "platform/analytics/analytics.h"
#include "platform/config/config.h"
#include "platform/http/http_client.h"
#include "platform/files/partial_file.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Kestrum {

namespace engine = orv::engine;
using orv::Result;
using orv::Status;

namespace {

constexpr const char* line_break = "\n";

// Runs `fn`, writing what it throws to the package's error log; answers whether it ran through.
template <class F>
bool logging_errors(F&& fn)
{
    // A throw skips the rest of `fn`, so steps written last, such as the Close of a query, do not
    // run after a failure.
    try {
        std::forward<F>(fn)();
        return true;
    } catch (const std::exception& e) {
        KestrumDebug::LogError(e.what());
    } catch (...) {
        KestrumDebug::LogError("unknown failure");
    }
    return false;
}

// The database file this process last found sound, as it was then. Main thread only.
struct CheckedFile {
    std::string path;
    FileIdentity identity;
};
std::optional<CheckedFile>& checked_file()
{
    // A function static outlives the screens, which is what lets a second screen skip the check.
    // It holds one file: noting another replaces it.
    static std::optional<CheckedFile> file;
    return file;
}

bool known_sound(const std::string& path)
{
    const auto& checked = checked_file();
    // The identity is taken afresh each time, so a file replaced at the same path no longer
    // matches and is checked again. A file whose identity cannot be had gives an empty optional,
    // which equals no recorded identity.
    return checked && checked->path == path && FileIdentity::of(path) == checked->identity;
}

void note_sound(const std::string& path, const std::optional<FileIdentity>& identity)
{
    // Without an identity there is nothing to compare later, so the earlier record is left as it
    // was.
    if (identity)
        checked_file() = CheckedFile{path, *identity};
}

// A NULL is read as the Bible screens have always shown it: a name or verse without text is
// empty, a chapter without a number is 0.
std::string text_or_empty(const SqliteDataReader& reader, int column)
{
    return reader.IsDBNull(column) ? std::string() : reader.GetString(column);
}
std::int32_t number_or_zero(const SqliteDataReader& reader, int column)
{
    return reader.IsDBNull(column) ? 0 : reader.GetInt32(column);
}

} // namespace

Database_Bible::Database_Bible(orv::app::Services& services) : m_services(services), m_jobs(services.workers) {}

Database_Bible::~Database_Bible() = default;

void Database_Bible::awake()
{
    logging_errors([this] {
        // This comes first because it sets App_Path and db_file_path, which Download_Bible_DB
        // reads.
        Connection_String = GetDatabasePath(DB_name);
        Download_Bible_DB();
        engine::log().info("Connection String = " + Connection_String);
    });
}

std::string Database_Bible::GetDatabasePath(const std::string& database_Name)
{
    App_Path = m_services.data_folder.string();
    // With the data folder "/data" and the name "NVI", db_file_path becomes "/data/NVI.sqlite" and
    // the returned string "URI=file:/data/NVI.sqlite". File tests use the first, the connection
    // the second.
    db_file_path = KestrumString::Concat(App_Path, "/", database_Name, ".sqlite");
    return KestrumString::Concat("URI=file:", App_Path, "/", database_Name, ".sqlite");
}

void Database_Bible::Download_Bible_DB()
{
    try {
        std::error_code ec;
        // The folder must exist before a download can write into it. Creating it may throw; the
        // handler below logs that, and then neither the check nor the download starts.
        if (!std::filesystem::exists(App_Path, ec))
            std::filesystem::create_directories(App_Path);
        if (File_Exist(db_file_path)) {
            engine::log().info("Database " + DB_name + " Existe in the following path " + db_file_path);
            if (!known_sound(db_file_path))
                start_routine(check_database());
            return;
        }
        engine::log().info("Database " + DB_name + " Does not Existe in the following path " + App_Path + "/" +
                           DB_name);
        start_routine(Download_Bible_Database());
    } catch (const std::exception& e) {
        engine::log().info(e.what());
    }
}

engine::Routine Database_Bible::check_database()
{
    m_checking = true;
    // The job gets its own copy of the path, so the worker does not read the screen's members.
    const std::string path = db_file_path;
    engine::Async<std::pair<InPlaceCheck, std::optional<FileIdentity>>> checking;
    m_jobs.run(
        [path](engine::WorkerPool::Job& job) {
            InPlaceCheck checked = check_bible_database_in_place(path, [&job] { return job.stopping(); });
            // Taken after the index was added, which changes the file.
            auto identity = checked.outcome == InPlaceCheck::Outcome::Sound ? FileIdentity::of(path) : std::nullopt;
            return std::make_pair(std::move(checked), identity);
        },
        checking.resolver());
    auto [checked, identity] = co_await checking;
    // Lowered whatever the outcome, so that a waiting screen goes on. After a file was set aside
    // the screen therefore queries at once, without waiting for the new download.
    m_checking = false;
    switch (checked.outcome) {
    case InPlaceCheck::Outcome::Sound:
        note_sound(path, identity);
        break;
    case InPlaceCheck::Outcome::Missing:
        break;
    // The file is not noted as sound, so the next screen that finds it starts another check.
    case InPlaceCheck::Outcome::Unchecked:
        engine::log().error("Database " + DB_name + " could not be checked: " + checked.detail);
        break;
    case InPlaceCheck::Outcome::SetAside:
        engine::log().error("Database " + DB_name + " in " + path + " is not the Bible database (" + checked.detail +
                            "); it was set aside as " + checked.aside.filename().string() + " and is downloaded again");
        start_routine(Download_Bible_Database());
        break;
    }
}

engine::Routine Database_Bible::Download_Bible_Database()
{
    const std::string path = (std::filesystem::path(App_Path) / (DB_name + ".sqlite")).string();
    const std::string url = m_services.config.bible_database_url;
    // Each attempt is a new run from its first step; nothing limits their number.
    for (;;) {
        engine::log().info("db23 Starting Download...");
        // Declared outside the block because it must outlive the staging file: the result is
        // reported, and the next attempt begun, only after that block has ended.
        Status outcome;
        {
            engine::Async<Result<StagedDatabase>> staging;
            m_jobs.run([path](engine::WorkerPool::Job&) { return stage_bible_database(path); }, staging.resolver());
            const Result<StagedDatabase> staged = co_await staging;
            if (!staged) {
                outcome = staged.take_error();
            } else {
                // The transfer ends with the screen: leaving it destroys this routine where it waits,
                // and the end of this lifetime on the way aborts the request.
                engine::Lifetime transfer;
                orv::platform::HttpRequest request(url);
                request.cancel = transfer.token().stop_token();
                engine::Async<Status> fetched;
                // The transfer writes to the staging file's temporary path, so a transfer cut
                // short leaves no partial database at `path`.
                m_services.http.get_to_file(std::move(request), (*staged)->temp_path(), {}, fetched.resolver());
                outcome = co_await fetched;
                if (outcome) {
                    engine::Async<Result<std::optional<FileIdentity>>> installed;
                    // The job captures its own copy of the staging handle and of the path, so it
                    // does not reach into this routine's locals while it works.
                    m_jobs.run(
                        [file = *staged, path](engine::WorkerPool::Job& job) -> Result<std::optional<FileIdentity>> {
                            // A failed install returns its error from the job here, so the
                            // identity below is only taken of a file that was put in place.
                            TRY(install_bible_database(*file, [&job] { return job.stopping(); }));
                            return FileIdentity::of(path);
                        },
                        installed.resolver());
                    auto identity = co_await installed;
                    // Two layers are told apart: the result says whether the install succeeded,
                    // the optional inside whether the file's identity could be had. An install
                    // without an identity still counts as a success and is merely not remembered.
                    if (identity)
                        note_sound(path, *identity);
                    else
                        outcome = identity.take_error();
                }
            }
            // Leaving this block lets the staging file go: removed, unless it was installed.
        }
        if (outcome) {
            m_services.analytics.log_event("Bible_Download_successfully");
            engine::log().info("db23 File successfully downloaded and saved to " + path);
            co_return;
        }
        const std::string& error = outcome.error();
        engine::log().error(error);
        engine::log().info("db23 Clould not download and save file to " + path);
        engine::log().info(std::string(line_break) + line_break + line_break + "db23 Deleting the file falhado " + path);
        // What a failed attempt wrote is its staging file, already gone with the block above. The
        // file at `path` is not this attempt's: it is either absent or a database that another
        // screen's download has just installed, and it stays.
        engine::log().info(std::string(line_break) + "db23 Trying again to dowload..." + path);
        m_services.analytics.log_event("Bible_Download_failed error " + error);
        m_services.analytics.log_event("Bible_Download_failed");
        // The pause keeps a failure that comes back at once, such as having no network, from
        // turning the loop into a stream of requests.
        co_await engine::wait(2);
    }
}

bool Database_Bible::File_Exist(const std::string& path)
{
    std::error_code ec;
    // A directory at the path, or a lookup that fails, counts as no file.
    return std::filesystem::is_regular_file(path, ec);
}

void Database_Bible::File_Delete(const std::string& path)
{
    std::error_code ec;
    // Removing a file that does not exist sets no error, so only a real failure to delete throws.
    std::filesystem::remove(path, ec);
    if (ec)
        throw std::runtime_error("could not delete " + path + ": " + ec.message());
}

void Database_Bible::connect_db()
{
    // A connection still held is not replaced. The caller goes on to run its statement with the
    // command that belongs to it, if there is one.
    if (IDb_Connection) {
        KestrumDebug::LogError("SqliteConnection is not null. Please close.");
        return;
    }
    logging_errors([this] {
        // Held before it is opened: a connection that fails to open stays, without a command.
        IDb_Connection = std::make_unique<SqliteConnection>(Connection_String, &m_pool);
        IDb_Connection->Open();
        // Made only after Open has succeeded, so a null command is how `run` recognises a
        // connection that did not open.
        IDb_Command = IDb_Connection->CreateCommand();
    });
}

void Database_Bible::Close()
{
    logging_errors([this] {
        // Each handle is tested on its own, so Close also suits a connection that never got a
        // command or a reader. The connection goes last because the other two came from it; a
        // throw on the way leaves the remaining handles held.
        if (IDb_Command) {
            IDb_Command->Dispose();
            IDb_Command.reset();
        }
        if (IData_Reader) {
            IData_Reader->Close();
            IData_Reader.reset();
        }
        if (IDb_Connection) {
            IDb_Connection->Close();
            IDb_Connection.reset();
        }
    });
}

bool Database_Bible::database_present()
{
    if (File_Exist(db_file_path))
        return true;
    engine::log().info("Database does not exist, Connection_String = " + Connection_String + line_break + line_break +
                       " db_file_path = " + db_file_path);
    return false;
}

SqliteDataReader& Database_Bible::run(std::string statement)
{
    // Stored before the test below so that the error can quote the statement that could not be
    // run.
    sqlQuery = std::move(statement);
    if (!IDb_Command)
        throw std::runtime_error("no command to run '" + *sqlQuery + "': the Bible database is not open");
    IDb_Command->CommandText = *sqlQuery;
    IData_Reader = IDb_Command->ExecuteReader();
    // The reader stays owned by IData_Reader, so the reference is good only until Close or the
    // next run; callers copy their rows out first.
    return *IData_Reader;
}

void Database_Bible::db_Get_All_Bible_Books()
{
    // One placeholder for each book lets the chooser caption all 66 dropdowns when the file is
    // missing. The placeholders are appended, so the list is expected to be empty on entry.
    for (int k = 0; k < total_books; ++k)
        All_Books.emplace_back(no_connection_placeholder);
    if (!database_present())
        return;
    logging_errors([this] {
        connect_db();
        All_Books.clear();
        SqliteDataReader& reader = run(books_statement);
        // A name's position is its book number less one, so a NULL name still takes its place as
        // an empty string; skipping it would shift the later books by one.
        while (reader.Read())
            All_Books.push_back(text_or_empty(reader, 0));
        Close();
    });
}

std::vector<int> Database_Bible::db_Get_All_Chapter_from(int book_id)
{
    // Lives outside the lambda, so the rows read before a failure are still returned. An empty
    // list can mean a missing file, a failed query or a book without rows.
    std::vector<int> chapters;
    if (!database_present())
        return chapters;
    logging_errors([&] {
        connect_db();
        SqliteDataReader& reader = run(chapters_statement(book_id));
        while (reader.Read())
            chapters.push_back(number_or_zero(reader, 0));
        Close();
    });
    return chapters;
}

std::vector<std::string> Database_Bible::db_Get_Verses(int book_id, int chapter)
{
    std::vector<std::string> verses;
    if (!database_present())
        return verses;
    logging_errors([&] {
        connect_db();
        SqliteDataReader& reader = run(verses_statement(book_id, chapter));
        // Each row adds exactly one entry, even when its text is NULL, because the position gives
        // the verse number: entry 0 is verse 1.
        while (reader.Read())
            verses.push_back(text_or_empty(reader, 0));
        Close();
    });
    return verses;
}

std::string Database_Bible::verse_line(int number, std::string_view verse)
{
    // Number 3 with the text "abc" gives "<b>3</b> abc" and a line break.
    return "<b>" + std::to_string(number) + "</b> " + std::string(verse) + line_break;
}

std::string Database_Bible::db_Get_Verse_Text(int book_id, int chapter)
{
    // Stays empty when the chapter gives no verses. The rows "A" and "B" become two lines,
    // numbered 1 and 2, each ending in its own line break.
    std::string text;
    // The numbers shown are the rows' ordinals, not a stored column.
    int counter = 1;
    for (const auto& verse : db_Get_Verses(book_id, chapter))
        text += verse_line(counter++, verse);
    return text;
}

} // namespace Kestrum
