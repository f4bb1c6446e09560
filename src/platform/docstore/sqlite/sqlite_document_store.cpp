#include "platform/docstore/sqlite/sqlite_document_store.h"

#include "engine/log.h"
#include "platform/docstore/sqlite/commit_watch.h"
#include "platform/docstore/sqlite/sqlite_documents.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

namespace orv::platform::docs {

namespace {

// What a listener last delivered: an error text or a snapshot. Compared with the next result so
// that a listener only hears about changes to its own result.
using Outcome = std::variant<std::string, QuerySnapshot, DocumentSnapshot>;

template <class T>
Result<T> to_result(const Outcome& outcome)
{
    if (const auto* error = std::get_if<std::string>(&outcome))
        return make_error(*error);
    return std::get<T>(outcome);
}

template <class T>
Outcome to_outcome(Result<T> result)
{
    if (!result)
        return result.error();
    return std::move(*result);
}

} // namespace

namespace {
// Marks a job whose answer the main thread is waiting for, so a virtual-clock engine does not run
// ahead of it. Shared because the job queue holds copyable functions.
std::shared_ptr<engine::MainThreadQueue::WorkToken> tracked(engine::MainThreadQueue& queue)
{
    return std::make_shared<engine::MainThreadQueue::WorkToken>(queue.track());
}
} // namespace

struct SqliteDocumentStore::Core {
    Core(std::unique_ptr<SqliteDocuments> d, engine::MainThreadQueue& m, std::chrono::milliseconds p)
        : docs(std::move(d)), main(m), poll(p)
    {
    }

    std::unique_ptr<SqliteDocuments> docs; // worker thread only, once started
    engine::MainThreadQueue& main;
    std::chrono::milliseconds poll;
    std::weak_ptr<Core> self;

    // The job queue between the main thread and the worker.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    // Set by the commit watch; while it is there, the worker looks at the data version at the
    // poll pace only for a short while after the files changed, and otherwise sleeps.
    bool files_changed = false;
    std::unique_ptr<CommitWatch> commit_watch;
    std::thread worker;

    // Worker thread only.
    struct Listener {
        std::variant<Query, DocumentPath> target;
        std::optional<Outcome> last;
    };
    std::map<std::uint64_t, Listener> listeners;
    std::int64_t data_version = 0;

    // Main thread only. Callbacks never leave the main thread: the worker names a listener by
    // id, and a delivery whose id is gone (stopped) is dropped.
    std::uint64_t next_listener = 1;
    std::map<std::uint64_t, std::shared_ptr<QueryCallback>> query_callbacks;
    std::map<std::uint64_t, std::shared_ptr<DocumentCallback>> document_callbacks;

    void submit(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    template <class F>
    auto submit_and_wait(F work) -> decltype(work())
    {
        std::promise<decltype(work())> promise;
        auto future = promise.get_future();
        submit([&] { promise.set_value(work()); });
        return future.get();
    }

    void files_touched()
    {
        {
            std::lock_guard lock(mutex);
            files_changed = true;
        }
        wake.notify_one();
    }

    // How long the worker may sleep before it looks for other connections' commits again.
    std::chrono::milliseconds next_look(std::chrono::steady_clock::time_point now,
                                        std::chrono::steady_clock::time_point keep_looking_until) const
    {
        if (!commit_watch || now < keep_looking_until)
            return poll;
        return SqliteDocumentStore::watched_poll_interval;
    }

    void run()
    {
        if (auto v = docs->data_version())
            data_version = *v;
        auto keep_looking_until = std::chrono::steady_clock::time_point{};
        std::unique_lock lock(mutex);
        while (true) {
            auto ready = [&] { return stopping || files_changed || !jobs.empty(); };
            if (listeners.empty())
                wake.wait(lock, ready);
            else
                wake.wait_for(lock, next_look(std::chrono::steady_clock::now(), keep_looking_until), ready);
            if (std::exchange(files_changed, false))
                keep_looking_until = std::chrono::steady_clock::now() + SqliteDocumentStore::look_after_change;
            std::deque<std::function<void()>> batch;
            batch.swap(jobs);
            const bool stop = stopping;
            lock.unlock();
            for (auto& job : batch)
                job();
            batch.clear();
            poll_for_commits();
            lock.lock();
            if (stop && jobs.empty())
                break;
        }
    }

    // Re-runs every listener when another connection committed since the last look.
    void poll_for_commits()
    {
        if (listeners.empty())
            return;
        auto version = docs->data_version();
        if (!version) {
            // A damaged or vanished file: each listener hears the error once.
            for (auto& [id, listener] : listeners)
                deliver_if_changed(id, listener, version.error());
            return;
        }
        if (*version == data_version)
            return;
        data_version = *version;
        for (auto& [id, listener] : listeners)
            evaluate(id, listener);
    }

    // After a write by this store: its own commits do not move its data version, so the
    // listeners the write can affect are re-run directly.
    void after_write(const DocumentPath& path)
    {
        const CollectionPath parent = path.parent();
        for (auto& [id, listener] : listeners) {
            const bool affected = std::visit(
                [&](const auto& target) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(target)>, Query>)
                        return target.collection == parent;
                    else
                        return target == path;
                },
                listener.target);
            if (affected)
                evaluate(id, listener);
        }
    }

