/*
 * Exercises the process-wide key store from both ends: what its getters answer from memory, and
 * what a second connection reads from the same SQLite file. The store's state is static, so the
 * fixture unloads it around a test and points it at a fresh temporary folder. A typical path is
 * set, compare the rows, restart(), load again, get. Logged errors gather in a sink that errors()
 * empties, so such a check covers the lines since the previous one.
 */
#include "app/sqlstore/kestrum_prefs.h"

#include "engine/log.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace Kestrum {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

using Row = std::tuple<std::string, std::int64_t, std::optional<std::string>>;

// Member order matters: the attachment refers to the sink, so it is declared after it and
// destroyed before it. The destructor body runs ahead of both, so the store is unloaded while its
// folder still exists.
struct KestrumPrefsTest : ::testing::Test {
    orv::test::TempDir dir{"orvessa-prefs"};
    orv::engine::MemorySink sink;
    orv::engine::Log::Attachment attachment = orv::engine::log().attach(sink);

    KestrumPrefsTest() { restart(); }
    ~KestrumPrefsTest() override { KestrumPrefs::Unload(); }

    // What a new process of the app starts from: nothing in memory, the same data folder.
    void restart()
    {
        // Without the unload, a get after restart() could be answered from the old maps and would
        // prove nothing about the file.
        KestrumPrefs::Unload();
        SetPersistentDataPath(dir.path());
    }

    // The table as another connection reads it.
    std::vector<Row> rows()
    {
        // Uses its own connection instead of asking the store, so the result is what reached the
        // file. The names are fixed, so it does not suit a test that changes them with SetData.
        Kestrum db("Common", "database");
        db.Connect();
        std::vector<Row> out;
        // Rowid order is insertion order here, and an updated row keeps its place, so tests can
        // compare whole lists or pick a row by index.
        auto reader = db.ExecuteReader("select value_key, value_type, value_string from database order by rowid");
        while (reader->Read())
            out.emplace_back(reader->GetString(0), reader->GetInt64(1),
                             reader->IsDBNull(2) ? std::nullopt : std::optional(reader->GetString(2)));
        return out;
    }

    // A statement from outside the store, as another process or an older version would leave.
    void outside(const std::string& sql)
    {
        Kestrum db("Common", "database");
        db.Connect();
        // The table must exist by now, so tests first set a key or call Init. The store's maps do
        // not learn of the change until the file is loaded again.
        db.ExecuteNonQuery(sql);
    }

    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (const auto& line : sink.take())
            if (line.level == orv::engine::LogLevel::Error)
                out.push_back(line.text);
        return out;
    }
};

TEST_F(KestrumPrefsTest, FirstUseCreatesCommonDbWithTheEmptyTable)
{
    // GetInt loads the store on first use, so a mere read is enough to create the file and its
    // table.
    EXPECT_EQ(KestrumPrefs::GetInt("anything", 5), 5);
    EXPECT_TRUE(fs::exists(dir / "Common.db"));
    Kestrum db("Common", "database");
    db.Connect();
    auto reader = db.ExecuteReader("select sql from sqlite_master where name = 'database'");
    ASSERT_TRUE(reader->Read());
    // SQLite keeps the column list as it was written, so this pins names, types and order. The
    // inserts through outside() name no columns and depend on that order.
    EXPECT_EQ(reader->GetString(0), "CREATE TABLE database (value_key TEXT,value_type INTEGER,value_string TEXT)");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(errors().empty());
}

TEST_F(KestrumPrefsTest, ASetInsertsOnceThenUpdatesAndADeleteLetsTheKeyStartAgain)
{
    KestrumPrefs::SetString("username", "x");
    // The middle field is the kind: 1 is a string here, and in the tests below 2 is an int, 3 a
    // long and 4 a float.
    EXPECT_THAT(rows(), ElementsAre(Row{"username", 1, "x"}));
    KestrumPrefs::SetString("username", "y");
    EXPECT_THAT(rows(), ElementsAre(Row{"username", 1, "y"}));

    restart();
    // GetString does not load the file, so after a restart Init has to come first.
    KestrumPrefs::Init();
    EXPECT_EQ(KestrumPrefs::GetString("username", ""), "y");

    KestrumPrefs::DeleteKey("username");
    EXPECT_FALSE(KestrumPrefs::HasKey("username"));
    EXPECT_EQ(KestrumPrefs::GetString("username", "none"), "none");
    EXPECT_TRUE(rows().empty());
    // An update would match no row now and lose the value without an error, so the delete must
    // also make the store forget that the key had a row.
    KestrumPrefs::SetString("username", "z");
    EXPECT_THAT(rows(), ElementsAre(Row{"username", 1, "z"}));

    restart();
    KestrumPrefs::Init();
    EXPECT_EQ(KestrumPrefs::GetString("username", ""), "z");
}

