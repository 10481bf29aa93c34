// The filter against scipy.ndimage on the same 10000 x 10000 Float32 GeoTIFF in the same run:
// 3 x 3 and 7 x 7 mean (uniform_filter), 5 x 5 Gaussian with sigma 1 (gaussian_filter, truncate
// 2), and the 3 x 3 window statistics that have a scipy counterpart: minimum (minimum_filter) and
// majority against median_filter, the nearest rank filter scipy has (the filter has no median
// mode). Our times are whole runs of `kxraster filter` (GeoTIFF read, filter, GeoTIFF write), on
// all cores and on one; scipy's are the filter call alone on an array already in memory. Also cells
// per second against the machine's memory copy bandwidth (a filter moves at least 8 bytes per cell:
// 4 read, 4 written), and a 1 x 1 kernel run as the floor of our reading and writing. Each DEFLATE
// run is set against the codec floor of its own output on the same threads (bench/BenchFloor.h).
//
// The cell rules are also timed alone on the array in memory, which is the comparison with scipy
// that says how fast the filtering itself is; whole runs are dominated by the host's GeoTIFF
// reading and writing (see the 1 x 1 row). The 1 x 1 and 3 x 3 mean also run with uncompressed
// output (the default is DEFLATE), and every run prints where its block loop spent its time.
//
// `windows` runs the window sweep instead: on a size x size Float32 raster with 0.1 % of its
// cells empty, whole processes of the mean, the Gaussian (sigma a sixth of the side) and the
// standard deviation at 3x3 to 401x401 against whole scipy processes doing the same job (reading
// and writing through GDAL with the codec, tiles and threads of our output; the mean as
// uniform_filter of values x valid over that of valid, the Gaussian likewise with gaussian_filter
// truncated at the window's edge, the standard deviation from uniform filters of x and x^2), the
// ratio of each 401x401 run to its 5x5 run, and a 4001 x 4001 mean of a 2000 x 2000 raster.
//
//   bench_filter [size] [rules|windows]   (default 10000; `rules`: the cell rules in memory only)
//   KX_BENCH_ONLY=text runs only the cases whose name holds the text ("majority", "3x3 m").
#include <gdal_priv.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchFloor.h"
#include "bench/BenchRasters.h"
#include "bench/ScipyWindows.h"
#include "bench/BenchSupport.h"
#include "processing/filters/FilterKernels.h"
#include "vort/system/Parallel.h"
#include "vort/user/ProcessTracker.h"

namespace
{
const char* kScipy = R"(
import sys, time
import numpy as np
from scipy import ndimage
n = int(sys.argv[2])
a = np.fromfile(sys.argv[1], dtype=np.float32).reshape(n, n)
cases = [("mean3", lambda: ndimage.uniform_filter(a, 3, mode="constant")),
         ("mean7", lambda: ndimage.uniform_filter(a, 7, mode="constant")),
         ("gauss5", lambda: ndimage.gaussian_filter(a, 1.0, truncate=2.0, mode="constant")),
         ("min3", lambda: ndimage.minimum_filter(a, 3, mode="constant")),
         ("median3", lambda: ndimage.median_filter(a, 3, mode="constant"))]
for name, f in cases:
    if name not in sys.argv[3:]: continue
    t = time.perf_counter(); f(); print(name, time.perf_counter() - t, flush=True)
)";

// `names`: scipy's cases to run.
std::map<std::string, double> RunScipy(const std::string& raw, int size, const std::string& folder,
                                       const std::vector<std::string>& names)
{
    std::map<std::string, double> times;
    if (names.empty())
        return times;
    const std::string script = folder + "/scipy_filters.py";
    std::ofstream(script) << kScipy;
    std::string command = "/usr/bin/python3 '" + script + "' '" + raw + "' " + std::to_string(size);
    for (const std::string& name : names)
        command += " " + name;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return times;
    char name[64];
    double t = 0;
    while (std::fscanf(p, "%63s %lf", name, &t) == 2)
        times[name] = t;
    pclose(p);
    return times;
}

