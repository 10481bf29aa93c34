// The raster calculator against gdal_calc.py on the same 10000 x 10000 Float32 GeoTIFF, in the
// same run: `kxraster calc` and gdal_calc.py each run as a child process, timed by the wall clock
// and measured by their peak resident set size (wait4); each case runs KX_BENCH_REPEAT times (3
// by default) and prints the fastest run and the highest peak of each side. The two-input case
// adds a second raster on another grid; gdal_calc.py needs it on the first raster's grid, so
// gdalwarp puts it there first and its time and memory count for the GDAL side; the last case
// has that raster in another coordinate system (the calculator reads it through the warper).
// Both sides write the same output: a Float32 GeoTIFF in 256 x 256 tiles, DEFLATE at the driver's default
// level, compressed on the case's threads (the calculator's output on every core unless GDAL_NUM_THREADS says
// otherwise; gdal_calc.py and gdalwarp are told so), and run with the same GDAL block cache (GDAL_CACHEMAX,
// 128 MiB unless set). The memory floor is a calculator run on a 64 x 64 raster: what the process takes
// before the raster's size counts. Every case runs on all cores and on one (KX_THREADS and GDAL_NUM_THREADS,
// the codec's threads on the GDAL side), and our time is set against the codec floor of our own output on the
// same threads: GDAL writing the same finished values from memory into the same tiles (bench/BenchFloor.h).
//
// Beside the codec floor, the read floor: GDAL decoding the inputs' tiles on the same threads, work
// that the codec floor does not do and every run of the calculator does.
//
//   bench_calculator [size]   (default 10000)
//   KX_BENCH_ONLY=text runs only the cases whose name holds the text ("ten", "two inputs").
#include <gdal_priv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchFloor.h"
#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"
#include "vort/system/Parallel.h"

