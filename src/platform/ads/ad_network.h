#pragma once

#include "engine/lifetime.h"
#include "engine/result.h"
#include "engine/texture.h"
#include "engine/workers.h"
#include "platform/config/config.h"
#include "platform/device_events.h"
#include "platform/http/http_client.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// The numeric codes the screens pass to the ad network. They keep the values the screens were
// written against, so a screen reads the same with this network as with a vendor one.
inline constexpr int ad_type_interstitial = 1;
inline constexpr int ad_type_banner = 2;
inline constexpr int ad_types_all = ad_type_interstitial | ad_type_banner;
// Banner positions: vertical -2 is the top edge, horizontal -1 is centred.
inline constexpr int banner_vertical_top = -2;
inline constexpr int banner_horizontal_centre = -1;

// Where the screens asked the banner to stand; the renderer lays it out from this.
struct BannerPosition {
    int vertical = banner_vertical_top;
    int horizontal = banner_horizontal_centre;
    std::string placement;
};

// Our own house-ad network, standing in for a vendor ad SDK: a banner and a full-screen
// interstitial whose pictures come from the config (`house_ads`), each a local JPEG file or an
// http(s) address. Addresses are downloaded with the HttpClient into `<data folder>/ads/` and
// decoded from there; every file read and decode runs on the worker pool.
//
// Main thread only, like the SDK it replaces; the slow parts (initialisation, caching) complete
// through the main-thread queue, never inside the call that started them. Every call the screens
// make is reported through DeviceEvents as {"device":"ad","action":…, "initialized":…, …args};
// completions are reported as they happen ("initialize_finished", "cached", "cache_failed").
// The application key is checked but never written to a report, a log line or an error text.
//
// Before initialize() has finished successfully, every call except set_auto_cache() does
// nothing beyond its report, which then carries "initialized": false.
//
// Completions that arrive after the network was destroyed are dropped. The pool, the events
// and the HttpClient must outlive the network.
class AdNetwork {
public:
    AdNetwork(engine::WorkerPool& workers, DeviceEvents& events, HttpClient& http, HouseAds ads,
              std::filesystem::path data_folder);
    ~AdNetwork();
    AdNetwork(const AdNetwork&) = delete;
    AdNetwork& operator=(const AdNetwork&) = delete;

    // Whether an ad type refills itself: with it on (the default for every type) the
    // interstitial is cached as soon as initialisation finishes and again after each one is
    // closed. Takes effect at once, initialised or not, so that it can precede initialize().
    void set_auto_cache(int ad_type, bool on);

    // Starts the network for the ad types in `type_mask` (a sum of the ad_type_* codes).
    // `on_finished` runs on the main thread during a later drain, with the list of what went
    // wrong (empty on full success):
    // - an empty key, or one that is not 48 lowercase hexadecimal digits: the network stays
    //   uninitialised;
    // - a configured picture of a type in the mask that cannot be downloaded or decoded: the
    //   network is initialised anyway and that advert shows without a picture (banner) or fails
    //   to cache (interstitial);
    // - a second initialize() while one is running or has succeeded: nothing changes.
    // The texts never contain the key.
    void initialize(std::string app_key, int type_mask,
                    std::function<void(std::vector<std::string> errors)> on_finished);
    bool initialized() const { return m_state == State::Initialized; }

    // Shows the banner at the given position, with its picture (decoded at initialisation) or,
    // when none is configured or it could not be read, as an empty bar. Needs the banner type
    // in the initialised mask.
    void show_banner(int vertical, int horizontal, std::string placement);

    // Whether an ad of the type is cached and ready to show; only the interstitial is ever
    // cached. The query is reported like every other call.
    bool is_loaded(int ad_type) const;

    // Shows the cached interstitial full screen and uses the cache up. Does nothing when the
    // type is not the interstitial or none is loaded. `style` is reported and otherwise unused.
    void show(int ad_type, int style);

    // Loads the interstitial picture in the background and marks the interstitial loaded once
    // it is decoded. A failure (no picture configured, download or decoding failed) leaves it not
    // loaded and is reported as "cache_failed" with the error text. Does nothing while a cache
    // is running or an interstitial is already loaded, or for other ad types.
    void cache(int ad_type);

    // Banner: hides it (show_banner() brings it back). Interstitial: hides it and forgets the
    // cached one; a cache still running for it is abandoned.
    void destroy(int ad_type);

    // The close button of the full-screen interstitial. Caches the next one when auto-caching
    // is on for the interstitial.
    void close_interstitial();

    // What the renderer draws. Textures may be empty pointers (no picture).
    bool banner_shown() const { return m_banner_shown; }
    const BannerPosition& banner_position() const { return m_banner_position; }
    const engine::TexturePtr& banner_texture() const { return m_banner_texture; }
    bool interstitial_shown() const { return m_interstitial_shown; }
    const engine::TexturePtr& interstitial_texture() const { return m_interstitial_shown_texture; }

    // True for keys of the form the network accepts: 48 lowercase hexadecimal digits.
    static bool is_valid_app_key(std::string_view key);

private:
    enum class State { Uninitialised, Initialising, Initialized };

    void report(std::string_view action, nlohmann::json fields = nlohmann::json::object()) const;
    bool covers(int ad_type) const;
    void start_cache();
    void finish_initialize();

    // Reads a configured picture on a worker: decodes a local file, or downloads an address to
    // `cache_name` in the ads folder first. `done` runs on the main thread in a later drain,
    // unless the network has been destroyed by then.
    void fetch_picture(const std::string& source, const std::string& cache_name,
                       std::function<void(Result<engine::TexturePtr>)> done);

    engine::MainThreadQueue& m_queue;
    engine::JobGroup m_jobs;
    DeviceEvents& m_events;
    HttpClient& m_http;
    HouseAds m_ads;
    std::filesystem::path m_cache_folder;

    State m_state = State::Uninitialised;
    int m_type_mask = 0;
    // Only the interstitial is ever cached, so only its switch has an effect.
    bool m_auto_cache_interstitial = true;

    // Initialisation in flight: pictures still being read and the errors so far.
    int m_init_pending = 0;
    std::vector<std::string> m_init_errors;
    std::function<void(std::vector<std::string>)> m_init_finished;

    bool m_banner_shown = false;
    BannerPosition m_banner_position;
    engine::TexturePtr m_banner_texture;

    // Bumped by destroy(ad_type_interstitial) so that a cache started before it is ignored.
    std::uint64_t m_cache_generation = 0;
    bool m_caching = false;
    bool m_interstitial_loaded = false;
    engine::TexturePtr m_interstitial_cached;
    bool m_interstitial_shown = false;
    engine::TexturePtr m_interstitial_shown_texture;

    // Guards every posted completion, so that none runs after destruction.
    engine::Lifetime m_lifetime;
};

} // namespace orv::platform
