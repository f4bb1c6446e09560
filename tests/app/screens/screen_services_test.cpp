/*
 * Runs the services that screens share, and the cover picture cache, through a made-up screen in a
 * running app. ScreenFixture writes a scene, registers CoverScreen as a behaviour and loads the
 * scene, so the engine itself makes the screen. A test then sets the screen's public fields,
 * starts a routine or calls a service, and advances the engine with run_until or run_frames,
 * because downloads, decoding and sharing finish in later frames. Results are read from the log,
 * from the device events the fixture collects, from the widgets' textures and from files in the
 * data folder.
 */
#include "app/screens/cover_cache.h"
#include "app/screens/screen_services.h"
#include "engine/widgets.h"
#include "platform/ads/ad_network.h"
#include "platform/analytics/analytics.h"
#include "platform/device_events.h"
#include "platform/images/jpeg.h"
#include "platform/device/reachability.h"
#include "support/app_fixture.h"
#include "support/loopback_server.h"
#include "support/succeeded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace orv::app {
namespace {

using test::AppFixture;
using test::LoopbackServer;

// A made-up screen with three cover pictures, built on the shared services the way the real
// screens are.
class CoverScreen final : public ScreenServices {
public:
    // covers gets a reference to the screen while the screen is still being built, along with
    // callbacks that capture `this`. The fields those callbacks read are declared before covers,
    // so they already exist when it is constructed.
    CoverScreen(Services& services, Screen screen)
        : ScreenServices(services, screen), covers(*this, cover_set())
    {
    }

    // Indexed by cover number, 1 to 3, so slot 0 is there only to keep the index equal to the
    // number. A default Text stands for an address that is not known yet.
    std::array<Text, 4> addresses;
    std::string folder, image_name = "capa_teste";
    // Empty until a test picks a lesson; share_subject throws while it is.
    std::optional<std::pair<long long, std::string>> subject;
    Text donation;
    // Stays the last field: it is built after the fields its callbacks read and destroyed before
    // them.
    CoverCache covers;

    void awake() override { bind_screen_services(); }

protected:
    Text donate_link() const override { return donation; }
    std::pair<long long, std::string> share_subject() const override
    {
        // The exception's message is what the sharing test later looks for in the log, so the two
        // texts must agree.
        if (!subject)
            throw std::out_of_range("no lesson selected");
        return *subject;
    }

private:
    // Describes the covers through callbacks instead of values. They read the fields when called,
    // so a test can still change addresses, folder or image_name after the screen exists; the
    // fixture relies on this to set the folder.
    CoverSet cover_set()
    {
        CoverSet set;
        set.count = 3;
        // Cover 1 is the one whose address the loader waits for, as the test of the four-second
        // steps shows.
        set.watched = 1;
        set.folder = [this] { return folder; };
        set.image_name = [this] { return image_name; };
        // The number indexes the array directly, and at() throws for one past 3 instead of reading
        // beyond the end.
        set.address = [this](int n) { return addresses.at(static_cast<std::size_t>(n)); };
        // The return type is written out because a lambda without one would deduce a plain value
        // and try to copy the widget.
        set.widget = [this](int n) -> engine::RawImage& {
            return widget<engine::RawImage>("img" + std::to_string(n));
        };
        return set;
    }
};

// The scene folder is a base of the fixture so it exists before the app that loads from it.
struct CoverScenes {
    test::TempDir scenes{"orvessa-scenes"};
    CoverScenes()
    {
        // The widget names are the ones the cover set builds from "img" and the number, and the
        // behaviour type is the name the fixture registers; each pair has to change together.
        test::write_file(scenes / "Covers.json", R"({"widgets": [
            {"name": "img1", "type": "raw_image"}, {"name": "img2", "type": "raw_image"},
            {"name": "img3", "type": "raw_image"}], "behaviours": [{"type": "CoverScreen"}]})");
    }
};

struct ScreenFixture : CoverScenes, AppFixture {
    std::vector<nlohmann::json> device_lines;
    // Not owned: the engine holds the screen, and this points at it from the moment the factory
    // has run.
    CoverScreen* screen = nullptr;

    // The event handler and the behaviour are registered before the scene loads, since loading is
    // what calls the factory. A test can therefore use `screen` as soon as the fixture is built.
    explicit ScreenFixture(ScreenServices::Screen kind = ScreenServices::Screen::Books)
        : AppFixture("{}", scenes.path())
    {
        application->device_events().set_handler([this](const nlohmann::json& e) { device_lines.push_back(e); });
        engine.register_behaviour("CoverScreen", [this, kind](const nlohmann::json&) {
            auto made = std::make_unique<CoverScreen>(services(), kind);
            screen = made.get();
            // Set inside the factory, before the engine receives the screen, so no engine call can
            // see an empty folder.
            screen->folder = (dir / "data").string();
            return made;
        });
        // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a constructor.
        EXPECT_TRUE(test::succeeded(engine.load_scene_now("Covers")));
    }

