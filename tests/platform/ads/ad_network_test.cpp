/*
 * Drives an AdNetwork through its public calls, with pictures read from a temporary folder or
 * downloaded from a loopback HTTP server, and judges it by its state queries and by the JSON
 * reports it sends. Reading, decoding and downloading happen on a small worker pool, while the
 * answers run on the test thread and only when a test drains the queue. A test can therefore look
 * at the state between a call and its answer, or slip another call in between. The fixture owns
 * the queue, workers, event sink, log sink, server and client; each test builds its own network
 * over them and lets it go first.
 */
#include "platform/ads/ad_network.h"

#include "engine/log.h"
#include "platform/http/curl_http_client.h"
#include "platform/images/jpeg.h"
#include "support/succeeded.h"
#include "support/drain.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Generous bound for work on the loopback interface; reaching it means something hangs.
constexpr auto give_up_after = std::chrono::seconds(20);

// Sixteen hex digits three times over, 48 in all. The refused keys in the first test are
// variations of it, and TearDown searches reports and log for it, so a test that starts the
// network with this key gets the leak check too.
const std::string good_key = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Makes a real JPEG of the given size in one flat colour. The tests tell pictures apart by width
// or height alone, so each source needs a size of its own.
std::string jpeg_bytes(int width, int height)
{
    // Four bytes a pixel: the 64 by 10 banner takes 2560 bytes before encoding.
    engine::Texture texture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 200)};
    auto encoded = encode_jpeg(texture, 90);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. The next line therefore has to cope with a failed encoding itself.
    EXPECT_TRUE(test::succeeded(encoded));
    return encoded.ok() ? std::string(encoded->begin(), encoded->end()) : std::string();
}

class AdNetworkTest : public ::testing::Test {
protected:
    AdNetworkTest()
    {
        // The handler writes into m_reports, which is declared after m_events. That works because
        // it is set in the constructor's body, when every member already exists.
        m_events.set_handler([this](const nlohmann::json& event) { m_reports.push_back(event); });
        test::write_file(m_dir / "banner.jpg", jpeg_bytes(64, 10));
        test::write_file(m_dir / "interstitial.jpg", jpeg_bytes(36, 64));
    }

    // Whatever a test did, the key must not have reached a report or the engine log.
    void TearDown() override
    {
        for (const auto& report : m_reports)
            EXPECT_THAT(report.dump(), Not(HasSubstr(good_key)));
        for (const auto& line : m_log.lines())
            EXPECT_THAT(line.text, Not(HasSubstr(good_key)));
    }

    HouseAds local_ads() const
    {
        // The banner comes first and the interstitial second; tests that configure only one leave
        // the other an empty string.
        return HouseAds{(m_dir / "banner.jpg").string(), (m_dir / "interstitial.jpg").string()};
    }

    std::unique_ptr<AdNetwork> make_network(HouseAds ads)
    {
        return std::make_unique<AdNetwork>(m_workers, m_events, m_http, std::move(ads), m_dir / "data");
    }

    // Starts the network without auto-caching, so each test decides when to cache.
    std::unique_ptr<AdNetwork> started_network(HouseAds ads, std::vector<std::string>* errors = nullptr)
    {
        auto network = make_network(std::move(ads));
        // This has to come before initialize, since a network left on auto-caching loads an
        // interstitial by itself once it has started, and the counts of "cache" and "cached"
        // reports would no longer be the test's own.
        network->set_auto_cache(ad_type_interstitial, false);
        bool finished = false;
        network->initialize(good_key, ad_types_all, [&](std::vector<std::string> got) {
            finished = true;
            if (errors)
                *errors = std::move(got);
        });
        // The callback writes to locals of this function, so the wait for it has to happen here,
        // before they go out of scope.
        pump_until([&] { return finished; });
        return network;
    }

