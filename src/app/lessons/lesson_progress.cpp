/*
 * Drives the progress panel one frame at a time. The text edition's bar is simulated from elapsed
 * time and loads the reader at 100; a PDF's real figures come from its download callbacks, so here
 * it mostly gets the animated text. Lesson_formate, Loading_Lesson_status and internet_connected
 * select what is shown.
 */
#include "app/lessons/lessons_list.h"

#include "app/screens/scene_names.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/widgets.h"

#include <cmath>

namespace orv::app {

int Lessons_List_scripts::simulated_progress_step(double dt, const std::string& lesson)
{
    // The bar's value is the seconds elapsed so far, which simulated_percentage turns into a share
    // of the full time.
    m_progress_bar->set_value(m_progress_bar->value() + dt);
    Download_title_txt = "Baixando Lição " + lesson;
    const int percentage = lessons::simulated_percentage(m_progress_bar->value());
    m_percentage->set_text(std::to_string(percentage) + percentage_signal);
    return percentage;
}

void Lessons_List_scripts::PADRAO_Progress_bar()
{
    const std::string n = std::to_string(group().selected_Lesson);
    const double dt = engine().delta_time();
    if (Lesson_formate == "PADRAO") {
        if (simulated_progress_step(dt, n) == 100) {
            update_app();
            engine().load_scene(std::string(scene_Lesson_Body_Contents));
        }
        animate_Progresso_Text_TMP("Baixando", "Lição " + n, "");
    } else if (Loading_Lesson_status) {
        // The three seconds of a PDF comparison, or a text edition closed before its end: the bar
        // keeps filling behind the panel, but only the text edition loads the reader.
        simulated_progress_step(dt, n);
        animate_Progresso_Text_TMP("Baixando", "Lição " + n, "");
    } else if (Lesson_formate == "PDF") {
        animate_Progresso_Text_TMP("Baixando", "Downloading", "");
    }

    // Checked after the branches above, so in the same frame its message replaces the animated
    // text they have just set.
    if (!internet_connected && !Loading_Lesson_status && Lesson_formate == "PDF") {
        m_progress_bar->set_value(0);
        m_progress_bar->set_max(100);
        m_percentage->set_text("0" + percentage_signal);
        Download_title_txt = "Sem conexão com a internet";
        m_progress_text->set_text("Não foi possível baixar a Lição " + n +
                                  ", Certifique-se que estas conectado a internet e tente novamente");
        engine::log().info("Cant Download because there is No internet connection:\n ");
    }
}

void Lessons_List_scripts::animate_Progresso_Text_TMP(std::string_view text1, std::string_view text2,
                                                      std::string_view Progresso_Text)
{
    CountDown_Progress_Text_timer += engine().delta_time();
    // Whole seconds choose the number of dots: 2.7 on the timer shows two.
    const auto s = static_cast<long long>(std::trunc(CountDown_Progress_Text_timer));
    lessons::DotFrame frame = lessons::dotted_text(text1, text2, Progresso_Text, s);
    m_progress_text->set_text(frame.text);
    // The five-dot frame ends the cycle; the next call counts from zero again.
    if (frame.restart)
        CountDown_Progress_Text_timer = 0;
}

} // namespace orv::app
