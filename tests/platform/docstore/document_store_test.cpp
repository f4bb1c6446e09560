#include "platform/docstore/codec.h"
#include "platform/docstore/document_store.h"
#include "platform/docstore/limits.h"
#include "platform/docstore/postgres/pg_document_store.h"
#include "platform/docstore/sqlite/sqlite_document_store.h"
#include "platform/docstore/typed_json.h"
#include "platform/sqlite/database.h"
#include "support/drain.h"
#include "support/store_backends.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>

namespace orv::platform::docs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// How long a test waits for something the store must deliver; a bound against hanging, never a
// measurement.
constexpr auto delivery_bound = std::chrono::seconds(10);

Timestamp at(const char* text) { return parse_rfc3339(text).value(); }

std::vector<std::string> ids(const QuerySnapshot& snapshot)
{
    std::vector<std::string> out;
    for (const auto& d : snapshot.documents)
        out.push_back(d.id);
    return out;
}

// The store's contract, the same cases on every backend: the embedded one on a file in a fresh
// folder, the server one on a fresh database of the test server (also through a pooler in
// transaction mode and reading from a standby), and the feed in front of such a database. The
// feed only reads: there the writes go to the database behind it, and each write is followed by a
// settle() that waits until the feed has passed it on, which a writable store's own ordering
// promise gives by itself (its listeners' snapshots come before the completion).
class StoreTest : public ::testing::TestWithParam<test::StoreBackend> {
protected:
    StoreTest()
    {
        store = open_store();
        if (fresh.read_only()) {
            auto opened = open_document_store(fresh.writable_location(), queue);
            EXPECT_TRUE(opened.ok()) << opened.error();
            if (opened.ok())
                m_writer = std::move(*opened);
        }
    }

    std::unique_ptr<DocumentStore> open_store()
    {
        if (!fresh.read_from().empty() || !fresh.listen_from().empty()) {
            auto opened = PgDocumentStore::open(fresh.location(), queue, PgDocumentStore::Connect::Now,
                                                {fresh.read_from(), fresh.listen_from()});
            EXPECT_TRUE(opened.ok()) << opened.error();
            return opened.ok() ? std::move(*opened) : nullptr;
        }
        auto opened = open_document_store(fresh.location(), queue);
        EXPECT_TRUE(opened.ok()) << opened.error();
        return opened.ok() ? std::move(*opened) : nullptr;
    }

    // Where another connection of the same documents writes.
    std::string location() const { return fresh.writable_location(); }

    // The store the documents are written through.
    DocumentStore& writer() { return m_writer ? *m_writer : *store; }

    // Drains the queue until `done` holds or the bound passes; returns whether it held.
    template <class Pred>
    bool pump_until(Pred done)
    {
        return test::drain_until(queue, done, delivery_bound);
    }

    // On the feed: a mark written behind every write must have come back through the feed, and a
    // read through it answered after that, before a test looks at what its listeners heard.
    void settle()
    {
        if (!fresh.read_only())
            return;
        if (!m_mark_listener.active()) {
            m_mark_listener = store->listen(DocumentPath::parse("feed_marks/mark").value(),
                                            [this](Result<DocumentSnapshot> r) {
                                                if (r.ok() && r->exists)
                                                    m_mark_seen = r->fields.at("n").integer();
                                            });
        }
        const std::int64_t n = ++m_mark;
        ASSERT_TRUE(m_writer->set_now(DocumentPath::parse("feed_marks/mark").value(), {{"n", n}}, SetMode::Overwrite).ok());
        ASSERT_TRUE(pump_until([&] { return m_mark_seen == n; }));
        bool read = false;
        store->get(DocumentPath::parse("feed_marks/mark").value(), [&](Result<DocumentSnapshot>) { read = true; });
        ASSERT_TRUE(pump_until([&] { return read; }));
        queue.drain();
    }

    // Writes through the asynchronous call and drains until its completion ran; every snapshot
    // the write caused has then been delivered too.
    Status set(const std::string& path, Map fields, SetMode mode = SetMode::Overwrite)
    {
        std::optional<Status> result;
        writer().set(DocumentPath::parse(path).value(), std::move(fields), mode, [&](Status s) { result = s; });
        EXPECT_TRUE(pump_until([&] { return result.has_value(); }));
        settle();
        return result.value_or(make_error("no completion"));
    }

    Status remove(const std::string& path)
    {
        std::optional<Status> result;
        writer().remove(DocumentPath::parse(path).value(), [&](Status s) { result = s; });
        EXPECT_TRUE(pump_until([&] { return result.has_value(); }));
        settle();
        return result.value_or(make_error("no completion"));
    }

    QuerySnapshot query(const Query& q)
    {
        std::optional<Result<QuerySnapshot>> result;
        store->get(q, [&](Result<QuerySnapshot> r) { result = std::move(r); });
        EXPECT_TRUE(pump_until([&] { return result.has_value(); }));
        EXPECT_TRUE(result && result->ok()) << (result && !result->ok() ? result->error() : "");
        return result && result->ok() ? std::move(result->value()) : QuerySnapshot{};
    }

