// `orvessa-cloud feed`: the change feed in front of the document store, for many readers.
#include "engine/main_thread.h"
#include "platform/docstore/document_store.h"
#include "platform/docstore/postgres/pg_document_store.h"
#include "tools/command.h"
#include "tools/feed/feed_server.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace orv::tools {

namespace {

namespace docs = orv::platform::docs;

constexpr const char* usage =
    "feed [--port N] [--bind ADDRESS] [--read-from postgresql://…] [--listen-from postgresql://…] "
    "[--heartbeat SECONDS]";

int fail(const std::string& text, int status = 1)
{
    std::fprintf(stderr, "error: feed: %s\n", text.c_str());
    return status;
}

bool read_number(const std::string& text, int low, int high, int& out)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

int feed(const GlobalOptions& global, const std::vector<std::string>& args)
{
    feed::FeedOptions options;
    std::string read_from;
    std::string listen_from;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i + 1 >= args.size())
            return fail("usage: " + std::string(usage) + " (" + arg + " needs a value)", 2);
        const std::string& value = args[++i];
        int number = 0;
        if (arg == "--port" && read_number(value, 0, 65535, number)) {
            options.port = number;
        } else if (arg == "--heartbeat" && read_number(value, 1, 3600, number)) {
            options.heartbeat = std::chrono::seconds(number);
        } else if (arg == "--bind" && !value.empty()) {
            options.bind = value;
        } else if (arg == "--read-from" && !value.empty()) {
            read_from = value;
        } else if (arg == "--listen-from" && !value.empty()) {
            // Behind a pooler in transaction mode the notifications need a session of their own,
            // straight to the server.
            listen_from = value;
        } else {
            // The value is not repeated: it may be a database address with its password.
            return fail("usage: " + std::string(usage) + " (at " + arg + ")", 2);
        }
    }
    if (!global.docstore)
        return fail("name the database to serve with --docstore postgresql://…", 2);
    const std::string& location = *global.docstore;
    if (location.starts_with("feed:"))
        return fail("the feed serves a database, not another feed", 2);
    const bool server = location.starts_with("postgresql://") || location.starts_with("postgres://");
    if ((!read_from.empty() || !listen_from.empty()) && !server)
        return fail("--read-from and --listen-from need a postgresql:// database in --docstore", 2);

    engine::MainThreadQueue queue;
    std::unique_ptr<docs::DocumentStore> store;
    if (server) {
        // One store: one session runs the reads and the listeners' queries, one LISTENs, however
        // many readers come.
        docs::PgDocumentStore::Options store_options;
        store_options.read_from = read_from;
        store_options.listen_from = listen_from;
        auto opened =
            docs::PgDocumentStore::open(location, queue, docs::PgDocumentStore::Connect::Now, store_options);
        if (!opened)
            return fail(opened.error());
        store = std::move(*opened);
    } else {
        auto opened = docs::open_document_store(location, queue);
        if (!opened)
            return fail(opened.error());
        store = std::move(*opened);
    }
    auto started = feed::FeedServer::start(*store, queue, options);
    if (!started)
        return fail(started.error());
    // Scripts and tests that start the feed read this line to learn where it listens.
    std::printf("listening on %s\n", (*started)->base_url().c_str());
    std::fflush(stdout);
    (*started)->run();
    started->reset();
    std::printf("stopped\n");
    return 0;
}

const bool registered = register_command({"feed", usage, feed});

} // namespace

} // namespace orv::tools
