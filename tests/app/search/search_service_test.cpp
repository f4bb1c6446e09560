/*
 * Tests the search service on a real document store, worker threads and index files in a temporary
 * folder, without any screen. SearchServiceTest fills the store and writes a small Bible; the
 * tests build the service themselves, so that they can destroy it and start another on the same
 * folder. Answers are delivered as the queue is drained, so search() drains until its answer is
 * there, eventually() repeats that until the index has caught up, and settled() drains until no
 * work is pending.
 */
#include "app/cloud/schema.h"
#include "app/search/search_service.h"
#include "engine/log.h"
#include "engine/workers.h"
#include "search_fixture.h"
#include "support/drain.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace orv::app::search {
namespace {

namespace docs = platform::docs;
namespace fs = std::filesystem;

// Only days 1 and 8 are filled. The mission letter is the same everywhere apart from the lesson's
// number, so "missao" finds day 8 of every lesson, while the Saturday text tells them apart.
docs::Map lesson_fields(long long lesson, const std::string& title, const std::string& sabbath_body)
{
    docs::Map fields{{std::string(schema::lesson_id_licao), docs::Value(lesson)},
                     {std::string(schema::lesson_a_titulo_da_licao), docs::Value(title)}};
    fields[std::string(schema::lesson_day_fields[1].title)] = docs::Value("Sábado");
    fields[std::string(schema::lesson_day_fields[1].body)] = docs::Value(sabbath_body);
    fields[std::string(schema::lesson_day_fields[8].title)] = docs::Value("Carta missionária");
    fields[std::string(schema::lesson_day_fields[8].body)] = docs::Value("Notícias da missão, lição " + std::to_string(lesson));
    return fields;
}

class SearchServiceTest : public ::testing::Test {
protected:
    // The store file lies beside the `data` folder, and the index goes inside it. Books, lessons
    // and Bible are in place before a service exists, so its first run has all of them to index.
    void SetUp() override
    {
        auto opened = docs::open_document_store("sqlite:" + (dir / "docstore.sqlite").string(), queue);
        ASSERT_TRUE(opened.ok()) << opened.error();
        store = std::move(*opened);
        fs::create_directories(data);
        put_book(1);
        put_book(2);
        put_lesson(1, 1, "A graça", "Leia e medite na <b>graça</b> de Deus.");
        put_lesson(1, 2, "O amor", "O amor é paciente.");
        put_lesson(2, 1, "Esperança", "A esperança não decepciona.");
        test::write_nvi(data / "NVI.sqlite", test::small_bible_books, test::small_bible);
    }

    void put_book(long long book)
    {
        ASSERT_TRUE(store
                        ->set_now(schema::book_document(book),
                                  {{std::string(schema::book_id_livro), docs::Value(book)},
                                   {std::string(schema::book_titulo), docs::Value("Livro " + std::to_string(book))}},
                                  docs::SetMode::Overwrite)
                        .ok());
    }
    void put_lesson(long long book, long long lesson, const std::string& title, const std::string& body)
    {
        ASSERT_TRUE(store
                        ->set_now(schema::lesson_document(book, lesson), lesson_fields(lesson, title, body),
                                  docs::SetMode::Overwrite)
                        .ok());
    }

    Result<Results> search(SearchService& service, const std::string& text)
    {
        std::optional<Result<Results>> answer;
        service.search(text, [&](Result<Results> got) { answer.emplace(std::move(got)); });
        if (!test::drain_until(queue, [&] { return answer.has_value(); }))
            return make_error("no answer");
        return std::move(*answer);
    }

    // Turns hits into short keys: L1/2/0 is book 1, lesson 2, day 0, which is the lesson's title,
    // and B2:1:17 is book 2, chapter 1, verse 17. The set drops the ranking, so only what was
    // found is compared.
    std::set<std::string> keys(SearchService& service, const std::string& text)
    {
        auto results = search(service, text);
        EXPECT_TRUE(results.ok()) << (results ? "" : results.error());
        std::set<std::string> out;
        if (!results)
            return out;
        for (const LessonHit& hit : results->lessons)
            out.insert("L" + std::to_string(hit.book) + "/" + std::to_string(hit.lesson) + "/" +
                       std::to_string(hit.day));
        for (const VerseHit& hit : results->bible)
            out.insert("B" + std::to_string(hit.book) + ":" + std::to_string(hit.chapter) + ":" +
                       std::to_string(hit.verse));
        return out;
    }

