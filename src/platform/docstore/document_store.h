#pragma once

#include "engine/main_thread.h"
#include "engine/result.h"
#include "platform/docstore/path.h"
#include "platform/docstore/query.h"
#include "platform/docstore/snapshot.h"
#include "platform/docstore/value.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orv::platform::docs {

enum class SetMode {
    // The document becomes exactly the given fields.
    Overwrite,
    // The given top-level fields replace the stored ones and the other stored fields stay; where
    // both the stored and the given value of a field are maps, they are merged the same way,
    // field by field, at every depth. A missing document is created.
    Merge,
};

enum class DependencyStatus {
    Available,          // the database is open, readable and writable
    UnavailableCorrupt, // the database file is damaged
    UnavailableReadOnly,// the database can be read but not written
    UnavailableOther,   // anything else (I/O error, the store was shut down, …)
};

// "available", "unavailable_corrupt", "unavailable_read_only", "unavailable_other".
const char* to_string(DependencyStatus status);

// Keeps a realtime listener running. Main thread only. Stopping is idempotent and immediate:
// after stop() (or the destructor) the listener's callback is never called again, not even for
// a snapshot that was already queued on the main thread. A default-constructed registration
// holds no listener.
class ListenerRegistration {
public:
    ListenerRegistration() = default;
    // For backends: `stop` is called once, on the main thread, when the listener is stopped.
    explicit ListenerRegistration(std::function<void()> stop) : m_stop(std::move(stop)) {}
    ~ListenerRegistration() { stop(); }
    ListenerRegistration(ListenerRegistration&& other) noexcept : m_stop(std::move(other.m_stop))
    {
        other.m_stop = nullptr;
    }
    ListenerRegistration& operator=(ListenerRegistration&& other) noexcept;
    ListenerRegistration(const ListenerRegistration&) = delete;
    ListenerRegistration& operator=(const ListenerRegistration&) = delete;

    void stop();
    bool active() const { return static_cast<bool>(m_stop); }

private:
    std::function<void()> m_stop;
};

// One write of a batch (DocumentStore::set_all_now).
struct DocumentWrite {
    DocumentPath path;
    Map fields;
    SetMode mode = SetMode::Overwrite;
};

using DocumentCallback = std::function<void(Result<DocumentSnapshot>)>;
using QueryCallback = std::function<void(Result<QuerySnapshot>)>;
using StatusCallback = std::function<void(Status)>;

// The app's document database: collections of documents, each a map of typed fields.
//
// Threads: call every method from the main thread (the thread that drains the MainThreadQueue
// given to the store). The asynchronous calls return at once; their callbacks always run later on
// the main thread, during a drain of that queue, never inside the call itself. The *_now calls
// block the calling thread until the answer is there; they are meant for tools and benchmarks.
//
// Failure: every failure (an invalid path, a document over the limits, a damaged database) comes
// back as the error of the callback's Result or Status, naming the path and the problem. A write
// that fails changes nothing.
//
// Ordering: callbacks of one store run in the order their calls were made. The listener snapshots
// caused by a write of this store are queued before that write's completion callback, so a caller
// that has seen the completion has also seen every snapshot the write caused.
class DocumentStore {
public:
    virtual ~DocumentStore() = default;

    // One-time read of a document; a missing document is a snapshot with `exists` false.
    virtual void get(DocumentPath path, DocumentCallback done) = 0;
    // One-time run of a query.
    virtual void get(Query query, QueryCallback done) = 0;
    // Every document of a collection, by id.
    void list(CollectionPath path, QueryCallback done) { get(Query(std::move(path)), std::move(done)); }

    // Realtime listeners. The first snapshot (the current result) is delivered on a coming drain;
    // after that a new complete snapshot is delivered after every change, by this process or by
    // another one, that changes the result, and only then. An invalid path or query is delivered
    // once as an error, after which the listener stays silent.
    [[nodiscard]] virtual ListenerRegistration listen(Query query, QueryCallback on_snapshot) = 0;
    [[nodiscard]] virtual ListenerRegistration listen(DocumentPath path, DocumentCallback on_snapshot) = 0;

    virtual void set(DocumentPath path, Map fields, SetMode mode, StatusCallback done) = 0;
    // Deleting a missing document succeeds.
    virtual void remove(DocumentPath path, StatusCallback done) = 0;

    // Whether the database can serve the app: Available, or why not.
    virtual void check_dependencies(std::function<void(DependencyStatus)> done) = 0;

    // Blocking forms of the calls above.
    virtual Result<DocumentSnapshot> get_now(const DocumentPath& path) = 0;
    virtual Result<QuerySnapshot> get_now(const Query& query) = 0;
    virtual Status set_now(const DocumentPath& path, Map fields, SetMode mode) = 0;
    virtual Status remove_now(const DocumentPath& path) = 0;
    // Applies every write or, when any of them fails, none (one transaction); the listeners hear
    // the outcome as one change.
    virtual Status set_all_now(std::vector<DocumentWrite> writes) = 0;
    // Every document of every collection, ordered by collection path and then id, as read at one
    // moment: for copying a whole store.
    virtual Result<std::vector<DocumentSnapshot>> all_documents_now() = 0;
    Result<QuerySnapshot> list_now(const CollectionPath& path) { return get_now(Query(path)); }
};

// Opens the store a location names:
//   "sqlite:PATH"      the embedded store, one SQLite file at PATH (its parent folders are
//                      created); several processes may open the same file at once.
//   "postgresql://…"   a PostgreSQL database (pg_document_store.h), in libpq's URI form with any of
//                      its parameters ("postgres://" too); the password never appears in an error.
//   "feed:http://…"    the change feed in front of such a database (feed/feed_document_store.h):
//                      reads and listeners only, over HTTP; it never connects in open().
// Fails with a text naming the location: unknown scheme, a file that is not a store database or
// is damaged, a folder that cannot be created, a server that cannot be reached. Runs on the
// calling thread, which becomes the store's main thread only through `main_thread` (callbacks are
// posted there).
Result<std::unique_ptr<DocumentStore>> open_document_store(std::string location,
                                                           engine::MainThreadQueue& main_thread);

// For the app, which starts whether or not its database can serve it: the store the location
// names or, when its file cannot be opened as a store (not a database, damaged, another
// program's, a folder that cannot be made), an offline store (offline_document_store.h) whose
// dependency check answers why. The file is then left exactly as it was. A PostgreSQL store is
// returned without waiting for its server: it connects in the background and, until it has, acts
// as during an outage. Fails only for a location that names no store (an unknown kind, no path, a
// malformed address), which is a mistake in the settings.
//
// Given a data folder, a PostgreSQL or a feed store comes with a replica on the device
// (replica/replicated_document_store.h) in `<data folder>/docstore-cache.sqlite`: its listeners
// answer at once with what was last delivered, marked from_cache, and then follow the server. The
// embedded SQLite store, on the device already, has none.
Result<std::unique_ptr<DocumentStore>> open_document_store_or_offline(std::string location,
                                                                      engine::MainThreadQueue& main_thread,
                                                                      const std::filesystem::path& data_folder = {});

} // namespace orv::platform::docs
