// The viewshed against gdal_viewshed on the same Float32 DEM, in the same run, each side a child
// process timed by the wall clock with its peak resident memory:
// - one observer in the middle with a radius that covers the raster (no curvature on either
//   side, target height 0, observer 10 m above the ground), on every core and on one (ours with
//   KX_THREADS=1 and GDAL_NUM_THREADS=1; gdal_viewshed compressing on all cores or on one), each
//   run of ours next to a run of gdal_viewshed: the least and the median of the paired ratios;
// - the codec floor of our output: GDAL writing our finished values from an uncompressed copy into
//   the same tiles with the same codec on the same threads, paired with runs of ours alike;
// - 100 observers read from a TAB table, each with a radius of 500 cells, against 100
//   gdal_viewshed runs (one per observer) summed.
// The machine may be shared: the ratios of runs taken side by side are the figures to read.
//
//   bench_viewshed [size]   (default 10000; KX_BENCH_REPEAT pairs, 3 by default)
#include <gdal_priv.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchFloor.h"
#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"
#include "vort/system/Parallel.h"

namespace
{
constexpr double kCell = 30, kWest = 500000, kNorth = 5000000;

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

void Report(const char* name, const Paired& p)
{
    std::printf("%-30s ours %7.2f s (peak %6.0f MiB) | gdal_viewshed %7.2f s (peak %6.0f MiB) | "
                "gdal / ours: least x%.2f, median x%.2f%s\n",
                name, p.ours.seconds, p.ours.peakMiB, p.theirs.seconds, p.theirs.peakMiB, p.least, p.median,
                p.ours.status ? "  OUR RUN FAILED" : "");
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
    const std::string dem = (dir / "dem.tif").string(), ours = (dir / "ours.tif").string(),
                      theirs = (dir / "theirs.tif").string();
    std::printf("GDAL_CACHEMAX=%s for both sides; %u cores; %d pairs; making a %d x %d DEM in %s ...\n",
                std::getenv("GDAL_CACHEMAX"), cores, KXBench::Repeats(), size, size, dir.c_str());
    MakeDem(dem, size);
    const auto gdalViewshed = [&](double x, double y, double radius, const std::string& out, bool oneThread)
    {
        std::vector<std::string> args = {"/usr/bin/gdal_viewshed",
                                         "-q",
                                         "-ox",
                                         Num(x),
                                         "-oy",
                                         Num(y),
                                         "-oz",
                                         "10",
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
        args.push_back(dem);
        args.push_back(out);
        std::filesystem::remove(out);
        return KXBench::RunChild(args, {oneThread ? "GDAL_NUM_THREADS=1" : "GDAL_NUM_THREADS=ALL_CPUS"});
    };
    const auto oursOne = [&](double x, double y, double radius, bool oneThread)
    {
        std::filesystem::remove(ours);
        std::vector<std::string> env;
        if (oneThread)
            env = {"KX_THREADS=1", "GDAL_NUM_THREADS=1"};
        return KXBench::RunChild(
            {tool, "viewshed", dem, ours, "GTiff", Num(x), Num(y), Num(radius), "10", "--quiet"}, env);
    };

    // One observer in the middle, its radius reaching every corner.
    if (KXBench::Selected("one observer"))
    {
        const double x = kWest + (size / 2 + 0.5) * kCell, y = kNorth - (size / 2 + 0.5) * kCell;
        const double radius = size * kCell * 0.75;
        for (const bool oneThread : {false, true})
        {
            const Paired p = RunPaired([&] { return oursOne(x, y, radius, oneThread); },
                                       [&] { return gdalViewshed(x, y, radius, theirs, oneThread); });
            const std::string name =
                "one observer, " + std::string(oneThread ? "1 thread" : std::to_string(cores) + " threads");
            Report(name.c_str(), p);
            const uint32_t threads = oneThread ? 1 : cores;
            const KXBench::PairedRatio floor = KXBench::PairWithCodecFloor(
                [&] { return oursOne(x, y, radius, oneThread); }, ours, threads, dir);
            std::printf("%-30s codec floor of our output %6.2f s | ours / floor: least %.2f, median %.2f\n",
                        "", floor.floor.seconds, floor.best, floor.median);
        }
    }

    // 100 observers of a table, radius 500 cells.
    if (KXBench::Selected("100 observers"))
    {
        const double radius = 500 * kCell;
        const std::string csv = (dir / "obs.csv").string(), tab = (dir / "obs.tab").string();
        std::vector<std::pair<double, double>> points;
        {
            std::ofstream f(csv);
            f << "x,y\n";
            for (int k = 0; k < 100; ++k)
            {
                const int c = static_cast<int>((k % 10 + 0.5) * size / 10),
                          r = static_cast<int>((k / 10 + 0.5) * size / 10);
                const double x = kWest + (c + 0.5) * kCell, y = kNorth - (r + 0.5) * kCell;
                points.push_back({x, y});
                f << Num(x) << "," << Num(y) << "\n";
            }
        }
        // The output's extension names the driver.
        KXBench::RunChild({"/usr/bin/ogr2ogr", tab, csv, "-oo", "X_POSSIBLE_NAMES=x", "-oo",
                           "Y_POSSIBLE_NAMES=y", "-a_srs", "EPSG:32633"});
        const Paired p = RunPaired(
            [&]
            {
                std::filesystem::remove(ours);
                return KXBench::RunChild(
                    {tool, "viewshedtable", dem, ours, "GTiff", tab, Num(radius), "10", "--quiet"});
            },
            [&]
            {
                KXBench::ChildRun summed;
                summed.status = 0;
                for (const auto& point : points)
                {
                    const KXBench::ChildRun g =
                        gdalViewshed(point.first, point.second, radius, theirs, false);
                    summed.seconds += g.seconds;
                    summed.peakMiB = std::max(summed.peakMiB, g.peakMiB);
                    summed.status = summed.status ? summed.status : g.status;
                }
                return summed;
            });
        Report("100 observers (gdal summed)", p);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
