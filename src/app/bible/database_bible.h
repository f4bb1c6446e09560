#pragma once

#include "app/bible/bible_connection.h"
#include "app/state/app_state.h"
#include "app/state/services.h"
#include "engine/behaviour.h"
#include "engine/routine.h"
#include "engine/workers.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrum {

// What both Bible screens share: the Bible database file NVI.sqlite in the data folder, its
// download on first use, the connection and the three read-only queries the screens need.
//
// Creating the controller (awake) tests whether the file is there and, when it is not, starts
// the download routine, which retries every 2 seconds for as long as the screen lives. A download
// is only put in place once it has been checked to be the Bible database (bible_download.h). A
// file that is there is given the same check on a worker the first time this process meets it
// (and again whenever it is replaced), which also adds the index a file placed by hand lacks; one
// that fails is set aside as NVI.sqlite.broken and the download starts. While that check runs,
// checking_database() is true, and the screens wait for it before their first query.
//
// The queries run on the main thread: each one opens its connection read-only and distrusted,
// runs one statement whose rows are bounded by the Bible itself (66 names, at most 176 verses, at
// most 150 chapters) and whose work is bounded whatever the file holds (bible_file.h), and
// closes it again, well inside a frame (bench/bible_queries.cpp). The screen keeps the SQLite
// connection a query closed for its next query (ConnectionPool), so that the chooser's 67 queries
// read the file's schema once. A failure anywhere in a query is written
// to the error log, the query gives what it had gathered, and the handles stay held: the next
// query of the screen then reports "SqliteConnection is not null. Please close." and goes on
// with them.
class Database_Bible : public orv::engine::Behaviour {
public:
    static constexpr int total_books = 66;
    static constexpr const char* no_connection_placeholder = "Erro: Sem conexão com a internet";

    explicit Database_Bible(orv::app::Services& services);
    ~Database_Bible() override;

    // The creation step: the path, the presence check (and the download), the log line.
    void awake() override;

    // Sets App_Path and db_file_path; returns the connection string "URI=file:" + the path.
    std::string GetDatabasePath(const std::string& database_Name);
    void Download_Bible_DB();
    orv::engine::Routine Download_Bible_Database();

    static bool File_Exist(const std::string& path);
    static void File_Delete(const std::string& path);

    void connect_db();
    void Close();

    // True from the creation step until the check of a file found in place has answered.
    bool checking_database() const { return m_checking; }

    void db_Get_All_Bible_Books();
    std::vector<int> db_Get_All_Chapter_from(int book_id);
    std::string db_Get_Verse_Text(int book_id, int chapter);
    // The chapter's verses in order, as db_Get_Verse_Text numbers them.
    std::vector<std::string> db_Get_Verses(int book_id, int chapter);
    // One verse as db_Get_Verse_Text writes it: its number in bold, the text, a line break.
    static std::string verse_line(int number, std::string_view verse);

    std::vector<std::string> All_Books;
    std::string Connection_String = "";
    std::string db_file_path = "nada de path";
    std::string App_Path = "directorio invalido";
    std::string DB_name = "NVI";
    orv::app::Text sqlQuery;
    // In this order, so that a reader or command left held by a failed query goes before the
    // connection it came from.
    std::unique_ptr<SqliteConnection> IDb_Connection;
    std::unique_ptr<SqliteCommand> IDb_Command;
    std::unique_ptr<SqliteDataReader> IData_Reader;

protected:
    orv::app::Services& services() const { return m_services; }

private:
    // Steps 1 and 2 of every query: false (after the log line) when the file is missing.
    bool database_present();
    // Step 3: runs `statement` and keeps its reader.
    SqliteDataReader& run(std::string statement);
    // The check of a file found in place (see the class comment).
    orv::engine::Routine check_database();

    orv::app::Services& m_services;
    // The connection the last query closed, for the next query of this screen.
    ConnectionPool m_pool;
    bool m_checking = false;
    // The staging and the check of downloads run here; stopping the group when the screen goes
    // interrupts a check in progress (see install_bible_database).
    orv::engine::JobGroup m_jobs;
};

} // namespace Kestrum
