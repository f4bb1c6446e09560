/*
 * Checks text layout and drawing against real pixels: a software renderer paints into a memory
 * surface that the tests read back. Tests ask the engine for a layout, then question its width,
 * height, carets and offsets, or draw it and count the pixels that changed. Expected sizes are
 * measured with the same engine, so they hold for whatever fonts are found. The engine's caches
 * are observed through pointer equality of the layouts it returns and through end_frame, which
 * moves their clock on.
 */
#include "frontends/window/sdl_handles.h"
#include "frontends/window/text_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace orv::frontends::window {
namespace {

using engine::TextRun;

// Compared with raw ARGB8888 surface pixels, whereas the text and selection colours handed to the
// engine are written as RGBA.
constexpr Uint32 white = 0xffffffff;

// A software renderer on a white 600x400 surface, and a text engine drawing on it.
class TextEngineTest : public ::testing::Test {
protected:
    // Each step needs the one before it: the renderer draws on the surface, and the engine needs
    // both renderer and fonts. A failed ASSERT leaves SetUp early, and gtest then skips the test
    // body, so no test runs with a null engine.
    void SetUp() override
    {
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, 600, 400, 32, SDL_PIXELFORMAT_ARGB8888));
        ASSERT_TRUE(surface);
        renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
        ASSERT_TRUE(renderer);
        auto fonts = FontFiles::installed();
        ASSERT_TRUE(fonts.ok()) << fonts.error();
        auto created = TextEngine::create(renderer.get(), *fonts);
        ASSERT_TRUE(created.ok()) << created.error();
        text = std::move(*created);
        clear();
    }

    void clear()
    {
        SDL_SetRenderDrawColor(renderer.get(), 255, 255, 255, 255);
        SDL_RenderClear(renderer.get());
        // SDL may queue render commands, so the flush makes sure the white fill has reached the
        // surface before anything looks at its pixels.
        SDL_RenderFlush(renderer.get());
    }

    // Flushes first so that queued drawing is visible. The pitch counts bytes, so the row is found
    // on a byte pointer and only then read as 32-bit pixels. There is no range check: x must stay
    // within 0 to 599 and y within 0 to 399.
    Uint32 pixel(int x, int y)
    {
        SDL_RenderFlush(renderer.get());
        const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        return reinterpret_cast<const Uint32*>(row)[x];
    }

    static TextRequest request(float width, bool wrap = true, Align align = Align::Left)
    {
        TextRequest r;
        r.font_size = 40;
        r.color = 0x000000ff;
        r.width = width;
        r.wrap = wrap;
        r.align = align;
        return r;
    }

    // Measures the natural width on one line. It passes width 0 with wrapping on, so the
    // expectations built on it rely on zero meaning no limit.
    float width_of(const std::string& s) { return text->layout_plain(s, request(0))->width(); }
    // Divides the block's height by that of a one-line text under the same request. Adding 0.5
    // before the cut to int rounds to the nearest, so a ratio of 2.9 counts as 3 lines.
    int lines_of(const std::string& s, const TextRequest& r)
    {
        const float line = text->layout_plain("x", r)->height();
        return static_cast<int>(text->layout_plain(s, r)->height() / line + 0.5f);
    }

    // Members are destroyed in reverse order, so the renderer also goes before the surface it
    // draws on.
    SdlSurface surface;
    SdlRenderer renderer;
    std::unique_ptr<TextEngine> text; // declared last: it goes before the renderer
};

TEST_F(TextEngineTest, WrapsWordsCutsAWordTooLongForALineAndKeepsHardBreaks)
{
    // The limits come from measured text, one pixel to either side: at two_words + 1 two words
    // share a line and the third wraps, while at two_words - 1 each word stands alone.
    const float two_words = width_of("palavra palavra");
    const float five_letters = width_of("abcde");
    struct Case {
        std::string text;
        float width;
        bool wrap;
        int lines;
    } cases[] = {
        {"palavra palavra palavra", 2000, true, 1},
        {"palavra palavra palavra", two_words + 1, true, 2},
        {"palavra palavra palavra", two_words - 1, true, 3},
        {"palavra   palavra", width_of("palavra") + 5, true, 2}, // the spaces at the wrap take no line
        // A word never breaks inside itself: one too long for a line alone is cut, ends in "…",
        // and what follows starts the next line.
        {"abcdefghij", five_letters + 1, true, 1},
        {"abcdefghij", 1, true, 1},
        {"ab abcdefghij ab", five_letters + 1, true, 3},
        {"palavra palavra palavra", 10, false, 1},
        {"a\nb", 2000, true, 2},
        {"a\n\nb", 2000, true, 3},
        {"a\n", 2000, true, 2},
        {"", 2000, true, 1},
    };
    for (const auto& c : cases) {
        const auto r = request(c.width, c.wrap);
        EXPECT_EQ(lines_of(c.text, r), c.lines) << '"' << c.text << "\" at " << c.width;
        // The narrowest boxes are left out because even the ellipsis of a cut word may be wider
        // than they are.
        if (c.wrap && c.width > five_letters) {
            EXPECT_LE(text->layout_plain(c.text, r)->width(), c.width) << c.text;
        }
    }
}

