// Merge against gdalwarp and numpy on the same inputs, in the same run: four overlapping
// Float32 GeoTIFFs of N x N cells (default 5000), three on one grid in EPSG:32633 and one in
// EPSG:4326 over the same ground, merged onto the first one's grid.
//
// - Priority: `kxraster merge` (the last input with a value wins) against
//   `gdalwarp -multi -wo NUM_THREADS=ALL_CPUS -r near` of the same inputs in the same order onto
//   the same grid, both writing the same output form (tiled 512, DEFLATE level 5 on all cores),
//   with the same GDAL block cache.
// - Mean: `kxraster merge --method mean` of the three aligned inputs against numpy over the
//   aligned stack (read, mean of the cells with values, write the same output form).
// - Floor: gdal_translate of the finished values, held uncompressed, into the same output form on
//   the same threads: reading and the codec, nothing merged; no merge can beat it by much.
//
// Each line gives the wall time and the peak resident memory (/usr/bin/time) of each side, and
// our block loop's time split (KX_BLOCK_PROFILE).
//
//   bench_merge [size]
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

namespace
{

const char* kNumpyMean = R"(
import sys
import numpy as np
from osgeo import gdal
out, inputs = sys.argv[1], sys.argv[2:]
ref = gdal.Open(inputs[0])
gt = list(ref.GetGeoTransform())
west = min(gdal.Open(p).GetGeoTransform()[0] for p in inputs)
north = max(gdal.Open(p).GetGeoTransform()[3] for p in inputs)
east = max(gdal.Open(p).GetGeoTransform()[0] + gdal.Open(p).RasterXSize * gt[1] for p in inputs)
south = min(gdal.Open(p).GetGeoTransform()[3] + gdal.Open(p).RasterYSize * gt[5] for p in inputs)
cols, rows = int(round((east - west) / gt[1])), int(round((south - north) / gt[5]))
total = np.zeros((rows, cols), np.float32)
count = np.zeros((rows, cols), np.uint8)
for p in inputs:
    ds = gdal.Open(p)
    b = ds.GetRasterBand(1)
    g = ds.GetGeoTransform()
    c0, r0 = int(round((g[0] - west) / gt[1])), int(round((g[3] - north) / gt[5]))
    v = b.ReadAsArray()
    m = v != b.GetNoDataValue()
    total[r0:r0 + v.shape[0], c0:c0 + v.shape[1]] += np.where(m, v, 0)
    count[r0:r0 + v.shape[0], c0:c0 + v.shape[1]] += m
with np.errstate(all="ignore"):
    mean = np.where(count > 0, total / count, -9999).astype(np.float32)
drv = gdal.GetDriverByName("GTiff")
o = drv.Create(out, cols, rows, 1, gdal.GDT_Float32, ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512",
               "COMPRESS=DEFLATE", "ZLEVEL=5", "NUM_THREADS=ALL_CPUS"])
o.SetGeoTransform((west, gt[1], 0, north, 0, gt[5]))
o.SetProjection(ref.GetProjection())
o.GetRasterBand(1).SetNoDataValue(-9999)
o.GetRasterBand(1).WriteArray(mean)
o = None
)";

void MakeInput(const std::string& path, const char* srs, double west, double north, double cell, int size,
               int seed)
{
    KXBench::MakeFloatRaster(path, size, 512, {west, cell, 0, north, 0, -cell}, srs,
                             [seed](int c, int r)
                             {
                                 return (c * 7 + r * 3 + seed) % 97 == 0
                                            ? -9999.0f
                                            : float(seed * 100 + std::sin(c * 0.01) * 50 + r * 0.01);
                             });
}

