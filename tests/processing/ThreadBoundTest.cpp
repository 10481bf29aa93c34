// KX_THREADS bounds every thread a run starts: KX_THREADS=1 makes a run single-threaded, GDAL's
// tile compression included (even where GDAL_NUM_THREADS asks for more), and so the scan of an
// ASCII grid and the writer of a TAB table. Each run is the command-line host, watched from
// outside: the most threads it had at once, and the processor time it used against the time it
// took.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessingTestSupport.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ToolRuns.h"

extern char** environ;

using namespace ptest;

namespace
{
// The thread sanitizer runs a background thread of its own in every program it instruments.
#if defined(KX_TEST_THREAD_SANITIZER)
constexpr int kSanitizerThreads = 1;
#else
constexpr int kSanitizerThreads = 0;
#endif

struct CWatchedRun
{
    int status = -1;
    int peakThreads = 0;
    double seconds = 0, cpuSeconds = 0;
};

// Runs the tool with `args` and "--quiet" under KX_THREADS and GDAL_NUM_THREADS as given (the
// rest of the environment as it is), its output discarded, sampling its thread count every
// millisecond until it ends.
CWatchedRun RunWatched(const std::vector<std::string>& args, const std::string& kxThreads,
                       const std::string& gdalThreads)
{
    CWatchedRun run;
    std::vector<std::string> argv = {KXTestSupport::ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.emplace_back("--quiet");
    std::vector<char*> argp;
    for (auto& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KX_THREADS=", 11) != 0 && std::strncmp(*e, "GDAL_NUM_THREADS=", 17) != 0)
            env.emplace_back(*e);
    env.push_back("KX_THREADS=" + kxThreads);
    env.push_back("GDAL_NUM_THREADS=" + gdalThreads);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
    for (;;)
    {
        // A child that has ended stays a zombie until it is waited for: read first, then ask.
        std::ifstream in(statusFile);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Threads:", 0) == 0)
                run.peakThreads = std::max(run.peakThreads, std::stoi(line.substr(8)));
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, WNOHANG, &usage) == pid)
        {
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            run.cpuSeconds = double(usage.ru_utime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec) +
                             double(usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_stime.tv_usec);
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A north-up Float32 DEM of n x n cells of 10 m in tiles of 256, a smooth surface.
void MakeDem(const std::string& path, int n)
{
    GDALAllRegister();
    char** options = nullptr;
    for (const char* o : {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"})
        options = CSLAddString(options, o);
    GDALDataset* ds =
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), n, n, 1, GDT_Float32, options);
    CSLDestroy(options);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {500000, 10, 0, 5000000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    std::vector<float> row(n);
    for (int r = 0; r < n; ++r)
    {
        for (int c = 0; c < n; ++c)
            row[c] = static_cast<float>(100 + 50 * std::sin(c / 50.0) * std::cos(r / 70.0) + 0.01 * c);
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, r, n, 1, row.data(), n, 1, GDT_Float32, 0, 0),
                  CE_None);
    }
    GDALClose(ds);
}
} // namespace

TEST(ThreadBound, OneThreadMeansOneThreadGdalsIncluded)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif", small = dir / "small.tif", grid = dir / "small.txt";
    MakeDem(dem, 1200);
    MakeDem(small, 100);
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " exportgrid " + small + " " + grid + " --quiet"), 0);
    const struct
    {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"slope", {"surface", dem, dir / "slope.tif", "GTiff", "slope"}},
        {"merge", {"merge", dir / "merged.tif", "GTiff", dem, small}},
        {"resample", {"resample", dem, dir / "resampled.tif", "GTiff", "20", "20", "bilinear"}},
        {"ASCII grid import", {"importgrid", grid, dir / "imported.tif", "GTiff"}},
        {"TAB export", {"exporttab", small, dir / "cells.tab", "--xy"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // GDAL is asked for four threads of its own: the run's bound of one holds for them too.
        const CWatchedRun run = RunWatched(c.args, "1", "4");
        ASSERT_EQ(run.status, 0);
        // The run's own thread and the tool's watcher of Ctrl-C, which only waits.
        EXPECT_LE(run.peakThreads, 2 + kSanitizerThreads);
        EXPECT_LE(run.cpuSeconds, 1.1 * run.seconds + 0.05)
            << run.cpuSeconds << " s of processor time in " << run.seconds << " s";
    }
}
