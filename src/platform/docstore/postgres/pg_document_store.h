#pragma once

#include "platform/docstore/worker_store.h"

#include <memory>
#include <string>

namespace orv::platform::docs {

// The DocumentStore over a PostgreSQL database, for a publisher with many readers or editors on
// several machines.
//
// One worker thread owns the store's connection and runs every read and write in call order. A
// second thread owns a connection of its own that LISTENs on PgDocuments::notify_channel: every
// commit that changes documents, by any process on any machine, names the collections it touched
// there, and the worker re-runs the listeners of those collections and delivers a snapshot to each
// whose result changed. Writes through this store re-run the affected listeners right after their
// commit, before their completion is posted, as the interface promises.
//
// When the server goes away, calls fail with an error that says so (a write is never reported as
// done unless its commit was), listeners stay registered and keep what they last delivered, and
// both connections are made again with a growing pause (50 ms up to 2 s). Once the notification
// connection listens again every listener is re-run, so a change made during the outage reaches
// it then. No text of the store ever shows the location's password.
class PgDocumentStore final : public WorkerStore {
public:
    enum class Connect {
        // open() fails when the server cannot be reached (the editors' tool).
        Now,
        // open() only checks the location; the store connects in the background and behaves as
        // during an outage until it has (the app, whose start never waits on the network).
        InBackground,
    };

    struct Options {
        // A second server (a streaming replica) that answers the reads, in the location's form;
        // the notifications and the writes stay on the primary `location`. Empty: everything on the
        // primary.
        std::string read_from;
    };

    static Result<std::unique_ptr<PgDocumentStore>> open(const std::string& location,
                                                         engine::MainThreadQueue& main_thread,
                                                         Connect connect = Connect::Now, Options options = {});

    // Finishes the calls already made (their callbacks are still posted), then stops both threads.
    // Registrations that outlive the store become inert.
    ~PgDocumentStore() override;
    PgDocumentStore(const PgDocumentStore&) = delete;
    PgDocumentStore& operator=(const PgDocumentStore&) = delete;

    void check_dependencies(std::function<void(DependencyStatus)> done) override;

private:
    struct Core;
    explicit PgDocumentStore(std::shared_ptr<Core> core);
    std::shared_ptr<Core> m_core;
};

} // namespace orv::platform::docs
