// An input reached through virtual rasters is an input to any depth. GDAL makes the chains in an
// empty folder (a virtual raster of a GeoTIFF, one of that one, one of that one; a virtual raster
// over a warped virtual raster; a chain that runs through a link to a folder, whose sources
// resolve as the file system resolves them), and GDAL's own file lists, followed to their end,
// say which real raster each chain reads. Every operation that writes a raster, run as a user
// runs it (through the command table, in this process), is then given the top of each chain as an
// input and the raster at its bottom as the output, and copy the top of a chain onto each virtual
// raster below it: each is refused with 20128 (the input and the output are the same file) and
// every file of the folder keeps every byte. So is an output at a name of a side file GDAL writes
// beside the raster a chain reads (its mask, overviews, metadata), though none stands there.
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/processing/ProcessingTestSupport.h"
#include "tests/support/InProcessCommand.h"
#include "tests/support/QuietGdalErrors.h"
#include "tests/support/Utm33Grid.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace inputs_through_virtual_rasters
{
namespace fs = std::filesystem;
using Contents = std::map<std::string, std::string>; // path in the folder -> bytes
using KXTestSupport::RunCommand;

constexpr int kColumns = 20, kRows = 16;
constexpr double kNorth = 4001000;

// The first driver of the capability whose extensions name `ext`.
GDALDriver* DriverOfExtension(const std::string& ext, const char* capability)
{
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        if (!d->GetMetadataItem(capability))
            continue;
        std::string all = " ";
        for (const char* item : {GDAL_DMD_EXTENSION, GDAL_DMD_EXTENSIONS})
            if (const char* e = d->GetMetadataItem(item))
                all += std::string(e) + " ";
        if (all.find(" " + ext + " ") != std::string::npos)
            return d;
    }
    return nullptr;
}

// Every file under the folder (links to folders are not followed) with its bytes.
Contents Snapshot(const fs::path& folder)
{
    Contents c;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !e.is_symlink())
        {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            c[fs::relative(e.path(), folder).string()] = bytes.str();
        }
    return c;
}

// The real rasters GDAL reads for `path`: its file list followed through every file that lists
// others of its own, to the files that list only themselves; `between` gets the files passed on
// the way (the virtual rasters below `path`).
void RealSources(const std::string& path, std::set<std::string>& out, std::set<std::string>& between,
                 int depth = 0)
{
    KXTestSupport::QuietGdalErrors quiet;
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(ds) << path;
    ASSERT_LT(depth, 10) << "a chain without end";
    const CPLStringList list(ds->GetFileList());
    if (list.size() <= 1)
    {
        out.insert(fs::canonical(path).string());
        return;
    }
    if (depth > 0)
        between.insert(path);
    for (int i = 1; i < list.size(); ++i)
        RealSources(list[i], out, between, depth + 1);
}

// A virtual raster of `sources` at `path`, as gdalbuildvrt makes it.
bool BuildVirtual(const std::string& path, const std::vector<std::string>& sources)
{
    std::vector<const char*> names;
    for (const std::string& s : sources)
        names.push_back(s.c_str());
    int failed = 0;
    GDALDatasetH made =
        GDALBuildVRT(path.c_str(), int(names.size()), nullptr, names.data(), nullptr, &failed);
    if (made)
        GDALClose(made);
    return made && !failed;
}

// A warped virtual raster of `source` at `path` on cells of twice the size, as `gdalwarp -of VRT`
// makes it.
bool BuildWarped(const std::string& path, const std::string& source)
{
    GDALDriver* vrt = DriverOfExtension("vrt", GDAL_DCAP_RASTER);
    if (!vrt)
        return false;
    CPLStringList args;
    for (const char* a : {"-of", vrt->GetDescription(), "-tr", "60", "60"})
        args.AddString(a);
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.List(), nullptr);
    GDALDatasetH in = GDALOpen(source.c_str(), GA_ReadOnly);
    int failed = 0;
    GDALDatasetH made = in ? GDALWarp(path.c_str(), nullptr, 1, &in, options, &failed) : nullptr;
    GDALWarpAppOptionsFree(options);
    const bool ok = made && !failed;
    if (made)
        GDALClose(made);
    if (in)
        GDALClose(in);
    return ok;
}

