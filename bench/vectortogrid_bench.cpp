// Vector to grid against gdal_rasterize, in the same run, on the same TAB table and grid: 100,000
// overlapping regions (12 to 40 vertices, 50 to 500 m across) and 1,000,000 points over 100 km
// square in UTM zone 33, burnt onto 10000 x 10000 cells of 10 m (512 x 512 tiles, no
// compression):
// - presence (`kxraster vectortogrid ... presence`) against `gdal_rasterize -burn 1`;
// - sum of the VAL column against `gdal_rasterize -add -a VAL`;
// - mean of VAL against `gdal_rasterize -a VAL` (GDAL has no mean: its nearest job).
// Points are not regions and burn nothing in ours, so gdal_rasterize reads the same table with
// the points filtered out (-where), and both outputs are compared for presence and sum.
// Each line prints the wall times, the ratio (theirs / ours: above 1 is faster than
// gdal_rasterize), the peak resident memory of each program, and the floor: GDAL writing our
// finished cells from memory into the same tiles of the same form, timed in this process.
//
//   bench_vectortogrid [size] [regions] [points]   (default 10000 100000 1000000)
#include <gdal_priv.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace
{

std::string Num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// The table through a CSV of WKT (ogr2ogr reads its geometry column).
void MakeTable(const std::string& dir, const std::string& tab, int size, int regions, int points)
{
    const std::string csv = dir + "/features.csv";
    {
        std::ofstream f(csv);
        f << "WKT,KIND,VAL\n";
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(0, 1);
        const double x0 = 400000, y0 = 5500000, span = size * 10.0;
        for (int i = 0; i < regions; ++i)
        {
            const double cx = x0 + 300 + u(rng) * (span - 600), cy = y0 + 300 + u(rng) * (span - 600);
            const double r = 25 + u(rng) * 225;
            const int n = 12 + int(u(rng) * 29);
            f << "\"POLYGON((";
            for (int k = 0; k <= n; ++k)
            {
                const double a = 2 * M_PI * (k % n) / n;
                const double rr = r * (0.7 + 0.3 * std::sin(5 * a + i));
                f << (k ? "," : "") << Num(cx + rr * std::cos(a)) << " " << Num(cy + rr * std::sin(a));
            }
            f << "))\",region," << Num(std::floor(u(rng) * 1000) / 8) << "\n";
        }
        for (int i = 0; i < points; ++i)
            f << "\"POINT(" << Num(x0 + u(rng) * span) << " " << Num(y0 + u(rng) * span) << ")\",point,1\n";
    }
    KXBench::RunChild({"/usr/bin/ogr2ogr", "-overwrite", "-a_srs", "EPSG:32633", tab, csv, "-oo",
                       "KEEP_GEOM_COLUMNS=NO", "-oo", "AUTODETECT_TYPE=YES"});
    std::filesystem::remove(csv);
}

struct Grid
{
    int columns = 0, rows = 0;
    double gt[6] = {};
    std::vector<float> cells;
};

bool ReadGrid(const std::string& path, Grid& g, bool withCells)
{
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds)
        return false;
    g.columns = ds->GetRasterXSize();
    g.rows = ds->GetRasterYSize();
    ds->GetGeoTransform(g.gt);
    bool ok = true;
    if (withCells)
    {
        g.cells.resize(size_t(g.columns) * g.rows);
        ok = ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, g.columns, g.rows, g.cells.data(), g.columns,
                                            g.rows, GDT_Float32, 0, 0) == CE_None;
    }
    GDALClose(ds);
    return ok;
}

// GDAL writing the cells of `path`, held in memory, into a new GeoTIFF of the same form.
double FloorSeconds(const std::string& path, const std::string& out)
{
    Grid g;
    if (!ReadGrid(path, g, true))
        return -1;
    const double seconds = KXBench::Seconds(
        [&]
        {
            char** opts = CSLSetNameValue(nullptr, "TILED", "YES");
            opts = CSLSetNameValue(opts, "BLOCKXSIZE", "512");
            opts = CSLSetNameValue(opts, "BLOCKYSIZE", "512");
            opts = CSLSetNameValue(opts, "BIGTIFF", "IF_SAFER");
            GDALDataset* o = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
                out.c_str(), g.columns, g.rows, 1, GDT_Float32, opts);
            CSLDestroy(opts);
            o->SetGeoTransform(g.gt);
            if (o->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, g.columns, g.rows, g.cells.data(), g.columns,
                                              g.rows, GDT_Float32, 0, 0) != CE_None)
                std::abort();
            GDALClose(o);
        });
    std::filesystem::remove(out);
    return seconds;
}

