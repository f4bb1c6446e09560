/*
 * Moves document store calls from the main thread onto one worker thread and brings the answers
 * back. Calls become jobs in a queue guarded by a mutex; the worker takes the whole queue at once,
 * runs it in call order without the lock, and posts completions to the main thread's queue. A
 * listener is split by thread: its callback stays in the main thread's maps, its target and last
 * result in the worker's, joined by an id. The `_now` calls use the same queue but block until
 * their own job has run.
 */
#include "platform/docstore/worker_store.h"

namespace orv::platform::docs {

namespace {

template <class T>
Result<T> to_result(const Outcome& outcome)
{
    // The error text is tested first; otherwise the outcome must hold a T, or std::get throws.
    if (const auto* error = std::get_if<std::string>(&outcome))
        return make_error(*error);
    return std::get<T>(outcome);
}

} // namespace

void WorkerCore::submit(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void WorkerCore::start_worker()
{
    m_worker = std::thread([this] { serve(); });
}

void WorkerCore::stop_worker()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so the change cannot fall between the worker's test of `ready` and
        // its going to sleep, where the wakeup would be lost.
        m_stopping = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void WorkerCore::serve()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        // Tested before sleeping and after each wakeup, so work queued earlier is not missed and a
        // spurious wakeup does nothing. A wait that reaches its wake_at() time goes on even when
        // this is false.
        auto ready = [&] { return m_stopping || !m_jobs.empty() || news_waiting(); };
        if (const auto at = wake_at())
            m_wake.wait_until(lock, *at, ready);
        else
            m_wake.wait(lock, ready);
        take_news();
        std::deque<std::function<void()>> batch;
        batch.swap(m_jobs);
        // Read under the same lock as the swap: if stop is seen, this batch holds the jobs queued
        // before it.
        const bool stop = m_stopping;
        lock.unlock();
        for (auto& job : batch)
            job();
        // Destroys the jobs, with the callbacks and work tokens they still hold, before the lock
        // is taken again.
        batch.clear();
        after_jobs();
        lock.lock();
        // Jobs may have arrived while the batch ran, so stopping waits for an empty queue. With
        // three jobs queued at the stop and a fourth submitted by one of them, the loop goes round
        // once more for the fourth.
        if (stop && m_jobs.empty())
            break;
    }
}

void WorkerCore::add_listener(std::uint64_t id, std::variant<Query, DocumentPath> target)
{
    auto [it, inserted] = listeners.emplace(id, Listener{std::move(target), std::nullopt, false});
    listener_added();
    evaluate(id, it->second);
}

void WorkerCore::remove_listener(std::uint64_t id) { listeners.erase(id); }

