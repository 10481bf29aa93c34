// What GDAL's own tools read from the empty cells of the engine's outputs, run through kxraster on
// the sample DEM (nodata -9999, 697 empty cells): every operation whose empty cells live in a mask
// (the calculator, volume's per-cell raster, clip to a raster, vector to grid, and every output of
// classes) declares a nodata value that its empty cells hold and no valid cell holds, so that
// GetNoDataValue, gdalinfo -stats and gdaldem see what the mask says; an empty cell of classes
// names no class. Outputs that a format cannot keep are refused, with nothing left behind and a
// text that says what the driver takes or why; a codec asked for reaches the formats written by
// copy that offer it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "ProcessingTestSupport.h"
#include "tests/support/CommandText.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;
using KXTestSupport::Quoted;

// A namespace of its own: the test programs compile their sources in batches.
namespace empty_cells_in_gdal
{

const std::string kCheck =
    "/usr/bin/python3 " + std::string(KX_SOURCE_DIR) + "/tests/processing/empty_cells_reference.py";
const std::string kTables = "/usr/bin/python3 " + std::string(KX_SOURCE_DIR) +
                            "/tests/processing_vectortogrid/vectortogrid_reference.py";

std::string Kx(const std::string& args)
{
    return KXTestSupport::ToolPath() + " " + args + " --quiet";
}

using KXTestSupport::Words;

double Number(const std::map<std::string, std::string>& words, const std::string& name)
{
    const auto it = words.find(name);
    return it == words.end() || it->second == "none" ? NAN : std::stod(it->second);
}

// The first "<name>=<number>" gdalinfo prints after `after`.
double GdalinfoNumber(const std::string& text, const std::string& name)
{
    const size_t at = text.find(name + "=");
    return at == std::string::npos ? NAN : std::stod(text.substr(at + name.size() + 1));
}

struct EmptyCase
{
    const char* what;
    std::string args;           // "{}" stands for the output
    bool classes = false;       // an output of classes
    double nodata = NAN;        // the nodata value expected, NaN for any free one
    bool sameEmptyAsDem = true; // its empty cells are the DEM's
    bool slopeAsDem = false;    // gdaldem slope reads the DEM's slopes from it
    GDALDataType type = GDT_Unknown;
};

// The GDAL driver that copies rasters into files of that extension (its own, else the first it
// lists); with `copyOnly`, one that cannot create them in place (the cloud-optimised GeoTIFF is
// the ".tif" driver that only copies). Empty when GDAL has none.
std::string CopyDriverOf(const std::string& extension, bool copyOnly)
{
    GDALAllRegister();
    for (int i = 0; i < GetGDALDriverManager()->GetDriverCount(); ++i)
    {
        GDALDriver* d = GetGDALDriverManager()->GetDriver(i);
        const char* own = d->GetMetadataItem(GDAL_DMD_EXTENSION);
        std::string ext = own ? own : "";
        if (ext.empty())
            if (const char* listed = d->GetMetadataItem(GDAL_DMD_EXTENSIONS))
                ext = std::string(listed).substr(0, std::string(listed).find(' '));
        if (ext == extension && d->GetMetadataItem(GDAL_DCAP_RASTER) &&
            d->GetMetadataItem(GDAL_DCAP_CREATECOPY) && !(copyOnly && d->GetMetadataItem(GDAL_DCAP_CREATE)))
            return d->GetDescription();
    }
    return std::string();
}

// The sample DEM in the folder.
std::string SampleDem(const TempDir& dir)
{
    const std::string dem = dir / "dem.tif";
    EXPECT_EQ(
        RunCommand("/usr/bin/python3 " + std::string(KX_SOURCE_DIR) + "/scripts/make_sample_dem.py " + dem),
        0);
    return dem;
}

// Runs every case into out<k>.tif and checks what GDAL's tools read of its empty cells.
void ExpectGdalReadsTheEmptyCells(const TempDir& dir, const std::string& dem,
                                  const std::vector<EmptyCase>& cases)
{
    // Every output first, then what GDAL reads of them all in one pass of the checker.
    std::string outputs, pairs;
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const EmptyCase& c = cases[k];
        const std::string out = dir / ("out" + std::to_string(k) + ".tif");
        std::string args = c.args;
        args.replace(args.find("{}"), 2, out);
        ASSERT_EQ(RunCommand(Kx(args)), 0) << c.what << ": " << args;
        outputs += " " + out + (c.sameEmptyAsDem ? ":" + dem : std::string());
        if (c.slopeAsDem)
            pairs += " " + out + ":" + dem;
    }
    std::istringstream reads(CaptureOutput(kCheck + " cells" + outputs));
    std::istringstream slopes(CaptureOutput(kCheck + " slope" + pairs));
    GDALAllRegister();
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const EmptyCase& c = cases[k];
        SCOPED_TRACE(c.what);
        const std::string out = dir / ("out" + std::to_string(k) + ".tif");
        {
            GDALDatasetUniquePtr ds(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
            ASSERT_TRUE(ds);
            EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), c.type);
        }
        std::string line;
        std::getline(reads, line);
        const auto read = Words(line);
        const double nodata = Number(read, "nodata");
        ASSERT_FALSE(std::isnan(nodata)) << "no nodata value: " << line;
        if (!std::isnan(c.nodata))
        {
            EXPECT_EQ(nodata, c.nodata);
        }
        EXPECT_GT(Number(read, "empty"), 0);
        EXPECT_EQ(Number(read, "unmarked"), 0) << "empty cells that hold a value";
        EXPECT_EQ(Number(read, "marked"), 0) << "valid cells that read as empty";
        if (c.sameEmptyAsDem)
        {
            EXPECT_EQ(Number(read, "moved"), 0) << "cells empty in the DEM or the output only";
        }
        if (c.classes)
        {
            // An empty cell names no class: the attribute table has no row for the nodata value.
            EXPECT_GT(Number(read, "rows"), 0);
            EXPECT_EQ(Number(read, "row"), -1);
        }
        // gdalinfo's statistics, which know the nodata value alone, are numpy's over the valid cells.
        const std::string stats = CaptureOutput("gdalinfo -stats " + out);
        EXPECT_NEAR(GdalinfoNumber(stats, "Minimum"), Number(read, "min"), 5e-4) << stats;
        EXPECT_NEAR(GdalinfoNumber(stats, "Maximum"), Number(read, "max"), 5e-4) << stats;
        if (c.slopeAsDem)
        {
            // gdaldem's slopes of the output are the DEM's own.
            std::getline(slopes, line);
            const auto slope = Words(line);
            EXPECT_EQ(Number(slope, "differ"), 0) << line;
            EXPECT_NEAR(Number(slope, "max"), Number(slope, "other"), 1e-6) << line;
        }
    }
}

