#pragma once

#include "engine/result.h"

#include <filesystem>
#include <string_view>

namespace orv::platform {

// How the app's own read-only files sit around its executable.
enum class FilesLayout {
    // A build folder: build/orvessa beside build/share/orvessa, which the build makes as a link to
    // the source tree's assets, and build/share/icons, which it renders.
    BuildTree,
    // An installed prefix: PREFIX/bin/orvessa and PREFIX/share/orvessa, wherever PREFIX was
    // unpacked or moved to.
    Installed,
};

std::string_view to_string(FilesLayout layout);

// The app's own files: the scene files and the tour in `assets`, the icon theme and the other
// desktop files in `share`, the folder `assets` lives in.
struct AppFiles {
    std::filesystem::path executable;
    std::filesystem::path assets;
    std::filesystem::path share;
    FilesLayout layout = FilesLayout::Installed;

    // The app's icon at the given size, in the hicolor theme.
    std::filesystem::path icon(int size) const;
};

// The app's icon name in the desktop's icon themes, and the name of its desktop entry and of its
// window class, so that a task bar ties the window to the entry and its icon.
inline constexpr std::string_view desktop_id = "app.orvessa.Orvessa";

// Finds the files of the executable at `executable` (an absolute path): share/orvessa beside it
// first (the build folder's layout), then share/orvessa in the folder above it (an installed
// prefix). A place counts only when it holds a scenes/ folder. Nothing is compiled in, so an
// installed tree works wherever it is moved. Fails naming both places looked in. Any thread;
// reads the file system only.
Result<AppFiles> locate_app_files(const std::filesystem::path& executable);

// The same for the running process, whose executable /proc/self/exe names; found on the first
// call and kept. Any thread.
const Result<AppFiles>& app_files();

} // namespace orv::platform
