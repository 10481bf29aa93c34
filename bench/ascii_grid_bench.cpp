// ASCII grid export and import against gdal_translate on the same 5000 x 5000 Float32 GeoTIFF,
// in the same run. Each side runs as a child process timed by the wall clock:
// - without coordinates: `kxraster exportgrid` (version 1.0, cells from the top down) against
//   `gdal_translate -of AAIGrid`, then `kxraster importgrid` of that file against
//   `gdal_translate -of GTiff` of GDAL's file;
// - with coordinates: `kxraster exportgrid --xy` against `gdal_translate -of XYZ`, and back.
// Both sides write 6 decimals (GDAL's DECIMAL_PRECISION=6) and import into a tiled GeoTIFF.
// Every run starts after a sync. The ratio printed is GDAL's time over ours (above 1: we are
// faster).
//
//   bench_ascii_grid [size]   (default 5000)
#include <gdal_priv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"

namespace
{

double RunChild(const std::vector<std::string>& argv)
{
    // The file a run before wrote is on disk first, so that no run pays for another's writeback.
    ::sync();
    const KXBench::ChildRun run = KXBench::RunChild(argv);
    if (run.status != 0)
    {
        std::fprintf(stderr, "failed: %s ...\n", argv[0].c_str());
        std::exit(1);
    }
    return run.seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 5000;
    const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string tool = bin + "/kxraster";
    char tmpl[] = "/tmp/kx_ascii_bench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string in = dir + "/in.tif";
    KXBench::MakeSurfaceRaster(in, size);
    std::printf("ASCII grid, %d x %d Float32, 6 decimals; %u hardware threads\n", size, size,
                std::thread::hardware_concurrency());
    const std::string gt = "/usr/bin/gdal_translate";
    struct Case
    {
        const char* name;
        std::vector<std::string> ourExport, gdalExport, ourImport, gdalImport;
    };
    const std::vector<Case> cases = {
        {"AAIGrid (no coordinates)",
         {tool, "exportgrid", in, dir + "/ours.txt", "--precision", "6", "--top-left", "--quiet"},
         {gt, "-q", "-of", "AAIGrid", "-co", "DECIMAL_PRECISION=6", in, dir + "/gdal.asc"},
         {tool, "importgrid", dir + "/ours.txt", dir + "/ours_back.tif", "GTiff", "--quiet"},
         {gt, "-q", "-of", "GTiff", "-co", "TILED=YES", dir + "/gdal.asc", dir + "/gdal_back.tif"}},
        {"XYZ (with coordinates)",
         {tool, "exportgrid", in, dir + "/ours_xy.txt", "--precision", "6", "--top-left", "--xy", "--quiet"},
         {gt, "-q", "-of", "XYZ", "-co", "DECIMAL_PRECISION=6", in, dir + "/gdal.xyz"},
         {tool, "importgrid", dir + "/ours_xy.txt", dir + "/ours_xy_back.tif", "GTiff", "--quiet"},
         {gt, "-q", "-of", "GTiff", "-co", "TILED=YES", dir + "/gdal.xyz", dir + "/gdal_xy_back.tif"}},
    };
    for (const Case& c : cases)
    {
        const double oe = RunChild(c.ourExport), ge = RunChild(c.gdalExport);
        const double oi = RunChild(c.ourImport), gi = RunChild(c.gdalImport);
        std::printf("%-26s export: ours %.2f s, gdal_translate %.2f s, ratio %.2f\n", c.name, oe, ge,
                    ge / oe);
        std::printf("%-26s import: ours %.2f s, gdal_translate %.2f s, ratio %.2f\n", c.name, oi, gi,
                    gi / oi);
        std::printf("%-26s both:   ratio %.2f\n", c.name, (ge + gi) / (oe + oi));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
