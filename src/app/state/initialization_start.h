#pragma once

#include "app/state/services.h"
#include "engine/behaviour.h"

#include <string_view>

namespace orv::app {

inline constexpr std::string_view scene_Lessons_List = "Lessons_List";
inline constexpr std::string_view scene_Book_List = "Book_List";
inline constexpr std::string_view scene_Lesson_Body_Contents = "Lesson_Body_Contents";
// The scene the engine opens first; nothing in the app loads it by name.
inline constexpr std::string_view scene_startup = "Initialization";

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
