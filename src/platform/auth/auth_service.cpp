#include "platform/auth/auth_service.h"

#include "platform/files/partial_file.h"
#include "platform/files/read_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <random>

namespace orv::platform {

namespace {

constexpr std::size_t id_length = 28;
constexpr std::string_view id_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string random_id()
{
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, id_alphabet.size() - 1);
    std::string id;
    id.reserve(id_length);
    for (std::size_t i = 0; i < id_length; ++i)
        id += id_alphabet[pick(device)];
    return id;
}

bool is_valid_id(const std::string& id)
{
    return id.size() == id_length &&
           std::all_of(id.begin(), id.end(), [](char c) { return id_alphabet.find(c) != std::string_view::npos; });
}

// Reads the user file: no file is no user; anything but {"id": "<valid id>"} is an error.
Result<std::optional<User>> read_user_file(const std::filesystem::path& file)
{
    const auto text = read_file_if_present(file);
    if (!text)
        return make_error("the user file " + file.string() + " cannot be read: " + text.error());
    if (!*text)
        return std::optional<User>{};
    const auto document = nlohmann::json::parse(**text, nullptr, false);
    if (document.is_discarded() || !document.is_object() || !document.contains("id") || !document["id"].is_string() ||
        !is_valid_id(document["id"].get<std::string>()))
        return make_error("the user file " + file.string() +
                          " is corrupt; it is left as it is, remove it to sign in as a new user");
    return std::optional<User>{User{document["id"].get<std::string>()}};
}

// Writes the user file whole: a temporary file in the same folder, flushed, then renamed over.
Status write_user_file(const std::filesystem::path& file, const User& user)
{
    // Readable by this user only, as the rest of what identifies them.
    return replace_file(file, nlohmann::json{{"id", user.id}}.dump() + "\n", 0600);
}

} // namespace

// What sign-ins in flight and queued completions need: the user visible to callers and the user
// already stored. `writing` is held by a sign-in from reading `stored` until it has stored a new
// user, so that overlapping sign-ins store one user between them; `mutex` guards the two users
// and is never held across the write.
struct AuthService::State {
    std::filesystem::path file;
    std::mutex writing;
    std::mutex mutex;
    std::optional<User> current;
    std::optional<User> stored;
};

AuthService::AuthService(std::filesystem::path data_folder, engine::WorkerPool& workers, AuthOptions options)
    : m_file(std::move(data_folder) / "auth" / "user.json")
    , m_workers(workers)
    , m_options(options)
    , m_state(std::make_shared<State>())
{
    m_state->file = m_file;
    auto existing = read_user_file(m_file);
    if (!existing) {
        m_corrupt_error = existing.error();
        return;
    }
    m_state->stored = *existing;
    m_state->current = *existing;
}

AuthService::~AuthService() = default;

std::optional<User> AuthService::current_user() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->current;
}

void AuthService::sign_in_anonymously(Completion done)
{
    auto& queue = m_workers.queue();
    if (m_options.sign_in == AuthOptions::SignIn::CompletesWithoutUser) {
        queue.post([done = std::move(done)] { done(std::optional<User>{}); });
        return;
    }
    if (m_corrupt_error) {
        queue.post([done = std::move(done), error = *m_corrupt_error] { done(make_error(error)); });
        return;
    }

    // The job holds only the shared state, never the service, which may be gone when it runs.
    m_workers.run(
        [state = m_state](engine::WorkerPool::Job&) -> Result<User> {
            std::lock_guard writing(state->writing);
            {
                std::lock_guard lock(state->mutex);
                if (state->stored)
                    return *state->stored;
            }
            User created{random_id()};
            TRY(write_user_file(state->file, created));
            std::lock_guard lock(state->mutex);
            state->stored = created;
            return created;
        },
        [state = m_state, done = std::move(done)](Result<User> user) {
            if (!user) {
                done(std::move(user).take_error());
                return;
            }
            {
                std::lock_guard lock(state->mutex);
                state->current = *user;
            }
            done(std::optional<User>{*user});
        });
}

} // namespace orv::platform