    Map read(const std::string& path)
    {
        auto snapshot = store->get_now(DocumentPath::parse(path).value());
        EXPECT_TRUE(snapshot.ok()) << snapshot.error();
        return snapshot.ok() ? snapshot->fields : Map{};
    }

    test::FreshStore fresh{GetParam()};
    engine::MainThreadQueue queue;
    std::unique_ptr<DocumentStore> store;

private:
    std::unique_ptr<DocumentStore> m_writer;
    ListenerRegistration m_mark_listener;
    std::int64_t m_mark = 0;
    std::int64_t m_mark_seen = 0;
};

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, test::every_store_backend_and_feed, test::backend_name);
INSTANTIATE_TEST_SUITE_P(ServerForms, StoreTest, test::server_store_forms, test::backend_name);

TEST_P(StoreTest, OrdersMixedTypesAndLeavesOutDocumentsWithoutTheField)
{
    const std::pair<const char*, Value> docs[] = {
        {"text_b", "b"},       {"text_a", "a"},         {"int_2", 2},           {"double_1_5", 1.5},
        {"int_1", 1},          {"double_1", 1.0},       {"null", Value()},      {"false", false},
        {"time", Timestamp{0, 0}}, {"array", Array{1}}, {"map", Map{{"k", 1}}},
    };
    for (const auto& [id, value] : docs)
        ASSERT_TRUE(test::succeeded(set(std::string("mixed/") + id, {{"v", value}})));
    ASSERT_TRUE(test::succeeded(set("mixed/no_field", {{"other", 1}})));

    const auto asc = query(Query(collection("mixed")).order_by("v"));
    EXPECT_THAT(ids(asc), ElementsAre("null", "false", "double_1", "int_1", "double_1_5", "int_2", "time", "text_a",
                                      "text_b", "array", "map"));
    const auto desc = query(Query(collection("mixed")).order_by("v", Direction::Descending).limit_to(4));
    EXPECT_THAT(ids(desc), ElementsAre("map", "array", "text_b", "text_a"));

    // Without arrays and maps in the field the index answers alone; the order must not change.
    ASSERT_TRUE(test::succeeded(remove("mixed/array")));
    ASSERT_TRUE(test::succeeded(remove("mixed/map")));
    std::vector<std::string> scalars = ids(asc);
    scalars.resize(scalars.size() - 2);
    EXPECT_EQ(ids(query(Query(collection("mixed")).order_by("v"))), scalars);
    EXPECT_THAT(ids(query(Query(collection("mixed")).order_by("v", Direction::Descending).limit_to(3))),
                ElementsAre("text_b", "text_a", "time"));

    // A range filter keeps to the filter value's kind: numbers above 1, whatever their type.
    const auto numbers = query(Query(collection("mixed")).where_greater_than("v", 1));
    EXPECT_THAT(ids(numbers), ElementsAre("double_1_5", "int_2"));
    const auto texts = query(Query(collection("mixed")).where_greater_than("v", ""));
    EXPECT_THAT(ids(texts), ElementsAre("text_a", "text_b"));

    // Without an order: every document of the collection (not of its sub-collections), by id.
    ASSERT_TRUE(test::succeeded(set("mixed/int_1/sub/deeper", {{"v", 0}})));
    EXPECT_EQ(query(Query(collection("mixed"))).size(), 10u);
}

TEST_P(StoreTest, NumbersCompareByExactValueAndTextsByBytes)
{
    // Integers near 2^60 that no double holds, around the double that is 2^60; texts whose byte
    // order differs from a language's collation; and texts too long to be index keys.
    const std::int64_t two_60 = std::int64_t{1} << 60;
    const std::string long_b(2000, 'b');
    const std::pair<const char*, Value> docs[] = {
        {"int_above", two_60 + 1}, {"double_two_60", static_cast<double>(two_60)}, {"int_below", two_60 - 1},
        {"e_acute", "\xc3\xa9"},   {"lower_z", "z"},    {"upper_z", "Z"},         {"lower_a", "a"},
        {"long_b", long_b},        {"long_ba", long_b + "a"},
    };
    for (const auto& [id, value] : docs)
        ASSERT_TRUE(test::succeeded(set(std::string("mixed/") + id, {{"v", value}})));

    const std::vector<std::string> in_order{"int_below", "double_two_60", "int_above", "upper_z", "lower_a",
                                            "long_b",    "long_ba",       "lower_z",   "e_acute"};
    EXPECT_EQ(ids(query(Query(collection("mixed")).order_by("v"))), in_order);
    EXPECT_THAT(ids(query(Query(collection("mixed")).where_greater_than("v", "a"))),
                ElementsAre("long_b", "long_ba", "lower_z", "e_acute"));
    EXPECT_THAT(ids(query(Query(collection("mixed")).where_greater_than("v", static_cast<double>(two_60)))),
                ElementsAre("int_above"));
    EXPECT_THAT(ids(query(Query(collection("mixed")).where_greater_than("v", two_60 - 1).order_by(
                    "v", Direction::Descending))),
                ElementsAre("int_above", "double_two_60"));

    // Once the long texts are gone the index answers alone, in the same order.
    ASSERT_TRUE(test::succeeded(remove("mixed/long_b")));
    ASSERT_TRUE(test::succeeded(remove("mixed/long_ba")));
    EXPECT_THAT(ids(query(Query(collection("mixed")).where_greater_than("v", "a").limit_to(2))),
                ElementsAre("lower_z", "e_acute"));
    EXPECT_THAT(ids(query(Query(collection("mixed")).order_by("v", Direction::Descending).limit_to(4))),
                ElementsAre("e_acute", "lower_z", "lower_a", "upper_z"));
}

