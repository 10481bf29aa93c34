// Surface analysis against gdaldem (Horn) on the same 10000 x 10000 Float32 DEM, in the same run:
// `kxraster surface` (slope, aspect) and `gdaldem slope` / `gdaldem aspect` each run as a child
// process timed by the wall clock, on all cores and on one. Both write the same output: the
// host's default for a Continuous GeoTIFF, a DEFLATE (level 5) Float32 GeoTIFF in 512 x 512
// tiles, compressed on all cores (NUM_THREADS / GDAL_NUM_THREADS) or on one; KX_THREADS=1 keeps
// ours to one core, gdaldem computes on one core either way. Same GDAL block cache for both.
// Slope in degrees and aspect run again with uncompressed output (tiled 512, COMPRESS=NONE on
// both sides), which shows what the analysis costs apart from the codec both sides share; each of
// our runs also prints where its block loop spent its time (reading, the rule, writing with the
// codec) from the loop's own profile (KX_BLOCK_PROFILE).
// After each pair of runs, a floor: the least any program needs to write the same output, timed
// in the same run, and the most it could gain on gdaldem. With DEFLATE it is gdal_translate
// copying gdaldem's values, held uncompressed, into the same output form on the same threads:
// reading and the codec, no analysis. Without compression it is `cp` of gdaldem's output plus
// loading GDAL (`gdalinfo --version`), printed without and with the durable sync that ours makes
// before it renames an output into place (gdaldem makes none).
// Curvature runs against a numpy implementation of the same rule (read, compute in row bands,
// write the same GeoTIFF) under /usr/bin/python3.
//
// The rules alone are then timed in memory on the same heights, on one thread and on all, as
// cells per second and against the machine's copy bandwidth (a cell reads 4 bytes and 1 of
// validity, and writes 4 and 1).
//
//   bench_surface [size] [rules]   (default 10000; `rules` times the rules in memory only)
#include <gdal_priv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFloor.h"
#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"
#include "processing/surface/SurfaceKernels.h"
#include "vort/system/Parallel.h"

namespace
{

// Hills, a valley and some roughness, in 256 x 256 tiles without compression.
void MakeDem(const std::string& path, int size, std::vector<float>& heights)
{
    heights.resize(static_cast<size_t>(size) * size);
    KXBench::MakeFloatRaster(
        path, size, 256, {500000, 30, 0, 5000000, 0, -30}, "EPSG:32633",
        [&](int c, int r)
        {
            const uint32_t hash = static_cast<uint32_t>(c * 73856093u ^ r * 19349663u) % 1000u;
            return heights[static_cast<size_t>(r) * size + c] =
                       (c * 7 + r * 13) % 100003 == 0
                           ? -9999.0f
                           : static_cast<float>(620 +
                                                140 * std::sin(0.0041 * c + 0.3) * std::cos(0.0033 * r) +
                                                45 * std::sin(0.013 * c + 0.007 * r) + 0.004 * hash);
        });
}

const char* kNumpyCurvature = R"PY(
import sys, numpy as np
from osgeo import gdal
src, dst, kind = sys.argv[1], sys.argv[2], sys.argv[3]
ds = gdal.Open(src)
band = ds.GetRasterBand(1)
nodata = band.GetNoDataValue()
cols, rows = ds.RasterXSize, ds.RasterYSize
gt = ds.GetGeoTransform()
X, Y = gt[1], -gt[5]
out = gdal.GetDriverByName('GTiff').Create(dst, cols, rows, 1, gdal.GDT_Float32,
                                           ['TILED=YES', 'BLOCKXSIZE=512', 'BLOCKYSIZE=512', 'COMPRESS=DEFLATE',
                                            'ZLEVEL=5', 'NUM_THREADS=ALL_CPUS'])
out.SetGeoTransform(gt)
out.SetProjection(ds.GetProjection())
ob = out.GetRasterBand(1)
ob.SetNoDataValue(-9999)
step = 512
for r0 in range(0, rows, step):
    a0, a1 = max(r0 - 1, 0), min(r0 + step + 1, rows)
    z = band.ReadAsArray(0, a0, cols, a1 - a0).astype(np.float64)
    valid = z != nodata
    res = np.full(z.shape, -9999.0, dtype=np.float32)
    # north-up rows: the row above (north) is i - 1
    n, m, s = z[:-2], z[1:-1], z[2:]
    a, b, c = s[:, :-2], s[:, 1:-1], s[:, 2:]
    d, e, f = m[:, :-2], m[:, 1:-1], m[:, 2:]
    g, h, i = n[:, :-2], n[:, 1:-1], n[:, 2:]
    D = ((d + f) / 2 - e) / (X * X)
    E = ((b + h) / 2 - e) / (Y * Y)
    F = (-a + c + g - i) / (4 * X * Y)
    G = (f - d) / (2 * X)
    H = (b - h) / (2 * Y)
    S = G * G + H * H
    with np.errstate(divide='ignore', invalid='ignore'):
        if kind == 'total':
            v = -2 * (D + E); ok = np.ones(v.shape, bool)
        elif kind == 'profile':
            v = -2 * (D * G * G + E * H * H + F * G * H) / S; ok = S != 0
        else:
            v = 2 * (D * H * H + E * G * G - F * G * H) / S; ok = S != 0
    w = valid
    full = (w[:-2, :-2] & w[:-2, 1:-1] & w[:-2, 2:] & w[1:-1, :-2] & w[1:-1, 1:-1] & w[1:-1, 2:] &
            w[2:, :-2] & w[2:, 1:-1] & w[2:, 2:]) & ok
    res[1:-1, 1:-1] = np.where(full, v, -9999.0)
    first = r0 - a0
    ob.WriteArray(res[first:first + min(step, rows - r0)], 0, r0)
out = None
)PY";