    // The listeners answer on later drains: asks until the answer is the expected one.
    bool eventually(SearchService& service, const std::string& text, const std::set<std::string>& expected)
    {
        // At most 200 attempts with a wait of up to 10 ms each, about two seconds of waiting
        // besides the searches themselves. On giving up, the last keys seen are reported, so a
        // failure shows what the index held instead.
        std::set<std::string> last;
        for (int attempt = 0; attempt < 200; ++attempt) {
            last = keys(service, text);
            if (last == expected)
                return true;
            queue.wait_for_work(std::chrono::milliseconds(10));
            queue.drain();
        }
        std::string shown;
        for (const std::string& key : last)
            shown += " " + key;
        ADD_FAILURE() << text << ":" << shown;
        return false;
    }

    bool settled(SearchService& service)
    {
        return test::drain_until(queue, [&] { return service.pending() == 0; });
    }

    // The order of these members matters, as they are destroyed in reverse: the workers and the
    // store go before the queue they were given, and the folder goes last. A test's service is a
    // local and is gone before all of them.
    test::TempDir dir{"orvessa-search"};
    fs::path data = dir / "data";
    engine::MainThreadQueue queue;
    std::unique_ptr<docs::DocumentStore> store;
    engine::WorkerPool workers{queue, 2};
    engine::MemorySink log;
    engine::Log::Attachment attachment = engine::log().attach(log);
};

TEST_F(SearchServiceTest, IndexesEveryBookAndTheBibleAndFollowsTheStoreAsItChanges)
{
    SearchService service(*store, workers, data);
    // Still Opening, because the queue has not been drained since the service was built.
    EXPECT_EQ(service.state().phase, SearchState::Phase::Opening);
    // The title "A graça" is hit as day 0 and the Saturday body as day 1, which makes two keys for
    // one lesson.
    EXPECT_TRUE(eventually(service, "graca", {"L1/1/0", "L1/1/1", "B2:1:17"}));
    EXPECT_TRUE(eventually(service, "missao", {"L1/1/8", "L1/2/8", "L2/1/8"}));
    ASSERT_TRUE(settled(service));
    EXPECT_EQ(service.state().phase, SearchState::Phase::Ready);
    EXPECT_TRUE(service.state().bible_indexed);
    EXPECT_EQ(service.state().status_text(), "");

    put_lesson(1, 1, "A graça", "Uma leitura nova.");
    EXPECT_TRUE(eventually(service, "medite", {}));
    EXPECT_TRUE(eventually(service, "leitura nova", {"L1/1/1"}));
    EXPECT_TRUE(eventually(service, "amor", {"L1/2/0", "L1/2/1"}));

    ASSERT_TRUE(store->remove_now(schema::lesson_document(1, 2)).ok());
    EXPECT_TRUE(eventually(service, "amor", {}));
    // Only the book's document is removed; its lesson stays in the store but must no longer be
    // found. That is why putting the book back is enough to bring the hits back, with no
    // put_lesson.
    ASSERT_TRUE(store->remove_now(schema::book_document(2)).ok());
    EXPECT_TRUE(eventually(service, "esperanca", {}));
    // A book that comes back is listened to again.
    put_book(2);
    EXPECT_TRUE(eventually(service, "esperanca", {"L2/1/0", "L2/1/1"}));
}

TEST_F(SearchServiceTest, ARestartIndexesTheSameBibleOnlyOnceAndNoticesAReplacedOne)
{
    {
        // The block ends this service before another opens the same index. Settling first lets the
        // Bible be indexed to its end, or the second run would have reason to index it again.
        SearchService service(*store, workers, data);
        ASSERT_TRUE(eventually(service, "terra", {"B1:1:1", "B1:1:2"}));
        ASSERT_TRUE(settled(service));
    }
    EXPECT_TRUE(log.contains("Search: indexing the Bible"));
    // Cleared so that the check below sees only the second run's lines.
    log.clear();
    SearchService service(*store, workers, data);
    ASSERT_TRUE(eventually(service, "terra", {"B1:1:1", "B1:1:2"}));
    ASSERT_TRUE(settled(service));
    EXPECT_FALSE(log.contains("Search: indexing the Bible"));

    // A download replaces the file: the next search notices it, and the one after finds it.
    test::write_nvi(dir / "new.sqlite", {"Salmos"}, {{19, 23, 1, "O Senhor é o meu pastor."}});
    fs::rename(dir / "new.sqlite", data / "NVI.sqlite");
    EXPECT_TRUE(eventually(service, "pastor", {"B19:23:1"}));
    EXPECT_TRUE(eventually(service, "terra", {}));
    // A file that is no Bible is tried once, not at every search.
    test::write_file(data / "NVI.sqlite", std::string(9000, 'x'));
    for (int n = 0; n < 3; ++n)
        (void)keys(service, "pastor");
    ASSERT_TRUE(settled(service));
    // Three searches gave the service three chances to try the file. Each comparison adds 1 for a
    // line with the message and 0 for any other, so the sum must be 1.
    std::size_t failures = 0;
    for (const engine::LogLine& line : log.lines())
        failures += line.text.find("Search: the Bible was not indexed") != std::string::npos;
    EXPECT_EQ(failures, 1u);
}

TEST_F(SearchServiceTest, ADamagedIndexIsSetAsideAndFedAgainFromTheStoreAndTheBible)
{
    {
        SearchService service(*store, workers, data);
        ASSERT_TRUE(eventually(service, "graca", {"L1/1/0", "L1/1/1", "B2:1:17"}));
        ASSERT_TRUE(settled(service));
    }
    // The header still reads as the index's own layout; the pages behind it are noise.
    std::string bytes = test::read_file(data / "search.sqlite");
    // The size check makes sure there are pages to spoil. The first 100 bytes, the SQLite header,
    // are kept, so the file passes for a database until its pages are read. The noise is the same
    // on every run: byte 100 becomes 100 * 7919 % 251 = 246.
    ASSERT_GT(bytes.size(), 8192u);
    for (std::size_t i = 100; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) % 251);
    test::write_file(data / "search.sqlite", bytes);