    void evaluate(std::uint64_t id, Listener& listener)
    {
        Outcome outcome = std::visit(
            [&](const auto& target) -> Outcome {
                if constexpr (std::is_same_v<std::decay_t<decltype(target)>, Query>)
                    return to_outcome(docs->run(target));
                else
                    return to_outcome(docs->read(target));
            },
            listener.target);
        deliver_if_changed(id, listener, std::move(outcome));
    }

    void deliver_if_changed(std::uint64_t id, Listener& listener, Outcome outcome)
    {
        if (listener.last && *listener.last == outcome)
            return;
        listener.last = outcome;
        main.post([weak = self, id, outcome = std::move(outcome)] {
            auto core = weak.lock();
            if (!core)
                return;
            if (auto it = core->query_callbacks.find(id); it != core->query_callbacks.end()) {
                // Held by a copy of the pointer: the callback may stop its own listener.
                auto callback = it->second;
                (*callback)(to_result<QuerySnapshot>(outcome));
            } else if (auto dit = core->document_callbacks.find(id); dit != core->document_callbacks.end()) {
                auto callback = dit->second;
                (*callback)(to_result<DocumentSnapshot>(outcome));
            }
        });
    }

    std::uint64_t add_listener(std::variant<Query, DocumentPath> target)
    {
        const std::uint64_t id = next_listener++;
        submit([this, id, target = std::move(target), token = tracked(main)]() mutable {
            auto [it, inserted] = listeners.emplace(id, Listener{std::move(target), std::nullopt});
            evaluate(id, it->second);
        });
        return id;
    }

    ListenerRegistration registration(std::uint64_t id)
    {
        return ListenerRegistration([weak = self, id] {
            auto core = weak.lock();
            if (!core)
                return;
            core->query_callbacks.erase(id);
            core->document_callbacks.erase(id);
            core->submit([raw = core.get(), id] { raw->listeners.erase(id); });
        });
    }

    Status write(const DocumentPath& path, const Map& fields, SetMode mode)
    {
        auto status = docs->write(path, fields, mode);
        if (status)
            after_write(path);
        return status;
    }

    Status write_all(const std::vector<DocumentWrite>& writes)
    {
        auto status = docs->write_all(writes);
        if (status) {
            // A listener touched by several writes of the batch is re-run once per write, but it
            // hears one snapshot: the first re-run already sees the whole batch.
            for (const auto& w : writes)
                after_write(w.path);
        }
        return status;
    }

    Status remove(const DocumentPath& path)
    {
        auto status = docs->remove(path);
        if (status)
            after_write(path);
        return status;
    }
};

Result<std::unique_ptr<SqliteDocumentStore>> SqliteDocumentStore::open(const std::filesystem::path& file,
                                                                       engine::MainThreadQueue& main_thread,
                                                                       std::chrono::milliseconds poll_interval,
                                                                       DependencyStatus* why)
{
    TRY_ASSIGN(docs, SqliteDocuments::open(file, why));
    auto core = std::make_shared<Core>(std::move(docs), main_thread, poll_interval);
    core->self = core;
    core->commit_watch = CommitWatch::start(file, [raw = core.get()] { raw->files_touched(); });
    core->worker = std::thread([raw = core.get()] { raw->run(); });
    return std::unique_ptr<SqliteDocumentStore>(new SqliteDocumentStore(std::move(core)));
}

