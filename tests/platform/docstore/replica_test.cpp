// The device's replica of a server store: the file on its own, then the store over a real
// PostgreSQL server that goes away and comes back.
#include "engine/log.h"
#include "platform/docstore/replica/replica_file.h"
#include "platform/docstore/replica/replicated_document_store.h"
#include "platform/sqlite/database.h"
#include "support/drain.h"
#include "support/pg_server.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace orv::platform::docs {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr auto delivery_bound = std::chrono::seconds(20);

DocumentSnapshot doc(const CollectionPath& in, const std::string& id, Map fields)
{
    return DocumentSnapshot{id, in.doc(id), true, std::move(fields)};
}

QuerySnapshot answer(std::vector<DocumentSnapshot> documents) { return QuerySnapshot{std::move(documents)}; }

std::vector<std::string> ids_of(const QuerySnapshot& snapshot)
{
    std::vector<std::string> ids;
    for (const auto& d : snapshot.documents)
        ids.push_back(d.id);
    return ids;
}

// A server's new answer replaces what the replica held in the part of the collection it covers,
// and only there.
TEST(ReplicaFile, AnAnswerReplacesWhatItCoversAndNothingElse)
{
    test::TempDir dir;
    auto opened = ReplicaFile::open(dir / ReplicaFile::file_name);
    ASSERT_TRUE(opened.ok()) << opened.error();
    ReplicaFile& replica = *opened;
    const CollectionPath books = collection("livros");
    const Query all(books);
    const Query newest = Query(books).order_by("n", Direction::Descending).limit_to(2);

    // Nothing known yet: no answer at all, rather than an empty one.
    auto unknown = replica.run(all);
    ASSERT_TRUE(unknown.ok()) << unknown.error();
    EXPECT_FALSE(unknown->has_value());

    ASSERT_TRUE(test::succeeded(replica.keep(all, answer({doc(books, "a", {{"n", 1}}), doc(books, "b", {{"n", 2}}),
                                                          doc(books, "c", {{"n", 3}}), doc(books, "d", {{"n", 4}})}))));
    // A query never kept is evaluated over what is kept.
    auto evaluated = replica.run(newest);
    ASSERT_TRUE(evaluated.ok() && evaluated->has_value());
    EXPECT_THAT(ids_of(**evaluated), ElementsAre("d", "c"));
    EXPECT_TRUE((*evaluated)->from_cache);

    // The limited query's new answer: c was removed and b took its place. c goes; a, past the
    // answer's last document, stays for the queries that cover it.
    ASSERT_TRUE(test::succeeded(replica.keep(newest, answer({doc(books, "d", {{"n", 4}}), doc(books, "b", {{"n", 2}})}))));
    EXPECT_THAT(ids_of(**replica.run(newest)), ElementsAre("d", "b"));
    EXPECT_THAT(ids_of(**replica.run(all)), ElementsAre("a", "b", "d"));

    // The whole collection's answer covers it all: removed and changed documents both follow.
    ASSERT_TRUE(test::succeeded(replica.keep(all, answer({doc(books, "b", {{"n", 20}}), doc(books, "e", {{"n", 5}})}))));
    EXPECT_THAT(ids_of(**replica.run(all)), ElementsAre("b", "e"));
    EXPECT_EQ((**replica.run(all)).documents[0].fields.at("n"), Value(20));
    // An answer that came back empty empties what it covers, and is still an answer.
    ASSERT_TRUE(test::succeeded(replica.keep(all, answer({}))));
    auto emptied = replica.run(all);
    ASSERT_TRUE(emptied.ok() && emptied->has_value());
    EXPECT_TRUE((*emptied)->empty());

    // Documents read one by one; another collection is never touched by the queries above.
    const DocumentPath settings = collection("App_Settings").doc("All_OS");
    EXPECT_FALSE(replica.read(settings)->has_value());
    ASSERT_TRUE(test::succeeded(replica.keep(DocumentSnapshot{"All_OS", settings, true, {{"v", "2.1"}}})));
    auto read = replica.read(settings);
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ((*read)->fields.at("v"), Value("2.1"));
    EXPECT_TRUE((*read)->from_cache);
    ASSERT_TRUE(test::succeeded(replica.keep(DocumentSnapshot{"All_OS", settings, false, {}})));
    EXPECT_FALSE(replica.read(settings)->has_value());
}

