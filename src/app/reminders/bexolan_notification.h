#pragma once

#include "engine/behaviour.h"

#include <cstdint>
#include <string>

namespace orv::app {

// The reminder texts for each weekday. The scheduler does not read them: the focus handler has
// its own fixed title and body.
class Bexolan_Notification : public engine::Behaviour {
public:
    const std::int32_t Total_Notification = 8;
    std::string Id;
    std::int32_t Day = 0;
    std::string Title;
    std::string Body;

    void start() override {}

    // Fills Id, Title and Body from Day.
    void Get_Notifications();
};

} // namespace orv::app
