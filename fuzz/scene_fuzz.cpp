// Scene files are written by hand by scene authors, so any bytes may reach the loader. A file
// must either give a clear error or describe a scene that builds; building must give a tree in
// which every described widget can be found under its name with the parent it was given.
#include "fuzz/check.h"
#include "engine/scene.h"

namespace {

using orv::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The loader's own entry point: the text as read from the file, JSON errors included.
    auto description = orv::engine::parse_scene_text(orv::fuzz::text_of(data, size), "Fuzzed");
    if (!description) {
        check(description.error().rfind("scene 'Fuzzed'", 0) == 0, "a scene error names the scene",
              description.error());
        return 0;
    }
    auto scene = orv::engine::Scene::build(*description);
    if (!scene) {
        check(scene.error().rfind("scene 'Fuzzed'", 0) == 0, "a build error names the scene", scene.error());
        return 0;
    }
    const auto& built = **scene;
    check(built.widgets().size() == description->widgets.size(), "every described widget is built");
    for (const auto& d : description->widgets) {
        const orv::engine::Widget* w = built.find(d.name);
        check(w != nullptr, "a described widget is found by its name", d.name);
        const orv::engine::Widget* parent = w->parent();
        check(d.parent.empty() ? parent == nullptr : parent != nullptr && parent->name() == d.parent,
              "a built widget has the parent it was given", d.name);
    }
    return 0;
}
