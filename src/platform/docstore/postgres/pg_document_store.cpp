#include "platform/docstore/postgres/pg_document_store.h"

#include "engine/log.h"
#include "platform/docstore/postgres/pg_change_payload.h"
#include "platform/docstore/postgres/pg_connection.h"
#include "platform/docstore/postgres/pg_documents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

namespace orv::platform::docs {

namespace {

constexpr auto first_pause = std::chrono::milliseconds(50);
constexpr auto longest_pause = std::chrono::milliseconds(2000);
// How often a listener's run held back for the replica looks whether it has replayed the commit,
// and how long it waits for that at most before reading the primary.
constexpr auto first_replica_pause = std::chrono::milliseconds(2);
constexpr auto longest_replica_pause = std::chrono::milliseconds(100);
constexpr auto longest_replica_wait = std::chrono::milliseconds(5000);
// A worker waits for the notification thread's LISTEN at most its answer limit and this.
constexpr auto answer_slack = std::chrono::milliseconds(5000);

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
    void clear() const
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read_back = read(m_fd, &count, sizeof count);
    }

private:
    int m_fd;
};

} // namespace

struct PgDocumentStore::Core final : DocumentsCore<PgDocuments> {
    Core(std::unique_ptr<PgDocuments> d, pg::Location l, engine::MainThreadQueue& m)
        : DocumentsCore(std::move(d), m), listen_location(std::move(l)), sender(docs->sender()),
          with_replica(docs->has_replica())
    {
    }

    // Where the notification session goes: the primary, directly.
    pg::Location listen_location;
    const std::string sender;
    const bool with_replica;

    // Between the notification thread and the worker, under the job queue's lock (signal()).
    std::set<std::string> changed; // channels notified by other stores, not yet handled
    bool everything_changed = false;
    // With a replica: where the primary's WAL stood once those commits were heard of.
    std::uint64_t changed_at = 0;

    // The channels the session should listen on, set by the worker, and how far the notification
    // thread has followed, under `channels_mutex`.
    std::mutex channels_mutex;
    std::condition_variable channels_followed;
    std::set<std::string> wanted;
    std::uint64_t wanted_version = 0;
    std::uint64_t followed_version = 0;
    // With a replica: where the primary's WAL stood when the session last started listening.
    std::uint64_t followed_at = 0;

    // The notification thread and what it shares.
    std::thread notifier;
    Wakeup notifier_wakeup;
    std::atomic<bool> notifier_stopping{false};
    pg::Connection listen_conn; // notification thread only, once started
    std::set<std::string> listening_on; // notification thread only
    // Whether the database keeps the watched channels (pg_change_payload.h); notification thread.
    bool watchers = false;
    std::uint64_t applied_version = 0;  // notification thread only
    std::atomic<bool> listening{false};

    // Worker thread only.
    // The channel of each listener, and how many listeners each channel has.
    std::map<std::uint64_t, std::string> channel_of_listener;
    std::map<std::string, int> channel_users;
    // The news taken from the notification thread, handled after the jobs that came with it.
    std::set<std::string> to_refresh;
    bool refresh_everything = false;
    // With a replica: runs held back until the replica has replayed what the news was about.
    struct Held {
        std::set<std::string> channels;
        bool everything = false;
        std::uint64_t position = 0;
        std::chrono::steady_clock::time_point since;
    };
    std::optional<Held> held;
    std::uint64_t to_refresh_at = 0;
    std::optional<std::chrono::steady_clock::time_point> held_check_at;
    std::chrono::milliseconds held_pause = first_replica_pause;
    // When stale listeners are run again, with the pause that grows while the server stays away.
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    std::chrono::milliseconds retry_pause = first_pause;

    std::optional<Clock::time_point> wake_at() override
    {
        if (retry_at && held_check_at)
            return std::min(*retry_at, *held_check_at);
        return retry_at ? retry_at : held_check_at;
    }

    bool news_waiting() const override { return !changed.empty() || everything_changed; }

    void take_news() override
    {
        to_refresh.merge(changed);
        changed.clear();
        refresh_everything = refresh_everything || std::exchange(everything_changed, false);
        to_refresh_at = std::max(to_refresh_at, std::exchange(changed_at, 0));
    }

    static std::string collection_of(const Listener& listener)
    {
        return std::visit(
            [&](const auto& target) -> std::string {
                if constexpr (std::is_same_v<std::decay_t<decltype(target)>, Query>)
                    return target.collection.text();
                else
                    return target.parent().text();
            },
            listener.target);
    }

