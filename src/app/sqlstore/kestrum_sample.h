#pragma once

#include "app/state/services.h"
#include "engine/behaviour.h"

#include <string_view>

namespace orv::engine {
class Button;
class InputField;
class Label;
} // namespace orv::engine

namespace Kestrum {

// The screen that shows the preference store at work: a user name and a password text, four
// buttons that store, change, delete and read them back under "username" and "password", and a
// result line for each outcome. Placed on the "Kestrum_Sample" scene. The values live in the
// store, which the screen opens when it is created and closes when it goes.
class KestrumSample final : public orv::engine::Behaviour {
public:
    static constexpr std::string_view USERNAME = "username";
    static constexpr std::string_view PASSWORD = "password";

    explicit KestrumSample(orv::app::Services& services);

    void awake() override;
    void start() override;
    void on_destroy() override;

    void OnClickAdd();
    // The same as OnClickAdd: the store inserts a key it does not hold and updates one it does.
    void OnClickModify();
    void OnClickDelete();
    void OnClickQuery();

    orv::engine::InputField* Input_UserName = nullptr;
    orv::engine::InputField* Input_Password = nullptr;
    orv::engine::Label* Text_Result = nullptr;
    orv::engine::Button* Button_Add = nullptr;
    orv::engine::Button* Button_Delete = nullptr;
    orv::engine::Button* Button_Modify = nullptr;
    orv::engine::Button* Button_Query = nullptr;

private:
    void store_both();
    orv::app::Services& m_services;
};

} // namespace Kestrum
