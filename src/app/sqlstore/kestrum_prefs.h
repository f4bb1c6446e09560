#pragma once

// A process-wide key-value store for strings, 32-bit and 64-bit integers and floats, over one
// table of a database file in the persistent data folder ("Common.db", table "database" by
// default). Every value is also held in memory, one map per kind: reads are map lookups, and
// every write is one statement that has reached the file when the call returns.
//
// Main thread only; static state without locks. The table holds a handful of settings, so its
// one full read, at first use, fits in a frame like the single-row writes do.
//
// Failures: Kestrum's Connect logs its own; every statement SQLite refuses afterwards throws
// KestrumError to the caller. A set or delete that fails leaves the maps as they were, since the
// row is written first. SelectDatabase alone catches, logs and answers false.

#include "app/sqlstore/kestrum.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrum {

class KestrumPrefs {
public:
    KestrumPrefs() = delete;

    // Names the database and table and opens the store with them. Meant for before the first
    // use: an open connection is kept, and only the table name of later statements changes.
    static void SetData(std::string databaseName, std::string tableName);
    static void Init();
    // Opens the store on first use: connects, creates the table when missing, or loads it into
    // the maps. After OnDestroy the next use opens it again and reloads the table, which another
    // process may have changed meanwhile. Returns true.
    static bool Check();
    // Closes the connection; the next use opens it again.
    static void OnDestroy();
    // Writes reach the table at once; this only makes sure the store is open.
    static void Save();
    // Closes the connection and forgets every value, name and state held in memory, as a new
    // process starts out.
    static void Unload();

    // Insert when the key is new, update otherwise. A key set with another kind than before
    // moves to the new kind: its old kind's reads give their default from then on.
    static void SetString(std::string_view key, std::string_view value);
    static void SetInt(std::string_view key, std::int32_t value);
    static void SetLong(std::string_view key, std::int64_t value);
    static void SetFloat(std::string_view key, float value);

    // The key's value of that kind, or `defaultValue`. GetString and GetFloat read the maps as
    // they stand (so before the first use of the store they give the default); GetInt and GetLong
    // open the store first.
    static std::string GetString(std::string_view key, std::string_view defaultValue = {});
    static std::int32_t GetInt(std::string_view key, std::int32_t defaultValue = 0);
    static std::int64_t GetLong(std::string_view key, std::int64_t defaultValue = 0);
    static float GetFloat(std::string_view key, float defaultValue = 0.0f);

    static bool HasKey(std::string_view key);
    // Deletes the key's rows, known to the maps or not, then forgets the key.
    static void DeleteKey(std::string_view key);
    // Creates the table when missing; otherwise fills the maps from it. A row whose kind code is
    // not 1 to 5 logs "Invalid data type: <code>" and loads as a string; a row whose text does not
    // read as its kind is logged and its key stays known, without a value, so that the next set
    // repairs the row.
    static void LoadData();

    static void ExecuteCreateTable(const std::vector<std::string>& colNames, const std::vector<std::string>& colTypes);
    // One row (key, code, the value's text form), all three bound as parameters. These two run
    // on the open store and do not open it.
    static void ExecuteInsertValue(std::string_view key, std::string_view value, EDataType type);
    static void ExecuteInsertValue(std::string_view key, const char* value, EDataType type);
    static void ExecuteInsertValue(std::string_view key, float value, EDataType type);
    static void ExecuteInsertValue(std::string_view key, std::int32_t value, EDataType type);
    static void ExecuteInsertValue(std::string_view key, std::int64_t value, EDataType type);
    static void ExecuteInsertValue(std::string_view key, bool value, EDataType type);
    static void ExecuteUpdateValue(std::string_view key, std::string_view value, EDataType type);
    static void ExecuteUpdateValue(std::string_view key, const char* value, EDataType type);
    static void ExecuteUpdateValue(std::string_view key, float value, EDataType type);
    static void ExecuteUpdateValue(std::string_view key, std::int32_t value, EDataType type);
    static void ExecuteUpdateValue(std::string_view key, std::int64_t value, EDataType type);
    static void ExecuteUpdateValue(std::string_view key, bool value, EDataType type);
    static void ExecuteDeleteValue(std::string_view key);
    // Drops the store's table, or the named one; the maps are left as they are.
    static void DeleteTable();
    static void DeleteTable(std::string_view name);
    // Whether a query of the column named `key` (quoted as a name) of the store's table came
    // back; failures are logged and give false.
    static bool SelectDatabase(std::string_view key);
    static bool ExecuteExistTable(std::string_view name);
    static std::string GetDatabasePath(std::string_view name);
};

} // namespace Kestrum
