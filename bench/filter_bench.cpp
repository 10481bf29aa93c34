// The filter against scipy.ndimage on the same 10000 x 10000 Float32 GeoTIFF in the same run:
// 3 x 3 and 7 x 7 mean (uniform_filter), 5 x 5 Gaussian with sigma 1 (gaussian_filter, truncate
// 2), and the 3 x 3 window statistics that have a scipy counterpart: minimum (minimum_filter) and
// majority against median_filter, the nearest rank filter scipy has (the filter has no median
// mode). Our times are whole runs (GeoTIFF read, filter, GeoTIFF write), on all cores and on one;
// scipy's are the filter call alone on an array already in memory. Also cells per second against
// the machine's memory copy bandwidth (a filter moves at least 8 bytes per cell: 4 read, 4
// written), and a 1 x 1 kernel run as the floor of our reading and writing.
//
//   bench_filter [size]   (default 10000)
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

#include "processing/HostLibrary.h"
#include "processing/filters/KXRasterFilter.h"
#include "vort/system/Parallel.h"

namespace
{
double Seconds(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void MakeRaster(const std::string& path, int size)
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", "512");
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", "512");
    GDALDataset* ds = drv->Create(path.c_str(), size, size, 1, GDT_Float32, opts);
    CSLDestroy(opts);
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    std::vector<float> row(size_t(size) * 512);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (int r0 = 0; r0 < size; r0 += 512)
    {
        const int n = std::min(512, size - r0);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < size; ++c)
                row[size_t(r) * size + c] =
                    100.0f + 50.0f * std::sin(c * 0.001f) * std::cos((r0 + r) * 0.0013f) + noise(random);
        if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, r0, size, n, row.data(), size, n, GDT_Float32, 0,
                                           0) != CE_None)
            std::abort();
    }
    GDALClose(ds);
}

double CopyBandwidth(size_t bytes)
{
    std::vector<char> a(bytes, 1), b(bytes, 2);
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, Seconds([&] { std::memcpy(b.data(), a.data(), bytes); }));
    if (b[bytes / 2] != 1)
        std::abort();
    return 2.0 * double(bytes) / best; // bytes read plus bytes written per second
}

const char* kScipy = R"(
import sys, time
import numpy as np
from osgeo import gdal
from scipy import ndimage
a = gdal.Open(sys.argv[1]).GetRasterBand(1).ReadAsArray()
cases = [("mean3", lambda: ndimage.uniform_filter(a, 3, mode="constant")),
         ("mean7", lambda: ndimage.uniform_filter(a, 7, mode="constant")),
         ("gauss5", lambda: ndimage.gaussian_filter(a, 1.0, truncate=2.0, mode="constant")),
         ("min3", lambda: ndimage.minimum_filter(a, 3, mode="constant")),
         ("median3", lambda: ndimage.median_filter(a, 3, mode="constant"))]
for name, f in cases:
    t = time.perf_counter(); f(); print(name, time.perf_counter() - t, flush=True)
)";

std::map<std::string, double> RunScipy(const std::string& raster, const std::string& folder)
{
    std::map<std::string, double> times;
    const std::string script = folder + "/scipy_filters.py";
    std::ofstream(script) << kScipy;
    FILE* p = popen(("/usr/bin/python3 '" + script + "' '" + raster + "'").c_str(), "r");
    if (!p)
        return times;
    char name[64];
    double t = 0;
    while (std::fscanf(p, "%63s %lf", name, &t) == 2)
        times[name] = t;
    pclose(p);
    return times;
}
} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string folder =
        std::filesystem::temp_directory_path() / ("kx_filter_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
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
    MakeRaster(in, size);
    const double cells = double(size) * size;
    const double bandwidth = CopyBandwidth(size_t(256) << 20);
    std::printf("memory copy bandwidth (one core, memcpy 256 MiB): %.2f GB/s read+written\n",
                bandwidth / 1e9);

    std::shared_ptr<IRasterOpsFactory> factory;
    if (!LoadRasterOpsFactory(kHostRasterLibraryName, factory))
    {
        std::printf("host raster library not found\n");
        return 1;
    }
    const std::map<std::string, double> scipy = RunScipy(in, folder);

    struct Case
    {
        const char* name;
        const char* scipyName;
        std::function<uint32_t(CKXRasterFilter&)> run;
    };
    const std::vector<double> one = {1.0};
    const Case cases[] = {
        {"1x1 kernel (read+write floor)", "",
         [&](CKXRasterFilter& t) { return t.RunGeneralFilter(1, 1, one.data(), 0, 0); }},
        {"3x3 mean", "mean3", [](CKXRasterFilter& t) { return t.RunMeanFilter(3, 3); }},
        {"7x7 mean", "mean7", [](CKXRasterFilter& t) { return t.RunMeanFilter(7, 7); }},
        {"5x5 Gaussian sigma 1", "gauss5",
         [](CKXRasterFilter& t) { return t.RunGaussianFilter(5, 5, true, 1.0); }},
        {"3x3 minimum", "min3", [](CKXRasterFilter& t) { return t.RunGeneralFilter(3, 3, nullptr, 1, 0); }},
        {"3x3 majority (vs median)", "median3",
         [](CKXRasterFilter& t) { return t.RunGeneralFilter(3, 3, nullptr, 4, 0); }},
    };
    const std::u16string uin(in.begin(), in.end()), uout(out.begin(), out.end());
    std::printf("%-30s %8s %7s %8s %9s %9s %11s %9s\n", "case", "threads", "ours s", "scipy s", "scipy/us",
                "Mcells/s", "GB/s moved", "of copy");
    for (const Case& c : cases)
        for (const uint32_t cap : {0u, 1u})
        {
            VORT::System::SetWorkerCap(cap);
            std::filesystem::remove(out);
            uint32_t code = 0;
            const double t = Seconds(
                [&]
                {
                    CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", factory, RasterOutputOptions(),
                                         0);
                    code = c.run(task);
                });
            if (code)
                std::printf("%s: result %u\n", c.name, code);
            const auto s = scipy.find(c.scipyName);
            const double moved = 8.0 * cells / t;
            std::printf("%-30s %8u %7.2f %8s %9s %9.1f %11.2f %8.0f%%\n", c.name,
                        cap ? cap : VORT::System::HardwareThreadCount(), t,
                        s == scipy.end() ? "-" : std::to_string(s->second).substr(0, 6).c_str(),
                        s == scipy.end() ? "-" : std::to_string(s->second / t).substr(0, 5).c_str(),
                        cells / t / 1e6, moved / 1e9, 100.0 * moved / bandwidth);
            std::fflush(stdout);
        }
    VORT::System::SetWorkerCap(0);
    std::filesystem::remove_all(folder);
    return 0;
}