TEST_P(StoreTest, TheBooksQueryIsStrictlyAfterTheBoundNewestFirstAndLimited)
{
    // 1 January 2000 00:00 on a device three hours behind UTC.
    const Timestamp bound = at("2000-01-01T00:00:00-03:00");
    ASSERT_TRUE(test::succeeded(set("orvessa/exactly_at_bound", {{"data_para_publicar", bound}, {"id_livro", 0}})));
    ASSERT_TRUE(test::succeeded(set("orvessa/one_nano_after", {{"data_para_publicar", Timestamp{bound.seconds, 1}}})));
    ASSERT_TRUE(test::succeeded(set("orvessa/text_date", {{"data_para_publicar", "2030-01-01"}})));
    ASSERT_TRUE(test::succeeded(set("orvessa/no_date", {{"titulo", "x"}})));
    for (int n = 1; n <= 20; ++n) {
        const Timestamp when{at("2020-01-01T03:00:00Z").seconds + n * 86400LL * 91, 0};
        ASSERT_TRUE(set("orvessa/livro" + std::to_string(n),
                        {{"id_livro", n}, {"titulo", "Livro " + std::to_string(n)}, {"data_para_publicar", when}})
                        .ok());
    }
    const Query books = Query(collection("orvessa"))
                            .where_greater_than("data_para_publicar", bound)
                            .order_by("data_para_publicar", Direction::Descending)
                            .limit_to(17);
    const auto snapshot = query(books);
    ASSERT_EQ(snapshot.size(), 17u);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(snapshot.documents[i].id, "livro" + std::to_string(20 - i));
    EXPECT_EQ(to_text(snapshot.documents[0].fields.at("id_livro")), "20");

    const auto all = query(books.limit_to(100));
    ASSERT_EQ(all.size(), 21u);
    EXPECT_EQ(all.documents.back().id, "one_nano_after");
}

TEST_P(StoreTest, MergeKeepsOtherFieldsAndMergesNestedMaps)
{
    ASSERT_TRUE(set("licao_da_orvessa/livros/lesson_list/Lesson3/days_of_week/week",
                    {{"Day1_title", "Sábado"},
                     {"Day2_title", "Domingo"},
                     {"meta", Map{{"a", 1}, {"inner", Map{{"x", 1}, {"y", 2}}}}},
                     {"list", Array{1, 2}}})
                    .ok());
    ASSERT_TRUE(set("licao_da_orvessa/livros/lesson_list/Lesson3/days_of_week/week",
                    {{"Day2_title", "Domingo novo"},
                     {"meta", Map{{"b", 2}, {"inner", Map{{"y", 3}}}}},
                     {"list", Array{3}}},
                    SetMode::Merge)
                    .ok());
    const Map merged = read("licao_da_orvessa/livros/lesson_list/Lesson3/days_of_week/week");
    EXPECT_EQ(merged, (Map{{"Day1_title", "Sábado"},
                           {"Day2_title", "Domingo novo"},
                           {"meta", Map{{"a", 1}, {"b", 2}, {"inner", Map{{"x", 1}, {"y", 3}}}}},
                           {"list", Array{3}}}));

    // A merge into a missing document creates it; an overwrite drops what it does not name.
    ASSERT_TRUE(test::succeeded(set("orvessa/livro9", {{"titulo", "T"}}, SetMode::Merge)));
    EXPECT_EQ(read("orvessa/livro9"), (Map{{"titulo", "T"}}));
    ASSERT_TRUE(test::succeeded(set("orvessa/livro9", {{"id_livro", 9}})));
    EXPECT_EQ(read("orvessa/livro9"), (Map{{"id_livro", 9}}));

    // The index follows the merged document: the replaced value no longer matches.
    ASSERT_TRUE(test::succeeded(set("orvessa/livro9", {{"id_livro", "nine"}}, SetMode::Merge)));
    EXPECT_TRUE(query(Query(collection("orvessa")).where_greater_than("id_livro", 0)).empty());
    EXPECT_EQ(query(Query(collection("orvessa")).where_greater_than("id_livro", "a")).size(), 1u);
}

