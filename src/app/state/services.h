#pragma once

#include "app/state/app_state.h"

#include <filesystem>
#include <optional>

namespace orv::engine {
class WorkerPool;
}

namespace orv::platform {
struct Config;
class Clock;
class Reachability;
class RunningPlatform;
class UrlOpener;
class QuitRequest;
class DeviceEvents;
class Analytics;
class AuthService;
class HttpClient;
class FileStorage;
class AdNetwork;
class ShareSheet;
class Dialogs;
class NotificationKit;
namespace docs {
class DocumentStore;
}
} // namespace orv::platform

namespace orv::app {

namespace notes {
class AnnotationService;
}
namespace search {
class SearchService;
}
namespace library {
class BookLibrary;
}

// Everything a screen may use besides the engine: the app state and the device and cloud
// services. Built once by the app's composition and handed to every behaviour it creates; all
// members outlive the engine.
struct Services {
    const platform::Config& config;
    std::filesystem::path data_folder;
    AppState& state;
    platform::Clock& clock;
    platform::Reachability& reachability;
    platform::RunningPlatform& running_platform;
    platform::UrlOpener& url_opener;
    platform::QuitRequest& quit;
    platform::DeviceEvents& device;
    platform::Analytics& analytics;
    platform::AuthService& auth;
    platform::docs::DocumentStore& docs;
    platform::HttpClient& http;
    platform::FileStorage& storage;
    platform::AdNetwork& ads;
    platform::ShareSheet& share;
    platform::Dialogs& dialogs;
    // Blocking reads, decodes, renders and downloads run here, never on the main thread.
    engine::WorkerPool& workers;
    // The device's local notifications: permission, scheduled and delivered lists.
    platform::NotificationKit& notifications;
    // The reader's own notes, highlights, bookmarks and reading progress, and the one search over
    // lessons, Bible and notes: the app's own services, made once the others exist (never null in
    // the app).
    notes::AnnotationService* notes = nullptr;
    search::SearchService* search = nullptr;
    // The books kept on the device for reading without a connection (never null in the app).
    library::BookLibrary* library = nullptr;
    // The user's config file that was looked for and not found, while the app runs on its
    // defaults; the list screens name it in their setup notice. Unset when a config was read.
    std::optional<std::filesystem::path> absent_config_file = std::nullopt;
};

} // namespace orv::app
