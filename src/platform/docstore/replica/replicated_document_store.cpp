#include "platform/docstore/replica/replicated_document_store.h"

#include "engine/log.h"
#include "platform/docstore/replica/replica_file.h"
#include "platform/docstore/worker_store.h"

#include <map>
#include <optional>

namespace orv::platform::docs {

namespace fs = std::filesystem;

bool is_lost_connection(const std::string& error)
{
    // The two ways the server store says it had no server to ask (pg_connection, pg_documents).
    return error.find("cannot reach the server") != std::string::npos ||
           error.find("connection to the server was lost") != std::string::npos;
}

// The replica's worker: the file and every call on it run there, in call order. The worker
// core's job queue and thread serve it; its store operations answer from the file and refuse
// writes, which only ever come from the server's answers through keep().
struct ReplicatedDocumentStore::Replica final : WorkerCore {
    Replica(fs::path f, engine::MainThreadQueue& m) : WorkerCore(m), path(std::move(f)) {}

    fs::path path;
    std::optional<ReplicaFile> file; // worker thread only
    bool failed = false;             // worker thread only: no usable file could be had

    // Worker thread.
    void open()
    {
        auto opened = ReplicaFile::open(path);
        if (!opened) {
            failed = true;
            engine::log().warning("document store replica: none this run, the server alone serves: " +
                                  opened.error());
            return;
        }
        file.emplace(std::move(*opened));
    }

    // A call on the file that failed: the file is not trusted again.
    void distrust(const std::string& why)
    {
        if (!file)
            return;
        file.reset();
        auto fresh = ReplicaFile::start_afresh(path, why);
        if (!fresh) {
            failed = true;
            engine::log().warning("document store replica: none from now on: " + fresh.error());
            return;
        }
        file.emplace(std::move(*fresh));
    }

    template <class T, class F>
    std::optional<T> answer(F call)
    {
        if (!file)
            return std::nullopt;
        auto result = call(*file);
        if (!result) {
            distrust(result.error());
            return std::nullopt;
        }
        return std::move(*result);
    }

    std::optional<QuerySnapshot> cached(const Query& query)
    {
        auto found = answer<std::optional<QuerySnapshot>>([&](ReplicaFile& f) { return f.run(query); });
        return found ? std::move(*found) : std::nullopt;
    }
    std::optional<DocumentSnapshot> cached(const DocumentPath& path_of)
    {
        auto found = answer<std::optional<DocumentSnapshot>>([&](ReplicaFile& f) { return f.read(path_of); });
        return found ? std::move(*found) : std::nullopt;
    }

    template <class Target, class Snapshot>
    void keep(const Target& target, const Snapshot& snapshot)
    {
        if (!file)
            return;
        Status kept = [&] {
            if constexpr (std::is_same_v<Target, Query>)
                return file->keep(target, snapshot);
            else
                return file->keep(snapshot);
        }();
        if (!kept) {
            // A lock another instance holds too long, a full disk: the next answer tries again.
            if (kept.error().find("database is locked") != std::string::npos ||
                kept.error().find("disk is full") != std::string::npos)
                engine::log().warning(kept.error());
            else
                distrust(kept.error());
        }
    }

    // The store operations of the worker core, for completeness: answers of the replica alone.
    Result<DocumentSnapshot> read(const DocumentPath& p) override
    {
        if (auto found = cached(p))
            return std::move(*found);
        return DocumentSnapshot{std::string(p.id()), p, false, {}, true};
    }
    Result<QuerySnapshot> run(const Query& query) override
    {
        if (auto found = cached(query))
            return std::move(*found);
        QuerySnapshot none;
        none.from_cache = true;
        return none;
    }
    Status write(const DocumentPath&, const Map&, SetMode) override { return refused(); }
    Status write_all(const std::vector<DocumentWrite>&) override { return refused(); }
    Status remove(const DocumentPath&) override { return refused(); }
    Result<std::vector<DocumentSnapshot>> all_documents() override { return refused(); }
    static Error refused() { return make_error("document store replica: written only with the server's answers"); }
};

// The listeners, on the main thread. A listener's cached answer is passed over once the server
// has answered it.
struct ReplicatedDocumentStore::Listeners {
    struct Entry {
        bool heard_server = false;
        ListenerRegistration server;
    };
    std::uint64_t next = 1;
    std::map<std::uint64_t, Entry> entries;
};

// The completions of the one-time calls, handed on in the order of the calls: each call takes a
// ticket, and an answer that arrives before those of earlier tickets waits for them. Main thread
// only. Held by every pending completion, so a store destroyed meanwhile still delivers them.
struct ReplicatedDocumentStore::InOrder {
    std::uint64_t next_ticket = 0;
    std::uint64_t next_due = 0;
    std::map<std::uint64_t, std::function<void()>> arrived;

