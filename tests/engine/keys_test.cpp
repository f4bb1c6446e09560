/*
 * Checks that key names and chords convert both ways, and that a pressed key travels through the
 * running behaviours until one takes it. The dispatch test builds a scene of two recording
 * behaviours plus a persistent one, all writing to the fixture's journal, so the order of offers
 * can be compared as a list. A frame must run after loading before the behaviours receive keys.
 */
#include "probe.h"

#include "engine/keys.h"
#include "engine/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace orv;
using namespace orv::engine;
using orv::test::EngineFixture;
using orv::test::succeeded;
using ::testing::ElementsAre;

TEST(KeyNames, EveryNameReadsBackAsItself)
{
    const char* names[] = {"Tab",       "Shift+Tab",  "Return",     "Escape",     "Space",      "Backspace",
                           "Delete",    "Left",       "Right",      "Up",         "Down",       "Home",
                           "End",       "PageUp",     "PageDown",   "Shift+Left", "Shift+Right", "Shift+Up",
                           "Shift+Down", "Shift+Home", "Shift+End", "Ctrl+A",     "Ctrl+C",     "Ctrl+V",
                           "Ctrl+X",    "Ctrl+T",     "Ctrl+plus",  "Ctrl+minus", "Ctrl+0",     "Ctrl+F",     "Ctrl+Shift+Left",
                           "plus",      "minus"};
    for (const char* name : names) {
        auto chord = key_named(name);
        ASSERT_TRUE(chord) << name;
        EXPECT_EQ(to_string(*chord), name);
    }
    // A round trip alone would miss modifiers swapped in both directions, so these pin the field
    // order: key, then shift, then ctrl.
    EXPECT_EQ(key_named("Shift+Tab"), (KeyChord{Key::Tab, true, false}));
    EXPECT_EQ(key_named("Ctrl+plus"), (KeyChord{Key::Plus, false, true}));
}

TEST(KeyNames, UnknownNamesAndBareShortcutsAreRefused)
{
    // Names are case-sensitive, A and 0 need Ctrl, and modifiers come once each with Ctrl before
    // Shift: "Ctrl+Shift+Left" is read above, "Shift+Ctrl+Left" is not.
    for (const char* name : {"", "tab", "Enter", "A", "Shift+plus", "0", "Shift+A", "Ctrl+Shift+plus", "Shift+Ctrl+Left",
                             "Ctrl+", "Ctrl+Z", "Alt+Left", "Left+Ctrl", "Ctrl+Ctrl+A"})
        EXPECT_FALSE(key_named(name)) << name;
}

namespace {

// Takes the keys it is told to, and notes every key it is offered.
class KeyTaker : public Behaviour {
public:
    KeyTaker(std::vector<std::string>& journal, std::string id, std::vector<Key> takes)
        : m_journal(journal), m_id(std::move(id)), m_takes(std::move(takes))
    {
    }
    bool on_key(const KeyChord& key) override
    {
        // Noted before the throw, so a key that fails still shows in the journal.
        m_journal.push_back(m_id + " " + to_string(key));
        if (key.key == Key::Delete)
            throw std::runtime_error("no deleting here");
        // Modifiers are ignored here: a taker of Right also takes Shift+Right.
        return std::find(m_takes.begin(), m_takes.end(), key.key) != m_takes.end();
    }

private:
    std::vector<std::string>& m_journal;
    std::string m_id;
    std::vector<Key> m_takes;
};

} // namespace

TEST(EngineKeys, AKeyGoesToTheSceneInOrderThenToPersistentOnesUntilOneTakesIt)
{
    EngineFixture f;
    f.engine.register_behaviour("Taker", [&](const nlohmann::json& params) {
        std::vector<Key> takes;
        for (const auto& name : params.value("takes", std::vector<std::string>{}))
            takes.push_back(key_named(name)->key);
        return std::make_unique<KeyTaker>(f.journal, params.value("id", std::string()), takes);
    });
    f.scene_file("Keys", {{"widgets", nlohmann::json::array()},
                          {"behaviours", {{{"type", "Taker"}, {"params", {{"id", "a"}, {"takes", {"Left"}}}}},
                                          {{"type", "Taker"}, {"params", {{"id", "b"}, {"takes", {"Right"}}}}}}}});
    // Added before the scene loads, yet offered keys after the scene's own behaviours.
    f.engine.add_persistent(std::make_unique<KeyTaker>(f.journal, "p", std::vector<Key>{Key::X}), "Taker");
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("Keys")));

    EXPECT_FALSE(f.engine.press_key({Key::Left})) << "nobody has started yet";
    EXPECT_TRUE(f.journal.empty());
    f.engine.run_frame();

    EXPECT_TRUE(f.engine.press_key({Key::Left}));
    EXPECT_TRUE(f.engine.press_key({Key::Right, true}));
    EXPECT_TRUE(f.engine.press_key({Key::X, false, true}));
    EXPECT_FALSE(f.engine.press_key({Key::Tab}));
    // Left stops at a; Shift+Right passes a and stops at b; Ctrl+X reaches p; Tab is refused by
    // all three, hence the false above.
    EXPECT_THAT(f.journal, ElementsAre("a Left", "a Shift+Right", "b Shift+Right", "a Ctrl+X", "b Ctrl+X", "p Ctrl+X",
                                       "a Tab", "b Tab", "p Tab"));

    // A behaviour that fails on a key is logged and keeps it; the frames go on.
    f.journal.clear();
    MemorySink sink;
    auto attached = log().attach(sink);
    EXPECT_TRUE(f.engine.press_key({Key::Delete}));
    // The throw counts as taking the key, so b and p are not offered it.
    EXPECT_THAT(f.journal, ElementsAre("a Delete"));
    EXPECT_TRUE(sink.contains("Taker.on_key in scene 'Keys': no deleting here"));
    f.engine.run_frame();
}