void Report(const char* name, const KXBench::ChildRun& ours, const KXBench::ChildRun& theirs,
            const char* theirName, uint32_t threads, double cells, double target)
{
    std::printf("%-28s ours %6.2f s (%u threads, %6.1f Mcells/s) | %s %6.2f s | x%.2f (target >= %.0f)%s\n",
                name, ours.seconds, threads, cells / ours.seconds / 1e6, theirName, theirs.seconds,
                theirs.seconds / ours.seconds, target, ours.status || theirs.status ? "  A RUN FAILED" : "");
}

// The rule alone over the heights in memory: rows handed out in chunks to `threads` threads.
double KernelSeconds(const std::vector<float>& z, const std::vector<uint8_t>& valid, int size,
                     const SurfaceKernels::CParams& params, uint32_t threads, std::vector<float>& out,
                     std::vector<uint8_t>& ok)
{
    double best = 1e30;
    for (int rep = 0; rep < 2; ++rep)
    {
        const auto t0 = std::chrono::steady_clock::now();
        VORT::System::ParallelChunks(
            static_cast<uint64_t>(size - 2), 64, threads,
            [&](uint32_t, uint64_t from, uint64_t to)
            {
                for (uint64_t r = from + 1; r < to + 1; ++r)
                {
                    const size_t row = r * size;
                    const SurfaceKernels::CRowWindow w{&z[row - size],     &z[row],     &z[row + size],
                                                       &valid[row - size], &valid[row], &valid[row + size]};
                    SurfaceKernels::ComputeRow(params, w, size - 2, &out[row + 1], &ok[row + 1]);
                }
            });
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    const bool rulesOnly = argc > 2 && std::strcmp(argv[2], "rules") == 0;
    setenv("GDAL_CACHEMAX", "128", 0);
    GDALAllRegister();
    const uint32_t cores = VORT::System::HardwareThreadCount();
    double load[3] = {};
    if (getloadavg(load, 3) < 0)
        load[0] = -1;
    std::printf("GDAL_CACHEMAX=%s for both sides; %u cores; load average %.1f at start\n",
                std::getenv("GDAL_CACHEMAX"), cores, load[0]);
    const std::string tool = KXBench::ToolBesideThis();
    const std::filesystem::path dir = KXBench::ScratchFolder("kxsurface_bench");
    const std::string floorOut = (dir / "floor.tif").string();
    const std::string dem = (dir / "dem.tif").string(), ours = (dir / "ours.tif").string(),
                      theirs = (dir / "theirs.tif").string(), script = (dir / "curvature.py").string();
    std::printf("making a %d x %d Float32 DEM in %s ...\n", size, size, dir.c_str());
    std::vector<float> heights;
    MakeDem(dem, size, heights);
    std::ofstream(script) << kNumpyCurvature;
    const double cells = double(size) * size;

    // Two output forms, the same on both sides: DEFLATE level 5 (the host's default), and no
    // compression, which shows what the analysis costs apart from the shared codec. Ours takes the
    // codec from the host's preferences (a settings file under XDG_CONFIG_HOME).
    const std::filesystem::path plain = dir / "plain";
    std::filesystem::create_directories(plain / "tessary");
    std::ofstream(plain / "tessary" / "raster.ini") << "[Software/Tessary/Tessary/Raster/300/Preferences/]\n"
                                                       "DataCodec=0\n";
    const std::string profile = (dir / "profile.txt").string();
    auto co = [](uint32_t threads, bool deflate)
    {
        std::vector<std::string> o = {"-co", "TILED=YES", "-co", "BLOCKXSIZE=512", "-co", "BLOCKYSIZE=512"};
        if (!deflate)
            o.insert(o.end(), {"-co", "COMPRESS=NONE"});
        else
            o.insert(o.end(), {"-co", "COMPRESS=DEFLATE", "-co", "ZLEVEL=5", "-co",
                               "NUM_THREADS=" + std::to_string(threads)});
        return o;
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> ours;
        std::vector<std::string> gdal;
        bool deflate;
    };
    const Case cases[] = {
        {"slope (degrees)", {"slope"}, {"slope", "-alg", "Horn"}, true},
        {"slope (degrees) no compress", {"slope"}, {"slope", "-alg", "Horn"}, false},
        {"slope (percent)", {"slope", "--percent"}, {"slope", "-alg", "Horn", "-p"}, true},
        {"aspect", {"aspect"}, {"aspect", "-alg", "Horn"}, true},
        {"aspect no compress", {"aspect"}, {"aspect", "-alg", "Horn"}, false},
    };
    for (const Case& k : rulesOnly ? std::span<const Case>() : std::span<const Case>(cases))
        for (const uint32_t threads : {cores, 1u})
        {
            std::vector<std::string> gdalArgs = {"/usr/bin/gdaldem"};
            gdalArgs.insert(gdalArgs.end(), k.gdal.begin(), k.gdal.end());
            const auto options = co(threads, k.deflate);
            gdalArgs.insert(gdalArgs.end(), options.begin(), options.end());
            gdalArgs.push_back("-q");
            gdalArgs.push_back(dem);
            gdalArgs.push_back(theirs);
            std::filesystem::remove(theirs);
            const KXBench::ChildRun gdal = KXBench::RunChild(gdalArgs);
            std::vector<std::string> oursArgs = {tool, "surface", dem, ours, "GTiff"};
            oursArgs.insert(oursArgs.end(), k.ours.begin(), k.ours.end());
            oursArgs.push_back("--quiet");
            std::filesystem::remove(ours);
            std::filesystem::remove(profile);
            std::vector<std::string> env = {"KX_THREADS=" + std::to_string(threads),
                                            "GDAL_NUM_THREADS=" + std::to_string(threads),
                                            "KX_BLOCK_PROFILE=" + profile};
            if (!k.deflate)
                env.push_back("XDG_CONFIG_HOME=" + plain.string());
            const KXBench::ChildRun m = KXBench::RunChild(oursArgs, env);
            Report(k.name, m, gdal, "gdaldem", threads, cells, threads > 1 ? 20 : 2);
            std::printf("    ours: %s\n", KXBench::ReadLoopProfile(profile).Text(m.seconds).c_str());
            std::filesystem::remove(floorOut);
            if (k.deflate)
            {
                const KXBench::ChildRun f = KXBench::CodecFloor(theirs, options, threads, dir);
                std::printf(
                    "    floor: gdal_translate of the values into the same form %6.2f s: at most x%.2f, ours "
                    "x%.2f of it%s\n",
                    f.seconds, gdal.seconds / f.seconds, m.seconds / f.seconds,
                    f.status ? "  A RUN FAILED" : "");
            }
            else
            {
                const KXBench::ChildRun c = KXBench::RunChild({"/bin/cp", theirs, floorOut});
                std::filesystem::remove(floorOut);
                const KXBench::ChildRun d =
                    KXBench::RunChild({"/bin/sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", theirs, floorOut});
                const KXBench::ChildRun l = KXBench::RunChild({"/usr/bin/gdalinfo", "--version"});
                std::printf("    floor: cp of the output %.2f s (%.2f s with the sync that keeps ours whole) "
                            "+ loading "
                            "GDAL %.2f s: at most x%.2f (x%.2f)%s\n",
                            c.seconds, d.seconds, l.seconds, gdal.seconds / (c.seconds + l.seconds),
                            gdal.seconds / (d.seconds + l.seconds),
                            c.status || d.status || l.status ? "  A RUN FAILED" : "");
            }
        }
    for (const char* kind : {"total", "profile"})
    {
        if (rulesOnly)
            break;
        std::filesystem::remove(theirs);
        const KXBench::ChildRun numpy = KXBench::RunChild({"/usr/bin/python3", script, dem, theirs, kind});
        std::filesystem::remove(ours);
        std::filesystem::remove(profile);
        const KXBench::ChildRun m = KXBench::RunChild(
            {tool, "surface", dem, ours, "GTiff", "curvature", "--curvature", kind, "--quiet"},
            {"KX_BLOCK_PROFILE=" + profile});
        const std::string name = std::string("curvature (") + kind + ")";
        Report(name.c_str(), m, numpy, "numpy", cores, cells, 1);
        std::printf("    ours: %s\n", KXBench::ReadLoopProfile(profile).Text(m.seconds).c_str());
    }

    // The rules alone, in memory.
    std::vector<uint8_t> valid(heights.size());
    for (size_t i = 0; i < heights.size(); ++i)
        valid[i] = heights[i] != -9999.0f;
    std::vector<float> out(heights.size());
    std::vector<uint8_t> ok(heights.size());
    struct Rule
    {
        const char* name;
        SurfaceKernels::Analysis analysis;
        bool percent;
        SurfaceKernels::Curvature curvature;
    };
    const Rule rules[] = {
        {"slope degrees", SurfaceKernels::Analysis::Slope, false, SurfaceKernels::Curvature::Total},
        {"slope percent", SurfaceKernels::Analysis::Slope, true, SurfaceKernels::Curvature::Total},
        {"aspect", SurfaceKernels::Analysis::Aspect, false, SurfaceKernels::Curvature::Total},
        {"curvature profile", SurfaceKernels::Analysis::Curvature, false, SurfaceKernels::Curvature::Profile},
    };
    // A height and its validity in (the halo rows are shared), a value and its validity out.
    const double bytesPerCell = 5 + 5;
    for (const uint32_t threads : {1u, cores})
    {
        const double bandwidth = KXBench::CopyBandwidth(size_t(256) << 20, threads);
        std::printf("memory copy on %u thread(s): %.1f GB/s = %.0f Mcells/s at %.0f bytes a cell\n", threads,
                    bandwidth / 1e9, bandwidth / bytesPerCell / 1e6, bytesPerCell);
        for (const Rule& r : rules)
        {
            SurfaceKernels::CParams p;
            p.analysis = r.analysis;
            p.percent = r.percent;
            p.curvature = r.curvature;
            p.cellX = p.cellY = 30;
            const double s = KernelSeconds(heights, valid, size, p, threads, out, ok);
            const double rate = cells / s;
            std::printf("  rule %-18s %u thread(s): %7.1f Mcells/s, %.2fx the copy time (target <= 3)\n",
                        r.name, threads, rate / 1e6, (bandwidth / bytesPerCell) / rate);
        }
    }
    if (getloadavg(load, 3) >= 0)
        std::printf("load average %.1f at the end\n", load[0]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
