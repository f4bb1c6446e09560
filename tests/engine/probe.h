/*
 * Lets engine tests compare what happened, and in which order, as a plain list of strings. A scene
 * file written by the test asks for the type "Probe", the factory registered by the fixture builds
 * one from the entry's params, and the probe then appends its callbacks to the journal that the
 * fixture owns.
 */
#pragma once

#include "engine/engine.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orv::test {

// For ASSERT_TRUE(succeeded(st)): a failure prints the status's error text.
inline ::testing::AssertionResult succeeded(const Status& st)
{
    if (st.ok())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << st.error();
}

// Records every lifecycle callback it gets, tagged with its id, into a shared journal.
class Probe : public engine::Behaviour {
public:
    Probe(std::vector<std::string>& journal, std::string id) : m_journal(journal), m_id(std::move(id)) {}
    void awake() override
    {
        note("awake");
        set_process(true);
        bind("ping", [this](const engine::EventArg& a) { note("ping " + a.to_string()); });
    }
    void start() override { note("start"); }
    void update() override
    {
        // The post-increment lets updates 0 and 1 through; later frames still count but add
        // nothing, so long runs keep the journal short.
        if (updates++ < 2)
            note("update");
    }
    void on_application_focus(bool focused) override { note(focused ? "focus gained" : "focus lost"); }
    void on_destroy() override { note("destroy"); }

    using engine::Behaviour::start_routine;
    using engine::Behaviour::guard;
    void note(const std::string& what) { m_journal.push_back(m_id + " " + what); }
    int updates = 0;

private:
    std::vector<std::string>& m_journal;
    std::string m_id;
};

// An engine on a virtual clock with scene files written into a temporary folder.
struct EngineFixture {
    // Declared before the engine because its initializer uses the folder and the queue;
    // destruction runs the other way, so the journal outlives the engine and its probes.
    TempDir dir{"orvessa-engine"};
    engine::MainThreadQueue queue;
    std::vector<std::string> journal;
    engine::Engine engine{engine::EngineOptions{dir.path(), engine::ClockMode::Virtual, 1.0 / 60.0}, queue};

    EngineFixture()
    {
        engine.register_behaviour("Probe", [this](const nlohmann::json& params) {
            return std::make_unique<Probe>(journal, params.value("id", std::string("probe")));
        });
    }

    void scene_file(const std::string& name, const nlohmann::json& body)
    {
        write_file(dir / (name + ".json"), body.dump());
    }

    Probe& probe(std::size_t index = 0)
    {
        // A bad index or a behaviour of another type throws here. The reference belongs to the
        // current scene, so fetch it again after a load.
        return dynamic_cast<Probe&>(*engine.scene()->behaviours().at(index));
    }
};

} // namespace orv::test