    // Needs a loaded scene and a number from 1 to 3, since both pointers are followed without a
    // check.
    engine::RawImage& image(int n) { return *engine.scene()->find_as<engine::RawImage>("img" + std::to_string(n)); }

    // Compares whole lines, so "internet connection" does not count a longer line that merely
    // contains those words.
    std::size_t count_log(const std::string& text) const
    {
        auto lines = log.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const engine::LogLine& l) { return l.text == text; }));
    }

    // Gives the events of one kind in the order they arrived. An event without a "device" entry
    // reads as "" and is passed over, where a plain lookup would throw.
    std::vector<nlohmann::json> device(const std::string& kind) const
    {
        std::vector<nlohmann::json> out;
        for (const auto& e : device_lines)
            if (e.value("device", "") == kind)
                out.push_back(e);
        return out;
    }
};

// Makes a square picture of one shade. Tests tell pictures apart by their width. The cast comes
// first so that the whole product is computed as size_t: a width of 16 gives 16 * 16 * 4 = 1024
// bytes.
std::string jpeg_of(int width, std::uint8_t shade)
{
    engine::Texture t;
    t.width = width;
    t.height = width;
    t.rgba.assign(static_cast<std::size_t>(width) * width * 4, shade);
    auto bytes = platform::encode_jpeg(t, 90);
    return std::string(bytes->begin(), bytes->end());
}

TEST(ConnectivityProbe, OfflineChainsReprobeAtTheirScreensPaceUntilTheNetworkReturns)
{
    struct Case {
        ScreenServices::Screen screen;
        int pace;
    };
    for (const Case c : {Case{ScreenServices::Screen::Books, 2}, Case{ScreenServices::Screen::Lessons, 1}}) {
        ScreenFixture f(c.screen);
        f.application->reachability().set_override(false);
        f.screen->start_probe(1);
        // At a pace of 2 this runs to 9.1 s and the probes fall at 1, 3, 5, 7 and 9 s; at a pace
        // of 1 it runs to 5.1 s with probes at 1, 2, 3, 4 and 5 s. The extra 0.1 lets the fifth
        // line in and ends well before a sixth.
        f.engine.run_until([&] { return f.engine.time() >= 1.0 + 4.0 * c.pace + 0.1; }, 20);
        EXPECT_EQ(f.count_log("No internet access"), 5u) << "one at 1 s, then every " << c.pace << " s";
        EXPECT_FALSE(f.screen->internet_connected);

        f.application->reachability().set_override(true);
        f.engine.run_until([&] { return f.log.contains("internet connection"); }, 5);
        // A condition that is never true makes run_until use up its whole limit. Three more paces
        // pass, 6 s or 3 s, in which a chain that had not ended would log again.
        f.engine.run_until([&] { return false; }, 3.0 * c.pace);
        EXPECT_EQ(f.count_log("internet connection"), 1u) << "the chain ends once it finds the network";
        EXPECT_TRUE(f.screen->internet_connected);
    }
}

TEST(ShareRoutine, SharesNumberTitleAndLinkAfterTheFrameAndNothingWithoutASubject)
{
    ScreenFixture f;
    f.screen->subject = std::make_pair(3LL, std::string("A fé"));
    f.screen->Share_Lesson_Number();
    EXPECT_TRUE(f.log.contains("Trying to share: https://orvessa.app/abre/app"));
    EXPECT_TRUE(f.device("share").empty()) << "the text goes out at the end of the frame, not at once";
    f.engine.run_frames(2);
    // Fatal, because the next line reads the first event and there must be one.
    ASSERT_EQ(f.device("share").size(), 1u);
    EXPECT_EQ(f.device("share")[0]["text"], "Lição 3 - A fé\n\nhttps://orvessa.app/abre/app");

    // The count stays at the 1 left by the first share, and the text thrown by share_subject shows
    // up in the log.
    f.screen->subject.reset();
    f.screen->Share_Lesson_Number();
    f.engine.run_frames(2);
    EXPECT_EQ(f.device("share").size(), 1u);
    EXPECT_TRUE(f.log.contains("no lesson selected"));
}

