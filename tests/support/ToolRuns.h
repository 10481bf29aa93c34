// The command-line host run as a user runs it, for the trials of outputs that must be whole or
// absent: a plain run and a run on a full disk (a killed run: KillMidRun.h).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CommandOutput.h"

extern char** environ;

namespace KXTestSupport
{

inline std::string ToolPath()
{
    return std::string(KX_BIN_DIR) + "/kxraster";
}

// The tool's command line: its path, the arguments and "--quiet".
inline std::vector<std::string> ToolCommandLine(const std::vector<std::string>& args)
{
    std::vector<std::string> line = {ToolPath()};
    line.insert(line.end(), args.begin(), args.end());
    line.emplace_back("--quiet");
    return line;
}

// The argument list of an exec: pointers to the words of `line`, then a null.
inline std::vector<char*> ExecArguments(std::vector<std::string>& line)
{
    std::vector<char*> pointers;
    for (std::string& word : line)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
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
    return SpawnQuiet(ToolCommandLine(args));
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
    std::vector<std::string> line = ToolCommandLine(args);
    const std::vector<char*> argv = ExecArguments(line);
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
        execv(argv[0], argv.data());
        _exit(127);
    }
    return WaitForTool(pid);
}

// How a run of the tool under an address-space limit ended.
struct CLimitedToolRun
{
    bool finished = false; // within the deadline (else it was killed)
    int signal = 0;        // the signal that ended it, 0 when it exited
    int status = -1;       // its exit status when it exited
    long result = -1;      // the code of its "result N: ..." line, -1 when it printed none
    double seconds = 0;
};

// Runs the tool (with "--quiet") with its address space limited to `bytes` (RLIMIT_AS, as
// `ulimit -v` sets it) from its start, killed when it takes longer than `deadline`.
inline CLimitedToolRun RunToolInAddressSpace(const std::vector<std::string>& args, rlim_t bytes,
                                             std::chrono::seconds deadline)
{
    CLimitedToolRun run;
    std::vector<std::string> line = ToolCommandLine(args);
    const std::vector<char*> argv = ExecArguments(line);
    int out[2];
    if (pipe(out) != 0)
        return run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return run;
    if (pid == 0)
    {
        rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
        close(out[0]);
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    // The tool prints one line on standard output: it is read as it comes, so that no pipe fills.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string printed;
    int status = 0;
    for (;;)
    {
        char buffer[512];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            printed.append(buffer, size_t(n));
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            run.finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() - start > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        printed.append(buffer, size_t(n));
    close(out[0]);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run.finished)
    {
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const size_t at = printed.rfind("result ");
    if (at != std::string::npos)
        run.result = std::strtol(printed.c_str() + at + 7, nullptr, 10);
    return run;
}

} // namespace KXTestSupport