void Line(const char* name, const KXBench::ChildRun& ours, const KXBench::ChildRun& peer,
          const char* peerName)
{
    std::printf("%-10s ours %6.2f s %6.0f MiB | %s %6.2f s %6.0f MiB | speed x%.2f (target >= 1)%s\n", name,
                ours.seconds, ours.peakMiB, peerName, peer.seconds, peer.peakMiB, peer.seconds / ours.seconds,
                ours.status || peer.status ? "  A RUN FAILED" : "");
}

} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 5000;
    GDALAllRegister();
    if (!std::getenv("GDAL_CACHEMAX"))
        setenv("GDAL_CACHEMAX", "128", 1);
    double load[3] = {};
    if (getloadavg(load, 3) < 0)
        load[0] = -1;
    std::printf("GDAL_CACHEMAX=%s for both sides; %u cores; load average %.1f at start\n",
                std::getenv("GDAL_CACHEMAX"), VORT::System::HardwareThreadCount(), load[0]);
    const std::string tool = KXBench::ToolBesideThis();
    const std::filesystem::path dir = KXBench::ScratchFolder("kxmerge_bench");
    const auto file = [&](const char* name) { return (dir / name).string(); };
    const std::string a = file("a.tif"), b = file("b.tif"), c = file("c.tif"), d = file("d.tif");
    std::printf("making four %d x %d Float32 inputs in %s ...\n", size, size, dir.c_str());
    // 10 m cells; b and c shifted by whole cells so that a, b and c are aligned; d in
    // longitude/latitude over the middle of them.
    const double west = 500000, north = 5000000, cell = 10;
    const double shift = size * cell * 0.3;
    MakeInput(a, "EPSG:32633", west, north, cell, size, 1);
    MakeInput(b, "EPSG:32633", west + shift, north - shift, cell, size, 2);
    MakeInput(c, "EPSG:32633", west + 2 * shift, north, cell, size, 3);
    // About 10 m at 45 degrees north.
    MakeInput(d, "EPSG:4326", 15.0 + shift / 78600.0, 45.14 - shift / 111100.0 + 0.02, 0.00009, size, 4);

    const std::string ours = file("ours.tif"), theirs = file("theirs.tif"), profile = file("profile.txt");
    const std::string values = file("values.tif"), floorOut = file("floor.tif"), script = file("mean.py");
    std::ofstream(script) << kNumpyMean;
    const std::vector<std::string> form = {"-co", "TILED=YES",      "-co", "BLOCKXSIZE=512",
                                           "-co", "BLOCKYSIZE=512", "-co", "COMPRESS=DEFLATE",
                                           "-co", "ZLEVEL=5",       "-co", "NUM_THREADS=ALL_CPUS"};

    // Priority.
    std::filesystem::remove(ours);
    const KXBench::ChildRun m = KXBench::RunChild({tool, "merge", ours, "GTiff", a, b, c, d, "--quiet"},
                                                  {"KX_BLOCK_PROFILE=" + profile});
    GDALDataset* out = static_cast<GDALDataset*>(GDALOpen(ours.c_str(), GA_ReadOnly));
    if (!out)
    {
        std::printf("our merge failed (status %d)\n", m.status);
        return 1;
    }
    double gt[6];
    out->GetGeoTransform(gt);
    const int columns = out->GetRasterXSize(), rows = out->GetRasterYSize();
    GDALClose(out);
    std::vector<std::string> warp = {"/usr/bin/gdalwarp",
                                     "-q",
                                     "-multi",
                                     "-wo",
                                     "NUM_THREADS=ALL_CPUS",
                                     "-r",
                                     "near",
                                     "-t_srs",
                                     "EPSG:32633",
                                     "-dstnodata",
                                     "-9999",
                                     "-te",
                                     std::to_string(gt[0]),
                                     std::to_string(gt[3] + rows * gt[5]),
                                     std::to_string(gt[0] + columns * gt[1]),
                                     std::to_string(gt[3]),
                                     "-ts",
                                     std::to_string(columns),
                                     std::to_string(rows)};
    warp.insert(warp.end(), form.begin(), form.end());
    warp.insert(warp.end(), {a, b, c, d, theirs});
    std::filesystem::remove(theirs);
    const KXBench::ChildRun g = KXBench::RunChild(warp);
    std::printf("output %d x %d cells\n", columns, rows);
    Line("priority", m, g, "gdalwarp -multi");
    std::printf("    ours: %s\n", KXBench::ReadLoopProfile(profile).Text(m.seconds).c_str());
    std::filesystem::remove(values);
    (void)KXBench::RunChild({"/usr/bin/gdal_translate", "-q", "-co", "TILED=YES", "-co", "BLOCKXSIZE=512",
                             "-co", "BLOCKYSIZE=512", theirs, values});
    std::vector<std::string> copy = {"/usr/bin/gdal_translate", "-q"};
    copy.insert(copy.end(), form.begin(), form.end());
    copy.insert(copy.end(), {values, floorOut});
    std::filesystem::remove(floorOut);
    const KXBench::ChildRun f = KXBench::RunChild(copy);
    std::printf(
        "    floor: gdal_translate of the values into the same form %6.2f s %6.0f MiB: ours x%.2f of the "
        "floor%s\n",
        f.seconds, f.peakMiB, m.seconds / f.seconds, f.status ? "  A RUN FAILED" : "");

    // Mean of the aligned three.
    std::filesystem::remove(ours);
    std::filesystem::remove(profile);
    const KXBench::ChildRun mm =
        KXBench::RunChild({tool, "merge", ours, "GTiff", a, b, c, "--method", "mean", "--quiet"},
                          {"KX_BLOCK_PROFILE=" + profile});
    std::filesystem::remove(theirs);
    const KXBench::ChildRun n = KXBench::RunChild({"/usr/bin/python3", script, theirs, a, b, c});
    Line("mean", mm, n, "numpy");
    std::printf("    ours: %s\n", KXBench::ReadLoopProfile(profile).Text(mm.seconds).c_str());

    std::filesystem::remove_all(dir);
    return 0;
}
