// What only the server backend has: a location with a password and libpq's parameters, and a
// server that goes away under a running store and comes back.
#include "engine/log.h"
#include "platform/docstore/document_store.h"
#include "platform/docstore/postgres/pg_change_payload.h"
#include "platform/docstore/postgres/pg_connection.h"
#include "platform/docstore/postgres/pg_document_store.h"
#include "support/drain.h"
#include "support/pg_cutting_proxy.h"
#include "support/pg_server.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

namespace orv::platform::docs {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto delivery_bound = std::chrono::seconds(20);

std::string password_of(const std::string& location)
{
    const auto colon = location.find(':', std::string("postgresql://").size());
    const auto at = location.find('@');
    return location.substr(colon + 1, at - colon - 1);
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

TEST(PostgresLocations, ThePasswordNeverAppearsAndLibpqParametersPassThrough)
{
    test::PgDatabase database;
    engine::MainThreadQueue queue;
    const std::string good = database.location();
    const std::string password = password_of(good);
    ASSERT_GE(password.size(), 8u);

    // Refusals name the location with its password hidden, whichever part of it was wrong.
    const std::string wrong_password = replaced(good, password, "Wr0ngSecret");
    const std::string no_socket = replaced(good, "host=/", "host=/nonexistent/");
    const std::string password_parameter = replaced(good, ":" + password + "@", "@") + "&password=Wr0ngSecret";
    const std::string unknown_parameter = good + "&no_such_parameter=1";
    for (const auto& location : {wrong_password, no_socket, password_parameter, unknown_parameter}) {
        auto opened = open_document_store(location, queue);
        ASSERT_FALSE(opened.ok()) << location;
        EXPECT_THAT(opened.error(), AllOf(Not(HasSubstr("Wr0ngSecret")), Not(HasSubstr(password)))) << opened.error();
        EXPECT_THAT(opened.error(), HasSubstr("document store 'postgresql://")) << opened.error();
    }
    EXPECT_THAT(open_document_store(wrong_password, queue).error(), HasSubstr("password authentication failed"));

    // The URI's own parameters reach libpq: here the tables go to the schema `options` names.
    test::admin_exec(good, "CREATE SCHEMA elsewhere");
    {
        auto store = open_document_store(good + "&sslmode=prefer&options=-csearch_path%3Delsewhere", queue);
        ASSERT_TRUE(store.ok()) << store.error();
        ASSERT_TRUE(test::succeeded((*store)->set_now(collection("orvessa").doc("livro1"), {{"id_livro", 1}},
                                                      SetMode::Overwrite)));
    }
    EXPECT_NO_THROW(test::admin_exec(good, "SELECT 1 FROM elsewhere.orvessa_documents"));
    EXPECT_THROW(test::admin_exec(good, "SELECT 1 FROM public.orvessa_documents"), std::runtime_error);
}

// A password written without escaping the characters that end a URI's parts leaves libpq to read
// the location otherwise (a '/' ends the host part, so the password's first half becomes a port):
// neither the location shown nor libpq's complaint about what it read may give any of it away.
TEST(PostgresLocations, APasswordWithUnescapedSeparatorsIsHiddenHoweverTheLocationParses)
{
    engine::MainThreadQueue queue;
    const std::string socket = "host=/nonexistent/socket";
    const std::string locations[] = {
        "postgresql://orvessa:Alpha/Bravo@/orvessa?" + socket,
        "postgresql://orvessa:Alpha?Bravo@/orvessa?" + socket,
        "postgresql://orvessa:Alpha@Bravo@/orvessa?" + socket,
        "postgresql://orvessa:Alpha#Bravo@/orvessa?" + socket,
        "postgresql://orvessa:Alpha/Bravo@localhost:5432/orvessa?" + socket + "&application_name=a@b",
        "postgresql://orvessa:Alpha%2FBravo@/orvessa?" + socket,
        "postgres://orvessa@/orvessa?" + socket + "&p%61ssword=Alpha/Bravo",
        "postgresql://orvessa@/orvessa?" + socket + "&password=Alpha?Bravo&sslmode=disable",
        // Ones libpq cannot read at all.
        "postgresql://orvessa:Alpha/Bravo@[/orvessa?" + socket,
        "postgresql://orvessa:Alpha/Bravo@/orvessa?" + socket + "&bad%zz=1",
        // libpq reads "Charlie@/orvessa?host" as a parameter's name, and quotes it.
        "postgresql://orvessa:Alpha/Bravo?Charlie@/orvessa?" + socket,
    };
    for (const auto& location : locations) {
        auto opened = open_document_store(location, queue);
        ASSERT_FALSE(opened.ok()) << location;
        EXPECT_THAT(opened.error(), AllOf(Not(HasSubstr("Alpha")), Not(HasSubstr("Bravo")), Not(HasSubstr("Charlie"))))
            << opened.error();
        EXPECT_THAT(opened.error(), HasSubstr("document store 'postgres")) << opened.error();
    }
    EXPECT_THAT(open_document_store(locations[0], queue).error(),
                HasSubstr("document store 'postgresql://orvessa:***@/orvessa?" + socket + "'"));
    EXPECT_THAT(open_document_store(locations[6], queue).error(),
                HasSubstr("document store 'postgres://orvessa@/orvessa?" + socket + "&p%61ssword=***'"));
}

// The server itself may refuse a write the shared limits allow: its index entries hold about
// 2.7 kB, which a long collection path, field name and id together pass.
TEST(PostgresWrites, AServerRefusalInsideABatchLeavesNothingAndTheStoreGoesOn)
{
    test::PgDatabase database;
    engine::MainThreadQueue queue;
    auto opened = open_document_store(database.location(), queue);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& store = **opened;
    const auto kept = collection("orvessa").doc("kept");
    ASSERT_TRUE(test::succeeded(store.set_now(kept, {{"v", 1}}, SetMode::Overwrite)));

    // Letters that do not compress, as the server would otherwise shrink the entry to fit.
    std::uint32_t seed = 12345;
    const auto letters = [&](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            seed = seed * 1664525u + 1013904223u;
            out += static_cast<char>('a' + (seed >> 24) % 26);
        }
        return out;
    };
    const auto first = collection("orvessa").doc("first");
    const auto too_long = collection(letters(1400)).doc(letters(1400));
    const Status refused = store.set_all_now({{first, {{"v", 2}}, SetMode::Overwrite},
                                              {kept, {{"v", 3}}, SetMode::Overwrite},
                                              {too_long, {{letters(1400), 1}}, SetMode::Overwrite}});
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), AllOf(HasSubstr("writing a batch failed"), HasSubstr("index row size")));

    EXPECT_FALSE(store.get_now(first)->exists);
    EXPECT_EQ(store.get_now(kept)->fields, (Map{{"v", 1}}));
    ASSERT_TRUE(test::succeeded(store.set_now(first, {{"v", 4}}, SetMode::Overwrite)));
    EXPECT_EQ(store.list_now(collection("orvessa"))->size(), 2u);
}