// Cells that differ between the two outputs (a cell without value in ours counts as 0).
size_t Differing(const std::string& ours, const std::string& theirs)
{
    Grid a, b;
    if (!ReadGrid(ours, a, true) || !ReadGrid(theirs, b, true) || a.cells.size() != b.cells.size())
        return size_t(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.cells.size(); ++i)
        n += std::fabs(a.cells[i] - b.cells[i]) > 1e-3f * std::max(1.0f, std::fabs(b.cells[i]));
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int regions = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int points = argc > 3 ? std::atoi(argv[3]) : 1000000;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kx_vectortogrid_bench";
    std::filesystem::create_directories(dir);
    const std::string tab = (dir / "features.tab").string(), out = (dir / "out.tif").string(),
                      ref = (dir / "ref.tif").string(), floorOut = (dir / "floor.tif").string();
    MakeTable(dir.string(), tab, size, regions, points);
    std::printf("%d regions and %d points onto %d x %d cells of 10 m; %u cores\n", regions, points, size,
                size, VORT::System::HardwareThreadCount());
    const std::string tool =
        (std::filesystem::canonical("/proc/self/exe").parent_path() / "kxraster").string();
    struct Case
    {
        const char* name;
        std::vector<std::string> ours;
        std::vector<std::string> gdal;
        bool compare;
    };
    const Case cases[] = {
        {"presence", {"presence", "--burn", "1"}, {"-burn", "1"}, true},
        {"sum", {"attribute", "--column", "2", "--method", "sum"}, {"-add", "-a", "VAL"}, true},
        {"mean (gdal: -a)", {"attribute", "--column", "2", "--method", "mean"}, {"-a", "VAL"}, false},
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove(out);
        std::vector<std::string> ours = {tool, "vectortogrid", tab, out, "GTiff", "10", "10"};
        ours.insert(ours.end(), c.ours.begin(), c.ours.end());
        ours.push_back("--quiet");
        const KXBench::ChildRun run = KXBench::RunChild(ours);
        Grid g;
        if (!ReadGrid(out, g, false))
        {
            std::printf("%s: no output\n", c.name);
            continue;
        }
        std::vector<std::string> gdal = {"/usr/bin/gdal_rasterize",
                                         "-q",
                                         "--config",
                                         "GDAL_CACHEMAX",
                                         "512",
                                         "-where",
                                         "KIND = 'region'",
                                         "-init",
                                         "0",
                                         "-ot",
                                         "Float32",
                                         "-co",
                                         "TILED=YES",
                                         "-co",
                                         "BLOCKXSIZE=512",
                                         "-co",
                                         "BLOCKYSIZE=512",
                                         "-co",
                                         "BIGTIFF=IF_SAFER",
                                         "-te",
                                         Num(g.gt[0]),
                                         Num(g.gt[3] + g.rows * g.gt[5]),
                                         Num(g.gt[0] + g.columns * g.gt[1]),
                                         Num(g.gt[3]),
                                         "-ts",
                                         std::to_string(g.columns),
                                         std::to_string(g.rows)};
        gdal.insert(gdal.end(), c.gdal.begin(), c.gdal.end());
        gdal.insert(gdal.end(), {tab, ref});
        std::filesystem::remove(ref);
        const KXBench::ChildRun theirs = KXBench::RunChild(gdal);
        const double floor = FloorSeconds(out, floorOut);
        std::printf(
            "%-16s ours %7.2f s %6.0f MiB | gdal_rasterize %7.2f s %6.0f MiB x%.2f | floor %.2f s (ours at "
            "x%.2f of it)%s\n",
            c.name, run.seconds, run.peakMiB, theirs.seconds, theirs.peakMiB, theirs.seconds / run.seconds,
            floor, run.seconds / floor, run.status || theirs.status ? "  A RUN FAILED" : "");
        if (c.compare)
            std::printf("    %zu cells differ from gdal_rasterize's\n", Differing(out, ref));
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