// A Float32 raster of kColumns x kRows cells on the usual UTM 33 grid, every cell a value.
bool MakeSurface(GDALDriver* tiff, const std::string& path, int shift)
{
    GDALDataset* ds = tiff->Create(path.c_str(), kColumns, kRows, 1, GDT_Float32, nullptr);
    if (!ds)
        return false;
    KXTestSupport::PlaceOnUtm33Grid(ds, kNorth);
    std::vector<float> cells(size_t(kColumns) * kRows);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = float(100 + (i * 7 + size_t(shift)) % 50);
    const bool ok = ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kColumns, kRows, cells.data(), kColumns,
                                                   kRows, GDT_Float32, 0, 0) == CE_None;
    GDALClose(ds);
    return ok;
}

// A TAB table of one polygon and one point inside the grid, made by OGR.
bool MakeTable(const std::string& path, OGRwkbGeometryType type)
{
    GDALDriver* d = DriverOfExtension("tab", GDAL_DCAP_VECTOR);
    GDALDataset* ds = d ? d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
    if (!ds)
        return false;
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    OGRLayer* layer = ds->CreateLayer(fs::path(path).stem().c_str(), &srs, type, nullptr);
    bool ok = layer != nullptr;
    if (ok)
    {
        OGRFeature feature(layer->GetLayerDefn());
        OGRGeometry* g = nullptr;
        const char* wkt = type == wkbPoint ? "POINT (500300 4000700)"
                                           : "POLYGON ((500060 4000600,500400 4000600,500400 4000900,"
                                             "500060 4000900,500060 4000600))";
        ok = OGRGeometryFactory::createFromWkt(wkt, &srs, &g) == OGRERR_NONE;
        if (ok)
        {
            feature.SetGeometryDirectly(g);
            ok = layer->CreateFeature(&feature) == OGRERR_NONE;
        }
    }
    GDALClose(ds);
    return ok;
}