TEST(EmptyCellsInGdal, EveryOperationMarksItsEmptyCellsForGdalsTools)
{
    TempDir dir;
    const std::string dem = SampleDem(dir), regions = dir / "regions.tab";
    ASSERT_EQ(RunCommand(kTables + " table " + Quoted(regions) + " 32633 regions"), 0);
    ExpectGdalReadsTheEmptyCells(
        dir, dem,
        {
            {"calculator", "calc {} GTiff 'a + 1' a=" + dem, false, -9999, true, true, GDT_Float32},
            {"calculator whose results take the input nodata value",
             "calc {} GTiff 'if a > 600 then -9999 else a endif' a=" + dem, false, NAN, true, false,
             GDT_Float32},
            {"calculator into bytes", "calc {} GTiff 'a > 500' a=" + dem + " --data-type=Byte", false, 255,
             true, false, GDT_Byte},
            {"per-cell volumes", "volume " + dem + " --plane=450 --side=above --output={}", false, -9999,
             false, false, GDT_Float32},
            {"clip to a raster", "cliptoraster " + dem + " " + dem + " {} GTiff", false, -9999, true, true,
             GDT_Float32},
            {"vector to grid of a numeric column",
             "vectortogrid " + regions + " {} GTiff 10 10 attribute --column 2 --null-outside", false,
             -FLT_MAX, false, false, GDT_Float32},
        });
}

