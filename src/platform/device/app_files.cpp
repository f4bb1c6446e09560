/*
 * Works out where the app's own files are from the place of its executable. app_files() asks the
 * system for that path once and passes it to locate_app_files(), which tries two folders in order
 * and takes the first that holds scenes. The outcome, found or failed, is kept for the life of the
 * process.
 */
#include "platform/device/app_files.h"

#include <string>
#include <system_error>

namespace orv::platform {

namespace {

bool holds_scenes(const std::filesystem::path& assets)
{
    // With the error code, a missing or unreadable folder simply counts as no match instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_directory(assets / "scenes", ec);
}

} // namespace

std::string_view to_string(FilesLayout layout)
{
    switch (layout) {
    case FilesLayout::BuildTree:
        return "build folder";
    case FilesLayout::Installed:
        return "installed";
    }
    return "installed";
}

std::filesystem::path AppFiles::icon(int size) const
{
    // Size 48 gives the folder "48x48"; whether the picture exists is not checked.
    const std::string square = std::to_string(size) + "x" + std::to_string(size);
    return share / "icons" / "hicolor" / square / "apps" / (std::string(desktop_id) + ".png");
}

Result<AppFiles> locate_app_files(const std::filesystem::path& executable)
{
    if (!executable.is_absolute())
        return make_error("cannot find the app's files: the executable's path " + executable.string() +
                          " is not absolute");
    // The paths stay as found, links and all: the build folder's share/orvessa is a link into the
    // source tree, and its icons are beside that link, not beside what it points to.
    const std::filesystem::path folder = executable.parent_path();
    // For /opt/x/bin/app these are /opt/x/bin/share, then /opt/x/share. The order decides when
    // both hold scenes.
    const struct {
        std::filesystem::path share;
        FilesLayout layout;
    } places[] = {{folder / "share", FilesLayout::BuildTree},
                  {folder.parent_path() / "share", FilesLayout::Installed}};
    for (const auto& place : places) {
        if (holds_scenes(place.share / "orvessa"))
            return AppFiles{executable, place.share / "orvessa", place.share, place.layout};
    }
    return make_error("cannot find the app's files: neither " + (places[0].share / "orvessa").string() + " nor " +
                      (places[1].share / "orvessa").string() + " holds a scenes folder");
}

const Result<AppFiles>& app_files()
{
    // The language runs this initialiser once, even when several threads call at the same time.
    static const Result<AppFiles> found = [] {
        std::error_code ec;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec)
            return Result<AppFiles>(make_error("cannot find the app's files: /proc/self/exe cannot be read: " +
                                               ec.message()));
        return locate_app_files(executable);
    }();
    return found;
}

} // namespace orv::platform
