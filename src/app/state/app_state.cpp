#include "app/state/app_state.h"

namespace orv::app {

AppState::AppState(const std::string& social_page_url)
{
    Book_List.Donate_Link = social_page_url;
    // The later groups start from the book group's values, as if first used right after it.
    Lessons_List_scripts.App_Version_Local = Book_List.App_Version_Local;
    Lessons_List_scripts.App_Version_Cloud = Book_List.App_Version_Cloud;
    Lesson_Body_Content.App_Version_Local = Lessons_List_scripts.App_Version_Local;
}

} // namespace orv::app