// Outputs of classes: an empty cell holds a number past the class records, which names no class,
// and a band the classes would fill is widened.
TEST(EmptyClassesInGdal, EveryOutputOfClassesMarksItsEmptyCellsPastItsClasses)
{
    TempDir dir;
    const std::string dem = SampleDem(dir), regions = dir / "regions.tab";
    ASSERT_EQ(RunCommand(kTables + " table " + Quoted(regions) + " 32633 regions"), 0);
    const std::string two = " --range 0:450:1:ff0000:Low --range 450:1000:2:00ff00:High";
    const std::string zones = dir / "zones.tif";
    ASSERT_EQ(RunCommand(Kx("classify " + dem + " " + zones + " GTiff --classified" + two)), 0);
    // Two inputs of 128 classes each, which merge into 256: they fill a Byte band.
    std::string lows, highs;
    for (int k = 0; k < 128; ++k)
    {
        const std::string range = " --range " + std::to_string(375 + 3 * k) + ":" +
                                  std::to_string(378 + 3 * k) + ":" + std::to_string(k + 1) + ":102030:";
        lows += range + "Low" + std::to_string(k);
        highs += range + "High" + std::to_string(k);
    }
    const std::string low = dir / "low.tif", high = dir / "high.tif";
    ASSERT_EQ(RunCommand(Kx("classify " + dem + " " + low + " GTiff --classified" + lows)), 0);
    ASSERT_EQ(RunCommand(Kx("classify " + dem + " " + high + " GTiff --classified" + highs)), 0);
    // A Byte input of 256 classes with an empty first column: reclassified into 256 new classes.
    const std::string full = dir / "full.tif";
    ASSERT_EQ(RunCommand(kCheck + " classes " + full), 0);
    std::string entries;
    for (int k = 1; k <= 256; ++k)
        entries +=
            " --entry " + std::to_string(k) + "=" + std::to_string(k - 1) + ":405060:New" + std::to_string(k);
    const std::vector<EmptyCase> cases = {
        {"classify", "classify " + dem + " {} GTiff --classified" + two, true, 255, true, false, GDT_Byte},
        {"reclassify", "reclassify " + zones + " {} GTiff --entry 1=10:ff0000:Low --entry 2=20:00ff00:High",
         true, 255, true, false, GDT_Byte},
        {"reclassify into 256 classes", "reclassify " + full + " {} GTiff" + entries, true, 65535, false,
         false, GDT_UInt16},
        {"merge of classified inputs", "merge {} GTiff " + zones + " " + low, true, 255, true, false,
         GDT_Byte},
        {"merge into 256 classes", "merge {} GTiff " + low + " " + high, true, 65535, true, false,
         GDT_UInt16},
        {"vector to grid of classes",
         "vectortogrid " + regions + " {} GTiff 10 10 attribute --classified --column 1 --null-outside", true,
         4294967295.0, false, false, GDT_UInt32},
        {"viewshed", "viewshed " + dem + " {} GTiff 503000 5195000 3000 2 --classified", true, 65535, true,
         false, GDT_UInt16},
        {"calculator with two classes", "calc {} GTiff 'a > 500' a=" + dem + " --type=classified", true,
         65535, true, false, GDT_UInt16},
    };
    ExpectGdalReadsTheEmptyCells(dir, dem, cases);
    // A lake cell as gdallocationinfo reads it: the nodata value, which no class owns.
    const auto classify = std::find_if(cases.begin(), cases.end(),
                                       [](const EmptyCase& c) { return std::string(c.what) == "classify"; });
    const std::string lake =
        CaptureOutput("gdallocationinfo -valonly " +
                      dir / ("out" + std::to_string(classify - cases.begin()) + ".tif") + " 35 236");
    EXPECT_EQ(std::stod(lake), 255.0);
}

