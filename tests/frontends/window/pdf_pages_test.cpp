#include "frontends/window/pdf_pages.h"

#include "engine/log.h"
#include "platform/pdf/demo_pdf.h"
#include "support/drain.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

// Fontconfig, which poppler asks for the standard fonts, keeps a process-wide cache that it never
// frees; the leak checker of sanitizer builds is told that this one is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace orv::frontends::window {
namespace {

// A three-page A4 lesson on disk, a pool of two workers and the pages of the viewer.
struct PagesFixture : ::testing::Test {
    test::TempDir dir{"orvessa-pdf-pages"};
    std::string lesson = (dir / "livro1_licao2.pdf").string();
    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 2};
    // The viewer's default budget; and a look at the files so rare that the tests which count the
    // jobs in flight never meet one.
    static constexpr std::size_t budget = 192u << 20;
    static constexpr std::chrono::milliseconds no_look = std::chrono::hours(1);
    engine::MemorySink log;
    engine::Log::Attachment attached = engine::log().attach(log);

    void SetUp() override { ASSERT_TRUE(test::succeeded(platform::write_demo_pdf(lesson, "Lição 2", 3))); }

    // Asks for the page as a viewer does, once a frame, until `until` holds of the answer.
    template <class Until>
    PdfPages::Page ask_until(PdfPages& pages, const std::string& source, int page, int width, Until until)
    {
        PdfPages::Page answer = pages.page(source, page, width);
        EXPECT_TRUE(test::drain_until(queue, [&] {
            answer = pages.page(source, page, width);
            return until(answer);
        }));
        return answer;
    }

    std::size_t errors() const
    {
        const auto lines = log.lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [](const engine::LogLine& l) { return l.level == engine::LogLevel::Error; }));
    }
};

bool landed(const PdfPages::Page& page) { return page.texture != nullptr; }

TEST_F(PagesFixture, APageRendersOnceOffTheCallAndAnotherWidthShowsTheOldPictureMeanwhile)
{
    PdfPages pages(workers, queue, budget, no_look);
    EXPECT_EQ(pages.page_count(lesson), 0);
    for (int frame = 0; frame < 5; ++frame) {
        const auto first = pages.page(lesson, 0, 300);
        EXPECT_EQ(first.texture, nullptr);
        EXPECT_FALSE(first.failed);
    }
    EXPECT_EQ(queue.outstanding(), 1u) << "asking every frame starts one render, not one a frame";
    EXPECT_EQ(pages.revision(), 0u);

    const auto sharp = ask_until(pages, lesson, 0, 300, landed);
    ASSERT_TRUE(landed(sharp));
    EXPECT_EQ(sharp.texture->width, 300);
    EXPECT_EQ(sharp.texture->height, 425) << "an A4 page keeps its proportions";
    EXPECT_EQ(pages.page_count(lesson), 3);
    EXPECT_EQ(pages.revision(), 1u);

    // Zooming in: the old picture answers until the wider one lands.
    const auto meanwhile = pages.page(lesson, 0, 600);
    EXPECT_EQ(meanwhile.texture, sharp.texture);
    EXPECT_FALSE(meanwhile.failed);
    const auto zoomed = ask_until(pages, lesson, 0, 600, [](const PdfPages::Page& p) { return p.texture->width == 600; });
    EXPECT_EQ(zoomed.texture->height, 849);
    EXPECT_EQ(pages.revision(), 2u);

    // Both widths stay cached; another page has nothing to show until its own render lands.
    EXPECT_EQ(pages.page(lesson, 0, 300).texture, sharp.texture);
    EXPECT_EQ(pages.page(lesson, 2, 300).texture, nullptr);
    const auto third = ask_until(pages, lesson, 2, 300, landed);
    EXPECT_NE(third.texture->rgba, sharp.texture->rgba) << "each page shows its own number";
    EXPECT_EQ(queue.outstanding(), 0u);
    EXPECT_EQ(errors(), 0u);
}

