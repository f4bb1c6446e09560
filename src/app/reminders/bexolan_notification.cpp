/*
 * Chooses a title and body by Day and builds Id from the same number, so Day has to be set before
 * Get_Notifications() is called.
 */
#include "app/reminders/bexolan_notification.h"

#include "engine/log.h"

namespace orv::app {

void Bexolan_Notification::Get_Notifications()
{
    Id = "Bexolan_Notification" + std::to_string(Day);
    engine::log().info("noti456++ Provide Bexolan_Notification_Id" + std::to_string(Day));
    switch (Day) {
    case 2:
        Title = "Os 5 minutos de Deus: Meditações Diárias";
        Body = "Você se importa de reservar um momento para estudar a Lição de hoje? Não vai demorar mais de 5 minutos...";
        break;
    case 3:
        Title = "Deus Sabe que ontem não estudaste a Lição";
        Body = "Preparamos uma Lição da Orvessa especial para Você";
        break;
    case 1:
    case 4:
    case 5:
    case 6:
    case 7:
        Title = "Vamos estudar a Lição de hoje?";
        Body = "Orvessa";
        break;
    // Day 0, the field's initial value, and numbers outside 1 to 7 end here, so Title and Body are
    // filled for them too; Id still carries the raw number, as in "Bexolan_Notification0".
    default:
        Title = "Vamos estudar a Lição de hoje?";
        Body = "Reservar um tempo para estudar a Lição de hoje? Não vai demorar mais de 5 minutos...";
        break;
    }
}

} // namespace orv::app
