#pragma once

#include "app/state/services.h"
#include "engine/behaviour.h"
#include "engine/signal.h"

#include <string>

namespace orv::app {

using UserSignedInEvent = engine::Signal<std::string>;

// Signs the app in anonymously, without asking the user anything, and tells listeners the user
// id. A user already signed in is reused. Bound to a control as the handler "user_login".
class User_Login final : public engine::Behaviour {
public:
    explicit User_Login(Services& services) : m_services(services) {}

    engine::Signal<> OnSignInFailed;
    UserSignedInEvent OnUserSignedIn;

    void awake() override;
    // Returns at once; the outcome arrives through the two events and the log.
    void user_login();

private:
    engine::Routine sign_in();
    Services& m_services;
};

} // namespace orv::app