// The server is stopped and started again under a store with a running listener.
TEST(PostgresOutage, ListenersSurviveARestartAndNoWriteIsLostOrFalselyReported)
{
    test::PgServer server;
    test::PgDatabase database(server.admin_location());
    engine::MainThreadQueue queue;
    auto opened = open_document_store(database.location(), queue);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& store = **opened;

    std::vector<std::vector<std::string>> seen;
    std::vector<std::string> errors;
    auto registration = store.listen(Query(collection("notes")), [&](Result<QuerySnapshot> r) {
        if (!r) {
            errors.push_back(r.error());
            return;
        }
        std::vector<std::string> ids;
        for (const auto& d : r->documents)
            ids.push_back(d.id);
        seen.push_back(ids);
    });
    const auto pump_until = [&](auto done) { return test::drain_until(queue, done, delivery_bound); };
    ASSERT_TRUE(pump_until([&] { return seen.size() == 1; }));

    // Another process (here another store, with connections of its own) writes before the outage.
    {
        engine::MainThreadQueue other_queue;
        auto other = open_document_store(database.location(), other_queue);
        ASSERT_TRUE(other.ok()) << other.error();
        ASSERT_TRUE(test::succeeded((*other)->set_now(collection("notes").doc("before"), {{"n", 1}}, SetMode::Overwrite)));
    }
    ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), std::vector<std::string>{"before"});

    server.halt();
    // Writes during the outage fail, through either form, and say why; none is reported done.
    const Status blocking = store.set_now(collection("notes").doc("during"), {{"n", 2}}, SetMode::Overwrite);
    ASSERT_FALSE(blocking.ok());
    std::optional<Status> async;
    store.set(collection("notes").doc("during_async"), {{"n", 3}}, SetMode::Overwrite, [&](Status s) { async = s; });
    ASSERT_TRUE(pump_until([&] { return async.has_value(); }));
    ASSERT_FALSE(async->ok());
    for (const auto& error : {blocking.error(), async->error()}) {
        EXPECT_THAT(error, AnyOf(HasSubstr("cannot reach the server"), HasSubstr("connection to the server was lost")))
            << error;
        EXPECT_THAT(error, Not(HasSubstr(password_of(database.location()))));
    }
    EXPECT_TRUE(registration.active());

    // Back again: a change made by another process right away, before this store has noticed, still
    // reaches the listener, which hears nothing of the outage itself.
    server.resume();
    {
        engine::MainThreadQueue other_queue;
        auto other = open_document_store(database.location(), other_queue);
        ASSERT_TRUE(other.ok()) << other.error();
        ASSERT_TRUE(test::succeeded((*other)->set_now(collection("notes").doc("after"), {{"n", 4}}, SetMode::Overwrite)));
    }
    ASSERT_TRUE(pump_until([&] { return seen.size() == 3; })) << seen.size();
    EXPECT_EQ(seen.back(), (std::vector<std::string>{"after", "before"}));
    EXPECT_TRUE(errors.empty()) << errors.front();

    // The failed writes left nothing; the store writes again, and its listener hears it.
    EXPECT_FALSE(store.get_now(collection("notes").doc("during"))->exists);
    EXPECT_FALSE(store.get_now(collection("notes").doc("during_async"))->exists);
    ASSERT_TRUE(test::succeeded(store.set_now(collection("notes").doc("later"), {{"n", 5}}, SetMode::Overwrite)));
    ASSERT_TRUE(pump_until([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen.back(), (std::vector<std::string>{"after", "before", "later"}));

    std::optional<DependencyStatus> status;
    store.check_dependencies([&](DependencyStatus s) { status = s; });
    ASSERT_TRUE(pump_until([&] { return status.has_value(); }));
    EXPECT_EQ(*status, DependencyStatus::Available);
}

// The server cuts the store's connections (an administrator, a failover) while it keeps running.
TEST(PostgresOutage, AListenerWhoseConnectionsAreCutCatchesUp)
{
    test::PgDatabase database;
    engine::MainThreadQueue queue;
    auto opened = open_document_store(database.location(), queue);
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::vector<std::size_t> sizes;
    auto registration = (*opened)->listen(Query(collection("notes")), [&](Result<QuerySnapshot> r) {
        ASSERT_TRUE(r.ok()) << r.error();
        sizes.push_back(r->size());
    });
    ASSERT_TRUE(test::drain_until(queue, [&] { return sizes.size() == 1; }, delivery_bound));

    engine::MainThreadQueue other_queue;
    auto other = open_document_store(database.location(), other_queue);
    ASSERT_TRUE(other.ok()) << other.error();
    for (int round = 1; round <= 3; ++round) {
        test::admin_exec(database.admin_location(),
                         "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database.name() +
                             "' AND application_name = 'orvessa' AND pid <> pg_backend_pid()");
        // The other store lost its connection too, and makes it again for this write.
        Status written = (*other)->set_now(collection("notes").doc("n" + std::to_string(round)), {{"n", round}},
                                           SetMode::Overwrite);
        if (!written.ok())
            written = (*other)->set_now(collection("notes").doc("n" + std::to_string(round)), {{"n", round}},
                                        SetMode::Overwrite);
        ASSERT_TRUE(test::succeeded(written));
        ASSERT_TRUE(test::drain_until(queue, [&] { return !sizes.empty() && sizes.back() == std::size_t(round); },
                                      delivery_bound))
            << "round " << round;
    }
}

// A server going down between a write's COMMIT and the end of its pipeline: the write is
// reported as it happened when the COMMIT's answer came, as undecided when it did not, and the
// store's next write goes through on a fresh connection either way.
TEST(PostgresOutage, AWriteCutAtItsCommitIsReportedAsItHappenedAndTheNextOneGoesThrough)
{
    using Cut = test::PgCuttingProxy::Cut;
    test::PgDatabase database;
    test::TempDir folder{"orvessa-proxy"};
    test::PgCuttingProxy proxy(folder.path(), database.location());
    engine::MainThreadQueue queue;
    auto opened = open_document_store(proxy.location(), queue);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& store = **opened;
    ASSERT_TRUE(test::succeeded(store.set_now(collection("notes").doc("first"), {{"n", 0}}, SetMode::Overwrite)));

    struct Case {
        Cut cut;
        bool reported_done;
    };
    const Case cases[] = {
        {Cut::AfterCommitAnswered, true},
        {Cut::BeforeCommitAnswered, false},
        {Cut::BeforeCommitAnsweredSilently, false},
    };
    int n = 0;
    // A whole document goes in one pipeline with its COMMIT; a merge reads first and commits alone.
    for (const auto mode : {SetMode::Overwrite, SetMode::Merge}) {
        for (const auto& c : cases) {
            const auto cut = collection("notes").doc("cut" + std::to_string(++n));
            proxy.arm(c.cut);
            const Status written = store.set_now(cut, {{"n", n}}, mode);
            ASSERT_TRUE(proxy.fired()) << n;
            if (c.reported_done) {
                EXPECT_TRUE(written.ok()) << n << ": " << written.error();
            } else {
                ASSERT_FALSE(written.ok()) << n;
                EXPECT_THAT(written.error(), HasSubstr("may or may not have been applied")) << written.error();
                EXPECT_THAT(written.error(), Not(HasSubstr(password_of(database.location()))));
            }
            // The server committed in every case.
            const auto got = store.get_now(cut);
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_TRUE(got->exists) << n;
            const auto next = collection("notes").doc("next" + std::to_string(n));
            EXPECT_TRUE(test::succeeded(store.set_now(next, {{"n", n}}, SetMode::Overwrite))) << n;
        }
    }
}

// A server with no connection slot left refuses the app's store: the app shows itself offline,
// and its log says what the server said, with the password hidden.
TEST(PostgresOutage, AServerThatRefusesTheAppSaysWhyInTheLog)
{
    test::PgServer server({"max_connections=3", "superuser_reserved_connections=0"});
    test::PgDatabase database(server.admin_location());
    std::vector<std::unique_ptr<PGconn, decltype(&PQfinish)>> taken;
    for (int i = 0; i < 3; ++i) {
        taken.emplace_back(PQconnectdb(database.location().c_str()), &PQfinish);
        ASSERT_EQ(PQstatus(taken.back().get()), CONNECTION_OK) << PQerrorMessage(taken.back().get());
    }

    engine::MemorySink log;
    auto attached = engine::log().attach(log);
    engine::MainThreadQueue queue;
    auto opened = open_document_store_or_offline(database.location(), queue);
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::optional<DependencyStatus> status;
    (*opened)->check_dependencies([&](DependencyStatus s) { status = s; });
    ASSERT_TRUE(test::drain_until(queue, [&] { return status.has_value(); }, delivery_bound));
    EXPECT_EQ(*status, DependencyStatus::UnavailableOther);

    const auto lines = log.lines();
    const auto said = std::find_if(lines.begin(), lines.end(), [](const engine::LogLine& line) {
        return line.text.find("too many clients already") != std::string::npos;
    });
    ASSERT_NE(said, lines.end());
    EXPECT_EQ(said->level, engine::LogLevel::Info);
    EXPECT_THAT(said->text, HasSubstr("document store 'postgresql://orvessa:***@/"));
    for (const auto& line : lines)
        EXPECT_THAT(line.text, Not(HasSubstr(password_of(database.location()))));
}

// The app opens its store without waiting for the server: with the server away, the store still
// opens, answers the dependency check, and its listener delivers once the server is there.
TEST(PostgresOutage, TheAppsStoreOpensWithoutItsServerAndCatchesUp)
{
    test::PgServer server;
    test::PgDatabase database(server.admin_location());
    server.halt();

    engine::MainThreadQueue queue;
    auto opened = open_document_store_or_offline(database.location(), queue);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& store = **opened;
    std::optional<DependencyStatus> status;
    store.check_dependencies([&](DependencyStatus s) { status = s; });
    ASSERT_TRUE(test::drain_until(queue, [&] { return status.has_value(); }, delivery_bound));
    EXPECT_EQ(*status, DependencyStatus::UnavailableOther);

    std::vector<DocumentSnapshot> seen;
    auto registration = store.listen(collection("App_Settings").doc("All_OS"), [&](Result<DocumentSnapshot> r) {
        ASSERT_TRUE(r.ok()) << r.error();
        seen.push_back(*r);
    });
    queue.wait_for_work(std::chrono::milliseconds(200));
    queue.drain();
    EXPECT_TRUE(seen.empty());

    server.resume();
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.size() == 1; }, delivery_bound));
    EXPECT_FALSE(seen[0].exists);
    ASSERT_TRUE(test::succeeded(
        store.set_now(collection("App_Settings").doc("All_OS"), {{"app_Version", "2.1.7"}}, SetMode::Overwrite)));
    EXPECT_EQ(seen.size(), 1u);
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.size() == 2; }, delivery_bound));
    EXPECT_EQ(seen[1].fields.at("app_Version"), Value("2.1.7"));
}


