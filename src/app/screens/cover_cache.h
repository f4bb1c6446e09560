#pragma once

#include "app/state/app_state.h"
#include "engine/routine.h"
#include "engine/texture.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orv::engine {
class RawImage;
}

namespace orv::app {

class ScreenServices;

// Which list screen a cover cache serves; the twins differ only in what this holds.
struct CoverSet {
    int count = 16; // numbers 1 to count: 16 book slots, 14 lessons
    // "open_Cover_img_cover" on the book screen, "open_Lesson_img_cover" on the lesson list: the
    // name the invalid-number error line gives.
    std::string open_name = "open_Cover_img_cover";
    // The loader waits while this number's address is none: 1 on the book screen, 13 on the
    // lesson list.
    int watched = 1;
    // Whether a transfer's error text is an error line (lesson list) or an information line.
    bool transfer_error_is_error = false;
    // Read when used, since the screens fill them in as they start.
    std::function<std::string()> folder;     // App_Persistent_Path
    std::function<std::string()> image_name; // "capa_livro", "capa_livro5_licao"
    std::function<Text(int)> address;        // cover address of number n
    std::function<engine::RawImage&(int)> widget; // picture widget of number n
};

// The cover pictures of a list screen: one file per number in the data folder, shown as soon as
// the addresses are known and downloaded again whenever the screen is online. Lives inside its
// screen controller; every routine it starts belongs to that screen and ends with it.
//
// Files are looked up, read, decoded and deleted on the worker pool, never on the main thread:
// sixteen 900 x 900 decodes in one frame would stall it. Each picture is decoded at the smallest
// of the decoder's halvings that still covers its widget's rectangle (the whole picture when the
// rectangle is larger or has no area). A picture therefore reaches its widget a few frames after
// it was asked for; answers for a screen that is gone are dropped.
class CoverCache {
public:
    CoverCache(ScreenServices& owner, CoverSet set);

    // The cover file of number n: folder + "/" + image_name + n + ".jpg".
    std::filesystem::path cover_path(int n) const;

    // The loader, started by the screen's start: waits 1 second; while the watched address is none
    // waits 4 seconds, logs it and starts a probe with 0 seconds; then shows every saved cover and,
    // when the screen is online, downloads every cover again side by side; offline it logs
    // "img23 Didnt start download of image because there is no internet connection ".
    engine::Routine Load_all_covers();
    // Puts the picture of number n into its widget once it is decoded; an empty widget shows the
    // blank picture meanwhile. When two openings of one number overlap, the widget ends with the
    // picture of the later one. Other numbers only write the invalid-option error line.
    void open_cover(int n);
    // Reads the saved file of number n on a worker, decoded for the size its widget is shown at,
    // and hands its texture to `show` on the main thread: the 900 x 900 blank picture when there
    // is no file (then a download is started) or when it cannot be decoded (then the failure is
    // logged).
    void open_Local_Image(int n, std::function<void(engine::TexturePtr)> show);
    // Downloads one cover to its file (through a temporary file, renamed into place when whole)
    // and shows it; on failure logs, deletes the file, waits 2 seconds and starts again, without
    // limit.
    engine::Routine download_img(int n, Text image_url);

private:
    ScreenServices& m_owner;
    CoverSet m_set;
    // Per number: how many openings were asked for, and which one the widget shows.
    std::vector<unsigned> m_opened;
    std::vector<unsigned> m_shown;
};

bool File_Exist(const std::filesystem::path& path);
// Deletes the file; a missing file is not an error.
void File_Delete(const std::filesystem::path& path);

// A blank 900 x 900 picture, the size every cover texture is created with.
engine::TexturePtr blank_cover();

// The reader's twin: when the cover file of `n` exists under `folder` + "/" + `image_name`, decodes
// it on a worker for the size `target` is shown at and gives it to `target` on the main thread, unless `owner` is gone by then;
// otherwise (or when it cannot be decoded, which is logged) leaves `target` as it is. Never
// downloads. `target` must be a widget of the owner's scene.
void open_saved_cover(ScreenServices& owner, const std::string& folder, const std::string& image_name, long long n,
                      engine::RawImage& target);

} // namespace orv::app