    SearchService service(*store, workers, data);
    EXPECT_TRUE(eventually(service, "graca", {"L1/1/0", "L1/1/1", "B2:1:17"}));
    EXPECT_TRUE(fs::exists(data / "search.sqlite.broken"));
    EXPECT_TRUE(log.contains("is damaged"));
}

TEST_F(SearchServiceTest, ANewerSearchSupersedesOneStillPending)
{
    SearchService service(*store, workers, data);
    std::vector<std::string> answered;
    // All three are asked before the queue is drained, so the first two are still waiting when the
    // next one comes. Their callbacks must not run at all, not even with an error, and settling
    // leaves no answer that could still arrive after the check.
    service.search("terra", [&](Result<Results>) { answered.push_back("terra"); });
    service.search("graça", [&](Result<Results>) { answered.push_back("graça"); });
    service.search("amor", [&](Result<Results> results) {
        answered.push_back("amor");
        EXPECT_TRUE(results.ok());
    });
    ASSERT_TRUE(settled(service));
    EXPECT_EQ(answered, std::vector<std::string>{"amor"});
}

TEST_F(SearchServiceTest, AnIndexThatCannotOpenAnswersEverySearchWithItsError)
{
    // A plain file where the folder should be makes opening the index fail. The search must still
    // be answered: the caller gets the technical error, while the state holds the sentence for the
    // reader.
    const fs::path not_a_folder = dir / "file";
    test::write_file(not_a_folder, "x");
    SearchService service(*store, workers, not_a_folder);
    auto results = search(service, "graça");
    ASSERT_FALSE(results.ok());
    EXPECT_NE(results.error().find("search index"), std::string::npos) << results.error();
    ASSERT_TRUE(settled(service));
    EXPECT_EQ(service.state().phase, SearchState::Phase::Failed);
    EXPECT_EQ(service.state().status_text(), "A pesquisa não está disponível.");
}

TEST(SearchState, SaysWhatTheSearchIsDoing)
{
    // The percentage is cut, not rounded: 0.409 is 40.9 percent and shows as 40%.
    SearchState state;
    EXPECT_EQ(state.status_text(), "A preparar a pesquisa…");
    state.phase = SearchState::Phase::IndexingBible;
    state.bible_progress = 0.409;
    EXPECT_EQ(state.status_text(), "A indexar a Bíblia… 40%");
}

} // namespace
} // namespace orv::app::search
