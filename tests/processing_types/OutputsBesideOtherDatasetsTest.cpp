// Outputs beside the files of other datasets, as the command-line host runs them:
// - every kind of output path (the text grids of both versions, every operation that writes a TAB
//   table, a raster writer) named onto a file of another dataset made by GDAL or OGR (a
//   shapefile's ".prj", the table that places a GeoTIFF) is refused with 20124 and the folder
//   byte for byte as it was, while the same output lands in an empty folder;
// - two map lists sharing a band map: deleting or replacing one leaves the other reading in GDAL
//   as it did;
// - a raster of tiles whose header is not named ".mrf" (GDAL names its data and index files by
//   replacing the header name's last four characters): a copy opens in GDAL with the same cells,
//   and a delete leaves none of its files.
// Every expectation is what GDAL reads from the files.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "processing/ProcessingTestSupport.h"
#include "tests/support/InProcessCommand.h"
#include "tests/support/QuietGdalErrors.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace outputs_beside_other_datasets
{
using namespace ptest;
namespace fs = std::filesystem;

// The code of `kxraster <words>` run in this process, with what it said.
unsigned ToolResult(const std::vector<std::string>& words, std::string* said = nullptr)
{
    const KXTestSupport::Ran ran = KXTestSupport::RunCommand(words);
    if (said)
        *said = ran.said;
    return ran.rc;
}

// The names of the files that differ between two readings of a folder.
std::string Changed(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after)
{
    std::string names;
    for (const auto& [name, bytes] : before)
        if (!after.count(name) || after.at(name) != bytes)
            names += " " + name;
    for (const auto& [name, bytes] : after)
        if (!before.count(name))
            names += " +" + name;
    return names;
}

// A raster driver found by an extension of its files.
GDALDriver* DriverOfExtension(const std::string& ext, bool creates = true)
{
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        if (!d->GetMetadataItem(GDAL_DCAP_RASTER) || (creates && !d->GetMetadataItem(GDAL_DCAP_CREATECOPY)))
            continue;
        std::string all;
        for (const char* item : {GDAL_DMD_EXTENSION, GDAL_DMD_EXTENSIONS})
            if (const char* e = d->GetMetadataItem(item))
                all += std::string(" ") + e;
        std::istringstream words(all);
        for (std::string w; words >> w;)
            if (w == ext)
                return d;
    }
    return nullptr;
}

// A raster of `bands` bands of 4 x 3 Byte cells (band b holds `shift` + 10 * b + the cell's
// number) in memory, on a UTM 33 grid of 10 m cells from (500000, 4000000).
GDALDataset* Cells(int bands, int shift)
{
    GDALDriver* tiff = DriverOfExtension("tif");
    GDALDataset* ds = tiff->Create("/vsimem/outputs_beside_cells.tif", 4, 3, bands, GDT_Byte, nullptr);
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    ds->SetGeoTransform(gt);
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    ds->SetSpatialRef(&srs);
    for (int b = 1; b <= bands; ++b)
    {
        uint8_t cells[12];
        for (int i = 0; i < 12; ++i)
            cells[i] = uint8_t(shift + 10 * b + i);
        EXPECT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, 4, 3, cells, 4, 3, GDT_Byte, 0, 0), CE_None);
    }
    return ds;
}

bool Write(GDALDriver* d, const fs::path& path, int bands, const char* const* options = nullptr,
           int shift = 0)
{
    KXTestSupport::QuietGdalErrors quiet;
    GDALDataset* source = Cells(bands, shift);
    GDALDataset* out =
        d ? d->CreateCopy(path.c_str(), source, FALSE, const_cast<char**>(options), nullptr, nullptr)
          : nullptr;
    if (out)
        GDALClose(out);
    GDALClose(source);
    VSIUnlink("/vsimem/outputs_beside_cells.tif");
    return out != nullptr;
}

// What GDAL reads of a raster: size, georeferencing and every cell of every band.
std::string Reading(const fs::path& path)
{
    KXTestSupport::QuietGdalErrors quiet;
    RasterData r;
    if (!ReadRaster(path.string(), r))
        return "(does not open)";
    std::ostringstream t;
    t << r.columns << "x" << r.rows << " at " << r.gt[0] << " " << r.gt[3] << " cell " << r.gt[1];
    for (const std::vector<double>& band : r.values)
    {
        t << " |";
        for (double c : band)
            t << " " << c;
    }
    return t.str();
}

