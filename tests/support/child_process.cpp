/*
 * Runs a program as a child process with its standard streams tied to files, and collects its
 * status and output. start_child() returns while the child is running, so a test can act on it
 * meanwhile; finish_child() then waits for it and reads the files, and run_child() does both in
 * turn. The folder must last until finish_child() has read them, and children running together in
 * one folder need different names in their options.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace orv::test {

StartedChild start_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const TempDir& dir, const ChildOptions& options)
{
    StartedChild started{-1, dir / (options.name + ".stdout.txt"), dir / (options.name + ".stderr.txt")};
    const std::string in_file = options.stdin_file.empty() ? std::string("/dev/null") : options.stdin_file.string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, started.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, started.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // argv holds pointers into these strings, so words must not change after they are taken.
    std::vector<std::string> words = args;
    words.insert(words.begin(), program.string());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.env;
    // The child inherits the test's environment except XDG_DATA_HOME, which it gets only if
    // options.env sets it.
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("XDG_DATA_HOME="))
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&started.pid, words.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. The negative pid set here makes finish_child()
    // return at once instead of waiting.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
        started.pid = -1;
    }
    return started;
}

ChildRun finish_child(const StartedChild& started)
{
    ChildRun run;
    if (started.pid < 0)
        return run;
    int wstatus = 0;
    // A signal to the test can interrupt the wait, which is then taken up again.
    while (waitpid(started.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        run.status = 128 + WTERMSIG(wstatus);
    // Read only after the child has ended, so that its output is complete.
    run.out = read_file(started.out_file);
    run.err = read_file(started.err_file);
    return run;
}

ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& args, const TempDir& dir,
                   const std::filesystem::path& stdin_file)
{
    return finish_child(start_child(program, args, dir, ChildOptions{stdin_file, {}, "child"}));
}

} // namespace orv::test
