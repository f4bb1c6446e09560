/*
 * Picks and opens the backend that a location string names, and holds the small pieces that the
 * backends share. A location is tested for a server prefix, then for the feed prefix, and what is
 * left must be a "sqlite:" path, so an unknown kind is refused by sqlite_file() in both open
 * functions. open_document_store() passes on the failure of whichever backend it tried.
 * open_document_store_or_offline() turns a failed SQLite open into an offline store and, given a
 * data folder, wraps a server or feed store in a replica.
 */
#include "platform/docstore/document_store.h"

#include "platform/docstore/feed/feed_document_store.h"
#include "platform/docstore/offline_document_store.h"
#include "platform/docstore/postgres/pg_document_store.h"
#include "platform/docstore/replica/replica_file.h"
#include "platform/docstore/replica/replicated_document_store.h"
#include "platform/docstore/sqlite/sqlite_document_store.h"

namespace orv::platform::docs {

// The switch has no default, and the return after it answers for a value outside the enumerators,
// so the function has a result for every input.
const char* to_string(DependencyStatus status)
{
    switch (status) {
    case DependencyStatus::Available:
        return "available";
    case DependencyStatus::UnavailableCorrupt:
        return "unavailable_corrupt";
    case DependencyStatus::UnavailableReadOnly:
        return "unavailable_read_only";
    case DependencyStatus::UnavailableOther:
        return "unavailable_other";
    }
    return "unavailable_other";
}

ListenerRegistration& ListenerRegistration::operator=(ListenerRegistration&& other) noexcept
{
    // Without this test, assigning a registration to itself would stop the very listener it is
    // meant to keep.
    if (this != &other) {
        // The listener held so far ends before the new one is taken over; otherwise its stop
        // function would be overwritten and never run.
        stop();
        m_stop = std::move(other.m_stop);
        // A moved-from std::function is left in an unspecified state, so it is emptied by hand;
        // the destructor of `other` must not stop the listener that now belongs here.
        other.m_stop = nullptr;
    }
    return *this;
}

void ListenerRegistration::stop()
{
    // Cleared before the call so that a stop function that ends up here again does nothing.
    auto stop_fn = std::move(m_stop);
    m_stop = nullptr;
    if (stop_fn)
        stop_fn();
}

namespace {

bool names_server(const std::string& location)
{
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

bool names_feed(const std::string& location) { return location.starts_with("feed:"); }

// The file named by a "sqlite:" location; every other kind of location is refused.
Result<std::string> sqlite_file(const std::string& location)
{
    constexpr std::string_view sqlite_scheme = "sqlite:";
    // The prefix must match exactly, in lower case: "sqlite:data/a.db" gives "data/a.db", while
    // "SQLite:data/a.db" falls through to the unknown kind.
    if (location.starts_with(sqlite_scheme)) {
        std::string file = location.substr(sqlite_scheme.size());
        if (file.empty())
            return make_error("document store location '" + location + "': no file path after 'sqlite:'");
        return file;
    }
    // The location is not echoed: a database address may carry a password.
    return make_error("document store location: unknown kind; expected sqlite:PATH, postgresql://… or feed:http://…");
}

} // namespace

Result<std::unique_ptr<DocumentStore>> open_document_store(std::string location, engine::MainThreadQueue& main_thread)
{
    if (names_server(location)) {
        TRY_ASSIGN(server, PgDocumentStore::open(location, main_thread));
        return std::unique_ptr<DocumentStore>(std::move(server));
    }
    if (names_feed(location)) {
        TRY_ASSIGN(feed, FeedDocumentStore::open(location, main_thread));
        return std::unique_ptr<DocumentStore>(std::move(feed));
    }
    TRY_ASSIGN(file, sqlite_file(location));
    TRY_ASSIGN(store, SqliteDocumentStore::open(file, main_thread));
    return std::unique_ptr<DocumentStore>(std::move(store));
}

Result<std::unique_ptr<DocumentStore>> open_document_store_or_offline(std::string location,
                                                                      engine::MainThreadQueue& main_thread,
                                                                      const std::filesystem::path& data_folder)
{
    if (names_server(location)) {
        // TRY_ASSIGN still returns early here, so an address that open() refuses fails the call
        // and does not become an offline store.
        TRY_ASSIGN(server, PgDocumentStore::open(location, main_thread, PgDocumentStore::Connect::InBackground));
        if (data_folder.empty())
            return std::unique_ptr<DocumentStore>(std::move(server));
        return std::unique_ptr<DocumentStore>(std::make_unique<ReplicatedDocumentStore>(
            std::move(server), data_folder / ReplicaFile::file_name, main_thread));
    }
    if (names_feed(location)) {
        // Never connects here, like a server store in the background.
        TRY_ASSIGN(feed, FeedDocumentStore::open(location, main_thread));
        if (data_folder.empty())
            return std::unique_ptr<DocumentStore>(std::move(feed));
        return std::unique_ptr<DocumentStore>(std::make_unique<ReplicatedDocumentStore>(
            std::move(feed), data_folder / ReplicaFile::file_name, main_thread));
    }
    // Outside the offline fallback on purpose: a location that names no store returns its error to
    // the caller, and only a failure to open the named file leads to the offline store.
    TRY_ASSIGN(file, sqlite_file(location));
    // Starts as the general reason, which stands unless open() writes a more precise one through
    // the pointer.
    DependencyStatus why = DependencyStatus::UnavailableOther;
    auto store = SqliteDocumentStore::open(file, main_thread, SqliteDocumentStore::default_poll_interval, &why);
    if (!store)
        return std::unique_ptr<DocumentStore>(
            std::make_unique<OfflineDocumentStore>(std::move(store).take_error(), why, main_thread));
    return std::unique_ptr<DocumentStore>(std::move(*store));
}

} // namespace orv::platform::docs
