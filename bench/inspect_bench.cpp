// Point and polygon inspection against the paths users take today, on one 10000 x 10000 Float32
// DEM, in the same run, each side a child process timed by the wall clock with its peak memory:
// - points: `kxraster pointinspection` of 1,000,000 points of a TAB table (the result table is a
//   copy of the input with one value column) against `gdallocationinfo -valonly -geoloc` fed the
//   same points on stdin (which prints the values and writes no table);
// - polygons: `kxraster polygoninspection` of 10,000 regions, every statistic, against
//   gdal_rasterize of the regions' ids plus numpy statistics per zone (count, sum, mean, standard
//   deviation, minimum, maximum, median, quartiles and mode from one sort by zone and value).
// The floor of each is OGR writing the same finished result table (ours, read back into memory
// first) into a new TAB table, in this process: the least any program writing that table needs.
// - xsections: the memory of `kxraster xsectiontable` over tables of `lines` / 10 and `lines`
//   polylines of 400 vertices each (two samples a line) on a small DEM: its peak must not grow
//   with the lines (each line is read, sectioned and let go in turn).
//
//   bench_inspect [points|polygons|both|xsections] [size] [points] [regions] [lines]
#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"
#include "host/framework/TabDriver.h"

namespace
{

constexpr double kWest = 500000, kNorth = 5000000, kCell = 10;

void MakeDem(const std::string& path, int size)
{
    KXBench::MakeFloatRaster(
        path, size, 256, {kWest, kCell, 0, kNorth, 0, -kCell}, "EPSG:32633",
        [](int c, int r)
        {
            return (c * 7 + r * 13) % 100003 == 0
                       ? -9999.0f
                       : static_cast<float>(
                             std::round(16 * (620 + 140 * std::sin(0.0041 * c + 0.3) * std::cos(0.0033 * r) +
                                              45 * std::sin(0.013 * c + 0.007 * r))) /
                             16);
        });
}

OGRSpatialReference Utm()
{
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

// Uniform numbers in [0, 1) from a fixed seed, the same on every machine.
class CUniform
{
public:
    explicit CUniform(uint64_t seed) : m_seed(seed) {}
    double operator()()
    {
        m_seed = m_seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(m_seed >> 11) / 9007199254740992.0;
    }

private:
    uint64_t m_seed;
};

// A new TAB table in UTM 33 with one layer of `kind` objects.
OGRLayer* NewTable(GDALDatasetUniquePtr& ds, const std::string& table, const char* name,
                   OGRwkbGeometryType kind)
{
    GDALDriver* drv = GDALDriver::FromHandle(Tarno::GetTabDriver());
    ds.reset(drv->Create(table.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRSpatialReference srs = Utm();
    return ds->CreateLayer(name, &srs, kind, nullptr);
}

// A TAB table of random points over the raster, each with a name and a number; their coordinates
// also as text for gdallocationinfo.
void MakePoints(const std::string& table, const std::string& coords, int size, int count)
{
    GDALDatasetUniquePtr ds;
    OGRLayer* layer = NewTable(ds, table, "points", wkbPoint);
    OGRFieldDefn name("name", OFTString);
    name.SetWidth(12);
    layer->CreateField(&name);
    OGRFieldDefn n("n", OFTInteger);
    layer->CreateField(&n);
    std::ofstream text(coords);
    text.precision(12);
    CUniform next(7);
    for (int i = 0; i < count; ++i)
    {
        const double x = kWest + next() * size * kCell, y = kNorth - next() * size * kCell;
        OGRFeature f(layer->GetLayerDefn());
        f.SetField(0, ("p" + std::to_string(i)).c_str());
        f.SetField(1, i);
        OGRPoint p(x, y);
        f.SetGeometry(&p);
        KXBench::Require(layer->CreateFeature(&f) == OGRERR_NONE, "OGR CreateFeature");
        text << x << ' ' << y << '\n';
    }
}

// A TAB table of `count` regions on a square grid over the raster, each an irregular 24-gon
// inside its square (no overlaps), with an id.
void MakeRegions(const std::string& table, int size, int count)
{
    GDALDatasetUniquePtr ds;
    OGRLayer* layer = NewTable(ds, table, "regions", wkbPolygon);
    OGRFieldDefn id("id", OFTInteger);
    layer->CreateField(&id);
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const double square = size * kCell / side;
    CUniform next(11);
    for (int k = 0; k < count; ++k)
    {
        const double cx = kWest + (k % side + 0.5) * square, cy = kNorth - (k / side + 0.5) * square;
        OGRLinearRing ring;
        for (int v = 0; v < 24; ++v)
        {
            const double a = 2 * M_PI * v / 24, r = square * (0.3 + 0.19 * next());
            ring.addPoint(cx + r * std::cos(a), cy + r * std::sin(a));
        }
        ring.closeRings();
        OGRPolygon polygon;
        polygon.addRing(&ring);
        OGRFeature f(layer->GetLayerDefn());
        f.SetField(0, k + 1);
        f.SetGeometry(&polygon);
        KXBench::Require(layer->CreateFeature(&f) == OGRERR_NONE, "OGR CreateFeature");
    }
}

// A TAB table of `count` polylines of `vertices` vertices each, random walks inside a raster of
// `size` cells a side.
void MakeLines(const std::string& table, int size, int count, int vertices)
{
    GDALDatasetUniquePtr ds;
    OGRLayer* layer = NewTable(ds, table, "lines", wkbLineString);
    OGRFieldDefn id("id", OFTInteger);
    layer->CreateField(&id);
    CUniform next(13);
    const double span = size * kCell;
    for (int k = 0; k < count; ++k)
    {
        OGRLineString line;
        double x = 0.1 + 0.8 * next(), y = 0.1 + 0.8 * next();
        for (int v = 0; v < vertices; ++v)
        {
            x = std::clamp(x + 0.01 * (next() - 0.5), 0.0, 1.0);
            y = std::clamp(y + 0.01 * (next() - 0.5), 0.0, 1.0);
            line.addPoint(kWest + x * span, kNorth - y * span);
        }
        OGRFeature f(layer->GetLayerDefn());
        f.SetField(0, k + 1);
        f.SetGeometry(&line);
        KXBench::Require(layer->CreateFeature(&f) == OGRERR_NONE, "OGR CreateFeature");
    }
}

const char* kZonal = R"PY(
import sys, numpy as np
from osgeo import gdal
gdal.UseExceptions()
dem_path, regions_path = sys.argv[1:3]
dem = gdal.Open(dem_path)
band = dem.GetRasterBand(1)
z = band.ReadAsArray()
nodata = band.GetNoDataValue()
zones = gdal.GetDriverByName('MEM').Create('', dem.RasterXSize, dem.RasterYSize, 1, gdal.GDT_Int32)
zones.SetGeoTransform(dem.GetGeoTransform())
zones.SetProjection(dem.GetProjection())
gdal.Rasterize(zones, regions_path, attribute='id')
zid = zones.GetRasterBand(1).ReadAsArray()
zones = None
inside = zid > 0
cells = np.bincount(zid[inside])
valid = inside & (z != nodata)
zid = zid[valid]
v = z[valid]
del z, valid, inside
n = np.bincount(zid)
s = np.bincount(zid, weights=v)
mean = s / np.maximum(n, 1)
order = np.lexsort((v, zid))
zs = zid[order]
vs = v[order]
del order, zid, v
starts = np.flatnonzero(np.r_[True, zs[1:] != zs[:-1]])
ends = np.r_[starts[1:], len(zs)]
counts = ends - starts
mins = vs[starts]
maxs = vs[ends - 1]
median = vs[starts + counts // 2]
low = vs[starts + counts // 4]
up = vs[starts + (3 * counts) // 4]
d = vs.astype(np.float64) - np.repeat(mean[zs[starts]], counts)
std = np.sqrt(np.bincount(np.repeat(np.arange(len(starts)), counts), weights=d * d) / np.maximum(counts - 1, 1))
del d
change = np.flatnonzero(np.r_[True, (zs[1:] != zs[:-1]) | (vs[1:] != vs[:-1])])
runs = np.diff(np.r_[change, len(vs)])
runzone = zs[change]
best = np.lexsort((-runs, runzone))
first = np.flatnonzero(np.r_[True, runzone[best][1:] != runzone[best][:-1]])
mode = vs[change[best[first]]]
print(len(starts), float(mean[1:].sum()), float(std.sum()), float(median.sum()), float(mode.sum()))
)PY";

// User plus system seconds of this process so far.
double ProcessCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The encoding OGR writes a TAB table's text in, from the character set its header names, so that
// the floor writes its table in the same code page as ours (converting every text value costs
// the writer as much as any other part of a row). An extended table is written as a Neutral one
// whose header is then rewritten, so UTF-8 is not among them.
std::string TabEncoding(const std::string& tab)
{
    static const std::pair<const char*, const char*> kCharsets[] = {
        {"WindowsLatin1", "CP1252"}, {"WindowsLatin2", "CP1250"},  {"WindowsCyrillic", "CP1251"},
        {"WindowsGreek", "CP1253"},  {"WindowsTurkish", "CP1254"}, {"ISO8859_1", "ISO-8859-1"}};
    std::ifstream in(tab);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("!charset ", 0) == 0)
            for (const auto& [name, encoding] : kCharsets)
                if (line.substr(9).rfind(name, 0) == 0)
                    return encoding;
    return "";
}

// OGR writing the rows of `source` (read into memory first) into a new TAB table: the floor. Its
// processor seconds into `cpu` (a loaded machine stretches the wall time of this many small
// reads, writes and seeks more than the work).
double WriteFloor(const std::string& source, const std::string& target, double& cpu)
{
    GDALDatasetUniquePtr in(GDALDataset::Open(source.c_str(), GDAL_OF_VECTOR));
    if (!in)
        return -1;
    OGRLayer* layer = in->GetLayer(0);
    std::vector<std::unique_ptr<OGRFeature>> rows;
    for (auto& f : *layer)
        rows.emplace_back(f->Clone());
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    const double cpuBefore = ProcessCpuSeconds();
    const double wall = KXBench::Seconds(
        [&]
        {
            GDALDriver* drv = GDALDriver::FromHandle(Tarno::GetTabDriver());
            GDALDatasetUniquePtr out(drv->Create(target.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
            const std::string encoding = "ENCODING=" + TabEncoding(source);
            const char* options[] = {encoding.c_str(), nullptr};
            OGRLayer* o = out->CreateLayer("floor", layer->GetSpatialRef(), layer->GetGeomType(),
                                           const_cast<char**>(options));
            for (int i = 0; i < definition->GetFieldCount(); ++i)
                o->CreateField(definition->GetFieldDefn(i));
            for (auto& f : rows)
            {
                OGRFeature copy(o->GetLayerDefn());
                copy.SetFrom(f.get());
                KXBench::Require(o->CreateFeature(&copy) == OGRERR_NONE, "OGR CreateFeature");
            }
        });
    cpu = ProcessCpuSeconds() - cpuBefore;
    return wall;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "both";
    const int size = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int pointCount = argc > 3 ? std::atoi(argv[3]) : 1'000'000;
    const int regionCount = argc > 4 ? std::atoi(argv[4]) : 10'000;
    const int lineCount = argc > 5 ? std::atoi(argv[5]) : 20'000;
    GDALAllRegister();
    const unsigned cores = VORT::System::HardwareThreadCount();
    std::printf("%u cores; load:%s", cores, KXBench::Capture("uptime | sed 's/.*load/ load/'").c_str());
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string tool = (bin / "kxraster").string();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kxinspect_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string dem = (dir / "dem.tif").string();
    if (what != "xsections")
    {
        std::printf("making a %d x %d Float32 DEM in %s ...\n", size, size, dir.c_str());
        MakeDem(dem, size);
    }
    bool failed = false;
    const auto best = [](const std::function<KXBench::ChildRun()>& run)
    {
        KXBench::ChildRun b;
        b.seconds = 1e300;
        for (int i = 0; i < KXBench::Repeats(); ++i)
        {
            const KXBench::ChildRun r = run();
            if (r.seconds < b.seconds || r.status)
                b = r;
            if (r.status)
                break;
        }
        return b;
    };

    if (what == "points" || what == "both")
    {
        const std::string points = (dir / "points.tab").string(), coords = (dir / "coords.txt").string(),
                          out = (dir / "pointsout.tab").string(),
                          floorOut = (dir / "pointsfloor.tab").string();
        MakePoints(points, coords, size, pointCount);
        const KXBench::ChildRun ours = best(
            [&]
            {
                std::filesystem::remove(out);
                return KXBench::RunChild({tool, "pointinspection", points, out, dem, "--quiet"});
            });
        const KXBench::ChildRun peer = best(
            [&]
            {
                return KXBench::RunChild(
                    {"/bin/sh", "-c",
                     "exec gdallocationinfo -valonly -geoloc '" + dem + "' < '" + coords + "'"});
            });
        double floor = 1e300, floorCpu = 1e300;
        for (int i = 0; i < KXBench::Repeats(); ++i)
        {
            for (const char* ext : {".tab", ".dat", ".map", ".id"})
                std::filesystem::remove(dir / (std::string("pointsfloor") + ext));
            double cpu = 0;
            floor = std::min(floor, WriteFloor(out, floorOut, cpu));
            floorCpu = std::min(floorCpu, cpu);
        }
        failed |= ours.status != 0 || peer.status != 0;
        std::printf("point inspection, %d points over %d x %d%s\n", pointCount, size, size,
                    ours.status || peer.status ? "  A RUN FAILED" : "");
        std::printf("  ours (table in, table out)          %7.2f s  %6.0f MiB\n", ours.seconds, ours.peakMiB);
        std::printf("  gdallocationinfo on stdin (no table) %6.2f s  %6.0f MiB  x%.2f\n", peer.seconds,
                    peer.peakMiB, peer.seconds / ours.seconds);
        std::printf("  floor: OGR writing the finished result table %6.2f s: ours at x%.2f of it\n", floor,
                    ours.seconds / floor);
        // For comparison: the same table written by OGR into memory only (no file written).
        double inMemory = 1e300, inMemoryCpu = 0;
        for (int i = 0; i < KXBench::Repeats(); ++i)
        {
            inMemory = std::min(inMemory, WriteFloor(out, "/vsimem/kxfloor/pointsfloor.tab", inMemoryCpu));
            VSIRmdirRecursive("/vsimem/kxfloor");
        }
        std::printf("  OGR writing the same table into memory, no file: %6.2f s: ours at x%.2f of it\n",
                    inMemory, ours.seconds / inMemory);
        std::printf("  processor seconds: ours %.2f, floor %.2f\n", ours.cpuSeconds, floorCpu);
    }
    if (what == "polygons" || what == "both")
    {
        const std::string regions = (dir / "regions.tab").string(), out = (dir / "regionsout.tab").string(),
                          floorOut = (dir / "regionsfloor.tab").string(),
                          script = (dir / "zonal.py").string();
        MakeRegions(regions, size, regionCount);
        std::ofstream(script) << kZonal;
        const KXBench::ChildRun ours = best(
            [&]
            {
                std::filesystem::remove(out);
                return KXBench::RunChild({tool, "polygoninspection", regions, out, dem, "--quiet"});
            });
        const KXBench::ChildRun peer = best(
            [&] {
                return KXBench::RunChild({"/usr/bin/python3", script, dem, regions});
            });
        double floor = 1e300, floorCpu = 0;
        for (int i = 0; i < KXBench::Repeats(); ++i)
        {
            for (const char* ext : {".tab", ".dat", ".map", ".id"})
                std::filesystem::remove(dir / (std::string("regionsfloor") + ext));
            floor = std::min(floor, WriteFloor(out, floorOut, floorCpu));
        }
        failed |= ours.status != 0 || peer.status != 0;
        std::printf("polygon inspection, %d regions over %d x %d, every statistic%s\n", regionCount, size,
                    size, ours.status || peer.status ? "  A RUN FAILED" : "");
        std::printf("  ours                                 %7.2f s  %6.0f MiB\n", ours.seconds,
                    ours.peakMiB);
        std::printf("  gdal_rasterize + numpy per zone      %7.2f s  %6.0f MiB  x%.2f\n", peer.seconds,
                    peer.peakMiB, peer.seconds / ours.seconds);
        std::printf("  floor: OGR writing the finished statistics table %6.2f s: ours at x%.2f of it\n",
                    floor, ours.seconds / floor);
    }
    if (what == "xsections")
    {
        // A small raster: the lines' memory is what is measured, not the raster's.
        const int small = std::min(size, 1000);
        const std::string smallDem = (dir / "small.tif").string();
        MakeDem(smallDem, small);
        KXBench::ChildRun runs[2];
        const int counts[2] = {std::max(lineCount / 10, 1), lineCount};
        for (int k = 0; k < 2; ++k)
        {
            const std::string lines = (dir / ("lines" + std::to_string(k) + ".tab")).string();
            const std::string out = (dir / ("sections" + std::to_string(k) + ".tab")).string();
            MakeLines(lines, small, counts[k], 400);
            runs[k] =
                KXBench::RunChild({tool, "xsectiontable", lines, smallDem, out, "--samples=2", "--quiet"});
            failed |= runs[k].status != 0;
        }
        std::printf("cross-sections of every line of a table (400 vertices a line, 2 samples)%s\n",
                    runs[0].status || runs[1].status ? "  A RUN FAILED" : "");
        for (int k = 0; k < 2; ++k)
            std::printf("  %7d lines  %7.2f s  %6.0f MiB peak\n", counts[k], runs[k].seconds,
                        runs[k].peakMiB);
        std::printf("  peak at %d lines x%.2f of that at %d lines (flat: below x1.25)\n", counts[1],
                    runs[1].peakMiB / std::max(runs[0].peakMiB, 1.0), counts[0]);
    }
    std::printf("load:%s", KXBench::Capture("uptime | sed 's/.*load/ load/'").c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return failed ? 1 : 0;
}
