/*
 * Shows one Bible chapter as a single rich text and ties the study tools, bookmarks and last
 * reading to its verses. On start it takes the chapter picked in Capitulos_Biblico and a pending
 * reference, then reads the chapter at once or, while the database is still being checked, from a
 * routine. Reading fills m_verse_offsets, the table that marks, bookmarks and scroll position all
 * go through to turn text offsets into verse numbers. Once m_shown is set, each update runs the
 * tools and records the verse at which the view has come to rest.
 */
#include "app/bible/bible_reader.h"

#include "app/bible/capitulos_biblico.h"
#include "app/notes/annotation_service.h"
#include "engine/engine.h"
#include "engine/layout.h"
#include "engine/log.h"
#include "engine/rich_text.h"
#include "engine/text_measure.h"
#include "engine/widgets.h"
#include "platform/analytics/analytics.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace Kestrum {

namespace engine = orv::engine;
namespace notes = orv::app::notes;

namespace {

// How long the view must rest before the verse at its top becomes the last reading: a scroll
// in progress would otherwise measure the chapter every frame.
constexpr double rest_seconds = 0.25;

// Tags do not count: "<b>Rut</b> 1" measures 5, not 12. Pieces are measured apart and summed, so
// each must parse alone as it does inside the whole chapter.
std::size_t plain_size(std::string_view markup)
{
    return engine::plain_text(engine::parse_rich_text(markup)).size();
}

// The screen goes on after a failure of its study tools (a scene without their widgets): the
// chapter is what it is there for.
template <class F>
void logging_failures(F&& fn)
{
    try {
        std::forward<F>(fn)();
    } catch (const std::exception& e) {
        engine::log().error(std::string("Bible_reader: ") + e.what());
    }
}

} // namespace

Bible_reader::Bible_reader(orv::app::Services& services) : Database_Bible(services) {}

void Bible_reader::awake()
{
    Database_Bible::awake();
    bind("Back_to_Bible_Books", [this](const engine::EventArg&) { Back_to_Bible_Books(); });
    bind("Toggle_bookmark", [this](const engine::EventArg&) { Toggle_bookmark(); });
    m_tools = std::make_unique<orv::app::StudyTools>(*services().notes, scene(), "Bible_Text");
    m_tools->bind_handlers([this](std::string name, orv::app::StudyTools::Handler handler) {
        bind(std::move(name), std::move(handler));
    });
    // The notes service holds this listener, so on_destroy has to remove it through the handle
    // kept here.
    m_notes_listener = services().notes->changed.add_listener(guard([this] {
        m_tools->mark_dirty();
        logging_failures([this] { show_bookmark_state(); });
    }));
    set_process(true);
}

void Bible_reader::start()
{
    // Zero means no chapter was chosen, and the first one is opened.
    Selected_Chapter = Capitulos_Biblico::Selected_Chapter == 0 ? 1 : Capitulos_Biblico::Selected_Chapter;
    Selected_Book_index = Capitulos_Biblico::Selected_Book_index;
    Selected_Book_name = Capitulos_Biblico::Selected_Book_name;
    // Taken once: a later visit through the chooser is a plain one.
    m_reference = std::exchange(Pending_reference, std::nullopt);
    m_return_scene = std::exchange(Return_scene, std::string());
    const std::string event = "Bible_" + Selected_Book_name + "_" + std::to_string(Selected_Chapter);
    services().analytics.log_event(event);
    engine::log().info(event);
    widget<engine::RichLabel>("Title").set_text(Selected_Book_name + " " + std::to_string(Selected_Chapter));
    if (checking_database())
        start_routine(read_once_checked());
    else
        read_Bible(Selected_Book_index, Selected_Chapter);
    widget<engine::Scrollbar>("Scrollbar_Vertical").set_value(1.0);
}

