/*
 * Turns the reader's annotations into one flat map of id to target and text, compares it with the
 * map sent last, and passes the search service the removals first, then what is new or changed.
 * The sent map is replaced at the end of a sync, so both loops compare against the same earlier
 * state.
 */
#include "app/search/note_feed.h"

#include "app/notes/annotation_service.h"
#include "app/search/search_service.h"

#include <set>

namespace orv::app::search {

namespace {

// An empty string counts as blank too, since the search for another character then also gives
// npos.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

} // namespace

NoteFeed::NoteFeed(notes::AnnotationService& notes, SearchService& search) : m_notes(notes), m_search(search)
{
    // The listener hears later changes only; the sync() after it picks up annotations that were
    // loaded before this object existed.
    m_notes.changed.add_listener(m_lifetime.guard([this] { sync(); }));
    sync();
}

std::string NoteFeed::day_note_id(const std::string& place_key) { return "dia:" + place_key; }

std::map<std::string, NoteFeed::Sent> NoteFeed::notes_of(const notes::Annotations& annotations)
{
    std::map<std::string, Sent> out;
    for (const auto& [id, highlight] : annotations.highlights)
        if (!blank(highlight.note))
            out.emplace(id, Sent{highlight.place.key(), highlight.note});
    for (const auto& [place, note] : annotations.day_notes)
        if (!blank(note.text)) {
            const std::string key = place.key();
            out.emplace(day_note_id(key), Sent{key, note.text});
        }
    return out;
}

void NoteFeed::sync()
{
    // Before the file is read there is nothing to compare with, and nothing to prune by.
    if (!m_notes.loaded())
        return;
    std::map<std::string, Sent> now = notes_of(m_notes.annotations());
    if (!m_pruned) {
        m_pruned = true;
        std::set<std::string> ids;
        for (const auto& [id, note] : now)
            ids.insert(id);
        m_search.keep_only_notes(std::move(ids));
    }
    for (const auto& [id, note] : m_sent)
        if (!now.contains(id))
            m_search.remove_note(id);
    // Sent compares both fields, so a note whose target alone changed is sent again.
    for (const auto& [id, note] : now)
        if (auto before = m_sent.find(id); before == m_sent.end() || before->second != note)
            m_search.index_note(id, note.target, note.text);
    m_sent = std::move(now);
}

} // namespace orv::app::search
