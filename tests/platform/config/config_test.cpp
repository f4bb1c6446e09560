#include "platform/config/config.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace orv::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string good_app_key(48, 'a');
const std::string good_token = "3f9c2a71-58e4-4d0b-9a16-c2e7b05f4d83";

TEST(Config, WithoutAFileServesTheDefaults)
{
    auto config = load_config(std::nullopt);
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->share_link_url, "https://orvessa.app/abre/app");
    EXPECT_EQ(config->bible_update_link_url, "https://cendral.app/abre/app");
    EXPECT_EQ(config->site_url, "https://orvessa.app");
    EXPECT_EQ(config->site_display_text, "orvessa.app");
    EXPECT_EQ(config->platform, "other");
    EXPECT_TRUE(config->appKey.empty());
    EXPECT_TRUE(config->storage_token.empty());
    EXPECT_FALSE(config->editor_tools);
    EXPECT_TRUE(config->house_ads.banner_image.empty());
    EXPECT_EQ(config->docstore_location("/d"), "sqlite:/d/cloud/docstore.sqlite");
    EXPECT_EQ(config->storage_location("/d"), "dir:/d/cloud/bucket");

    // The built-in defaults must themselves pass the checks a file's values go through.
    const Config defaults;
    nlohmann::json all = {
        {"share_link_url", defaults.share_link_url}, {"bible_update_link_url", defaults.bible_update_link_url},
        {"site_url", defaults.site_url}, {"bible_site_url", defaults.bible_site_url},
        {"social_page_url", defaults.social_page_url}, {"bible_database_url", defaults.bible_database_url},
        {"sample_cover_url", defaults.sample_cover_url}, {"storage_host", defaults.storage_host},
        {"storage_bucket", defaults.storage_bucket}, {"docstore", defaults.docstore},
        {"storage", defaults.storage}, {"platform", defaults.platform}};
    auto reparsed = parse_config(all.dump(), "defaults");
    EXPECT_TRUE(reparsed.ok()) << reparsed.error();
}

TEST(Config, AFileOverridesOnlyTheKeysItNames)
{
    test::TempDir dir;
    test::write_file(dir / "orvessa.json", R"({
        "site_url": "http://127.0.0.1:8080",
        "appKey": ")" + good_app_key + R"(",
        "storage_token": ")" + good_token + R"(",
        "storage_host": "127.0.0.1:9000",
        "docstore": "postgresql://db.example/orvessa",
        "storage": "s3://licoes?endpoint=http://127.0.0.1:9000&region=sa-east-1",
        "storage_access_key_id": "AKIAORVESSAREADONLY",
        "storage_secret_access_key": "wJalrXUtnFEMI/K7MDENG+bPxRfiCY",
        "platform": "iPhone",
        "editor_tools": true,
        "notification_permission": "deny",
        "house_ads": {"banner_image": "/ads/banner.jpg", "interstitial_image": "https://ads.example/i.jpg"}
    })");
    auto config = load_config(dir / "orvessa.json");
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->site_url, "http://127.0.0.1:8080");
    EXPECT_EQ(config->appKey, good_app_key);
    EXPECT_EQ(config->storage_token, good_token);
    EXPECT_EQ(config->storage_host, "127.0.0.1:9000");
    EXPECT_EQ(config->docstore_location("/d"), "postgresql://db.example/orvessa");
    EXPECT_EQ(config->storage_location("/d"), "s3://licoes?endpoint=http://127.0.0.1:9000&region=sa-east-1");
    EXPECT_EQ(config->storage_access_key_id, "AKIAORVESSAREADONLY");
    EXPECT_EQ(config->storage_secret_access_key, "wJalrXUtnFEMI/K7MDENG+bPxRfiCY");
    auto feed = parse_config(R"({"docstore": "feed:https://feed.example:8443"})", "t");
    ASSERT_TRUE(feed.ok()) << feed.error();
    EXPECT_EQ(feed->docstore_location("/d"), "feed:https://feed.example:8443");
    EXPECT_EQ(config->platform, "iPhone");
    EXPECT_TRUE(config->editor_tools);
    EXPECT_EQ(config->notification_permission, "deny");
    EXPECT_EQ(config->house_ads.banner_image, "/ads/banner.jpg");
    EXPECT_EQ(config->house_ads.interstitial_image, "https://ads.example/i.jpg");
    EXPECT_EQ(config->share_link_url, Config{}.share_link_url);
}

