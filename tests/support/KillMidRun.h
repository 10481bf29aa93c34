// A tool run killed once its output is under way, for the tests that a kill keeps what was at
// the output path.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace KXTestSupport
{

struct CKilledRun
{
    bool spawned = false;
    bool started = false;   // a temporary of the output showed up in the folder before the kill
    bool signalled = false; // the run was still going when the kill came
};

// Whether an entry of `folder` is one of the host's output temporaries (".kxtmp_" in its name).
inline bool HoldsOutputTemporary(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().find(".kxtmp_") != std::string::npos)
            return true;
    return false;
}

// Spawns args[0] with args (no shell, so every byte of a name arrives as it is, its output to
// /dev/null), waits until an output temporary shows in `folder`, waits `settle` more, then kills
// the run with SIGKILL and reaps it.
inline CKilledRun KillOnceWriting(const std::vector<std::string>& args, const std::filesystem::path& folder,
                                  std::chrono::milliseconds settle = std::chrono::milliseconds(0),
                                  std::chrono::seconds limit = std::chrono::seconds(120))
{
    CKilledRun run;
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    run.spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!run.spawned)
        return run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!run.started && std::chrono::steady_clock::now() < deadline)
    {
        run.started = HoldsOutputTemporary(folder);
        if (!run.started)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(settle);
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    run.signalled = WIFSIGNALED(status);
    return run;
}

} // namespace KXTestSupport
