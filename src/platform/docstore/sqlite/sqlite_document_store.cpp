#include "platform/docstore/sqlite/sqlite_document_store.h"

#include "engine/log.h"
#include "platform/docstore/sqlite/commit_watch.h"
#include "platform/docstore/sqlite/sqlite_documents.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

namespace orv::platform::docs {

struct SqliteDocumentStore::Core final : DocumentsCore<SqliteDocuments> {
    Core(std::unique_ptr<SqliteDocuments> d, engine::MainThreadQueue& m, std::chrono::milliseconds p)
        : DocumentsCore(std::move(d), m), poll(p)
    {
    }

    std::chrono::milliseconds poll;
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

    void serve()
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
    void after_write(const DocumentPath& path) override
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
        deliver(id, std::move(outcome));
    }

    void add_listener(std::uint64_t id, std::variant<Query, DocumentPath> target) override
    {
        auto [it, inserted] = listeners.emplace(id, Listener{std::move(target), std::nullopt});
        evaluate(id, it->second);
    }

    void remove_listener(std::uint64_t id) override { listeners.erase(id); }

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
    core->worker = std::thread([raw = core.get()] { raw->serve(); });
    return std::unique_ptr<SqliteDocumentStore>(new SqliteDocumentStore(std::move(core)));
}

SqliteDocumentStore::SqliteDocumentStore(std::shared_ptr<Core> core) : WorkerStore(core), m_core(std::move(core)) {}

SqliteDocumentStore::~SqliteDocumentStore()
{
    // The worker reads whether there is a watch each time it decides how long to sleep, so the
    // watch may only go once the worker has stopped. Its callback only touches the queue, which
    // outlives both.
    m_core->stop_worker(m_core->worker);
    m_core->commit_watch.reset();
}

void SqliteDocumentStore::check_dependencies(std::function<void(DependencyStatus)> done)
{
    m_core->submit([core = m_core.get(), done = std::move(done), token = m_core->tracked()]() mutable {
        const DependencyStatus status = core->docs->check();
        // The app's log says only that the check failed and how; which file it was goes to the
        // log file for whoever looks into it.
        if (status != DependencyStatus::Available)
            engine::log().debug(std::string("document store '") + core->docs->file().string() +
                                "' unavailable: " + to_string(status));
        core->main.post([status, done = std::move(done)] { done(status); }, std::move(*token));
    });
}

} // namespace orv::platform::docs