TEST_F(KestrumPrefsTest, DeletingAnUnknownKeyStillDeletesItsRows)
{
    // This set loads the store and creates the table, so the stray row arrives after the maps were
    // filled.
    KestrumPrefs::SetString("kept", "1");
    // Written behind the store's back, so its maps never heard of it.
    outside("insert into database values ('stray', 1, 's')");
    KestrumPrefs::DeleteKey("stray");
    // A delete that matches no row counts as success and throws nothing.
    KestrumPrefs::DeleteKey("never there");
    EXPECT_THAT(rows(), ElementsAre(Row{"kept", 1, "1"}));
    EXPECT_EQ(KestrumPrefs::GetString("kept", ""), "1");
}

TEST_F(KestrumPrefsTest, TextsComeBackUnchangedAlsoAfterARestart)
{
    // The texts cover quotes, line ends, characters of up to four bytes, SQL inside a value, the
    // empty text, 5003 bytes and a zero byte. The last is built with its length, 10, because a
    // plain literal would end at the zero.
    const std::vector<std::string> values = {
        "O'Neil",
        "\"aspas\" e 'apóstrofos'",
        "linha 1\nlinha 2\r\n\ttab",
        "coração, ação, pão — 日本語 — 🙏🏽 — \xF0\x9D\x84\x9E",
        "x'); drop table database; --",
        "",
        std::string(5000, 'a') + "fim",
        std::string("nul\0inside", 10),
    };
    for (std::size_t i = 0; i < values.size(); ++i)
        KestrumPrefs::SetString("k" + std::to_string(i), values[i]);
    // The fallback is a visible word so that k5, the empty text, can be told from a key that was
    // lost.
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(KestrumPrefs::GetString("k" + std::to_string(i), "default"), values[i]) << i;
    // Keys are values too.
    KestrumPrefs::SetString("chave 'com' \"aspas\" ✓", "v");

    restart();
    KestrumPrefs::Init();
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(KestrumPrefs::GetString("k" + std::to_string(i), "default"), values[i]) << i;
    EXPECT_EQ(KestrumPrefs::GetString("chave 'com' \"aspas\" ✓", ""), "v");
    EXPECT_EQ(rows().size(), values.size() + 1);
}

TEST_F(KestrumPrefsTest, NumbersKeepTheirKindAndExactValueAcrossARestart)
{
    using limits32 = std::numeric_limits<std::int32_t>;
    using limits64 = std::numeric_limits<std::int64_t>;
    // Values at the edges of float: 1e-45f becomes the smallest denormal, and 16777217.0f is
    // already rounded to 16777216 by the compiler, since a float has 24 bits of precision. What
    // must survive is the float, not the literal.
    const std::vector<float> floats = {0.1f,      -0.0f, 3.14159265f, 1e-45f, std::numeric_limits<float>::max(),
                                       -1.5e30f, 16777217.0f, std::numeric_limits<float>::infinity()};
    KestrumPrefs::SetInt("int min", limits32::min());
    KestrumPrefs::SetInt("int max", limits32::max());
    KestrumPrefs::SetLong("long min", limits64::min());
    KestrumPrefs::SetLong("long max", limits64::max());
    for (std::size_t i = 0; i < floats.size(); ++i)
        KestrumPrefs::SetFloat("f" + std::to_string(i), floats[i]);
    // NaN is unequal to itself, so it cannot go through the comparison loop and gets its own
    // check.
    KestrumPrefs::SetFloat("nan", std::numeric_limits<float>::quiet_NaN());
    // Index 4 is the first float, after the two ints and two longs. The text is the short 0.1, not
    // the longer decimal expansion of the float.
    EXPECT_THAT(rows()[4], (Row{"f0", 4, "0.1"}));

    restart();
    // This first GetInt also loads the file, which the GetFloat calls further down depend on.
    EXPECT_EQ(KestrumPrefs::GetInt("int min", 0), limits32::min());
    EXPECT_EQ(KestrumPrefs::GetInt("int max", 0), limits32::max());
    EXPECT_EQ(KestrumPrefs::GetLong("long min", 0), limits64::min());
    EXPECT_EQ(KestrumPrefs::GetLong("long max", 0), limits64::max());
    for (std::size_t i = 0; i < floats.size(); ++i) {
        const float back = KestrumPrefs::GetFloat("f" + std::to_string(i), 99.0f);
        EXPECT_EQ(back, floats[i]) << i;
        // -0.0f equals 0.0f, so a lost sign would pass the comparison above.
        EXPECT_EQ(std::signbit(back), std::signbit(floats[i])) << i;
    }
    EXPECT_TRUE(std::isnan(KestrumPrefs::GetFloat("nan", 0.0f)));
    // Each kind has its own map: a key of one kind is the default for the others.
    EXPECT_EQ(KestrumPrefs::GetLong("int max", -1), -1);
    EXPECT_EQ(KestrumPrefs::GetString("f0", "none"), "none");
    EXPECT_TRUE(errors().empty());
}

