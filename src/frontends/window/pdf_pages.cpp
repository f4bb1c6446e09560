#include "frontends/window/pdf_pages.h"

#include "engine/log.h"
#include "platform/pdf/pdf_document.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace orv::frontends::window {

namespace {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileStamp{info.st_dev, info.st_ino, info.st_size,
                     std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The worker side of one file: opened by its first render and kept for the next ones. Only the
// jobs of the file's serial group touch it, one at a time, so the poppler objects inside are never
// used by two threads at once even though successive renders may run on different workers.
struct OpenedFile {
    std::optional<platform::PdfDocument> document;
    std::optional<std::string> error;
    // Which file on disk it was, taken as it was opened: a lesson downloaded again is renamed over
    // the old copy, and the viewer must then show the new one.
    std::optional<FileStamp> stamp;
};

// What one render job found.
struct Rendered {
    // The render was no longer wanted when its turn came, and was not done.
    bool skipped = false;
    std::optional<std::string> open_error;
    std::optional<std::string> render_error;
    int page_count = 0;
    engine::TexturePtr texture;
};

Rendered render_on_worker(OpenedFile& file, const std::string& source, int page, int width,
                          const std::atomic<bool>& wanted)
{
    Rendered rendered;
    try {
        if (!file.document && !file.error) {
            file.stamp = stamp_of(source);
            auto loaded = platform::PdfDocument::load(source);
            if (loaded)
                file.document.emplace(std::move(loaded).value());
            else
                file.error = loaded.error();
        }
        if (file.error) {
            rendered.open_error = *file.error;
            return rendered;
        }
        rendered.page_count = file.document->page_count();
        if (!wanted.load()) {
            rendered.skipped = true;
            return rendered;
        }
        auto texture = file.document->render_page_at_width(page, width);
        if (texture)
            rendered.texture = std::make_shared<const engine::Texture>(std::move(texture).value());
        else
            rendered.render_error = texture.error();
    } catch (const std::exception& e) {
        // A render that ran out of memory is a failed page, not a lost answer: the viewer would
        // otherwise wait for it for ever.
        rendered.render_error = "PDF file " + source + ", page " + std::to_string(page + 1) + ": " + e.what();
    }
    return rendered;
}

} // namespace

struct PdfPages::State {
    struct Document;

    // A landed picture, as the recency list names it.
    struct Held {
        Document* document;
        int page;
        int width;
    };

    // One render of one page at one width: on its way, landed or failed.
    struct Render {
        engine::TexturePtr texture;
        bool failed = false;
        // Cleared while the render waits its turn when another width of the page is asked for.
        std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(true);
        // Where the render sits in the recency list once it holds a picture.
        std::optional<std::list<Held>::iterator> held;
    };
    using Widths = std::map<int, Render>;

    struct Document {
        Document(engine::WorkerPool& workers, std::string path, std::chrono::steady_clock::time_point first_look)
            : source(std::move(path)), next_look(first_look), jobs(workers, engine::JobGroup::Order::Serial)
        {
        }
        std::string source;
        std::shared_ptr<OpenedFile> opened = std::make_shared<OpenedFile>();
        int page_count = 0;
        bool failed = false;
        std::unordered_map<int, Widths> pages;
        // When the file is next looked at on disk, and whether a look is on its way.
        std::chrono::steady_clock::time_point next_look;
        bool looking = false;
        // Declared last so that it is stopped first: no answer can reach a half-destroyed
        // document.
        engine::JobGroup jobs;
    };

    State(engine::WorkerPool& pool, engine::MainThreadQueue& main_queue, std::size_t memory_budget,
          std::chrono::milliseconds look_interval)
        : workers(pool), queue(main_queue), budget(memory_budget), file_look_interval(look_interval)
    {
    }
    ~State()
    {
        // Every group is stopped before any document goes, so that no answer arrives while the
        // others are torn down; a render still running is waited for.
        for (auto& [source, document] : documents)
            document->jobs.stop();
    }

    Document& document_of(const std::string& source)
    {
        auto found = documents.find(source);
        if (found == documents.end())
            found = documents
                        .emplace(source, std::make_unique<Document>(workers, source, std::chrono::steady_clock::now() +
                                                                                        file_look_interval))
                        .first;
        return *found->second;
    }

    // Marks a picture as just used: the budget gives back the least recently used first.
    void touch(Render& render) { recency.splice(recency.begin(), recency, *render.held); }

    // The landed picture of `page` whose width is nearest to `width`, or null.
    engine::TexturePtr nearest(Widths& widths, int width)
    {
        Render* best = nullptr;
        int best_distance = 0;
        for (auto& [rendered_width, render] : widths) {
            if (!render.texture)
                continue;
            const int distance = std::abs(rendered_width - width);
            if (!best || distance < best_distance) {
                best = &render;
                best_distance = distance;
            }
        }
        if (!best)
            return nullptr;
        touch(*best);
        return best->texture;
    }

    // A window being resized, or a zoom stepped several times, asks for a string of widths of one
    // page in as many frames. Only the last is worth rendering: the ones still waiting behind the
    // file's earlier renders are called off, and the file's serial jobs skip them when their turn
    // comes. Asking again for a width that is on its way wants it again and calls nothing off, so
    // that two views of one page at two widths cannot keep cancelling each other.
    void start_render(Document& document, Widths& widths, int page, int width)
    {
        for (auto& [other_width, other] : widths)
            if (!other.texture && !other.failed)
                other.wanted->store(false);
        Render& render = widths.emplace(width, Render{}).first->second;
        document.jobs.run(
            [opened = document.opened, source = document.source, page, width,
             wanted = render.wanted](engine::WorkerPool::Job&) {
                return render_on_worker(*opened, source, page, width, *wanted);
            },
            [this, &document, page, width](Rendered rendered) { land(document, page, width, std::move(rendered)); });
    }

