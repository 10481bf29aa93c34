// Export to a TAB table against GDAL in the same run: a 2000 x 2000 Float32 GeoTIFF (one cell in 97
// without a value) exported as points with coordinate columns.
// - ours: `kxraster exporttab --xy` (a point, XLoc, YLoc and the value per cell with a value);
// - peer: `gdal2xyz.py -allbands -skipnodata -csv` writing CSV, then `ogr2ogr` of that CSV to a
//   TAB table with point geometry (the two run one after the other; their times are added);
// - floor: OGR writing the same finished rows (point, XLoc, YLoc, value, the symbol style) from
//   memory into a TAB table, on one thread as the format allows: what any writer of this table
//   must pay at least.
// Each side runs as a child process timed by the wall clock after a sync, the floor in this
// process. Ratios: the peer's time over ours (above 1: we are faster), ours over the floor.
//
// Peak resident memory is printed beside each child's time. The memory form exports a small and
// a large raster as plain points (ours only) and prints how much the peak grew: the rows never
// wait in memory, so it must not grow with the raster.
//
//   bench_exporttab [size]                       (default 2000)
//   bench_exporttab memory [small] [large]       (default 1000 and 10000)
#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRasters.h"
#include "bench/BenchSupport.h"
#include "host/framework/TabDriver.h"

namespace
{

KXBench::ChildRun RunChild(const std::vector<std::string>& argv)
{
    ::sync();
    const KXBench::ChildRun run = KXBench::RunChild(argv);
    if (run.status != 0)
    {
        std::fprintf(stderr, "failed: %s %s ...\n", argv[0].c_str(), argv.size() > 1 ? argv[1].c_str() : "");
        std::exit(1);
    }
    return run;
}

// Ours alone at two sizes: the peak of each and its growth.
int Memory(const std::string& tool, const std::string& dir, int small, int large)
{
    double peaks[2] = {};
    int k = 0;
    for (const int size : {small, large})
    {
        // The table's title differs from the raster's (an output with the raster's title is refused).
        const std::string in = dir + "/mem" + std::to_string(size) + ".tif",
                          out = dir + "/memtable" + std::to_string(size) + ".tab";
        KXBench::MakeSurfaceRaster(in, size);
        const KXBench::ChildRun run = RunChild({tool, "exporttab", in, out, "--quiet"});
        std::printf("ours, %d x %d as points: %.2f s, peak %.0f MiB\n", size, size, run.seconds, run.peakMiB);
        peaks[k++] = run.peakMiB;
        std::filesystem::remove(in);
        for (const char* ext : {".tab", ".DAT", ".map", ".id"})
            std::filesystem::remove(dir + "/memtable" + std::to_string(size) + ext);
    }
    std::printf("peak grew by %.0f MiB from %d x %d to %d x %d\n", peaks[1] - peaks[0], small, small, large,
                large);
    std::filesystem::remove_all(dir);
    return 0;
}

// OGR writing the finished rows from memory: the floor of any TAB writer of this table.
double Floor(const std::string& path, int size)
{
    struct Row
    {
        double x, y, v;
    };
    std::vector<Row> rows;
    rows.reserve(size_t(size) * size);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x)
            if (!KXBench::IsNullCell(x, y))
                rows.push_back(
                    {500000 + (x + 0.5) * 10, 6000000 - (y + 0.5) * 10, KXBench::SurfaceValue(x, y)});
    ::sync();
    return KXBench::Seconds(
        [&]
        {
            const std::string symbol =
                "SYMBOL(id:\"" + Tarno::GetTabStyleIdPrefix() + "sym-34\",c:#000000,s:8pt)";
            GDALDriver* driver = GDALDriver::FromHandle(Tarno::GetTabDriver());
            GDALDataset* ds = driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
            OGRSpatialReference srs;
            srs.importFromEPSG(32633);
            char bounds[200];
            std::snprintf(bounds, sizeof bounds, "BOUNDS=%.17g,%.17g,%.17g,%.17g", 500000.0 - 2000,
                          6000000.0 - size * 10 - 2000, 500000.0 + size * 10 + 2000, 6000000.0 + 2000);
            const char* options[] = {bounds, nullptr};
            OGRLayer* layer = ds->CreateLayer("floor", &srs, wkbPoint, const_cast<char**>(options));
            for (const char* name : {"XLoc", "YLoc", "Band1"})
            {
                OGRFieldDefn field(name, OFTReal);
                layer->CreateField(&field);
            }
            for (const Row& r : rows)
            {
                OGRFeature feature(layer->GetLayerDefn());
                feature.SetGeometryDirectly(new OGRPoint(r.x, r.y));
                feature.SetField(0, r.x);
                feature.SetField(1, r.y);
                feature.SetField(2, r.v);
                feature.SetStyleString(symbol.c_str());
                if (layer->CreateFeature(&feature) != OGRERR_NONE)
                    std::exit(1);
            }
            GDALClose(ds);
        });
}

} // namespace

int main(int argc, char** argv)
{
    const bool memory = argc > 1 && std::string(argv[1]) == "memory";
    const int size = !memory && argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string tool = bin + "/kxraster";
    char tmpl[] = "/tmp/kx_exporttab_bench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    if (memory)
        return Memory(tool, dir, argc > 2 ? std::atoi(argv[2]) : 1000, argc > 3 ? std::atoi(argv[3]) : 10000);
    const std::string in = dir + "/in.tif";
    KXBench::MakeSurfaceRaster(in, size);
    std::printf("Export to TAB, %d x %d Float32 as points with coordinates; %u hardware threads\n", size,
                size, std::thread::hardware_concurrency());

    const KXBench::ChildRun oursRun = RunChild({tool, "exporttab", in, dir + "/ours.tab", "--xy", "--quiet"});
    const KXBench::ChildRun xyzRun = RunChild({"/usr/bin/python3", "/usr/bin/gdal2xyz.py", "-allbands",
                                               "-skipnodata", "-csv", in, dir + "/peer.csv"});
    const KXBench::ChildRun ogrRun =
        RunChild({"/usr/bin/ogr2ogr", dir + "/peer.tab", dir + "/peer.csv", "-oo", "HEADERS=NO", "-oo",
                  "X_POSSIBLE_NAMES=field_1", "-oo", "Y_POSSIBLE_NAMES=field_2", "-oo", "AUTODETECT_TYPE=YES",
                  "-a_srs", "EPSG:32633"});
    const double ours = oursRun.seconds, xyz = xyzRun.seconds, ogr = ogrRun.seconds;
    const double floor = Floor(dir + "/floor.tab", size);
    std::printf("ours (kxraster exporttab --xy)    %.2f s  peak %.0f MiB\n", ours, oursRun.peakMiB);
    std::printf("peer (gdal2xyz.py + ogr2ogr)      %.2f s (%.2f + %.2f)  peak %.0f MiB\n", xyz + ogr, xyz,
                ogr, std::max(xyzRun.peakMiB, ogrRun.peakMiB));
    std::printf("floor (OGR rows from memory)      %.2f s\n", floor);
    std::printf("ratio peer / ours %.2f, ours / floor %.2f\n", (xyz + ogr) / ours, ours / floor);
    std::filesystem::remove_all(dir);
    return 0;
}