    // Drains the queue until every read, decode and download in flight has delivered its answer.
    void settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + give_up_after;
        // A callback run by drain may start further work, so both counts are looked at again after
        // each drain. The wait is cut into pieces of at most 100 ms so that the deadline is
        // checked even when nothing arrives.
        while (m_queue.outstanding() > 0 || m_queue.pending() > 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the work never finished";
            m_queue.wait_for_tracked_work(std::chrono::milliseconds(100));
            m_queue.drain();
        }
    }

    // Runs queued callbacks on this (the main) thread until `done` holds.
    void pump_until(const std::function<bool()>& done)
    {
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // statement.
        ASSERT_TRUE(test::drain_until(m_queue, done, give_up_after)) << "the completion never arrived";
    }

    // The reports with this action, in order.
    std::vector<nlohmann::json> reports_of(const std::string& action) const
    {
        std::vector<nlohmann::json> found;
        // A report without an "action" reads as an empty string here and so matches none of the
        // named actions, instead of throwing.
        for (const auto& report : m_reports)
            if (report.value("action", "") == action)
                found.push_back(report);
        return found;
    }

    test::TempDir m_dir;
    // Declared before the pool, which is built on it, so that the pool is also destroyed before
    // the queue.
    engine::MainThreadQueue m_queue;
    engine::WorkerPool m_workers{m_queue, 2};
    DeviceEvents m_events;
    std::vector<nlohmann::json> m_reports;
    engine::MemorySink m_log;
    // Declared after m_log, so the attachment is gone before the sink it was made with.
    engine::Log::Attachment m_attachment = engine::log().attach(m_log);
    // The client goes before the server, so that no kept-alive connection holds the server's
    // shutdown up.
    test::LoopbackServer m_server;
    CurlHttpClient m_http{m_workers};
};

TEST_F(AdNetworkTest, KeysOtherThan48LowercaseHexDigitsAreRefusedWithoutEchoingThem)
{
    // The last three keys have the right length, so only the character rule can refuse them:
    // capitals, a "g" in sixteenth place, and a leading space in place of the first digit. The two
    // before them are 47 and 49 characters long.
    const std::pair<std::string, bool> cases[] = {
        {good_key, true},
        {"", false},
        {good_key.substr(1), false},
        {good_key + "0", false},
        {"0123456789ABCDEF0123456789abcdef0123456789abcdef", false},
        {"0123456789abcdeg0123456789abcdef0123456789abcdef", false},
        {" 123456789abcdef0123456789abcdef0123456789abcdef", false},
    };
    for (const auto& [key, valid] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(AdNetwork::is_valid_app_key(key), valid);
        if (valid)
            continue;
        auto network = make_network(local_ads());
        std::optional<std::vector<std::string>> errors;
        network->initialize(key, ad_types_all, [&](std::vector<std::string> got) { errors = std::move(got); });
        // Even a refusal that needs no work must come through the queue, so a caller can rely on
        // its callback not running inside initialize.
        EXPECT_FALSE(errors.has_value()) << "completed inside the call";
        settle();
        ASSERT_TRUE(errors.has_value());
        ASSERT_EQ(errors->size(), 1u);
        EXPECT_THAT(errors->front(), HasSubstr("application key"));
        EXPECT_FALSE(network->initialized());
        // Every string contains the empty string, so the search would fail for the empty key
        // whatever the report said.
        if (!key.empty()) {
            for (const auto& report : m_reports)
                EXPECT_THAT(report.dump(), Not(HasSubstr(key)));
            EXPECT_THAT(errors->front(), Not(HasSubstr(key)));
        }
    }
}

