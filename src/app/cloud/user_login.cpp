/*
 * Reuses the current user or signs in anonymously, then raises one of two signals. The work is a
 * routine, so the handler returns while the sign-in is still pending.
 */
#include "app/cloud/user_login.h"

#include "engine/log.h"
#include "platform/auth/auth_service.h"

namespace orv::app {

void User_Login::awake()
{
    bind("user_login", [this](const engine::EventArg&) { user_login(); });
}

void User_Login::user_login() { start_routine(sign_in()); }

engine::Routine User_Login::sign_in()
{
    std::optional<platform::User> user = m_services.auth.current_user();
    if (!user) {
        // The resolver is passed as the callback, and the routine stays suspended at co_await
        // until it is called.
        engine::Async<Result<std::optional<platform::User>>> outcome;
        m_services.auth.sign_in_anonymously(outcome.resolver());
        const auto& result = co_await outcome;
        if (!result.ok()) {
            engine::log().exception(result.error());
            engine::log().info("ERROR: OnSignInFailed.Invoke();");
            OnSignInFailed.invoke();
            co_return;
        }
        user = result.value();
        // A successful result can still hold no user, and user->id below needs one.
        if (!user) {
            OnSignInFailed.invoke();
            engine::log().warning("User still null!?");
            co_return;
        }
    }
    OnUserSignedIn.invoke(user->id);
    engine::log().info("Logged in as " + user->id);
}

} // namespace orv::app
