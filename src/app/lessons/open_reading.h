#pragma once

#include "app/state/services.h"

#include <functional>
#include <optional>
#include <string>

namespace orv::engine {
class Engine;
}

namespace orv::app::lessons {

// A reading opened from outside the lesson list: a search result, a note, the "Continuar" card.
struct ReadingPlace {
    long long book = 0;   // the book's id_livro
    long long lesson = 0; // the lesson's id_licao
    int day = 1;          // 1 (Sabbath) to 8 (missionary letter)
    // Where the reading's text stood, in logical pixels from its top; none: at the top.
    std::optional<float> scroll;
};

// Reads the book's and the lesson's documents from the store, puts them in the app state as the
// book and lesson lists would have on the way there, and loads the reader at `place` (reader state:
// LessonBodyState::open_day and open_scroll). A lesson the store does not have (or a failure to
// read it) loads nothing and is told to `failed` with a text a screen can show; both answers come
// on the main thread, through the store's callbacks.
void open_reading(Services& services, engine::Engine& engine, ReadingPlace place,
                  std::function<void(const std::string& problem)> failed = {});

} // namespace orv::app::lessons
