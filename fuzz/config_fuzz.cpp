// Reads the input as a config file. An accepted config written back out as a config file must
// read back to the same settings. A rejected one must say why without repeating a secret: the
// password of a postgresql:// document store, the download token or the ad network's key.
#include "fuzz/check.h"
#include "platform/config/config.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <string>

namespace {

using orv::fuzz::check;
using namespace orv::platform;
using nlohmann::json;

constexpr std::string_view origin = "fuzz.json";

std::string written(const Config& c)
{
    return json{{"share_link_url", c.share_link_url},
                {"bible_update_link_url", c.bible_update_link_url},
                {"site_url", c.site_url},
                {"bible_site_url", c.bible_site_url},
                {"site_display_text", c.site_display_text},
                {"bible_site_display_text", c.bible_site_display_text},
                {"social_page_url", c.social_page_url},
                {"bible_database_url", c.bible_database_url},
                {"sample_cover_url", c.sample_cover_url},
                {"appKey", c.appKey},
                {"storage_host", c.storage_host},
                {"storage_bucket", c.storage_bucket},
                {"storage_token", c.storage_token},
                {"docstore", c.docstore},
                {"storage", c.storage},
                {"platform", c.platform},
                {"editor_tools", c.editor_tools},
                {"notification_permission", c.notification_permission},
                {"house_ads",
                 {{"banner_image", c.house_ads.banner_image}, {"interstitial_image", c.house_ads.interstitial_image}}}}
        .dump();
}

bool starts_with_folded(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// The password of a server address ("SCHEME://USER:PASSWORD@HOST…"), or nothing.
std::string_view password_of(std::string_view location)
{
    const auto scheme_end = location.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    const auto authority = location.substr(scheme_end + 3);
    const auto at = authority.rfind('@', authority.find_first_of("/?#"));
    if (at == std::string_view::npos)
        return {};
    const auto userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    return colon == std::string_view::npos ? std::string_view{} : userinfo.substr(colon + 1);
}

std::size_t occurrences(std::string_view text, std::string_view what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Checks that rejecting `value` under the secret `key`, alone in a config, keeps `secret` (the part
// of `value` from `at`, `length` bytes long) out of the error. A secret short enough to be a word
// of the error's own text proves nothing; nor does one the error spells out by its own words,
// which the error for the same value with another secret in its place tells.
void check_secret_kept(const char* key, const std::string& value, std::size_t at, std::size_t length)
{
    if (length < 6)
        return;
    const std::string_view secret = std::string_view(value).substr(at, length);
    auto alone = parse_config(json{{key, value}}.dump(), origin);
    if (alone)
        return;
    std::string other = value;
    other.replace(at, length, std::string(length, 'x'));
    auto with_other = parse_config(json{{key, other}}.dump(), origin);
    const std::string without_leak = with_other ? std::string() : with_other.error();
    const std::string& error = alone.error();
    check(occurrences(error, secret) <= occurrences(without_leak, secret), "a rejected secret stays out of the error",
          key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = orv::fuzz::text_of(data, size);
    auto config = parse_config(input, origin);
    if (config) {
        const std::string text = written(*config);
        auto again = parse_config(text, origin);
        check(again.ok(), "an accepted config written back out is accepted", again ? text : again.error());
        check(*again == *config, "an accepted config written back out reads to the same settings", text);
    } else {
        check(config.error().find(origin) != std::string::npos, "a rejected config's error names its origin",
              config.error());
    }

    auto document = json::parse(input, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return 0;
    for (const char* key : {"docstore", "storage_token", "appKey"}) {
        auto found = document.find(key);
        if (found == document.end() || !found->is_string())
            continue;
        const std::string value = found->get<std::string>();
        if (std::string_view(key) != "docstore")
            check_secret_kept(key, value, 0, value.size());
        else if (starts_with_folded(value, "postgresql://") || starts_with_folded(value, "postgres://")) {
            const std::string_view password = password_of(value);
            if (!password.empty())
                check_secret_kept(key, value, static_cast<std::size_t>(password.data() - value.data()), password.size());
        }
    }
    return 0;
}
