#include "lesson_list_fixture.h"

#include "../library/content_server.h"

#include "app/library/book_library.h"
#include "app/lessons/lesson_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

using namespace orv;
namespace library = orv::app::library;

namespace {

constexpr long long book = 3;

std::string rest_config(const test::ContentServer& server)
{
    return R"({"storage": ")" + server.base() + R"(", "storage_bucket": ")" + test::library_bucket + "\"}";
}

struct RowsFixture : test::LessonListFixture {
    explicit RowsFixture(test::ContentServer& content) : LessonListFixture(rest_config(content)), server(content)
    {
        for (int id = 1; id <= 4; ++id)
            put_lesson(book, id,
                       {{"a_titulo_da_licao", "Lição " + std::to_string(id)},
                        {"a_data_da_licao", "data " + std::to_string(id)},
                        {"a_img_capa_jpg_url", server.cover_url(id)}});
        choose_book(book, "A criação");
    }

    // Runs frames, giving the workers and the server real time, until `done` holds.
    bool settle(const std::function<bool()>& done, double real_seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(real_seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            engine.run_frame();
            queue.wait_for_work(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::string row(int n) { return text("Lesson" + std::to_string(n) + "_Library_txt"); }
    bool row_shown(int n) { return shown("Lesson" + std::to_string(n) + "_Library_txt"); }

    test::ContentServer& server;
};

TEST(LibraryStates, EachStateReadsAsItsRowSays)
{
    using library::LessonState;
    struct Case {
        library::LessonStatus status;
        const char* text;
    };
    for (const Case& c : {Case{{LessonState::None, 0}, ""}, Case{{LessonState::Queued, 0}, "A baixar 0%"},
                          Case{{LessonState::Downloading, 37}, "A baixar 37%"},
                          Case{{LessonState::Kept, 100}, "Na biblioteca"},
                          Case{{LessonState::Failed, 0}, "Falhou — tentar de novo"},
                          Case{{LessonState::UpdateAvailable, 100}, "Atualização disponível"}})
        EXPECT_EQ(library::row_text(c.status), c.text);
    struct Size {
        std::uint64_t bytes;
        const char* text;
    };
    for (const Size& s : {Size{0, "0 KB"}, Size{1, "1 KB"}, Size{850'000, "850 KB"}, Size{999'999, "1000 KB"},
                          Size{1'000'000, "1,0 MB"}, Size{12'349'999, "12,3 MB"}, Size{12'350'000, "12,4 MB"},
                          Size{1'200'000'000, "1,2 GB"}})
        EXPECT_EQ(library::format_bytes(s.bytes), s.text) << s.bytes;
}

// The lesson list's rows and its "Baixar livro" bar through a whole book's keeping: kept lessons
// and one failing until it has had its tries; that one asked for again and under way (its body
// held half-way by the server), then "Cancelar"; and an update of a kept copy found when the list
// opens again.
TEST(LibraryRows, EachRowShowsItsLessonsStateAndTheBarFollowsTheBook)
{
    test::ContentServer server(book, 4, test::demo_pdf(6));
    server.fail(2, 1000);
    RowsFixture f(server);
    f.open_screen();
    ASSERT_TRUE(f.settle([&] { return f.text("Lesson4_Title_txt") == "Lição 4" && f.services().library->loaded(); }));
    for (int n = 1; n <= 14; ++n)
        EXPECT_FALSE(f.row_shown(n)) << "nothing asked for, nothing shown: row " << n;
    EXPECT_EQ(f.text("Library_progress_txt"), "Guarde o livro para ler sem conexão");
    EXPECT_TRUE(f.shown("Keep_book_btn"));
    EXPECT_FALSE(f.shown("Cancel_keep_book_btn"));

    f.click("Keep_book_btn");
    EXPECT_FALSE(f.shown("Keep_book_btn"));
    EXPECT_TRUE(f.shown("Cancel_keep_book_btn"));
    EXPECT_EQ(f.row(1), "A baixar 0%");
    // Lesson 2 fails its tries; engine time runs on the virtual clock, the back-offs with it.
    ASSERT_TRUE(f.settle([&] { return f.row(2) == "Falhou — tentar de novo"; }, 60)) << f.row(2);
    struct Row {
        int n;
        const char* text;
    };
    for (const Row& r : {Row{1, "Na biblioteca"}, Row{3, "Na biblioteca"}, Row{4, "Na biblioteca"}, Row{5, ""}})
        EXPECT_EQ(f.row(r.n), r.text) << r.n;
    EXPECT_EQ(f.text("Library_progress_txt"), "Na biblioteca: 3 de 4 lições");
    EXPECT_TRUE(f.shown("Keep_book_btn")) << "a failed lesson is asked for again with it";

    // Asked for again, lesson 2 gets half its body and waits there.
    server.fail(2, 0);
    server.hold(2);
    f.click("Keep_book_btn");
    const std::string half =
        "A baixar " + std::to_string(app::lessons::download_percentage(server.pdf().size() / 2, server.pdf().size())) + "%";
    ASSERT_TRUE(f.settle([&] { return f.row(2) == half; })) << f.row(2);
    EXPECT_EQ(f.text("Library_progress_txt").rfind("A baixar o livro: 3 de 4 lições · ", 0), 0u)
        << f.text("Library_progress_txt");
    EXPECT_TRUE(f.shown("Cancel_keep_book_btn"));

    f.click("Cancel_keep_book_btn");
    ASSERT_TRUE(f.settle([&] { return f.services().library->in_flight() == 0; }));
    for (const Row& r : {Row{1, "Na biblioteca"}, Row{2, ""}, Row{3, "Na biblioteca"}}) {
        EXPECT_EQ(f.row(r.n), r.text) << r.n;
        EXPECT_EQ(f.row_shown(r.n), *r.text != '\0') << r.n;
    }
    EXPECT_EQ(f.text("Library_progress_txt").rfind("Livro na biblioteca: 3 de 3 lições · ", 0), 0u)
        << "the cancelled lesson is no longer asked for: " << f.text("Library_progress_txt");
    EXPECT_TRUE(f.shown("Keep_book_btn"));
    EXPECT_FALSE(f.shown("Cancel_keep_book_btn"));

    // The objects of the kept copies are replaced six hours after them: the list's next opening
    // asks the storage.
    server.set_updated(test::first_update_ms + 6 * 3'600'000LL);
    f.open_screen();
    ASSERT_TRUE(f.settle([&] { return f.row(1) == "Atualização disponível" && f.row(4) == "Atualização disponível"; }));
    EXPECT_FALSE(f.row_shown(2));
}

} // namespace