// A key has one kind and one row at a time. Setting another kind must drop the old map entry and
// rewrite the same row: ("k", 1, "texto") becomes ("k", 2, "5"), then kind 4 with the text of 2.5.
TEST_F(KestrumPrefsTest, ASetOfAnotherKindMovesTheKeyToTheNewKind)
{
    KestrumPrefs::SetString("k", "texto");
    KestrumPrefs::SetInt("k", 5);
    EXPECT_EQ(KestrumPrefs::GetString("k", "none"), "none");
    EXPECT_EQ(KestrumPrefs::GetInt("k", 0), 5);
    EXPECT_THAT(rows(), ElementsAre(Row{"k", 2, "5"}));
    KestrumPrefs::SetFloat("k", 2.5f);
    EXPECT_EQ(KestrumPrefs::GetInt("k", -1), -1);
    EXPECT_EQ(KestrumPrefs::GetFloat("k", 0.0f), 2.5f);

    restart();
    // This GetInt finds no int and answers -1, yet it loads the file, so the GetFloat after it
    // sees the stored value.
    EXPECT_EQ(KestrumPrefs::GetInt("k", -1), -1);
    EXPECT_EQ(KestrumPrefs::GetFloat("k", 0.0f), 2.5f);
    // Deleting forgets it in the kind it has now.
    KestrumPrefs::DeleteKey("k");
    EXPECT_EQ(KestrumPrefs::GetFloat("k", 0.0f), 0.0f);
    EXPECT_TRUE(rows().empty());
}

TEST_F(KestrumPrefsTest, GetStringAndGetFloatReadOnlyWhatIsLoadedWhileGetIntLoads)
{
    KestrumPrefs::SetString("s", "guardado");
    KestrumPrefs::SetInt("i", 42);
    KestrumPrefs::SetFloat("f", 1.5f);
    restart();
    // The rows are in the file, but the maps are empty after the restart, so both getters give
    // their fallback. The order of these five reads is the point of the test.
    EXPECT_EQ(KestrumPrefs::GetString("s", "d"), "d");
    EXPECT_EQ(KestrumPrefs::GetFloat("f", 0.0f), 0.0f);
    // Loading for an int fills the maps of the other kinds too, which is why the same two reads
    // now find their values.
    EXPECT_EQ(KestrumPrefs::GetInt("i", 0), 42);
    EXPECT_EQ(KestrumPrefs::GetString("s", "d"), "guardado");
    EXPECT_EQ(KestrumPrefs::GetFloat("f", 0.0f), 1.5f);
}

TEST_F(KestrumPrefsTest, RowsThatDoNotFitTheirKindAreLoggedAndTheRestLoads)
{
    KestrumPrefs::Init();
    // Six rows, four of them faulty: an unknown kind, letters for an int, 2147483648 which is one
    // above the int maximum, and a NULL text. The long and the flag of kind 5 load without a line
    // in the log.
    outside("insert into database values ('seven', 7, 'sete'), ('bad int', 2, 'abc'), "
            "('too big', 2, '2147483648'), ('null text', 1, NULL), ('good', 3, '12'), ('flag', 5, 'True')");
    restart();
    KestrumPrefs::Init();
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "[ Kestrum ]  Invalid data type: 7",
                            "[ Kestrum ]  Invalid value of key 'bad int' for data type 2: abc",
                            "[ Kestrum ]  Invalid value of key 'too big' for data type 2: 2147483648",
                            "[ Kestrum ]  Invalid value of key 'null text' for data type 1: NULL",
                        }));
    // A row of unknown kind is logged, but its text is still kept as a string.
    EXPECT_EQ(KestrumPrefs::GetString("seven", ""), "sete");
    EXPECT_EQ(KestrumPrefs::GetLong("good", 0), 12);
    // A key whose value could not be read stays known, so the next set repairs its row.
    EXPECT_TRUE(KestrumPrefs::HasKey("bad int"));
    EXPECT_EQ(KestrumPrefs::GetInt("bad int", -1), -1);
    KestrumPrefs::SetInt("bad int", 3);
    KestrumPrefs::DeleteKey("flag");
    // The set must change the row's kind from 7 to 1 as well as its text, since the key was loaded
    // from a row of another kind.
    KestrumPrefs::SetString("seven", "now a string");
    restart();
    KestrumPrefs::Init();
    EXPECT_EQ(KestrumPrefs::GetInt("bad int", -1), 3);
    EXPECT_FALSE(KestrumPrefs::HasKey("flag"));
    EXPECT_EQ(KestrumPrefs::GetString("seven", ""), "now a string");
}

