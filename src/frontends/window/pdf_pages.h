#pragma once

#include "engine/main_thread.h"
#include "engine/texture.h"
#include "engine/workers.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::frontends::window {

// Pages of PDF files rendered for the viewer, off the main thread and cached per file, page and
// width. Main thread only; renders run on the pool, and their results come back through the
// main-thread queue. The pool must outlive the pages: destroying them waits for the renders
// already running and drops every answer still to come.
class PdfPages {
public:
    // A file with pictures is looked at on disk every `file_look_interval`, so that a lesson
    // downloaded again shows its new pages.
    PdfPages(engine::WorkerPool& workers, engine::MainThreadQueue& queue, std::size_t memory_budget = 192u << 20,
             std::chrono::milliseconds file_look_interval = std::chrono::seconds(1));
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    struct Page {
        engine::TexturePtr texture; // null until the first render of it lands
        bool failed = false;        // the file could not be read or the page rendered
    };
    // The page (0-based) of `source` rendered `width` pixels wide. The first call for a page and
    // width starts its render and answers with the nearest width already rendered of that page,
    // if any, so a zoom shows the old picture scaled until the sharp one lands. A negative page or
    // a width of no size answers failed at once. A width above `max_width` is rendered at
    // `max_width` and drawn scaled up.
    Page page(const std::string& source, int page, int width);
    // An A4 page this wide holds about 40 MB of pixels, so that a deep zoom on a large screen
    // stays within the budget and within the texture sizes renderers take.
    static constexpr int max_width = 2700;
    // The number of pages of `source` once known (0 before).
    int page_count(const std::string& source) const;

    // Bumped each time a render lands or fails, so the window knows to draw again.
    std::uint64_t revision() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace orv::frontends::window