TEST_F(AdNetworkTest, InitialisationCompletesInALaterDrainAndIsReported)
{
    auto network = make_network(local_ads());
    std::optional<std::vector<std::string>> errors;
    network->initialize(good_key, ad_types_all, [&](std::vector<std::string> got) { errors = std::move(got); });
    EXPECT_FALSE(errors.has_value());
    EXPECT_FALSE(network->initialized());

    settle();
    ASSERT_TRUE(errors.has_value());
    EXPECT_THAT(*errors, IsEmpty());
    EXPECT_TRUE(network->initialized());

    ASSERT_EQ(reports_of("initialize").size(), 1u);
    EXPECT_EQ(reports_of("initialize")[0]["device"], "ad");
    EXPECT_EQ(reports_of("initialize")[0]["types"], 3);
    ASSERT_EQ(reports_of("initialize_finished").size(), 1u);
    // A clean start reports an empty array; a null or a missing "errors" would not compare equal
    // to it.
    EXPECT_EQ(reports_of("initialize_finished")[0]["errors"], nlohmann::json::array());

    // A second start is refused and leaves the running network as it was.
    std::optional<std::vector<std::string>> again;
    network->initialize(good_key, ad_types_all, [&](std::vector<std::string> got) { again = std::move(got); });
    settle();
    ASSERT_TRUE(again.has_value());
    EXPECT_THAT(*again, testing::ElementsAre(HasSubstr("already")));
    EXPECT_TRUE(network->initialized());
}

TEST_F(AdNetworkTest, CallsBeforeInitialisationDoNothingButAreReported)
{
    auto network = make_network(local_ads());
    network->show_banner(banner_vertical_top, banner_horizontal_centre, "default");
    EXPECT_FALSE(network->is_loaded(ad_type_interstitial));
    network->cache(ad_type_interstitial);
    network->show(ad_type_interstitial, 1);
    network->destroy(ad_type_banner);
    network->close_interstitial();
    settle();

    EXPECT_FALSE(network->banner_shown());
    EXPECT_FALSE(network->interstitial_shown());
    EXPECT_FALSE(network->is_loaded(ad_type_interstitial));
    // Asking is_loaded sends a report as well, hence "loaded" twice, once for each call above. The
    // banner_shown and interstitial_shown queries send none, or the count would not be seven.
    const std::vector<std::string> actions = {"banner", "loaded", "cache", "show", "destroy", "close", "loaded"};
    ASSERT_EQ(m_reports.size(), actions.size());
    for (std::size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(m_reports[i]["device"], "ad");
        EXPECT_EQ(m_reports[i]["action"], actions[i]);
        EXPECT_EQ(m_reports[i]["initialized"], false) << actions[i];
    }
    EXPECT_EQ(m_reports[0]["vertical"], -2);
    EXPECT_EQ(m_reports[0]["horizontal"], -1);
    EXPECT_EQ(m_reports[0]["placement"], "default");
}

TEST_F(AdNetworkTest, TheBannerShowsItsPictureAndDestroyingType2HidesIt)
{
    auto network = started_network(local_ads());
    network->show_banner(banner_vertical_top, banner_horizontal_centre, "default");
    ASSERT_TRUE(network->banner_shown());
    ASSERT_TRUE(network->banner_texture());
    EXPECT_EQ(network->banner_texture()->width, 64);
    EXPECT_EQ(network->banner_position().vertical, banner_vertical_top);
    EXPECT_EQ(network->banner_position().placement, "default");

    network->destroy(ad_type_banner);
    EXPECT_FALSE(network->banner_shown());
    EXPECT_EQ(reports_of("destroy").back()["type"], 2);

    // A destroyed banner can be shown again without starting the network anew.
    network->show_banner(banner_vertical_top, banner_horizontal_centre, "default");
    EXPECT_TRUE(network->banner_shown());
}

