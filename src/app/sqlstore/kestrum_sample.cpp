/*
 * Ties a scene's widgets to the preference store. awake finds the widgets, binds the buttons and
 * starts the store, so start and the click handlers can use the widget pointers unchecked. Clicks
 * then move text between the two input fields and the store, and the label shows the outcome.
 */
#include "app/sqlstore/kestrum_sample.h"

#include "app/sqlstore/kestrum_prefs.h"
#include "app/sqlstore/kestrum_string.h"
#include "engine/widgets.h"

namespace Kestrum {

namespace {

// What the fields hold when the screen starts.
constexpr std::string_view sample_user_name = "maria";
constexpr std::string_view sample_password = "senha123";

} // namespace

KestrumSample::KestrumSample(orv::app::Services& services) : m_services(services) {}

void KestrumSample::awake()
{
    Input_UserName = &widget<orv::engine::InputField>("Input_UserName");
    Input_Password = &widget<orv::engine::InputField>("Input_Password");
    Text_Result = &widget<orv::engine::Label>("Text_Result");
    Button_Add = &widget<orv::engine::Button>("Button_Add");
    Button_Delete = &widget<orv::engine::Button>("Button_Delete");
    Button_Modify = &widget<orv::engine::Button>("Button_Modify");
    Button_Query = &widget<orv::engine::Button>("Button_Query");

    // The button carries only an event name, and bind maps that name to the member function, so
    // both must get the same string.
    auto attach = [this](orv::engine::Button& button, const char* name, void (KestrumSample::*on_click)()) {
        button.on_click = orv::engine::EventBinding{name, {}};
        bind(name, [this, on_click](const orv::engine::EventArg&) { (this->*on_click)(); });
    };
    attach(*Button_Add, "OnClickAdd", &KestrumSample::OnClickAdd);
    attach(*Button_Delete, "OnClickDelete", &KestrumSample::OnClickDelete);
    attach(*Button_Modify, "OnClickModify", &KestrumSample::OnClickModify);
    attach(*Button_Query, "OnClickQuery", &KestrumSample::OnClickQuery);

    // The store's file lies in the app's data folder, the engine's persistent one.
    SetPersistentDataPath(m_services.data_folder);
    // Has to follow SetPersistentDataPath, because the store's file is looked up in that folder.
    KestrumPrefs::Init();
}

void KestrumSample::start()
{
    Input_UserName->set_text(std::string(sample_user_name));
    Input_Password->set_text(std::string(sample_password));
    Text_Result->set_text(KestrumString::Concat("A1: ", PersistentDataPath().string(), "\n", " A2: ",
                                                StreamingAssetsPath().string()));
}

void KestrumSample::on_destroy() { KestrumPrefs::OnDestroy(); }

// Both fields are checked before either write, so one empty field leaves both stored values as
// they were.
void KestrumSample::store_both()
{
    const std::string user_name = Input_UserName->text();
    const std::string password = Input_Password->text();
    if (user_name.empty() || password.empty()) {
        Text_Result->set_text("username or password IsNullOrEmpty.");
        return;
    }
    // Each call is a statement of its own; a KestrumError from either one skips the result line.
    KestrumPrefs::SetString(USERNAME, user_name);
    KestrumPrefs::SetString(PASSWORD, password);
    Text_Result->set_text(KestrumString::Format("username is {0}, password is {1}.", {user_name, password}));
}

void KestrumSample::OnClickAdd() { store_both(); }
void KestrumSample::OnClickModify() { store_both(); }

void KestrumSample::OnClickDelete()
{
    KestrumPrefs::DeleteKey(USERNAME);
    KestrumPrefs::DeleteKey(PASSWORD);
    Text_Result->set_text("username and password is delete.");
}

void KestrumSample::OnClickQuery()
{
    // GetString reads the maps without opening the store, so this relies on awake having run Init.
    // After a delete both texts are "", which empties the fields.
    const std::string user_name = KestrumPrefs::GetString(USERNAME, "");
    const std::string password = KestrumPrefs::GetString(PASSWORD, "");
    Input_UserName->set_text(user_name);
    Input_Password->set_text(password);
    Text_Result->set_text(KestrumString::Format("username is {0}, password is {1}.", {user_name, password}));
}

} // namespace Kestrum
