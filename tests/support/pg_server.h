#pragma once

// Throwaway PostgreSQL servers and databases for the tests and the benchmarks. The servers are
// started by tests/support/pg_server.sh: the one every suite shares by CTest's `pg` fixture (its
// state folder is ORVESSA_PG_STATE, build/pg), and servers of their own for the tests that take a
// server away and for the benchmarks. Each test works in a database of its own, so parallel runs
// never meet. Header-only, so that the benchmarks can use it without the test support library.
// Failures throw std::runtime_error, which fails the test or the benchmark that hit them.

#include <libpq-fe.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orv::test {

inline std::string pg_server_script() { return ORVESSA_PG_SERVER_SCRIPT; }

// Runs pg_server.sh with `args`; throws when it fails.
inline void run_pg_server_script(const std::vector<std::string>& args)
{
    std::vector<std::string> words{"/bin/bash", pg_server_script()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot run " + pg_server_script());
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("pg_server.sh " + args.front() + " failed");
}

// The location pg_server.sh wrote into `state`: the server's ("location"), its standby's
// ("standby_location") or its pooler's ("pooler_location").
inline std::string read_location(const std::filesystem::path& state, const char* file = "location")
{
    std::ifstream in(state / file);
    std::string location;
    if (!std::getline(in, location) || location.empty())
        throw std::runtime_error("no PostgreSQL server: " + (state / file).string() +
                                 " is missing (run the tests through ctest, which starts one)");
    return location;
}

// The same server's location for database `name` (the superuser location names "postgres").
inline std::string with_database(const std::string& admin_location, const std::string& name)
{
    const std::string marker = "@/postgres?";
    const auto at = admin_location.find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("unexpected server location form");
    return admin_location.substr(0, at) + "@/" + name + "?" + admin_location.substr(at + marker.size());
}

inline void admin_exec(const std::string& admin_location, const std::string& sql)
{
    PGconn* conn = PQconnectdb(admin_location.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string why = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("cannot reach the test server: " + why);
    }
    PGresult* result = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    std::string why = ok ? "" : PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(conn);
    if (!ok)
        throw std::runtime_error(sql + ": " + why);
}

// Waits until `location` takes a connection (a database just made on the primary reaches its
// standby a moment later); throws when it never does.
inline void wait_for_database(const std::string& location)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string why;
    while (std::chrono::steady_clock::now() < deadline) {
        PGconn* conn = PQconnectdb(location.c_str());
        const bool ok = PQstatus(conn) == CONNECTION_OK;
        why = PQerrorMessage(conn);
        PQfinish(conn);
        if (ok)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the database never reached the server: " + why);
}

// A fresh, empty database on a server, dropped (with any connection still on it) when this ends.
class PgDatabase {
public:
    // On the server the `pg` fixture started.
    PgDatabase() : PgDatabase(read_location(ORVESSA_PG_STATE)) {}
    explicit PgDatabase(std::string admin_location) : m_admin(std::move(admin_location))
    {
        static std::atomic<int> counter{0};
        std::random_device random;
        m_name = "t" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(random() % 100000);
        admin_exec(m_admin, "CREATE DATABASE " + m_name + " TEMPLATE template0 ENCODING 'UTF8'");
        m_location = with_database(m_admin, m_name);
    }
    ~PgDatabase()
    {
        try {
            admin_exec(m_admin, "DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
        } catch (const std::exception&) {
            // The server is gone with everything on it.
        }
    }
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;

    // postgresql://USER:PASSWORD@/NAME?host=SOCKET_FOLDER
    const std::string& location() const { return m_location; }
    const std::string& admin_location() const { return m_admin; }
    const std::string& name() const { return m_name; }

private:
    std::string m_admin;
    std::string m_name;
    std::string m_location;
};

// A server of one's own, stopped and removed when this ends.
class PgServer {
public:
    explicit PgServer(std::vector<std::string> settings = {})
    {
        std::random_device random;
        m_state = std::filesystem::temp_directory_path() / ("orvessa-pg-state-" + std::to_string(random()));
        std::vector<std::string> args{"start", m_state.string()};
        args.insert(args.end(), settings.begin(), settings.end());
        run_pg_server_script(args);
        m_admin = read_location(m_state);
    }
    ~PgServer()
    {
        try {
            run_pg_server_script({"stop", m_state.string()});
        } catch (const std::exception&) {
        }
        std::error_code ec;
        std::filesystem::remove_all(m_state, ec);
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    const std::string& admin_location() const { return m_admin; }
    // Takes the server away, keeping its data; resume() brings it back on the same socket.
    void halt() { run_pg_server_script({"halt", m_state.string()}); }
    void resume() { run_pg_server_script({"resume", m_state.string()}); }
    // Starts a streaming standby of this server, or PgBouncer in transaction mode in front of it,
    // and answers its superuser location (stopped with the server).
    std::string start_standby()
    {
        run_pg_server_script({"standby", m_state.string()});
        return read_location(m_state, "standby_location");
    }
    std::string start_pooler()
    {
        run_pg_server_script({"pooler", m_state.string()});
        return read_location(m_state, "pooler_location");
    }

private:
    std::filesystem::path m_state;
    std::string m_admin;
};

} // namespace orv::test
