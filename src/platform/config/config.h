#pragma once

#include "engine/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// The two house adverts the ad service shows in place of an ad network. Each picture is a local
// JPEG path or an http(s) address; an empty text means that advert has no picture.
struct HouseAds {
    std::string banner_image;
    std::string interstitial_image;

    bool operator==(const HouseAds&) const = default;
};

// The settings of one deployment, read once at start-up from the JSON config file. A default-
// constructed Config holds the built-in defaults; secrets (`appKey`, `storage_token`, the storage
// keys) have no
// built-in value and stay empty until a config file supplies them. The field names are the keys
// of the config file, so `appKey` keeps the spelling the ad network code knows it by.
struct Config {
    // Addresses the screens open or share, and the texts that show them.
    std::string share_link_url = "https://orvessa.app/abre/app";
    std::string bible_update_link_url = "https://cendral.app/abre/app";
    std::string site_url = "https://orvessa.app";
    std::string bible_site_url = "https://cendral.app";
    std::string site_display_text = "orvessa.app";
    std::string bible_site_display_text = "cendral.app";
    std::string social_page_url = "https://www.facebook.com/orvessa.app";

    // Content the app downloads.
    std::string bible_database_url = "https://orvessa.app/dados/NVI.sqlite";
    std::string sample_cover_url = "https://orvessa.app/imagens/capa_exemplo.jpg";

    // The ad network's application key: 48 lowercase hexadecimal digits. Secret.
    std::string appKey;

    // The storage service's public download endpoint (host, optionally ":port"), the bucket of
    // the PDF editions and the download token in UUID form. The token is secret.
    std::string storage_host = "storage.orvessa.app";
    std::string storage_bucket = "orvessa-licoes";
    std::string storage_token;
    // The keys requests to an s3:// storage are signed with; secret. The app needs only a key
    // that may read the bucket; the editors' tool one that may write it. Empty: the environment's
    // AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY.
    std::string storage_access_key_id;
    std::string storage_secret_access_key;

    // Where the document store and the file storage live. "{data}" stands for the data folder
    // and is expanded by docstore_location() / storage_location().
    std::string docstore = "sqlite:{data}/cloud/docstore.sqlite";
    std::string storage = "dir:{data}/cloud/bucket";

    // The running platform as the screens see it: "other" or "iPhone".
    std::string platform = "other";

    // Shows the catalogue seeding and the day-content writer controls meant for editors.
    bool editor_tools = false;

    HouseAds house_ads;

    // How a run without a user answers the notification permission prompt: "allow", "deny" or
    // "provisional"; empty waits for the user (the window's buttons, or a script's `permission`).
    std::string notification_permission;

    // The locations with "{data}" replaced by the given data folder.
    std::string docstore_location(const std::filesystem::path& data_folder) const;
    std::string storage_location(const std::filesystem::path& data_folder) const;

    bool operator==(const Config&) const = default;
};

// Replaces every "{data}" in a location with the data folder's path.
std::string expand_data_folder(std::string_view location, const std::filesystem::path& data_folder);

// Reads the config file at `path`, or returns the defaults when no path is given. Keys the file
// leaves out keep their defaults. Fails, without throwing, when the named file is missing or
// unreadable, is not a JSON object, has a key this build does not know (the error names it), or
// has a value of the wrong type or form (the error names the key and the value, except for the
// secrets, whose value is never put in an error text or a log line). Any thread.
Result<Config> load_config(const std::optional<std::filesystem::path>& path);

// The same checks on a config document already in memory; `origin` names it in error texts.
Result<Config> parse_config(std::string_view text, std::string_view origin);

} // namespace orv::platform