TEST_P(StoreTest, AQueryListenerHearsOnlyChangesToItsResult)
{
    ASSERT_TRUE(test::succeeded(set("orvessa/livro1", {{"id_livro", 1}, {"data_para_publicar", Timestamp{100, 0}}})));
    std::vector<std::vector<std::string>> seen;
    auto registration = store->listen(
        Query(collection("orvessa")).order_by("data_para_publicar", Direction::Descending).limit_to(2),
        [&](Result<QuerySnapshot> r) {
            ASSERT_TRUE(r.ok()) << r.error();
            seen.push_back(ids(*r));
        });
    ASSERT_TRUE(pump_until([&] { return seen.size() == 1; }));
    EXPECT_THAT(seen[0], ElementsAre("livro1"));

    ASSERT_TRUE(test::succeeded(set("orvessa/livro2", {{"id_livro", 2}, {"data_para_publicar", Timestamp{200, 0}}})));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_THAT(seen[1], ElementsAre("livro2", "livro1"));

    // An edit of a field of a document in the result is a change too.
    ASSERT_TRUE(test::succeeded(set("orvessa/livro1", {{"titulo", "novo"}}, SetMode::Merge)));
    ASSERT_EQ(seen.size(), 3u);

    // Not changes of this result: another collection, a document outside the limit, a write
    // that stores the same fields again, a missing document deleted.
    ASSERT_TRUE(test::succeeded(set("App_Settings/All_OS", {{"app_Version", "2.1.7"}})));
    ASSERT_TRUE(test::succeeded(set("orvessa/livro0", {{"data_para_publicar", Timestamp{50, 0}}})));
    ASSERT_TRUE(test::succeeded(set("orvessa/livro2", {{"id_livro", 2}, {"data_para_publicar", Timestamp{200, 0}}})));
    ASSERT_TRUE(test::succeeded(remove("orvessa/missing")));
    EXPECT_EQ(seen.size(), 3u);

    ASSERT_TRUE(test::succeeded(remove("orvessa/livro2")));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_THAT(seen[3], ElementsAre("livro1", "livro0"));

    registration.stop();
    EXPECT_FALSE(registration.active());
    ASSERT_TRUE(test::succeeded(set("orvessa/livro3", {{"data_para_publicar", Timestamp{300, 0}}})));
    EXPECT_EQ(seen.size(), 4u);
}

TEST_P(StoreTest, NoSnapshotReachesAStoppedOrDestroyedListenerEvenWhenQueued)
{
    int document_calls = 0;
    int query_calls = 0;
    {
        auto doc = store->listen(DocumentPath::parse("App_Settings/All_OS").value(),
                                 [&](Result<DocumentSnapshot>) { ++document_calls; });
        auto moved = std::move(doc);
        EXPECT_FALSE(doc.active());
        auto q = store->listen(Query(collection("orvessa")), [&](Result<QuerySnapshot>) { ++query_calls; });
        // Wait, without draining, until both first snapshots sit in the queue.
        const auto deadline = std::chrono::steady_clock::now() + delivery_bound;
        while (queue.pending() < 2 && std::chrono::steady_clock::now() < deadline)
            queue.wait_for_work(std::chrono::milliseconds(50));
        ASSERT_EQ(queue.pending(), 2u);
        q.stop();
    } // `moved` is destroyed here, with its snapshot still queued.
    queue.drain();
    ASSERT_TRUE(test::succeeded(set("App_Settings/All_OS", {{"app_Version", "2.1.8"}})));
    ASSERT_TRUE(test::succeeded(set("orvessa/livro1", {{"id_livro", 1}})));
    EXPECT_EQ(document_calls, 0);
    EXPECT_EQ(query_calls, 0);
}

TEST_P(StoreTest, AStoreClosedUnderActiveListenersStopsCleanlyAndLeavesThemInert)
{
    // The worker is between runs, deciding how long to sleep before it next looks for commits by
    // other connections, when the store is closed: the shutdown must not pull anything from
    // under it (the thread sanitizer build sees it if it does).
    int calls = 0;
    auto q = store->listen(Query(collection("orvessa")), [&](Result<QuerySnapshot>) { ++calls; });
    auto doc = store->listen(DocumentPath::parse("orvessa/livro1").value(), [&](Result<DocumentSnapshot>) { ++calls; });
    ASSERT_TRUE(pump_until([&] { return calls == 2; }));
    store.reset();
    queue.drain();
    EXPECT_TRUE(q.active());
    q.stop();
    doc.stop();
    EXPECT_FALSE(q.active());
    EXPECT_EQ(calls, 2);
}

