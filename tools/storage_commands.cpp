// The editors' tool's file storage commands: put-object, stat-object, copy-objects and serve.
#include "tools/bucket_sweep.h"
#include "tools/command.h"

#include "engine/main_thread.h"
#include "platform/config/config.h"
#include "platform/device/data_folder.h"
#include "engine/workers.h"
#include "platform/http/curl_http_client.h"
#include "platform/http/sha256.h"
#include "platform/storage/file_storage.h"
#include "platform/storage/local_bucket.h"
#include "platform/storage/s3_storage.h"
#include "platform/storage/storage_rest_server.h"
#include "platform/storage/storage_time.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

namespace orv::tools {

namespace {

int fail(const std::string& text)
{
    std::fprintf(stderr, "error: %s\n", text.c_str());
    return 1;
}

// The storage named by --storage, or the config's storage in the data folder; bucket and token
// always come from the config.
struct StorageSession {
    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 2};
    platform::CurlHttpClient http{workers};
    std::unique_ptr<platform::FileStorage> storage;

    Status open(const GlobalOptions& options)
    {
        std::optional<std::filesystem::path> config_path;
        if (options.config)
            config_path = *options.config;
        TRY_ASSIGN(config, platform::load_config(config_path));
        std::string location;
        if (options.storage) {
            location = *options.storage;
        } else {
            TRY_ASSIGN(data, platform::resolve_data_folder(std::nullopt));
            location = config.storage_location(data);
        }
        TRY_ASSIGN(opened, platform::open_file_storage(location, config.storage_bucket, config.storage_token,
                                                                 {config.storage_access_key_id, config.storage_secret_access_key}, http, workers));
        storage = std::move(opened);
        sweep_local_bucket(location);
        return {};
    }

    // Opens the storage and reads an object address (or a plain path in its bucket).
    Result<platform::StorageObjectRef> open_object(const GlobalOptions& options, const std::string& address)
    {
        TRY(open(options));
        return platform::StorageObjectRef::parse(address, storage->bucket());
    }

