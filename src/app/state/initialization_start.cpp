#include "app/state/initialization_start.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "platform/analytics/analytics.h"
#include "platform/docstore/document_store.h"

namespace orv::app {

void on_dependency_status(Services& services, std::string_view status, bool available)
{
    if (available) {
        // The default app instance is the services object itself; only analytics needs turning on.
        services.analytics.set_collection_enabled(true);
        return;
    }
    const std::string name(status);
    engine::log().info("Could not resolve all cloud dependencies: {0}" + name);
    engine::log().error("Could not resolve all cloud dependencies: " + name);
}

void initialization_start::awake()
{
    set_process(true);
    // The answer may arrive after this scene is gone; it only touches the services, which live
    // as long as the app, so it is deliberately not guarded by this behaviour's lifetime.
    Services& services = m_services;
    services.docs.check_dependencies([&services](platform::docs::DependencyStatus status) {
        on_dependency_status(services, platform::docs::to_string(status),
                             status == platform::docs::DependencyStatus::Available);
    });
}

void initialization_start::update() { engine().load_scene(std::string(scene_Lessons_List)); }

} // namespace orv::app
