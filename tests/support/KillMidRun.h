// A tool run killed once its output is under way, for the tests that a kill keeps what was at
// the output path.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ToolRuns.h"

namespace KXTestSupport
{

struct CKilledRun
{
    bool spawned = false;
    bool started = false;   // a temporary of the output showed up in the folder before the kill
    bool signalled = false; // the run was still going when the kill came
};

// The entries of `folder` that are output temporaries (".kxtmp_" in their names).
inline std::vector<std::string> OutputTemporaries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().find(".kxtmp_") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

// Whether an entry of `folder` is one of the host's output temporaries (other than `known`).
inline bool HoldsOutputTemporary(const std::filesystem::path& folder,
                                 const std::vector<std::string>& known = {})
{
    for (const std::string& name : OutputTemporaries(folder))
        if (std::find(known.begin(), known.end(), name) == known.end())
            return true;
    return false;
}

// Spawns args[0] with args (SpawnQuiet), waits until an output temporary shows in `folder`, waits `settle`
// more, then kills the run with SIGKILL and reaps it.
inline CKilledRun KillOnceWriting(const std::vector<std::string>& args, const std::filesystem::path& folder,
                                  std::chrono::milliseconds settle = std::chrono::milliseconds(0),
                                  std::chrono::seconds limit = std::chrono::seconds(120))
{
    CKilledRun run;
    // What earlier killed runs left does not count: the run's own temporary does.
    const std::vector<std::string> before = OutputTemporaries(folder);
    const pid_t pid = SpawnQuiet(args);
    run.spawned = pid > 0;
    if (!run.spawned)
        return run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!run.started && std::chrono::steady_clock::now() < deadline)
    {
        run.started = HoldsOutputTemporary(folder, before);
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
