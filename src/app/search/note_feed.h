#pragma once

#include "engine/lifetime.h"

#include <map>
#include <string>

namespace orv::app::notes {
class AnnotationService;
struct Annotations;
} // namespace orv::app::notes

namespace orv::app::search {

class SearchService;

// Keeps the notes of the search index the same as the reader's: every highlight that carries a
// note and every day note that is not blank, each under its own id with its place's key as the
// target. It looks at the annotations when they are loaded and whenever they change, and sends
// the index only what differs from what it sent before; the first time, it also has the index
// forget the notes it holds from an earlier run that are no longer there.
//
// Threads: the main thread, as both services are. Both must outlive it; its listener on the
// annotations does nothing once it is gone.
class NoteFeed {
public:
    NoteFeed(notes::AnnotationService& notes, SearchService& search);
    NoteFeed(const NoteFeed&) = delete;
    NoteFeed& operator=(const NoteFeed&) = delete;

    // Sends the differences now (the listener calls it on each change).
    void sync();

    // The id a day note is indexed under ("dia:licao:3/7/2").
    static std::string day_note_id(const std::string& place_key);

    // What was sent, by note id: the target and the text.
    struct Sent {
        std::string target;
        std::string text;
        bool operator==(const Sent&) const = default;
    };
    const std::map<std::string, Sent>& sent() const { return m_sent; }

private:
    static std::map<std::string, Sent> notes_of(const notes::Annotations& annotations);

    notes::AnnotationService& m_notes;
    SearchService& m_search;
    std::map<std::string, Sent> m_sent;
    bool m_pruned = false;
    engine::Lifetime m_lifetime;
};

} // namespace orv::app::search