// What it keeps outlives the process; a file that cannot be trusted is set aside and started
// afresh, never read.
TEST(ReplicaFile, AFileOfAnotherLayoutOrDamagedIsSetAsideAndRebuilt)
{
    const CollectionPath books = collection("livros");
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
    };
    const Case cases[] = {
        {"not a database", [](const auto& file) { test::write_file(file, std::string(8192, 'x')); }},
        {"another layout",
         [](const auto& file) {
             auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWrite);
             ASSERT_TRUE(db.ok()) << db.error();
             ASSERT_TRUE(test::succeeded(db->exec("PRAGMA user_version = 99")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / ReplicaFile::file_name;
        {
            auto replica = ReplicaFile::open(file);
            ASSERT_TRUE(replica.ok()) << replica.error();
            ASSERT_TRUE(test::succeeded(replica->keep(Query(books), answer({doc(books, "a", {{"n", 1}})}))));
        }
        {
            auto again = ReplicaFile::open(file);
            ASSERT_TRUE(again.ok()) << again.error();
            EXPECT_THAT(ids_of(**again->run(Query(books))), ElementsAre("a"));
        }
        c.spoil(file);
        auto rebuilt = ReplicaFile::open(file);
        ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
        EXPECT_TRUE(std::filesystem::exists(file.string() + ".broken"));
        EXPECT_FALSE(rebuilt->run(Query(books))->has_value());
        EXPECT_TRUE(test::succeeded(rebuilt->keep(Query(books), answer({doc(books, "b", {{"n", 2}})}))));
    }

    // A document whose bytes do not decode fails the read instead of giving something made up.
    test::TempDir dir;
    const auto file = dir / ReplicaFile::file_name;
    ASSERT_TRUE(ReplicaFile::open(file).ok());
    {
        auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWrite);
        ASSERT_TRUE(db.ok()) << db.error();
        ASSERT_TRUE(test::succeeded(db->exec("INSERT INTO documents VALUES ('livros', 'z', x'ff00ff')")));
    }
    auto replica = ReplicaFile::open(file);
    ASSERT_TRUE(replica.ok()) << replica.error();
    auto run = replica->run(Query(books));
    ASSERT_FALSE(run.ok());
    EXPECT_THAT(run.error(), HasSubstr("livros/z"));
}

// Collects a listener's snapshots.
template <class Snapshot>
struct Heard {
    std::vector<Snapshot> snapshots;
    std::vector<std::string> errors;
    auto callback()
    {
        return [this](Result<Snapshot> r) {
            if (r)
                snapshots.push_back(*r);
            else
                errors.push_back(r.error());
        };
    }
};

// The app's flow over a server: a first run online, a run with the server away that shows what
// the first one saw, and the server's return, which listeners follow by themselves.
TEST(ReplicaFile, AReplicaCutShortWhileBeingMadeIsMadeAgainWithoutComplaint)
{
    // A kill before the making's one transaction committed leaves an empty database file.
    test::TempDir dir;
    const auto file = dir / ReplicaFile::file_name;
    test::write_file(file, "");
    engine::MemorySink sink;
    auto attachment = engine::log().attach(sink);
    auto replica = ReplicaFile::open(file);
    ASSERT_TRUE(replica.ok()) << replica.error();
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".broken"));
    EXPECT_TRUE(sink.lines().empty()) << sink.lines().front().text;
    const CollectionPath books = collection("livros");
    EXPECT_TRUE(test::succeeded(replica->keep(Query(books), answer({doc(books, "a", {{"n", 1}})}))));
}