    void complete(std::uint64_t ticket, std::function<void()> deliver)
    {
        arrived.emplace(ticket, std::move(deliver));
        while (!arrived.empty() && arrived.begin()->first == next_due) {
            auto node = arrived.extract(arrived.begin());
            ++next_due;
            node.mapped()();
        }
    }
};

template <class Callback>
Callback ReplicatedDocumentStore::in_order(Callback done)
{
    return [order = m_order, ticket = m_order->next_ticket++, done = std::move(done)](auto answer) mutable {
        order->complete(ticket, [done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    };
}

ReplicatedDocumentStore::ReplicatedDocumentStore(std::unique_ptr<DocumentStore> remote, fs::path replica_file,
                                                 engine::MainThreadQueue& main_thread)
    : m_remote(std::move(remote)),
      m_replica(std::make_shared<Replica>(std::move(replica_file), main_thread)),
      m_order(std::make_shared<InOrder>()),
      m_listeners(std::make_shared<Listeners>())
{
    m_replica->start_worker();
    // The file is opened (and checked) on the worker: the first cached answers wait for it, the
    // main thread never does.
    m_replica->submit([replica = m_replica.get()] { replica->open(); });
}

ReplicatedDocumentStore::~ReplicatedDocumentStore()
{
    m_listeners->entries.clear();
    m_remote.reset();
    m_replica->stop_worker();
}

template <class Target, class Snapshot>
ListenerRegistration ReplicatedDocumentStore::listen_to(Target target, std::function<void(Result<Snapshot>)> on_snapshot)
{
    auto callback = std::make_shared<std::function<void(Result<Snapshot>)>>(std::move(on_snapshot));
    const std::uint64_t id = m_listeners->next++;
    std::weak_ptr<Listeners> weak = m_listeners;
    auto& entry = m_listeners->entries[id];

    // Registered with the server store first: its answers are then never behind the replica's.
    entry.server = m_remote->listen(target, [weak, id, callback, target, replica = m_replica](Result<Snapshot> r) {
        auto listeners = weak.lock();
        if (!listeners)
            return;
        auto it = listeners->entries.find(id);
        if (it == listeners->entries.end())
            return;
        it->second.heard_server = true;
        if (r) {
            replica->submit([replica = replica.get(), target, snapshot = *r] { replica->keep(target, snapshot); });
        }
        const auto keep_alive = callback;
        (*keep_alive)(std::move(r));
    });

    m_replica->submit([replica = m_replica.get(), weak, id, callback, target, token = m_replica->tracked()]() mutable {
        auto found = replica->cached(target);
        replica->main.post(
            [weak, id, callback, found = std::move(found)]() mutable {
                auto listeners = weak.lock();
                if (!listeners || !found)
                    return;
                auto it = listeners->entries.find(id);
                if (it == listeners->entries.end() || it->second.heard_server)
                    return;
                const auto keep_alive = callback;
                (*keep_alive)(std::move(*found));
            },
            std::move(*token));
    });

    return ListenerRegistration([weak, id] {
        if (auto listeners = weak.lock())
            listeners->entries.erase(id);
    });
}

ListenerRegistration ReplicatedDocumentStore::listen(Query query, QueryCallback on_snapshot)
{
    return listen_to<Query, QuerySnapshot>(std::move(query), std::move(on_snapshot));
}

ListenerRegistration ReplicatedDocumentStore::listen(DocumentPath path, DocumentCallback on_snapshot)
{
    return listen_to<DocumentPath, DocumentSnapshot>(std::move(path), std::move(on_snapshot));
}

template <class Target, class Snapshot>
void ReplicatedDocumentStore::get_from(Target target, std::function<void(Result<Snapshot>)> done)
{
    m_remote->get(target, [target, done = in_order(std::move(done)), replica = m_replica](Result<Snapshot> r) mutable {
        if (r) {
            replica->submit([replica = replica.get(), target, snapshot = *r] { replica->keep(target, snapshot); });
            done(std::move(r));
            return;
        }
        if (!is_lost_connection(r.error())) {
            done(std::move(r));
            return;
        }
        replica->submit([replica = replica.get(), target, error = std::move(r).take_error(), done = std::move(done),
                         token = replica->tracked()]() mutable {
            auto found = replica->cached(target);
            replica->main.post(
                [found = std::move(found), error = std::move(error), done = std::move(done)]() mutable {
                    if (found)
                        done(std::move(*found));
                    else
                        done(std::move(error));
                },
                std::move(*token));
        });
    });
}

void ReplicatedDocumentStore::get(DocumentPath path, DocumentCallback done)
{
    get_from<DocumentPath, DocumentSnapshot>(std::move(path), std::move(done));
}

void ReplicatedDocumentStore::get(Query query, QueryCallback done)
{
    get_from<Query, QuerySnapshot>(std::move(query), std::move(done));
}

void ReplicatedDocumentStore::set(DocumentPath path, Map fields, SetMode mode, StatusCallback done)
{
    m_remote->set(std::move(path), std::move(fields), mode, in_order(std::move(done)));
}

void ReplicatedDocumentStore::remove(DocumentPath path, StatusCallback done)
{
    m_remote->remove(std::move(path), in_order(std::move(done)));
}

void ReplicatedDocumentStore::check_dependencies(std::function<void(DependencyStatus)> done)
{
    m_remote->check_dependencies(in_order(std::move(done)));
}

Result<DocumentSnapshot> ReplicatedDocumentStore::get_now(const DocumentPath& path) { return m_remote->get_now(path); }
Result<QuerySnapshot> ReplicatedDocumentStore::get_now(const Query& query) { return m_remote->get_now(query); }
Status ReplicatedDocumentStore::set_now(const DocumentPath& path, Map fields, SetMode mode)
{
    return m_remote->set_now(path, std::move(fields), mode);
}
Status ReplicatedDocumentStore::remove_now(const DocumentPath& path) { return m_remote->remove_now(path); }
Status ReplicatedDocumentStore::set_all_now(std::vector<DocumentWrite> writes)
{
    return m_remote->set_all_now(std::move(writes));
}
Result<std::vector<DocumentSnapshot>> ReplicatedDocumentStore::all_documents_now()
{
    return m_remote->all_documents_now();
}

void ReplicatedDocumentStore::flush_replica()
{
    m_replica->submit_and_wait([] { return 0; });
}

} // namespace orv::platform::docs
