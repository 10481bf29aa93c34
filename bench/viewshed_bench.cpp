// The viewshed against gdal_viewshed on the same Float32 DEM, in the same run, each side a child
// process timed by the wall clock with its peak resident memory:
// - one observer in the middle with a radius that covers the raster (no curvature on either
//   side, target height 0, observer 10 m above the ground);
// - 100 observers read from a TAB table, each with a radius of 500 cells, against 100
//   gdal_viewshed runs (one per observer) summed.
// Both write a GeoTIFF in 512 x 512 tiles with DEFLATE level 5 (the host's default form), gdal's
// with NUM_THREADS=ALL_CPUS. The floor is gdal_translate writing the finished values (gdal's
// output, held uncompressed) into that same form on the same threads: reading and the codec,
// no visibility.
//
//   bench_viewshed [size]   (default 10000)
#include <gdal_priv.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

void Report(const char* name, const KXBench::ChildRun& ours, double theirs, double theirPeak, double floor,
            uint32_t threads)
{
    std::printf("%-24s ours %7.2f s (%u threads, peak %6.0f MiB) | gdal_viewshed %7.2f s (peak %6.0f MiB) | "
                "x%.2f | floor %6.2f s (ours / floor %.2f)%s\n",
                name, ours.seconds, threads, ours.peakMiB, theirs, theirPeak, theirs / ours.seconds, floor,
                ours.seconds / floor, ours.status ? "  OUR RUN FAILED" : "");
}
} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    setenv("GDAL_CACHEMAX", "512", 0);
    GDALAllRegister();
    const uint32_t cores = VORT::System::HardwareThreadCount();
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string tool = (bin / "kxraster").string();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kxviewshed_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string dem = (dir / "dem.tif").string(), ours = (dir / "ours.tif").string(),
                      theirs = (dir / "theirs.tif").string(), values = (dir / "values.tif").string(),
                      floorOut = (dir / "floor.tif").string();
    std::printf("GDAL_CACHEMAX=%s for both sides; %u cores; making a %d x %d DEM in %s ...\n",
                std::getenv("GDAL_CACHEMAX"), cores, size, size, dir.c_str());
    MakeDem(dem, size);
    const std::vector<std::string> form = {"-co", "TILED=YES",      "-co", "BLOCKXSIZE=512",
                                           "-co", "BLOCKYSIZE=512", "-co", "COMPRESS=DEFLATE",
                                           "-co", "ZLEVEL=5",       "-co", "NUM_THREADS=ALL_CPUS"};
    const auto gdalViewshed = [&](double x, double y, double radius, const std::string& out)
    {
        std::vector<std::string> argv = {"/usr/bin/gdal_viewshed",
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
        argv.insert(argv.end(), form.begin(), form.end());
        argv.push_back(dem);
        argv.push_back(out);
        std::filesystem::remove(out);
        return KXBench::RunChild(argv);
    };
    const auto floorRun = [&](const std::string& from)
    {
        // The finished values uncompressed, then written into the output form.
        std::filesystem::remove(values);
        KXBench::RunChild({"/usr/bin/gdal_translate", "-q", "-co", "TILED=YES", from, values});
        std::vector<std::string> argv = {"/usr/bin/gdal_translate", "-q"};
        argv.insert(argv.end(), form.begin(), form.end());
        argv.push_back(values);
        argv.push_back(floorOut);
        std::filesystem::remove(floorOut);
        return KXBench::RunChild(argv).seconds;
    };

    // One observer in the middle, its radius reaching every corner.
    {
        const double x = kWest + (size / 2 + 0.5) * kCell, y = kNorth - (size / 2 + 0.5) * kCell;
        const double radius = size * kCell * 0.75;
        const KXBench::ChildRun g = gdalViewshed(x, y, radius, theirs);
        std::filesystem::remove(ours);
        const KXBench::ChildRun o = KXBench::RunChild(
            {tool, "viewshed", dem, ours, "GTiff", Num(x), Num(y), Num(radius), "10", "--quiet"});
        Report("one observer", o, g.seconds, g.peakMiB, floorRun(theirs), cores);
    }

    // 100 observers of a table, radius 500 cells.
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
        KXBench::RunChild({"/usr/bin/ogr2ogr", tab, csv, "-oo", "X_POSSIBLE_NAMES=x", "-oo",
                           "Y_POSSIBLE_NAMES=y", "-a_srs", "EPSG:32633"});
        double summed = 0, peak = 0;
        for (const auto& p : points)
        {
            const KXBench::ChildRun g = gdalViewshed(p.first, p.second, radius, theirs);
            summed += g.seconds;
            peak = std::max(peak, g.peakMiB);
        }
        std::filesystem::remove(ours);
        const KXBench::ChildRun o =
            KXBench::RunChild({tool, "viewshedtable", dem, ours, "GTiff", tab, Num(radius), "10", "--quiet"});
        Report("100 observers", o, summed, peak, floorRun(ours), cores);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
