#pragma once

#include "platform/docstore/worker_store.h"

#include <memory>
#include <string>

namespace orv::platform::docs {

// The DocumentStore over a PostgreSQL database, for a publisher with many readers or editors on
// several machines.
//
// One worker thread owns the store's connection and runs every read and write in call order. A
// second thread owns a session of its own that LISTENs, on the channel of each collection that one
// of the store's listeners watches (and on no other): every commit that changes documents, by any
// process on any machine, notifies the channels of the collections it touched, and the worker
// re-runs the listeners of those collections and delivers a snapshot to each whose result changed.
// A commit to a collection nobody watches wakes no store. The session LISTENs on a collection's
// channel before the listener's first run, and UNLISTENs once its last listener stopped. Writes
// through this store re-run the affected listeners right after their commit, before their
// completion is posted, as the interface promises.
//
// The worker's statements are unnamed, so `location` may name a connection pooler in transaction
// mode (PgBouncer's pool_mode = transaction). Notifications need a session of their own, which
// such a pooler does not keep: in a pooled set-up, Options::listen_from names the primary directly
// (or through a pooler in session mode).
//
// Every connection gets time limits unless its location sets its own (the location's values win):
// a statement may run 15 s (statement_timeout, through libpq's `options`), a call waits for its
// answer a little longer and then takes the server as lost, a connection attempt waits 10 s
// (connect_timeout), and TCP connections get keepalives and a 20 s tcp_user_timeout. A server lost
// behind a network partition makes calls fail within seconds, and the store reconnects as below.
// A location that must send no `options` (a pooler that refuses them) says `options=`; the
// statement limit is then the server's, and calls still give up after 17 s.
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
        //
        // Gets and queries go there, and so do the listeners' runs: one that follows another
        // process's commit waits until the replica has replayed it (up to 5 s, then it reads the
        // primary), and a read that follows this store's own write or a listener's start sees
        // it, read from the primary while the replica has not replayed that far.
        std::string read_from;
        // Where the notification session goes, when not to `location`: the primary itself,
        // bypassing a pooler in transaction mode. Never a replica, which cannot LISTEN.
        std::string listen_from;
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