// Outputs the format cannot keep are refused before anything stays at the output path, with a
// text that says why: a lossy format for an output with empty cells, a codec or level the driver
// does not take, classes in a format without class tables.
TEST(EmptyCellsInGdal, OutputsTheFormatCannotKeepAreRefused)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif";
    ASSERT_EQ(
        RunCommand("/usr/bin/python3 " + std::string(KX_SOURCE_DIR) + "/scripts/make_sample_dem.py " + dem),
        0);
    struct Refusal
    {
        const char* what;
        std::string args; // "{}" stands for the output folder
        int code;
        std::vector<std::string> says;
        std::vector<std::string> saysNot = {};
    };
    const std::string classify = "classify " + dem + " {}/out GTiff --classified --range 0:450:1:ff0000:Low";
    const std::string cog = CopyDriverOf("tif", true), png = CopyDriverOf("png", false),
                      rgb = dir / "rgb.tif";
    ASSERT_FALSE(cog.empty());
    ASSERT_FALSE(png.empty());
    MakeRaster(rgb, Kind::Rgb, SmallGrid());
    std::vector<Refusal> cases = {
        {"a lossy format with empty cells",
         "calc {}/bn.jpg JPEG 'a > 500' a=" + dem + " --data-type=Byte",
         21009,
         {"is lossy and keeps no nodata value", "the output's empty cells cannot be kept"}},
        {"an image with empty cells in a copy asked for jpeg",
         "clip " + rgb + " {}/k.tif " + cog + " 1100 8700 1300 8900 --keep-extent --compression=jpeg",
         21009,
         {"written with the jpeg codec is lossy", "the output's empty cells cannot be kept"}},
        {"a codec the cloud-optimised copy does not write",
         "calc {}/c.tif " + cog + " a a=" + dem + " --compression=packbits",
         20001,
         {"codec 5 (packbits) is not one the driver " + cog + " writes", "deflate (1, levels 1-9)"},
         {"packbits (5)"}},
        {"a codec in a format that writes in its own way",
         "calc {}/p.png " + png + " 'a > 500' a=" + dem + " --data-type=Byte --compression=lzma",
         20001,
         {"codec 4 (lzma) is not one the driver " + png + " writes", "takes no codec or level"}},
        {"jpeg for cells of values",
         "calc {}/f.tif GTiff a a=" + dem + " --compression=jpeg",
         20001,
         {"codec 6 (jpeg) is for image fields only", "deflate (1, levels 1-9)"}},
        {"a codec GeoTIFF does not write",
         "calc {}/f.tif GTiff a a=" + dem + " --compression=lz4",
         20001,
         {"codec 7 (lz4) is not one the driver GTiff writes", "lzw (2)"}},
        {"a level without a codec",
         "calc {}/f.tif GTiff a a=" + dem + " --compression-level=99",
         20001,
         {"compression level 99", "without a codec"}},
        {"a level the codec does not take",
         "calc {}/f.tif GTiff a a=" + dem +
             " --compression=deflate "
             "--compression-level=99",
         20001,
         {"compression level 99", "takes 1-9"}},
    };
    // Classes in every format that keeps no class table, each found by its extension.
    for (const char* extension : {"tif", "img", "nc", "png", "jpg", "asc", "gpkg"})
        if (const std::string driver = CopyDriverOf(extension, std::string(extension) == "tif");
            !driver.empty())
        {
            std::string args = classify;
            args.replace(args.find(" GTiff"), 6, " " + driver);
            args.replace(args.find("/out"), 4, std::string("/out.") + extension);
            cases.push_back({extension, args, 21008, {"cannot keep the class table"}});
        }
    ASSERT_EQ(cases.size(), 15u) << "a format of the list is not built into this GDAL";
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const Refusal& c = cases[k];
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = dir.path / ("run" + std::to_string(k));
        std::filesystem::create_directories(folder);
        std::string args = c.args;
        args.replace(args.find("{}"), 2, folder.string());
        int status = 0;
        const std::string said = KXTestSupport::CommandOutput(Kx(args) + " 2>&1", &status);
        EXPECT_NE(status, 0);
        EXPECT_NE(said.find("result " + std::to_string(c.code) + ":"), std::string::npos) << said;
        for (const std::string& text : c.says)
        {
            EXPECT_NE(said.find(text), std::string::npos) << said;
        }
        for (const std::string& text : c.saysNot)
        {
            EXPECT_EQ(said.find(text), std::string::npos) << said;
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "something was left";
    }
}

// The compression GDAL reads of a raster (the COMPRESSION item gdalinfo shows among the image
// structure metadata), empty when it names none.
std::string GdalCompression(const std::string& path)
{
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    const char* compression = ds ? ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE") : nullptr;
    return compression ? compression : "";
}