engine::Routine Bible_reader::read_once_checked()
{
    // Opened straight onto a file this process has not checked yet: the placeholder shows until
    // the check on the worker has answered.
    widget<engine::RichLabel>("Bible_Text").set_text(text_not_found);
    // Polls the check, handing control back to the engine between looks so that the screen is not
    // blocked.
    while (checking_database())
        co_await engine::wait(0);
    read_Bible(Selected_Book_index, Selected_Chapter);
}

void Bible_reader::on_destroy() { services().notes->changed.remove_listener(m_notes_listener); }

void Bible_reader::update()
{
    const bool held = engine().input().back_key_held();
    if (held && m_back_was_up)
        Back_to_Bible_Books();
    // A key held for ten frames goes back only once: the first held frame clears this flag, and it
    // stays false until the key is released.
    m_back_was_up = !held;
    if (m_shown)
        logging_failures([this] {
            m_tools->update();
            follow_last_read();
        });
}

void Bible_reader::read_Bible(int index, int chapter)
{
    auto& text = widget<engine::RichLabel>("Bible_Text");
    text.set_text(text_not_found);
    // Each verse's start in the plain text is kept, for the marks, the scroll and the bookmarks.
    std::string markup = "<b>" + Selected_Book_name + "</b> " + std::to_string(chapter) + "\n\n";
    std::size_t plain = plain_size(markup);
    m_verse_offsets.clear();
    int number = 1;
    // The index counts books from 0, while book_id in the database counts from 1.
    for (const auto& verse : db_Get_Verses(index + 1, chapter)) {
        const std::string line = verse_line(number++, verse);
        // Stored before the line's length is added, so it is the line's start. After the heading
        // "Rut 1" and its two line breaks the first verse starts at 7; if its line measures 50,
        // the second starts at 57.
        m_verse_offsets.push_back(plain);
        plain += plain_size(line);
        markup += line;
    }
    text.set_text(markup);
    // Without verses only the heading is shown, and m_shown is not set, so the tools and the last
    // reading stay idle.
    if (m_verse_offsets.empty())
        return;
    // Set before the tools are shown because show_bookmark_state reads it.
    m_shown = true;
    logging_failures([this] {
        m_tools->show(place(), reference_marks());
        show_bookmark_state();
    });
}

// Besides building the marks, this scrolls to the first marked verse, so it needs the label's text
// and m_verse_offsets to be in place already.
std::vector<engine::TextMark> Bible_reader::reference_marks()
{
    std::vector<engine::TextMark> marks;
    if (!m_reference)
        return marks;
    const auto& label = widget<engine::RichLabel>("Bible_Text");
    const std::string plain = label.plain();
    const std::size_t size = !plain.empty() && plain.back() == '\n' ? plain.size() - 1 : plain.size();
    for (std::size_t v = 0; v < m_verse_offsets.size(); ++v) {
        if (!orv::app::bible::covers(*m_reference, Selected_Chapter, static_cast<int>(v) + 1))
            continue;
        // The verse's line without its line break.
        const std::size_t end = v + 1 < m_verse_offsets.size() ? m_verse_offsets[v + 1] - 1 : size;
        // With starts 7 and 57 the first mark covers 7 to 56, leaving out the line break at 56.
        // The max keeps the end from falling before the start when a line is empty.
        marks.push_back({m_verse_offsets[v], std::max(m_verse_offsets[v], end), "verse_mark"});
    }
    // A whole chapter has every verse covered: it opens at its top, as the chooser's would.
    if (!marks.empty() && !m_reference->verses.empty())
        engine().reveal_text(label, marks.front().begin);
    return marks;
}

notes::Place Bible_reader::place() const { return notes::Place::bible_chapter(Selected_Book_index + 1, Selected_Chapter); }

int Bible_reader::verse_at(std::size_t offset) const
{
    // Counts the verses starting at or before the offset. With starts 7 and 57, offset 60 gives
    // verse 2; offset 3, inside the heading, gives 0, which is raised to 1.
    const auto after = std::upper_bound(m_verse_offsets.begin(), m_verse_offsets.end(), offset);
    return std::max(1, static_cast<int>(after - m_verse_offsets.begin()));
}