TEST_F(PagesFixture, WidthsPassedOverWhileTheirTurnWaitsAreNotRendered)
{
    PdfPages pages(workers, queue, budget, no_look);
    // A window dragged wider asks for a new width each frame. Both workers are held busy while it
    // does, as a loaded machine may hold them, so that each width is still waiting for its turn
    // when the next one is asked.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 2; ++i)
        workers.run_void([released](engine::WorkerPool::Job&) { released.wait(); }, [] {});
    for (int width = 100; width <= 400; width += 50)
        pages.page(lesson, 0, width);
    release.set_value();
    const auto last = ask_until(pages, lesson, 0, 400, landed);
    EXPECT_EQ(last.texture->width, 400);
    ASSERT_TRUE(test::drain_until(queue, [&] { return queue.outstanding() == 0 && queue.pending() == 0; }));
    // Seven widths asked, one rendered: the first passed-over job still opens the file and brings
    // its page count (one revision), the other five do nothing, the last renders (the second).
    EXPECT_EQ(pages.revision(), 2u);

    // A width passed over is forgotten, not failed: asked again, it renders, showing the nearest
    // picture meanwhile.
    const auto again = pages.page(lesson, 0, 350);
    EXPECT_FALSE(again.failed);
    EXPECT_EQ(again.texture, last.texture);
    EXPECT_EQ(ask_until(pages, lesson, 0, 350, [](const PdfPages::Page& p) { return p.texture->width == 350; })
                  .texture->height,
              495);

    // Two views of one page at two widths, both asked every frame, both get their picture.
    const auto both = [&] {
        const auto narrow = pages.page(lesson, 1, 120);
        const auto wide = pages.page(lesson, 1, 240);
        return narrow.texture && narrow.texture->width == 120 && wide.texture && wide.texture->width == 240;
    };
    EXPECT_TRUE(test::drain_until(queue, both));
}

TEST_F(PagesFixture, ALessonDownloadedAgainShowsItsNewPagesAndABadFileReplacedByAGoodOneRecovers)
{
    // Looked at often, so the test need not wait long for each new copy.
    PdfPages pages(workers, queue, budget, std::chrono::milliseconds(50));
    const auto old_page = ask_until(pages, lesson, 0, 300, landed);
    ASSERT_EQ(pages.page_count(lesson), 3);

    // A newer copy renamed over the old one, as a download puts it in place.
    const auto newer = (dir / "newer.pdf").string();
    ASSERT_TRUE(test::succeeded(platform::write_demo_pdf(newer, "Lição 2, revista", 5)));
    std::filesystem::rename(newer, lesson);
    const auto new_page = ask_until(pages, lesson, 0, 300, [&](const PdfPages::Page& p) {
        return pages.page_count(lesson) == 5 && p.texture && p.texture != old_page.texture;
    });
    EXPECT_EQ(pages.page_count(lesson), 5);
    EXPECT_FALSE(new_page.failed);

    // An error page saved as the lesson fails; the good copy downloaded after it shows.
    test::write_file(dir / "error.pdf", "<html>503</html>");
    std::filesystem::rename(dir / "error.pdf", lesson);
    EXPECT_TRUE(ask_until(pages, lesson, 1, 300, [](const PdfPages::Page& p) { return p.failed; }).failed);
    ASSERT_TRUE(test::succeeded(platform::write_demo_pdf(newer, "Lição 2", 3)));
    std::filesystem::rename(newer, lesson);
    EXPECT_TRUE(landed(ask_until(pages, lesson, 1, 300, landed)));
    EXPECT_EQ(pages.page_count(lesson), 3);
}

