// The viewshed against gdal_viewshed on the same Float32 DEM, in the same run, each side a child
// process timed by the wall clock with its peak resident memory:
// - one observer with a radius that covers the raster (no curvature on either side, target height
//   0), on two surfaces: hills with a grain of noise (observer 10 m above the middle cell) and
//   rough ground, a fractal of many scales from 4096 cells down to 2 (observer 2 m above the
//   highest cell near the middle); on every core and on one (ours with KX_THREADS=1 and
//   GDAL_NUM_THREADS=1; gdal_viewshed compressing on all cores or on one), each run of ours next
//   to a run of gdal_viewshed: the least and the median of the paired ratios, the peak memories,
//   and the goals (at least twice gdal_viewshed's speed on every core, not slower on one);
// - the codec floor of our output: GDAL writing our finished values from an uncompressed copy into
//   the same tiles with the same codec on the same threads, paired with runs of ours alike;
// - 100 observers read from a TAB table, each with a radius of 500 cells, on the rough surface,
//   against 100 gdal_viewshed runs (one per observer) one after another, and as many at a time as
//   there are cores (each on one thread).
// The machine may be shared: the ratios of runs taken side by side are the figures to read.
//
//   bench_viewshed [size]   (default 10000; KX_BENCH_REPEAT pairs, 3 by default; KX_BENCH_ONLY
//                            picks the cases whose name holds it: "one observer, hills",
//                            "one observer, rough", "100 observers, rough", or a part of one)
#include <gdal_priv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFloor.h"
#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"
#include "tests/support/ValueNoise.h"
#include "vort/system/Parallel.h"

