#pragma once

#include "engine/lifetime.h"
#include "engine/main_thread.h"
#include "platform/docstore/document_store.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace orv::platform::docs {

// What a listener last delivered: an error text or a snapshot. Compared with the next result so
// that a listener only hears about changes to its own result.
using Outcome = std::variant<std::string, QuerySnapshot, DocumentSnapshot>;

template <class T>
Outcome to_outcome(Result<T> result)
{
    if (!result)
        return result.error();
    return std::move(*result);
}

// What the stores whose calls all run, in call order, on one worker thread of their own share:
// the job queue between the main thread and the worker, the worker's loop, and both halves of the
// listeners. A backend derives from it, gives the operations below, which only its worker runs,
// and fills in the few hooks where the backends differ: when the worker wakes by itself, what
// news of other connections' commits it is given, and when a listener cannot be answered.
//
// Callbacks never leave the main thread: the worker names a listener by id, and a delivery whose
// id is gone (stopped) is dropped.
class WorkerCore {
public:
    explicit WorkerCore(engine::MainThreadQueue& main_thread) : main(main_thread) {}
    virtual ~WorkerCore() = default;
    WorkerCore(const WorkerCore&) = delete;
    WorkerCore& operator=(const WorkerCore&) = delete;

    // Worker thread only.
    virtual Result<DocumentSnapshot> read(const DocumentPath& path) = 0;
    virtual Result<QuerySnapshot> run(const Query& query) = 0;
    // A write re-runs, before it returns, the listeners it may have changed.
    virtual Status write(const DocumentPath& path, const Map& fields, SetMode mode) = 0;
    virtual Status write_all(const std::vector<DocumentWrite>& writes) = 0;
    virtual Status remove(const DocumentPath& path) = 0;
    virtual Result<std::vector<DocumentSnapshot>> all_documents() = 0;
    // Takes the listener in and runs it for its first snapshot; and lets it go.
    void add_listener(std::uint64_t id, std::variant<Query, DocumentPath> target);
    void remove_listener(std::uint64_t id);

    // Any thread.
    void submit(std::function<void()> job);
    template <class F>
    auto submit_and_wait(F work) -> decltype(work())
    {
        std::promise<decltype(work())> promise;
        auto future = promise.get_future();
        submit([&] { promise.set_value(work()); });
        return future.get();
    }
    // Marks a job whose answer the main thread is waiting for, so a virtual-clock engine does not
    // run ahead of it. Shared because the job queue holds copyable functions.
    std::shared_ptr<engine::MainThreadQueue::WorkToken> tracked();

    // Main thread, from the backend's open(), once the core is complete: starts the worker.
    void start_worker();
    // Main thread, from the backend's destructor: the calls already made are finished (their
    // callbacks are still posted), then the worker is joined. The hooks are not called after it.
    void stop_worker();

    // Worker thread: hands a listener's new result to its callback on the main thread.
    void deliver(std::uint64_t id, Outcome outcome);

    // Main thread.
    std::uint64_t add_callback(QueryCallback callback);
    std::uint64_t add_callback(DocumentCallback callback);
    ListenerRegistration registration(std::uint64_t id);

    engine::MainThreadQueue& main;

protected:
    using Clock = std::chrono::steady_clock;

    // The worker's half of a listener.
    struct Listener {
        std::variant<Query, DocumentPath> target;
        std::optional<Outcome> last;
        // Not run since the store could not answer (see the hooks below): run again once it can.
        bool stale = false;
    };
    // Worker thread only.
    std::map<std::uint64_t, Listener> listeners;

    // Worker thread. Right after a write through this store committed, before its completion is
    // posted: the listeners it may have changed are run again, so the caller sees their snapshots
    // first. (A backend that hears of commits passes over its own, or never sees them.)
    void after_write(const DocumentPath& path);
    // Runs the listener's query or read and delivers the result if it changed.
    void evaluate(std::uint64_t id, Listener& listener);
    void deliver_if_changed(std::uint64_t id, Listener& listener, Outcome outcome);

    // Any thread: makes `change` to what news_waiting() and take_news() read, under the queue's
    // lock, and wakes the worker.
    template <class F>
    void signal(F change)
    {
        {
            std::lock_guard lock(m_mutex);
            change();
        }
        m_wake.notify_one();
    }

