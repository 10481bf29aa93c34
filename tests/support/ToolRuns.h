// The command-line host run as a user runs it, for the trials of outputs that must be whole or
// absent: a plain run and a run on a full disk (a killed run: KillMidRun.h).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/CommandOutput.h"

extern char** environ;

namespace KXTestSupport
{

inline std::string ToolPath()
{
    return std::string(KX_BIN_DIR) + "/kxraster";
}

// Starts argv[0] with argv (no shell, so every byte of a name arrives as it is), its output
// discarded; the child's id, or -1.
inline pid_t SpawnQuiet(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return -1;
    std::vector<char*> pointers;
    for (const auto& a : argv)
        pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Starts the tool with the arguments and "--quiet", its output discarded; the child's id, or -1.
inline pid_t StartTool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.emplace_back("--quiet");
    return SpawnQuiet(argv);
}

// The exit status of a finished child; -1 when it did not exit normally.
inline int WaitForTool(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RunTool(const std::vector<std::string>& args)
{
    return WaitForTool(StartTool(args));
}

// Runs the tool through the shell with the arguments (a command line's words, quoted as the shell
// takes them) and "--quiet"; its exit status, with what it printed on both streams in `printed`.
inline int RunToolPrinting(const std::string& args, std::string& printed)
{
    int status = -1;
    printed = CommandOutput(ToolPath() + " " + args + " --quiet 2>&1", &status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the tool with its files limited to `bytes` (the limit's signal ignored, so a write past it
// fails as on a full disk); the exit status.
inline int RunToolOnFullDisk(const std::vector<std::string>& args, rlim_t bytes)
{
    const std::string tool = ToolPath();
    std::vector<std::string> all = {tool};
    all.insert(all.end(), args.begin(), args.end());
    all.emplace_back("--quiet");
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    return WaitForTool(pid);
}

} // namespace KXTestSupport