    // A new listener's channel is listened on before its first run, so no commit after that run
    // goes unheard.
    void listener_added() override
    {
        bool new_channel = false;
        for (const auto& [id, listener] : listeners) {
            if (channel_of_listener.contains(id))
                continue;
            const std::string channel = pg::channel_of(collection_of(listener));
            channel_of_listener.emplace(id, channel);
            new_channel = channel_users[channel]++ == 0 || new_channel;
        }
        if (new_channel)
            follow_channels(Wait::UntilListening);
    }

    // The channels of listeners that stopped are let go.
    void forget_stopped_listeners()
    {
        if (channel_of_listener.size() == listeners.size())
            return;
        bool gone = false;
        for (auto it = channel_of_listener.begin(); it != channel_of_listener.end();) {
            if (listeners.contains(it->first)) {
                ++it;
                continue;
            }
            if (--channel_users[it->second] == 0) {
                channel_users.erase(it->second);
                gone = true;
            }
            it = channel_of_listener.erase(it);
        }
        if (gone)
            follow_channels(Wait::No);
    }

    enum class Wait { No, UntilListening };

    // Worker: hands the channels of the listeners to the notification thread; with
    // Wait::UntilListening, waits until its session listens on them (or is lost, in which case the
    // listeners are run once it is back).
    void follow_channels(Wait wait)
    {
        std::unique_lock lock(channels_mutex);
        wanted.clear();
        for (const auto& [channel, users] : channel_users)
            wanted.insert(channel);
        const std::uint64_t version = ++wanted_version;
        notifier_wakeup.signal();
        if (wait == Wait::No)
            return;
        // The notification thread's own calls are bounded by the answer limit; this bound only
        // keeps a worker from waiting on a thread that has stopped.
        const auto bound = listen_location.answer_limit().count() > 0 ? listen_location.answer_limit() + answer_slack
                                                                       : std::chrono::milliseconds(60000);
        channels_followed.wait_for(lock, bound, [&] {
            return followed_version >= version || !listening || notifier_stopping;
        });
        // What was committed before the session listened must show in the first run.
        if (with_replica && followed_version >= version)
            docs->must_see(followed_at);
    }

    void after_jobs() override
    {
        forget_stopped_listeners();
        const std::set<std::string> channels = std::exchange(to_refresh, {});
        const bool everything = std::exchange(refresh_everything, false);
        const std::uint64_t position = std::exchange(to_refresh_at, 0);
        if (!with_replica) {
            refresh(channels, everything);
        } else if (everything || !channels.empty()) {
            if (!held)
                held = Held{{}, false, 0, std::chrono::steady_clock::now()};
            held->channels.merge(std::set<std::string>(channels));
            held->everything = held->everything || everything;
            held->position = std::max(held->position, position);
        }
        if (held && (!held_check_at || std::chrono::steady_clock::now() >= *held_check_at))
            run_held();
        // Due whether or not other work kept the worker busy meanwhile.
        if (retry_at && std::chrono::steady_clock::now() >= *retry_at)
            retry_stale();
    }

    // Runs what the news held back once the replica has replayed it, or, when it lags longer
    // than the bound, from the primary; checks again a little later otherwise.
    void run_held()
    {
        const auto now = std::chrono::steady_clock::now();
        auto replayed = docs->replica_position();
        // A replica that cannot be asked is no reason to wait: the runs fail and are retried.
        const bool reached = !replayed || !*replayed || **replayed >= held->position;
        const bool overdue = now - held->since >= longest_replica_wait;
        if (!reached && !overdue) {
            held_check_at = now + held_pause;
            held_pause = std::min(held_pause * 2, longest_replica_pause);
            return;
        }
        if (!reached) {
            engine::log().debug("document store '" + listen_location.shown() +
                                "': the replica lags; the listeners read the primary this time");
            docs->read_from_primary(true);
        }
        const Held runs = std::move(*held);
        held.reset();
        held_check_at.reset();
        held_pause = first_replica_pause;
        docs->must_see(runs.position);
        refresh(runs.channels, runs.everything);
        docs->read_from_primary(false);
    }