void EnsureDrivers()
{
    GDALAllRegister();
}

// Every output path of the tool named onto a shapefile's ".prj", the table that places a GeoTIFF,
// the header of a raster and the ".map" of a TAB table (for the outputs that are no tables):
// refused with 20124, nothing in the folder changed; the same run into an empty folder lands there.
TEST(OutputsBesideOtherDatasets, EveryOutputPathRefusesAFileOfAnotherDataset)
{
    EnsureDrivers();
    TempDir dir;
    GDALDriver* tiff = DriverOfExtension("tif");
    GDALDriver* shapes = nullptr;
    {
        GDALDriverManager* manager = GetGDALDriverManager();
        for (int i = 0; i < manager->GetDriverCount() && !shapes; ++i)
        {
            GDALDriver* d = manager->GetDriver(i);
            const char* e = d->GetMetadataItem(GDAL_DMD_EXTENSION);
            if (d->GetMetadataItem(GDAL_DCAP_VECTOR) && e && std::string(e) == "shp")
                shapes = d;
        }
    }
    ASSERT_TRUE(tiff && shapes);

    // The inputs: a raster and tables of points, lines and regions over it.
    const fs::path in = dir.path / "in";
    fs::create_directories(in);
    ASSERT_TRUE(Write(tiff, in / "in.tif", 1));
    ASSERT_TRUE(MakeTableOfFeatures(
        (in / "points.tab").string(),
        R"({"type":"Feature","properties":{"n":1},"geometry":{"type":"Point","coordinates":[500015,3999985]}})"));
    ASSERT_TRUE(MakeTableOfFeatures(
        (in / "lines.tab").string(),
        R"({"type":"Feature","properties":{"n":1},"geometry":{"type":"LineString","coordinates":[[500005,3999995],[500035,3999975]]}})"));
    ASSERT_TRUE(MakeTableOfFeatures(
        (in / "regions.tab").string(),
        R"({"type":"Feature","properties":{"n":1},"geometry":{"type":"Polygon","coordinates":[[[500001,3999971],[500039,3999971],[500039,3999999],[500001,3999999],[500001,3999971]]]}})"));

    // The folder: a shapefile "a" made by OGR, and a GeoTIFF "r" without georeferencing of its own,
    // placed by the table "r.tab" beside it, as GDAL reads it.
    const fs::path pristine = dir.path / "pristine";
    fs::create_directories(pristine);
    {
        KXTestSupport::QuietGdalErrors quiet;
        GDALDataset* ds = shapes->Create((pristine / "a.shp").c_str(), 0, 0, 0, GDT_Unknown, nullptr);
        ASSERT_TRUE(ds);
        OGRSpatialReference srs;
        srs.importFromEPSG(32633);
        ASSERT_TRUE(ds->CreateLayer("a", &srs, wkbPoint, nullptr));
        GDALClose(ds);
    }
    ASSERT_TRUE(fs::exists(pristine / "a.prj"));
    const char* baseline[] = {"PROFILE=BASELINE", nullptr};
    ASSERT_TRUE(Write(tiff, pristine / "r.tif", 1, baseline));
    fs::remove(pristine / "r.tif.aux.xml");
    WriteFile(pristine / "r.tab", "!table\n!version 300\n!charset Neutral\n\nDefinition Table\n"
                                  "  File \"r.tif\"\n  Type \"RASTER\"\n"
                                  "  (500000,4000000) (0,0) Label \"Pt 1\",\n"
                                  "  (500040,4000000) (4,0) Label \"Pt 2\",\n"
                                  "  (500000,3999970) (0,3) Label \"Pt 3\"\n"
                                  "  CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0\n"
                                  "  Units \"m\"\n");
    {
        KXTestSupport::QuietGdalErrors quiet;
        GDALDataset* r = GDALDataset::Open((pristine / "r.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        ASSERT_TRUE(r);
        double gt[6] = {};
        char** list = r->GetFileList();
        const bool listed = CSLFindString(list, (pristine / "r.tab").c_str()) >= 0;
        CSLDestroy(list);
        const bool placed = r->GetGeoTransform(gt) == CE_None && gt[0] == 500000 && gt[1] == 10;
        GDALClose(r);
        ASSERT_TRUE(listed && placed) << "GDAL does not place r.tif by r.tab";
    }
    // A raster of a header and a data file made by GDAL ("e.bil" and "e.hdr"), and a TAB table made
    // by OGR ("v.tab" with its "v.map").
    ASSERT_TRUE(Write(DriverOfExtension("bil"), pristine / "e.bil", 1));
    ASSERT_TRUE(fs::exists(pristine / "e.hdr"));
    ASSERT_TRUE(MakeTableOfFeatures(
        (pristine / "v.tab").string(),
        R"({"type":"Feature","properties":{"n":1},"geometry":{"type":"Point","coordinates":[500015,3999985]}})"));
    ASSERT_TRUE(fs::exists(pristine / "v.map"));

    const std::string raster = (in / "in.tif").string();
    const std::string points = (in / "points.tab").string(), lines = (in / "lines.tab").string(),
                      regions = (in / "regions.tab").string();
    struct Output
    {
        const char* what;
        std::vector<std::string> words; // OUT stands for the output path
        bool table = false;             // a TAB table, whose own ".map" would be "v.map" itself
    };
    const std::vector<Output> outputs = {
        {"text grid", {"exportgrid", raster, "OUT"}},
        {"text grid, version 2", {"exportgrid", raster, "OUT", "--v2"}},
        {"table of cells", {"exporttab", raster, "OUT"}, true},
        {"point inspection", {"pointinspection", points, "OUT", raster}, true},
        {"polygon inspection", {"polygoninspection", regions, "OUT", raster}, true},
        {"line inspection", {"lineinspection", lines, "OUT", raster}, true},
        {"cross-section table", {"xsectiontable", lines, raster, "OUT"}, true},
        {"line of sight",
         {"lineofsight", raster, "500005", "3999995", "2", "500035", "3999975", "2", "--output=OUT"},
         true},
        {"raster writer",
         {"clip", raster, "OUT", tiff->GetDescription(), "500000", "3999970", "500040", "4000000"}},
    };
    const auto argsFor = [](const Output& o, const fs::path& out)
    {
        std::vector<std::string> words = o.words;
        for (std::string& w : words)
            if (const size_t at = w.find("OUT"); at != std::string::npos)
                w.replace(at, 3, out.string());
        return words;
    };
    int refusedRuns = 0;
    for (const Output& o : outputs)
        for (const char* target : {"a.prj", "r.tab", "e.hdr", "v.map"})
        {
            if (o.table && std::string(target) == "v.map")
                continue;
            SCOPED_TRACE(std::string(o.what) + " onto " + target);
            // Where nothing stands, the output lands.
            const fs::path empty = dir.path / "empty";
            fs::remove_all(empty);
            fs::create_directories(empty);
            std::string said;
            ASSERT_EQ(ToolResult(argsFor(o, empty / target), &said), 0u) << said;
            ASSERT_TRUE(fs::exists(empty / target));
            // Beside the other dataset: refused, every file as it was.
            const fs::path folder = dir.path / "beside";
            fs::remove_all(folder);
            fs::copy(pristine, folder);
            const auto before = FolderBytes(folder);
            EXPECT_EQ(ToolResult(argsFor(o, folder / target), &said), 20124u) << said;
            EXPECT_EQ(Changed(before, FolderBytes(folder)), "") << "files of the folder changed";
            ++refusedRuns;
        }
    EXPECT_EQ(refusedRuns, int(outputs.size()) * 4 - 6);
}

// Two map lists of one folder sharing a band map (M reads L's third band): deleting L, or writing a
// new L over it, leaves M reading in GDAL as before.
TEST(OutputsBesideOtherDatasets, MapListsSharingABandMapStayReadable)
{
    EnsureDrivers();
    TempDir dir;
    GDALDriver* lists = DriverOfExtension("mpl");
    ASSERT_TRUE(lists);
    const fs::path pristine = dir.path / "pristine";
    fs::create_directories(pristine);
    ASSERT_TRUE(Write(lists, pristine / "L.mpl", 3));
    ASSERT_TRUE(Write(lists, pristine / "M.mpl", 3, nullptr, 100));
    // M's third band is L's: its list names L_band_3.mpr, and its own third map is gone.
    std::string list = ReadFile(pristine / "M.mpl");
    const size_t at = list.find("M_band_3.mpr");
    ASSERT_NE(at, std::string::npos) << list;
    list.replace(at, 1, "L");
    WriteFile(pristine / "M.mpl", list);
    for (const auto& e : fs::directory_iterator(pristine))
        if (e.path().filename().string().rfind("M_band_3.", 0) == 0)
            fs::remove(e.path());
    const std::string m = Reading(pristine / "M.mpl");
    ASSERT_NE(m.find("| 30 31"), std::string::npos) << "M does not read L's third band: " << m;

    // Another list of three bands, alone in its folder.
    const fs::path other = dir.path / "other";
    fs::create_directories(other);
    ASSERT_TRUE(Write(lists, other / "N.mpl", 3, nullptr, 50));
    const fs::path folder = dir.path / "folder";

    // Delete L: gone, M as it was.
    fs::copy(pristine, folder);
    std::string said;
    EXPECT_EQ(ToolResult({"delete", (folder / "L.mpl").string()}, &said), 0u) << said;
    EXPECT_FALSE(fs::exists(folder / "L.mpl"));
    EXPECT_EQ(Reading(folder / "M.mpl"), m) << "M lost its band with L";

    // Another list copied over L (its third band map would be L_band_3.mpr): either it lands and M
    // reads as it did, or it is refused as a file of another dataset (20124) with the folder as it
    // was.
    fs::remove_all(folder);
    fs::copy(pristine, folder);
    const auto before = FolderBytes(folder);
    const unsigned rc = ToolResult({"copy", (other / "N.mpl").string(), (folder / "L.mpl").string()}, &said);
    EXPECT_TRUE(rc == 0 || rc == 20124) << rc << " " << said;
    EXPECT_EQ(Reading(folder / "M.mpl"), m) << "M reads otherwise once L was replaced";
    if (rc != 0)
        EXPECT_EQ(Changed(before, FolderBytes(folder)), "");
}

// A raster of tiles whose header is "out.meta": GDAL keeps its cells in "out..<codec>" and
// "out..idx". A copy (under the same name and under another) and a rename open in GDAL with the
// same cells; a delete leaves no file of it.
TEST(OutputsBesideOtherDatasets, TilesOfAHeaderNotNamedAsItsFormatGoWithIt)
{
    EnsureDrivers();
    TempDir dir;
    GDALDriver* tiles = DriverOfExtension("mrf");
    ASSERT_TRUE(tiles);
    for (const char* codec : {"COMPRESS=DEFLATE", "COMPRESS=LERC"})
    {
        SCOPED_TRACE(codec);
        const fs::path source = dir.path / "source";
        fs::remove_all(source);
        fs::create_directories(source);
        const char* options[] = {codec, nullptr};
        ASSERT_TRUE(Write(tiles, source / "out.meta", 2, options));
        fs::remove(source / "out.meta.aux.xml");
        // What GDAL made: the header and two files named from it by its last four characters.
        std::set<std::string> made = FolderNames(source);
        ASSERT_EQ(made.size(), 3u);
        ASSERT_TRUE(made.count("out..idx"));
        const std::string expected = Reading(source / "out.meta");
        ASSERT_EQ(expected.find("does not open"), std::string::npos);

        for (const char* name : {"out.meta", "copy.meta"})
        {
            SCOPED_TRACE(name);
            const fs::path target = dir.path / "target";
            fs::remove_all(target);
            fs::create_directories(target);
            std::string said;
            ASSERT_EQ(ToolResult({"copy", (source / "out.meta").string(), (target / name).string()}, &said),
                      0u)
                << said;
            EXPECT_EQ(Reading(target / name), expected);
            EXPECT_EQ(FolderBytes(source).size(), 3u) << "the source changed";
        }

        // Renamed: all three files move, and the raster reads as it did.
        std::string said;
        EXPECT_EQ(
            ToolResult({"rename", (source / "out.meta").string(), (source / "moved.meta").string()}, &said),
            0u)
            << said;
        EXPECT_EQ(Reading(source / "moved.meta"), expected);
        for (const std::string& name : FolderNames(source))
            EXPECT_EQ(name.rfind("out.", 0), std::string::npos) << name << " stayed under the old name";
        EXPECT_EQ(ToolResult({"delete", (source / "moved.meta").string()}, &said), 0u) << said;
        EXPECT_EQ(FolderNames(source), std::set<std::string>{}) << "files of the raster were left";
    }
}

} // namespace outputs_beside_other_datasets
