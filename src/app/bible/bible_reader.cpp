#include "app/bible/bible_reader.h"

#include "app/bible/capitulos_biblico.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "platform/analytics/analytics.h"

namespace Kestrum {

namespace engine = orv::engine;

Bible_reader::Bible_reader(orv::app::Services& services) : Database_Bible(services) {}

void Bible_reader::awake()
{
    Database_Bible::awake();
    bind("Back_to_Bible_Books", [this](const engine::EventArg&) { Back_to_Bible_Books(); });
    set_process(true);
}

void Bible_reader::start()
{
    Selected_Chapter = Capitulos_Biblico::Selected_Chapter == 0 ? 1 : Capitulos_Biblico::Selected_Chapter;
    Selected_Book_index = Capitulos_Biblico::Selected_Book_index;
    Selected_Book_name = Capitulos_Biblico::Selected_Book_name;
    const std::string event = "Bible_" + Selected_Book_name + "_" + std::to_string(Selected_Chapter);
    services().analytics.log_event(event);
    engine::log().info(event);
    widget<engine::RichLabel>("Title").set_text(Selected_Book_name + " " + std::to_string(Selected_Chapter));
    if (checking_database())
        start_routine(read_once_checked());
    else
        read_Bible(Selected_Book_index, Selected_Chapter);
    widget<engine::Scrollbar>("Scrollbar_Vertical").set_value(1.0);
}

engine::Routine Bible_reader::read_once_checked()
{
    // Opened straight onto a file this process has not checked yet: the placeholder shows until
    // the check on the worker has answered.
    widget<engine::RichLabel>("Bible_Text").set_text(text_not_found);
    while (checking_database())
        co_await engine::wait(0);
    read_Bible(Selected_Book_index, Selected_Chapter);
}

void Bible_reader::update()
{
    const bool held = engine().input().back_key_held();
    if (held && m_back_was_up)
        Back_to_Bible_Books();
    m_back_was_up = !held;
}

void Bible_reader::read_Bible(int index, int chapter)
{
    auto& text = widget<engine::RichLabel>("Bible_Text");
    text.set_text(text_not_found);
    text.set_text("<b>" + Selected_Book_name + "</b> " + std::to_string(chapter) + "\n\n" +
                  db_Get_Verse_Text(index + 1, chapter));
}

void Bible_reader::Back_to_Bible_Books() { engine().load_scene(std::string(scene_Bible_Books)); }

} // namespace Kestrum