TEST_P(StoreTest, ADocumentListenerReportsAbsenceThenEachVersion)
{
    std::vector<DocumentSnapshot> seen;
    auto registration = store->listen(DocumentPath::parse("App_Settings/All_OS").value(),
                                      [&](Result<DocumentSnapshot> r) { seen.push_back(r.value()); });
    ASSERT_TRUE(pump_until([&] { return seen.size() == 1; }));
    EXPECT_FALSE(seen[0].exists);
    EXPECT_EQ(seen[0].id, "All_OS");
    ASSERT_TRUE(test::succeeded(set("App_Settings/All_OS", {{"app_Version", " 2.1.7 "}})));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].exists);
    EXPECT_EQ(seen[1].fields.at("app_Version"), Value(" 2.1.7 "));
    ASSERT_TRUE(test::succeeded(set("App_Settings/Other", {{"app_Version", "9"}})));
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_TRUE(test::succeeded(remove("App_Settings/All_OS")));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[2].exists);
}

TEST_P(StoreTest, AListenerSeesACommitMadeThroughAnotherConnection)
{
    std::vector<QuerySnapshot> seen;
    auto registration = store->listen(Query(collection("orvessa")).order_by("id_livro"),
                                      [&](Result<QuerySnapshot> r) { seen.push_back(r.value()); });
    ASSERT_TRUE(pump_until([&] { return seen.size() == 1; }));
    EXPECT_TRUE(seen[0].empty());

    // A second store on the same location stands for the editors' tool: its own connection, its
    // own worker, nothing shared in memory.
    engine::MainThreadQueue other_queue;
    auto other = open_document_store(location(), other_queue);
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE((*other)->set_now(DocumentPath::parse("orvessa/livro7").value(), {{"id_livro", 7}},
                                  SetMode::Overwrite)
                    .ok());
    ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
    ASSERT_EQ(seen[1].size(), 1u);
    EXPECT_EQ(seen[1].documents[0].fields.at("id_livro"), Value(7));

    // A delete through the other store is seen as well.
    ASSERT_TRUE(test::succeeded((*other)->remove_now(DocumentPath::parse("orvessa/livro7").value())));
    ASSERT_TRUE(pump_until([&] { return seen.size() == 3; }));
    EXPECT_TRUE(seen[2].empty());
}

TEST_P(StoreTest, RefusesDocumentsBeyondTheLimitsAndLeavesTheOldVersion)
{
    ASSERT_TRUE(test::succeeded(set("orvessa/livro1", {{"titulo", "kept"}})));

    Value deep = 1;
    for (int i = 0; i < max_nesting_depth; ++i)
        deep = Value(Map{{"n", deep}});
    ASSERT_TRUE(test::succeeded(set("orvessa/deep_ok", {{"d", deep}})));
    const Value too_deep = Value(Array{deep});

    struct Case {
        Map fields;
        SetMode mode;
        const char* problem;
    };
    const Case cases[] = {
        {{{"titulo", std::string(max_document_bytes, 'x')}}, SetMode::Overwrite, "bytes encoded; the limit is 1048576"},
        {{{"d", too_deep}}, SetMode::Overwrite, "nests deeper than 20 levels"},
        {{{"", 1}}, SetMode::Overwrite, "empty field name"},
        {{{"m", Map{{"", 1}}}}, SetMode::Merge, "empty field name inside 'm'"},
        {{{std::string(max_field_name_bytes + 1, 'f'), 1}}, SetMode::Overwrite, "is 1501 bytes; the limit is 1500"},
        {{{"$timestamp", "x"}}, SetMode::Overwrite, "reserved"},
        {{{"x", std::numeric_limits<double>::quiet_NaN()}}, SetMode::Merge, "field 'x' holds NaN"},
    };
    for (const auto& c : cases) {
        const Status status = set("orvessa/livro1", c.fields, c.mode);
        ASSERT_FALSE(status.ok()) << c.problem;
        EXPECT_THAT(status.error(), HasSubstr("orvessa/livro1")) << status.error();
        EXPECT_THAT(status.error(), HasSubstr(c.problem)) << status.error();
    }
    // Two halves that are each within the limits can merge into one that is not.
    Map half{{"big", std::string(max_document_bytes / 2 + 10, 'y')}};
    ASSERT_TRUE(test::succeeded(set("orvessa/livro2", half)));
    EXPECT_THAT(set("orvessa/livro2", {{"big2", std::string(max_document_bytes / 2 + 10, 'z')}}, SetMode::Merge).error(),
                HasSubstr("the limit is 1048576"));
    ASSERT_TRUE(test::succeeded(set("orvessa/deep_ok", {{"d", Map{{"n", Map{{"extra", Array{1}}}}}}}, SetMode::Merge)));
    Value deep_other = 1;
    for (int i = 0; i < max_nesting_depth; ++i)
        deep_other = Value(Map{{"m", deep_other}});
    EXPECT_THAT(set("orvessa/deep_ok", {{"d", Map{{"n", deep_other}}}}, SetMode::Merge).error(),
                HasSubstr("nests deeper than 20"));

    EXPECT_EQ(read("orvessa/livro1"), (Map{{"titulo", "kept"}}));
    EXPECT_EQ(read("orvessa/livro2"), half);
    EXPECT_EQ(query(Query(collection("orvessa")).where_greater_than("titulo", "")).size(), 1u);
}