    void land(Document& document, int page, int width, Rendered rendered)
    {
        const bool counted = rendered.page_count > 0 && document.page_count != rendered.page_count;
        if (counted)
            document.page_count = rendered.page_count;
        if (rendered.skipped) {
            // Forgotten, so that asking for that width again renders it.
            document.pages[page].erase(width);
            if (counted)
                ++revision;
            return;
        }
        ++revision;
        if (rendered.open_error) {
            // The document answers for its pages from now on; the render leaves no entry behind
            // that would read as still on its way once a new copy of the file clears the failure.
            if (auto widths = document.pages.find(page); widths != document.pages.end()) {
                widths->second.erase(width);
                if (widths->second.empty())
                    document.pages.erase(widths);
            }
            // Later renders of the same file answer the same error; it is logged with the first.
            if (!document.failed)
                engine::log().error("Could not open the PDF file for the viewer: " + *rendered.open_error);
            document.failed = true;
            return;
        }
        Render& render = document.pages[page][width];
        if (rendered.render_error) {
            engine::log().error("Could not render the PDF page for the viewer: " + *rendered.render_error);
            render.failed = true;
            return;
        }
        render.texture = std::move(rendered.texture);
        render.held = recency.insert(recency.begin(), Held{&document, page, width});
        held_bytes += render.texture->rgba.size();
        keep_within_budget();
    }

    // Now and then, on the file's own serial worker, whether the file on disk is still the one
    // its pictures came from. When it is not, the worker forgets the opened file, so the renders
    // queued after the look read the new one, and the main thread forgets what came from the old.
    void look_at_file(Document& document)
    {
        const auto now = std::chrono::steady_clock::now();
        if (document.looking || now < document.next_look)
            return;
        document.looking = true;
        document.jobs.run(
            [opened = document.opened, source = document.source](engine::WorkerPool::Job&) {
                if (!opened->document && !opened->error)
                    return false;
                if (stamp_of(source) == opened->stamp)
                    return false;
                *opened = OpenedFile{};
                return true;
            },
            [this, &document](bool replaced) {
                document.looking = false;
                document.next_look = std::chrono::steady_clock::now() + file_look_interval;
                if (replaced)
                    forget_landed(document);
            });
    }

    // Every render still on its way was queued after the look that found the file replaced, so
    // it reads the new file; only what already landed or failed came from the old one.
    void forget_landed(Document& document)
    {
        for (auto page = document.pages.begin(); page != document.pages.end();) {
            auto& widths = page->second;
            for (auto render = widths.begin(); render != widths.end();) {
                if (render->second.texture) {
                    held_bytes -= render->second.texture->rgba.size();
                    recency.erase(*render->second.held);
                }
                if (render->second.texture || render->second.failed)
                    render = widths.erase(render);
                else
                    ++render;
            }
            page = widths.empty() ? document.pages.erase(page) : std::next(page);
        }
        document.page_count = 0;
        document.failed = false;
        ++revision;
    }

    // Drops the least recently used pictures until the budget holds them, but never the one that
    // just landed: the page on screen is worth more than the budget.
    void keep_within_budget()
    {
        while (held_bytes > budget && recency.size() > 1) {
            const Held oldest = recency.back();
            recency.pop_back();
            auto& widths = oldest.document->pages[oldest.page];
            auto render = widths.find(oldest.width);
            held_bytes -= render->second.texture->rgba.size();
            widths.erase(render);
            if (widths.empty())
                oldest.document->pages.erase(oldest.page);
        }
    }

    engine::WorkerPool& workers;
    // The queue the pool posts its answers to; the answers of the renders come through it.
    engine::MainThreadQueue& queue;
    std::size_t budget;
    std::chrono::milliseconds file_look_interval;
    std::size_t held_bytes = 0;
    std::uint64_t revision = 0;
    // Front: the picture asked for most recently.
    std::list<Held> recency;
    std::unordered_map<std::string, std::unique_ptr<Document>> documents;
};

PdfPages::PdfPages(engine::WorkerPool& workers, engine::MainThreadQueue& queue, std::size_t memory_budget,
                   std::chrono::milliseconds file_look_interval)
    : m_state(std::make_unique<State>(workers, queue, memory_budget, file_look_interval))
{
}

PdfPages::~PdfPages() = default;

PdfPages::Page PdfPages::page(const std::string& source, int page, int width)
{
    if (page < 0 || width <= 0)
        return {nullptr, true};
    width = std::min(width, max_width);
    State& state = *m_state;
    State::Document& document = state.document_of(source);
    state.look_at_file(document);
    if (document.failed)
        return {nullptr, true};
    State::Widths& widths = document.pages[page];
    auto found = widths.find(width);
    if (found != widths.end()) {
        State::Render& render = found->second;
        if (render.texture) {
            state.touch(render);
            return {render.texture, false};
        }
        if (render.failed)
            return {nullptr, true};
        render.wanted->store(true);
        return {state.nearest(widths, width), false};
    }
    // The entry marks the render as on its way, so that asking again each frame starts nothing.
    state.start_render(document, widths, page, width);
    return {state.nearest(widths, width), false};
}

int PdfPages::page_count(const std::string& source) const
{
    const auto found = m_state->documents.find(source);
    return found == m_state->documents.end() ? 0 : found->second->page_count;
}

std::uint64_t PdfPages::revision() const { return m_state->revision; }

} // namespace orv::frontends::window