TEST_F(PagesFixture, AnUnreadableFileOrAMissingPageFailsOnceWithOneLoggedError)
{
    test::write_file(dir / "not_a.pdf", "<html>an error page saved as a lesson</html>");
    PdfPages pages(workers, queue, budget, no_look);
    const auto failed = [](const PdfPages::Page& p) { return p.failed; };
    const std::string sources[] = {(dir / "missing.pdf").string(), (dir / "not_a.pdf").string()};
    for (const auto& source : sources) {
        const std::size_t before = errors();
        // Three pages asked before the file is known to be bad: three renders fail, one line.
        pages.page(source, 1, 300);
        pages.page(source, 2, 300);
        const auto answer = ask_until(pages, source, 0, 300, failed);
        EXPECT_TRUE(test::drain_until(queue, [&] { return queue.outstanding() == 0 && queue.pending() == 0; }));
        EXPECT_TRUE(answer.failed) << source;
        EXPECT_EQ(answer.texture, nullptr) << source;
        // Every later ask, of that page or another, answers at once and logs nothing more.
        for (int frame = 0; frame < 5; ++frame) {
            EXPECT_TRUE(pages.page(source, frame, 300).failed) << source;
            queue.drain();
        }
        EXPECT_EQ(queue.outstanding(), 0u) << source;
        EXPECT_EQ(errors(), before + 1) << source;
        EXPECT_TRUE(log.lines().back().text.find(source) != std::string::npos) << log.lines().back().text;
    }

    // A page the document lacks fails alone; its other pages still show.
    const auto beyond = ask_until(pages, lesson, 7, 300, failed);
    EXPECT_TRUE(beyond.failed);
    EXPECT_EQ(errors(), 3u);
    EXPECT_TRUE(landed(ask_until(pages, lesson, 1, 300, landed)));
    EXPECT_TRUE(pages.page(lesson, 7, 300).failed);
    EXPECT_EQ(errors(), 3u);
    EXPECT_GE(pages.revision(), 4u);
}

TEST_F(PagesFixture, TheBudgetGivesBackTheLeastRecentlyUsedPicturesFirst)
{
    // One 100-pixel-wide A4 page holds 100 x 142 RGBA pixels: the budget keeps two of them.
    constexpr std::size_t one_page = 100u * 142u * 4u;
    PdfPages pages(workers, queue, 2 * one_page, no_look);
    const auto first = ask_until(pages, lesson, 0, 100, landed);
    ASSERT_EQ(first.texture->rgba.size(), one_page);
    ask_until(pages, lesson, 1, 100, landed);
    EXPECT_EQ(pages.page(lesson, 0, 100).texture, first.texture) << "page 1 is now the most recent";
    ask_until(pages, lesson, 2, 100, landed);

    EXPECT_EQ(pages.page(lesson, 0, 100).texture, first.texture);
    EXPECT_EQ(pages.page(lesson, 2, 100).texture->width, 100);
    EXPECT_EQ(pages.page(lesson, 1, 100).texture, nullptr) << "page 2 went, and renders again";
    EXPECT_EQ(queue.outstanding(), 1u);

    // A picture larger than the whole budget is still kept while it is the newest.
    PdfPages tight(workers, queue, 1, no_look);
    ask_until(tight, lesson, 0, 200, landed);
    EXPECT_TRUE(landed(tight.page(lesson, 0, 200)));
    EXPECT_TRUE(test::drain_until(queue, [&] { return queue.outstanding() == 0 && queue.pending() == 0; }));

    // A deep zoom on a large screen asks for more pixels than are worth holding: the page is
    // rendered at the widest size kept, and the same picture answers any width beyond it.
    const auto deep = ask_until(tight, lesson, 0, 40000, [](const PdfPages::Page& p) {
        return p.texture && p.texture->width == PdfPages::max_width;
    });
    EXPECT_EQ(tight.page(lesson, 0, 9000).texture, deep.texture);
}

TEST_F(PagesFixture, DestroyingThePagesWithRendersInFlightDropsTheirAnswers)
{
    const std::string other = (dir / "livro1_licao3.pdf").string();
    ASSERT_TRUE(test::succeeded(platform::write_demo_pdf(other, "Lição 3", 2)));
    auto pages = std::make_unique<PdfPages>(workers, queue, budget, no_look);
    for (int page = 0; page < 3; ++page)
        pages->page(lesson, page, 1200);
    pages->page(other, 0, 1200);
    pages->page(other, 1, 800);
    pages.reset();
    // What had landed but not been delivered is dropped with the pages; nothing is left to come.
    EXPECT_TRUE(test::drain_until(queue, [&] { return queue.outstanding() == 0 && queue.pending() == 0; }));
    queue.drain();
    EXPECT_EQ(queue.pending(), 0u);
    EXPECT_EQ(errors(), 0u);
}

} // namespace
} // namespace orv::frontends::window