TEST_P(StoreTest, ABatchIsWrittenWholeOrNotAtAll)
{
    ASSERT_TRUE(test::succeeded(set("orvessa/livro2", {{"big", std::string(max_document_bytes / 2 + 10, 'y')}})));
    // The second write only fails once merged with what is stored, inside the transaction.
    const Status failed = writer().set_all_now(
        {{DocumentPath::parse("orvessa/livro1").value(), {{"id_livro", 1}}, SetMode::Overwrite},
         {DocumentPath::parse("orvessa/livro2").value(), {{"more", std::string(max_document_bytes / 2 + 10, 'z')}},
          SetMode::Merge}});
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error(), HasSubstr("orvessa/livro2"));
    EXPECT_FALSE(store->get_now(DocumentPath::parse("orvessa/livro1").value())->exists);

    ASSERT_TRUE(writer().set_all_now({{DocumentPath::parse("orvessa/livro1").value(), {{"id_livro", 1}}},
                                    {DocumentPath::parse("orvessa/livro3").value(), {{"id_livro", 3}}}})
                    .ok());
    EXPECT_EQ(query(Query(collection("orvessa")).order_by("id_livro")).size(), 2u);
}

TEST_P(StoreTest, InvalidPathsComeBackAsErrors)
{
    std::optional<Status> write;
    writer().set(collection("orvessa").doc(".."), {{"a", 1}}, SetMode::Overwrite, [&](Status s) { write = s; });
    std::optional<Result<QuerySnapshot>> listened;
    auto registration = store->listen(Query(collection("")), [&](Result<QuerySnapshot> r) { listened = r; });
    ASSERT_TRUE(pump_until([&] { return write && listened; }));
    EXPECT_THAT(write->error(), HasSubstr("'orvessa/..'"));
    ASSERT_FALSE(listened->ok());
    EXPECT_THAT(listened->error(), HasSubstr("empty segment"));
}

TEST(DocumentStoreFiles, CorruptOrForeignFilesAreClearErrorsAndStayUntouched)
{
    test::TempDir dir{"orvessa-docstore"};
    engine::MainThreadQueue queue;

    const auto garbage = dir / "garbage.sqlite";
    test::write_file(garbage, std::string(8192, '\x5a'));
    auto opened = open_document_store("sqlite:" + garbage.string(), queue);
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error(), HasSubstr(garbage.string()));
    EXPECT_THAT(opened.error(), HasSubstr("not a database"));
    EXPECT_EQ(test::read_file(garbage), std::string(8192, '\x5a'));

    // Another program's SQLite database is not taken over.
    const auto foreign = dir / "NVI.sqlite";
    {
        auto db = sqlite::Database::open(foreign, sqlite::OpenMode::ReadWriteCreate).value();
        ASSERT_TRUE(test::succeeded(db.exec("CREATE TABLE book(id INTEGER)")));
    }
    opened = open_document_store("sqlite:" + foreign.string(), queue);
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error(), HasSubstr("another program"));

    EXPECT_FALSE(open_document_store("mysql:x", queue).ok());
    EXPECT_FALSE(open_document_store("sqlite:", queue).ok());
}

TEST(DocumentStoreFiles, AFieldIndexedByOneConnectionIsKeptByTheWritesOfAnother)
{
    // Two stores on one file stand for the app, which indexes a field with its first query, and
    // the editors' tool, which wrote before that query and writes again after it.
    test::TempDir dir{"orvessa-docstore"};
    engine::MainThreadQueue queue;
    auto app = SqliteDocumentStore::open(dir / "docstore.sqlite", queue);
    auto tool = SqliteDocumentStore::open(dir / "docstore.sqlite", queue);
    ASSERT_TRUE(app.ok() && tool.ok());
    const auto write = [&](const char* id, Map fields, SetMode mode = SetMode::Overwrite) {
        ASSERT_TRUE(test::succeeded((*tool)->set_now(collection("orvessa").doc(id), std::move(fields), mode)));
    };
    const auto newest = [&] {
        auto snapshot = (*app)->get_now(Query(collection("orvessa")).order_by("v", Direction::Descending));
        EXPECT_TRUE(snapshot.ok()) << snapshot.error();
        return snapshot.ok() ? ids(*snapshot) : std::vector<std::string>{};
    };
    write("a", {{"v", 1}});
    write("b", {{"v", 2}, {"w", 1}});
    EXPECT_THAT(newest(), ElementsAre("b", "a"));
    write("c", {{"v", 3}});
    write("a", {{"v", 4}}, SetMode::Merge);
    write("b", {{"w", 2}});
    EXPECT_THAT(newest(), ElementsAre("a", "c"));
    ASSERT_TRUE(test::succeeded((*tool)->remove_now(collection("orvessa").doc("a"))));
    EXPECT_THAT(newest(), ElementsAre("c"));
    // A batch that fails leaves no trace in the index either.
    EXPECT_FALSE((*tool)->set_all_now({{collection("orvessa").doc("d"), {{"v", 5}}, SetMode::Overwrite},
                                       {collection("orvessa").doc(".."), {{"v", 6}}, SetMode::Overwrite}})
                     .ok());
    write("e", {{"v", 0}});
    EXPECT_THAT(newest(), ElementsAre("c", "e"));
}

