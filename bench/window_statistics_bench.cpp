// Window statistics at growing window sizes against scipy.ndimage on the same arrays in the same
// run: the maximum (maximum_filter) over a continuous Float32 raster, and the majority over a
// raster of eight classes, where scipy computes the same statistic as a count per class
// (uniform_filter of each class's indicator, the class of the largest count, nothing for a tie).
// Sizes 3 x 3 to 101 x 101. Our times are whole runs of the filter (GeoTIFF read, filter, GeoTIFF
// write) on all cores; scipy's are the call alone on an array already in memory. The ratio column
// is ours / scipy's (below 1: we are faster); the goal is below 10 at every size. Ours is the
// fastest of KX_BENCH_REPEAT runs (default 3).
//
//   bench_window_statistics [size]   (default 2000)
#include <gdal_priv.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "processing/run/HostLibrary.h"
#include "processing/filters/KXRasterFilter.h"
#include "vort/system/Parallel.h"

namespace
{
const int kSizes[] = {3, 5, 11, 21, 51, 101};

// A smooth surface with noise (values), or eight classes in patches with scattered odd cells.
std::vector<float> MakeValues(int n, bool classes)
{
    std::vector<float> v(size_t(n) * n);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
        {
            const float s = std::sin(c * 0.004f) * std::cos(r * 0.0031f);
            float x = 100.0f + 50.0f * s + noise(random);
            if (classes)
            {
                x = std::floor(4.0f + 3.99f * s);
                if (random() % 7 == 0)
                    x = float(random() % 8);
            }
            v[size_t(r) * n + c] = x;
        }
    return v;
}

bool WriteRaster(const std::string& path, int n, const std::vector<float>& v)
{
    GDALAllRegister();
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    GDALDataset* ds =
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), n, n, 1, GDT_Float32, opts);
    CSLDestroy(opts);
    if (!ds)
        return false;
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    const bool ok = ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, n, n, const_cast<float*>(v.data()), n, n,
                                                   GDT_Float32, 0, 0) == CE_None;
    GDALClose(ds);
    std::ofstream(path + ".raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
    return ok;
}

const char* kScipy = R"(
import sys, time
import numpy as np
from scipy import ndimage
n = int(sys.argv[3])
a = np.fromfile(sys.argv[1], dtype=np.float32).reshape(n, n)
c = np.fromfile(sys.argv[2], dtype=np.float32).reshape(n, n)
classes = np.unique(c)
for s in [int(x) for x in sys.argv[4:]]:
    t = time.perf_counter()
    ndimage.maximum_filter(a, size=s, mode="constant", cval=-np.inf)
    tmax = time.perf_counter() - t
    t = time.perf_counter()
    counts = np.stack([ndimage.uniform_filter((c == k).astype(np.float32), size=s, mode="constant", cval=0.0)
                       for k in classes])
    top = counts.max(axis=0)
    best = classes[counts.argmax(axis=0)]
    ties = (counts >= top - 0.5 / (s * s)).sum(axis=0)
    majority = np.where(ties == 1, best, np.nan)
    tmajority = time.perf_counter() - t
    print(s, tmax, tmajority, flush=True)
)";
} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::string folder =
        std::filesystem::temp_directory_path() / ("kx_window_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string values = folder + "/values.tif", classes = folder + "/classes.tif",
                      out = folder + "/out.tif";
    if (!WriteRaster(values, n, MakeValues(n, false)) || !WriteRaster(classes, n, MakeValues(n, true)))
        return 1;
    std::printf("window statistics: %d x %d Float32 GeoTIFF, %u cores\n", n, n,
                VORT::System::HardwareThreadCount());

    std::map<int, std::pair<double, double>> scipy;
    {
        const std::string script = folder + "/scipy_windows.py";
        std::ofstream(script) << kScipy;
        std::string command = "/usr/bin/python3 '" + script + "' '" + values + ".raw' '" + classes +
                              ".raw' " + std::to_string(n);
        for (int s : kSizes)
            command += " " + std::to_string(s);
        if (FILE* p = popen(command.c_str(), "r"))
        {
            int s = 0;
            double tmax = 0, tmajority = 0;
            while (std::fscanf(p, "%d %lf %lf", &s, &tmax, &tmajority) == 3)
                scipy[s] = {tmax, tmajority};
            pclose(p);
        }
    }

    std::shared_ptr<IRasterOpsFactory> factory;
    if (!LoadRasterOpsFactory(kHostRasterLibraryName, factory))
    {
        std::printf("host raster library not found\n");
        return 1;
    }
    {
        // One run before the timed ones: GDAL's drivers and the files' pages are ready for all.
        const std::u16string uin(values.begin(), values.end()), uout(out.begin(), out.end());
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", factory, RasterOutputOptions(), 0);
        task.RunGeneralFilter(3, 3, nullptr, 2, 0);
    }
    std::printf("%-10s %9s %8s %8s %10s\n", "statistic", "window", "ours s", "scipy s", "ours/scipy");
    for (const bool majority : {false, true})
        for (int s : kSizes)
        {
            std::filesystem::remove(out);
            const std::string& in = majority ? classes : values;
            const std::u16string uin(in.begin(), in.end()), uout(out.begin(), out.end());
            uint32_t code = 0;
            const double t = KXBench::BestSeconds(
                [&]
                {
                    std::filesystem::remove(out);
                    CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", factory, RasterOutputOptions(),
                                         0);
                    code = task.RunGeneralFilter(uint32_t(s), uint32_t(s), nullptr, majority ? 4 : 2, 0);
                });
            const auto it = scipy.find(s);
            const double reference =
                it == scipy.end() ? 0 : (majority ? it->second.second : it->second.first);
            const std::string window = std::to_string(s) + "x" + std::to_string(s);
            std::printf("%-10s %9s %8.3f %8.3f %10.2f%s\n", majority ? "majority" : "maximum", window.c_str(),
                        t, reference, reference > 0 ? t / reference : 0.0, code ? " (failed)" : "");
            std::fflush(stdout);
        }
    std::filesystem::remove_all(folder);
    return 0;
}