TEST(ExternalLinks, OpenTheirAddressesAndAFailureIsLoggedWithCode2)
{
    ScreenFixture f;
    f.screen->open_Facebook_Page_URL();
    f.screen->open_official_web_site();
    f.screen->donation = "https://doar.example/orvessa";
    f.screen->open_Donation_Page();
    // A copy taken now; the check after the refused address has to ask for the events again.
    auto opened = f.device("open_url");
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0]["url"], "https://www.facebook.com/orvessa.app");
    // The expected site follows is_Bible_mode, so the test holds under either setting.
    EXPECT_EQ(opened[1]["url"], is_Bible_mode ? "https://cendral.app" : "https://orvessa.app");
    EXPECT_EQ(opened[2]["url"], "https://doar.example/orvessa");
    EXPECT_TRUE(f.log.contains("Donation Link: https://doar.example/orvessa"));

    // An address that is not a web one gives no fourth open_url event. The log line is matched by
    // its start only, since rfind with position 0 succeeds only at the beginning.
    f.screen->donation = "javascript:alert(1)";
    f.screen->open_Donation_Page();
    EXPECT_EQ(f.device("open_url").size(), 3u);
    auto lines = f.log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const engine::LogLine& l) { return l.text.rfind("Error 2: ", 0) == 0; }));
}

TEST(CoverCache, AFirstVisitShowsBlankThenEachPictureAsItsDownloadCompletes)
{
    LoopbackServer server;
    std::array<std::string, 4> bodies;
    for (int n = 1; n <= 3; ++n) {
        // Widths of 16, 32 and 48 and shades of 60, 120 and 180 make three different bodies, so a
        // picture saved or shown under the wrong number would be noticed.
        bodies[static_cast<std::size_t>(n)] = jpeg_of(16 * n, static_cast<std::uint8_t>(60 * n));
        server.serve("/c" + std::to_string(n) + ".jpg", bodies[static_cast<std::size_t>(n)]);
    }
    ScreenFixture f;
    for (int n = 1; n <= 3; ++n)
        f.screen->addresses[static_cast<std::size_t>(n)] = server.url("/c" + std::to_string(n) + ".jpg");
    // Set before the routine starts; with false the loader takes the offline path, which downloads
    // nothing.
    f.screen->internet_connected = true;
    f.screen->start_routine(f.screen->covers.Load_all_covers());
    f.engine.run_until([&] { return f.engine.time() >= 1.0; }, 2);
    EXPECT_EQ(f.image(1).texture(), blank_cover());

    // Three covers fetched twice each make six lines. The "img23" prefix is the same for every
    // cover, so the lines are counted together and not per number.
    ASSERT_TRUE(f.engine.run_until(
        [&] {
            auto lines = f.log.lines();
            return std::count_if(lines.begin(), lines.end(), [](const engine::LogLine& l) {
                       return l.text.rfind("img23 File successfully downloaded", 0) == 0;
                   }) == 6;
        },
        5));
    // Each saved file is decoded on a worker, so its picture lands a frame or two after the log.
    ASSERT_TRUE(f.engine.run_until(
        [&] {
            for (int n = 1; n <= 3; ++n)
                if (f.image(n).texture()->width != 16 * n)
                    return false;
            return true;
        },
        5));
    for (int n = 1; n <= 3; ++n) {
        // The missing file and the refresh were both fetched in the same frame: one whole picture
        // is left and no temporary file beside it.
        EXPECT_EQ(server.hits("/c" + std::to_string(n) + ".jpg"), 2u);
        EXPECT_EQ(test::read_file(f.screen->covers.cover_path(n)), bodies[static_cast<std::size_t>(n)]);
    }
    // Counts every file whose name starts with the image name, so a leftover temporary file
    // carrying that prefix would raise the count above 3.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(f.dir / "data"))
        files += entry.path().filename().string().rfind("capa_teste", 0) == 0 ? 1 : 0;
    EXPECT_EQ(files, 3u);
    EXPECT_TRUE(f.log.contains("img23 File successfully downloaded and saved to " +
                               f.screen->covers.cover_path(2).string()));
}