TEST_F(AdNetworkTest, AnInterstitialCachedFromAFileShowsOnceAndCloses)
{
    auto network = started_network(local_ads());
    EXPECT_FALSE(network->is_loaded(ad_type_interstitial));

    network->cache(ad_type_interstitial);
    EXPECT_FALSE(network->is_loaded(ad_type_interstitial)) << "loaded inside the call";
    settle();
    ASSERT_TRUE(network->is_loaded(ad_type_interstitial));
    ASSERT_EQ(reports_of("cached").size(), 1u);

    network->show(ad_type_interstitial, 1);
    ASSERT_TRUE(network->interstitial_shown());
    ASSERT_TRUE(network->interstitial_texture());
    // The height of 64 proves this is the interstitial, as the banner picture is only 10 high.
    EXPECT_EQ(network->interstitial_texture()->height, 64);
    EXPECT_EQ(reports_of("show").back()["shown"], true);
    EXPECT_FALSE(network->is_loaded(ad_type_interstitial)) << "a shown advert is used up";

    network->close_interstitial();
    EXPECT_FALSE(network->interstitial_shown());
    EXPECT_FALSE(network->interstitial_texture());
    // Gives a reload wrongly started by the close time to finish, so that the checks below would
    // see it.
    settle();
    EXPECT_FALSE(network->is_loaded(ad_type_interstitial)) << "auto-caching was switched off";
    EXPECT_EQ(reports_of("cache").size(), 1u);
}

TEST_F(AdNetworkTest, AnInterstitialIsCachedFromALoopbackServerIntoTheDataFolder)
{
    m_server.serve("/ads/tela.jpg", jpeg_bytes(40, 30), "image/jpeg");
    auto network = started_network(HouseAds{"", m_server.url("/ads/tela.jpg")});

    network->cache(ad_type_interstitial);
    // Waiting for either outcome lets a failed download end the test at once, with its report
    // printed, and not after the full time limit.
    pump_until([&] { return !reports_of("cached").empty() || !reports_of("cache_failed").empty(); });
    ASSERT_TRUE(network->is_loaded(ad_type_interstitial)) << m_reports.back().dump();
    EXPECT_TRUE(std::filesystem::exists(m_dir / "data" / "ads" / "interstitial.jpg"));
    // Once while initialising checked the picture, once for the cache.
    EXPECT_EQ(m_server.hits("/ads/tela.jpg"), 2u);

    network->show(ad_type_interstitial, 1);
    ASSERT_TRUE(network->interstitial_texture());
    EXPECT_EQ(network->interstitial_texture()->width, 40);
}

TEST_F(AdNetworkTest, AnUnreadableInterstitialPictureFailsInitialisationCheckAndCache)
{
    m_server.fail("/ads/missing.jpg", 404);
    test::write_file(m_dir / "not_a_picture.jpg", "<html>not a jpeg</html>");
    const std::pair<std::string, std::string> cases[] = {
        {"missing file", (m_dir / "nowhere.jpg").string()},
        {"not a JPEG", (m_dir / "not_a_picture.jpg").string()},
        {"HTTP 404", m_server.url("/ads/missing.jpg")},
        {"refused", test::LoopbackServer::refused_url() + "/tela.jpg"},
        {"none configured", ""},
    };
    for (const auto& [name, source] : cases) {
        SCOPED_TRACE(name);
        // The reports of the case before would end the wait below at once and spoil the count of
        // one failure.
        m_reports.clear();
        std::vector<std::string> errors;
        auto network = started_network(HouseAds{(m_dir / "banner.jpg").string(), source}, &errors);
        EXPECT_TRUE(network->initialized()) << "a bad picture does not stop the network";
        // Having no picture configured is not an error at the start, but a request to cache one
        // still fails.
        if (source.empty()) {
            EXPECT_THAT(errors, IsEmpty());
        } else {
            // The banner picture is good in every case, so the interstitial's error must be the
            // only one.
            EXPECT_THAT(errors, testing::ElementsAre(HasSubstr("interstitial picture")));
        }

        network->cache(ad_type_interstitial);
        pump_until([&] { return !reports_of("cache_failed").empty() || !reports_of("cached").empty(); });
        EXPECT_THAT(reports_of("cached"), IsEmpty());
        ASSERT_EQ(reports_of("cache_failed").size(), 1u);
        EXPECT_THAT(reports_of("cache_failed")[0]["error"].get<std::string>(), Not(IsEmpty()));
        EXPECT_FALSE(network->is_loaded(ad_type_interstitial));
        network->show(ad_type_interstitial, 1);
        EXPECT_FALSE(network->interstitial_shown());
    }
}