    void refresh(const std::set<std::string>& channels, bool everything)
    {
        if (!everything && channels.empty())
            return;
        for (auto& [id, listener] : listeners) {
            const auto channel = channel_of_listener.find(id);
            if (everything || channel == channel_of_listener.end() || channels.contains(channel->second))
                evaluate(id, listener);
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

    // Notification thread: `text` as a literal of the session's, or nothing when libpq cannot.
    std::optional<std::string> quoted(const std::string& text, bool identifier) const
    {
        char* q = identifier ? PQescapeIdentifier(listen_conn.get(), text.data(), text.size())
                             : PQescapeLiteral(listen_conn.get(), text.data(), text.size());
        if (!q)
            return std::nullopt;
        std::string out(q);
        PQfreemem(q);
        return out;
    }

    // Notification thread: the statements that bring the session's channels to `channels` (and
    // the table of watched channels with them), and with a replica, the primary's WAL position
    // once it listens. Empty when nothing is to be done, nothing when libpq cannot quote.
    std::optional<std::string> follow_sql(const std::set<std::string>& channels) const
    {
        std::string listens, added, removed;
        // The names are the store's own, but they go into the text quoted all the same.
        for (const auto& channel : channels) {
            if (listening_on.contains(channel))
                continue;
            auto identifier = quoted(channel, true);
            auto literal = quoted(channel, false);
            if (!identifier || !literal)
                return std::nullopt;
            listens += "LISTEN " + *identifier + ";";
            added += (added.empty() ? "" : ",") + *literal;
        }
        for (const auto& channel : listening_on) {
            if (channels.contains(channel))
                continue;
            auto identifier = quoted(channel, true);
            auto literal = quoted(channel, false);
            if (!identifier || !literal)
                return std::nullopt;
            listens += "UNLISTEN " + *identifier + ";";
            removed += (removed.empty() ? "" : ",") + *literal;
        }
        if (listens.empty())
            return std::string();
        std::string sql = listens;
        if (watchers) {
            sql = "BEGIN;";
            if (!added.empty())
                sql += "SELECT pg_advisory_xact_lock(" + std::to_string(pg::writers_lock) +
                       ");INSERT INTO orvessa_watchers(channel, pid) SELECT c, pg_backend_pid() FROM unnest(ARRAY[" +
                       added + "]) AS c ON CONFLICT DO NOTHING;";
            if (!removed.empty())
                sql += "DELETE FROM orvessa_watchers WHERE pid = pg_backend_pid() AND channel IN (" + removed + ");";
            sql += listens + "COMMIT;";
        }
        if (with_replica)
            sql += "SELECT pg_current_wal_lsn()";
        return sql;
    }

    // Notification thread: makes the session listen on the channels the worker asked for.
    Status follow()
    {
        std::set<std::string> channels;
        std::uint64_t version = 0;
        {
            std::lock_guard lock(channels_mutex);
            channels = wanted;
            version = wanted_version;
        }
        std::uint64_t position = 0;
        if (version != applied_version) {
            const auto statements = follow_sql(channels);
            if (!statements)
                return make_error("document store '" + listen_location.shown() +
                                  "': cannot listen for changes: " + pg::last_message(listen_conn.get()));
            const std::string& sql = *statements;
            if (!sql.empty()) {
                auto answer = pg::exec_text(listen_conn, sql);
                if (!answer)
                    return make_error("document store '" + listen_location.shown() +
                                      "': cannot listen for changes: " + listen_location.scrub(answer.error()));
                if (with_replica && PQntuples(answer->get()) == 1)
                    position = pg::lsn_text_cell(answer->get(), 0, 0);
            }
            listening_on = std::move(channels);
            applied_version = version;
        }
        {
            std::lock_guard lock(channels_mutex);
            followed_version = version;
            if (position)
                followed_at = position;
        }
        channels_followed.notify_all();
        return {};
    }

    // Notification thread: a new session, listening on the channels asked for.
    Status start_listening()
    {
        listen_conn.reset();
        listening_on.clear();
        TRY_ASSIGN(conn, pg::connect(listen_location));
        listen_conn = std::move(conn);
        find_watchers();
        applied_version = std::numeric_limits<std::uint64_t>::max();
        if (auto s = follow(); !s) {
            listen_conn.reset();
            return s;
        }
        return {};
    }

    // Notification thread: makes the table of watched channels when it can, and clears it of the
    // rows of sessions that have ended (a store killed, or cut off).
    void find_watchers()
    {
        (void)pg::exec(listen_conn, pg::create_watchers_sql());
        if (PQtransactionStatus(listen_conn.get()) == PQTRANS_INERROR)
            (void)pg::exec(listen_conn, "ROLLBACK");
        auto exists = pg::exec_text(listen_conn, pg::watchers_exist_sql);
        watchers = exists && pg::cell(exists->get(), 0, 0) == "t";
        if (watchers)
            (void)pg::exec(listen_conn, "DELETE FROM orvessa_watchers w WHERE w.pid <> 0 AND NOT EXISTS("
                                        "SELECT 1 FROM pg_stat_activity a WHERE a.pid = w.pid)");
    }

    // Waits up to `pause`, or until the store stops; returns whether it is stopping.
    bool pause_or_stop(std::chrono::milliseconds pause)
    {
        pollfd p{notifier_wakeup.fd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(pause.count()));
        notifier_wakeup.clear();
        return notifier_stopping;
    }

    void lost_session()
    {
        listen_conn.reset();
        if (listening.exchange(false))
            engine::log().debug("document store '" + listen_location.shown() +
                                "': the server went away; reconnecting");
        // A worker waiting for its channels hears that they will come with the reconnection.
        { std::lock_guard lock(channels_mutex); }
        channels_followed.notify_all();
    }

    // Notification thread: where the primary's WAL stands, once the commits just heard of are
    // in it; 0 when it cannot tell (the held runs then go ahead at once).
    std::uint64_t primary_position()
    {
        auto answer = pg::exec_text(listen_conn, "SELECT pg_current_wal_lsn()");
        if (!answer || PQntuples(answer->get()) != 1)
            return 0;
        return pg::lsn_text_cell(answer->get(), 0, 0);
    }

    void listen_loop()
    {
        auto pause = first_pause;
        while (!notifier_stopping) {
            if (pg::lost(listen_conn.get())) {
                if (auto s = start_listening(); !s) {
                    lost_session();
                    if (pause_or_stop(pause))
                        return;
                    pause = std::min(pause * 2, longest_pause);
                    continue;
                }
                pause = first_pause;
                listening = true;
                std::uint64_t position = 0;
                {
                    std::lock_guard lock(channels_mutex);
                    position = followed_at;
                }
                // Whatever changed while nobody listened is found by running every listener.
                signal([&] {
                    everything_changed = true;
                    changed_at = std::max(changed_at, position);
                });
            }
            if (auto s = follow(); !s) {
                lost_session();
                continue;
            }
            collect_notifications();
            if (pg::lost(listen_conn.get()))
                continue;
            std::array<pollfd, 2> fds{pollfd{PQsocket(listen_conn.get()), POLLIN, 0},
                                      pollfd{notifier_wakeup.fd(), POLLIN, 0}};
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            notifier_wakeup.clear();
            if (notifier_stopping)
                return;
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (!PQconsumeInput(listen_conn.get()) || pg::lost(listen_conn.get())) {
                lost_session();
                continue;
            }
        }
    }

    // Notification thread: hands the channels notified by other stores to the worker. The
    // session's own statements read what the server sent meanwhile, so this runs after each.
    void collect_notifications()
    {
        std::set<std::string> channels;
        std::size_t heard = 0;
        while (PGnotify* note = PQnotifies(listen_conn.get())) {
            if (sender != note->extra) {
                channels.insert(note->relname);
                ++heard;
            }
            PQfreemem(note);
        }
        if (channels.empty())
            return;
        engine::log().debug("document store '" + listen_location.shown() + "': " + std::to_string(heard) +
                            " change(s) by others to watched collections");
        const std::uint64_t position = with_replica ? primary_position() : 0;
        // Any that came with the answer are taken on the next turn, with a later position.
        signal([&] {
            changed.merge(channels);
            changed_at = std::max(changed_at, position);
        });
    }
};

Result<std::unique_ptr<PgDocumentStore>> PgDocumentStore::open(const std::string& location,
                                                               engine::MainThreadQueue& main_thread, Connect connect,
                                                               Options options)
{
    TRY_ASSIGN(parsed, pg::Location::parse(options.listen_from.empty() ? location : options.listen_from));
    std::unique_ptr<PgDocuments> docs;
    if (connect == Connect::Now) {
        TRY_ASSIGN(opened, PgDocuments::open(location, options.read_from));
        docs = std::move(opened);
    } else {
        TRY_ASSIGN(later, PgDocuments::open_later(location, options.read_from));
        docs = std::move(later);
    }
    auto core = std::make_shared<Core>(std::move(docs), std::move(parsed), main_thread);
    if (connect == Connect::Now) {
        TRY(core->start_listening());
        core->listening = true;
    }
    core->notifier = std::thread([raw = core.get()] { raw->listen_loop(); });
    core->start_worker();
    return std::unique_ptr<PgDocumentStore>(new PgDocumentStore(std::move(core)));
}

PgDocumentStore::PgDocumentStore(std::shared_ptr<Core> core) : WorkerStore(core), m_core(std::move(core)) {}

PgDocumentStore::~PgDocumentStore()
{
    {
        // Under the lock, so that a worker about to wait for its channels sees it.
        std::lock_guard lock(m_core->channels_mutex);
        m_core->notifier_stopping = true;
    }
    m_core->channels_followed.notify_all();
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