TEST(DocumentStoreFiles, AStoreOfTheFirstLayoutIsBroughtUpToDateAndAnswersAsBefore)
{
    // The first layout: one row per field of every document, in a table indexed in query order.
    test::TempDir dir{"orvessa-docstore"};
    const auto file = dir / "docstore.sqlite";
    const std::pair<const char*, Map> books[] = {
        {"livro1", {{"data_para_publicar", Timestamp{300, 5}}, {"titulo", "Um"}, {"tags", Array{1}}}},
        {"livro2", {{"data_para_publicar", Timestamp{100, 0}}, {"titulo", "Dois"}, {"nota", Value()}}},
        {"livro3", {{"data_para_publicar", Timestamp{300, 0}}, {"id_livro", 3}}},
    };
    {
        auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate).value();
        ASSERT_TRUE(test::succeeded(db.exec(R"sql(
            PRAGMA journal_mode = WAL;
            CREATE TABLE documents(doc INTEGER PRIMARY KEY, collection TEXT NOT NULL, id TEXT NOT NULL,
              body BLOB NOT NULL, UNIQUE(collection, id));
            CREATE TABLE field_index(doc INTEGER NOT NULL, collection TEXT NOT NULL, field TEXT NOT NULL,
              rank INTEGER NOT NULL, value, nanos INTEGER NOT NULL, id TEXT NOT NULL);
            CREATE INDEX field_order ON field_index(collection, field, rank, value, nanos, id, doc);
            CREATE INDEX field_doc ON field_index(doc);
            PRAGMA user_version = 1;)sql")));
        auto insert_doc = db.prepare("INSERT INTO documents(collection, id, body) VALUES('orvessa', ?1, ?2)").value();
        auto insert_field = db.prepare("INSERT INTO field_index VALUES(?1, 'orvessa', ?2, ?3, ?4, ?5, ?6)").value();
        for (const auto& [id, fields] : books) {
            ASSERT_TRUE(test::succeeded(insert_doc.bind(1, std::string_view(id))));
            ASSERT_TRUE(test::succeeded(insert_doc.bind_blob(2, codec::encode(fields))));
            ASSERT_TRUE(test::succeeded(insert_doc.run()));
            insert_doc.reset();
            const std::int64_t doc = db.last_insert_rowid();
            for (const auto& [name, value] : fields) {
                (void)insert_field.bind(1, doc);
                (void)insert_field.bind(2, std::string_view(name));
                (void)insert_field.bind(3, static_cast<std::int64_t>(type_rank(value)));
                if (const auto* t = value.as_timestamp()) {
                    (void)insert_field.bind(4, t->seconds);
                    (void)insert_field.bind(5, static_cast<std::int64_t>(t->nanos));
                } else {
                    if (value.type() == Value::Type::Integer)
                        (void)insert_field.bind(4, value.integer());
                    else if (value.type() == Value::Type::Text)
                        (void)insert_field.bind(4, std::string_view(value.text()));
                    else
                        (void)insert_field.bind_null(4);
                    (void)insert_field.bind(5, std::int64_t{0});
                }
                (void)insert_field.bind(6, std::string_view(id));
                ASSERT_TRUE(test::succeeded(insert_field.run()));
                insert_field.reset();
            }
        }
    }
    engine::MainThreadQueue queue;
    auto store = SqliteDocumentStore::open(file, queue);
    ASSERT_TRUE(store.ok()) << store.error();
    const Query books_query = Query(collection("orvessa"))
                                  .where_greater_than("data_para_publicar", Timestamp{100, 0})
                                  .order_by("data_para_publicar", Direction::Descending);
    EXPECT_THAT(ids((*store)->get_now(books_query).value()), ElementsAre("livro1", "livro3"));
    EXPECT_THAT(ids((*store)->get_now(Query(collection("orvessa")).order_by("titulo")).value()),
                ElementsAre("livro2", "livro1"));
    EXPECT_THAT(ids((*store)->get_now(Query(collection("orvessa")).order_by("tags")).value()), ElementsAre("livro1"));
    EXPECT_THAT(ids((*store)->get_now(Query(collection("orvessa")).order_by("nota")).value()), ElementsAre("livro2"));
    // The migrated rows go with the version they index.
    ASSERT_TRUE(test::succeeded((*store)->set_now(collection("orvessa").doc("livro1"),
                                                  {{"data_para_publicar", Timestamp{50, 0}}}, SetMode::Overwrite)));
    EXPECT_THAT(ids((*store)->get_now(books_query).value()), ElementsAre("livro3"));
    EXPECT_THAT(ids((*store)->get_now(Query(collection("orvessa")).order_by("titulo")).value()), ElementsAre("livro2"));
    store = make_error("closed");

    auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadOnly).value();
    auto version = db.prepare("PRAGMA user_version").value();
    ASSERT_TRUE(version.step().value());
    EXPECT_EQ(version.integer(0), 2);
    auto old_table = db.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'field_index'").value();
    ASSERT_TRUE(old_table.step().value());
    EXPECT_EQ(old_table.integer(0), 0);
}