TEST(CoverCache, AFailedDownloadIsLoggedDeletesTheFileAndRetriesEveryTwoSeconds)
{
    LoopbackServer server;
    server.fail("/broken.jpg", 500);
    ScreenFixture f;
    // Collection is switched on because the test ends by looking for the failure event in the
    // analytics file.
    f.services().analytics.set_collection_enabled(true);
    test::write_file(f.screen->covers.cover_path(2), jpeg_of(8, 10)); // a copy from an earlier visit
    const std::string path = f.screen->covers.cover_path(2).string();
    f.screen->start_routine(f.screen->covers.download_img(2, server.url("/broken.jpg")));
    // The expected lines repeat the logged text letter for letter, so their spelling must not be
    // tidied here alone.
    ASSERT_TRUE(f.run_until_log("img23 Trying again to dowload..." + path));
    EXPECT_TRUE(f.log.contains("img23 Clould not download and save file to " + path));
    EXPECT_TRUE(f.log.contains("img23 image URL: " + server.url("/broken.jpg")));
    // A failed download removes even the copy an earlier visit had saved.
    EXPECT_FALSE(std::filesystem::exists(path));
    const double first = f.engine.time();
    // The clock starts after the first failure, so the third request is two waits of 2 s away: 4
    // s, less 0.1 of slack for the length of a frame.
    f.engine.run_until([&] { return server.hits("/broken.jpg") >= 3; }, 10);
    EXPECT_GE(f.engine.time() - first, 4.0 - 0.1) << "two retries, two seconds apart";
    // Flushed first, so that events still held in memory are in the file when it is read.
    f.services().analytics.flush();
    auto events = test::read_file(f.dir / "data" / "analytics.jsonl");
    EXPECT_NE(events.find("Bible_Download_failed"), std::string::npos);
}

TEST(CoverCache, AddressesOtherThanWebOnesAreNeverFetchedOrRead)
{
    ScreenFixture f;
    test::write_file(f.dir / "secret.jpg", jpeg_of(8, 200));
    // Three kinds of refusal: a file address naming a picture that really exists, another scheme,
    // and no address at all. As the first could be read, the missing cover file shows that it was
    // not copied.
    for (const std::string& address : {"file://" + (f.dir / "secret.jpg").string(), std::string("ftp://x/y.jpg"), std::string()}) {
        // Every round waits for the same line, so the log is emptied; otherwise the previous
        // round's line would end the wait at once.
        f.log.clear();
        f.screen->start_routine(f.screen->covers.download_img(1, address.empty() ? Text() : Text(address)));
        ASSERT_TRUE(f.run_until_log("img23 Trying again to dowload..." + f.screen->covers.cover_path(1).string()))
            << address;
        EXPECT_FALSE(std::filesystem::exists(f.screen->covers.cover_path(1)));
    }
}

TEST(CoverCache, SavedPicturesShowOfflineAndBadOnesAreLoggedNotShown)
{
    ScreenFixture f;
    // The watched address has to be known, or the loader would keep waiting for it. It is not
    // contacted, because the screen is offline.
    f.screen->addresses[1] = "http://127.0.0.1:9/c1.jpg";
    test::write_file(f.screen->covers.cover_path(1), jpeg_of(24, 90));
    test::write_file(f.screen->covers.cover_path(2), "not a picture");
    // The first 300 bytes of a real picture: it starts as a JPEG and breaks off, unlike cover 2,
    // which is no picture at all.
    test::write_file(f.screen->covers.cover_path(3), jpeg_of(24, 90).substr(0, 300));
    f.screen->internet_connected = false;
    f.screen->start_routine(f.screen->covers.Load_all_covers());
    ASSERT_TRUE(f.run_until_log("img23 Didnt start download of image because there is no internet connection "));
    // The files are read and decoded on the workers; the widgets get their pictures a little later.
    ASSERT_TRUE(f.engine.run_until([&] { return f.queue.outstanding() == 0 && f.queue.pending() == 0; }, 5));
    EXPECT_EQ(f.image(1).texture()->width, 24);
    EXPECT_EQ(f.image(2).texture(), blank_cover());
    EXPECT_EQ(f.image(3).texture(), blank_cover());
    EXPECT_FALSE(f.log.contains("img23 Starting Download..."));
    auto lines = f.log.lines();
    // One error for each of the two bad files, recognised by the image name in the line.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const engine::LogLine& l) {
                                return l.level == engine::LogLevel::Error && l.text.find("capa_teste") != std::string::npos;
                            }),
              2);
}

TEST(CoverCache, TheLoaderWaitsInFourSecondStepsWhileTheWatchedAddressIsUnknown)
{
    ScreenFixture f;
    f.screen->start_routine(f.screen->covers.Load_all_covers());
    // 9.5 s holds two whole steps of 4 s and a rest of 1.5 s, hence two lines and not three.
    f.engine.run_until([&] { return false; }, 9.5);
    EXPECT_EQ(f.image(1).texture(), nullptr) << "nothing shown while the address is unknown";
    EXPECT_EQ(f.count_log("img23 cover address 1: none"), 2u);
    // This test does not fix the reachability, so either answer of the probe is accepted.
    EXPECT_TRUE(f.log.contains("No internet access") || f.log.contains("internet connection"));
}