// The bytes of the first band's tiles as GDAL's GeoTIFF reader lists them.
int64_t TileBytes(const std::string& path)
{
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    if (!ds)
        return -1;
    GDALRasterBand* band = ds->GetRasterBand(1);
    int width = 0, height = 0;
    band->GetBlockSize(&width, &height);
    int64_t bytes = 0;
    for (int y = 0; y * height < ds->GetRasterYSize(); ++y)
        for (int x = 0; x * width < ds->GetRasterXSize(); ++x)
        {
            const char* size = band->GetMetadataItem(CPLSPrintf("BLOCK_SIZE_%d_%d", x, y), "TIFF");
            if (!size)
                return -1;
            bytes += std::stoll(size);
        }
    return bytes;
}

// A codec asked for reaches the copy formats that offer it: the cloud-optimised GeoTIFF is written
// with that codec and level as gdal_translate writes the same cells, from our output without
// compression, with the format's own options for them (the compression GDAL reads and the tiles'
// bytes, which the level changes); without --compression it keeps the format's own default.
TEST(CopyCodecsInGdal, TheCloudOptimisedCopyIsWrittenWithTheCodecAskedFor)
{
    TempDir dir;
    const std::string dem = SampleDem(dir), rgb = dir / "rgb.tif", cog = CopyDriverOf("tif", true);
    ASSERT_FALSE(cog.empty());
    MakeRaster(rgb, Kind::Rgb, SmallGrid());
    const std::string values = "calc {} " + cog + " 'a + 1' a=" + dem,
                      image = "clip " + rgb + " {} " + cog + " 1000 8600 1600 9000";
    // The cells of each kind of output without compression, which GDAL's copies are made from.
    std::map<std::string, std::string> plain;
    for (const std::string& command : {values, image})
    {
        plain[command] = dir / ("plain" + std::to_string(plain.size()) + ".tif");
        std::string args = command;
        args.replace(args.find("{}"), 2, plain[command]);
        ASSERT_EQ(RunCommand(Kx(args + " --compression=none")), 0) << args;
        EXPECT_EQ(GdalCompression(plain[command]), "");
    }
    struct Asked
    {
        std::string command; // "{}" stands for the output
        std::string ours;    // kxraster's options
        std::string gdal;    // the format's creation options for the same
        std::string level;   // the format's level option, when a level is asked for
    };
    const Asked cases[] = {
        {values, "", "", ""},
        {values, "--compression=deflate --compression-level=1", "-co COMPRESS=DEFLATE", "-co LEVEL=1"},
        {values, "--compression=lzw", "-co COMPRESS=LZW", ""},
        {values, "--compression=zstd", "-co COMPRESS=ZSTD", ""},
        {values, "--compression=lzma --compression-level=1", "-co COMPRESS=LZMA", "-co LEVEL=1"},
        {image, "--compression=jpeg --compression-level=8", "-co COMPRESS=JPEG", "-co QUALITY=80"},
    };
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        const Asked& c = cases[k];
        SCOPED_TRACE(c.ours);
        const std::string out = dir / ("c" + std::to_string(k) + ".tif"),
                          ref = dir / ("r" + std::to_string(k) + ".tif");
        std::string args = c.command;
        args.replace(args.find("{}"), 2, out);
        ASSERT_EQ(RunCommand(Kx(args + " " + c.ours)), 0);
        const std::string translate = "gdal_translate -q -of " + cog + " " + c.gdal + " ";
        ASSERT_EQ(RunCommand(translate + c.level + " " + plain[c.command] + " " + ref), 0);
        const std::string compression = GdalCompression(out);
        EXPECT_EQ(compression, GdalCompression(ref));
        if (const size_t at = c.gdal.find("COMPRESS="); at != std::string::npos)
        {
            EXPECT_NE(compression.find(c.gdal.substr(at + 9)), std::string::npos) << compression;
        }
        EXPECT_EQ(TileBytes(out), TileBytes(ref));
        EXPECT_GT(TileBytes(out), 0);
        if (!c.level.empty())
        {
            // The level changes the tiles: the codec's default level would not give the same.
            const std::string other = dir / ("d" + std::to_string(k) + ".tif");
            ASSERT_EQ(RunCommand(translate + plain[c.command] + " " + other), 0);
            EXPECT_NE(TileBytes(out), TileBytes(other));
        }
    }
}

} // namespace empty_cells_in_gdal