TEST(ReplicatedStore, StartedOfflineItShowsWhatWasLastDeliveredThenFollowsTheServer)
{
    test::PgServer server;
    test::PgDatabase database(server.admin_location());
    test::TempDir data;
    const CollectionPath books = collection("livros");
    const Query newest = Query(books).order_by("n", Direction::Descending).limit_to(2);
    const DocumentPath lesson = books.doc("livro2").collection("licoes").doc("licao1");
    {
        engine::MainThreadQueue queue;
        auto editor = open_document_store(database.location(), queue);
        ASSERT_TRUE(editor.ok()) << editor.error();
        for (int n : {1, 2, 3})
            ASSERT_TRUE(test::succeeded((*editor)->set_now(books.doc("livro" + std::to_string(n)), {{"n", n}},
                                                           SetMode::Overwrite)));
        ASSERT_TRUE(test::succeeded((*editor)->set_now(lesson, {{"texto", "Dia 1"}}, SetMode::Overwrite)));
    }
    const auto pump = [](engine::MainThreadQueue& queue, auto done) {
        return test::drain_until(queue, done, delivery_bound);
    };

    // Online: nothing on the device yet, so the server's answers are the first ones.
    {
        engine::MainThreadQueue queue;
        auto opened = open_document_store_or_offline(database.location(), queue, data.path());
        ASSERT_TRUE(opened.ok()) << opened.error();
        Heard<QuerySnapshot> list;
        Heard<DocumentSnapshot> text;
        auto r1 = (*opened)->listen(newest, list.callback());
        auto r2 = (*opened)->listen(lesson, text.callback());
        ASSERT_TRUE(pump(queue, [&] { return !list.snapshots.empty() && !text.snapshots.empty(); }));
        EXPECT_FALSE(list.snapshots[0].from_cache);
        EXPECT_THAT(ids_of(list.snapshots[0]), ElementsAre("livro3", "livro2"));
        EXPECT_FALSE(text.snapshots[0].from_cache);
        std::optional<Result<DocumentSnapshot>> got;
        (*opened)->get(books.doc("livro1"), [&](Result<DocumentSnapshot> r) { got = std::move(r); });
        ASSERT_TRUE(pump(queue, [&] { return got.has_value(); }));
        ASSERT_TRUE(got->ok());
        dynamic_cast<ReplicatedDocumentStore&>(**opened).flush_replica();
    }
    EXPECT_TRUE(std::filesystem::exists(data / ReplicaFile::file_name));

    server.halt();
    engine::MainThreadQueue queue;
    auto opened = open_document_store_or_offline(database.location(), queue, data.path());
    ASSERT_TRUE(opened.ok()) << opened.error();
    DocumentStore& store = **opened;
    Heard<QuerySnapshot> list;
    Heard<DocumentSnapshot> text;
    auto r1 = store.listen(newest, list.callback());
    auto r2 = store.listen(lesson, text.callback());
    // The replica answers while the store still tries to reach its server.
    ASSERT_TRUE(pump(queue, [&] { return !list.snapshots.empty() && !text.snapshots.empty(); }));
    EXPECT_TRUE(list.snapshots[0].from_cache);
    EXPECT_THAT(ids_of(list.snapshots[0]), ElementsAre("livro3", "livro2"));
    EXPECT_TRUE(text.snapshots[0].from_cache);
    EXPECT_EQ(text.snapshots[0].fields.at("texto"), Value("Dia 1"));

    // One-time reads fall back on the replica for what it holds, and say why for the rest;
    // writes are not kept for later: they fail as they did. They all complete in call order,
    // although the first answer takes a trip to the replica's worker and the others do not.
    std::optional<Result<DocumentSnapshot>> kept, unknown;
    std::optional<Status> written;
    std::vector<std::string> completed;
    store.get(books.doc("livro1"), [&](Result<DocumentSnapshot> r) {
        kept = std::move(r);
        completed.push_back("kept");
    });
    store.get(books.doc("livro9"), [&](Result<DocumentSnapshot> r) {
        unknown = std::move(r);
        completed.push_back("unknown");
    });
    store.set(books.doc("livro4"), {{"n", 4}}, SetMode::Overwrite, [&](Status s) {
        written = std::move(s);
        completed.push_back("written");
    });
    ASSERT_TRUE(pump(queue, [&] { return kept && unknown && written; }));
    EXPECT_THAT(completed, ElementsAre("kept", "unknown", "written"));
    ASSERT_TRUE(kept->ok()) << kept->error();
    EXPECT_TRUE((*kept)->from_cache);
    EXPECT_EQ((*kept)->fields.at("n"), Value(1));
    ASSERT_FALSE(unknown->ok());
    EXPECT_TRUE(is_lost_connection(unknown->error())) << unknown->error();
    ASSERT_FALSE(written->ok());
    EXPECT_TRUE(is_lost_connection(written->error())) << written->error();

    // Back, with a change made meanwhile: the listeners move to the server's answers.
    server.resume();
    {
        engine::MainThreadQueue other_queue;
        auto editor = open_document_store(database.location(), other_queue);
        ASSERT_TRUE(editor.ok()) << editor.error();
        ASSERT_TRUE(test::succeeded((*editor)->set_now(books.doc("livro4"), {{"n", 4}}, SetMode::Overwrite)));
        ASSERT_TRUE(test::succeeded((*editor)->set_now(lesson, {{"texto", "Dia 1, revisto"}}, SetMode::Overwrite)));
    }
    ASSERT_TRUE(pump(queue, [&] {
        return !list.snapshots.back().from_cache && ids_of(list.snapshots.back())[0] == "livro4" &&
               !text.snapshots.back().from_cache && text.snapshots.back().fields.at("texto") == Value("Dia 1, revisto");
    }));
    EXPECT_THAT(ids_of(list.snapshots.back()), ElementsAre("livro4", "livro3"));
    EXPECT_TRUE(list.errors.empty() && text.errors.empty());

    // And the replica follows too: the next start offline shows the change.
    r1.stop();
    dynamic_cast<ReplicatedDocumentStore&>(store).flush_replica();
    auto replica = ReplicaFile::open(data / ReplicaFile::file_name);
    ASSERT_TRUE(replica.ok()) << replica.error();
    EXPECT_THAT(ids_of(**replica->run(newest)), ElementsAre("livro4", "livro3"));
}

