// The document commands of orvessa-cloud, run as a real child process against a store in a
// temporary folder.
#include "platform/docstore/document_store.h"
#include "support/drain.h"
#include "support/store_backends.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"
#include "tools/tool_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

namespace orv::tools {
namespace {

namespace docs = orv::platform::docs;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The commands on each backend's store; the cases of EmbeddedStoreCommands are about store files.
class DocstoreCommands : public ::testing::TestWithParam<test::StoreBackend> {
protected:
    // Puts the store option in front of the words given, so a test names just the command and its
    // arguments: {"get", "a/b"} runs as --docstore LOCATION get a/b. The arguments come by value
    // because the vector is changed here and then moved on.
    ToolRun tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--docstore", location});
        return run_tool(dir, std::move(args));
    }

    test::TempDir dir{"orvessa-tool"};
    test::FreshStore backend_store{GetParam()};
    // Members are initialised in the order they are declared, and this one reads backend_store, so
    // it has to stay below it.
    std::string location = backend_store.location();
};
// A fixture of its own lets these cases be instantiated for SQLite alone; they need a store that
// is a file with a path.
class EmbeddedStoreCommands : public DocstoreCommands {};

INSTANTIATE_TEST_SUITE_P(Backends, DocstoreCommands, test::every_store_backend, test::backend_name);
INSTANTIATE_TEST_SUITE_P(Sqlite, EmbeddedStoreCommands, ::testing::Values(test::StoreBackend::Sqlite),
                         test::backend_name);

TEST_P(DocstoreCommands, GetPrintsBackWhatSetTookAndListShowsEveryDocument)
{
    // What get prints is compared with this text byte for byte, so it is written in the tool's own
    // form: no spaces between tokens, and 4.0 keeping its decimal point so that a double is seen
    // to stay a double.
    const std::string livro = R"({"categoria":"Adultos","data_para_publicar":{"$timestamp":"2024-03-30T03:00:00Z"},)"
                              R"("id_livro":3,"nota":4.0,"tags":["a",null,true]})";
    ASSERT_EQ(tool({"set", "orvessa/livro3", livro}).status, 0);
    auto got = tool({"get", "orvessa/livro3"});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, livro + "\n");

