#pragma once

#include "engine/result.h"
#include "engine/workers.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orv::platform {

// A signed-in user of the authentication service. Anonymous users have only an id.
struct User {
    std::string id;

    bool operator==(const User&) const = default;
};

struct AuthOptions {
    enum class SignIn {
        // The service signs in as it normally does.
        Normal,
        // Every sign-in completes successfully but gives no user and stores nothing. Only for
        // exercising the caller's "signed in, yet no user" path; a real service never does this.
        CompletesWithoutUser,
    };
    SignIn sign_in = SignIn::Normal;
};

// The embedded anonymous authentication service. The user id (28 random url-safe characters) is
// created by the first sign-in and kept in `<data folder>/auth/user.json`; later processes read
// it back at construction, so current_user() is known before any sign-in is requested.
//
// A user file that cannot be read as a user is never replaced: it may be the only record of an
// identity, so current_user() stays empty and every sign-in fails with a text naming the file
// until someone repairs or removes it. corrupt_file_error() tells the same at start-up.
//
// Threads: construct, query and sign in on the main thread. The user file is written on the
// worker pool; completions run on the main thread during a drain of its queue, never inside
// sign_in_anonymously() itself. Sign-ins still in flight when the service is destroyed finish
// and deliver their result, unless the pool goes first.
class AuthService {
public:
    using Completion = std::function<void(Result<std::optional<User>>)>;

    AuthService(std::filesystem::path data_folder, engine::WorkerPool& workers, AuthOptions options = {});
    ~AuthService();
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    // The signed-in user, or none before the first completed sign-in of this data folder.
    std::optional<User> current_user() const;

    // Signs in anonymously: reuses the stored user when there is one, otherwise creates an id and
    // stores it (written to a temporary file and renamed into place). `done` later receives the
    // user, or an error text when the user cannot be stored (an unwritable data folder) or the
    // stored file is corrupt. The current user is set when the completion runs.
    void sign_in_anonymously(Completion done);

    // The problem with the user file found at construction, if any.
    const std::optional<std::string>& corrupt_file_error() const { return m_corrupt_error; }

    const std::filesystem::path& user_file() const { return m_file; }

private:
    struct State;

    std::filesystem::path m_file;
    engine::WorkerPool& m_workers;
    AuthOptions m_options;
    std::optional<std::string> m_corrupt_error;
    // Shared with sign-ins in flight and queued completions, which may outlive the service.
    std::shared_ptr<State> m_state;
};

} // namespace orv::platform
