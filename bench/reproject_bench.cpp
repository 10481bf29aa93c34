// Reproject and clip to polygons against gdalwarp, in the same run, on the same 10000 x 10000
// Float32 UTM zone 33 GeoTIFF (10 m cells, 512 x 512 tiles, no compression, some cells without
// value):
// - `kxraster reproject` to geographic coordinates (the suggested cell size) and to UTM zone 32
//   (10 m), nearest and bilinear, against `gdalwarp -multi -wo NUM_THREADS=ALL_CPUS` and
//   single-threaded gdalwarp onto exactly our grid (-te/-ts), writing the same output form as ours
//   (tiled 512, DEFLATE level 5, the data codec our outputs take by default, compressed on all
//   cores); gdalwarp keeps its default approximated transformer (-et 0.125, its fastest);
// - `kxraster cliptopolygons` with one region of 1000 vertices with three holes, keeping the
//   inside, against `gdalwarp -cutline -crop_to_cutline` (multi-threaded and single).
// Each line prints the wall times, the ratio (theirs / ours: above 1 is faster than gdalwarp),
// the peak resident memory of each program, and the floor: GDAL writing our finished cells from
// memory into the same tiles of the same form (codec and threads), timed in this process.
//
//   bench_reproject [size]   (default 10000)
#include <gdal_priv.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"

namespace
{

const char* const kGeographic = "CoordSys Earth Projection 1, 104";
const char* const kUtm32 = "CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0";
// The output form of every side: our outputs' default data codec, compressed on all cores.
const char* const kForm[][2] = {{"TILED", "YES"},           {"BLOCKXSIZE", "512"},   {"BLOCKYSIZE", "512"},
                                {"BIGTIFF", "IF_SAFER"},    {"COMPRESS", "DEFLATE"}, {"ZLEVEL", "5"},
                                {"NUM_THREADS", "ALL_CPUS"}};

std::string Num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void MakeInput(const std::string& path, int size)
{
    KXBench::MakeFloatRaster(path, size, 512, {400000, 10, 0, 5600000, 0, -10}, "EPSG:32633",
                             [](int c, int r)
                             {
                                 return (c * 7 + r * 13) % 100003 == 0
                                            ? -9999.0f
                                            : float(500 + 120 * std::sin(0.0023 * c) * std::cos(0.0031 * r) +
                                                    0.01 * c);
                             });
}

struct Grid
{
    int columns = 0, rows = 0;
    double gt[6] = {};
};

bool ReadGrid(const std::string& path, Grid& g)
{
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds)
        return false;
    g.columns = ds->GetRasterXSize();
    g.rows = ds->GetRasterYSize();
    ds->GetGeoTransform(g.gt);
    GDALClose(ds);
    return true;
}

// GDAL writing the cells of `path`, held in memory, into a new GeoTIFF of the same form.
double FloorSeconds(const std::string& path, const std::string& out)
{
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds)
        return -1;
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    std::vector<float> cells(size_t(w) * h);
    double gt[6];
    ds->GetGeoTransform(gt);
    int hasNodata = 0;
    const double nodata = ds->GetRasterBand(1)->GetNoDataValue(&hasNodata);
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, cells.data(), w, h, GDT_Float32, 0, 0) != CE_None)
        std::abort();
    const std::string wkt = ds->GetProjectionRef();
    GDALClose(ds);
    const double seconds = KXBench::Seconds(
        [&]
        {
            char** opts = nullptr;
            for (const auto& kv : kForm)
                opts = CSLSetNameValue(opts, kv[0], kv[1]);
            GDALDataset* o = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(out.c_str(), w, h, 1,
                                                                                      GDT_Float32, opts);
            CSLDestroy(opts);
            o->SetGeoTransform(gt);
            o->SetProjection(wkt.c_str());
            if (hasNodata)
                o->GetRasterBand(1)->SetNoDataValue(nodata);
            if (o->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, w, h, cells.data(), w, h, GDT_Float32, 0, 0) !=
                CE_None)
                std::abort();
            GDALClose(o);
        });
    std::filesystem::remove(out);
    return seconds;
}

std::vector<std::string> WarpArgs(bool multi, const Grid& g, const std::string& srs,
                                  const std::string& method)
{
    std::vector<std::string> a = {"/usr/bin/gdalwarp", "-q", "-overwrite"};
    if (multi)
        a.insert(a.end(), {"-multi", "-wo", "NUM_THREADS=ALL_CPUS"});
    a.insert(a.end(), {"-wm", "512", "--config", "GDAL_CACHEMAX", "512"});
    for (const auto& kv : kForm)
        a.insert(a.end(), {"-co", std::string(kv[0]) + "=" + kv[1]});
    if (!srs.empty())
        a.insert(a.end(), {"-t_srs", srs});
    a.insert(a.end(), {"-r", method, "-te", Num(g.gt[0]), Num(g.gt[3] + g.rows * g.gt[5]),
                       Num(g.gt[0] + g.columns * g.gt[1]), Num(g.gt[3]), "-ts", std::to_string(g.columns),
                       std::to_string(g.rows)});
    return a;
}