TEST(CoverCache, NumbersOutsideTheSetOnlyWriteTheInvalidOptionLine)
{
    ScreenFixture f;
    // 0 and 4 are the nearest numbers on either side of the valid 1 to 3.
    f.screen->covers.open_cover(0);
    f.screen->covers.open_cover(4);
    EXPECT_TRUE(f.log.contains("Invalid option (image_id) calling open_Cover_img_cover(int image_id ) image_id = 0"));
    EXPECT_TRUE(f.log.contains("Invalid option (image_id) calling open_Cover_img_cover(int image_id ) image_id = 4"));
    EXPECT_FALSE(f.log.contains("img23 Starting Download..."));
}

TEST(CoverCache, PicturesAreDecodedForTheSizeTheirWidgetIsShownAt)
{
    ScreenFixture f;
    const std::string whole = jpeg_of(900, 90);
    for (int n = 1; n <= 3; ++n)
        test::write_file(f.screen->covers.cover_path(n), whole);
    test::write_file(f.dir / "data" / "capa_livro5_licao3.jpg", whole);
    // Shown at 150 and 70.25 logical pixels, at a pixel ratio of 2.
    f.image(1).rect = {10, 10, 150, 150};
    f.image(2).rect = {10, 10, 70.25f, 70.25f};
    for (int n : {1, 2}) {
        // The rects are set by hand, so each widget is told that it has one. The layout has to run
        // before the covers are opened, as the size to decode for comes from the widget.
        f.image(n).layout.has_rect = true;
        f.image(n).layout_changed();
    }
    f.engine.lay_out();
    // img3, placed by nothing in its scene file, fills the window.
    auto settled = [&] { return f.queue.outstanding() == 0 && f.queue.pending() == 0; };
    for (int n = 1; n <= 3; ++n)
        f.screen->covers.open_cover(n);
    ASSERT_TRUE(f.engine.run_until(settled, 5));
    // The width is the smallest halving of 900 that still covers the widget in real pixels. 150 *
    // 2 = 300 fits in 450 but not in 225; 70.25 * 2 = 140.5 fits in 225 but not in the next
    // halving, 112.5.
    EXPECT_EQ(f.image(1).texture()->width, 450);
    EXPECT_EQ(f.image(2).texture()->width, 225);
    EXPECT_EQ(f.image(3).texture()->width, 900) << "a widget larger than the picture gets the whole of it";

    // The reader's twin asks for its own widget's size too.
    f.image(3).rect = {0, 0, 200, 200};
    f.image(3).layout.has_rect = true;
    f.image(3).layout_changed();
    f.engine.lay_out();
    open_saved_cover(*f.screen, (f.dir / "data").string(), "capa_livro5_licao", 3, f.image(3));
    ASSERT_TRUE(f.engine.run_until(settled, 5));
    // 200 * 2 = 400 needs 450. The widget held the 900 picture until now, so the new width also
    // shows that it was replaced.
    EXPECT_EQ(f.image(3).texture()->width, 450);
    EXPECT_EQ(f.image(3).texture()->height, 450);
}

TEST(SavedCover, TheReaderShowsOnlyAFileThatIsThereAndNeverDownloads)
{
    ScreenFixture f;
    const std::string folder = (f.dir / "data").string();
    auto settled = [&] { return f.queue.outstanding() == 0 && f.queue.pending() == 0; };
    // A known picture is put in first, so that leaving the widget alone can be told from clearing
    // it.
    f.image(1).set_texture(blank_cover());
    open_saved_cover(*f.screen, folder, "capa_livro5_licao", 3, f.image(1));
    // Waiting for the queue to empty gives a late result the chance to show itself before the
    // check.
    ASSERT_TRUE(f.engine.run_until(settled, 5));
    EXPECT_EQ(f.image(1).texture(), blank_cover()) << "no file: the picture stays as it was";
    test::write_file(f.dir / "data" / "capa_livro5_licao3.jpg", jpeg_of(32, 120));
    open_saved_cover(*f.screen, folder, "capa_livro5_licao", 3, f.image(1));
    EXPECT_EQ(f.image(1).texture(), blank_cover()) << "decoded on a worker, never inside the call";
    ASSERT_TRUE(f.engine.run_until([&] { return f.image(1).texture() != blank_cover(); }, 5));
    EXPECT_EQ(f.image(1).texture()->width, 32);
    EXPECT_FALSE(f.log.contains("img23 Starting Download..."));
}

} // namespace
} // namespace orv::app