// The suffixes of the side files GDAL itself writes beside a raster of the writer, as its file
// list names them, made in an empty folder: an external mask, external overviews and the
// metadata file of a raster opened only for reading.
std::vector<std::string> GdalSideFileSuffixes(GDALDriver* tiff)
{
    const ptest::TempDir scratch;
    const std::string path = (fs::path(scratch.path) / "side.tif").string();
    {
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "NO");
        GDALDatasetUniquePtr made(tiff->Create(path.c_str(), 4, 4, 1, GDT_Byte, nullptr));
        if (made)
            made->CreateMaskBand(GMF_PER_DATASET);
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
    }
    {
        GDALDatasetUniquePtr read(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        if (!read)
            return {};
        const int level = 2;
        read->BuildOverviews("NEAREST", 1, &level, 0, nullptr, nullptr, nullptr);
        read->SetMetadataItem("SIDE", "1");
    }
    std::vector<std::string> listedSuffixes, suffixes;
    GDALDatasetUniquePtr read(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    const CPLStringList listed(read ? read->GetFileList() : nullptr);
    for (int i = 0; i < listed.size(); ++i)
    {
        const std::string name = fs::path(listed[i]).filename().string();
        if (name != "side.tif" && name.rfind("side.tif", 0) == 0)
            listedSuffixes.push_back(name.substr(std::string("side.tif").size()));
    }
    // A side file of a side file (the mask's own overviews, ".msk.ovr") is read only with the side
    // file it extends, which a.tif has not: GDAL reads a lone one with nothing.
    for (const std::string& s : listedSuffixes)
        if (std::none_of(listedSuffixes.begin(), listedSuffixes.end(),
                         [&](const std::string& t) { return t != s && s.rfind(t, 0) == 0; }))
            suffixes.push_back(s);
    return suffixes;
}

TEST(InputsThroughVirtualRasters, NoOperationWritesTheRasterAChainOfAnyDepthReads)
{
    KXTestSupport::QuietGdalErrors quiet;
    const ptest::TempDir folder;
    const fs::path dir = folder.path;
    GDALDriver* tiff = DriverOfExtension("tif", GDAL_DCAP_RASTER);
    ASSERT_TRUE(tiff);
    const std::string a = (dir / "a.tif").string(), plain = (dir / "plain.tif").string();
    ASSERT_TRUE(MakeSurface(tiff, a, 0));
    ASSERT_TRUE(MakeSurface(tiff, plain, 3));
    const std::string regions = (dir / "regions.tab").string(), observers = (dir / "observers.tab").string();
    ASSERT_TRUE(MakeTable(regions, wkbPolygon));
    ASSERT_TRUE(MakeTable(observers, wkbPoint));

    // The chains, each made by GDAL from the one below it.
    const auto at = [&](const std::string& name) { return (dir / name).string(); };
    ASSERT_TRUE(BuildVirtual(at("v1.vrt"), {a}));
    ASSERT_TRUE(BuildVirtual(at("v2.vrt"), {at("v1.vrt")}));
    ASSERT_TRUE(BuildVirtual(at("v3.vrt"), {at("v2.vrt")}));
    ASSERT_TRUE(BuildWarped(at("warped.vrt"), a));
    ASSERT_TRUE(BuildVirtual(at("overwarped.vrt"), {at("warped.vrt")}));
    // Through a link: "link" leads to deep/sub, whose virtual raster names "../../a.tif". Seen from
    // the link, ".." is deep (as the file system resolves it), not the folder the link lies in.
    fs::create_directories(dir / "deep/sub");
    fs::create_directories(dir / "top");
    ASSERT_EQ(::symlink("deep/sub", at("link").c_str()), 0);
    ASSERT_TRUE(BuildVirtual(at("deep/sub/l1.vrt"), {a}));
    ASSERT_TRUE(BuildVirtual(at("top/l2.vrt"), {at("link/l1.vrt")}));

    const std::vector<std::string> chains = {"v1.vrt",         "v2.vrt",     "v3.vrt",
                                             "overwarped.vrt", "warped.vrt", "top/l2.vrt"};
    std::map<std::string, std::set<std::string>> below; // the virtual rasters each chain reads
    for (const std::string& chain : chains)
    {
        std::set<std::string> sources;
        RealSources(at(chain), sources, below[chain]);
        ASSERT_EQ(sources, std::set<std::string>{fs::canonical(a).string()})
            << chain << " does not read a.tif";
    }
    ASSERT_EQ(below["v3.vrt"].size(), 2u);

    struct Operation
    {
        const char* what;
        std::vector<std::string> words; // IN: the chain's top; OUT: the raster it reads; DRV: the writer
    };
    const std::string x0 = "500060", y0 = "4000600", x1 = "500480", y1 = "4000960";
    const std::vector<Operation> operations = {
        {"clip", {"clip", "IN", "OUT", "DRV", x0, y0, x1, y1}},
        {"clip to polygons", {"cliptopolygons", "IN", "OUT", "DRV", regions}},
        {"clip to raster, input", {"cliptoraster", "IN", plain, "OUT", "DRV"}},
        {"clip to raster, clip raster", {"cliptoraster", plain, "IN", "OUT", "DRV"}},
        {"resample", {"resample", "IN", "OUT", "DRV", "60", "60", "nearest"}},
        {"reproject", {"reproject", "IN", "OUT", "DRV", "EPSG:32633", "60", "60", "nearest"}},
        {"mean filter", {"filter", "IN", "OUT", "DRV", "mean", "3"}},
        {"region filter", {"regionfilter", "IN", "OUT", "DRV", "2"}},
        {"merge, first", {"merge", "OUT", "DRV", "IN", plain}},
        {"merge, second", {"merge", "OUT", "DRV", plain, "IN"}},
        {"combine", {"combine", "OUT", "DRV", "IN"}},
        {"combine, second band", {"combine", "OUT", "DRV", plain, "IN"}},
        {"calc", {"calc", "OUT", "DRV", "a + 1", "a=IN"}},
        {"calc, second input", {"calc", "OUT", "DRV", "a - b", "a=" + plain, "b=IN"}},
        {"classify", {"classify", "IN", "OUT", "DRV", "--range", "0:120:1", "--range", "120:200:2"}},
        {"slope", {"surface", "IN", "OUT", "DRV", "slope"}},
        {"viewshed", {"viewshed", "IN", "OUT", "DRV", "500300", "4000700", "300", "2"}},
        {"viewshed from a table", {"viewshedtable", "IN", "OUT", "DRV", observers, "300", "2"}},
    };

    const Contents before = Snapshot(dir);
    int runs = 0;
    for (const std::string& chain : chains)
        for (const Operation& op : operations)
        {
            SCOPED_TRACE(std::string(op.what) + " of " + chain);
            std::vector<std::string> words = op.words;
            for (std::string& w : words)
                for (const auto& [key, value] : std::map<std::string, std::string>{
                         {"IN", at(chain)}, {"OUT", a}, {"DRV", tiff->GetDescription()}})
                    if (w == key || (w.size() > key.size() + 1 && w.compare(2, std::string::npos, key) == 0 &&
                                     w[1] == '='))
                        w = w.substr(0, w.size() - key.size()) + value;
            const KXTestSupport::Ran ran = RunCommand(words);
            ++runs;
            EXPECT_EQ(ran.rc, 20128u) << ran.said;
            ASSERT_TRUE(Snapshot(dir) == before) << "a file of the folder changed: " << ran.said;
        }
    EXPECT_EQ(runs, int(chains.size() * operations.size()));
    // GDAL's side files of the raster a chain reads are that raster's whether they stand or not: a
    // file written at one would be read as its overviews, mask or metadata. An output at each name
    // (none of which exists; GDAL names them, beside the file every chain's list ends in) is
    // refused as an output onto the input itself, for every chain, whatever its depth.
    const std::vector<std::string> sideNames = GdalSideFileSuffixes(tiff);
    ASSERT_EQ(sideNames.size(), 3u) << "GDAL wrote no mask, overview and metadata files beside side.tif";
    for (const std::string& suffix : sideNames)
    {
        ASSERT_FALSE(fs::exists(a + suffix)) << suffix;
        for (const std::string& chain : chains)
            for (const Operation& op : operations)
            {
                // A writer of one input and one of an expression stand for the others: they share
                // the one probe.
                if (op.what != std::string("clip") && op.what != std::string("calc"))
                    continue;
                SCOPED_TRACE(std::string(op.what) + " of " + chain + " onto a.tif" + suffix);
                std::vector<std::string> words = op.words;
                for (std::string& w : words)
                    w = w == "IN"     ? at(chain)
                        : w == "OUT"  ? a + suffix
                        : w == "DRV"  ? tiff->GetDescription()
                        : w == "a=IN" ? "a=" + at(chain)
                                      : w;
                const KXTestSupport::Ran ran = RunCommand(words);
                EXPECT_EQ(ran.rc, 20128u) << ran.said;
                ASSERT_TRUE(Snapshot(dir) == before) << "a file of the folder changed: " << ran.said;
            }
    }
    // A copy keeps its source's extension: the top of a chain copied onto each virtual raster it
    // reads below it.
    for (const std::string& chain : chains)
        for (const std::string& file : below[chain])
        {
            SCOPED_TRACE("copy of " + chain + " onto " + file);
            const KXTestSupport::Ran ran = RunCommand({"copy", at(chain), file});
            EXPECT_EQ(ran.rc, 20128u) << ran.said;
            ASSERT_TRUE(Snapshot(dir) == before) << "a file of the folder changed: " << ran.said;
        }
}

} // namespace inputs_through_virtual_rasters