SqliteDocumentStore::SqliteDocumentStore(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

SqliteDocumentStore::~SqliteDocumentStore()
{
    // The watch calls into the core; it goes first.
    m_core->commit_watch.reset();
    {
        std::lock_guard lock(m_core->mutex);
        m_core->stopping = true;
    }
    m_core->wake.notify_one();
    m_core->worker.join();
}

void SqliteDocumentStore::get(DocumentPath path, DocumentCallback done)
{
    m_core->submit([core = m_core.get(), path = std::move(path), done = std::move(done),
                    token = tracked(m_core->main)]() mutable {
        core->main.post([result = core->docs->read(path), done = std::move(done)]() mutable { done(std::move(result)); },
                        std::move(*token));
    });
}

void SqliteDocumentStore::get(Query query, QueryCallback done)
{
    m_core->submit([core = m_core.get(), query = std::move(query), done = std::move(done),
                    token = tracked(m_core->main)]() mutable {
        core->main.post([result = core->docs->run(query), done = std::move(done)]() mutable { done(std::move(result)); },
                        std::move(*token));
    });
}

ListenerRegistration SqliteDocumentStore::listen(Query query, QueryCallback on_snapshot)
{
    const std::uint64_t id = m_core->next_listener;
    m_core->query_callbacks.emplace(id, std::make_shared<QueryCallback>(std::move(on_snapshot)));
    m_core->add_listener(std::move(query));
    return m_core->registration(id);
}

ListenerRegistration SqliteDocumentStore::listen(DocumentPath path, DocumentCallback on_snapshot)
{
    const std::uint64_t id = m_core->next_listener;
    m_core->document_callbacks.emplace(id, std::make_shared<DocumentCallback>(std::move(on_snapshot)));
    m_core->add_listener(std::move(path));
    return m_core->registration(id);
}

void SqliteDocumentStore::set(DocumentPath path, Map fields, SetMode mode, StatusCallback done)
{
    m_core->submit([core = m_core.get(), path = std::move(path), fields = std::move(fields), mode,
                    done = std::move(done), token = tracked(m_core->main)]() mutable {
        core->main.post([status = core->write(path, fields, mode), done = std::move(done)]() mutable {
            if (done)
                done(std::move(status));
        }, std::move(*token));
    });
}

void SqliteDocumentStore::remove(DocumentPath path, StatusCallback done)
{
    m_core->submit([core = m_core.get(), path = std::move(path), done = std::move(done),
                    token = tracked(m_core->main)]() mutable {
        core->main.post([status = core->remove(path), done = std::move(done)]() mutable {
            if (done)
                done(std::move(status));
        }, std::move(*token));
    });
}

void SqliteDocumentStore::check_dependencies(std::function<void(DependencyStatus)> done)
{
    m_core->submit([core = m_core.get(), done = std::move(done), token = tracked(m_core->main)]() mutable {
        const DependencyStatus status = core->docs->check();
        // The app's log says only that the check failed and how; which file it was goes to the
        // log file for whoever looks into it.
        if (status != DependencyStatus::Available)
            engine::log().debug(std::string("document store '") + core->docs->file().string() +
                                "' unavailable: " + to_string(status));
        core->main.post([status, done = std::move(done)] { done(status); }, std::move(*token));
    });
}

Result<DocumentSnapshot> SqliteDocumentStore::get_now(const DocumentPath& path)
{
    return m_core->submit_and_wait([&] { return m_core->docs->read(path); });
}

Result<QuerySnapshot> SqliteDocumentStore::get_now(const Query& query)
{
    return m_core->submit_and_wait([&] { return m_core->docs->run(query); });
}

Status SqliteDocumentStore::set_now(const DocumentPath& path, Map fields, SetMode mode)
{
    return m_core->submit_and_wait([&] { return m_core->write(path, fields, mode); });
}

Status SqliteDocumentStore::set_all_now(std::vector<DocumentWrite> writes)
{
    return m_core->submit_and_wait([&] { return m_core->write_all(writes); });
}

Status SqliteDocumentStore::remove_now(const DocumentPath& path)
{
    return m_core->submit_and_wait([&] { return m_core->remove(path); });
}

Result<std::vector<DocumentSnapshot>> SqliteDocumentStore::all_documents_now()
{
    return m_core->submit_and_wait([&] { return m_core->docs->all_documents(); });
}

} // namespace orv::platform::docs
