/*
 * Sets the notice card once, when its scene awakes, and shortens the path it names.
 */
#include "app/state/setup_notice.h"

#include "engine/widgets.h"
#include "platform/device/data_folder.h"

namespace orv::app {

std::string shown_path(const std::filesystem::path& path, const std::optional<std::string>& home)
{
    // A home of "/" would put "~" before absolute paths that belong to no user.
    if (!home || home->empty() || *home == "/")
        return path.string();
    const std::filesystem::path base = std::filesystem::path(*home).lexically_normal();
    const std::filesystem::path inside = path.lexically_normal().lexically_relative(base);
    // With home "/home/u", "/home/u/a/b.json" becomes "a/b.json" and shows as "~/a/b.json";
    // "/home/v/x" becomes "../v/x" and is shown whole.
    if (inside.empty() || inside == "." || *inside.begin() == "..")
        return path.string();
    return (std::filesystem::path("~") / inside).string();
}

void Setup_Notice::awake()
{
    auto& card = widget<engine::Widget>("Setup_notice_obj");
    auto& path = widget<engine::Label>("Setup_notice_path_txt");
    const auto& absent = m_services.absent_config_file;
    card.set_active(absent.has_value());
    if (absent)
        path.set_text(shown_path(*absent, platform::DataFolderEnvironment::from_process().home));
}

} // namespace orv::app
