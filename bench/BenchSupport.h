// Small helpers shared by the benchmark programs: timing, child processes, copy bandwidth.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vort/system/Parallel.h"

namespace KXBench
{

// Ends the benchmark when a step of its own fails (writing a fixture, the GDAL side of a
// comparison): a figure measured on a half-written raster or table would mean nothing.
inline void Require(bool ok, const char* step)
{
    if (!ok)
    {
        std::fprintf(stderr, "benchmark step failed: %s\n", step);
        std::exit(1);
    }
}

// How often a figure is repeated (its minimum is reported): KX_BENCH_REPEAT, 3 by default.
inline int Repeats()
{
    const char* text = std::getenv("KX_BENCH_REPEAT");
    const int n = text ? std::atoi(text) : 3;
    return n > 0 ? n : 1;
}

// Wall time of one run of `job`.
inline double Seconds(const std::function<void()>& job)
{
    const auto start = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of Repeats() runs of `job`.
inline double BestSeconds(const std::function<void()>& job)
{
    double best = 1e300;
    for (int i = 0; i < Repeats(); ++i)
        best = std::min(best, Seconds(job));
    return best;
}

struct ChildRun
{
    double seconds = 0;
    double peakMiB = 0;
    int status = -1;       // exit status, -1 when the child did not exit normally
    double cpuSeconds = 0; // user plus system time of the child (its threads together)
};

// Runs a program (argv[0] is its path) with its standard output discarded and `env` entries
// ("NAME=value") added to its environment; wall time, peak resident memory and exit status.
//
// The peak is measured by /usr/bin/time when it is there: a child forked from this process starts
// with this process's pages in its resident set, and Linux keeps that high-water mark across the
// exec, so the child's own rusage would report at least the benchmark's own peak (the arrays it
// made) for every program it runs. /usr/bin/time forks the program from a small process.
inline ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {})
{
    ChildRun run;
    const bool timed = access("/usr/bin/time", X_OK) == 0;
    char peakFile[] = "/tmp/kxbench_peak_XXXXXX";
    const int peakFd = timed ? mkstemp(peakFile) : -1;
    if (peakFd >= 0)
        close(peakFd);
    std::vector<std::string> command;
    if (peakFd >= 0)
        command = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
    command.insert(command.end(), argv.begin(), argv.end());
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        for (const auto& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : command)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (FILE* null = std::freopen("/dev/null", "w", stdout))
            (void)null;
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (peakFd >= 0)
    {
        // The last line /usr/bin/time wrote holds the peak in KiB (a line before it may say that
        // the program failed).
        if (FILE* f = std::fopen(peakFile, "r"))
        {
            char line[256];
            long kib = -1;
            while (std::fgets(line, sizeof line, f))
                kib = std::atol(line);
            std::fclose(f);
            if (kib > 0)
                run.peakMiB = static_cast<double>(kib) / 1024.0;
        }
        std::remove(peakFile);
    }
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The fastest of Repeats() runs of `run`, or the first that failed.
inline ChildRun BestRun(const std::function<ChildRun()>& run)
{
    ChildRun best;
    best.seconds = 1e300;
    for (int i = 0; i < Repeats(); ++i)
    {
        const ChildRun r = run();
        if (r.seconds < best.seconds || r.status)
            best = r;
        if (r.status)
            break;
    }
    return best;
}

// Standard output of a shell command.
inline std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

// Bytes per second (read plus written) of memcpy over `bytes`-sized buffers on `threads` threads.
inline double CopyBandwidth(size_t bytes, uint32_t threads = 1)
{
    threads = std::max<uint32_t>(1, threads);
    std::vector<char> a(bytes, 1), b(bytes, 2);
    double best = 1e30;
    for (int rep = 0; rep < 3; ++rep)
        best = std::min(best, Seconds(
                                  [&]
                                  {
                                      VORT::System::RunWorkers(threads,
                                                               [&](uint32_t w)
                                                               {
                                                                   const size_t part = bytes / threads;
                                                                   const size_t from = part * w;
                                                                   std::memcpy(b.data() + from,
                                                                               a.data() + from, part);
                                                               });
                                  }));
    if (b[0] != 1)
        std::abort();
    return 2.0 * static_cast<double>(bytes) / best;
}

// Where a run's block loops spent their time: KX_BLOCK_PROFILE=<file> makes every loop append a
// line to the file (see processing/run/BlockLoop.cpp); this sums the lines. Seconds summed over the
// workers (read, rule, write) and the loops' wall time.
struct LoopProfile
{
    int loops = 0;
    double workers = 0, wall = 0, read = 0, rule = 0, write = 0;
    // "rule 12% read 30% write 58% of worker time; loops 1.20 s of the run"
    std::string Text(double runSeconds) const
    {
        const double busy = read + rule + write;
        if (loops == 0 || busy <= 0)
            return "no block loop profile";
        char text[200];
        std::snprintf(
            text, sizeof text,
            "rule %2.0f%%, read %2.0f%%, write %2.0f%% of worker time; loops %.2f s of the %.2f s run",
            100 * rule / busy, 100 * read / busy, 100 * write / busy, wall, runSeconds);
        return text;
    }
};
inline LoopProfile ReadLoopProfile(const std::string& file)
{
    LoopProfile p;
    if (FILE* f = std::fopen(file.c_str(), "r"))
    {
        unsigned long long blocks = 0;
        unsigned workers = 0;
        double wall = 0, read = 0, rule = 0, write = 0;
        while (std::fscanf(f, " blocks %llu workers %u wall %lf read %lf rule %lf write %lf", &blocks,
                           &workers, &wall, &read, &rule, &write) == 6)
        {
            ++p.loops;
            p.workers = workers;
            p.wall += wall;
            p.read += read;
            p.rule += rule;
            p.write += write;
        }
        std::fclose(f);
    }
    return p;
}

// An ASCII path as the product interfaces' UTF-16 text.
inline std::u16string Utf16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

} // namespace KXBench
