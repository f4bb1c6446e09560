#pragma once

#include "app/state/services.h"
#include "engine/behaviour.h"
#include "platform/docstore/document_store.h"

#include <string>
#include <vector>

namespace orv::app {

// A sample component that exercises the document store: a listener on one lesson document of a
// sample path, a one-time read of "users", a write of one person, and the offline placeholder
// texts. Placed on the "Cloud_Sample" scene, one button per operation.
class Cloud_Database final : public engine::Behaviour {
public:
    static constexpr int total_Lesson = 15;

    explicit Cloud_Database(Services& services);

    // Set once the dependency check has answered "available"; operations asked for before that
    // are refused with a log line.
    platform::docs::DocumentStore* db = nullptr;
    std::vector<std::string> Lesson_Title_fDB;
    std::vector<std::string> Lesson_Discription_fDB;

    void awake() override;
    void start() override;

    void get_Lesson_lesson_list_cloud(int Book_id, int Lesson_id);
    void get_once_from_cloud();
    void save_in_cloud();
    const std::vector<std::string>& get_offiline_Lesson_Title_message();
    const std::vector<std::string>& get_offiline_Lesson_Discription_message();

    // The sample person written by save_in_cloud.
    static constexpr const char* sample_person_id = "alovelace";

private:
    bool ready(const char* operation) const;
    Services& m_services;
    // The lesson listeners this component started; they run as long as the component does.
    std::vector<platform::docs::ListenerRegistration> m_listeners;
};

} // namespace orv::app
