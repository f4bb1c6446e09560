#include "platform/docstore/sqlite/sqlite_document_store.h"

#include "engine/log.h"
#include "platform/docstore/sqlite/commit_watch.h"
#include "platform/docstore/sqlite/sqlite_documents.h"

#include <chrono>
#include <optional>
#include <utility>

namespace orv::platform::docs {

struct SqliteDocumentStore::Core final : DocumentsCore<SqliteDocuments> {
    Core(std::unique_ptr<SqliteDocuments> d, engine::MainThreadQueue& m, std::chrono::milliseconds p)
        : DocumentsCore(std::move(d), m), poll(p)
    {
    }

    std::chrono::milliseconds poll;
    // Set by the commit watch, under the queue's lock; while there is a watch, the worker looks
    // at the data version at the poll pace only for a short while after the files changed, and
    // otherwise sleeps.
    bool files_changed = false;
    // Made by the worker once somebody listens, and removed after the worker stopped.
    std::unique_ptr<CommitWatch> commit_watch;
    bool watch_tried = false;

    // Worker thread only (read on the main thread before the worker starts).
    std::int64_t data_version = 0;
    Clock::time_point keep_looking_until{};

    void files_touched()
    {
        signal([this] { files_changed = true; });
    }

    // How long the worker may sleep before it looks for other connections' commits again.
    std::chrono::milliseconds next_look(Clock::time_point now) const
    {
        if (!commit_watch || now < keep_looking_until)
            return poll;
        return SqliteDocumentStore::watched_poll_interval;
    }

    // Nobody to tell about another connection's commits: the worker sleeps until it has work.
    std::optional<Clock::time_point> wake_at() override
    {
        if (listeners.empty())
            return std::nullopt;
        const auto now = Clock::now();
        return now + next_look(now);
    }

    bool news_waiting() const override { return files_changed; }

    void take_news() override
    {
        if (std::exchange(files_changed, false))
            keep_looking_until = Clock::now() + SqliteDocumentStore::look_after_change;
    }

    void after_jobs() override { poll_for_commits(); }

    // The files are watched only once somebody listens: a store that nobody listens to (the
    // editors' tool writing a whole import, say) is not woken by each of its own writes.
    void listener_added() override
    {
        if (watch_tried)
            return;
        watch_tried = true;
        commit_watch = CommitWatch::start(docs->file(), [this] { files_touched(); });
    }

    // Re-runs every listener when another connection committed since the last look. (The
    // store's own commits do not move its data version; after_write has run their listeners.)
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
};

Result<std::unique_ptr<SqliteDocumentStore>> SqliteDocumentStore::open(const std::filesystem::path& file,
                                                                       engine::MainThreadQueue& main_thread,
                                                                       std::chrono::milliseconds poll_interval,
                                                                       DependencyStatus* why)
{
    TRY_ASSIGN(docs, SqliteDocuments::open(file, why));
    auto core = std::make_shared<Core>(std::move(docs), main_thread, poll_interval);
    if (auto v = core->docs->data_version())
        core->data_version = *v;
    core->start_worker();
    return std::unique_ptr<SqliteDocumentStore>(new SqliteDocumentStore(std::move(core)));
}

SqliteDocumentStore::SqliteDocumentStore(std::shared_ptr<Core> core) : WorkerStore(core), m_core(std::move(core)) {}

SqliteDocumentStore::~SqliteDocumentStore()
{
    // The worker reads whether there is a watch each time it decides how long to sleep, so the
    // watch may only go once the worker has stopped. Its callback only touches the queue, which
    // outlives both.
    m_core->stop_worker();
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
