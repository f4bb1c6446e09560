// The layout table test's checker.
//   layout_check commands [FRAMES]           prints the commands that lay the current screen out at
//                                             every window size and text scale, and dump it
//   layout_check check SCENES_FOLDER SCREEN   reads the app's answers to them (JSON lines) on stdin
//                                             and prints every breach of the layout rules with the
//                                             scene, size and scale; exit status 1 when there is one
#include "layout_rules.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

using nlohmann::json;
namespace lc = orv::layout_check;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: layout_check commands [FRAMES] | layout_check check SCENES_FOLDER SCREEN\n");
    return 2;
}

int check(const std::string& folder, const std::string& screen)
{
    std::vector<json> dumps;
    int faults = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        const json answer = json::parse(line, nullptr, false);
        if (answer.is_discarded() || !answer.is_object())
            continue;
        if (answer.contains("error")) {
            std::cout << screen << ": the app answered " << line << '\n';
            ++faults;
        }
        if (answer.contains("widgets"))
            dumps.push_back(answer);
    }
    const auto& settings = lc::settings();
    if (dumps.size() != settings.size()) {
        std::cout << screen << ": " << dumps.size() << " dumps for " << settings.size() << " sizes and scales\n";
        return 1;
    }
    std::map<std::string, lc::SceneFacts> facts;
    for (std::size_t i = 0; i < dumps.size(); ++i) {
        const std::string scene = dumps[i].value("scene", "");
        auto found = facts.find(scene);
        if (found == facts.end()) {
            auto description = orv::engine::load_scene_file(folder, scene);
            if (!description) {
                std::cout << screen << ": " << description.error() << '\n';
                return 1;
            }
            found = facts.emplace(scene, lc::facts_of(*description)).first;
        }
        const auto found_faults = lc::faults(dumps[i], found->second);
        constexpr std::size_t shown = 12;
        for (std::size_t k = 0; k < found_faults.size() && k < shown; ++k)
            std::cout << screen << ", scene " << scene << ", " << lc::to_string(settings[i]) << ": "
                      << found_faults[k] << '\n';
        if (found_faults.size() > shown)
            std::cout << screen << ", scene " << scene << ", " << lc::to_string(settings[i]) << ": and "
                      << found_faults.size() - shown << " more\n";
        faults += static_cast<int>(found_faults.size());
    }
    return faults == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "commands" && argc <= 3) {
        std::cout << lc::commands(argc == 3 ? std::stoi(argv[2]) : 2);
        return 0;
    }
    if (mode == "check" && argc == 4)
        return check(argv[2], argv[3]);
    return usage();
}
