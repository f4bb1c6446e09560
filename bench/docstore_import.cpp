// `orvessa-cloud import` of book documents into a new embedded store, against the sqlite3 shell
// importing the same rows, as CSV, into a plain table with a key and one index (on the
// publication time), both in write-ahead-log mode. Each is a whole process run, as an editor
// runs it, so the tool's reading and checking of its file counts too. "ratio" is the tool's time
// over the shell's; "size_ratio" is the store file's size over the plain table's, once both
// processes have ended. The tool imports into a new store, whose fields are not indexed yet, and
// into one whose books query has run once, so that the publication time is indexed, as in a
// store the app has read.
#include "platform/docstore/sqlite/sqlite_documents.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::filesystem::path make_temp_folder()
{
    std::random_device rd;
    auto path = std::filesystem::temp_directory_path() / ("orvessa-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
    return path;
}

// The same books as the query benchmark: spread over 1990 to 2030, six fields each.
void write_books(int count, const std::filesystem::path& json, const std::filesystem::path& csv)
{
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::int64_t> when(631152000, 1893456000);
    std::ofstream j(json), c(csv);
    j << "{";
    for (int n = 1; n <= count; ++n) {
        const std::string id = "livro" + std::to_string(n);
        const std::string titulo = "Livro " + std::to_string(n);
        const std::string link = "http://127.0.0.1:8080/capas/" + id + ".jpg";
        const std::int64_t published = when(random);
        const std::time_t t = published;
        std::tm utc{};
        gmtime_r(&t, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
        j << (n > 1 ? "," : "") << "\n\"orvessa/" << id << "\": {\"id_livro\": " << n << ", \"titulo\": \"" << titulo
          << "\", \"trimestre\": \"Abril, Maio, Junho 2020\", \"categoria\": \"Adultos\", \"link_img_capa\": \"" << link
          << "\", \"data_para_publicar\": {\"$timestamp\": \"" << stamp << "\"}}";
        c << id << "," << n << "," << titulo << ",\"Abril, Maio, Junho 2020\",Adultos," << link << "," << published
          << "\n";
    }
    j << "\n}\n";
}

// Runs a program found on PATH or by its path, without a shell, its output thrown away; true when
// it exits with status 0.
bool run(const std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void remove_database(const std::filesystem::path& file)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(file.string() + suffix);
}

// A store holding one book, whose books query has run once: its publication time is indexed.
bool make_indexed_store(const std::filesystem::path& file)
{
    namespace docs = orv::platform::docs;
    auto store = docs::SqliteDocuments::open(file);
    if (!store)
        return false;
    const auto orvessa = docs::collection("orvessa");
    if (!(*store)->write(orvessa.doc("livro0"), {{"data_para_publicar", docs::Timestamp{0, 0}}},
                         docs::SetMode::Overwrite))
        return false;
    return (*store)
        ->run(docs::Query(orvessa).order_by("data_para_publicar", docs::Direction::Descending).limit_to(17))
        .ok();
}

enum class Into { NewStore, IndexedStore };

void import(benchmark::State& state, Into into)
{
    const int count = static_cast<int>(state.range(0));
    const auto folder = make_temp_folder();
    const auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvessa-cloud";
    const auto json = folder / "books.json";
    const auto csv = folder / "books.csv";
    write_books(count, json, csv);
    const auto store = folder / "docstore.sqlite";
    const auto plain = folder / "plain.sqlite";
    const std::vector<std::string> tool_run = {tool.string(), "--docstore", "sqlite:" + store.string(), "import",
                                               json.string()};
    const std::vector<std::string> shell_run = {
        "sqlite3", plain.string(), "PRAGMA journal_mode = WAL",
        "CREATE TABLE books(id TEXT PRIMARY KEY, id_livro INTEGER, titulo TEXT, trimestre TEXT, categoria TEXT, "
        "link_img_capa TEXT, data_para_publicar INTEGER); CREATE INDEX books_published ON books(data_para_publicar)",
        ".import --csv " + csv.string() + " books"};

    using clock = std::chrono::steady_clock;
    clock::duration tool_time{}, shell_time{};
    for (auto _ : state) {
        remove_database(store);
        remove_database(plain);
        if (into == Into::IndexedStore && !make_indexed_store(store)) {
            state.SkipWithError("cannot make the indexed store");
            break;
        }
        const auto t0 = clock::now();
        const bool imported = run(tool_run);
        const auto t1 = clock::now();
        const bool shell_imported = run(shell_run);
        const auto t2 = clock::now();
        if (!imported || !shell_imported) {
            state.SkipWithError(imported ? "the sqlite3 shell failed (is it installed?)" : "orvessa-cloud import failed");
            break;
        }
        tool_time += t1 - t0;
        shell_time += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    if (state.iterations() > 0 && shell_time.count() > 0) {
        const double iterations = static_cast<double>(state.iterations());
        state.counters["tool_s"] = std::chrono::duration<double>(tool_time).count() / iterations;
        state.counters["shell_s"] = std::chrono::duration<double>(shell_time).count() / iterations;
        state.counters["ratio"] = static_cast<double>(tool_time.count()) / static_cast<double>(shell_time.count());
        state.counters["size_ratio"] = static_cast<double>(std::filesystem::file_size(store)) /
                                       static_cast<double>(std::filesystem::file_size(plain));
    }
    std::filesystem::remove_all(folder);
}

void BM_ImportIntoANewStore(benchmark::State& state) { import(state, Into::NewStore); }
void BM_ImportIntoAnIndexedStore(benchmark::State& state) { import(state, Into::IndexedStore); }

BENCHMARK(BM_ImportIntoANewStore)->Arg(100'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportIntoAnIndexedStore)->Arg(100'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