// The cell rules alone on the array in memory (no file reading or writing), rows of blocks of
// 64 rows dealt to the cores as the block loop deals its blocks; the fastest of KX_BENCH_REPEAT
// runs.
void ComputeOnly(const std::vector<float>& values, int size, const std::map<std::string, double>& scipy,
                 double bandwidth)
{
    const int64_t halo = 3, stride = size + 2 * halo;
    std::vector<float> padded(size_t(stride) * size_t(size + 2 * halo), 0.0f);
    std::vector<uint8_t> valid(padded.size(), 0);
    // Row 0 of a block is the southern row: the array's last row.
    for (int64_t y = 0; y < size; ++y)
        for (int64_t x = 0; x < size; ++x)
        {
            const size_t at = size_t((y + halo) * stride + x + halo);
            padded[at] = values[size_t(size - 1 - y) * size + x];
            valid[at] = 1;
        }
    std::vector<float> out(size_t(size) * size);
    std::vector<uint8_t> outValid(out.size());
    auto block = [&](int64_t r0, int64_t r1, BlockLoop::CBlock& in, BlockLoop::CBlock& o)
    {
        in.width = size;
        in.height = r1 - r0;
        in.halo = halo;
        in.data = padded.data() + r0 * stride;
        in.validity = valid.data() + r0 * stride;
        o.width = size;
        o.height = r1 - r0;
        o.data = out.data() + r0 * size;
        o.validity = outValid.data() + r0 * size;
    };
    std::vector<double> gauss;
    KXFilter::GaussianKernel(5, 5, true, 1.0, gauss);
    const std::vector<double> mean3(9, 1.0), mean7(49, 1.0);
    struct Case
    {
        const char* name;
        const char* scipyName;
        uint32_t rows, columns;
        const double* kernel;
        int32_t mode;
    };
    const Case cases[] = {{"3x3 mean", "mean3", 3, 3, mean3.data(), 0},
                          {"7x7 mean", "mean7", 7, 7, mean7.data(), 0},
                          {"5x5 Gaussian sigma 1", "gauss5", 5, 5, gauss.data(), 0},
                          {"3x3 minimum", "min3", 3, 3, nullptr, 1},
                          {"3x3 majority (vs median)", "median3", 3, 3, nullptr, 4}};
    std::printf("\ncell rules alone, array in memory (scipy/us > 1: we are faster)\n");
    std::printf("%-30s %8s %7s %8s %9s %9s %8s\n", "case", "threads", "ours s", "scipy s", "scipy/us",
                "Mcells/s", "of copy");
    for (const Case& c : cases)
        for (const uint32_t workers : {VORT::System::HardwareThreadCount(), 1u})
        {
            if (!KXBench::Selected(c.name))
                continue;
            const KXFilter::CKernelOffsets k = KXFilter::BuildOffsets(c.rows, c.columns, c.kernel);
            std::vector<KXFilter::CKernelScratch> scratch(workers);
            std::vector<KXFilter::CStatisticScratch> statistics(workers);
            // The poll a run's rules get: the tracker's flags asked as the block loop asks them.
            VORT::User::CProcessTracker tracker;
            const std::function<void()> poll = [&tracker]
            {
                if (!tracker.CanContinue())
                    std::abort();
            };
            const double t = KXBench::BestSeconds(
                [&]
                {
                    VORT::System::ParallelChunks(
                        uint64_t((size + 63) / 64), 1, workers,
                        [&](uint32_t worker, uint64_t begin, uint64_t end)
                        {
                            for (uint64_t b = begin; b < end; ++b)
                            {
                                const int64_t r0 = int64_t(b) * 64, r1 = std::min<int64_t>(size, r0 + 64);
                                BlockLoop::CBlock in, o;
                                block(r0, r1, in, o);
                                if (c.mode == 0)
                                {
                                    KXFilter::KernelBlock<float>(in, o, k, scratch[worker], poll);
                                    continue;
                                }
                                KXFilter::StatisticBlock<float>(c.mode, in, o, c.rows / 2, c.columns / 2,
                                                                statistics[worker], poll);
                            }
                        });
                });
            const auto s = scipy.find(c.scipyName);
            const double cells = double(size) * size;
            std::printf("%-30s %8u %7.2f %8s %9s %9.1f %7.0f%%\n", c.name, workers, t,
                        s == scipy.end() ? "-" : std::to_string(s->second).substr(0, 6).c_str(),
                        s == scipy.end() ? "-" : std::to_string(s->second / t).substr(0, 5).c_str(),
                        cells / t / 1e6, 100.0 * 8.0 * cells / t / bandwidth);
            std::fflush(stdout);
        }
}
// The window sweep (see the top of this file); false when a run failed.
bool WindowSweep(const std::string& folder, int size)
{
    const std::string in = folder + "/holed.tif", out = folder + "/out.tif", theirs = folder + "/scipy.tif";
    const std::string script = folder + "/scipy_windows.py";
    std::ofstream(script) << KXBench::kScipyWindows;
    KXBench::MakeNoisyRaster(in, size, true);
    const std::string tool = KXBench::ToolBesideThis();
    const uint32_t threads = VORT::System::HardwareThreadCount();
    const std::vector<std::string> env = {"KX_THREADS=" + std::to_string(threads),
                                          "GDAL_NUM_THREADS=" + std::to_string(threads)};
    bool failed = false;
    // Our run, and scipy's with the creation options of our output.
    auto ours = [&](const std::string& input, const std::string& kind, int side)
    {
        std::vector<std::string> args = {tool, "filter", input, out, "GTiff", kind, std::to_string(side)};
        if (kind == "gaussian")
            args.push_back(std::to_string(side / 6.0));
        args.push_back("--quiet");
        return KXBench::BestRun(
            [&]
            {
                std::filesystem::remove(out);
                return KXBench::RunChild(args, env);
            });
    };
    auto scipy = [&](const std::string& input, const std::string& kind, int side)
    {
        std::vector<std::string> args = {"/usr/bin/python3",  script, input, theirs, kind,
                                         std::to_string(side)};
        const std::vector<std::string> form = KXBench::OutputForm(out, threads);
        for (size_t i = 1; i < form.size(); i += 2)
            args.push_back(form[i]); // the values of "-co" pairs
        return KXBench::BestRun(
            [&]
            {
                std::filesystem::remove(theirs);
                return KXBench::RunChild(args, env);
            });
    };
    std::printf(
        "\nwindow sweep: %d x %d Float32, 0.1 %% of the cells empty, %u threads, whole processes "
        "(scipy reads and writes through GDAL with our output's codec and tiles), the fastest of %d\n",
        size, size, threads, KXBench::Repeats());
    std::printf("%-10s %8s %8s %8s %9s %9s %10s\n", "filter", "window", "ours s", "scipy s", "scipy/us",
                "ours MiB", "scipy MiB");
    std::map<std::string, std::map<int, double>> times;
    std::map<std::string, bool> ahead;
    for (const std::string kind : {"mean", "gaussian", "stddev"})
    {
        ahead[kind] = true;
        for (const int side : {3, 5, 11, 51, 101, 201, 401})
        {
            if (!KXBench::Selected(kind + " " + std::to_string(side)))
                continue;
            const KXBench::ChildRun a = ours(in, kind, side);
            const KXBench::ChildRun b = scipy(in, kind, side);
            failed = failed || a.status || b.status;
            times[kind][side] = a.seconds;
            ahead[kind] = ahead[kind] && a.seconds < b.seconds;
            std::printf("%-10s %8s %8.2f %8.2f %9.2f %9.0f %10.0f%s\n", kind.c_str(),
                        (std::to_string(side) + "x" + std::to_string(side)).c_str(), a.seconds, b.seconds,
                        b.seconds / a.seconds, a.peakMiB, b.peakMiB,
                        a.status || b.status ? "  A RUN FAILED" : "");
            std::fflush(stdout);
        }
    }
    std::printf("\ngoals: ours ahead of scipy at every window (scipy/us above 1)\n");
    for (const auto& [kind, yes] : ahead)
        std::printf("  %-10s %s\n", kind.c_str(), yes ? "yes" : "NO");
    std::printf("goals: 401x401 within 2x of 5x5\n");
    for (const std::string kind : {"mean", "stddev"})
        if (times[kind].count(5) && times[kind].count(401))
            std::printf("  %-10s 401x401 / 5x5 = %.2f %s\n", kind.c_str(), times[kind][401] / times[kind][5],
                        times[kind][401] <= 2 * times[kind][5] ? "(met)" : "(NOT MET)");

    // A window twice the raster's side: every window reaches past the raster's edges.
    if (KXBench::Selected("mean 4001"))
    {
        const std::string small = folder + "/holed2000.tif";
        KXBench::MakeNoisyRaster(small, 2000, true);
        const KXBench::ChildRun a = ours(small, "mean", 4001);
        const KXBench::ChildRun b = scipy(small, "mean", 4001);
        failed = failed || a.status || b.status;
        std::printf(
            "\n4001x4001 mean of a 2000 x 2000 raster: ours %.2f s (%.0f MiB), scipy %.2f s, scipy/us "
            "%.2f%s\n",
            a.seconds, a.peakMiB, b.seconds, b.seconds / a.seconds,
            a.status || b.status ? "  A RUN FAILED" : "");
    }
    std::filesystem::remove_all(folder);
    return !failed;
}
} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    setenv("GDAL_CACHEMAX", "128", 0); // the same block cache for our runs and the floor's
    const std::string folder =
        std::filesystem::temp_directory_path() / ("kx_filter_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    if (argc > 2 && std::strcmp(argv[2], "windows") == 0)
        return WindowSweep(folder, size) ? 0 : 1;
    const std::string in = folder + "/in.tif", out = folder + "/out.tif";
    std::printf("filter benchmark: %d x %d Float32 GeoTIFF (tiles 512), %u cores, load %s\n", size, size,
                VORT::System::HardwareThreadCount(),
                []
                {
                    static char text[64] = "?";
                    if (FILE* f = std::fopen("/proc/loadavg", "r"))
                    {
                        if (!std::fgets(text, sizeof text, f))
                            text[0] = 0;
                        std::fclose(f);
                        text[strcspn(text, "\n")] = 0;
                    }
                    return text;
                }());
    std::fflush(stdout);
    KXBench::MakeNoisyRaster(in, size);
    const double cells = double(size) * size;
    const double bandwidth = KXBench::CopyBandwidth(size_t(256) << 20);
    std::printf("memory copy bandwidth (one core, memcpy 256 MiB): %.2f GB/s read+written\n",
                bandwidth / 1e9);

    // The same values for scipy, as raw single-precision rows from the north.
    const std::string raw = folder + "/in.raw";
    std::vector<float> values(size_t(size) * size);
    {
        GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(in.c_str(), GA_ReadOnly));
        if (!ds || ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, size, size, values.data(), size, size,
                                                  GDT_Float32, 0, 0) != CE_None)
            return 1;
        GDALClose(ds);
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(values.data()),
                   std::streamsize(values.size() * sizeof(float)));
    }
    std::vector<std::string> scipyNames;
    for (const auto& [name, scipyName] :
         std::vector<std::pair<std::string, std::string>>{{"3x3 mean", "mean3"},
                                                          {"7x7 mean", "mean7"},
                                                          {"5x5 Gaussian sigma 1", "gauss5"},
                                                          {"3x3 minimum", "min3"},
                                                          {"3x3 majority (vs median)", "median3"}})
        if (KXBench::Selected(name))
            scipyNames.push_back(scipyName);
    const std::map<std::string, double> scipy = RunScipy(raw, size, folder, scipyNames);
    std::filesystem::remove(raw);
    ComputeOnly(values, size, scipy, bandwidth);
    values = std::vector<float>();
    if (argc > 2 && std::strcmp(argv[2], "rules") == 0)
    {
        std::filesystem::remove_all(folder);
        return 0;
    }

    // Whole runs: `kxraster filter` as a child process, as a user runs it, on all cores and on one
    // (KX_THREADS, and GDAL_NUM_THREADS for the codec). Ours takes its codec from the host's
    // preferences: the default (DEFLATE) or none (a settings file under XDG_CONFIG_HOME).
    const std::filesystem::path plain = std::filesystem::path(folder) / "plain";
    std::filesystem::create_directories(plain / "tessary");
    std::ofstream(plain / "tessary" / "raster.ini") << "[Software/Tessary/Tessary/Raster/300/Preferences/]\n"
                                                       "DataCodec=0\n";
    const std::string tool = KXBench::ToolBesideThis();
    struct Case
    {
        const char* name;
        const char* scipyName;
        std::vector<std::string> filter; // the kind and its arguments
        bool deflate = true;             // else the output is written without compression
    };
    const Case cases[] = {
        {"1x1 kernel (read+write floor)", "", {"kernel", "1", "1"}},
        {"1x1 kernel, no compression", "", {"kernel", "1", "1"}, false},
        {"3x3 mean", "mean3", {"mean", "3"}},
        {"3x3 mean, no compression", "mean3", {"mean", "3"}, false},
        {"7x7 mean", "mean7", {"mean", "7"}},
        {"5x5 Gaussian sigma 1", "gauss5", {"gaussian", "5", "1"}},
        {"3x3 minimum", "min3", {"min", "3"}},
        {"3x3 majority (vs median)", "median3", {"majority", "3"}},
    };
    // Where each run's block loop spends its time (reading, the rule, writing with the codec).
    const std::string profile = folder + "/profile.txt";
    const uint32_t cores = VORT::System::HardwareThreadCount();
    std::printf("\nwhole runs, the fastest of %d; floor: GDAL writing our finished values from memory into "
                "the same tiles on the same threads (target: ours within x1.2 of it on all cores, x1.1 on "
                "one)\n",
                KXBench::Repeats());
    std::printf(
        "read floor: GDAL decoding the input's tiles on the same threads, which the floor does not do\n");
    std::printf("%-30s %8s %7s %8s %9s %9s %11s %9s %8s %8s %8s\n", "case", "threads", "ours s", "scipy s",
                "scipy/us", "Mcells/s", "GB/s moved", "of copy", "floor s", "x floor", "read s");
    bool failed = false;
    std::map<uint32_t, double> readFloor;
    for (const Case& c : cases)
        for (const uint32_t threads : {cores, 1u})
        {
            if (!KXBench::Selected(c.name))
                continue;
            if (!readFloor.count(threads))
                readFloor[threads] = KXBench::ReadFloor(in, threads);
            failed = failed || readFloor[threads] < 0;
            std::vector<std::string> args = {tool, "filter", in, out, "GTiff"};
            args.insert(args.end(), c.filter.begin(), c.filter.end());
            args.push_back("--quiet");
            std::vector<std::string> env = {"KX_THREADS=" + std::to_string(threads),
                                            "GDAL_NUM_THREADS=" + std::to_string(threads),
                                            "KX_BLOCK_PROFILE=" + profile};
            if (!c.deflate)
                env.push_back("XDG_CONFIG_HOME=" + plain.string());
            const KXBench::ChildRun m = KXBench::BestRun(
                [&]
                {
                    std::filesystem::remove(out);
                    std::filesystem::remove(profile);
                    return KXBench::RunChild(args, env);
                });
            KXBench::ChildRun floor;
            if (c.deflate && m.status == 0)
                floor = KXBench::CodecFloor(out, KXBench::OutputForm(out, threads), threads, folder);
            failed = failed || m.status || (c.deflate && floor.status);
            const auto s = scipy.find(c.scipyName);
            const double t = m.seconds, moved = 8.0 * cells / t;
            char floorText[64] = "       -        -";
            if (c.deflate)
                std::snprintf(floorText, sizeof floorText, "%8.2f %8.2f", floor.seconds, t / floor.seconds);
            char readText[32];
            std::snprintf(readText, sizeof readText, " %8.2f", readFloor[threads]);
            std::printf("%-30s %8u %7.2f %8s %9s %9.1f %11.2f %8.0f%% %s%s%s\n", c.name, threads, t,
                        s == scipy.end() ? "-" : std::to_string(s->second).substr(0, 6).c_str(),
                        s == scipy.end() ? "-" : std::to_string(s->second / t).substr(0, 5).c_str(),
                        cells / t / 1e6, moved / 1e9, 100.0 * moved / bandwidth, floorText, readText,
                        m.status || (c.deflate && floor.status) ? "  A RUN FAILED" : "");
            std::printf("    %s\n", KXBench::ReadLoopProfile(profile).Text(t).c_str());
            std::fflush(stdout);
        }
    std::filesystem::remove_all(folder);
    return failed ? 1 : 0;
}
