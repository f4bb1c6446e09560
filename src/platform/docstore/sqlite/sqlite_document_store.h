#pragma once

#include "platform/docstore/worker_store.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace orv::platform::docs {

class SqliteDocuments;

// The embedded DocumentStore over one SQLite file.
//
// One worker thread owns the store's connection and runs every read and write in call order.
// The same thread watches for commits by other connections (another process such as the
// editors' tool, or another store on the same file): while at least one listener is active it
// reads `PRAGMA data_version`, which costs no disk access, and re-runs the listeners' queries only
// when that number moved. It reads it every `poll_interval` for `look_after_change` after the
// file or its journal changed on disk (the commit watch, started with the first listener), and
// otherwise every `watched_poll_interval`, so that a store whose file is quiet costs next to
// nothing; where the system gives no watch it reads it every `poll_interval`. Writes through this store re-run, right
// after their commit, the listeners whose collection or document they touched. A store that
// cannot be written is read as it is (see SqliteDocuments::open: read as immutable, it hears no
// other connection's commits).
class SqliteDocumentStore final : public WorkerStore {
public:
    static constexpr std::chrono::milliseconds default_poll_interval{2};
    static constexpr std::chrono::milliseconds look_after_change{100};
    static constexpr std::chrono::milliseconds watched_poll_interval{500};

    // Opens the file (see SqliteDocuments::open for the failures and `why`) and starts the worker.
    static Result<std::unique_ptr<SqliteDocumentStore>> open(
        const std::filesystem::path& file, engine::MainThreadQueue& main_thread,
        std::chrono::milliseconds poll_interval = default_poll_interval, DependencyStatus* why = nullptr);

    // Finishes the calls already made (their callbacks are still posted), then stops the worker.
    // Registrations that outlive the store become inert.
    ~SqliteDocumentStore() override;
    SqliteDocumentStore(const SqliteDocumentStore&) = delete;
    SqliteDocumentStore& operator=(const SqliteDocumentStore&) = delete;

    void check_dependencies(std::function<void(DependencyStatus)> done) override;

private:
    struct Core;
    explicit SqliteDocumentStore(std::shared_ptr<Core> core);
    std::shared_ptr<Core> m_core;
};

} // namespace orv::platform::docs
