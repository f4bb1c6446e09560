/*
 * Builds the application's services from the start options and hands out the ones the frontend
 * needs. App::create fills a single Parts object step by step, giving each service references to
 * the earlier ones it uses, then gathers them in one Services struct through which the notes,
 * search, library and screens reach everything else. A step that fails ends the creation with its
 * error, and the half-filled Parts destroys what was already made. register_behaviours comes
 * afterwards and gives the engine a factory per component type, all sharing that one Services
 * object, so factories and components are usable only while the App lives.
 */
#include "app/app.h"

#include "engine/workers.h"

#include "app/cloud/cloud_database.h"
#include "app/cloud/user_login.h"
#include "app/library/book_library.h"
#include "app/notes/annotation_service.h"
#include "app/search/search_launcher.h"
#include "app/search/search_service.h"
#include "app/state/initialization_start.h"
#include "app/state/service_clock.h"
#include "app/state/setup_notice.h"
#include "app/screens.h"
#include "platform/ads/ad_network.h"
#include "platform/analytics/analytics.h"
#include "platform/auth/auth_service.h"
#include "platform/config/config.h"
#include "platform/device/app_files.h"
#include "platform/device/data_folder.h"
#include "platform/device/manual_clock.h"
#include "platform/device/quit_request.h"
#include "platform/device/reachability.h"
#include "platform/device/running_platform.h"
#include "platform/device/url_opener.h"
#include "platform/device_events.h"
#include "platform/dialogs/dialogs.h"
#include "platform/files/partial_file.h"
#include "platform/docstore/document_store.h"
#include "platform/http/curl_http_client.h"
#include "platform/notifications/desktop_notification_kit.h"
#include "platform/share/share_sheet.h"
#include "platform/storage/file_storage.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace orv::app {

// Members are declared in creation order, so they are destroyed in reverse.
struct App::Parts {
    // First member, so it is destroyed last: every service may have work of its own on it.
    std::unique_ptr<engine::WorkerPool> workers;
    platform::Config config;
    std::filesystem::path data_folder;
    // Held by value inside the heap-allocated Parts: moving the owning pointer into App leaves its
    // address unchanged, so references given to services during creation stay good.
    platform::DeviceEvents device;
    std::unique_ptr<AppState> state;
    // Exactly one of the two clocks is made: the manual one for a headless run, the system one
    // otherwise. The other pointer stays null.
    std::unique_ptr<platform::SystemClock> system_clock;
    std::unique_ptr<platform::ManualClock> manual_clock;
    platform::InterfaceReachability reachability;
    std::unique_ptr<platform::RunningPlatform> running_platform;
    std::unique_ptr<platform::UrlOpener> url_opener;
    std::unique_ptr<platform::QuitRequest> quit;
    std::unique_ptr<platform::Analytics> analytics;
    std::unique_ptr<platform::AuthService> auth;
    std::unique_ptr<platform::HttpClient> http;
    std::unique_ptr<platform::docs::DocumentStore> docs;
    std::unique_ptr<platform::FileStorage> storage;
    std::unique_ptr<platform::AdNetwork> ads;
    std::unique_ptr<platform::ShareSheet> share;
    std::unique_ptr<platform::Dialogs> dialogs;
    std::unique_ptr<platform::NotificationKit> notifications;
    std::unique_ptr<Services> services;
    // After the services they use, so that they go first: the notes write what is left, the
    // search stops its listeners.
    std::unique_ptr<notes::AnnotationService> notes;
    std::unique_ptr<search::SearchService> search;
    // Made last and so destroyed first, while the search, the notes and the services are still
    // there.
    std::unique_ptr<library::BookLibrary> library;
};