TEST_F(TextEngineTest, AOneLineLabelTooWideForItsBoxEndsInAnEllipsisWithinIt)
{
    // The first text begins with exactly this phrase and goes on, so it cannot fit in the limit
    // and must be cut.
    const float limit = width_of("Por favor, verifique");
    struct Case {
        std::string text;
        float width;
        std::string shown; // what the line reads, "" for the text as it is
    } cases[] = {
        {"Por favor, verifique sua conexão e tente de novo!", limit, ""},
        {"curto", limit, "curto"},
        {"Conexão", width_of("Con\u2026") + 1, "Con\u2026"},
        {"palavra palavra", width_of("palavra \u2026") + 1, "palavra\u2026"}, // no space before it
        {"xy", 1, "\u2026"}, // a box too narrow for anything still says the text goes on
    };
    for (const auto& c : cases) {
        auto r = request(c.width, false);
        r.ellipsis = true;
        const auto laid = text->layout_plain(c.text, r);
        // In the one-pixel box the lone ellipsis sticks out, so the bound is the larger of the box
        // and the ellipsis.
        EXPECT_LE(laid->width(), std::max(c.width, width_of("\u2026"))) << c.text;
        EXPECT_EQ(lines_of(c.text, r), 1) << c.text;
        if (!c.shown.empty()) {
            EXPECT_NEAR(laid->width(), width_of(c.shown), 1) << c.text;
        }
    }
    // Without the ellipsis (an input field), the line keeps its whole width.
    EXPECT_GT(text->layout_plain(cases[0].text, request(limit, false))->width(), limit);
}

TEST_F(TextEngineTest, RunsKeepTheirSpacesAndALargerSizeMakesItsLineTaller)
{
    TextRun hello{"Olá ", false, false, std::nullopt, std::nullopt};
    TextRun world{"mundo", true, false, 0xff0000u, std::nullopt};
    const std::vector<TextRun> runs{hello, world};
    // The owner is an address that identifies the cached layout. This call uses the fixture and
    // the later one its vector, so the two stay apart although both are at revision 1.
    const auto mixed = text->layout(this, 1, runs, request(2000));
    // Bold set on a run must measure like bold set on the whole request, and the space ending the
    // first run must count towards the width.
    EXPECT_NEAR(mixed->width(), width_of("Olá ") + text->layout_plain("mundo", [] {
        auto r = request(0);
        r.bold = true;
        return r;
    }())->width(), 2);

    TextRun big{"grande", false, false, std::nullopt, 80};
    const std::vector<TextRun> sized{hello, big};
    const float line = text->layout_plain("x", request(2000))->height();
    const auto tall = text->layout(&sized, 1, sized, request(2000));
    // The request's size is 40 and the large run's is 80, so the line should be about twice as
    // tall; the bounds allow a tenth either way.
    EXPECT_GT(tall->height(), line * 1.8f);
    EXPECT_LT(tall->height(), line * 2.2f);

    // The same text scaled twice as large is set with a font of twice the pixels.
    auto doubled = request(4000);
    doubled.scale = 2;
    EXPECT_NEAR(text->layout_plain("palavra", doubled)->width(), 2 * width_of("palavra"), 4);
}

