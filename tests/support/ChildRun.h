// An operation run in a child process, killed when it takes too long: its result code, its time and
// its peak memory.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace KXTestSupport
{

struct ChildRun
{
    bool finished = false; // within the deadline
    uint32_t code = 0;
    double seconds = 0;
    long peakKiB = 0;
    int signal = 0; // the signal that ended the child, 0 when it exited
};

// Runs `run` in a child process, killed when it takes longer than `deadline`: its code, its time
// and its peak memory.
inline ChildRun RunInChild(const std::function<uint32_t()>& run, std::chrono::seconds deadline)
{
    ChildRun result;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(pipeEnds[0]);
        const uint32_t code = run();
        (void)!::write(pipeEnds[1], &code, sizeof code);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    int status = 0;
    rusage usage{};
    for (;;)
    {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() - start > deadline)
        {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            ::close(pipeEnds[0]);
            result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.finished = ::read(pipeEnds[0], &result.code, sizeof result.code) == sizeof result.code;
    result.peakKiB = usage.ru_maxrss;
    ::close(pipeEnds[0]);
    return result;
}

} // namespace KXTestSupport