std::size_t threads_of_this_process()
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator()));
}

TEST(DocumentStoreFiles, AStoreWatchesItsFilesForOtherCommitsOnlyOnceSomebodyListens)
{
    // A store nobody listens to has nobody to tell of other connections' commits: it runs its
    // worker alone, and its own writes wake nothing else. The watch's thread comes with the
    // first listener. (Counted from the open store, since a sanitizer's runtime may start a
    // thread of its own with the first thread of the process.)
    test::TempDir dir{"orvessa-docstore"};
    engine::MainThreadQueue queue;
    auto store = SqliteDocumentStore::open(dir / "docstore.sqlite", queue);
    ASSERT_TRUE(store.ok()) << store.error();
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(test::succeeded((*store)->set_now(collection("orvessa").doc("livro" + std::to_string(n)),
                                                      {{"id_livro", n}}, SetMode::Overwrite)));
    const std::size_t unwatched = threads_of_this_process();

    std::optional<Result<QuerySnapshot>> seen;
    auto registration = (*store)->listen(Query(collection("orvessa")), [&](Result<QuerySnapshot> r) { seen = r; });
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.has_value(); }, delivery_bound));
    EXPECT_EQ(threads_of_this_process(), unwatched + 1);

    // It goes on hearing another connection's commit through the watch.
    seen.reset();
    {
        auto db = sqlite::Database::open(dir / "docstore.sqlite", sqlite::OpenMode::ReadWrite).value();
        db.set_busy_timeout(std::chrono::seconds(5));
        ASSERT_TRUE(test::succeeded(db.exec("DELETE FROM documents WHERE id = 'livro0'")));
    }
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.has_value(); }, delivery_bound));
    ASSERT_TRUE(seen->ok()) << seen->error();
    EXPECT_EQ((*seen)->size(), 2u);
}

TEST(DocumentStoreFiles, DamageAfterOpeningIsReportedByReadsAndTheDependencyCheck)
{
    test::TempDir dir{"orvessa-docstore"};
    engine::MainThreadQueue queue;
    const auto file = dir / "docstore.sqlite";
    auto opened = SqliteDocumentStore::open(file, queue);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& store = **opened;

    std::optional<DependencyStatus> status;
    store.check_dependencies([&](DependencyStatus s) { status = s; });
    test::drain_until(queue, [&] { return status.has_value(); }, delivery_bound);
    ASSERT_TRUE(status.has_value());
    EXPECT_STREQ(to_string(*status), "available");

    // Damage the stored body of one document behind the store's back.
    ASSERT_TRUE(test::succeeded(store.set_now(DocumentPath::parse("orvessa/livro1").value(), {{"titulo", "x"}}, SetMode::Overwrite)));
    {
        auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWrite).value();
        db.set_busy_timeout(std::chrono::seconds(5));
        ASSERT_TRUE(test::succeeded(db.exec("UPDATE documents SET body = x'08ff'")));
    }
    auto read = store.get_now(DocumentPath::parse("orvessa/livro1").value());
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error(), AllOf(HasSubstr("orvessa/livro1"), HasSubstr("corrupt document body")));
    EXPECT_FALSE(store.list_now(collection("orvessa")).ok());

    // Overwrite pages of the file itself. A store opened afterwards still reads its first page,
    // but the quick check finds the damage.
    opened = make_error("closed");
    {
        std::string bytes = test::read_file(file);
        ASSERT_GT(bytes.size(), 4096u * 2);
        for (std::size_t i = 4096 + 100; i < bytes.size(); ++i)
            bytes[i] = '\x33';
        test::write_file(file, bytes);
    }
    auto reopened = SqliteDocumentStore::open(file, queue);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    auto& damaged = **reopened;
    status.reset();
    damaged.check_dependencies([&](DependencyStatus s) { status = s; });
    test::drain_until(queue, [&] { return status.has_value(); }, delivery_bound);
    ASSERT_TRUE(status.has_value());
    EXPECT_STREQ(to_string(*status), "unavailable_corrupt");
}

} // namespace
} // namespace orv::platform::docs