TEST_F(TextEngineTest, AlignsLinesWithinTheWidth)
{
    const float w = width_of("meio");
    // The caret at offset 0 marks where the line starts. With a text 100 wide in a box of 500 that
    // is 0, 200 or 400 for left, centre and right.
    EXPECT_FLOAT_EQ(text->layout_plain("meio", request(500, true, Align::Left))->caret(0).x, 0);
    EXPECT_NEAR(text->layout_plain("meio", request(500, true, Align::Center))->caret(0).x, (500 - w) / 2, 1);
    EXPECT_NEAR(text->layout_plain("meio", request(500, true, Align::Right))->caret(0).x, 500 - w, 1);
}

TEST_F(TextEngineTest, CachesLayoutsUntilTheRevisionOrTheRequestChanges)
{
    const std::vector<TextRun> runs{TextRun{"Lição da semana", false, false, std::nullopt, std::nullopt}};
    int owner = 0;
    const auto first = text->layout(&owner, 1, runs, request(500));
    // This compares pointers, not contents: equality means the cached layout itself came back.
    EXPECT_EQ(text->layout(&owner, 1, runs, request(500)), first);
    text->end_frame();
    EXPECT_EQ(text->layout(&owner, 1, runs, request(500)), first);
    // The runs are the same and only the revision differs, so the number alone is enough to force
    // a new layout.
    EXPECT_NE(text->layout(&owner, 2, runs, request(500)), first);
    const auto second = text->layout(&owner, 2, runs, request(500));
    const auto narrower = text->layout(&owner, 2, runs, request(400));
    EXPECT_NE(narrower, second);
    // A widget measured at one width and drawn at another keeps both.
    EXPECT_EQ(text->layout(&owner, 2, runs, request(500)), second);
    EXPECT_EQ(text->layout(&owner, 2, runs, request(400)), narrower);
    auto scaled = request(400);
    scaled.scale = 1.5f;
    const auto third = text->layout(&owner, 2, runs, scaled);
    EXPECT_NE(third, second);
    // Forgetting the owner drops its entries, so an identical request has to build a new layout.
    text->forget(&owner);
    EXPECT_NE(text->layout(&owner, 2, runs, scaled), third);

    const auto plain = text->layout_plain("Voltar", request(300));
    EXPECT_EQ(text->layout_plain("Voltar", request(300)), plain);
    // Plain text has no owner or revision, so the text and the request are what tell layouts
    // apart: one pixel of width or one letter is enough.
    EXPECT_NE(text->layout_plain("Voltar", request(301)), plain);
    EXPECT_NE(text->layout_plain("Voltas", request(300)), plain);
}

// Every character boundary's caret leads back to it; offsets inside a character stand before it.
void expect_round_trip(const TextLayout& layout, const std::string& s, const std::vector<std::size_t>& bounds)
{
    // Minus one matches no real line position, so the first caret is not compared with a previous
    // one. Later, x must grow only while y stays the same, as it starts again after a line break.
    float last_x = -1, last_y = -1;
    for (std::size_t b : bounds) {
        const auto c = layout.caret(b);
        // Probing at half the caret's height keeps the point well inside its line, away from the
        // edge shared with the next one.
        EXPECT_EQ(layout.offset_at(c.x, c.y + c.height / 2), b) << "at " << b << " of \"" << s << '"';
        if (c.y == last_y) {
            EXPECT_GT(c.x, last_x) << "at " << b;
        }
        last_x = c.x;
        last_y = c.y;
    }
}

TEST_F(TextEngineTest, CaretAndOffsetRoundTripOverMultiByteCharacters)
{
    const std::string s = "Ação é\ncoração";
    const auto layout = text->layout_plain(s, request(2000));
    std::vector<std::size_t> bounds;
    // UTF-8 continuation bytes have the top bits 10, so the mask keeps only the offsets where a
    // character starts, plus the end of the text. Here 0, 1 and 3 are kept, while 2, the second
    // byte of "ç", is skipped.
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            bounds.push_back(i);
    expect_round_trip(*layout, s, bounds);
    EXPECT_EQ(layout->caret(2).x, layout->caret(1).x); // inside "ç"
    EXPECT_GT(layout->caret(s.size()).y, 0);
    // An offset beyond the end is held to the end instead of failing.
    EXPECT_EQ(layout->caret(1000).x, layout->caret(s.size()).x);
    // Far left and right of a line, and above and below the block.
    EXPECT_EQ(layout->offset_at(-50, 5), 0u);
    // A point far to the right stops before the line break, at byte 9, and does not slip to the
    // start of the next line.
    EXPECT_EQ(layout->offset_at(5000, 5), s.find('\n'));
    EXPECT_EQ(layout->offset_at(5000, 5000), s.size());
    EXPECT_EQ(layout->offset_at(-50, -50), 0u);
}

