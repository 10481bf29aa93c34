// The region filter on an N x N Float32 GeoTIFF of random patches (default 4000, threshold 10),
// timed against a vectorised reference of the same pass rule on scipy.ndimage.label
// (bench/region_filter_reference.py, whole raster in memory, no tiles) in the same run. Ours is
// timed end to end (read, filter, write a GeoTIFF) on one core and on all cores; the reference's
// figure is its compute time only (after the array is loaded). Prints the ratios ours / scipy
// (below 1 = faster). Every figure of ours is the least of KX_BENCH_REPEAT runs (default 3).
//
// `bench_region_filter N sweep` instead times whole processes at thresholds 5 to 1000 against
// gdal_sieve.py -4 -st T on the same raster (both write an uncompressed GeoTIFF), with the peak
// memory of each, and ours at 1000 on a raster of half the side, whose peak should be the same.
#include <gdal_priv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"
#include "processing/KXRasterProcessing.h"
#include "processing/filters/KXRasterRegionFilter.h"
#include "vort/system/Parallel.h"

namespace
{
// Patches of 8 x 8 cells of ten codes, a sixth of the cells another code, 1 % missing (-9999):
// an n x n Float32 GeoTIFF of tiles of 256 at `path`, and the values (NaN where missing).
std::vector<float> MakePatches(int n, const std::string& path);

// Whole processes against gdal_sieve.py at thresholds 5 to 1000.
int Sweep(int n, const std::filesystem::path& dir)
{
    const std::string in = (dir / "patches.tif").string(), half = (dir / "half.tif").string();
    const std::string ours = (dir / "ours.tif").string(), theirs = (dir / "sieve.tif").string();
    MakePatches(n, in);
    MakePatches(n / 2, half);
    const std::string tool = KXBench::ToolBesideThis();
    const uint32_t cores = VORT::System::HardwareThreadCount();
    const std::vector<std::string> env = {"KX_THREADS=" + std::to_string(cores)};
    auto run = [&](const std::string& input, int t, bool sieve)
    {
        const std::string& out = sieve ? theirs : ours;
        const std::vector<std::string> args =
            sieve
                ? std::vector<std::string>{"/usr/bin/python3",
                                           "/usr/bin/gdal_sieve.py",
                                           "-q",
                                           "-4",
                                           "-st",
                                           std::to_string(t),
                                           input,
                                           out,
                                           "-of",
                                           "GTiff"}
                : std::vector<std::string>{
                      tool,     "regionfilter", input, out, "GTiff", std::to_string(t), "--compression=none",
                      "--quiet"};
        return KXBench::BestRun(
            [&]
            {
                std::filesystem::remove(out);
                return KXBench::RunChild(args, env);
            });
    };
    std::printf(
        "region filter against gdal_sieve.py -4, %d x %d Float32 patches, %u threads, whole processes "
        "writing uncompressed GeoTIFF, the fastest of %d\n",
        n, n, cores, KXBench::Repeats());
    std::printf("%9s %8s %8s %10s %9s %10s\n", "threshold", "ours s", "sieve s", "sieve/us", "ours MiB",
                "sieve MiB");
    bool ahead = true, failed = false;
    for (const int t : {5, 10, 50, 100, 500, 1000})
    {
        const KXBench::ChildRun a = run(in, t, false), b = run(in, t, true);
        failed = failed || a.status || b.status;
        ahead = ahead && a.seconds < b.seconds;
        std::printf("%9d %8.2f %8.2f %10.2f %9.0f %10.0f%s\n", t, a.seconds, b.seconds, b.seconds / a.seconds,
                    a.peakMiB, b.peakMiB, a.status || b.status ? "  A RUN FAILED" : "");
        std::fflush(stdout);
    }
    const KXBench::ChildRun small = run(half, 1000, false), large = run(in, 1000, false);
    std::printf("goal: ahead of gdal_sieve.py at every threshold: %s\n", ahead ? "yes" : "NO");
    std::printf(
        "memory at threshold 1000: %.0f MiB on %d x %d, %.0f MiB on %d x %d (the tiles' budget bounds "
        "it, not the raster)\n",
        small.peakMiB, n / 2, n / 2, large.peakMiB, n, n);
    std::filesystem::remove_all(dir);
    return failed || small.status || large.status ? 1 : 0;
}

std::vector<float> MakePatches(int n, const std::string& path)
{
    std::mt19937 g(42);
    const int coarse = n / 8 + 1;
    std::vector<int> pattern(size_t(coarse) * coarse);
    for (auto& x : pattern)
        x = static_cast<int>(g() % 10);
    std::vector<float> values(size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const unsigned u = g() % 100;
            float v = static_cast<float>(pattern[size_t(y / 8) * coarse + x / 8]) + 0.25f;
            if (u < 16)
                v = static_cast<float>(g() % 10);
            if (u == 99)
                v = -9999;
            values[size_t(y) * n + x] = v;
        }
    GDALAllRegister();
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", "256");
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", "256");
    GDALDataset* ds =
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), n, n, 1, GDT_Float32, opts);
    CSLDestroy(opts);
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    ds->GetRasterBand(1)->SetNoDataValue(-9999);
    if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, n, n, values.data(), n, n, GDT_Float32, 0, 0) !=
        CE_None)
        std::abort();
    GDALClose(ds);
    for (auto& v : values)
        if (v == -9999)
            v = std::nanf("");
    return values;
}
} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 4000;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kx_region_bench";
    std::filesystem::create_directories(dir);
    if (argc > 2 && std::string(argv[2]) == "sweep")
        return Sweep(n, dir);
    const int threshold = argc > 2 ? std::atoi(argv[2]) : 10;
    const std::string in = (dir / "patches.tif").string(), raw = (dir / "patches.f32").string();
    std::vector<float> values = MakePatches(n, in);
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));

    auto ours = [&]
    {
        const std::string out = (dir / "filtered.tif").string();
        std::filesystem::remove(out);
        CKXRasterProcessing product;
        RasterOutputOptions options;
        const unsigned r = product.FilterRegion(KXBench::Utf16(in).c_str(), KXBench::Utf16(out).c_str(),
                                                u"GTiff", threshold, &options, 0);
        if (r != 0)
        {
            std::fprintf(stderr, "FilterRegion failed: %u\n", r);
            std::exit(1);
        }
    };
    const uint32_t cores = VORT::System::HardwareThreadCount();
    VORT::System::SetWorkerCap(1);
    const double one = KXBench::BestSeconds(ours);
    VORT::System::SetWorkerCap(0);
    const double all = KXBench::BestSeconds(ours);

    // The filter alone on the array in memory: tiles of 256 cells from the south-west corner,
    // each with its halo, spread over the workers (what the operation does between its reads and
    // writes).
    const int side = 256;
    const int tilesAcross = (n + side - 1) / side;
    std::vector<float> filtered(values.size());
    std::vector<uint8_t> filteredValid(values.size());
    auto compute = [&](uint32_t workers)
    {
        std::vector<RegionFilter::CPassScratch> scratch(workers);
        VORT::System::ParallelChunks(
            uint64_t(tilesAcross) * tilesAcross, 1, workers,
            [&](uint32_t worker, uint64_t begin, uint64_t end)
            {
                std::vector<float> in, out;
                std::vector<uint8_t> inValid, outValid;
                for (uint64_t t = begin; t < end; ++t)
                {
                    const int x0 = int(t % tilesAcross) * side,
                              y0 = int(t / tilesAcross) * side; // y from the south
                    const int w = std::min(side, n - x0), h = std::min(side, n - y0), halo = threshold;
                    const int pw = w + 2 * halo, ph = h + 2 * halo;
                    in.assign(size_t(pw) * ph, 0);
                    inValid.assign(in.size(), 0);
                    for (int y = 0; y < ph; ++y)
                    {
                        const int ry = y0 - halo + y;
                        if (ry < 0 || ry >= n)
                            continue;
                        for (int x = 0; x < pw; ++x)
                        {
                            const int rx = x0 - halo + x;
                            if (rx < 0 || rx >= n)
                                continue;
                            const float v = values[size_t(n - 1 - ry) * n + rx];
                            in[size_t(y) * pw + x] = v;
                            inValid[size_t(y) * pw + x] = v == v;
                        }
                    }
                    out.assign(size_t(w) * h, 0);
                    outValid.assign(out.size(), 0);
                    RegionFilter::FilterBlock(in.data(), inValid.data(), w, h, halo, uint32_t(threshold),
                                              out.data(), outValid.data(), scratch[worker]);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                        {
                            filtered[size_t(n - 1 - (y0 + y)) * n + x0 + x] = out[size_t(y) * w + x];
                            filteredValid[size_t(n - 1 - (y0 + y)) * n + x0 + x] =
                                outValid[size_t(y) * w + x];
                        }
                }
            });
    };
    const double computeOne = KXBench::BestSeconds([&] { compute(1); });
    const double computeAll = KXBench::BestSeconds([&] { compute(cores); });

    const std::string script = std::string(KX_SOURCE_DIR) + "/bench/region_filter_reference.py";
    const std::string cmd = "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 '" + script + "' '" +
                            raw + "' " + std::to_string(n) + " " + std::to_string(n) + " " +
                            std::to_string(threshold);
    double reference = -1;
    if (FILE* p = popen(cmd.c_str(), "r"))
    {
        if (std::fscanf(p, "%lf", &reference) != 1)
            reference = -1;
        pclose(p);
    }
    std::printf("region filter %d x %d, threshold %d, tiles of 256 in the file\n", n, n, threshold);
    std::printf("ours: %.3f s on 1 core, %.3f s on %u threads (end to end, GeoTIFF in and out)\n", one, all,
                cores);
    if (reference > 0)
        std::printf("scipy.ndimage.label reference: %.3f s (compute only, one core)\n"
                    "ratio ours/scipy: 1 core %.2f, %u threads %.2f\n"
                    "filter alone (in memory): %.3f s on 1 core, %.3f s on %u threads; "
                    "ratio ours/scipy: 1 core %.3f, %u threads %.3f\n",
                    reference, one / reference, cores, all / reference, computeOne, computeAll, cores,
                    computeOne / reference, cores, computeAll / reference);
    else
        std::printf("scipy reference: not available (/usr/bin/python3 with numpy and scipy)\n");
    std::filesystem::remove_all(dir);
    return 0;
}
