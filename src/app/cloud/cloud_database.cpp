/*
 * Drives the sample cloud operations and the offline placeholder texts from named button handlers.
 * start() checks the platform's dependencies and sets db only when they are available; the
 * handlers that read or write the cloud go through ready() first and do nothing but log a warning
 * until then. Their answers come back later through callbacks, which report to the engine log. The
 * two offline lists need no database and can be asked for at any time.
 */
#include "app/cloud/cloud_database.h"

#include "app/cloud/schema.h"
#include "app/state/initialization_start.h"
#include "engine/log.h"
#include "engine/scene.h"

namespace orv::app {

namespace docs = platform::docs;

// Both lists get their full size here, because the offline methods assign by index and never grow
// them.
Cloud_Database::Cloud_Database(Services& services)
    : Lesson_Title_fDB(total_Lesson), Lesson_Discription_fDB(total_Lesson), m_services(services)
{
}

void Cloud_Database::awake()
{
    // Two numbers cannot ride on one button, so the listener takes its book and lesson from the
    // sample screen's input fields when they exist, and from "BOOK LESSON" text otherwise.
    bind("get_Lesson_lesson_list_cloud", [this](const engine::EventArg& arg) {
        int book = 0, lesson = 0;
        auto* book_field = scene().find_as<engine::InputField>("Book_id_input");
        auto* lesson_field = scene().find_as<engine::InputField>("Lesson_id_input");
        // Text carried by the event wins, even when both input fields exist. "3 12" gives book 3
        // and lesson 12; "3" alone fills one number, so sscanf returns 1 and the handler throws.
        if (arg.is_string()) {
            if (std::sscanf(arg.as_string().c_str(), "%d %d", &book, &lesson) != 2)
                throw std::invalid_argument("expected \"BOOK LESSON\", got '" + arg.as_string() + "'");
        } else if (book_field && lesson_field) {
            // std::stoi throws on text that doesn't start with a number, an empty field included,
            // so no listener is added in that case.
            book = std::stoi(book_field->text());
            lesson = std::stoi(lesson_field->text());
        } else {
            throw std::invalid_argument("no book and lesson given");
        }
        get_Lesson_lesson_list_cloud(book, lesson);
    });
    bind("get_once_from_cloud", [this](const engine::EventArg&) { get_once_from_cloud(); });
    bind("save_in_cloud", [this](const engine::EventArg&) { save_in_cloud(); });
    bind("get_offiline_Lesson_Title_message", [this](const engine::EventArg&) {
        for (const auto& t : get_offiline_Lesson_Title_message())
            engine::log().info(t);
    });
    bind("get_offiline_Lesson_Discription_message", [this](const engine::EventArg&) {
        for (const auto& t : get_offiline_Lesson_Discription_message())
            engine::log().info(t);
    });
}

void Cloud_Database::start()
{
    // The answer arrives through a callback, so db may still be null after start() returns. The
    // guard matters because the callback writes to this object.
    m_services.docs.check_dependencies(guard([this](docs::DependencyStatus status) {
        bool available = status == docs::DependencyStatus::Available;
        // Reported whatever the status is, while db is set only for Available; any other status
        // leaves the cloud handlers switched off.
        on_dependency_status(m_services, docs::to_string(status), available);
        if (available)
            db = &m_services.docs;
    }));
}

// The operation's name goes into the warning, so the log tells which button was pressed too early.
// Call it before any use of db, which is null until the check succeeds.
bool Cloud_Database::ready(const char* operation) const
{
    if (db)
        return true;
    engine::log().warning(std::string(operation) + ": the cloud database is not ready yet");
    return false;
}

void Cloud_Database::get_Lesson_lesson_list_cloud(int Book_id, int Lesson_id)
{
    if (!ready("get_Lesson_lesson_list_cloud"))
        return;
    // The registration is stored in the object, so it outlives this call. The callback captures
    // nothing and touches no member; it writes only to the log.
    m_listeners.push_back(db->listen(schema::sample_lesson_document(Book_id, Lesson_id),
                                     [](Result<docs::DocumentSnapshot> snapshot) {
                                         // A failed snapshot is dropped without a log line.
                                         if (!snapshot)
                                             return;
                                         engine::log().info("Callback received document snapshot.");
                                         engine::log().info("Document data for " + snapshot->id + " document:");
                                         for (const auto& [name, value] : snapshot->fields)
                                             engine::log().info(name + ": " + docs::to_text(value));
                                     }));
}

void Cloud_Database::get_once_from_cloud()
{
    if (!ready("get_once_from_cloud"))
        return;
    db->list(schema::sample_users(), guard([](Result<docs::QuerySnapshot> result) {
                 if (!result)
                     return;
                 for (const auto& doc : result->documents) {
                     // Looks a field up without inserting it and gives null when the document
                     // lacks it. The pointer refers into the result, so it is good only inside
                     // this callback.
                     auto field = [&](const char* name) -> const docs::Value* {
                         auto it = doc.fields.find(name);
                         return it == doc.fields.end() ? nullptr : &it->second;
                     };
                     engine::log().info("User: " + doc.id);
                     const docs::Value* first = field("First");
                     if (!first)
                         return;
                     engine::log().info("First: " + docs::to_text(*first));
                     // Middle is optional: a document without it loses just this line and goes on
                     // to Last.
                     if (const docs::Value* middle = field("Middle"))
                         engine::log().info("Middle: " + docs::to_text(*middle));
                     const docs::Value* last = field("Last");
                     if (!last)
                         return;
                     engine::log().info("Last: " + docs::to_text(*last));
                     const docs::Value* born = field("Born");
                     if (!born)
                         return;
                     engine::log().info("Born: " + docs::to_text(*born));
                 }
                 engine::log().info("Read all data from the users collection.");
             }));
}

void Cloud_Database::save_in_cloud()
{
    if (!ready("save_in_cloud"))
        return;
    docs::Map person{{"First", docs::Value("Ada")}, {"Last", docs::Value("Lovelace")}, {"Born", docs::Value(1815)}};
    // The document id is fixed, so pressing the button again writes to the same document and does
    // not add another.
    db->set(schema::sample_users().doc(sample_person_id), std::move(person), docs::SetMode::Overwrite,
            guard([](Status status) {
                // Only a successful write is logged; a failed one leaves no line here.
                if (status)
                    engine::log().info(std::string("Added data to the ") + sample_person_id +
                                       " document in the users collection.");
            }));
}

const std::vector<std::string>& Cloud_Database::get_offiline_Lesson_Title_message()
{
    // Lessons count from 1, so entry 0 keeps its empty string and the last one filled is
    // total_Lesson - 1. The number is put in front of each text, so the entries differ.
    for (int i = 1; i < total_Lesson; ++i)
        Lesson_Title_fDB[static_cast<std::size_t>(i)] = std::to_string(i) + "Sem conexão com a internet";
    // Returns the member itself, not a copy: the reference is valid as long as this object lives,
    // and each call writes the same texts again.
    return Lesson_Title_fDB;
}

const std::vector<std::string>& Cloud_Database::get_offiline_Lesson_Discription_message()
{
    // Same range as the titles, so an index picks a matching title and description; here the text
    // is the same for each lesson.
    for (int i = 1; i < total_Lesson; ++i)
        Lesson_Discription_fDB[static_cast<std::size_t>(i)] = "Por favor, verifique sua conexão e tente de novo!";
    return Lesson_Discription_fDB;
}

} // namespace orv::app
