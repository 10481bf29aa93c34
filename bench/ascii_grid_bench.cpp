// ASCII grid export and import against gdal_translate on the same 5000 x 5000 Float32 GeoTIFF,
// in the same run. Each side runs as a child process timed by the wall clock:
// - without coordinates: `kxraster exportgrid` (version 1.0, cells from the top down) against
//   `gdal_translate -of AAIGrid`, then `kxraster importgrid` of that file against
//   `gdal_translate -of GTiff` of GDAL's file;
// - with coordinates: `kxraster exportgrid --xy` against `gdal_translate -of XYZ`, and back.
// Both sides write 6 decimals (GDAL's DECIMAL_PRECISION=6) and import into a tiled GeoTIFF.
// Every run starts after a sync. The ratio printed is GDAL's time over ours (above 1: we are
// faster); the peak resident memory of every run is printed beside its time (/usr/bin/time).
//
// `memory` runs the AAIGrid case at 2500, 5000 and 10000 square and prints how the peaks of
// export and import grow with the grid, ours beside GDAL's: ours should stay within 20 MB.
//
//   bench_ascii_grid [size]   (default 5000)
//   bench_ascii_grid memory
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

KXBench::ChildRun RunChild(const std::vector<std::string>& argv)
{
    // The file a run before wrote is on disk first, so that no run pays for another's writeback.
    ::sync();
    const KXBench::ChildRun run = KXBench::RunChild(argv);
    if (run.status != 0)
    {
        std::fprintf(stderr, "failed: %s ...\n", argv[0].c_str());
        std::exit(1);
    }
    return run;
}

} // namespace

// Peaks of export and import, ours and GDAL's, at growing sizes (the AAIGrid case).
int MemoryRuns(const std::string& tool)
{
    const std::string gt = "/usr/bin/gdal_translate";
    std::printf("ASCII grid peak resident memory (MiB), Float32, 6 decimals; %u hardware threads\n",
                std::thread::hardware_concurrency());
    std::printf("%6s  %14s %14s  %14s %14s\n", "size", "export ours", "export GDAL", "import ours",
                "import GDAL");
    double first[4] = {0, 0, 0, 0}, last[4] = {0, 0, 0, 0};
    const int sizes[] = {2500, 5000, 10000};
    for (int size : sizes)
    {
        char tmpl[] = "/tmp/kx_ascii_mem_XXXXXX";
        const std::string dir = mkdtemp(tmpl);
        const std::string in = dir + "/in.tif";
        KXBench::MakeSurfaceRaster(in, size);
        const KXBench::ChildRun oe = RunChild(
            {tool, "exportgrid", in, dir + "/ours.txt", "--precision", "6", "--top-left", "--quiet"});
        const KXBench::ChildRun ge =
            RunChild({gt, "-q", "-of", "AAIGrid", "-co", "DECIMAL_PRECISION=6", in, dir + "/gdal.asc"});
        const KXBench::ChildRun oi =
            RunChild({tool, "importgrid", dir + "/ours.txt", dir + "/ours_back.tif", "GTiff", "--quiet"});
        const KXBench::ChildRun gi = RunChild(
            {gt, "-q", "-of", "GTiff", "-co", "TILED=YES", dir + "/gdal.asc", dir + "/gdal_back.tif"});
        const double peaks[4] = {oe.peakMiB, ge.peakMiB, oi.peakMiB, gi.peakMiB};
        std::printf("%6d  %7.1f (%4.1fs) %7.1f (%4.1fs)  %7.1f (%4.1fs) %7.1f (%4.1fs)\n", size, oe.peakMiB,
                    oe.seconds, ge.peakMiB, ge.seconds, oi.peakMiB, oi.seconds, gi.peakMiB, gi.seconds);
        for (int k = 0; k < 4; ++k)
        {
            if (size == sizes[0])
                first[k] = peaks[k];
            last[k] = peaks[k];
        }
        std::filesystem::remove_all(dir);
    }
    std::printf("growth from %d to %d square: export ours %+.1f MiB (GDAL %+.1f), import ours %+.1f MiB "
                "(GDAL %+.1f)\n",
                sizes[0], sizes[2], last[0] - first[0], last[1] - first[1], last[2] - first[2],
                last[3] - first[3]);
    return 0;
}

int main(int argc, char** argv)
{
    const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string tool = bin + "/kxraster";
    GDALAllRegister();
    if (argc > 1 && std::string(argv[1]) == "memory")
        return MemoryRuns(tool);
    const int size = argc > 1 ? std::atoi(argv[1]) : 5000;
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
        const KXBench::ChildRun oer = RunChild(c.ourExport), ger = RunChild(c.gdalExport);
        const KXBench::ChildRun oir = RunChild(c.ourImport), gir = RunChild(c.gdalImport);
        const double oe = oer.seconds, ge = ger.seconds, oi = oir.seconds, gi = gir.seconds;
        std::printf("%-26s export: ours %.2f s (%.0f MiB), gdal_translate %.2f s (%.0f MiB), ratio %.2f\n",
                    c.name, oe, oer.peakMiB, ge, ger.peakMiB, ge / oe);
        std::printf("%-26s import: ours %.2f s (%.0f MiB), gdal_translate %.2f s (%.0f MiB), ratio %.2f\n",
                    c.name, oi, oir.peakMiB, gi, gir.peakMiB, gi / oi);
        std::printf("%-26s both:   ratio %.2f\n", c.name, (ge + gi) / (oe + oi));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
