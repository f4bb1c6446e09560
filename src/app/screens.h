#pragma once

#include "app/state/services.h"
#include "engine/behaviour.h"

#include <functional>
#include <memory>

namespace orv::app {

using ScreenFactory = std::function<std::unique_ptr<engine::Behaviour>(Services&)>;
// Makes a behaviour type known under the name scene files give it.
using ScreenRegistrar = std::function<void(const char* type, ScreenFactory make)>;

// Each screen area registers its own behaviours.
void register_book_screens(const ScreenRegistrar& add);        // app/books
void register_lesson_screens(const ScreenRegistrar& add);      // app/lessons
void register_reader_screens(const ScreenRegistrar& add);      // app/reader
void register_bible_screens(const ScreenRegistrar& add);       // app/bible
void register_sqlstore_screens(const ScreenRegistrar& add);    // app/sqlstore
void register_reminder_components(const ScreenRegistrar& add); // app/reminders
void register_notes_screens(const ScreenRegistrar& add);       // app/notes
void register_search_screens(const ScreenRegistrar& add);       // app/search

// The study reminders hear every focus change, whatever screen is shown: they live outside the
// scenes, created once at start-up (app/reminders).
void add_reminders(engine::Engine& engine, Services& services);

} // namespace orv::app