// A listener stopped before any answer hears nothing, from the replica or the server.
TEST(ReplicatedStore, AStoppedListenerHearsNothingMore)
{
    test::PgDatabase database;
    test::TempDir data;
    const CollectionPath books = collection("livros");
    engine::MainThreadQueue queue;
    auto opened = open_document_store_or_offline(database.location(), queue, data.path());
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(test::succeeded((*opened)->set_now(books.doc("livro1"), {{"n", 1}}, SetMode::Overwrite)));
    Heard<QuerySnapshot> first;
    {
        auto r = (*opened)->listen(Query(books), first.callback());
        ASSERT_TRUE(test::drain_until(queue, [&] { return !first.snapshots.empty(); }, delivery_bound));
    }
    dynamic_cast<ReplicatedDocumentStore&>(**opened).flush_replica();
    int heard = 0;
    auto r = (*opened)->listen(Query(books), [&](Result<QuerySnapshot>) { ++heard; });
    r.stop();
    ASSERT_TRUE(test::succeeded((*opened)->set_now(books.doc("livro2"), {{"n", 2}}, SetMode::Overwrite)));
    queue.wait_for_work(std::chrono::milliseconds(300));
    queue.drain();
    EXPECT_EQ(heard, 0);
}

} // namespace
} // namespace orv::platform::docs
