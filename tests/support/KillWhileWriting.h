// A command-line run killed once it has begun to write its output: the trials of a kill in the
// middle of a run share how they start the run, wait for its temporary output and kill it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace KXTestSupport
{

// True when a file of the folder is a temporary output (a name the output commit hides its files
// under until they are finished).
inline bool HoldsTemporaryOutput(const std::filesystem::path& folder)
{
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        if (e.path().filename().string().rfind(".kxtmp_", 0) == 0)
            return true;
    return false;
}

// Starts `command` (one program and its arguments, as a shell would split them; its output
// discarded) in the background, so that the process killed is the program itself; waits up to
// 30 s until a temporary output appears in `folder`, then kills the run with SIGKILL and waits a
// moment for the kill to take. False when the run never began its output (it may have ended).
inline bool KillWhileWriting(const std::string& command, const std::filesystem::path& folder)
{
    const std::filesystem::path pidFile = folder / ".kill_pid";
    if (std::system((command + " >/dev/null 2>&1 & echo $! > '" + pidFile.string() + "'").c_str()) != 0)
        return false;
    long pid = 0;
    for (int i = 0; i < 200 && pid <= 0; ++i)
    {
        std::ifstream(pidFile) >> pid;
        if (pid <= 0)
            usleep(10000);
    }
    std::filesystem::remove(pidFile);
    if (pid <= 0)
        return false;
    bool writing = false;
    for (int i = 0; i < 3000 && !writing; ++i)
    {
        writing = HoldsTemporaryOutput(folder);
        if (!writing)
            usleep(10000);
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    usleep(200000);
    return writing;
}

} // namespace KXTestSupport