// The debug lines in which a store's notification session says how many of other stores'
// commits it heard of.
class HeardChanges final : public engine::LogSink {
public:
    bool wants(engine::LogLevel) const override { return true; }
    void write(const engine::LogLine& line) override
    {
        if (line.text.find(" change(s) by others") == std::string::npos)
            return;
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line.text);
    }
    // How many commits the store whose location holds `marker` (an application name) heard of.
    int count(const std::string& marker) const
    {
        std::lock_guard lock(m_mutex);
        int heard = 0;
        for (const auto& text : m_lines) {
            if (text.find(marker) == std::string::npos)
                continue;
            const std::size_t end = text.find(" change(s) by others");
            const std::size_t start = text.rfind(' ', end - 1) + 1;
            heard += std::stoi(text.substr(start, end - start));
        }
        return heard;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A listening store hears only of the collections it watches: commits elsewhere reach nobody, and
// a collection stops reaching it once its last listener stopped.
TEST(PostgresChannels, ACommitWakesOnlyTheStoresWatchingItsCollection)
{
    test::PgDatabase database;
    HeardChanges heard;
    auto attached = engine::log().attach(heard);
    engine::MainThreadQueue queue;
    auto reader = open_document_store(database.location() + "&application_name=reader", queue);
    auto witness = open_document_store(database.location() + "&application_name=witness", queue);
    auto writer = open_document_store(database.location(), queue);
    ASSERT_TRUE(reader.ok() && witness.ok() && writer.ok());
    const CollectionPath watched = collection("livros");
    const CollectionPath unwatched = collection("rascunhos");
    std::vector<std::size_t> sizes;
    auto registration = (*reader)->listen(Query(watched), [&](Result<QuerySnapshot> r) {
        ASSERT_TRUE(r.ok()) << r.error();
        sizes.push_back(r->size());
    });
    ASSERT_TRUE(test::drain_until(queue, [&] { return sizes.size() == 1; }, delivery_bound));

    for (int n = 0; n < 20; ++n)
        ASSERT_TRUE(test::succeeded((*writer)->set_now(unwatched.doc("r" + std::to_string(n)), {{"n", n}},
                                                       SetMode::Overwrite)));
    // Notifications reach a session in commit order, so once this one is delivered every earlier
    // one has been heard, had the reader listened for them.
    ASSERT_TRUE(test::succeeded((*writer)->set_now(watched.doc("l1"), {{"n", 1}}, SetMode::Overwrite)));
    ASSERT_TRUE(test::drain_until(queue, [&] { return sizes.back() == 1; }, delivery_bound));
    EXPECT_EQ(heard.count("application_name=reader"), 1);

    // Without listeners the collection reaches the reader no more; the witness, which now
    // watches it, shows when the commit has been announced.
    registration.stop();
    std::vector<std::size_t> witnessed;
    auto watching = (*witness)->listen(Query(watched), [&](Result<QuerySnapshot> r) {
        ASSERT_TRUE(r.ok()) << r.error();
        witnessed.push_back(r->size());
    });
    ASSERT_TRUE(test::drain_until(queue, [&] { return witnessed.size() == 1; }, delivery_bound));
    ASSERT_TRUE(test::succeeded((*writer)->set_now(watched.doc("l2"), {{"n", 2}}, SetMode::Overwrite)));
    ASSERT_TRUE(test::drain_until(queue, [&] { return witnessed.back() == 2; }, delivery_bound));
    ASSERT_TRUE(test::succeeded((*witness)->set_now(unwatched.doc("w"), {{"n", 0}}, SetMode::Overwrite)));
    EXPECT_EQ(heard.count("application_name=reader"), 1);
    EXPECT_EQ(heard.count("application_name=witness"), 1);
}

// A channel name is an identifier of at most 63 bytes, while a collection path may be long and
// hold any text: each collection still reaches its listeners. In a database that held documents
// before the channels were kept (here: whose table of them is dropped), stores of earlier builds,
// which listen on the shared channel, still read which collection changed.
TEST(PostgresChannels, CollectionsWithLongAndOddPathsReachTheirListeners)
{
    test::PgDatabase database;
    {
        engine::MainThreadQueue queue;
        ASSERT_TRUE(open_document_store(database.location(), queue).ok());
        test::admin_exec(database.location(), "DROP TABLE orvessa_watchers");
    }
    const std::string long_segment(1400, 'x');
    const std::vector<CollectionPath> collections{
        collection("Livros Antigos"),
        collection("lições \"1\"; LISTEN x; --"),
        collection("a").doc("b").collection("c"),
        collection(long_segment).doc(long_segment).collection(long_segment),
        collection("ORVESSA_C_0000000000000000"),
    };
    PGconn* raw = PQconnectdb(database.location().c_str());
    ASSERT_EQ(PQstatus(raw), CONNECTION_OK);
    PQclear(PQexec(raw, (std::string("LISTEN ") + pg::shared_channel).c_str()));

    engine::MainThreadQueue queue;
    auto reader = open_document_store(database.location(), queue);
    auto writer = open_document_store(database.location(), queue);
    ASSERT_TRUE(reader.ok() && writer.ok());
    for (const auto& path : collections) {
        const std::string channel = pg::channel_of(path.text());
        EXPECT_LE(channel.size(), 63u);
        EXPECT_EQ(channel.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << channel;

        std::vector<std::size_t> sizes;
        auto registration = (*reader)->listen(Query(path), [&](Result<QuerySnapshot> r) {
            ASSERT_TRUE(r.ok()) << r.error();
            sizes.push_back(r->size());
        });
        ASSERT_TRUE(test::drain_until(queue, [&] { return sizes.size() == 1; }, delivery_bound));
        ASSERT_TRUE(test::succeeded((*writer)->set_now(path.doc("d"), {{"n", 1}}, SetMode::Overwrite)));
        EXPECT_TRUE(test::drain_until(queue, [&] { return sizes.back() == 1; }, delivery_bound)) << path.text();

        // The shared channel names the collection as earlier builds read it.
        std::optional<std::string> announced;
        for (int turn = 0; turn < 100 && !announced; ++turn) {
            PQconsumeInput(raw);
            while (PGnotify* note = PQnotifies(raw)) {
                announced = pg::changed_collection(note->extra);
                PQfreemem(note);
            }
            if (!announced)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const bool too_long = path.text().size() > pg::longest_notified_path;
        EXPECT_EQ(announced, too_long ? std::string("*") : path.text());
    }
    PQfinish(raw);
}

TEST(PostgresTimeLimits, ALocationsOwnStatementLimitWinsAndSetsHowLongACallWaits)
{
    const std::string base = "postgresql://orvessa@/orvessa?host=/nowhere";
    const struct {
        std::string parameters;
        long long answer_ms;
        const char* server_options;
    } cases[] = {
        {"", 17000, "-c statement_timeout=15000"},
        {"&options=-c%20statement_timeout%3D5s", 7000, "-c statement_timeout=15000 -c statement_timeout=5s"},
        {"&options=-csearch_path%3Delsewhere", 17000, "-c statement_timeout=15000 -csearch_path=elsewhere"},
        {"&options=-c%20statement_timeout%3D250ms", 2250, nullptr},
        {"&options=-c%20statement_timeout%3D2min", 122000, nullptr},
        {"&options=-c%20statement_timeout%3D0", 0, nullptr},
        // Sent to the server as it is, which refuses it; the default is assumed meanwhile.
        {"&options=-c%20statement_timeout%3Dsoon", 17000, nullptr},
        // No options at all (a pooler that refuses them): the server's limit, assumed the default.
        {"&options=", 17000, ""},
    };
    for (const auto& c : cases) {
        auto location = pg::Location::parse(base + c.parameters);
        ASSERT_TRUE(location.ok()) << location.error();
        EXPECT_EQ(location->answer_limit().count(), c.answer_ms) << c.parameters;
        if (c.server_options) {
            EXPECT_EQ(location->server_options(), c.server_options) << c.parameters;
        }
    }
}

// A network that silently drops everything (a partition) between the store and its server: a
// call fails once its answer limit passes, saying so, and the store is back once the path is.
TEST(PostgresTimeLimits, ACallToASilentServerFailsWithinItsLimitAndTheStoreComesBack)
{
    test::PgDatabase database;
    test::TempDir folder{"orvessa-proxy"};
    test::PgCuttingProxy proxy(folder.path(), database.location());
    // A statement limit of 1 s: a call waits 3 s for its answer.
    const std::string location = proxy.location() + "&connect_timeout=2&options=-c%20statement_timeout%3D1000";
    engine::MainThreadQueue queue;
    auto opened = open_document_store(location, queue);
    ASSERT_TRUE(opened.ok()) << opened.error();
    DocumentStore& store = **opened;
    const DocumentPath lesson = collection("licoes").doc("l1");
    std::vector<Result<DocumentSnapshot>> seen;
    auto registration = store.listen(lesson, [&](Result<DocumentSnapshot> r) { seen.push_back(std::move(r)); });
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.size() == 1; }, delivery_bound));

    proxy.hold(true);
    const auto start = std::chrono::steady_clock::now();
    std::optional<Status> written;
    store.set(lesson, {{"texto", "Dia 1"}}, SetMode::Overwrite, [&](Status s) { written = std::move(s); });
    ASSERT_TRUE(test::drain_until(queue, [&] { return written.has_value(); }, delivery_bound));
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(written->ok());
    EXPECT_THAT(written->error(), HasSubstr("the server did not answer within 3 s"));
    EXPECT_THAT(written->error(), HasSubstr("the connection to the server was lost"));
    EXPECT_GE(waited, std::chrono::seconds(3));
    // A bound against hanging: far below the hours a lost TCP connection can take.
    EXPECT_LT(waited, std::chrono::seconds(15));

    // Back: a commit made meanwhile elsewhere reaches the listener, and the store writes again.
    proxy.hold(false);
    engine::MainThreadQueue other_queue;
    auto other = open_document_store(database.location(), other_queue);
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(test::succeeded((*other)->set_now(lesson, {{"texto", "Dia 2"}}, SetMode::Overwrite)));
    ASSERT_TRUE(test::drain_until(queue, [&] {
        return seen.back().ok() && seen.back()->exists && seen.back()->fields.at("texto") == Value("Dia 2");
    }, delivery_bound));
    Status again = store.set_now(lesson, {{"texto", "Dia 3"}}, SetMode::Overwrite);
    if (!again.ok()) // the first call after the path came back may still find the old connection's end
        again = store.set_now(lesson, {{"texto", "Dia 3"}}, SetMode::Overwrite);
    ASSERT_TRUE(test::succeeded(again));
}