    // The hooks, all called on the worker. Under the queue's lock: when the worker wakes by itself
    // if nothing arrives (never, by default); whether news given through signal() waits; and
    // taking that news, right after the worker woke.
    virtual std::optional<Clock::time_point> wake_at() { return std::nullopt; }
    virtual bool news_waiting() const { return false; }
    virtual void take_news() {}
    // Without the lock, after each batch of jobs: acting on the news taken.
    virtual void after_jobs() {}
    // Without the lock, when a listener is taken in, before its first run.
    virtual void listener_added() {}
    // Whether a listener can be run now; one that cannot is marked stale and left as it was.
    virtual bool can_answer() { return true; }
    // Whether an error a listener's run met means the store has no answer at the moment (a lost
    // connection) rather than a result to deliver; the listener is then marked stale and keeps
    // what it last delivered.
    virtual bool is_no_answer(const std::string& /*error*/) { return false; }

private:
    void serve();

    // The job queue.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;

    // Main thread only.
    std::uint64_t m_next_listener = 1;
    std::map<std::uint64_t, std::shared_ptr<QueryCallback>> m_query_callbacks;
    std::map<std::uint64_t, std::shared_ptr<DocumentCallback>> m_document_callbacks;
    // Ends with the core: a delivery or a listener's stop that comes later finds no core to call.
    // Checked on the main thread only, where the core is destroyed.
    engine::Lifetime m_lifetime;
};

// The worker's operations of a backend whose documents live in a `Docs` (read, run, write,
// write_all, remove and all_documents, as the SQLite and the PostgreSQL documents give them).
template <class Docs>
class DocumentsCore : public WorkerCore {
public:
    DocumentsCore(std::unique_ptr<Docs> documents, engine::MainThreadQueue& main_thread)
        : WorkerCore(main_thread), docs(std::move(documents))
    {
    }

    Result<DocumentSnapshot> read(const DocumentPath& path) override { return docs->read(path); }
    Result<QuerySnapshot> run(const Query& query) override { return docs->run(query); }
    Result<std::vector<DocumentSnapshot>> all_documents() override { return docs->all_documents(); }
    Status write(const DocumentPath& path, const Map& fields, SetMode mode) override
    {
        auto status = docs->write(path, fields, mode);
        if (status)
            after_write(path);
        return status;
    }
    Status write_all(const std::vector<DocumentWrite>& writes) override
    {
        auto status = docs->write_all(writes);
        if (status) {
            // A listener touched by several writes of the batch is run once per write, but it
            // hears one snapshot: the first run already sees the whole batch.
            for (const auto& w : writes)
                after_write(w.path);
        }
        return status;
    }
    Status remove(const DocumentPath& path) override
    {
        auto status = docs->remove(path);
        if (status)
            after_write(path);
        return status;
    }

    std::unique_ptr<Docs> docs; // worker thread only, once started
};

// The DocumentStore calls of such a store, answered from its core on the worker. The backend
// adds its dependency check and, in its destructor, stops its threads.
class WorkerStore : public DocumentStore {
public:
    void get(DocumentPath path, DocumentCallback done) override;
    void get(Query query, QueryCallback done) override;
    [[nodiscard]] ListenerRegistration listen(Query query, QueryCallback on_snapshot) override;
    [[nodiscard]] ListenerRegistration listen(DocumentPath path, DocumentCallback on_snapshot) override;
    void set(DocumentPath path, Map fields, SetMode mode, StatusCallback done) override;
    void remove(DocumentPath path, StatusCallback done) override;

    Result<DocumentSnapshot> get_now(const DocumentPath& path) override;
    Result<QuerySnapshot> get_now(const Query& query) override;
    Status set_now(const DocumentPath& path, Map fields, SetMode mode) override;
    Status remove_now(const DocumentPath& path) override;
    Status set_all_now(std::vector<DocumentWrite> writes) override;
    Result<std::vector<DocumentSnapshot>> all_documents_now() override;

    using DocumentStore::get;
    using DocumentStore::get_now;

protected:
    explicit WorkerStore(std::shared_ptr<WorkerCore> core) : m_worker(std::move(core)) {}

private:
    std::shared_ptr<WorkerCore> m_worker;
};

} // namespace orv::platform::docs
