/*
 * Plays an ad network out of house pictures: one JPEG for the banner and one for the interstitial,
 * each a local file or a web address. Calls are reported as device events together with whether
 * they took effect, and nothing can be shown before initialisation has finished. An interstitial
 * goes from cached to shown to closed, and each showing uses up the cached one. Pictures are
 * decoded on the workers; their results come back through callbacks guarded by the object's
 * lifetime, which then change the state that later calls read.
 */
#include "platform/ads/ad_network.h"

#include "platform/images/jpeg.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace orv::platform {

namespace {

constexpr std::size_t app_key_length = 48;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    // This must come first: the comparison below reads as many characters of the text as the
    // prefix has.
    if (text.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        // The casts matter because tolower is undefined for the negative values a plain char can
        // hold.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

bool is_web_address(std::string_view source)
{
    return starts_with_ignoring_case(source, "http://") || starts_with_ignoring_case(source, "https://");
}

} // namespace

AdNetwork::AdNetwork(engine::WorkerPool& workers, DeviceEvents& events, HttpClient& http, HouseAds ads,
                     std::filesystem::path data_folder)
    : m_queue(workers.queue()), m_jobs(workers), m_events(events), m_http(http), m_ads(std::move(ads)),
      m_cache_folder(std::move(data_folder) / "ads")
{
}

AdNetwork::~AdNetwork() = default;

bool AdNetwork::is_valid_app_key(std::string_view key)
{
    // Uppercase digits are refused too.
    return key.size() == app_key_length && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void AdNetwork::report(std::string_view action, nlohmann::json fields) const
{
    // These three keys replace any of the same name in the caller's fields. The state is the one
    // at the time of the report, so callers that change it choose the order deliberately.
    fields["device"] = "ad";
    fields["action"] = action;
    fields["initialized"] = initialized();
    m_events.report(fields);
}

// One shared bit is enough: a mask of 5 covers types 1 and 4 but not 2.
bool AdNetwork::covers(int ad_type) const { return (m_type_mask & ad_type) != 0; }

void AdNetwork::set_auto_cache(int ad_type, bool on)
{
    report("set_auto_cache", {{"type", ad_type}, {"on", on}});
    // Other types are reported and otherwise ignored. Switching this on starts no load by itself;
    // it is read when initialisation finishes and when an interstitial closes.
    if ((ad_type & ad_type_interstitial) != 0)
        m_auto_cache_interstitial = on;
}

void AdNetwork::initialize(std::string app_key, int type_mask,
                           std::function<void(std::vector<std::string> errors)> on_finished)
{
    // The key is deliberately absent from the report: it is a secret of the deployment.
    report("initialize", {{"types", type_mask}});

    // Holds one reason at most. The state is tested before the key, so a repeated call is told
    // about the state even when its key is bad too.
    std::vector<std::string> refusal;
    if (m_state == State::Initialising)
        refusal.push_back("the ad network is already being initialised");
    else if (m_state == State::Initialized)
        refusal.push_back("the ad network is already initialised");
    else if (app_key.empty())
        refusal.push_back("the application key is empty");
    else if (!is_valid_app_key(app_key))
        refusal.push_back("the application key is not 48 lowercase hexadecimal digits");

    if (!refusal.empty()) {
        // A refusal must not disturb an initialisation that is running or done, so it is
        // reported on its own rather than through finish_initialize().
        m_queue.post(m_lifetime.guard([this, refusal, on_finished = std::move(on_finished)] {
            report("initialize_finished", {{"errors", refusal}});
            if (on_finished)
                on_finished(refusal);
        }));
        return;
    }

    // Set before any loading starts, so that a second call is refused and the m_init_ members
    // belong to a single run.
    m_state = State::Initialising;
    m_type_mask = type_mask;
    m_init_finished = std::move(on_finished);
    m_init_errors.clear();

    // One count for the closure posted below, so that initialisation always ends in a later
    // drain, also when there is no picture to read.
    m_init_pending = 1;
    // With both pictures to read the count reaches 3, and whichever of the three closures comes
    // last finishes the initialisation.
    auto one_done = [this] {
        if (--m_init_pending == 0)
            finish_initialize();
    };

    if (covers(ad_type_banner) && !m_ads.banner_image.empty()) {
        ++m_init_pending;
        fetch_picture(m_ads.banner_image, "banner.jpg", [this, one_done](Result<engine::TexturePtr> picture) {
            if (picture)
                m_banner_texture = std::move(*picture);
            else
                m_init_errors.push_back("the banner picture could not be read: " + picture.error());
            // Counted down on failure as well; otherwise a bad picture would leave the
            // initialisation running forever.
            one_done();
        });
    }
    // The interstitial picture is only checked here; cache() reads it again for each advert, as
    // a network serves a fresh one each time.
    if (covers(ad_type_interstitial) && !m_ads.interstitial_image.empty()) {
        ++m_init_pending;
        fetch_picture(m_ads.interstitial_image, "interstitial.jpg",
                      [this, one_done](Result<engine::TexturePtr> picture) {
                          if (!picture)
                              m_init_errors.push_back("the interstitial picture could not be read: " +
                                                      picture.error());
                          one_done();
                      });
    }

    m_queue.post(m_lifetime.guard(one_done));
}

void AdNetwork::finish_initialize()
{
    // Picture errors do not prevent this state; they are only passed on. It is set before the
    // report, which therefore says initialized.
    m_state = State::Initialized;
    auto errors = std::move(m_init_errors);
    m_init_errors.clear();
    // Callback and errors are taken out of the members first, so the callback runs with nothing of
    // this run left in them.
    auto on_finished = std::move(m_init_finished);
    m_init_finished = nullptr;

    report("initialize_finished", {{"errors", errors}});
    // Comes before the callback, so a cache() made inside it finds this load already under way and
    // starts no second one.
    if (m_auto_cache_interstitial && covers(ad_type_interstitial)) {
        report("cache", {{"type", ad_type_interstitial}, {"auto", true}});
        start_cache();
    }
    if (on_finished)
        on_finished(std::move(errors));
}

void AdNetwork::show_banner(int vertical, int horizontal, std::string placement)
{
    // Whether the banner's picture was read plays no part here.
    const bool shown = initialized() && covers(ad_type_banner);
    report("banner", {{"vertical", vertical}, {"horizontal", horizontal}, {"placement", placement}, {"shown", shown}});
    if (!shown)
        return;
    m_banner_shown = true;
    m_banner_position = BannerPosition{vertical, horizontal, std::move(placement)};
}

bool AdNetwork::is_loaded(int ad_type) const
{
    // An equality, not a bit test: interstitial combined with another type counts as not loaded.
    const bool loaded = initialized() && ad_type == ad_type_interstitial && m_interstitial_loaded;
    report("loaded", {{"type", ad_type}, {"loaded", loaded}});
    return loaded;
}

void AdNetwork::show(int ad_type, int style)
{
    const bool shown = initialized() && ad_type == ad_type_interstitial && m_interstitial_loaded;
    report("show", {{"type", ad_type}, {"style", style}, {"shown", shown}});
    if (!shown)
        return;
    // The advert is spent, so a second show is refused until another is cached. Moving its picture
    // to the shown slot frees the cached one, and the next advert can load while this one is still
    // open.
    m_interstitial_loaded = false;
    m_interstitial_shown = true;
    m_interstitial_shown_texture = std::move(m_interstitial_cached);
    m_interstitial_cached.reset();
}

void AdNetwork::cache(int ad_type)
{
    report("cache", {{"type", ad_type}, {"auto", false}});
    if (!initialized() || ad_type != ad_type_interstitial || !covers(ad_type_interstitial))
        return;
    start_cache();
}

void AdNetwork::start_cache()
{
    // One load at a time, and one advert waiting at most.
    if (m_caching || m_interstitial_loaded)
        return;
    m_caching = true;
    // Suppose a load starts at generation 4 and destroy() makes it 5. Its late answer no longer
    // matches and is dropped, without clearing the m_caching of a load started since.
    const std::uint64_t generation = m_cache_generation;
    auto finish = [this, generation](Result<engine::TexturePtr> picture) {
        // A destroy() since the start has abandoned this cache.
        if (generation != m_cache_generation)
            return;
        m_caching = false;
        if (!picture) {
            // A failed load is not retried here, but with both flags clear the next cache() may
            // try again.
            report("cache_failed", {{"type", ad_type_interstitial}, {"error", picture.error()}});
            return;
        }
        m_interstitial_cached = std::move(*picture);
        m_interstitial_loaded = true;
        report("cached", {{"type", ad_type_interstitial}});
    };

    if (m_ads.interstitial_image.empty()) {
        // Posted rather than called directly, so this failure also arrives after start_cache() has
        // returned.
        m_queue.post(m_lifetime.guard([finish] { finish(make_error("no interstitial picture is configured")); }));
        return;
    }
    fetch_picture(m_ads.interstitial_image, "interstitial.jpg", [finish](Result<engine::TexturePtr> picture) {
        if (picture)
            finish(std::move(picture));
        else
            finish(make_error("the interstitial picture could not be read: " + picture.error()));
    });
}

void AdNetwork::destroy(int ad_type)
{
    report("destroy", {{"type", ad_type}});
    if (!initialized())
        return;
    // Hides the banner but keeps its picture, so show_banner() can bring it back without a new
    // read.
    if ((ad_type & ad_type_banner) != 0)
        m_banner_shown = false;
    if ((ad_type & ad_type_interstitial) != 0) {
        // Disowns a load still running; clearing m_caching then lets a new one start without
        // waiting for it.
        ++m_cache_generation;
        m_caching = false;
        m_interstitial_loaded = false;
        m_interstitial_cached.reset();
        m_interstitial_shown = false;
        m_interstitial_shown_texture.reset();
    }
}

void AdNetwork::close_interstitial()
{
    report("close", {{"type", ad_type_interstitial}, {"shown", m_interstitial_shown}});
    if (!m_interstitial_shown)
        return;
    m_interstitial_shown = false;
    m_interstitial_shown_texture.reset();
    // The type mask needs no test, since an interstitial that was shown had to be covered to be
    // cached. If another was cached meanwhile, start_cache() does nothing.
    if (m_auto_cache_interstitial) {
        report("cache", {{"type", ad_type_interstitial}, {"auto", true}});
        start_cache();
    }
}

void AdNetwork::fetch_picture(const std::string& source, const std::string& cache_name,
                              std::function<void(Result<engine::TexturePtr>)> done)
{
    // Guarded here once, so callers may capture this in their callbacks without guarding them.
    auto deliver = m_lifetime.guard(std::move(done));

    auto decode = [](std::filesystem::path path) {
        // The job owns its path and touches no member, as it runs on a worker after this method
        // has returned.
        return [path = std::move(path)](engine::WorkerPool::Job&) { return load_jpeg_file(path); };
    };
    if (!is_web_address(source)) {
        m_jobs.run(decode(source), std::move(deliver));
        return;
    }
    // The HttpClient makes the ads folder when it is missing, and names the address in its errors
    // without the query, which may hold a token.
    const auto target = m_cache_folder / cache_name;
    // The download's own callback needs a second guard because it uses m_jobs. It is mutable so
    // that the captured callback can be moved on to the decoding job; a failed download hands over
    // its error and decodes nothing.
    m_http.get_to_file(HttpRequest(source), target, {},
                       m_lifetime.guard([this, decode, deliver = std::move(deliver), target](Status status) mutable {
                           if (!status) {
                               deliver(std::move(status).take_error());
                               return;
                           }
                           m_jobs.run(decode(target), std::move(deliver));
                       }));
}

} // namespace orv::platform
