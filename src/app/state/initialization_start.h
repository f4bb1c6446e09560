#pragma once

#include "app/screens/scene_names.h"
#include "app/state/services.h"
#include "engine/behaviour.h"

#include <string_view>

namespace orv::app {

// Asks the cloud services to check their dependencies and, what ever the answer and however
// long it takes, moves on to the lesson list on its first frame.
class initialization_start final : public engine::Behaviour {
public:
    explicit initialization_start(Services& services) : m_services(services) {}
    void awake() override;
    void update() override;

private:
    Services& m_services;
};

// What the start-up component and the cloud sample do with the dependency check's answer.
void on_dependency_status(Services& services, std::string_view status, bool available);

} // namespace orv::app
