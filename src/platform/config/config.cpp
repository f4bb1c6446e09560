/*
 * Turns a JSON config document into a Config, starting from the built-in defaults and giving up on
 * the whole document at the first problem. load_config() fetches the file's bytes and hands them
 * to parse_config(), which looks up each member of the document in the `keys` table and passes the
 * matching row to apply(). The row's form picks the check and its member pointer picks the field
 * to fill, so parsing names no setting itself. Problems travel back as error values that name the
 * origin and the key. Locations keep their "{data}" mark until a caller asks for them expanded.
 */
#include "platform/config/config.h"

#include "engine/hex.h"
#include "engine/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <variant>

namespace orv::platform {

namespace {

using nlohmann::json;

// How a setting's value is checked. Secret forms never let the value reach an error text.
enum class Form {
    Address,  // http:// or https:// with a host
    Text,     // any text
    AppKey,   // secret: empty or 48 lowercase hexadecimal digits
    Host,     // host name or address, optionally with ":port"
    Bucket,   // one safe path segment
    Token,    // secret: empty or a UUID-form download token
    Credential, // secret: any text without blanks or control characters
    Docstore, // sqlite:PATH, postgresql://… or feed:http(s)://…
    Storage,  // dir:PATH, http(s)://… or s3://BUCKET…
    Platform, // "other" or "iPhone"
    Answer,   // "", "allow", "deny" or "provisional"
    Flag,     // a JSON boolean
    HouseAds, // {"banner_image": …, "interstitial_image": …}
};

using Member = std::variant<std::string Config::*, bool Config::*, HouseAds Config::*>;

// One row of the table below. The form and the type of the member pointer must agree: Flag goes
// with a bool field, HouseAds with the HouseAds field, and the other forms with a std::string.
// apply() picks the variant alternative from the form alone, so a mismatched row compiles but
// makes std::get throw when that key is read.
struct Key {
    std::string_view name;
    Member member;
    Form form;
};

// Every key of the config file. Adding a setting is a field in Config and one line here.
const std::array keys{
    Key{"share_link_url", &Config::share_link_url, Form::Address},
    Key{"bible_update_link_url", &Config::bible_update_link_url, Form::Address},
    Key{"site_url", &Config::site_url, Form::Address},
    Key{"bible_site_url", &Config::bible_site_url, Form::Address},
    Key{"site_display_text", &Config::site_display_text, Form::Text},
    Key{"bible_site_display_text", &Config::bible_site_display_text, Form::Text},
    Key{"social_page_url", &Config::social_page_url, Form::Address},
    Key{"bible_database_url", &Config::bible_database_url, Form::Address},
    Key{"sample_cover_url", &Config::sample_cover_url, Form::Address},
    Key{"appKey", &Config::appKey, Form::AppKey},
    Key{"storage_host", &Config::storage_host, Form::Host},
    Key{"storage_bucket", &Config::storage_bucket, Form::Bucket},
    Key{"storage_token", &Config::storage_token, Form::Token},
    Key{"storage_access_key_id", &Config::storage_access_key_id, Form::Credential},
    Key{"storage_secret_access_key", &Config::storage_secret_access_key, Form::Credential},
    Key{"docstore", &Config::docstore, Form::Docstore},
    Key{"storage", &Config::storage, Form::Storage},
    Key{"platform", &Config::platform, Form::Platform},
    Key{"editor_tools", &Config::editor_tools, Form::Flag},
    Key{"notification_permission", &Config::notification_permission, Form::Answer},
    Key{"house_ads", &Config::house_ads, Form::HouseAds},
};

// Quotes a value for an error text; invalid UTF-8 and control characters come out escaped.
std::string quoted(const std::string& value)
{
    // The replace handler matters: with the default strict one, dump() throws on invalid UTF-8,
    // and a bad value would end in an exception instead of an error text. The -1 keeps the result
    // on one line.
    return json(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool has_control_character(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of a non-ASCII UTF-8 letter are negative and would count
        // as below 0x20; the cast lets accented paths through.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    // Must come first: std::equal below takes its length from the prefix and would read past the
    // end of a shorter text.
    if (text.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_hex(char c) { return engine::hex_digit(c) >= 0; }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Accepts either scheme in any letter case, provided a host follows and the text has no blank or
// control character anywhere.
bool is_http_address(std::string_view text)
{
    std::string_view rest;
    if (starts_with_ignoring_case(text, "https://"))
        rest = text.substr(8);
    else if (starts_with_ignoring_case(text, "http://"))
        rest = text.substr(7);
    else
        return false;
    const auto host_end = rest.find_first_of("/?#");
    const auto host = rest.substr(0, host_end);
    if (host.empty())
        return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

bool is_host(std::string_view text)
{
    if (text.empty())
        return false;
    // Splits at the last colon, so "files.example:8080" gives the name "files.example" and the
    // port "8080". With several colons the earlier ones stay in the name, where the character
    // check refuses them; an IPv6 address is therefore not accepted. Without a colon the name is
    // the whole text.
    const auto colon = text.rfind(':');
    auto name = text.substr(0, colon);
    if (colon != std::string_view::npos) {
        const auto port = text.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
    }
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_alnum(c) || c == '.' || c == '-'; });
}

// No slash is in the accepted set, and "." and ".." are refused by name, so the value can neither
// add path levels nor point at the folder itself or its parent.
bool is_path_segment(std::string_view text)
{
    if (text.empty() || text == "." || text == "..")
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return is_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

bool is_app_key(std::string_view text)
{
    // Empty passes because it is the default, meaning no key was supplied. Uppercase digits are
    // refused, unlike in the download token.
    return text.empty() || (text.size() == 48 && std::all_of(text.begin(), text.end(), is_hex_lower));
}

bool is_uuid_token(std::string_view text)
{
    if (text.empty())
        return true;
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The dashes part the 36 characters into groups of 8, 4, 4, 4 and 12. Each of these four
        // places must hold a dash and each other place a hexadecimal digit of either case.
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? text[i] != '-' : !is_hex(text[i]))
            return false;
    }
    return true;
}

// Returns what is wrong with a text value of the given form, or nothing when it is acceptable.
// The description of a secret form never includes the value.
std::optional<std::string> check_text(Form form, const std::string& value)
{
    // Each returned text is a phrase that key_error() puts right after the key's name, so it
    // starts with the quoted value or with a verb. A new secret form must take the second shape.
    switch (form) {
    case Form::Address:
        if (is_http_address(value))
            return std::nullopt;
        return quoted(value) + " is not an http or https address";
    case Form::Text:
        return std::nullopt;
    case Form::AppKey:
        if (is_app_key(value))
            return std::nullopt;
        return std::string("is malformed: expected 48 lowercase hexadecimal digits");
    case Form::Host:
        if (is_host(value))
            return std::nullopt;
        return quoted(value) + " is not a host name (letters, digits, '.', '-', optionally \":port\")";
    case Form::Bucket:
        if (is_path_segment(value))
            return std::nullopt;
        return quoted(value) + " is not a bucket name (letters, digits, '.', '-', '_')";
    case Form::Token:
        if (is_uuid_token(value))
            return std::nullopt;
        return std::string("is malformed: expected a download token in UUID form");
    case Form::Credential:
        // The bound includes 0x20, so a plain space is refused too, for instance one pasted along
        // at the end. An empty value passes, since there is no character to object to.
        if (std::none_of(value.begin(), value.end(), [](char c) {
                const auto byte = static_cast<unsigned char>(c);
                return byte <= 0x20 || byte == 0x7f;
            }))
            return std::nullopt;
        return std::string("is malformed: a key holds no blanks or control characters");
    case Form::Docstore:
        // The sizes 7 and 13 are the lengths of the two prefixes, so something has to follow them:
        // "sqlite:" alone is refused. For a feed, the text after the 5 characters of "feed:" must
        // itself be a full http or https address.
        if ((value.starts_with("sqlite:") && value.size() > 7 && !has_control_character(value)) ||
            (value.starts_with("postgresql://") && value.size() > 13 && !has_control_character(value)) ||
            (value.starts_with("feed:") && is_http_address(value.substr(5))))
            return std::nullopt;
        if (value.starts_with("feed:"))
            return std::string("is a feed: location without an http or https address after it");
        // A server address may carry a password: it is never repeated in the error, also when
        // its scheme is spelt in a way the store does not take.
        if (value.starts_with("postgresql://"))
            return std::string("is a postgresql:// address with a control character or nothing after the scheme");
        if (starts_with_ignoring_case(value, "postgresql://") || starts_with_ignoring_case(value, "postgres://"))
            return std::string("is a server address whose scheme is not written \"postgresql://\"");
        return quoted(value) + " is neither sqlite:PATH, a postgresql:// address nor feed:http://…";
    case Form::Storage:
        if ((value.starts_with("dir:") && value.size() > 4 && !has_control_character(value)) || is_http_address(value) ||
            (value.starts_with("s3://") && value.size() > 5 && !has_control_character(value)))
            return std::nullopt;
        return quoted(value) + " is neither dir:PATH, an http or https address nor s3://BUCKET";
    case Form::Platform:
        if (value == "other" || value == "iPhone")
            return std::nullopt;
        return quoted(value) + " is not a platform (\"other\" or \"iPhone\")";
    case Form::Answer:
        if (value.empty() || value == "allow" || value == "deny" || value == "provisional")
            return std::nullopt;
        return quoted(value) + " is not an answer (\"allow\", \"deny\", \"provisional\" or \"\")";
    case Form::Flag:
    case Form::HouseAds:
        break;
    }
    // Reached only for the two forms whose values are not texts. apply() deals with both before it
    // calls this function.
    return std::string("has no text form");
}

// A house-ad picture is empty, an http(s) address, or a local file path.
std::optional<std::string> check_ad_picture(const std::string& value)
{
    if (value.empty() || is_http_address(value))
        return std::nullopt;
    if (value.find("://") != std::string::npos)
        return quoted(value) + " is neither a local file nor an http or https address";
    if (has_control_character(value))
        return quoted(value) + " is not a file path";
    return std::nullopt;
}

// Builds the common shape of a key's error, for example: config app.json: key "editor_tools" must
// be true or false, not string.
Error key_error(std::string_view origin, std::string_view key, const std::string& problem)
{
    return make_error("config " + std::string(origin) + ": key \"" + std::string(key) + "\" " + problem);
}

// Fills the pictures one by one, straight into `ads`. After a failure an earlier picture may
// already be set, which does no harm because parse_config() then drops the whole Config. A picture
// the object leaves out keeps the value it had.
Status apply_house_ads(std::string_view origin, const json& value, HouseAds& ads)
{
    if (!value.is_object())
        return key_error(origin, "house_ads", std::string("must be an object, not ") + value.type_name());
    for (const auto& [name, item] : value.items()) {
        std::string* target = nullptr;
        if (name == "banner_image")
            target = &ads.banner_image;
        else if (name == "interstitial_image")
            target = &ads.interstitial_image;
        else
            return make_error("config " + std::string(origin) + ": unknown key \"house_ads." + name + "\"");
        // Gives the dotted name, such as house_ads.banner_image, so that the error points at the
        // inner key.
        const std::string full_name = "house_ads." + name;
        if (!item.is_string())
            return key_error(origin, full_name, std::string("must be a text, not ") + item.type_name());
        auto text = item.get<std::string>();
        if (auto problem = check_ad_picture(text))
            return key_error(origin, full_name, *problem);
        *target = std::move(text);
    }
    return {};
}

Status apply(std::string_view origin, const Key& key, const json& value, Config& config)
{
    // Flag and HouseAds have to return before the text path below, whose std::get expects a
    // std::string member. Only a real JSON boolean will do: 1 and "true" are both refused.
    if (key.form == Form::Flag) {
        if (!value.is_boolean())
            return key_error(origin, key.name, std::string("must be true or false, not ") + value.type_name());
        config.*std::get<bool Config::*>(key.member) = value.get<bool>();
        return {};
    }
    if (key.form == Form::HouseAds)
        return apply_house_ads(origin, value, config.*std::get<HouseAds Config::*>(key.member));

    if (!value.is_string())
        return key_error(origin, key.name, std::string("must be a text, not ") + value.type_name());
    auto text = value.get<std::string>();
    if (auto problem = check_text(key.form, text))
        return key_error(origin, key.name, *problem);
    // The field is assigned only after the check, so a refused value does not reach the Config.
    config.*std::get<std::string Config::*>(key.member) = std::move(text);
    return {};
}

} // namespace

std::string expand_data_folder(std::string_view location, const std::filesystem::path& data_folder)
{
    static constexpr std::string_view placeholder = "{data}";
    const std::string folder = data_folder.string();
    std::string out;
    std::size_t from = 0;
    // Copies the text before each mark, then the folder. With "dir:{data}/b" and the folder "/d",
    // the mark is at 4: "dir:" and "/d" are appended, `from` becomes 10, and the last round adds
    // "/b". The search goes on behind the mark in `location`, not in `out`, so a folder whose own
    // name contains "{data}" is not expanded again.
    while (true) {
        const auto at = location.find(placeholder, from);
        // In the last round `at` is npos and the count is far larger than what is left; substr()
        // cuts it to the end of the text.
        out.append(location.substr(from, at - from));
        if (at == std::string_view::npos)
            break;
        out.append(folder);
        from = at + placeholder.size();
    }
    return out;
}

std::string Config::docstore_location(const std::filesystem::path& data_folder) const
{
    // The field itself stays unexpanded, so the same Config can be used with different data
    // folders.
    return expand_data_folder(docstore, data_folder);
}

std::string Config::storage_location(const std::filesystem::path& data_folder) const
{
    return expand_data_folder(storage, data_folder);
}

Result<Config> parse_config(std::string_view text, std::string_view origin)
{
    // The failure names only the byte: the parser's own message quotes the text it last read,
    // which could be part of a secret.
    auto parsed = engine::parse_json_text(text);
    if (!parsed)
        return make_error("config " + std::string(origin) + ": not valid JSON (" + parsed.error() + ")");
    const json& document = *parsed;
    if (!document.is_object())
        return make_error("config " + std::string(origin) + ": must be a JSON object, not " + document.type_name());

    // Starts from the defaults, and the loop touches only keys that are present, so "{}" yields a
    // default Config.
    Config config;
    // nlohmann's json keeps object members sorted by name. With several mistakes in a document,
    // the one reported is therefore the first by name, not the first in the file.
    for (const auto& [name, value] : document.items()) {
        // Bound again by name: clang 14 cannot capture a structured binding in a lambda.
        const std::string& key_name = name;
        const auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == key_name; });
        if (key == keys.end())
            return make_error("config " + std::string(origin) + ": unknown key \"" + name + "\"");
        // Returns at the first refused value. `config` is local, so a caller gets either a fully
        // checked Config or an error, not a half-filled one.
        TRY(apply(origin, *key, value, config));
    }
    return config;
}

Result<Config> load_config(const std::optional<std::filesystem::path>& path)
{
    if (!path)
        return Config{};
    // The overloads taking an error code report trouble through it instead of throwing, which
    // keeps this function free of filesystem exceptions here.
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec))
        return make_error("config file " + path->string() + " does not exist");
    // On POSIX systems a folder can be opened for reading and fails only at the read, so it is
    // told apart beforehand and gets a clearer text.
    if (std::filesystem::is_directory(*path, ec))
        return make_error("config file " + path->string() + " is a folder, not a file");
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return make_error("config file " + path->string() + " cannot be read: " + std::strerror(errno));
    std::ostringstream contents;
    // For an empty file this sets the fail state of `contents`, not of `in`, so an empty text goes
    // on to parse_config().
    contents << in.rdbuf();
    if (in.bad())
        return make_error("config file " + path->string() + " cannot be read");
    return parse_config(contents.str(), path->string());
}

} // namespace orv::platform
