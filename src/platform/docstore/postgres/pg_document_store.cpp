#include "platform/docstore/postgres/pg_document_store.h"

#include "engine/log.h"
#include "platform/docstore/postgres/pg_change_payload.h"
#include "platform/docstore/postgres/pg_connection.h"
#include "platform/docstore/postgres/pg_documents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <variant>

namespace orv::platform::docs {

namespace {

constexpr auto first_pause = std::chrono::milliseconds(50);
constexpr auto longest_pause = std::chrono::milliseconds(2000);

// An eventfd that wakes the notification thread out of poll().
class Wakeup {
public:
    Wakeup() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Wakeup()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    int fd() const { return m_fd; }
    void signal() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_fd, &one, sizeof one);
    }

private:
    int m_fd;
};

} // namespace

struct PgDocumentStore::Core final : DocumentsCore<PgDocuments> {
    Core(std::unique_ptr<PgDocuments> d, pg::Location l, engine::MainThreadQueue& m)
        : DocumentsCore(std::move(d), m), location(std::move(l))
    {
    }

    pg::Location location;

    // Between the notification thread and the worker, under the job queue's lock (signal()).
    std::set<std::string> changed; // collections named by notifications not yet handled
    bool everything_changed = false;

    // The notification thread and what it shares.
    std::thread notifier;
    Wakeup notifier_wakeup;
    std::atomic<bool> notifier_stopping{false};
    pg::Connection listen_conn; // notification thread only, once started
    std::atomic<bool> listening{false};
    // The worker connection's server process: its own commits are handled by after_write already.
    std::atomic<int> own_pid{0};

    // Worker thread only.
    // The news taken from the notification thread, handled after the jobs that came with it.
    std::set<std::string> to_refresh;
    bool refresh_everything = false;
    // When stale listeners are run again, with the pause that grows while the server stays away.
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    std::chrono::milliseconds retry_pause = first_pause;

    std::optional<Clock::time_point> wake_at() override { return retry_at; }

    bool news_waiting() const override { return !changed.empty() || everything_changed; }

    void take_news() override
    {
        to_refresh.swap(changed);
        refresh_everything = std::exchange(everything_changed, false);
    }

    void after_jobs() override
    {
        const std::set<std::string> collections = std::exchange(to_refresh, {});
        if (std::exchange(refresh_everything, false))
            refresh_all();
        else
            refresh(collections);
        // Due whether or not other work kept the worker busy meanwhile.
        if (retry_at && std::chrono::steady_clock::now() >= *retry_at)
            retry_stale();
        own_pid = docs->backend_pid();
    }

    static bool in_collection(const Listener& listener, const std::string& collection)
    {
        return std::visit(
            [&](const auto& target) {
                if constexpr (std::is_same_v<std::decay_t<decltype(target)>, Query>)
                    return target.collection.text() == collection;
                else
                    return target.parent().text() == collection;
            },
            listener.target);
    }

    void refresh_all()
    {
        for (auto& [id, listener] : listeners)
            evaluate(id, listener);
    }

    void refresh(const std::set<std::string>& collections)
    {
        if (collections.empty())
            return;
        if (collections.contains("*")) {
            refresh_all();
            return;
        }
        for (auto& [id, listener] : listeners) {
            for (const auto& collection : collections) {
                if (in_collection(listener, collection)) {
                    evaluate(id, listener);
                    break;
                }
            }
        }
    }

    void retry_stale()
    {
        retry_at.reset();
        if (!docs->reconnect()) {
            retry_pause = std::min(retry_pause * 2, longest_pause);
            retry_at = std::chrono::steady_clock::now() + retry_pause;
            return;
        }
        retry_pause = first_pause;
        for (auto& [id, listener] : listeners) {
            if (listener.stale)
                evaluate(id, listener);
        }
    }

    // Until the notification connection listens, a result could go stale unheard; the listener
    // is run as soon as it does.
    bool can_answer() override { return listening; }

    // A lost server is no answer: the listener keeps what it has and is run again later.
    bool is_no_answer(const std::string&) override
    {
        if (!docs->disconnected())
            return false;
        if (!retry_at)
            retry_at = std::chrono::steady_clock::now() + retry_pause;
        return true;
    }

