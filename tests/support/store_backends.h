#pragma once

// The document store's backends, for tests that run the same cases on each: a location of a fresh,
// empty store of the kind, made and removed with the value.
#include "support/pg_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv::test {

enum class StoreBackend { Sqlite, Postgres };

inline std::string backend_name(const ::testing::TestParamInfo<StoreBackend>& param)
{
    return param.param == StoreBackend::Sqlite ? "Sqlite" : "Postgres";
}

inline const auto every_store_backend = ::testing::Values(StoreBackend::Sqlite, StoreBackend::Postgres);

// A new store's location: a file in a fresh folder, or a fresh database of the test server.
class FreshStore {
public:
    explicit FreshStore(StoreBackend backend)
    {
        if (backend == StoreBackend::Postgres)
            m_database.emplace();
    }
    std::string location() const
    {
        return m_database ? m_database->location() : "sqlite:" + (m_dir / "nested/folder/docstore.sqlite").string();
    }

private:
    TempDir m_dir{"orvessa-store"};
    std::optional<PgDatabase> m_database;
};

} // namespace orv::test