namespace
{
constexpr double kCell = 30, kRoughCell = 10, kWest = 500000, kNorth = 5000000;

void MakeDem(const std::string& path, int size)
{
    KXBench::MakeFloatRaster(
        path, size, 256, {kWest, kCell, 0, kNorth, 0, -kCell}, "EPSG:32633",
        [](int c, int r)
        {
            const uint32_t hash = static_cast<uint32_t>(c * 73856093u ^ r * 19349663u) % 1000u;
            return static_cast<float>(620 + 140 * std::sin(0.0041 * c + 0.3) * std::cos(0.0033 * r) +
                                      45 * std::sin(0.013 * c + 0.007 * r) + 0.004 * hash);
        });
}

// Value noise on a lattice of `step` cells, smoothly interpolated: one octave of the rough ground.
double RoughOctave(int c, int r, double step, uint32_t seed)
{
    return KXTestSupport::ValueNoise(c, r, step, seed, 100000u);
}

// Rough ground of 10 m cells from 200 to 1800 m: octaves of 4096 cells down to 2, each 0.6 of the
// one before, computed on all cores a band of tiles at a time. Answers the highest cell within
// 50 cells of the middle.
std::pair<int, int> MakeRoughDem(const std::string& path, int size)
{
    constexpr int kOctaves = 12;
    double total = 0;
    for (int o = 0; o < kOctaves; ++o)
        total += std::pow(0.6, o);
    std::pair<int, int> highest{size / 2, size / 2};
    float top = -1e30f;
    const double gt[6] = {kWest, kRoughCell, 0, kNorth, 0, -kRoughCell};
    KXBench::MakeFloatRasterBands(
        path, size, 256, gt, "EPSG:32633",
        [&](int r0, int n, float* rows)
        {
            VORT::System::ParallelChunks(
                static_cast<uint64_t>(n), 1, VORT::System::HardwareThreadCount(),
                [&](uint32_t, uint64_t begin, uint64_t end)
                {
                    for (uint64_t y = begin; y < end; ++y)
                        for (int c = 0; c < size; ++c)
                        {
                            double z = 0, amplitude = 1;
                            for (int o = 0; o < kOctaves; ++o, amplitude *= 0.6)
                                z += amplitude * RoughOctave(c, r0 + static_cast<int>(y), 4096.0 / (1 << o),
                                                             static_cast<uint32_t>(o + 7));
                            rows[y * size + c] = static_cast<float>(200 + 1600 * z / total);
                        }
                });
            for (int y = 0; y < n; ++y)
            {
                const int r = r0 + y;
                if (r < size / 2 - 50 || r > size / 2 + 50)
                    continue;
                for (int c = std::max(0, size / 2 - 50); c <= std::min(size - 1, size / 2 + 50); ++c)
                    if (rows[static_cast<size_t>(y) * size + c] > top)
                    {
                        top = rows[static_cast<size_t>(y) * size + c];
                        highest = {c, r};
                    }
            }
        });
    return highest;
}

std::string Num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// Runs of ours and of the peer in turn: the fastest of each, the highest peaks, and the least and
// median ratio peer / ours of the pairs (above 1: ours is faster).
struct Paired
{
    KXBench::ChildRun ours, theirs;
    double least = -1, median = -1;
};

Paired RunPaired(const std::function<KXBench::ChildRun()>& ours,
                 const std::function<KXBench::ChildRun()>& theirs)
{
    Paired p;
    p.ours.seconds = p.theirs.seconds = 1e300;
    p.ours.status = p.theirs.status = 0;
    std::vector<double> ratios;
    for (int i = 0; i < KXBench::Repeats(); ++i)
    {
        const KXBench::ChildRun t = theirs();
        const KXBench::ChildRun o = ours();
        p.ours.seconds = std::min(p.ours.seconds, o.seconds);
        p.ours.peakMiB = std::max(p.ours.peakMiB, o.peakMiB);
        p.theirs.seconds = std::min(p.theirs.seconds, t.seconds);
        p.theirs.peakMiB = std::max(p.theirs.peakMiB, t.peakMiB);
        if (o.status)
            p.ours.status = o.status;
        if (t.status)
            p.theirs.status = t.status;
        if (o.status == 0 && t.status == 0 && o.seconds > 0)
            ratios.push_back(t.seconds / o.seconds);
    }
    if (!ratios.empty())
    {
        std::sort(ratios.begin(), ratios.end());
        p.least = ratios.front();
        p.median = ratios[ratios.size() / 2];
    }
    return p;
}

void Report(const std::string& name, const Paired& p, const char* goal = nullptr)
{
    std::printf("%-34s ours %7.2f s (peak %6.0f MiB) | gdal_viewshed %7.2f s (peak %6.0f MiB) | "
                "gdal / ours: least x%.2f, median x%.2f; memory x%.2f%s\n",
                name.c_str(), p.ours.seconds, p.ours.peakMiB, p.theirs.seconds, p.theirs.peakMiB, p.least,
                p.median, p.ours.peakMiB > 0 ? p.theirs.peakMiB / p.ours.peakMiB : 0.0,
                p.ours.status ? "  OUR RUN FAILED" : "");
    if (goal)
        std::printf("%-34s goal: %s -> %s\n", "", goal,
                    p.median < 0 ? "NOT MEASURED"
                    : p.median >= (std::string(goal).find("twice") != std::string::npos ? 2.0 : 1.0)
                        ? "met"
                        : "NOT MET");
}
} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    setenv("GDAL_CACHEMAX", "512", 0);
    GDALAllRegister();
    const uint32_t cores = VORT::System::HardwareThreadCount();
    const std::string tool = KXBench::ToolBesideThis();
    const std::filesystem::path dir = KXBench::ScratchFolder("kxviewshed_bench");
    const std::string ours = (dir / "ours.tif").string(), theirs = (dir / "theirs.tif").string();
    std::printf("GDAL_CACHEMAX=%s for both sides; %u cores; %d pairs; %d x %d DEMs in %s\n",
                std::getenv("GDAL_CACHEMAX"), cores, KXBench::Repeats(), size, size, dir.c_str());
    // A surface: its DEM, cell size and observer (cell and eye height).
    struct Surface
    {
        std::string name, dem;
        double cell;
        int column, row;
        double eye;
    };
    std::vector<Surface> surfaces;
    if (KXBench::Selected("one observer, hills"))
    {
        Surface hills{"hills", (dir / "hills.tif").string(), kCell, size / 2, size / 2, 10};
        MakeDem(hills.dem, size);
        surfaces.push_back(hills);
    }
    if (KXBench::Selected("one observer, rough") || KXBench::Selected("100 observers, rough"))
    {
        Surface rough{"rough", (dir / "rough.tif").string(), kRoughCell, 0, 0, 2};
        const auto [c, r] = MakeRoughDem(rough.dem, size);
        rough.column = c;
        rough.row = r;
        surfaces.push_back(rough);
    }
    const auto centreX = [&](const Surface& s, int c) { return kWest + (c + 0.5) * s.cell; };
    const auto centreY = [&](const Surface& s, int r) { return kNorth - (r + 0.5) * s.cell; };
    const auto gdalViewshed =
        [&](const Surface& s, double x, double y, double radius, const std::string& out, bool oneThread)
    {
        std::vector<std::string> args = {"/usr/bin/gdal_viewshed",
                                         "-q",
                                         "-ox",
                                         Num(x),
                                         "-oy",
                                         Num(y),
                                         "-oz",
                                         Num(s.eye),
                                         "-tz",
                                         "0",
                                         "-md",
                                         Num(radius),
                                         "-cc",
                                         "0",
                                         "-vv",
                                         "1",
                                         "-iv",
                                         "0",
                                         "-ov",
                                         "0"};
        for (const std::string& o :
             {std::string("TILED=YES"), std::string("BLOCKXSIZE=512"), std::string("BLOCKYSIZE=512"),
              std::string("COMPRESS=DEFLATE"), std::string("ZLEVEL=5"),
              std::string(oneThread ? "NUM_THREADS=1" : "NUM_THREADS=ALL_CPUS")})
            args.insert(args.end(), {"-co", o});
        args.push_back(s.dem);
        args.push_back(out);
        std::filesystem::remove(out);
        return KXBench::RunChild(args, {oneThread ? "GDAL_NUM_THREADS=1" : "GDAL_NUM_THREADS=ALL_CPUS"});
    };
    const auto oursOne = [&](const Surface& s, double x, double y, double radius, bool oneThread)
    {
        std::filesystem::remove(ours);
        std::vector<std::string> env;
        if (oneThread)
            env = {"KX_THREADS=1", "GDAL_NUM_THREADS=1"};
        return KXBench::RunChild(
            {tool, "viewshed", s.dem, ours, "GTiff", Num(x), Num(y), Num(radius), Num(s.eye), "--quiet"},
            env);
    };

    // One observer, its radius reaching every corner.
    for (const Surface& s : surfaces)
    {
        if (!KXBench::Selected("one observer, " + s.name))
            continue;
        const double x = centreX(s, s.column), y = centreY(s, s.row);
        const double radius = size * s.cell * 0.75;
        std::printf("%s: observer %g m above cell %d,%d\n", s.name.c_str(), s.eye, s.column, s.row);
        for (const bool oneThread : {false, true})
        {
            const Paired p = RunPaired([&] { return oursOne(s, x, y, radius, oneThread); },
                                       [&] { return gdalViewshed(s, x, y, radius, theirs, oneThread); });
            const std::string name = "one observer, " + s.name + ", " +
                                     (oneThread ? "1 thread" : std::to_string(cores) + " threads");
            Report(name, p,
                   oneThread ? "not slower than gdal_viewshed on one thread"
                             : "at least twice gdal_viewshed's speed on every core");
            const uint32_t threads = oneThread ? 1 : cores;
            const KXBench::PairedRatio floor = KXBench::PairWithCodecFloor(
                [&] { return oursOne(s, x, y, radius, oneThread); }, ours, threads, dir);
            std::printf("%-34s codec floor of our output %6.2f s | ours / floor: least %.2f, median %.2f\n",
                        "", floor.floor.seconds, floor.best, floor.median);
        }
    }

    // 100 observers of a table on the last surface (rough ground), radius 500 cells.
    if (KXBench::Selected("100 observers, rough") && !surfaces.empty() && surfaces.back().name == "rough")
    {
        const Surface& s = surfaces.back();
        const double radius = 500 * s.cell;
        const std::string csv = (dir / "obs.csv").string(), tab = (dir / "obs.tab").string();
        std::vector<std::pair<double, double>> points;
        {
            std::ofstream f(csv);
            f << "x,y\n";
            for (int k = 0; k < 100; ++k)
            {
                const int c = static_cast<int>((k % 10 + 0.5) * size / 10),
                          r = static_cast<int>((k / 10 + 0.5) * size / 10);
                points.push_back({centreX(s, c), centreY(s, r)});
                f << Num(points.back().first) << "," << Num(points.back().second) << "\n";
            }
        }
        // The output's extension names the driver.
        KXBench::RunChild({"/usr/bin/ogr2ogr", tab, csv, "-oo", "X_POSSIBLE_NAMES=x", "-oo",
                           "Y_POSSIBLE_NAMES=y", "-a_srs", "EPSG:32633"});
        const auto oursTable = [&]
        {
            std::filesystem::remove(ours);
            return KXBench::RunChild(
                {tool, "viewshedtable", s.dem, ours, "GTiff", tab, Num(radius), Num(s.eye), "--quiet"});
        };
        const Paired p = RunPaired(oursTable,
                                   [&]
                                   {
                                       KXBench::ChildRun summed;
                                       summed.status = 0;
                                       for (const auto& point : points)
                                       {
                                           const KXBench::ChildRun g = gdalViewshed(
                                               s, point.first, point.second, radius, theirs, false);
                                           summed.seconds += g.seconds;
                                           summed.peakMiB = std::max(summed.peakMiB, g.peakMiB);
                                           summed.status = summed.status ? summed.status : g.status;
                                       }
                                       return summed;
                                   });
        Report("100 observers, " + s.name + " (gdal summed)", p);
        // gdal_viewshed's best for many observers: as many runs at a time as there are cores,
        // each on one thread; the batch's wall time (and one run's peak, times the cores).
        const Paired batch = RunPaired(
            oursTable,
            [&]
            {
                KXBench::ChildRun all;
                all.status = 0;
                std::atomic<size_t> next{0};
                std::mutex guard;
                const auto begin = std::chrono::steady_clock::now();
                std::vector<std::thread> workers;
                for (uint32_t w = 0; w < cores; ++w)
                    workers.emplace_back(
                        [&, w]
                        {
                            const std::string out = (dir / ("theirs" + std::to_string(w) + ".tif")).string();
                            for (size_t k; (k = next++) < points.size();)
                            {
                                const KXBench::ChildRun g =
                                    gdalViewshed(s, points[k].first, points[k].second, radius, out, true);
                                const std::lock_guard<std::mutex> lock(guard);
                                all.peakMiB = std::max(all.peakMiB, g.peakMiB * cores);
                                all.status = all.status ? all.status : g.status;
                            }
                        });
                for (std::thread& t : workers)
                    t.join();
                all.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                return all;
            });
        Report("100 observers, " + s.name + " (gdal " + std::to_string(cores) + " at a time)", batch);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
