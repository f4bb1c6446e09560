/*
 * Keeps typed settings in memory, one map per kind, and mirrors them as rows of key, kind code and
 * text in a SQLite table. Check creates and connects the database object and has LoadData fill the
 * maps, from which lookups are answered without SQL. A set calls Check through HasKey, inserts or
 * updates the row and only then changes the maps, with record_kind moving a key whose kind
 * changed. The state sits in a single Store that nothing here locks.
 */
#include "app/sqlstore/kestrum_prefs.h"

#include "app/sqlstore/kestrum_debug.h"
#include "app/sqlstore/kestrum_string.h"

#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace Kestrum {

namespace {

// std::less<> lets find and contains take a string_view directly, without building a std::string
// for each lookup.
template <class V>
using Dict = std::map<std::string, V, std::less<>>;

// keyDataDict holds the kind code of each known key and so names its value map. A key can be there
// without a value, when its row did not read as its kind. The column lists copy the three names
// above them, so those must stay declared first.
struct Store {
    std::string value_key = "value_key";
    std::string value_type = "value_type";
    std::string value_string = "value_string";
    std::vector<std::string> COLUMN_NAMES{value_key, value_type, value_string};
    std::vector<std::string> COLUMN_TYPES{std::string(Variable::TEXT), std::string(Variable::INTEGER),
                                          std::string(Variable::TEXT)};
    Dict<std::int32_t> keyDataDict;
    Dict<std::string> stringDataDict;
    Dict<std::int32_t> intDataDict;
    Dict<std::int64_t> longDataDict;
    Dict<float> floatDataDict;
    Dict<bool> boolDataDict;
    std::string tableName = "database";
    std::string databaseName = "Common";
    std::unique_ptr<Kestrum> database;
    bool bInit = false;
};

Store& store()
{
    static Store s;
    return s;
}

constexpr std::int32_t code(EDataType type) { return static_cast<std::int32_t>(type); }

Kestrum& open_database()
{
    // Tests only that the object exists. One that is closed or failed to open is refused by
    // Kestrum itself when a statement is run.
    Store& s = store();
    if (!s.database)
        throw KestrumError("the store '" + s.databaseName + "' is not open");
    return *s.database;
}

// Removes `key` from the map of the kind `kind_code`; unknown codes live in the string map.
void forget_value(std::int32_t kind_code, std::string_view key)
{
    Store& s = store();
    auto erase = [key](auto& dict) {
        if (auto it = dict.find(key); it != dict.end())
            dict.erase(it);
    };
    switch (kind_code) {
    case code(EDataType::Int):
        erase(s.intDataDict);
        break;
    case code(EDataType::Long):
        erase(s.longDataDict);
        break;
    case code(EDataType::Float):
        erase(s.floatDataDict);
        break;
    case code(EDataType::Bool):
        erase(s.boolDataDict);
        break;
    default:
        erase(s.stringDataDict);
        break;
    }
}

// Records `key` as being of kind `kind_code`, moving it out of the map of the kind it had.
void record_kind(std::string_view key, std::int32_t kind_code)
{
    Store& s = store();
    // When a key goes from Int (2) to String (1), its entry leaves intDataDict and the code
    // becomes 1; the caller adds the new value. Without this the old number would still answer
    // GetInt.
    if (auto it = s.keyDataDict.find(key); it != s.keyDataDict.end()) {
        if (it->second != kind_code)
            forget_value(it->second, key);
        it->second = kind_code;
    } else {
        s.keyDataDict.emplace(std::string(key), kind_code);
    }
}

// These forms have to be readable by load_value: numbers by read_integer and read_float, "True"
// and "False" by read_bool. The overload follows from the value's type, not from the EDataType.
std::string text_form(std::string_view value) { return std::string(value); }
std::string text_form(float value) { return float_text(value); }
std::string text_form(std::int32_t value) { return std::to_string(value); }
std::string text_form(std::int64_t value) { return std::to_string(value); }
std::string text_form(bool value) { return value ? "True" : "False"; }

void insert_row(std::string_view key, const std::string& text, EDataType type)
{
    const Store& s = store();
    const std::string sql = KestrumString::Concat("INSERT INTO ", sql_name(s.tableName), " (",
                                                  KestrumString::Format("{0}, {1}, {2}", {sql_name(s.value_key),
                                                                                          sql_name(s.value_type),
                                                                                          sql_name(s.value_string)}),
                                                  ") VALUES (?1, ?2, ?3)");
    open_database().ExecuteNonQuery(sql, {key, std::int64_t{code(type)}, std::string_view(text)});
}

// The numbered parameters keep the binding order of insert_row, key first, although ?1 comes last
// in the text. The table as LoadData creates it has no unique constraint, so each row with this
// key is changed; a key without a row changes nothing and is no error.
void update_rows(std::string_view key, const std::string& text, EDataType type)
{
    const Store& s = store();
    const std::string sql =
        KestrumString::Format("UPDATE {0} SET {1} = ?2, {2} = ?3 WHERE {3} = ?1",
                              {sql_name(s.tableName), sql_name(s.value_type), sql_name(s.value_string),
                               sql_name(s.value_key)});
    open_database().ExecuteNonQuery(sql, {key, std::int64_t{code(type)}, std::string_view(text)});
}

// The row is written first: when SQLite refuses it, the maps still tell what the file holds.
template <class V>
void set_value(Dict<V>& dict, std::string_view key, const V& value, EDataType type)
{
    // HasKey runs Check, which may load the table right now. That refills the same map object, so
    // dict, bound before the call, stays valid.
    if (KestrumPrefs::HasKey(key))
        KestrumPrefs::ExecuteUpdateValue(key, value, type);
    else
        KestrumPrefs::ExecuteInsertValue(key, value, type);
    record_kind(key, code(type));
    dict.insert_or_assign(std::string(key), value);
}

// The text must be one integer from end to end. from_chars takes no leading plus, so one is
// skipped: "+5" reads as 5, while "5x", "+" and the empty text fail. 3000000000 fails as Int but
// reads as Long. On failure value is left untouched.
template <class T>
bool read_integer(std::string_view text, T& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    T read{};
    const auto parsed = std::from_chars(first, last, read);
    if (first == last || parsed.ec != std::errc() || parsed.ptr != last)
        return false;
    value = read;
    return true;
}

// Setting bit 0x20 turns an ASCII capital into its small letter, 'T' (0x54) into 't' (0x74), so
// "True" and "TRUE" both match. Blanks are not trimmed, and "1" is not accepted.
bool read_bool(std::string_view text, bool& value)
{
    auto same = [text](std::string_view word) {
        if (text.size() != word.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((text[i] | 0x20) != word[i])
                return false;
        return true;
    };
    if (same("true"))
        value = true;
    else if (same("false"))
        value = false;
    else
        return false;
    return true;
}

// Puts one row's value into the map of its kind; false when the text does not read as that kind.
bool load_value(std::int32_t kind_code, const std::string& key, const std::string& text)
{
    Store& s = store();
    switch (kind_code) {
    case code(EDataType::Int): {
        std::int32_t v = 0;
        if (!read_integer(text, v))
            return false;
        s.intDataDict.insert_or_assign(key, v);
        return true;
    }
    case code(EDataType::Long): {
        std::int64_t v = 0;
        if (!read_integer(text, v))
            return false;
        s.longDataDict.insert_or_assign(key, v);
        return true;
    }
    case code(EDataType::Float): {
        float v = 0;
        if (!read_float(text, v))
            return false;
        s.floatDataDict.insert_or_assign(key, v);
        return true;
    }
    case code(EDataType::Bool): {
        bool v = false;
        if (!read_bool(text, v))
            return false;
        s.boolDataDict.insert_or_assign(key, v);
        return true;
    }
    // String and unknown codes end here and keep the text as it is, so this branch cannot fail.
    default:
        s.stringDataDict.insert_or_assign(key, text);
        return true;
    }
}

template <class V>
V value_or(const Dict<V>& dict, std::string_view key, V fallback)
{
    auto it = dict.find(key);
    return it == dict.end() ? fallback : it->second;
}

} // namespace

void KestrumPrefs::SetData(std::string databaseName, std::string tableName)
{
    Store& s = store();
    s.databaseName = std::move(databaseName);
    s.tableName = std::move(tableName);
    s.bInit = false;
    Check();
}

void KestrumPrefs::Init() { Check(); }
// Setters write their row immediately, so there is nothing left to flush; this only makes sure
// that the store is open.
void KestrumPrefs::Save() { Check(); }

// Opens the store on demand. It has no false answer: Connect only logs its errors, and when it
// could not open the file, the first statement of LoadData throws.
bool KestrumPrefs::Check()
{
    Store& s = store();
    if (s.bInit && s.database && s.database->IsConnected())
        return true;
    if (!s.database)
        s.database = std::make_unique<Kestrum>(s.databaseName, s.tableName);
    // The object keeps the names it was created with, so Connect is given the store's current
    // name.
    if (!s.database->IsConnected()) {
        // First use, or the first use after OnDestroy: the file may have changed in between.
        s.database->Connect(s.databaseName);
        LoadData();
    }
    s.bInit = true;
    return true;
}

void KestrumPrefs::OnDestroy()
{
    if (Store& s = store(); s.database)
        s.database->Close();
}

// Goes further than OnDestroy, which keeps the maps: the fresh Store drops them and the database
// object and brings back the default names, so names given to SetData must be given again.
void KestrumPrefs::Unload()
{
    OnDestroy();
    store() = Store();
}

void KestrumPrefs::SetString(std::string_view key, std::string_view value)
{
    set_value(store().stringDataDict, key, std::string(value), EDataType::String);
}
void KestrumPrefs::SetInt(std::string_view key, std::int32_t value)
{
    set_value(store().intDataDict, key, value, EDataType::Int);
}
void KestrumPrefs::SetLong(std::string_view key, std::int64_t value)
{
    set_value(store().longDataDict, key, value, EDataType::Long);
}
void KestrumPrefs::SetFloat(std::string_view key, float value)
{
    set_value(store().floatDataDict, key, value, EDataType::Float);
}

std::string KestrumPrefs::GetString(std::string_view key, std::string_view defaultValue)
{
    const auto& dict = store().stringDataDict;
    auto it = dict.find(key);
    return it == dict.end() ? std::string(defaultValue) : it->second;
}

float KestrumPrefs::GetFloat(std::string_view key, float defaultValue)
{
    return value_or(store().floatDataDict, key, defaultValue);
}

std::int32_t KestrumPrefs::GetInt(std::string_view key, std::int32_t defaultValue)
{
    Check();
    return value_or(store().intDataDict, key, defaultValue);
}

std::int64_t KestrumPrefs::GetLong(std::string_view key, std::int64_t defaultValue)
{
    Check();
    return value_or(store().longDataDict, key, defaultValue);
}

// Answers for a key of any kind, also one whose stored text did not read; the typed getters then
// give their default.
bool KestrumPrefs::HasKey(std::string_view key)
{
    Check();
    return store().keyDataDict.contains(key);
}

void KestrumPrefs::DeleteKey(std::string_view key)
{
    Check();
    // The row goes first: if SQLite refuses, the maps still match the file. A key without a row
    // deletes nothing and raises no error.
    ExecuteDeleteValue(key);
    Store& s = store();
    if (auto it = s.keyDataDict.find(key); it != s.keyDataDict.end()) {
        // Has to precede the erase, which would take away the kind code that says which map holds
        // the value.
        forget_value(it->second, key);
        s.keyDataDict.erase(it);
    }
}

void KestrumPrefs::LoadData()
{
    Store& s = store();
    if (!ExecuteExistTable(s.tableName)) {
        // This calls Check again. The database counts as connected by now, so the inner call does
        // not load a second time and the two do not recurse.
        ExecuteCreateTable(s.COLUMN_NAMES, s.COLUMN_TYPES);
        return;
    }
    // The whole table at once, on the main thread: it holds a handful of settings rows.
    auto reader = open_database().ExecuteReader(KestrumString::Concat("select * from ", sql_name(s.tableName)));
    s.keyDataDict.clear();
    s.stringDataDict.clear();
    s.intDataDict.clear();
    s.longDataDict.clear();
    s.floatDataDict.clear();
    s.boolDataDict.clear();
    const int key_column = reader->GetOrdinal(s.value_key);
    const int type_column = reader->GetOrdinal(s.value_type);
    const int string_column = reader->GetOrdinal(s.value_string);
    while (reader->Read()) {
        if (reader->IsDBNull(key_column)) {
            KestrumDebug::LogError("Invalid row: a row without a key is left out.");
            continue;
        }
        const std::string key = reader->GetString(key_column);
        // GetValue is used because GetInt32 would throw on NULL and end the whole load for one bad
        // row.
        const SqlValue stored_code = reader->GetValue(type_column);
        const std::int64_t wide_code = std::holds_alternative<std::int64_t>(stored_code)
                                           ? std::get<std::int64_t>(stored_code)
                                           : 0;
        // A code that is no 32-bit integer (NULL, a text, a huge number) counts as the invalid 0.
        const std::int32_t kind_code = wide_code >= std::numeric_limits<std::int32_t>::min() &&
                                               wide_code <= std::numeric_limits<std::int32_t>::max()
                                           ? static_cast<std::int32_t>(wide_code)
                                           : 0;
        // Recorded before the text is read, so the key exists even if its value turns out invalid.
        // When a key occurs in two rows, the later kind wins and a value of another kind is
        // dropped.
        record_kind(key, kind_code);
        // The row is only reported, not skipped: a code such as 7 still has its text kept in the
        // string map.
        if (kind_code < code(EDataType::String) || kind_code > code(EDataType::Bool))
            KestrumDebug::LogError(KestrumString::Format("Invalid data type: {0}", {kind_code}));
        const bool has_text = !reader->IsDBNull(string_column);
        const std::string text = has_text ? reader->GetString(string_column) : std::string();
        if (!has_text || !load_value(kind_code, key, text))
            KestrumDebug::LogError(KestrumString::Format("Invalid value of key '{0}' for data type {1}: {2}",
                                                         {key, kind_code, has_text ? text : "NULL"}));
    }
    // The Kestrum object keeps its own share of the reader, so dropping the local one would leave
    // the statement open on the table.
    reader->Close();
}

void KestrumPrefs::ExecuteCreateTable(const std::vector<std::string>& colNames, const std::vector<std::string>& colTypes)
{
    Check();
    if (colNames.size() != colTypes.size()) {
        KestrumDebug::LogError("col Count != col Type Count.");
        return;
    }
    // Kestrum's own list form uses the table name it was created with, and the store's name may
    // have changed since, so the text is built here.
    open_database().ExecuteNonQuery(Kestrum::CreateTableStatement(store().tableName, colNames, colTypes));
}

// The insert overloads write the row only; set_value updates the maps. They do not call Check, so
// without a database object they throw.
void KestrumPrefs::ExecuteInsertValue(std::string_view key, std::string_view value, EDataType type)
{
    insert_row(key, text_form(value), type);
}
// Needed for string literals: without it a const char* would convert to bool, a standard
// conversion that wins over building a string_view. Null is stored as empty text.
void KestrumPrefs::ExecuteInsertValue(std::string_view key, const char* value, EDataType type)
{
    insert_row(key, text_form(std::string_view(value ? value : "")), type);
}
void KestrumPrefs::ExecuteInsertValue(std::string_view key, float value, EDataType type)
{
    insert_row(key, text_form(value), type);
}
void KestrumPrefs::ExecuteInsertValue(std::string_view key, std::int32_t value, EDataType type)
{
    insert_row(key, text_form(value), type);
}
void KestrumPrefs::ExecuteInsertValue(std::string_view key, std::int64_t value, EDataType type)
{
    insert_row(key, text_form(value), type);
}
void KestrumPrefs::ExecuteInsertValue(std::string_view key, bool value, EDataType type)
{
    insert_row(key, text_form(value), type);
}

void KestrumPrefs::ExecuteUpdateValue(std::string_view key, std::string_view value, EDataType type)
{
    update_rows(key, text_form(value), type);
}
void KestrumPrefs::ExecuteUpdateValue(std::string_view key, const char* value, EDataType type)
{
    update_rows(key, text_form(std::string_view(value ? value : "")), type);
}
void KestrumPrefs::ExecuteUpdateValue(std::string_view key, float value, EDataType type)
{
    update_rows(key, text_form(value), type);
}
void KestrumPrefs::ExecuteUpdateValue(std::string_view key, std::int32_t value, EDataType type)
{
    update_rows(key, text_form(value), type);
}
void KestrumPrefs::ExecuteUpdateValue(std::string_view key, std::int64_t value, EDataType type)
{
    update_rows(key, text_form(value), type);
}
void KestrumPrefs::ExecuteUpdateValue(std::string_view key, bool value, EDataType type)
{
    update_rows(key, text_form(value), type);
}

void KestrumPrefs::ExecuteDeleteValue(std::string_view key)
{
    Check();
    const Store& s = store();
    open_database().ExecuteNonQuery(
        KestrumString::Format("DELETE FROM {0} WHERE {1} = ?1", {sql_name(s.tableName), sql_name(s.value_key)}),
        {key});
}

void KestrumPrefs::DeleteTable() { DeleteTable(store().tableName); }

void KestrumPrefs::DeleteTable(std::string_view name)
{
    Check();
    open_database().ExecuteDeleteTable(name);
}

// Takes key as a column name. The query is only prepared, so true means that SQLite accepted
// column and table, not that there are rows. Connect has quoted names that match no column
// refused, so an unknown column ends in the catch.
bool KestrumPrefs::SelectDatabase(std::string_view key)
{
    try {
        Check();
        auto reader = open_database().ExecuteReader(
            KestrumString::Concat("select ", quoted_name(key), " from ", sql_name(store().tableName)));
        return reader != nullptr;
    } catch (const std::exception& e) {
        KestrumDebug::LogError(e.what());
        return false;
    }
}

// Does not open the store itself: LoadData calls it in the middle of Check, and before the first
// Check it throws.
bool KestrumPrefs::ExecuteExistTable(std::string_view name)
{
    return open_database().ExecuteScalar(
        KestrumString::Concat("SELECT COUNT(*) FROM sqlite_master where type='table' and name='", literal_text(name), "';"));
}

std::string KestrumPrefs::GetDatabasePath(std::string_view name) { return Kestrum::GetDatabasePath(name); }

} // namespace Kestrum