int Bible_reader::verse_at_top()
{
    engine::TextMeasurer* measurer = engine().text_measurer();
    const auto& label = widget<engine::RichLabel>("Bible_Text");
    const engine::Widget& view = widget<engine::Widget>("Chapter_Scroll_View");
    const engine::ScrollState* scroll = view.scroll_state();
    if (!measurer || !scroll || m_verse_offsets.empty())
        return 1;
    const engine::Rect& f = label.geometry().frame;
    const auto& p = label.layout.padding;
    const float width = std::max(1.0f, f.w - p[1] - p[3]);
    const engine::TextStyle style = engine::text_style_of(label, engine().text_scale());
    // How far the view's top is below the text's top.
    const float top = scroll->viewport.y + view.layout.padding[0] - (f.y + p[0]);
    // The last verse whose line starts at or above the top (lines grow with the offset).
    std::size_t lo = 0, hi = m_verse_offsets.size();
    // Verse lo starts at or above the top, or is the first; hi starts below it or is past the end.
    // With line tops 20, 80 and 140 and a view top of 79.5, the one-unit tolerance accepts 80, 140
    // is rejected, and the answer is verse 2. Halving keeps the number of text measurements small
    // in a long chapter.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (measurer->line_top(label.runs(), style, width, m_verse_offsets[mid]) <= top + 1.0f)
            lo = mid;
        else
            hi = mid;
    }
    return static_cast<int>(lo) + 1;
}

void Bible_reader::follow_last_read()
{
    const engine::ScrollState* scroll = widget<engine::Widget>("Chapter_Scroll_View").scroll_state();
    if (!scroll)
        return;
    // Each change of offset restarts the wait: if the last one is seen at time 10, the verse is
    // first measured at 10.25.
    if (scroll->offset != m_seen_offset) {
        m_seen_offset = scroll->offset;
        m_seen_since = engine().time();
        return;
    }
    if (engine().time() - m_seen_since < rest_seconds)
        return;
    const int verse = verse_at_top();
    if (verse == m_last_read_verse)
        return;
    // Skips repeated writes for the same verse, and being nonzero tells Back_to_Bible_Books that
    // there is a reading to flush.
    m_last_read_verse = verse;
    services().notes->set_last_read(place(), notes::Spot{notes::Spot::Kind::Verse, verse}, engine().time());
}

void Bible_reader::Toggle_bookmark()
{
    if (!m_shown)
        return;
    auto& annotations = *services().notes;
    const auto marks = annotations.bookmarks_in(place());
    // The toggle works on the whole chapter: if it has no bookmark, one is added at the start of
    // the selection or, without a selection, at the verse on top; otherwise all its bookmarks are
    // removed, whichever verse they are on.
    if (marks.empty()) {
        const auto& selection = widget<engine::RichLabel>("Bible_Text").selection();
        const int verse = selection.empty() ? verse_at_top() : verse_at(selection.range().begin);
        annotations.add_bookmark(place(), notes::Spot{notes::Spot::Kind::Verse, verse});
    }
    for (const auto& b : marks)
        annotations.remove_bookmark(b.id);
    show_bookmark_state();
}

void Bible_reader::show_bookmark_state()
{
    // The notes listener can call this before the chapter is shown; until then the caption offers
    // to add a bookmark, even if the chapter already has one.
    const bool marked = m_shown && !services().notes->bookmarks_in(place()).empty();
    widget<engine::Button>("Bookmark_btn").set_caption(marked ? "Desmarcar" : "Marcar");
}

void Bible_reader::Back_to_Bible_Books()
{
    if (m_last_read_verse != 0)
        services().notes->flush();
    engine().load_scene(m_return_scene.empty() ? std::string(scene_Bible_Books) : m_return_scene);
}

} // namespace Kestrum