TEST_F(KestrumPrefsTest, UseAfterOnDestroyReopensAndReloadsTheFile)
{
    KestrumPrefs::SetString("a", "antes");
    KestrumPrefs::OnDestroy();
    EXPECT_EQ(KestrumPrefs::GetString("a", ""), "antes"); // the maps stay
    // The connection is closed and the maps still hold "antes", so this change stays unseen until
    // something loads the file again.
    outside("update database set value_string = 'de fora' where value_key = 'a'");
    // A write needs the file, so it reopens the store and reloads the maps; that is how the next
    // read gets "de fora".
    KestrumPrefs::SetString("b", "depois");
    EXPECT_EQ(KestrumPrefs::GetString("a", ""), "de fora");
    KestrumPrefs::OnDestroy();
    // Closing a store that is already closed does nothing.
    KestrumPrefs::OnDestroy();
    EXPECT_TRUE(KestrumPrefs::HasKey("b"));
    EXPECT_THAT(rows(), ElementsAre(Row{"a", 1, "de fora"}, Row{"b", 1, "depois"}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(KestrumPrefsTest, AWriteSqliteRefusesReachesTheCallerAndLeavesTheMapsAsTheFileIs)
{
    KestrumPrefs::SetString("kept", "v");
    // Dropping the table under a loaded store makes the insert, the update and the delete below
    // fail in turn. The maps may change after a statement has succeeded and not before; otherwise
    // "kept" would read "changed" with no row behind it.
    KestrumPrefs::DeleteTable();
    EXPECT_FALSE(KestrumPrefs::ExecuteExistTable("database"));
    EXPECT_EQ(KestrumPrefs::GetString("kept", ""), "v"); // dropping leaves the maps
    EXPECT_THROW(KestrumPrefs::SetString("new", "v"), KestrumError);
    EXPECT_FALSE(KestrumPrefs::HasKey("new"));
    EXPECT_THROW(KestrumPrefs::SetString("kept", "changed"), KestrumError);
    EXPECT_EQ(KestrumPrefs::GetString("kept", ""), "v");
    EXPECT_THROW(KestrumPrefs::DeleteKey("kept"), KestrumError);
    EXPECT_TRUE(KestrumPrefs::HasKey("kept"));
}

TEST_F(KestrumPrefsTest, SelectDatabaseAnswersForColumnsAndLogsWhatFails)
{
    // The table has no rows yet, so the answer is about the column's existence, not about data.
    EXPECT_TRUE(KestrumPrefs::SelectDatabase("value_key"));
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(KestrumPrefs::SelectDatabase("missing"));
    auto lines = errors();
    // Stops here if the count is wrong, because lines[0] must exist for the checks after it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("[ Kestrum ]  "));
    EXPECT_THAT(lines[0], HasSubstr("no such column: missing"));
    // The quote inside this name must not end the quoted column name. The whole text is looked up
    // as one column, none matches, and the table is still there.
    EXPECT_FALSE(KestrumPrefs::SelectDatabase("value_key\" from database; drop table database; --"));
    EXPECT_TRUE(KestrumPrefs::ExecuteExistTable("database"));
}

TEST_F(KestrumPrefsTest, SetDataNamesTheFileAndTableBeforeFirstUse)
{
    // Has to precede the first use, because that opens the file under the names in force.
    KestrumPrefs::SetData("Outro", "prefs");
    KestrumPrefs::SetLong("n", 7);
    EXPECT_TRUE(fs::exists(dir / "Outro.db"));
    EXPECT_FALSE(fs::exists(dir / "Common.db"));
    EXPECT_TRUE(KestrumPrefs::ExecuteExistTable("prefs"));
    // The result is a connection text with a prefix, not a path that can be handed to the file
    // system.
    EXPECT_EQ(KestrumPrefs::GetDatabasePath("Outro"), "URI=file:" + dir.path().string() + "/Outro.db");
}

TEST_F(KestrumPrefsTest, ADamagedFileIsReportedAndLeftAsItIs)
{
    const std::string garbage(4096, 'x');
    orv::test::write_file(dir / "Common.db", garbage);
    // SQLite checks the header when it first reads a file, so the damage shows up on loading. It
    // is both logged, once, and thrown.
    EXPECT_THROW(KestrumPrefs::Init(), KestrumError);
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("[ Kestrum ]  "));
    EXPECT_THAT(lines[0], HasSubstr("file is not a database"));
    // A failed load must not leave the store looking ready: the next write fails as well, and the
    // bytes compared below show that nothing was written or recreated.
    EXPECT_THROW(KestrumPrefs::SetString("k", "v"), KestrumError);
    EXPECT_EQ(orv::test::read_file(dir / "Common.db"), garbage);
}

} // namespace
} // namespace Kestrum