    // The merge must add titulo and leave the earlier fields alone. livro1 is written after livro3
    // but expected first, so the list below also checks the order by id.
    ASSERT_EQ(tool({"set", "orvessa/livro3", R"({"titulo":"Novo"})", "--merge"}).status, 0);
    ASSERT_EQ(tool({"set", "orvessa/livro1", R"({"id_livro":1})"}).status, 0);
    auto listed = tool({"list", "orvessa"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Cutting the last character drops the closing brace of livro, so the merged field can be
    // appended inside the same object: {...true]} becomes {...true],"titulo":"Novo"}.
    EXPECT_EQ(listed.out, "livro1\t{\"id_livro\":1}\n"
                          "livro3\t" + livro.substr(0, livro.size() - 1) + ",\"titulo\":\"Novo\"}\n");

    ASSERT_EQ(tool({"delete", "orvessa/livro3"}).status, 0);
    auto missing = tool({"get", "orvessa/livro3"});
    EXPECT_NE(missing.status, 0);
    EXPECT_THAT(missing.err, HasSubstr("'orvessa/livro3' does not exist"));
}

TEST_P(DocstoreCommands, ErrorsNameThePathAndTheProblem)
{
    // One failing command, with a piece of text that its error output has to contain.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // A path with one segment names a collection and a path with two names a document, so
    // "orvessa" is refused by set and "orvessa/livro1" by list. The other rows fail on the JSON
    // text, a value, a field name, a missing argument, a forbidden segment and an absent file.
    const Case cases[] = {
        {{"set", "orvessa", "{}"}, "invalid document path 'orvessa'"},
        {{"set", "orvessa/livro1", "{\"a\":"}, "document 'orvessa/livro1': malformed JSON at byte"},
        {{"set", "orvessa/livro1", R"({"d":{"$timestamp":"ontem"}})"}, "invalid timestamp 'ontem'"},
        {{"set", "orvessa/livro1", R"({"":1})"}, "document 'orvessa/livro1': empty field name"},
        {{"set", "orvessa/livro1"}, "usage: set PATH JSON"},
        {{"get", "orvessa/../x"}, "segment '..' is not allowed"},
        {{"list", "orvessa/livro1"}, "invalid collection path 'orvessa/livro1'"},
        {{"import", (dir / "absent.json").string()}, "cannot read"},
    };
    for (const auto& c : cases) {
        const auto run = tool(c.args);
        // The rows mix a usage error with failures on the data, so just a non-zero status is asked
        // for here.
        EXPECT_NE(run.status, 0) << c.args[0];
        EXPECT_THAT(run.err, HasSubstr(c.message)) << c.args[0];
    }

    // A file that is not a store is refused and left as it was.
    test::write_file(dir / "not_a_store", "just text");
    const std::string not_a_store = "sqlite:" + (dir / "not_a_store").string();
    const std::vector<std::string> commands[] = {{"list", "orvessa"}, {"set", "orvessa/livro1", "{}"}};
    for (const auto& command : commands) {
        // tool() would put the fixture's own store in front, so the words are built here. The
        // location is an SQLite one whichever backend the case runs for.
        std::vector<std::string> args{"--docstore", not_a_store};
        args.insert(args.end(), command.begin(), command.end());
        const auto run = run_tool(dir, args);
        EXPECT_EQ(run.status, 1) << command[0];
        EXPECT_THAT(run.err, HasSubstr("not_a_store")) << command[0];
        EXPECT_THAT(run.err, HasSubstr("file is not a database")) << command[0];
    }
    EXPECT_EQ(test::read_file(dir / "not_a_store"), "just text");
    // SQLite keeps a write-ahead log beside the database under this suffix; finding none shows
    // that the refused open left nothing next to the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "not_a_store-wal"));
}

TEST_P(DocstoreCommands, ImportTakesBothFileFormsAndWritesNothingWhenAnEntryIsBad)
{
    // The first form is one object that maps each document path to its fields.
    test::write_file(dir / "books.json", R"({"orvessa/livro1": {"id_livro": 1}, "App_Settings/All_OS": {"app_Version": "2.1.7"}})");
    auto imported = tool({"import", (dir / "books.json").string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(tool({"get", "App_Settings/All_OS"}).out, "{\"app_Version\":\"2.1.7\"}\n");

    // The second form is an array of entries with "path" and "fields". The good entry stands
    // before the bad one on purpose: an import that wrote while it read would already have stored
    // licao1 when it met the bad timestamp.
    test::write_file(dir / "lessons.json",
                     R"([{"path": "orvessa/livro1/licao_do_livro1/licao1", "fields": {"id_licao": 1}},)"
                     R"( {"path": "orvessa/livro2", "fields": {"d": {"$timestamp": "bad"}}}])");
    auto refused = tool({"import", (dir / "lessons.json").string()});
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(refused.err, HasSubstr("document 'orvessa/livro2'"));
    // No output means the collection is empty, so the good first entry was not kept either.
    EXPECT_EQ(tool({"list", "orvessa/livro1/licao_do_livro1"}).out, "");
}

TEST_P(DocstoreCommands, NumbersOutOfRangeAndMalformedJsonAreRefusedWithoutACrash)
{
    // The largest double is about 1.8e308, so these exponents cannot be held. The range is tried
    // with both signs and inside a nested array and object, since a number can turn up at any
    // depth.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"a": 1e400})", "number out of range at byte"},
        {R"({"a": -1e400})", "number out of range at byte"},
        {R"({"a": [1, {"b": 1e999}]})", "number out of range at byte"},
        {R"({"a": 1)", "malformed JSON at byte"},
        {"", "malformed JSON at byte"},
    };
    for (const auto& [json, message] : cases) {
        const auto run = tool({"set", "orvessa/livro1", json});
        // The exact status 1, not just a non-zero one, tells an orderly refusal from a process
        // that ended in some other way.
        EXPECT_EQ(run.status, 1) << json;
        EXPECT_THAT(run.err, HasSubstr(message)) << json;
    }
    // 2e308 lies just above the largest double. It comes in through a file here, so import is held
    // to the same limit as set.
    test::write_file(dir / "big.json", R"({"orvessa/livro1": {"n": 2e308}})");
    const auto imported = tool({"import", (dir / "big.json").string()});
    EXPECT_EQ(imported.status, 1);
    EXPECT_THAT(imported.err, HasSubstr("number out of range at byte"));
}

TEST_P(EmbeddedStoreCommands, ProcessesOpeningANewStoreAtOnceAllSucceed)
{
    // Whether the processes collide depends on timing, so the race is run several times, each
    // round on a store that does not exist yet.
    constexpr int rounds = 5;
    constexpr int processes = 12;
    for (int round = 0; round < rounds; ++round) {
        // Neither this folder nor the cloud folder below it has been made, so the processes
        // compete to create the folders as well as the database.
        const auto folder = dir / ("fresh" + std::to_string(round));
        const std::string fresh = "sqlite:" + (folder / "cloud/docstore.sqlite").string();
        // Every process is started before the first one is waited for; finishing each in turn
        // would leave no overlap to test.
        std::vector<StartedTool> started;
        for (int n = 1; n <= processes; ++n)
            started.push_back(start_tool(dir,
                                         {"--docstore", fresh, "set", "orvessa/livro" + std::to_string(n),
                                          R"({"id_livro": )" + std::to_string(n) + "}"},
                                         {}, "open" + std::to_string(n)));
        // The app opens the same fresh file while the tools do.
        engine::MainThreadQueue queue;
        auto app_store = docs::open_document_store(fresh, queue);
        // A failure here is noted without leaving the test, so that the loop below still collects
        // the started processes. The check that stops the test comes after that loop.
        EXPECT_TRUE(app_store.ok()) << "round " << round << ": " << app_store.error();
        for (const auto& s : started) {
            const auto run = finish_tool(s);
            EXPECT_EQ(run.status, 0) << "round " << round << ": " << run.err;
        }
        ASSERT_TRUE(test::succeeded(app_store));
        // Each process wrote an id of its own, livro1 to livro12, so a lost write shows up as a
        // count below 12.
        auto books = (*app_store)->list_now(docs::collection("orvessa"));
        ASSERT_TRUE(books.ok()) << books.error();
        EXPECT_EQ(books->size(), static_cast<std::size_t>(processes)) << "round " << round;
    }
}

TEST_P(EmbeddedStoreCommands, TheDefaultStoreLivesInTheXdgDataFolder)
{
    const auto data = dir / "xdg";
    // run_tool is called directly because tool() would name a store. The environment entry points
    // the data folder into the temporary directory, which keeps the test out of the user's real
    // one.
    ASSERT_EQ(run_tool(dir, {"set", "users/ada", R"({"Born":1815})"}, {"XDG_DATA_HOME=" + data.string()}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(data / "orvessa/cloud/docstore.sqlite"));
}

// The words that run the tool where `folder` cannot be written: inside a mount namespace of its
// own, on a read-only bind mount of the folder, where the system lets the tests make one; else, for
// a test run by root, as the user `nobody` on a folder that only its owner may write; and for any
// other user the folder's permissions do it alone. None when root can have neither.
std::optional<std::vector<std::string>> read_only_runner(const test::TempDir& dir, const std::filesystem::path& folder)
{
    // With sh -c the word after the script becomes $0 and the later ones "$@", so the folder is $0
    // and the command appended by the caller is what exec runs. Two mounts are needed because a
    // plain bind does not apply the read-only flag; the remount does. The -m option keeps both
    // inside the child's namespace, so the test process never sees them.
    const std::vector<std::string> bind_read_only = {
        "/usr/bin/unshare", "-m", "/bin/sh", "-c",
        R"(mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$@")", folder.string()};
    if (std::filesystem::exists(bind_read_only[0])) {
        // Having unshare installed does not mean that mounting is permitted, so the whole sequence
        // is tried once with a harmless command. The program is passed apart from its arguments,
        // hence the copy from the second word on.
        std::vector<std::string> probe(bind_read_only.begin() + 1, bind_read_only.end());
        probe.push_back("/bin/true");
        if (test::run_child(bind_read_only[0], probe, dir).status == 0)
            return bind_read_only;
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    // An empty list means that no words are needed in front of the tool, which differs from
    // nullopt, where there is no way at all. Root passes over permission bits, so for root the
    // change above is not enough.
    if (::geteuid() != 0)
        return std::vector<std::string>{};
    if (!std::filesystem::exists("/usr/bin/setpriv"))
        return std::nullopt;
    // Clearing the supplementary groups matters too: groups inherited from root could otherwise
    // still give access.
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

TEST_P(EmbeddedStoreCommands, AStoreInAReadOnlyFolderIsReadAndRefusesEveryWrite)
{
    // Drops the scheme to get the plain path: "sqlite:/tmp/a/b" gives "/tmp/a/b".
    const std::filesystem::path file = location.substr(std::strlen("sqlite:"));
    // The store has to be created and filled before read_only_runner, which may take away the
    // folder's write permission.
    ASSERT_EQ(tool({"set", "orvessa/livro1", R"({"id_livro":1})"}).status, 0);
    ASSERT_EQ(tool({"set", "orvessa/livro2", R"({"id_livro":2})"}).status, 0);
    test::write_file(dir / "more.json", R"({"orvessa/livro3": {"id_livro": 3}})");
    const auto runner = read_only_runner(dir, file.parent_path());
    if (!runner)
        GTEST_SKIP() << "no way to make a folder read-only for root here (neither unshare nor setpriv)";
    // Builds the words in the order runner, tool, store option, command. With an empty runner the
    // tool itself comes first and so becomes the program.
    const auto read_only_tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--docstore", location});
        std::vector<std::string> words = *runner;
        words.push_back(tool_binary());
        words.insert(words.end(), args.begin(), args.end());
        const std::string program = words.front();
        return test::run_child(program, std::vector<std::string>(words.begin() + 1, words.end()), dir);
    };
    // A directory is iterated in no fixed order, so the names are sorted to make two listings
    // comparable.
    const auto folder_entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Taken before the first read, so the comparison at the end would also catch a reader that
    // leaves log or lock files beside the store.
    const std::string bytes = test::read_file(file);
    const auto entries = folder_entries();

    const auto got = read_only_tool({"get", "orvessa/livro2"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "{\"id_livro\":2}\n");
    EXPECT_EQ(read_only_tool({"list", "orvessa"}).out, "livro1\t{\"id_livro\":1}\nlivro2\t{\"id_livro\":2}\n");

    // Both modes of set, a delete of a document that exists, and an import: each would change the
    // store if it were let through.
    const std::vector<std::string> writes[] = {
        {"set", "orvessa/livro1", R"({"id_livro":9})"},
        {"set", "orvessa/livro1", R"({"titulo":"x"})", "--merge"},
        {"delete", "orvessa/livro1"},
        {"import", (dir / "more.json").string()},
    };
    for (const auto& write : writes) {
        const auto refused = read_only_tool(write);
        EXPECT_EQ(refused.status, 1) << write[0];
        EXPECT_THAT(refused.err, HasSubstr("the folder '" + file.parent_path().string() + "' is read-only")) << write[0];
    }
    EXPECT_EQ(test::read_file(file), bytes);
    EXPECT_EQ(folder_entries(), entries);

    // While a writer keeps the store open, the reader shares its log instead of reading the file
    // alone, and so sees a commit not yet copied into the file.
    engine::MainThreadQueue queue;
    // The writer must stay open until the read below. When the last connection closes, SQLite
    // copies its log into the file and removes it, and the read would no longer depend on the log.
    auto writer = docs::open_document_store(location, queue);
    ASSERT_TRUE(writer.ok()) << writer.error();
    ASSERT_TRUE(test::succeeded((*writer)->set_now(docs::DocumentPath::parse("orvessa/livro2").value(),
                                                   {{"id_livro", 22}}, docs::SetMode::Overwrite)));
    const auto fresh = read_only_tool({"get", "orvessa/livro2"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.out, "{\"id_livro\":22}\n");
}

TEST_P(DocstoreCommands, AListenerInTheAppSeesTheToolsWriteFromAnotherProcess)
{
    engine::MainThreadQueue queue;
    auto store = docs::open_document_store(location, queue);
    ASSERT_TRUE(store.ok()) << store.error();
    // The callback holds a reference to this vector, so it is declared before the registration and
    // destroyed after it.
    std::vector<docs::DocumentSnapshot> seen;
    auto registration = (*store)->listen(docs::DocumentPath::parse("App_Settings/All_OS").value(),
                                         [&](Result<docs::DocumentSnapshot> r) { seen.push_back(r.value()); });
    // Runs the queue on this thread until the given number of snapshots has arrived, or gives up
    // after ten seconds.
    auto pump_until = [&](std::size_t count) {
        return test::drain_until(queue, [&] { return seen.size() >= count; }, std::chrono::seconds(10));
    };
    // The snapshot of the missing document is awaited before the tool writes. Otherwise the first
    // one might already hold the write, and the count of two would never be reached.
    ASSERT_TRUE(pump_until(1));
    EXPECT_FALSE(seen[0].exists);

    ASSERT_EQ(tool({"set", "App_Settings/All_OS", R"({"app_Version":"2.1.8"})"}).status, 0);
    ASSERT_TRUE(pump_until(2));
    EXPECT_EQ(docs::to_text(seen[1].fields.at("app_Version")), "2.1.8");
}

TEST(CopyCommand, CopiesAWholeStoreToTheOtherBackendAndBack)
{
    test::TempDir dir{"orvessa-tool"};
    const std::string first = "sqlite:" + (dir / "first/docstore.sqlite").string();
    const std::string back = "sqlite:" + (dir / "back/docstore.sqlite").string();
    test::PgDatabase database;
    const std::string server = database.location();
    // Like the fixture's tool(), but with the store chosen per call, since this test moves between
    // three of them.
    const auto run = [&](const std::string& location, std::vector<std::string> args) {
        args.insert(args.begin(), {"--docstore", location});
        return run_tool(dir, std::move(args));
    };

    // Holds what a copy could easily lose: a fraction of a second, a document in a nested
    // collection, and an array with a double, a null and an object.
    test::write_file(dir / "docs.json",
                     R"({"orvessa/livro1": {"id_livro": 1, "data_para_publicar": {"$timestamp": "2024-03-30T03:00:00.5Z"}},)"
                     R"( "orvessa/livro1/licao_do_livro1/licao1": {"id_licao": 1, "dias": [1.5, null, {"a": true}]},)"
                     R"( "App_Settings/All_OS": {"app_Version": "2.1.7"}})");
    ASSERT_EQ(run(first, {"import", (dir / "docs.json").string()}).status, 0);

    // The store option names the source and --to the target, so the next copy starts from the
    // server and fills a third, new store.
    const auto to_server = run(first, {"copy", "--to", server});
    ASSERT_EQ(to_server.status, 0) << to_server.err;
    EXPECT_EQ(to_server.out, "copied 3 documents\n");
    const auto and_back = run(server, {"copy", "--to", back});
    ASSERT_EQ(and_back.status, 0) << and_back.err;
    EXPECT_EQ(and_back.out, "copied 3 documents\n");
    // The nested collection is listed by its own path, as its documents are not part of the
    // listing of "orvessa".
    for (const char* collection : {"orvessa", "orvessa/livro1/licao_do_livro1", "App_Settings"}) {
        const auto original = run(first, {"list", collection});
        EXPECT_EQ(run(server, {"list", collection}).out, original.out) << collection;
        EXPECT_EQ(run(back, {"list", collection}).out, original.out) << collection;
    }

    // A target that refuses fails the whole copy, says why, and never shows the password.
    test::write_file(dir / "not_a_store", "just text");
    const auto refused = run(server, {"copy", "--to", "sqlite:" + (dir / "not_a_store").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("not a database"));
    EXPECT_EQ(test::read_file(dir / "not_a_store"), "just text");
    const std::string password = server.substr(server.find(':', 13) + 1, server.find('@') - server.find(':', 13) - 1);
    std::string wrong = server;
    wrong.replace(wrong.find(password), password.size(), "Wr0ngSecret");
    const auto unreachable = run(first, {"copy", "--to", wrong});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_THAT(unreachable.err, AllOf(HasSubstr("password authentication failed"), Not(HasSubstr("Wr0ngSecret"))));
    // A missing value for --to is a usage error with status 2, apart from the 1 of a copy that was
    // tried and failed.
    EXPECT_EQ(run(first, {"copy", "--to"}).status, 2);
}

// A server keeps every lock of every transaction in one table of max_locks_per_transaction entries
// per connection (64 out of the box); this one has far fewer, so that imports and copies that took
// a lock per document would run out of room within a few thousand documents.
TEST(CopyCommand, ImportsAndCopiesOfThousandsOfDocumentsFitTheServersLockTableAllOrNothing)
{
    test::TempDir dir{"orvessa-tool"};
    // Both settings are fixed when a server starts, so the test needs one of its own. They give
    // room for roughly 10 * 20 = 200 locks, against the 4001 documents imported below.
    test::PgServer server({"max_locks_per_transaction=10", "max_connections=20"});
    test::PgDatabase database(server.admin_location());
    test::PgDatabase copy(server.admin_location());
    const std::string sqlite = "sqlite:" + (dir / "docstore.sqlite").string();
    const auto run = [&](const std::string& location, std::vector<std::string> args) {
        args.insert(args.begin(), {"--docstore", location});
        return run_tool(dir, std::move(args));
    };
    constexpr int count = 4000;
    // Writes an import file of 4000 documents, 40 to a collection: d0 to d39 go to l0, d280 to
    // d319 to l7, and d3999 to l99. Each generated entry ends in a comma, so last must be a
    // complete entry for the JSON to be valid.
    const auto import_file = [&](const std::string& name, int value, const std::string& last) {
        std::string json = "{";
        for (int i = 0; i < count; ++i)
            json += "\"livros/l" + std::to_string(i / 40) + "/licoes/d" + std::to_string(i) + "\": {\"n\": " +
                    std::to_string(value) + "},";
        test::write_file(dir / name, json + last + "}");
        return (dir / name).string();
    };

    // An app listening meanwhile hears of the import, although it touches too many collections to
    // name each in a notification.
    engine::MainThreadQueue queue;
    auto app_store = docs::open_document_store(database.location(), queue);
    ASSERT_TRUE(app_store.ok()) << app_store.error();
    std::vector<std::size_t> sizes;
    auto listener = (*app_store)->listen(docs::Query(docs::CollectionPath::parse("livros/l7/licoes").value()),
                                         [&](Result<docs::QuerySnapshot> r) { sizes.push_back(r.value().size()); });
    // Waiting for the first snapshot makes sure the listener is at work before the import starts;
    // it also means sizes.back() below has an element to read.
    ASSERT_TRUE(test::drain_until(queue, [&] { return !sizes.empty(); }, std::chrono::seconds(10)));

    const auto imported = run(database.location(), {"import", import_file("first.json", 1, R"("livros/x": {"n": 1})")});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported " + std::to_string(count + 1) + " documents\n");
    // The collection l7 receives 40 documents. The newest size is what counts, however many
    // snapshots came before it.
    ASSERT_TRUE(test::drain_until(queue, [&] { return sizes.back() == 40; }, std::chrono::seconds(10)));
    const auto to_sqlite = run(database.location(), {"copy", "--to", sqlite});
    ASSERT_EQ(to_sqlite.status, 0) << to_sqlite.err;
    const auto to_server = run(sqlite, {"copy", "--to", copy.location()});
    ASSERT_EQ(to_server.status, 0) << to_server.err;
    EXPECT_EQ(to_server.out, "copied " + std::to_string(count + 1) + " documents\n");
    EXPECT_EQ(run(copy.location(), {"list", "livros/l99/licoes"}).out, run(sqlite, {"list", "livros/l99/licoes"}).out);

    // The server refuses the last document (its index entry is too long), whether the documents
    // are written whole or merged: nothing of the import is left.
    std::string letters;
    // PostgreSQL compresses long values, and a repeated letter would shrink until it fitted the
    // index, so the letters are made irregular. The fixed seed gives the same text on each run.
    // The unsigned arithmetic wraps by design, and the top byte is used because the low bits of
    // such a generator repeat quickly.
    for (std::uint32_t seed = 7; letters.size() < 1400;) {
        seed = seed * 1664525u + 1013904223u;
        letters += static_cast<char>('a' + (seed >> 24) % 26);
    }
    // Two segments of 1400 letters make a path of 2801 characters, beyond the roughly 2700 bytes
    // that a b-tree entry may take on a standard page.
    const std::string refused_last = "\"" + letters + "/" + letters + "\": {\"" + letters + "\": 1}";
    for (const bool merge : {false, true}) {
        // The second file carries the value 2 for the same paths, so any document it managed to
        // change would no longer print 1.
        std::vector<std::string> args{"import", import_file("second.json", 2, refused_last)};
        if (merge)
            args.push_back("--merge");
        const std::string mode = merge ? "merged" : "whole";
        const auto refused = run(database.location(), args);
        EXPECT_EQ(refused.status, 1) << mode;
        EXPECT_THAT(refused.err, HasSubstr("index row size")) << mode << ": " << refused.err;
        // The first and last of the generated documents are read back; both come before the
        // refused entry in the file, so a partial import would show here.
        EXPECT_EQ(run(database.location(), {"get", "livros/l0/licoes/d0"}).out, "{\"n\":1}\n") << mode;
        EXPECT_EQ(run(database.location(), {"get", "livros/l99/licoes/d3999"}).out, "{\"n\":1}\n") << mode;
    }
}

} // namespace
} // namespace orv::tools