void WorkerCore::after_write(const DocumentPath& path)
{
    const CollectionPath parent = path.parent();
    for (auto& [id, listener] : listeners) {
        const bool affected = std::visit(
            [&](const auto& target) {
                // A query is matched by collection alone, not by its conditions, since a write can
                // bring a document into the result or take it out. A run that turns out unchanged
                // is dropped in deliver_if_changed().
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

void WorkerCore::evaluate(std::uint64_t id, Listener& listener)
{
    // `last` is kept, so when the listener is run again later, a result equal to the one already
    // delivered is not repeated.
    if (!can_answer()) {
        listener.stale = true;
        return;
    }
    Outcome outcome = std::visit(
        [&](const auto& target) -> Outcome {
            if constexpr (std::is_same_v<std::decay_t<decltype(target)>, Query>)
                return to_outcome(run(target));
            else
                return to_outcome(read(target));
        },
        listener.target);
    if (const auto* error = std::get_if<std::string>(&outcome); error && is_no_answer(*error)) {
        listener.stale = true;
        return;
    }
    listener.stale = false;
    deliver_if_changed(id, listener, std::move(outcome));
}

void WorkerCore::deliver_if_changed(std::uint64_t id, Listener& listener, Outcome outcome)
{
    // An empty `last` lets the first result through, even an empty snapshot. Errors count as
    // results: the same text twice is delivered once, and a snapshot following it goes out again.
    if (listener.last && *listener.last == outcome)
        return;
    listener.last = outcome;
    deliver(id, std::move(outcome));
}

std::shared_ptr<engine::MainThreadQueue::WorkToken> WorkerCore::tracked()
{
    return std::make_shared<engine::MainThreadQueue::WorkToken>(main.track());
}

void WorkerCore::deliver(std::uint64_t id, Outcome outcome)
{
    main.post([core = this, alive = m_lifetime.token(), id, outcome = std::move(outcome)] {
        // Tested before `core` is touched, because the post may run after the core is gone.
        if (!alive)
            return;
        if (auto it = core->m_query_callbacks.find(id); it != core->m_query_callbacks.end()) {
            // Held by a copy of the pointer: the callback may stop its own listener.
            auto callback = it->second;
            (*callback)(to_result<QuerySnapshot>(outcome));
        } else if (auto dit = core->m_document_callbacks.find(id); dit != core->m_document_callbacks.end()) {
            auto callback = dit->second;
            (*callback)(to_result<DocumentSnapshot>(outcome));
        }
    });
}

std::uint64_t WorkerCore::add_callback(QueryCallback callback)
{
    // Both kinds of listener draw from one counter, so an id is in at most one of the two maps;
    // deliver() relies on that to choose the snapshot type.
    const std::uint64_t id = m_next_listener++;
    m_query_callbacks.emplace(id, std::make_shared<QueryCallback>(std::move(callback)));
    return id;
}

std::uint64_t WorkerCore::add_callback(DocumentCallback callback)
{
    const std::uint64_t id = m_next_listener++;
    m_document_callbacks.emplace(id, std::make_shared<DocumentCallback>(std::move(callback)));
    return id;
}

ListenerRegistration WorkerCore::registration(std::uint64_t id)
{
    return ListenerRegistration([core = this, alive = m_lifetime.token(), id] {
        if (!alive)
            return;
        // The callbacks go at once, so deliveries already posted find nothing to call. The
        // worker's half goes through the queue, behind the job that added it, so the removal
        // cannot overtake the addition.
        core->m_query_callbacks.erase(id);
        core->m_document_callbacks.erase(id);
        core->submit([core, id] { core->remove_listener(id); });
    });
}

void WorkerStore::get(DocumentPath path, DocumentCallback done)
{
    m_worker->submit([core = m_worker.get(), path = std::move(path), done = std::move(done),
                      token = m_worker->tracked()]() mutable {
        // The read runs here on the worker, while the capture is built; only `done` runs on the
        // main thread. The token passes from the job to the post, leaving no gap in which the
        // answer is untracked.
        core->main.post([result = core->read(path), done = std::move(done)]() mutable { done(std::move(result)); },
                        std::move(*token));
    });
}

void WorkerStore::get(Query query, QueryCallback done)
{
    m_worker->submit([core = m_worker.get(), query = std::move(query), done = std::move(done),
                      token = m_worker->tracked()]() mutable {
        core->main.post([result = core->run(query), done = std::move(done)]() mutable { done(std::move(result)); },
                        std::move(*token));
    });
}

ListenerRegistration WorkerStore::listen(Query query, QueryCallback on_snapshot)
{
    const std::uint64_t id = m_worker->add_callback(std::move(on_snapshot));
    // The token lives as long as the job, which is destroyed only after add_listener() has posted
    // any first result.
    m_worker->submit([core = m_worker.get(), id, query = std::move(query), token = m_worker->tracked()]() mutable {
        core->add_listener(id, std::move(query));
    });
    return m_worker->registration(id);
}

ListenerRegistration WorkerStore::listen(DocumentPath path, DocumentCallback on_snapshot)
{
    const std::uint64_t id = m_worker->add_callback(std::move(on_snapshot));
    m_worker->submit([core = m_worker.get(), id, path = std::move(path), token = m_worker->tracked()]() mutable {
        core->add_listener(id, std::move(path));
    });
    return m_worker->registration(id);
}

void WorkerStore::set(DocumentPath path, Map fields, SetMode mode, StatusCallback done)
{
    m_worker->submit([core = m_worker.get(), path = std::move(path), fields = std::move(fields), mode,
                      done = std::move(done), token = m_worker->tracked()]() mutable {
        // The write finishes before post() is called, so snapshots it posts for listeners are
        // queued ahead of this completion.
        core->main.post([status = core->write(path, fields, mode), done = std::move(done)]() mutable {
            if (done)
                done(std::move(status));
        }, std::move(*token));
    });
}

void WorkerStore::remove(DocumentPath path, StatusCallback done)
{
    m_worker->submit([core = m_worker.get(), path = std::move(path), done = std::move(done),
                      token = m_worker->tracked()]() mutable {
        core->main.post([status = core->remove(path), done = std::move(done)]() mutable {
            if (done)
                done(std::move(status));
        }, std::move(*token));
    });
}

Result<DocumentSnapshot> WorkerStore::get_now(const DocumentPath& path)
{
    // Capturing by reference works because the caller blocks until the job is done. Earlier calls
    // run first, so a set() made before this is seen. Calling it on the worker itself would wait
    // forever.
    return m_worker->submit_and_wait([&] { return m_worker->read(path); });
}

Result<QuerySnapshot> WorkerStore::get_now(const Query& query)
{
    return m_worker->submit_and_wait([&] { return m_worker->run(query); });
}

Status WorkerStore::set_now(const DocumentPath& path, Map fields, SetMode mode)
{
    return m_worker->submit_and_wait([&] { return m_worker->write(path, fields, mode); });
}

Status WorkerStore::set_all_now(std::vector<DocumentWrite> writes)
{
    return m_worker->submit_and_wait([&] { return m_worker->write_all(writes); });
}

Status WorkerStore::remove_now(const DocumentPath& path)
{
    return m_worker->submit_and_wait([&] { return m_worker->remove(path); });
}

Result<std::vector<DocumentSnapshot>> WorkerStore::all_documents_now()
{
    return m_worker->submit_and_wait([&] { return m_worker->all_documents(); });
}

} // namespace orv::platform::docs
