#pragma once

#include "app/screens/catch_all.h"

// The codes the services shared by the screens log their failures under. A screen's own handlers
// have theirs in the screen's header beside it; the same value may stand for several handlers.
namespace orv::app::screen_services_error {

// open_Facebook_Page_URL, open_Donation_Page, open_official_web_site and each screen's update_app.
inline constexpr ErrorCode open_link = "2";
// Share_Lesson_Number (the reader's open_help_link): starting the share routine.
inline constexpr ErrorCode share = "2";
// Taking the banner down when a screen is destroyed.
inline constexpr ErrorCode destroy = "2";
// The advert hooks run when a list screen's controller is created.
inline constexpr ErrorCode controller_created = "4";
inline constexpr ErrorCode Back_to_Book_List_btn = "6";

} // namespace orv::app::screen_services_error