App::App(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
// Defaulted here rather than in the header because deleting the Parts needs its full definition.
App::~App() = default;

// Gives an empty path when the app's files are not known, so a caller must test for that before
// using it.
std::filesystem::path App::scenes_folder()
{
    const auto& files = platform::app_files();
    return files ? files->assets / "scenes" : std::filesystem::path();
}

namespace {

// Downloads and uploads killed with an earlier run (covers, PDF editions, a local bucket's
// objects) leave temporaries behind; those that no live process still writes are removed off the
// main thread. A local bucket inside the data folder is swept with it, one outside on its own.
void sweep_stale_temporaries(engine::WorkerPool& workers, const std::filesystem::path& data_folder,
                             std::string_view storage_location)
{
    std::vector<std::filesystem::path> folders{data_folder};
    constexpr std::string_view local_bucket = "dir:";
    // The length test passes over a bare "dir:", which would otherwise give an empty path to
    // sweep.
    if (storage_location.starts_with(local_bucket) && storage_location.size() > local_bucket.size()) {
        const std::filesystem::path bucket(storage_location.substr(local_bucket.size()));
        // The comparison works on the path text alone and does not follow links. With data folder
        // /d, bucket /d/b gives "b" and is already covered, while /e/b gives "../e/b" and is
        // added. An empty result, as when only one of the paths is absolute, also counts as
        // outside; it is tested first because an empty path has no first element to read.
        const auto inside = bucket.lexically_normal().lexically_relative(data_folder.lexically_normal());
        if (inside.empty() || *inside.begin() == "..")
            folders.push_back(bucket);
    }
    // Each folder is its own job, and the job holds a copy of the path because the list is gone
    // once this function returns.
    for (auto& folder : folders)
        workers.run([folder](engine::WorkerPool::Job&) { return platform::remove_stale_partials(folder); },
                    [](Result<platform::PartialSweep> swept) { platform::log_sweep_failures(swept); });
}

} // namespace

Result<std::unique_ptr<App>> App::create(const AppOptions& options, engine::Engine& engine)
{
    auto p = std::make_unique<Parts>();
    p->workers = std::make_unique<engine::WorkerPool>(engine.queue());
    // An explicitly given config file wins; the user's own file is looked at only when there is
    // none.
    std::optional<std::filesystem::path> config_file = options.config_file;
    // Set only when the user's file was looked for and is not there. It is handed to the services
    // at the end, so that they can tell this case from a file that was read.
    std::optional<std::filesystem::path> absent_config_file;
    if (!config_file && options.user_config_file) {
        // One that cannot even be looked at (a folder on the way that may not be read) is read all
        // the same, so that the start fails saying why rather than running on the defaults.
        std::error_code ec;
        if (std::filesystem::exists(*options.user_config_file, ec) || ec)
            config_file = options.user_config_file;
        else
            absent_config_file = options.user_config_file;
    }
    TRY_ASSIGN(config, platform::load_config(config_file));
    p->config = std::move(config);
    TRY_ASSIGN(folder, platform::resolve_data_folder(options.data_dir));
    p->data_folder = folder;
    // Has to wait for both the config and the resolved folder, since the storage location is
    // worked out from the two.
    sweep_stale_temporaries(*p->workers, folder, p->config.storage_location(folder));

    p->state = std::make_unique<AppState>(p->config.social_page_url);
    // Points at whichever clock the branch below makes. The Parts owns it; this is only a shared
    // way to pass it on.
    platform::Clock* clock = nullptr;
    if (options.frontend == Frontend::Headless) {
        // Device time starts at the machine's time and zone, then moves with engine time, so a
        // virtual-clock run sees days pass as fast as it runs frames.
        platform::SystemClock real;
        // Read once, so that the starting time and the zone offset belong to the same instant.
        auto start = real.now();
        // The clock reads the engine's time through a captured reference, so it may be asked for
        // the time only while the engine exists.
        p->manual_clock = std::make_unique<platform::ManualClock>([&engine] { return engine.time(); }, start,
                                                                  real.utc_offset_at(start));
        clock = p->manual_clock.get();
    } else {
        p->system_clock = std::make_unique<platform::SystemClock>();
        clock = p->system_clock.get();
    }
    TRY_ASSIGN(kind, platform::RunningPlatform::parse(p->config.platform));
    p->running_platform = std::make_unique<platform::RunningPlatform>(kind);
    p->url_opener = std::make_unique<platform::UrlOpener>(
        p->device, options.frontend == Frontend::Headless ? platform::UrlOpener::Mode::ReportOnly
                                                          : platform::UrlOpener::Mode::Spawn);
    p->quit = std::make_unique<platform::QuitRequest>(p->device);
    p->analytics = std::make_unique<platform::Analytics>(p->data_folder, p->device, *p->workers);
    p->auth = std::make_unique<platform::AuthService>(p->data_folder, *p->workers);
    // Made before the storage and the ads, which both send their requests through it.
    p->http = std::make_unique<platform::CurlHttpClient>(*p->workers);

    // A store file that cannot serve the app does not stop it: the screens then find the cloud
    // offline, and the start-up component's dependency check reports why.
    TRY_ASSIGN(docs, platform::docs::open_document_store_or_offline(p->config.docstore_location(p->data_folder),
                                                                     engine.queue(), p->data_folder));
    p->docs = std::move(docs);
    // An error here ends the start.
    TRY_ASSIGN(storage, platform::open_file_storage(p->config.storage_location(p->data_folder),
                                                    p->config.storage_bucket, p->config.storage_token,
                                                    {p->config.storage_access_key_id, p->config.storage_secret_access_key},
                                                    *p->http,
                                                    *p->workers));
    p->storage = std::move(storage);
    p->ads = std::make_unique<platform::AdNetwork>(*p->workers, p->device, *p->http, p->config.house_ads,
                                                   p->data_folder);
    const bool headless = options.frontend == Frontend::Headless;
    p->share = std::make_unique<platform::ShareSheet>(
        engine.queue(), p->device, headless ? platform::ShareSheet::Mode::Report : platform::ShareSheet::Mode::Interactive);
    p->dialogs = std::make_unique<platform::Dialogs>(
        engine.queue(), p->device, headless ? platform::Dialogs::Mode::AutoDismiss : platform::Dialogs::Mode::Interactive);
    platform::DesktopNotificationKitOptions kit;
    kit.data_folder = p->data_folder;
    kit.delivery = headless ? platform::DesktopNotificationKitOptions::Delivery::ReportOnly
                            : platform::DesktopNotificationKitOptions::Delivery::Desktop;
    kit.permission_answer = p->config.notification_permission;
    // The options are moved away here, so every field must be set above. The clock and the address
    // opener must already exist.
    p->notifications = std::make_unique<platform::DesktopNotificationKit>(std::move(kit), engine.queue(), *p->workers,
                                                                          *clock, p->device, *p->url_opener);

    // The values go in by position, so their order must follow the one Services expects; adding a
    // service means changing both places together.
    p->services.reset(new Services{p->config, p->data_folder, *p->state, *clock, p->reachability,
                                   *p->running_platform, *p->url_opener, *p->quit, p->device, *p->analytics,
                                   *p->auth, *p->docs, *p->http, *p->storage, *p->ads,
                                   *p->share, *p->dialogs, *p->workers, *p->notifications});
    p->services->absent_config_file = std::move(absent_config_file);
    // Notes, search and library each take the Services and are then entered in it, so they cannot
    // be part of the list above. The order matters: the search's constructor can find the notes
    // there, but neither it nor the notes' constructor can count on the library.
    p->notes = std::make_unique<notes::AnnotationService>(*p->services);
    p->services->notes = p->notes.get();
    p->search = std::make_unique<search::SearchService>(*p->services);
    p->services->search = p->search.get();
    p->library = std::make_unique<library::BookLibrary>(*p->services);
    p->services->library = p->library.get();
    return std::unique_ptr<App>(new App(std::move(p)));
}

Services& App::services() { return *m_parts->services; }
platform::DeviceEvents& App::device_events() { return m_parts->device; }
platform::InterfaceReachability& App::reachability() { return m_parts->reachability; }
// Null unless the run is headless, so callers must check before moving time.
platform::ManualClock* App::manual_clock() { return m_parts->manual_clock.get(); }
const std::filesystem::path& App::data_folder() const { return m_parts->data_folder; }

void App::register_behaviours(engine::Engine& engine)
{
    Services& s = services();
    // Adapts a maker that takes Services to the factory the engine wants, ignoring the JSON it is
    // passed. The maker is copied into the factory because the engine calls it later. Since s is
    // itself a reference, capturing it binds to the Services object and not to a local that ends
    // with this method.
    auto add = [&](const char* type, auto make) {
        engine.register_behaviour(type, [make, &s](const nlohmann::json&) { return make(s); });
    };
    add("initialization_start", [](Services& sv) { return std::make_unique<initialization_start>(sv); });
    add("User_Login", [](Services& sv) { return std::make_unique<User_Login>(sv); });
    add("Cloud_Database", [](Services& sv) { return std::make_unique<Cloud_Database>(sv); });
    add("Setup_Notice", [](Services& sv) { return std::make_unique<Setup_Notice>(sv); });
    // Wraps the generic lambda in one fixed type that the register functions can accept. It refers
    // to the local add, so they must use it during the call and not keep it.
    const ScreenRegistrar registrar = [&](const char* type, ScreenFactory make) { add(type, std::move(make)); };
    register_book_screens(registrar);
    register_lesson_screens(registrar);
    register_reader_screens(registrar);
    register_bible_screens(registrar);
    register_sqlstore_screens(registrar);
    register_reminder_components(registrar);
    register_notes_screens(registrar);
    register_search_screens(registrar);
    // These three are given the engine and the services directly instead of going through the
    // registrar.
    add_reminders(engine, s);
    add_service_clock(engine, s);
    search::add_search_launcher(engine, s);
}

} // namespace orv::app
