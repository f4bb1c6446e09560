/*
 * Connects the reminders in two ways: a factory builds one behaviour without the services, while
 * the other goes to the engine as a persistent behaviour holding them.
 */
#include "app/reminders/bexolan_notification.h"
#include "app/reminders/notification_services_bexolan.h"
#include "app/screens.h"
#include "engine/engine.h"

namespace orv::app {

void register_reminder_components(const ScreenRegistrar& add)
{
    add("Bexolan_Notification", [](Services&) { return std::make_unique<Bexolan_Notification>(); });
}

void add_reminders(engine::Engine& engine, Services& services)
{
    engine.add_persistent(std::make_unique<Notification_Services_Bexolan>(services), "Notification_Services_Bexolan");
}

} // namespace orv::app