void Report(const char* name, const KXBench::ChildRun& ours, const KXBench::ChildRun& multi,
            const KXBench::ChildRun& single, double floor)
{
    std::printf("%-26s ours %7.2f s %6.0f MiB | gdalwarp -multi %7.2f s %6.0f MiB x%.2f | single %7.2f s "
                "%6.0f MiB x%.2f | floor %.2f s (ours at x%.2f of it)%s\n",
                name, ours.seconds, ours.peakMiB, multi.seconds, multi.peakMiB, multi.seconds / ours.seconds,
                single.seconds, single.peakMiB, single.seconds / ours.seconds, floor, ours.seconds / floor,
                ours.status || multi.status || single.status ? "  A RUN FAILED" : "");
    std::fflush(stdout);
}

// One outer ring of `n` vertices around (cx, cy), radius r varying, counter-clockwise (holes
// clockwise when `hole`).
std::string Ring(double cx, double cy, double r, int n, bool hole)
{
    std::string s = "[";
    for (int i = 0; i <= n; ++i)
    {
        const double a = (hole ? -1 : 1) * 2 * M_PI * (i % n) / n;
        const double rr = r * (1 + 0.15 * std::sin(7 * a) + 0.05 * std::sin(31 * a));
        s += (i ? "," : "") + std::string("[") + Num(cx + rr * std::cos(a)) + "," +
             Num(cy + rr * std::sin(a)) + "]";
    }
    return s + "]";
}

} // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kx_reproject_bench";
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.tif").string(), out = (dir / "out.tif").string(),
                      ref = (dir / "ref.tif").string(), floorOut = (dir / "floor.tif").string();
    MakeInput(in, size);
    std::printf("input %d x %d Float32, 10 m, UTM zone 33; %u cores\n", size, size,
                VORT::System::HardwareThreadCount());
    const std::string tool = KXBench::ToolBesideThis();
    // The suggested geographic cell size.
    double geoCell = 0, lo = 0, hi = 0;
    std::sscanf(
        KXBench::Capture("'" + tool + "' suggestrange " + in + " '" + kGeographic + "' --quiet").c_str(),
        "cell %lf minimum %lf maximum %lf", &geoCell, &lo, &hi);
    struct Case
    {
        const char* name;
        const char* clause;
        const char* srs;
        double cell;
        const char* method;
        const char* gdalMethod;
    };
    const Case cases[] = {
        {"geographic nearest", kGeographic, "EPSG:4326", geoCell, "nearest", "near"},
        {"geographic bilinear", kGeographic, "EPSG:4326", geoCell, "bilinear", "bilinear"},
        {"UTM zone 32 nearest", kUtm32, "EPSG:32632", 10, "nearest", "near"},
        {"UTM zone 32 bilinear", kUtm32, "EPSG:32632", 10, "bilinear", "bilinear"},
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove(out);
        const KXBench::ChildRun ours = KXBench::RunChild(
            {tool, "reproject", in, out, "GTiff", c.clause, Num(c.cell), Num(c.cell), c.method, "--quiet"});
        Grid g;
        if (!ReadGrid(out, g))
        {
            std::printf("%s: no output\n", c.name);
            continue;
        }
        auto multiArgs = WarpArgs(true, g, c.srs, c.gdalMethod);
        multiArgs.insert(multiArgs.end(), {in, ref});
        const KXBench::ChildRun multi = KXBench::RunChild(multiArgs);
        auto singleArgs = WarpArgs(false, g, c.srs, c.gdalMethod);
        singleArgs.insert(singleArgs.end(), {in, ref});
        const KXBench::ChildRun single = KXBench::RunChild(singleArgs);
        const double floor = FloorSeconds(out, floorOut);
        Report(c.name, ours, multi, single, floor);
        std::printf("    output %d x %d cells\n", g.columns, g.rows);
    }
    std::filesystem::remove(out);
    std::filesystem::remove(ref);

    // Clip: one region of 1000 vertices (700 outside, three holes of 100), keeping the inside.
    const double cx = 400000 + size * 5.0, cy = 5600000 - size * 5.0, r = size * 3.0;
    const std::string json = (dir / "region.geojson").string(), tab = (dir / "region.tab").string();
    std::ofstream(json)
        << "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{},"
           "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":["
        << Ring(cx, cy, r, 700, false) << "," << Ring(cx - r * 0.4, cy, r * 0.15, 100, true) << ","
        << Ring(cx + r * 0.4, cy, r * 0.15, 100, true) << "," << Ring(cx, cy + r * 0.45, r * 0.12, 100, true)
        << "]}}]}";
    KXBench::RunChild({"/usr/bin/ogr2ogr", "-overwrite", "-a_srs", "EPSG:32633", tab, json});
    std::filesystem::remove(out);
    const KXBench::ChildRun ours =
        KXBench::RunChild({tool, "cliptopolygons", in, out, "GTiff", tab, "--quiet"});
    Grid g;
    if (ReadGrid(out, g))
    {
        auto cut = [&](bool multi)
        {
            auto a = WarpArgs(multi, g, "", "near");
            a.insert(a.end(), {"-cutline", tab, "-dstnodata", "-9999", in, ref});
            return KXBench::RunChild(a);
        };
        const KXBench::ChildRun multi = cut(true);
        const KXBench::ChildRun single = cut(false);
        Report("clip to 1000-vertex region", ours, multi, single, FloorSeconds(out, floorOut));
        std::printf("    output %d x %d cells\n", g.columns, g.rows);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