    // The notification connection: LISTEN, then wait for notifications or for the server to go.
    Status start_listening()
    {
        listen_conn.reset();
        TRY_ASSIGN(conn, pg::connect(location));
        if (auto s = pg::exec(conn.get(), std::string("LISTEN ") + PgDocuments::notify_channel); !s)
            return make_error("document store '" + location.shown() + "': cannot listen for changes: " +
                              location.scrub(s.error()));
        listen_conn = std::move(conn);
        return {};
    }

    // Waits up to `pause`, or until the store stops; returns whether it is stopping.
    bool pause_or_stop(std::chrono::milliseconds pause)
    {
        pollfd p{notifier_wakeup.fd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(pause.count()));
        return notifier_stopping;
    }

    void listen_loop()
    {
        auto pause = first_pause;
        while (!notifier_stopping) {
            if (pg::lost(listen_conn.get())) {
                if (listening.exchange(false))
                    engine::log().debug("document store '" + location.shown() + "': the server went away; reconnecting");
                if (auto s = start_listening(); !s) {
                    if (pause_or_stop(pause))
                        return;
                    pause = std::min(pause * 2, longest_pause);
                    continue;
                }
                pause = first_pause;
                listening = true;
                // Whatever changed while nobody listened is found by running every listener.
                signal([this] { everything_changed = true; });
            }
            std::array<pollfd, 2> fds{pollfd{PQsocket(listen_conn.get()), POLLIN, 0},
                                      pollfd{notifier_wakeup.fd(), POLLIN, 0}};
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (notifier_stopping)
                return;
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (!PQconsumeInput(listen_conn.get()) || pg::lost(listen_conn.get())) {
                listen_conn.reset();
                continue;
            }
            std::set<std::string> collections;
            const int mine = own_pid;
            while (PGnotify* note = PQnotifies(listen_conn.get())) {
                if (note->be_pid != mine || mine == 0)
                    collections.insert(pg::changed_collection(note->extra));
                PQfreemem(note);
            }
            if (!collections.empty())
                signal([&] { changed.merge(collections); });
        }
    }
};

Result<std::unique_ptr<PgDocumentStore>> PgDocumentStore::open(const std::string& location,
                                                               engine::MainThreadQueue& main_thread, Connect connect,
                                                               Options options)
{
    TRY_ASSIGN(parsed, pg::Location::parse(location));
    if (!options.read_from.empty())
        return make_error("reading from a replica is not supported yet");
    std::unique_ptr<PgDocuments> docs;
    if (connect == Connect::Now) {
        TRY_ASSIGN(opened, PgDocuments::open(location));
        docs = std::move(opened);
    } else {
        TRY_ASSIGN(later, PgDocuments::open_later(location));
        docs = std::move(later);
    }
    auto core = std::make_shared<Core>(std::move(docs), std::move(parsed), main_thread);
    if (connect == Connect::Now) {
        TRY(core->start_listening());
        core->listening = true;
        core->own_pid = core->docs->backend_pid();
    }
    core->notifier = std::thread([raw = core.get()] { raw->listen_loop(); });
    core->start_worker();
    return std::unique_ptr<PgDocumentStore>(new PgDocumentStore(std::move(core)));
}

PgDocumentStore::PgDocumentStore(std::shared_ptr<Core> core) : WorkerStore(core), m_core(std::move(core)) {}

PgDocumentStore::~PgDocumentStore()
{
    m_core->notifier_stopping = true;
    m_core->notifier_wakeup.signal();
    m_core->notifier.join();
    m_core->stop_worker();
}

void PgDocumentStore::check_dependencies(std::function<void(DependencyStatus)> done)
{
    m_core->submit([core = m_core.get(), done = std::move(done), token = m_core->tracked()]() mutable {
        const auto availability = core->docs->check();
        const DependencyStatus status = availability.status;
        // The app then shows itself offline; the log says what the server answered.
        if (status != DependencyStatus::Available)
            engine::log().info(availability.why);
        core->main.post([status, done = std::move(done)] { done(status); }, std::move(*token));
    });
}

} // namespace orv::platform::docs
