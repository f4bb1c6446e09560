#include "app/lessons/lessons_list.h"

#include "app/cloud/schema.h"
#include "app/lessons/lessons_list_error_codes.h"

#include <stdexcept>

namespace orv::app {

void Lessons_List_scripts::save_insert_days_of_week_cloud(int /*selected_Book*/, int lesson_number)
{
    // Every book writes the same record for a lesson number: the book takes no part in the path.
    catch_all(lessons_list_error::save_insert_days_of_week_cloud, [&] {
        if (!db_cloud)
            throw std::runtime_error("the cloud database is not open before the screen has started");
        db_cloud->set(schema::day_content_record(lesson_number), lessons::unavailable_days_record(lesson_number),
                      platform::docs::SetMode::Merge, [](const Status&) {});
    });
}

} // namespace orv::app