namespace
{

void MakeRaster(const std::string& path, int size, double originX, double topY, double cell, double phase)
{
    KXBench::MakeFloatRaster(path, size, 256, {originX, cell, 0, topY, 0, -cell}, "EPSG:32633",
                             [phase](int c, int r)
                             {
                                 return ((c * 7 + r * 13) % 1009 == 0)
                                            ? -9999.0f
                                            : static_cast<float>(100 + 50 * std::sin((c + phase) * 0.01) +
                                                                 0.001 * r);
                             });
}

// The fastest of KXBench::Repeats() runs, with the highest peak and the first failure of any.
KXBench::ChildRun Best(const std::function<KXBench::ChildRun()>& run)
{
    KXBench::ChildRun best;
    best.seconds = 1e300;
    best.status = 0;
    for (int i = 0; i < KXBench::Repeats(); ++i)
    {
        const KXBench::ChildRun r = run();
        if (r.seconds < best.seconds)
            best.cpuSeconds = r.cpuSeconds;
        best.seconds = std::min(best.seconds, r.seconds);
        best.peakMiB = std::max(best.peakMiB, r.peakMiB);
        if (!best.status)
            best.status = r.status;
    }
    return best;
}

// The CPU time (all threads) of the fastest runs is printed as well: unlike the wall time it hardly
// moves with the machine's load.
void Report(const char* name, uint32_t threads, const KXBench::ChildRun& ours, const KXBench::ChildRun& gdal,
            double floorMiB, const KXBench::ChildRun& codecFloor, double readFloor,
            const KXBench::PairedRatio& paired)
{
    std::printf(
        "%-30s %u thr ours %6.2f s %5.0f MiB (floor +%.0f) | gdal %6.2f s %5.0f MiB | speed x%.2f (target >= "
        "5), memory %.3f of gdal's (target <= 0.1) | cpu ours %.2f s gdal %.2f s%s\n",
        name, threads, ours.seconds, ours.peakMiB, ours.peakMiB - floorMiB, gdal.seconds, gdal.peakMiB,
        gdal.seconds / ours.seconds, ours.peakMiB / gdal.peakMiB, ours.cpuSeconds, gdal.cpuSeconds,
        ours.status || gdal.status ? "  A RUN FAILED" : "");
    std::printf(
        "    codec floor: GDAL writing our finished values into the same tiles %6.2f s: ours x%.2f of it "
        "(target <= %.1f)%s; read floor: GDAL decoding the inputs' tiles %5.2f s%s\n",
        codecFloor.seconds, ours.seconds / codecFloor.seconds, threads > 1 ? 1.2 : 1.1,
        codecFloor.status ? "  A RUN FAILED" : "", readFloor, readFloor < 0 ? "  A READ FAILED" : "");
    std::printf(
        "    ours and the codec floor run in turn: ours x%.2f of the floor run beside it at best, x%.2f "
        "in the median%s\n",
        paired.best, paired.median, paired.best < 0 ? "  A RUN FAILED" : "");
}

} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    setenv("GDAL_CACHEMAX", "128", 0);
    std::printf("GDAL_CACHEMAX=%s for both sides\n", std::getenv("GDAL_CACHEMAX"));
    GDALAllRegister();
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string tool = (bin / "kxraster").string();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kxcalc_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string a = (dir / "a.tif").string(), b = (dir / "b.tif").string(),
                      bOnA = (dir / "b_on_a.tif").string(), ours = (dir / "ours.tif").string(),
                      theirs = (dir / "theirs.tif").string();
    std::printf("making %d x %d Float32 rasters in %s ...\n", size, size, dir.c_str());
    const std::string tiny = (dir / "tiny.tif").string();
    MakeRaster(tiny, 64, 500000, 5000000, 10, 0);
    MakeRaster(a, size, 500000, 5000000, 10, 0);
    // Another grid: cells of 15 units, shifted by a third of a cell.
    MakeRaster(b, size * 2 / 3 + 2, 500000 - 5, 5000000 + 5, 15, 3);

    const std::string python = "/usr/bin/python3", calc = "/usr/bin/gdal_calc.py";
    struct Case
    {
        const char* name;
        const char* ours;
        const char* numpy;
        bool twoInputs;
    };
    // The same second raster in another coordinate system (web Mercator), which the calculator
    // reads through the warper.
    const std::string c = (dir / "c.tif").string();
    KXBench::RunChild({"/usr/bin/gdalwarp", "-q", "-t_srs", "EPSG:3857", "-co", "TILED=YES", b, c});
    const Case cases[] = {
        {"A*2+1", "a*2+1", "A*2+1", false},
        {"ten operators", "a*a+a/3-a*0.5+a*a-a/7+a", "A*A+A/3-A*0.5+A*A-A/7+A", false},
        {"two inputs, b on another grid", "a*2+b", "A*2+B", true},
        {"two inputs, b in another CRS", "a*2+b", "A*2+B", true},
    };
    // The process's floor: the same run on a 64 x 64 raster.
    const KXBench::ChildRun floor = Best(
        [&]
        {
            std::filesystem::remove(ours);
            return KXBench::RunChild({tool, "calc", ours, "GTiff", "a*2+1", "a=" + tiny, "--quiet"});
        });
    std::printf("load:%s", KXBench::Capture("uptime | sed 's/.*load/ load/'").c_str());
    std::printf("floor: kxraster calc on a 64 x 64 raster %.2f s %.0f MiB%s\n", floor.seconds, floor.peakMiB,
                floor.status ? "  A RUN FAILED" : "");
    const uint32_t cores = VORT::System::HardwareThreadCount();
    for (const Case& k : cases)
        for (const uint32_t threads : {cores, 1u})
        {
            if (!KXBench::Selected(k.name))
                continue;
            const std::string n = std::to_string(threads);
            const std::vector<std::string> output = {
                "--type=Float32",      "--NoDataValue=-9999",   "--co=TILED=YES",       "--co=BLOCKXSIZE=256",
                "--co=BLOCKYSIZE=256", "--co=COMPRESS=DEFLATE", "--co=NUM_THREADS=" + n};
            const std::vector<std::string> env = {"KX_THREADS=" + n, "GDAL_NUM_THREADS=" + n};
            std::vector<std::string> oursArgs = {tool, "calc", ours, "GTiff", k.ours, "a=" + a, "--quiet"};
            const bool otherSystem = &k == &cases[3];
            const std::string& second = otherSystem ? c : b;
            if (k.twoInputs)
                oursArgs.push_back("b=" + second);
            const KXBench::ChildRun m1 = Best(
                [&]
                {
                    std::filesystem::remove(ours);
                    return KXBench::RunChild(oursArgs, env);
                });
            const KXBench::PairedRatio paired = KXBench::PairWithCodecFloor(
                [&]
                {
                    std::filesystem::remove(ours);
                    return KXBench::RunChild(oursArgs, env);
                },
                ours, threads, dir);
            const KXBench::ChildRun m2 = Best(
                [&]
                {
                    std::filesystem::remove(theirs);
                    std::vector<std::string> args = {python, calc, "--quiet", "-A", a, "--outfile=" + theirs};
                    KXBench::ChildRun warp;
                    warp.status = 0;
                    if (k.twoInputs)
                    {
                        std::filesystem::remove(bOnA);
                        const double x1 = 500000, y2 = 5000000, x2 = x1 + 10.0 * size, y1 = y2 - 10.0 * size;
                        warp = KXBench::RunChild({"/usr/bin/gdalwarp", "-q", "-r", "near", "-multi", "-wo",
                                                  "NUM_THREADS=" + n, "-t_srs", "EPSG:32633", "-te",
                                                  std::to_string(x1), std::to_string(y1), std::to_string(x2),
                                                  std::to_string(y2), "-ts", std::to_string(size),
                                                  std::to_string(size), second, bOnA},
                                                 env);
                        args.insert(args.end(), {"-B", bOnA});
                    }
                    args.insert(args.end(), output.begin(), output.end());
                    args.push_back(std::string("--calc=") + k.numpy);
                    KXBench::ChildRun run = KXBench::RunChild(args, env);
                    run.seconds += warp.seconds;
                    run.cpuSeconds += warp.cpuSeconds;
                    run.peakMiB = std::max(run.peakMiB, warp.peakMiB);
                    run.status |= warp.status;
                    return run;
                });
            double readFloor = KXBench::ReadFloor(a, threads);
            if (k.twoInputs && readFloor >= 0)
            {
                const double secondFloor = KXBench::ReadFloor(second, threads);
                readFloor = secondFloor < 0 ? secondFloor : readFloor + secondFloor;
            }
            Report(k.name, threads, m1, m2, floor.peakMiB, paired.floor, readFloor, paired);
        }
    std::printf("load:%s", KXBench::Capture("uptime | sed 's/.*load/ load/'").c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
