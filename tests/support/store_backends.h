#pragma once

// The document store's backends, for tests that run the same cases on each: a location of a fresh,
// empty store of the kind, made and removed with the value.
#include "support/feed_process.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace orv::test {

// PostgresPooled: the fixture's server through its PgBouncer in transaction mode (the
// notifications straight from the server); PostgresReplica: reads from the fixture's standby;
// Feed: the change feed in front of a fresh database, which only reads; its writes are made on
// the database itself.
enum class StoreBackend { Sqlite, Postgres, PostgresPooled, PostgresReplica, Feed };

inline std::string backend_name(const ::testing::TestParamInfo<StoreBackend>& param)
{
    switch (param.param) {
    case StoreBackend::Sqlite:
        return "Sqlite";
    case StoreBackend::Postgres:
        return "Postgres";
    case StoreBackend::PostgresPooled:
        return "PostgresPooled";
    case StoreBackend::PostgresReplica:
        return "PostgresReplica";
    case StoreBackend::Feed:
        return "Feed";
    }
    return "Unknown";
}

// The stores that write; the contract suite adds the feed, which reads what they wrote.
inline const auto every_store_backend = ::testing::Values(StoreBackend::Sqlite, StoreBackend::Postgres);
inline const auto every_store_backend_and_feed =
    ::testing::Values(StoreBackend::Sqlite, StoreBackend::Postgres, StoreBackend::Feed);
// The server store in the other forms of set-up it serves.
inline const auto server_store_forms = ::testing::Values(StoreBackend::PostgresPooled, StoreBackend::PostgresReplica);

// A new store's location: a file in a fresh folder, a fresh database of the test server, or a
// feed started in front of a fresh database.
class FreshStore {
public:
    explicit FreshStore(StoreBackend backend)
    {
        if (backend == StoreBackend::Sqlite)
            return;
        m_database.emplace();
        m_location = m_database->location();
        if (backend == StoreBackend::PostgresPooled) {
            m_location = with_database(read_location(ORVESSA_PG_STATE, "pooler_location"), m_database->name());
            m_listen_from = m_database->location();
        } else if (backend == StoreBackend::PostgresReplica) {
            m_read_from = with_database(read_location(ORVESSA_PG_STATE, "standby_location"), m_database->name());
            wait_for_database(m_read_from);
        } else if (backend == StoreBackend::Feed) {
            m_feed = std::make_unique<FeedProcess>(m_database->location());
        }
    }
    // What the store under test opens.
    std::string location() const { return m_feed ? m_feed->location() : writable_location(); }
    // Where its documents are written: the same store, or the database behind the feed.
    std::string writable_location() const
    {
        return m_database ? m_location : "sqlite:" + (m_dir / "nested/folder/docstore.sqlite").string();
    }
    bool read_only() const { return m_feed != nullptr; }
    // The server store's options of the form (empty for the others).
    const std::string& read_from() const { return m_read_from; }
    const std::string& listen_from() const { return m_listen_from; }

private:
    TempDir m_dir{"orvessa-store"};
    std::optional<PgDatabase> m_database;
    std::string m_location;
    std::string m_read_from;
    std::string m_listen_from;
    std::unique_ptr<FeedProcess> m_feed;
};

} // namespace orv::test