TEST_F(TextEngineTest, InvalidUtf8IsMeasuredAndDrawnAsReplacementCharacters)
{
    static const char bytes[] = "ab\xff\xfe c\xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80 \0z\xe2\x82";
    // The length is passed explicitly because the text holds a zero byte, where construction from
    // a plain pointer would stop. One is taken off for the literal's own terminator.
    const std::string broken(bytes, sizeof bytes - 1);
    const auto layout = text->layout_plain(broken, request(600));
    // The readable characters alone set the lower bound; the replacement characters must add to
    // it.
    EXPECT_GT(layout->width(), width_of("ab c( z"));
    // Each bad byte is a character of its own, so every offset is a boundary the caret reaches.
    std::vector<std::size_t> bounds(broken.size() + 1);
    for (std::size_t i = 0; i <= broken.size(); ++i)
        bounds[i] = i;
    expect_round_trip(*layout, broken, bounds);
    text->draw(*layout, 10, 10, SDL_Rect{0, 0, 600, 400});
    bool drawn = false;
    for (int x = 10; x < 300 && !drawn; ++x)
        for (int y = 10; y < 60 && !drawn; ++y)
            drawn = pixel(x, y) != white;
    EXPECT_TRUE(drawn);
}

TEST_F(TextEngineTest, DrawsInsideTheClipAndNowhereElse)
{
    std::string body;
    for (int i = 0; i < 60; ++i)
        body += "Nesta lição estudaremos a graça e a fé ";
    const auto layout = text->layout_plain(body, request(580));
    const SDL_Rect clip{100, 120, 250, 90};
    // The text starts 200 pixels above the surface and is long enough to run on past the clip, so
    // lines are cut at its edges.
    text->draw(*layout, 10, -200, clip);
    int inside = 0, outside = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            // The right and bottom edges are exclusive: x runs from 100 to 349 and y from 120 to
            // 209.
            const bool in = x >= clip.x && x < clip.x + clip.w && y >= clip.y && y < clip.y + clip.h;
            if (pixel(x, y) != white)
                ++(in ? inside : outside);
        }
    EXPECT_GT(inside, 200);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(SDL_RenderIsClipEnabled(renderer.get()), SDL_FALSE); // the renderer's own clip is back

    // Drawn again from its cached textures, and after the caches' frames pass, the same pixels.
    const Uint32 probe_before = pixel(clip.x + 40, clip.y + 40);
    for (int frame = 0; frame < 700; ++frame)
        text->end_frame();
    // Without wiping the surface, the pixels of the first drawing would satisfy the check even if
    // the second drew nothing.
    clear();
    text->draw(*layout, 10, -200, clip);
    EXPECT_EQ(pixel(clip.x + 40, clip.y + 40), probe_before);
}

TEST_F(TextEngineTest, SelectionFillsBehindTheSelectedBytesOnly)
{
    const std::string s = "primeira segunda terceira";
    const auto layout = text->layout_plain(s, request(600));
    // The end offset is exclusive: the word covers bytes 9 to 15, so the selection runs from 9 to
    // 16.
    const std::size_t from = s.find("segunda"), to = from + 7;
    // Only the selection is drawn, not the text, so no glyph can cover the pixels probed below.
    text->draw_selection(*layout, 0, 0, from, to, 0xff0000ff, SDL_Rect{0, 0, 600, 400});
    const auto a = layout->caret(from), b = layout->caret(to);
    const int mid_y = static_cast<int>(a.y + a.height / 2);
    // Opaque red is 0xff0000ff in the engine's RGBA order and 0xffff0000 in the surface's ARGB
    // order.
    EXPECT_EQ(pixel(static_cast<int>((a.x + b.x) / 2), mid_y), 0xffff0000u);
    // Three pixels of distance keep this probe and the next two clear of rounding at the edges of
    // the fill.
    EXPECT_EQ(pixel(static_cast<int>(a.x) - 3, mid_y), white);
    EXPECT_EQ(pixel(static_cast<int>(b.x) + 3, mid_y), white);
    EXPECT_EQ(pixel(static_cast<int>((a.x + b.x) / 2), static_cast<int>(a.y + a.height) + 3), white);
}

} // namespace
} // namespace orv::frontends::window
