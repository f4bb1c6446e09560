// The editors' tool's file storage commands: put-object, stat-object and serve.
#include "tools/bucket_sweep.h"
#include "tools/command.h"

#include "engine/main_thread.h"
#include "platform/config/config.h"
#include "platform/device/data_folder.h"
#include "engine/workers.h"
#include "platform/http/curl_http_client.h"
#include "platform/storage/file_storage.h"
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
                        register_command({"serve", "serve --root DIR [--port N] [--host 127.0.0.1]", serve});

} // namespace

} // namespace orv::tools