// Reads go to a streaming standby, whose replay the test pauses to play a lagging replica: a
// listener's run after another store's commit waits for the replica to replay it (and reads the
// primary once it has waited too long), and the store's own writes are seen by its reads at once.
TEST(PostgresReadReplica, ListenersWaitForTheReplicaAndTheStoreReadsItsOwnWrites)
{
    test::PgServer server;
    const std::string standby = server.start_standby();
    test::PgDatabase database(server.admin_location());
    const std::string replica = test::with_database(standby, database.name());
    test::wait_for_database(replica);
    engine::MainThreadQueue queue;
    auto opened = PgDocumentStore::open(database.location(), queue, PgDocumentStore::Connect::Now, {replica, {}});
    ASSERT_TRUE(opened.ok()) << opened.error();
    DocumentStore& store = **opened;
    auto writer = open_document_store(database.location(), queue);
    ASSERT_TRUE(writer.ok()) << writer.error();
    const CollectionPath books = collection("livros");
    std::vector<std::vector<std::string>> seen;
    auto registration = store.listen(Query(books), [&](Result<QuerySnapshot> r) {
        ASSERT_TRUE(r.ok()) << r.error();
        std::vector<std::string> ids;
        for (const auto& d : r->documents)
            ids.push_back(d.id);
        seen.push_back(ids);
    });
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.size() == 1; }, delivery_bound));

    // Another store's commit while the replica stands still: the reads do not see it yet, and the
    // listener holds its run rather than read the replica and miss it.
    test::admin_exec(standby, "SELECT pg_wal_replay_pause()");
    ASSERT_TRUE(test::succeeded((*writer)->set_now(books.doc("b1"), {{"n", 1}}, SetMode::Overwrite)));
    auto got = store.get_now(books.doc("b1"));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_FALSE(got->exists);
    test::drain_until(queue, [] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(seen.size(), 1u);
    test::admin_exec(standby, "SELECT pg_wal_replay_resume()");
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.size() == 2; }, delivery_bound));
    EXPECT_THAT(seen.back(), ElementsAre("b1"));

    // The store's own write, with the replica still: its reads and its listener see it.
    test::admin_exec(standby, "SELECT pg_wal_replay_pause()");
    ASSERT_TRUE(test::succeeded(store.set_now(books.doc("b2"), {{"n", 2}}, SetMode::Overwrite)));
    got = store.get_now(books.doc("b2"));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(got->exists);
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.size() == 3; }, delivery_bound));
    EXPECT_THAT(seen.back(), ElementsAre("b1", "b2"));

    // A replica that stays behind holds a run back only so long: then it reads the primary.
    ASSERT_TRUE(test::succeeded((*writer)->set_now(books.doc("b3"), {{"n", 3}}, SetMode::Overwrite)));
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.size() == 4; }, delivery_bound));
    EXPECT_THAT(seen.back(), ElementsAre("b1", "b2", "b3"));
    test::admin_exec(standby, "SELECT pg_wal_replay_resume()");
}

} // namespace
} // namespace orv::platform::docs
