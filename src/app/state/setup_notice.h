#pragma once

#include "app/state/services.h"
#include "engine/behaviour.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orv::app {

// The list screens' notice of an app that runs on its defaults because the user's config file is
// absent: the card `Setup_notice_obj` shows, and `Setup_notice_path_txt` names the file to write.
// Hidden otherwise, and in every run that was given a config file.
class Setup_Notice final : public engine::Behaviour {
public:
    explicit Setup_Notice(Services& services) : m_services(services) {}
    void awake() override;

private:
    Services& m_services;
};

// A path as the notice shows it: one inside `home` as "~/…", so that it fits a narrow window.
std::string shown_path(const std::filesystem::path& path, const std::optional<std::string>& home);

} // namespace orv::app
