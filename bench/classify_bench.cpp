// Classify against numpy and gdal_calc.py on the same 10000 x 10000 Float32 DEM, in the same run:
// ten touching ranges of equal width across the DEM's values, each with its class value, values in
// no range get 0 (the other class), cells without value stay without. Each side runs as a child
// process timed by the wall clock and writes the same output form: a Float32 GeoTIFF in 512 x 512
// tiles, DEFLATE level 5 (the host's default for a Continuous GeoTIFF), compressed on all cores.
// - ours: `kxraster classify`, with the block loop's own profile (KX_BLOCK_PROFILE);
// - numpy: searchsorted over the range minima in bands of 512 rows, the class values looked up,
//   then written by GDAL (the script below, under /usr/bin/python3);
// - gdal_calc.py with the equivalent expression (a sum of value * (A >= min) * (A < max)).
// Then the floor: GDAL writing the same finished values (ours, held uncompressed) into the same
// tiles with the same codec on the same threads (gdal_translate), the least any program needs.
//
//   bench_classify [size]   (default 10000)
#include <gdal_priv.h>
#include <unistd.h>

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

namespace
{

// Hills and a valley, in 256 x 256 tiles without compression; a few cells without value.
void MakeDem(const std::string& path, int size)
{
    KXBench::MakeFloatRaster(
        path, size, 256, {500000, 30, 0, 5000000, 0, -30}, "EPSG:32633",
        [](int c, int r)
        {
            return (c * 7 + r * 13) % 100003 == 0
                       ? -9999.0f
                       : static_cast<float>(620 + 140 * std::sin(0.0041 * c + 0.3) * std::cos(0.0033 * r) +
                                            45 * std::sin(0.013 * c + 0.007 * r));
        });
}

const char* kNumpy = R"PY(
import sys, numpy as np
from osgeo import gdal
src, dst = sys.argv[1], sys.argv[2]
minima = np.array([float(x) for x in sys.argv[3].split(',')], dtype=np.float32)
maxima = np.array([float(x) for x in sys.argv[4].split(',')], dtype=np.float32)
values = np.array([float(x) for x in sys.argv[5].split(',')], dtype=np.float32)
ds = gdal.Open(src)
band = ds.GetRasterBand(1)
nodata = band.GetNoDataValue()
cols, rows = ds.RasterXSize, ds.RasterYSize
out = gdal.GetDriverByName('GTiff').Create(dst, cols, rows, 1, gdal.GDT_Float32,
                                           ['TILED=YES', 'BLOCKXSIZE=512', 'BLOCKYSIZE=512', 'COMPRESS=DEFLATE',
                                            'ZLEVEL=5', 'NUM_THREADS=ALL_CPUS'])
out.SetGeoTransform(ds.GetGeoTransform())
out.SetProjection(ds.GetProjection())
ob = out.GetRasterBand(1)
ob.SetNoDataValue(-9999)
for r0 in range(0, rows, 512):
    a = band.ReadAsArray(0, r0, cols, min(512, rows - r0))
    k = np.searchsorted(minima, a, side='right') - 1
    kk = np.clip(k, 0, len(minima) - 1)
    inside = (k >= 0) & (a < maxima[kk])
    res = np.where(inside, values[kk], np.float32(0))
    res[a == nodata] = -9999
    ob.WriteArray(res, 0, r0)
out = None
)PY";

} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    setenv("GDAL_CACHEMAX", "128", 0);
    GDALAllRegister();
    const uint32_t cores = VORT::System::HardwareThreadCount();
    std::printf("GDAL_CACHEMAX=%s for every side; %u cores; load:%s", std::getenv("GDAL_CACHEMAX"), cores,
                KXBench::Capture("uptime | sed 's/.*load/ load/'").c_str());
    const std::string tool = KXBench::ToolBesideThis();
    const std::filesystem::path dir = KXBench::ScratchFolder("kxclassify_bench");
    const std::string dem = (dir / "dem.tif").string(), ours = (dir / "ours.tif").string(),
                      theirs = (dir / "theirs.tif").string(), script = (dir / "classify.py").string(),
                      profile = (dir / "profile.txt").string();
    std::printf("making a %d x %d Float32 DEM in %s ...\n", size, size, dir.c_str());
    MakeDem(dem, size);
    std::ofstream(script) << kNumpy;

    // Ten ranges of equal width over 450 .. 810, the DEM's values about 435 .. 805: some cells
    // fall below every range.
    std::vector<std::string> ranges;
    std::string minima, maxima, classValues, expression;
    for (int i = 0; i < 10; ++i)
    {
        const int lo = 450 + 36 * i, hi = lo + 36, value = (i + 1) * 10;
        ranges.push_back(std::to_string(lo) + ":" + std::to_string(hi) + ":" + std::to_string(value));
        minima += (i ? "," : "") + std::to_string(lo);
        maxima += (i ? "," : "") + std::to_string(hi);
        classValues += (i ? "," : "") + std::to_string(value);
        expression += (i ? "+" : "") + std::to_string(value) + "*(A>=" + std::to_string(lo) + ")*(A<" +
                      std::to_string(hi) + ")";
    }
    const double cells = double(size) * size;
    const auto best = KXBench::BestRun;

    std::vector<std::string> oursArgs = {tool, "classify", dem, ours, "GTiff", "--other", "0", "--quiet"};
    for (const auto& r : ranges)
        oursArgs.insert(oursArgs.end(), {"--range", r});
    const KXBench::ChildRun m = best(
        [&]
        {
            std::filesystem::remove(ours);
            std::filesystem::remove(profile);
            return KXBench::RunChild(oursArgs, {"KX_BLOCK_PROFILE=" + profile});
        });
    const KXBench::ChildRun numpy = best(
        [&]
        {
            std::filesystem::remove(theirs);
            return KXBench::RunChild({"/usr/bin/python3", script, dem, theirs, minima, maxima, classValues});
        });
    const KXBench::ChildRun calc = best(
        [&]
        {
            std::filesystem::remove(theirs);
            return KXBench::RunChild({"/usr/bin/python3", "/usr/bin/gdal_calc.py", "--quiet", "-A", dem,
                                      "--outfile=" + theirs, "--type=Float32", "--NoDataValue=-9999",
                                      "--co=TILED=YES", "--co=BLOCKXSIZE=512", "--co=BLOCKYSIZE=512",
                                      "--co=COMPRESS=DEFLATE", "--co=ZLEVEL=5", "--co=NUM_THREADS=ALL_CPUS",
                                      "--calc=" + expression});
        });
    // The floor: our finished values, held uncompressed, written by GDAL into the same form.
    const KXBench::ChildRun floor = KXBench::CodecFloor(ours, KXBench::OutputForm(ours, cores), cores, dir);
    const bool failed = m.status || numpy.status || calc.status || floor.status;
    std::printf("classify, 10 ranges, %d x %d Float32 (%u cores)%s\n", size, size, cores,
                failed ? "  A RUN FAILED" : "");
    std::printf("  ours                        %6.2f s  %6.1f Mcells/s  %5.0f MiB\n", m.seconds,
                cells / m.seconds / 1e6, m.peakMiB);
    std::printf("    %s\n", KXBench::ReadLoopProfile(profile).Text(m.seconds).c_str());
    std::printf("  numpy searchsorted + GDAL   %6.2f s  x%.2f\n", numpy.seconds, numpy.seconds / m.seconds);
    std::printf("  gdal_calc.py                %6.2f s  x%.2f (target >= 5)\n", calc.seconds,
                calc.seconds / m.seconds);
    std::printf("  floor: GDAL writing the finished values into the same tiles %6.2f s: ours at x%.2f of it "
                "(within 1.2 when the floor caps the target)\n",
                floor.seconds, m.seconds / floor.seconds);
    std::printf("load:%s", KXBench::Capture("uptime | sed 's/.*load/ load/'").c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return failed ? 1 : 0;
}