TEST(Config, FileProblemsAreErrorsNamingTheFile)
{
    test::TempDir dir;
    auto missing = load_config(dir / "absent.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), HasSubstr("absent.json"));
    EXPECT_THAT(missing.error(), HasSubstr("does not exist"));

    test::write_file(dir / "list.json", "[1, 2]");
    auto not_object = load_config(dir / "list.json");
    ASSERT_FALSE(not_object.ok());
    EXPECT_THAT(not_object.error(), HasSubstr("list.json"));
    EXPECT_THAT(not_object.error(), HasSubstr("JSON object"));

    auto folder = load_config(dir.path());
    EXPECT_FALSE(folder.ok());
}

TEST(Config, UnknownKeysAreErrorsNamingTheKey)
{
    auto top = parse_config(R"({"site_url": "https://a.example", "site_ulr": "https://b.example"})", "t");
    ASSERT_FALSE(top.ok());
    EXPECT_THAT(top.error(), HasSubstr("unknown key \"site_ulr\""));

    auto nested = parse_config(R"({"house_ads": {"footer_image": ""}})", "t");
    ASSERT_FALSE(nested.ok());
    EXPECT_THAT(nested.error(), HasSubstr("house_ads.footer_image"));
}

struct BadValue {
    const char* document;
    const char* key;
    const char* shown; // the value as the error text must show it
};

TEST(Config, BadValuesAreErrorsNamingKeyAndValue)
{
    const BadValue cases[] = {
        {R"({"docstore": "mysql://x"})", "docstore", "mysql://x"},
        {R"({"docstore": "sqlite:"})", "docstore", "sqlite:"},
        {R"({"storage": "/plain/path"})", "storage", "/plain/path"},
        {R"({"storage": "ftp://files.example"})", "storage", "ftp://files.example"},
        {R"({"storage": "s3://"})", "storage", "s3://"},
        {R"({"platform": "android"})", "platform", "android"},
        {R"({"platform": "iphone"})", "platform", "iphone"},
        {R"({"notification_permission": "yes"})", "notification_permission", "yes"},
        {R"({"site_url": "ftp://orvessa.app"})", "site_url", "ftp://orvessa.app"},
        {R"({"share_link_url": "orvessa.app/abre/app"})", "share_link_url", "orvessa.app/abre/app"},
        {R"({"social_page_url": "https://"})", "social_page_url", "https://"},
        {R"({"bible_database_url": "https://a b/c"})", "bible_database_url", "https://a b/c"},
        {R"({"sample_cover_url": "javascript:void"})", "sample_cover_url", "javascript:void"},
        {R"({"storage_host": "host/with/path"})", "storage_host", "host/with/path"},
        {R"({"storage_bucket": ".."})", "storage_bucket", ".."},
        {R"({"storage_bucket": "a/b"})", "storage_bucket", "a/b"},
        {R"({"house_ads": {"banner_image": "ftp://ads.example/b.jpg"}})", "house_ads.banner_image",
         "ftp://ads.example/b.jpg"},
    };
    for (const auto& c : cases) {
        auto config = parse_config(c.document, "t");
        ASSERT_FALSE(config.ok()) << c.document;
        EXPECT_THAT(config.error(), HasSubstr(std::string("\"") + c.key + "\"")) << c.document;
        EXPECT_THAT(config.error(), HasSubstr(c.shown)) << c.document;
    }
}

TEST(Config, ARejectedServerAddressNeverShowsItsPassword)
{
    for (const char* document : {R"({"docstore": "postgresql://editor:s3cret@db.example/orvessa\u0007"})",
                                 R"({"docstore": "PostgreSQL://editor:s3cret@db.example/orvessa"})",
                                 R"({"docstore": "postgres://editor:s3cret@db.example/orvessa"})",
                                 R"({"docstore": "feed:ftp://reader:s3cret@feed.example"})"}) {
        auto config = parse_config(document, "t");
        ASSERT_FALSE(config.ok()) << document;
        EXPECT_THAT(config.error(), HasSubstr("\"docstore\"")) << document;
        EXPECT_THAT(config.error(), Not(HasSubstr("s3cret"))) << document;
    }
}

TEST(Config, WrongTypesAreErrorsNamingTheKey)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"site_url": 3})", "site_url"},
        {R"({"editor_tools": "yes"})", "editor_tools"},
        {R"({"house_ads": "banner.jpg"})", "house_ads"},
        {R"({"house_ads": {"banner_image": false}})", "house_ads.banner_image"},
        {R"({"appKey": null})", "appKey"},
    };
    for (const auto& [document, key] : cases) {
        auto config = parse_config(document, "t");
        ASSERT_FALSE(config.ok()) << document;
        EXPECT_THAT(config.error(), HasSubstr(std::string("\"") + key + "\"")) << document;
    }
}

TEST(Config, MalformedSecretsAreRefusedWithoutShowingThem)
{
    // Each secret candidate is distinctive so a leak into the text would be found.
    const std::pair<const char*, std::string> cases[] = {
        {"appKey", std::string(47, 'b')},
        {"appKey", std::string(48, 'B')},
        {"appKey", std::string(47, 'c') + "g"},
        {"storage_token", "3f9c2a71-58e4-4d0b-9a16-c2e7b05f4d8"},
        {"storage_token", "3f9c2a71x58e4-4d0b-9a16-c2e7b05f4d83"},
        {"storage_token", "secretsecretsecret"},
        {"storage_access_key_id", "AKIA ORVESSA"},
        {"storage_secret_access_key", "wJalrXUtnFEMI\tK7MDENG"},
    };
    for (const auto& [key, value] : cases) {
        nlohmann::json document = {{key, value}};
        auto config = parse_config(document.dump(), "t");
        ASSERT_FALSE(config.ok()) << key;
        EXPECT_THAT(config.error(), HasSubstr(std::string("\"") + key + "\""));
        EXPECT_THAT(config.error(), HasSubstr("malformed"));
        EXPECT_THAT(config.error(), Not(HasSubstr(value)));
    }
}

TEST(Config, ASyntaxErrorDoesNotQuoteTheTextAroundIt)
{
    // A document cut off inside the key's value: the parser's own message would echo it.
    const std::string document = R"({"appKey": ")" + good_app_key;
    auto config = parse_config(document, "t");
    ASSERT_FALSE(config.ok());
    EXPECT_THAT(config.error(), HasSubstr("not valid JSON"));
    EXPECT_THAT(config.error(), Not(HasSubstr(good_app_key.substr(0, 8))));
}

TEST(Config, NumbersOutOfRangeAreAnErrorThatNamesTheByte)
{
    // The parser reports these as out of range, not as syntax errors; both must come back as
    // an error, never as an exception.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a": 1e400})", "number out of range at byte 11"},
        {R"({"house_ads": {"banner_image": -1e400}})", "number out of range at byte"},
        {R"([1e999, "tail"])", "number out of range at byte"},
        {R"({"site_url": )", "malformed JSON at byte"},
    };
    for (const auto& [document, message] : cases) {
        auto config = parse_config(document, "t.json");
        ASSERT_FALSE(config.ok()) << document;
        EXPECT_THAT(config.error(), HasSubstr("config t.json: not valid JSON (" + message)) << document;
    }
}

TEST(Config, DataPlaceholderExpandsEverywhereItAppears)
{
    EXPECT_EQ(expand_data_folder("dir:{data}/a/{data}", "/x y"), "dir:/x y/a//x y");
    EXPECT_EQ(expand_data_folder("sqlite:/abs/file", "/x"), "sqlite:/abs/file");
}

} // namespace
} // namespace orv::platform