TEST_F(AdNetworkTest, AnUnreadableBannerPictureIsReportedAndTheBannerShowsEmpty)
{
    std::vector<std::string> errors;
    auto network = started_network(HouseAds{(m_dir / "nowhere.jpg").string(), ""}, &errors);
    ASSERT_TRUE(network->initialized());
    EXPECT_THAT(errors, testing::ElementsAre(HasSubstr("banner picture")));
    EXPECT_THAT(errors.front(), HasSubstr("nowhere.jpg"));
    network->show_banner(banner_vertical_top, banner_horizontal_centre, "default");
    EXPECT_TRUE(network->banner_shown());
    // Being shown and having a picture are separate states: code that draws the banner must expect
    // a null texture.
    EXPECT_FALSE(network->banner_texture());
}

TEST_F(AdNetworkTest, AutoCachingLoadsAfterInitialisationAndAgainAfterEachClose)
{
    // Built directly, because started_network switches off the auto-caching under test.
    auto network = make_network(local_ads());
    bool finished = false;
    network->initialize(good_key, ad_types_all, [&](std::vector<std::string>) { finished = true; });
    pump_until([&] { return finished && network->is_loaded(ad_type_interstitial); });

    network->show(ad_type_interstitial, 1);
    network->close_interstitial();
    // The reload that follows the close delivers only in a later drain, so nothing can be loaded
    // yet.
    EXPECT_FALSE(network->is_loaded(ad_type_interstitial));
    pump_until([&] { return network->is_loaded(ad_type_interstitial); });
    EXPECT_EQ(reports_of("cached").size(), 2u);
    for (const auto& report : reports_of("cache"))
        EXPECT_EQ(report["auto"], true);
}

TEST_F(AdNetworkTest, DestroyingTheInterstitialAbandonsACacheInFlight)
{
    auto network = started_network(local_ads());
    network->cache(ad_type_interstitial);
    // Nothing has been drained since the cache call, so the load's answer is certain to arrive
    // after the destroy and has to be discarded.
    network->destroy(ad_type_interstitial);
    settle();
    EXPECT_FALSE(network->is_loaded(ad_type_interstitial));
    EXPECT_THAT(reports_of("cached"), IsEmpty());

    // The network still caches afterwards.
    network->cache(ad_type_interstitial);
    settle();
    EXPECT_TRUE(network->is_loaded(ad_type_interstitial));
}

TEST_F(AdNetworkTest, CompletionsAfterTheNetworkIsGoneAreDropped)
{
    m_server.serve("/ads/faixa.jpg", jpeg_bytes(64, 10), "image/jpeg");
    auto network = make_network(HouseAds{m_server.url("/ads/faixa.jpg"), ""});
    bool finished = false;
    network->initialize(good_key, ad_types_all, [&](std::vector<std::string>) { finished = true; });
    m_queue.drain();
    ASSERT_FALSE(finished) << "the banner download is still out";

    // Wait, without draining, until the download has posted its completion; then let the
    // network go before that completion runs.
    const auto deadline = std::chrono::steady_clock::now() + give_up_after;
    while (m_queue.pending() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the download never completed";
        m_queue.wait_for_work(std::chrono::milliseconds(100));
    }
    network.reset();
    // Runs the completion left in the queue, which must now neither touch the destroyed network
    // nor call the test's callback.
    settle();
    EXPECT_FALSE(finished);
    EXPECT_THAT(reports_of("initialize_finished"), IsEmpty());
}

} // namespace
} // namespace orv::platform