    Result<platform::ObjectMetadata> stat(const platform::StorageObjectRef& ref)
    {
        std::optional<Result<platform::ObjectMetadata>> answer;
        storage->metadata(ref, [&](Result<platform::ObjectMetadata> r) { answer.emplace(std::move(r)); });
        // The HTTP client gives up on a stalled transfer by itself, so this wait ends.
        while (!answer) {
            queue.wait_for_work(std::chrono::milliseconds(200));
            queue.drain();
        }
        return std::move(*answer);
    }
};

Result<std::string> metadata_json(const platform::ObjectMetadata& meta)
{
    TRY_ASSIGN(updated, platform::format_rfc3339_ms(meta.updated_ms));
    nlohmann::json out = {{"path", meta.path}, {"updated", updated}, {"updated_ms", meta.updated_ms}, {"size", meta.size}};
    if (!meta.etag.empty())
        out["etag"] = meta.etag;
    return out.dump();
}

int print_metadata(StorageSession& session, const platform::StorageObjectRef& ref)
{
    auto meta = session.stat(ref);
    if (!meta)
        return fail(meta.error());
    auto json = metadata_json(*meta);
    if (!json)
        return fail(json.error());
    std::printf("%s\n", json->c_str());
    return 0;
}

int put_object(const GlobalOptions& options, const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return fail("usage: put-object PATH FILE");
    StorageSession session;
    auto ref = session.open_object(options, args[0]);
    if (!ref)
        return fail(ref.error());
    if (ref->bucket != session.storage->bucket())
        return fail(ref->address() + ": objects can only be put into bucket \"" + session.storage->bucket() + "\"");
    if (auto ok = session.storage->put(ref->path, args[1]); !ok)
        return fail(ok.error());
    return print_metadata(session, *ref);
}

int stat_object(const GlobalOptions& options, const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return fail("usage: stat-object PATH");
    StorageSession session;
    auto ref = session.open_object(options, args[0]);
    if (!ref)
        return fail(ref.error());
    return print_metadata(session, *ref);
}

// Copies every object of the bucket folder named by --storage into an s3:// bucket, each under its
// path. An object whose copy already holds the same bytes (by the SHA-256 the copy was put with)
// is left alone, so running it again copies only what changed. One failed object does not stop
// the others; the counts say what happened and the exit status is 1 when any failed.
int copy_objects(const GlobalOptions& options, const std::vector<std::string>& args)
{
    const char* usage = "usage: copy-objects --to s3://BUCKET?endpoint=…&region=… (from --storage dir:FOLDER)";
    if (args.size() != 2 || args[0] != "--to")
        return fail(usage);
    if (!options.storage || options.storage->substr(0, 4) != "dir:" || options.storage->size() == 4)
        return fail(std::string("copy-objects copies a bucket folder: name it with --storage dir:FOLDER; ") + usage);
    std::optional<std::filesystem::path> config_path;
    if (options.config)
        config_path = *options.config;
    auto config = platform::load_config(config_path);
    if (!config)
        return fail(config.error());
    auto location = platform::S3Location::parse(args[1]);
    if (!location)
        return fail(location.error());
    auto keys = platform::resolve_storage_credentials(
        {config->storage_access_key_id, config->storage_secret_access_key});
    if (!keys)
        return fail(keys.error());

    // Temporaries of copies killed in the folder are no objects; they go first.
    sweep_local_bucket(*options.storage);
    const platform::LocalBucket source(options.storage->substr(4));
    auto paths = source.list();
    if (!paths)
        return fail(paths.error());

    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 1};
    platform::CurlHttpClient http{workers};
    platform::S3Storage target(*location, config->storage_bucket, *keys, http, queue);
    std::size_t copied = 0, unchanged = 0, failed = 0;
    for (const std::string& path : *paths) {
        auto outcome = [&]() -> Result<bool> {
            TRY_ASSIGN(file, source.object_file(path));
            TRY_ASSIGN(hash, platform::sha256_file_hex(file));
            TRY_ASSIGN(stored, target.stored_sha256(path));
            if (stored && *stored == hash)
                return false;
            TRY(target.put(path, file));
            return true;
        }();
        if (!outcome) {
            std::fprintf(stderr, "error: %s\n", outcome.error().c_str());
            ++failed;
        } else if (*outcome) {
            ++copied;
        } else {
            ++unchanged;
        }
    }
    nlohmann::json counts = {{"copied", copied}, {"unchanged", unchanged}, {"failed", failed}};
    std::printf("%s\n", counts.dump().c_str());
    return failed == 0 ? 0 : 1;
}

int serve(const GlobalOptions&, const std::vector<std::string>& args)
{
    platform::StorageRestServer::Options server_options;
    bool have_root = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i + 1 >= args.size() || (arg != "--root" && arg != "--port" && arg != "--host"))
            return fail("usage: serve --root DIR [--port N] [--host ADDRESS] (at \"" + arg + "\")");
        const std::string& value = args[++i];
        if (arg == "--root") {
            server_options.root = value;
            have_root = true;
        } else if (arg == "--host") {
            server_options.host = value;
        } else {
            int port = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
                return fail("--port \"" + value + "\" is not a port number (0 to 65535)");
            server_options.port = port;
        }
    }
    if (!have_root)
        return fail("usage: serve --root DIR [--port N] [--host ADDRESS]: --root is required");

    // The folder may hold temporary files of copies killed in it; they are removed before
    // serving. The server would not hand them out anyway, but they would stay for good.
    sweep_folder(server_options.root);
    auto server = platform::StorageRestServer::start(server_options);
    if (!server)
        return fail(server.error());
    // Scripts that start the server read this line to learn the port.
    std::printf("listening on %s\n", (*server)->base_url().c_str());
    std::fflush(stdout);
    (*server)->wait();
    return 0;
}

const bool registered = register_command({"put-object", "put-object PATH FILE", put_object}) &&
                        register_command({"stat-object", "stat-object PATH", stat_object}) &&
                        register_command({"copy-objects", "copy-objects --to s3://BUCKET?endpoint=…&region=… (from --storage dir:FOLDER)",
                                          copy_objects}) &&
                        register_command({"serve", "serve --root DIR [--port N] [--host 127.0.0.1]", serve});

} // namespace

} // namespace orv::tools
