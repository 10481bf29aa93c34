// What kxraster prints when a run fails or only checks, and what its help says of defaults: each
// message names what happened (the missing file, the folder that is not there, the corner that
// comes first, the line of a kernel file that is wrong), and a default in the help is what a run
// without the option does.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "processing/ProcessingTestSupport.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/ToolRuns.h"

using KXTestSupport::RunToolPrinting;
using ptest::MakeRaster;
using ptest::RasterData;
using ptest::ReadRaster;
using ptest::TempDir;

namespace
{

std::string Wkt2Of(int epsg)
{
    OGRSpatialReference srs;
    EXPECT_EQ(srs.importFromEPSG(epsg), OGRERR_NONE);
    char* wkt = nullptr;
    const char* options[] = {"FORMAT=WKT2_2019", "MULTILINE=NO", nullptr};
    srs.exportToWkt(&wkt, options);
    const std::string text = wkt ? wkt : "";
    CPLFree(wkt);
    return text;
}

// The stored bytes of every tile of band 1 of a GeoTIFF, where GDAL says they lie.
std::vector<std::string> StoredTiles(const std::string& path)
{
    std::vector<std::string> tiles;
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    EXPECT_TRUE(ds) << path;
    if (!ds)
        return tiles;
    GDALRasterBand* band = ds->GetRasterBand(1);
    int width = 0, height = 0;
    band->GetBlockSize(&width, &height);
    const std::string bytes = ptest::ReadFile(path);
    for (int y = 0; y < (ds->GetRasterYSize() + height - 1) / height; ++y)
        for (int x = 0; x < (ds->GetRasterXSize() + width - 1) / width; ++x)
        {
            const std::string at = std::to_string(x) + "_" + std::to_string(y);
            const char* offset = band->GetMetadataItem(("BLOCK_OFFSET_" + at).c_str(), "TIFF");
            const char* size = band->GetMetadataItem(("BLOCK_SIZE_" + at).c_str(), "TIFF");
            EXPECT_TRUE(offset && size) << path << " tile " << at;
            if (!offset || !size)
                return {};
            tiles.push_back(bytes.substr(std::stoull(offset), std::stoull(size)));
        }
    return tiles;
}

// The tiles GDAL's own GeoTIFF writer stores for the cells of `path`, tiled as it is, with the
// creation options given.
std::vector<std::string> TilesGdalWrites(const std::string& path, const std::string& copy,
                                         const std::vector<std::string>& options)
{
    GDALDatasetUniquePtr source(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    EXPECT_TRUE(source) << path;
    if (!source)
        return {};
    int width = 0, height = 0;
    source->GetRasterBand(1)->GetBlockSize(&width, &height);
    std::vector<std::string> words = {"-of", "GTiff",
                                      "-co", "TILED=YES",
                                      "-co", "BLOCKXSIZE=" + std::to_string(width),
                                      "-co", "BLOCKYSIZE=" + std::to_string(height)};
    for (const std::string& o : options)
        words.insert(words.end(), {"-co", o});
    char** list = nullptr;
    for (const std::string& w : words)
        list = CSLAddString(list, w.c_str());
    GDALTranslateOptions* translate = GDALTranslateOptionsNew(list, nullptr);
    CSLDestroy(list);
    GDALDatasetH out = GDALTranslate(copy.c_str(), source.get(), translate, nullptr);
    GDALTranslateOptionsFree(translate);
    EXPECT_NE(out, nullptr) << copy;
    GDALClose(out);
    return StoredTiles(copy);
}

} // namespace

// Each failure, and a check that passes, prints what happened: the path a missing input or an
// uncreatable output has, the verdict of a check as a plain line when it passes, why a text is no
// coordinate system this system reads, which corner of a rectangle comes first, what is wrong
// with a kernel file, and the volume's unit by name.
TEST(KXRasterMessages, EachMessageSaysWhatHappened)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeRaster(in, ptest::Kind::Float32Nodata, ptest::SmallGrid()); // x 1000..1600, y 8600..9000
    const std::string wkt2 = Wkt2Of(32633);
    ASSERT_EQ(wkt2.rfind("PROJCRS[", 0), 0u) << wkt2;
    std::ofstream(dir / "utm.prj") << wkt2 << "\n";
    std::ofstream(dir / "bad.txt") << "Name = \"x\"\nRows = 3\nColumns = three\nArray {\n1 2 3\n}\n";
    std::ofstream(dir / "short.txt") << "Rows = 3\nColumns = 3\nArray {\n1 2 3\n4 5 6\n}\n";
    const std::string d = dir.path.string();
    // What a run prints for the input gone.tif of the folder, which is not there.
    const std::string goneSaid = "kxraster: Error: The file does not exist. '" + d + "/gone.tif'";

    const struct
    {
        const char* what;
        std::string args;
        int status;
        std::vector<std::string> said;
        std::vector<std::string> notSaid = {};
    } cases[] = {
        {"a missing input",
         "clip " + d + "/none.tif " + d + "/o.tif GTiff 1100 8700 1400 8900",
         1,
         {"kxraster: Error: The file does not exist. '" + d + "/none.tif'", "result 20117:"}},
        {"a missing input among several",
         "calc " + d + "/o.tif GTiff 'a + b' a=" + in + " b=" + d + "/gone.tif",
         1,
         {"The file does not exist. '" + d + "/gone.tif'", "result 20117:"},
         {"'" + in + "'"}},
        {"an output in a missing folder",
         "resample " + in + " " + d + "/no/o.tif GTiff 20 20 nearest",
         1,
         {"kxraster: Error: The output file could not be created. '" + d + "/no/o.tif': the folder '" + d +
              "/no' does not exist",
          "result 20107:"}},
        {"a missing second surface",
         "volume " + in + " --second=" + d + "/gone.tif --side=both",
         1,
         {goneSaid, "result 20117:"}},
        {"a missing band source",
         "combine " + d + "/o.tif GTiff " + in + " " + d + "/gone.tif",
         1,
         {goneSaid, "result 20117:"}},
        {"a missing clip raster",
         "cliptoraster " + in + " " + d + "/gone.tif " + d + "/o.tif GTiff",
         1,
         {goneSaid, "result 20117:"}},
        {"a missing input of a clip to a raster",
         "cliptoraster " + d + "/gone.tif " + in + " " + d + "/o.tif GTiff",
         1,
         {goneSaid, "result 20117:"}},
        {"a copy into a missing folder",
         "copy " + in + " " + d + "/no/o.tif",
         1,
         {"kxraster: Error: The destination folder does not exist. '" + d + "/no'", "result 20125:"}},
        {"a viewshed into a missing folder",
         "viewshed " + in + " " + d + "/no/o.tif GTiff 1300 8800 300 2",
         1,
         {"kxraster viewshed: the output '" + d + "/no/o.tif' could not be created: the folder '" + d +
              "/no' does not exist",
          "result 20117:"}},
        {"a viewshed of a missing surface",
         "viewshed " + d + "/none.tif " + d + "/o.tif GTiff 1300 8800 300 2",
         1,
         {"kxraster: Error: The file does not exist. '" + d + "/none.tif'", "result 20117:"},
         {"could not be created"}},
        {"a missing observer table",
         "viewshedtable " + in + " " + d + "/o.tif GTiff " + d + "/gone.tab 300 2",
         1,
         {"kxraster viewshedtable: '" + d + "/gone.tab' does not exist", "result 20117:"},
         {"could not be created"}},
        {"a compression level without a codec",
         "clip " + in + " " + d + "/o.tif GTiff 1100 8700 1400 8900 --compression-level=0",
         1,
         {"kxraster clip: --compression-level: the compression level 0 is given without a codec: name one "
          "with --compression",
          "result 20001:"}},
        {"a check that passes",
         "calc " + d + "/o.tif GTiff 'a * 2' a=" + in + " --check",
         0,
         {"kxraster: The expressions are valid.", "result 0:"},
         {"Error"}},
        {"a check that fails",
         "calc " + d + "/o.tif GTiff 'a *' a=" + in + " --check",
         1,
         {"kxraster: Error: The expression is invalid.", "result 30006:"}},
        {"WKT2 text",
         "reproject " + in + " " + d + "/g.tif GTiff '" + wkt2 + "' 10 10 nearest",
         1,
         {"the text is WKT2 (PROJCRS[...), which is not read", "result 20001:"},
         {"describes no coordinate system"}},
        {"a WKT2 file",
         "reproject " + in + " " + d + "/g.tif GTiff @" + d + "/utm.prj 10 10 nearest",
         1,
         {"the text is WKT2 (PROJCRS[...), which is not read", "result 20001:"}},
        {"a PROJ string",
         "reproject " + in + " " + d + "/g.tif GTiff '+proj=utm +zone=33 +datum=WGS84' 10 10 nearest",
         1,
         {"PROJ strings are not read", "result 20001:"}},
        {"corners the other way round",
         "clip " + in + " " + d + "/o.tif GTiff 1100 8900 1400 8700",
         1,
         {"result 30002:",
          "kxraster clip: the corners are the other way round: the first (x1 y1) is the "
          "lower-left corner, the second (x2 y2) the upper-right one (here the first is above "
          "the second)"}},
        {"both corners the other way round",
         "clip " + in + " " + d + "/o.tif GTiff 1400 8900 1100 8700",
         1,
         {"result 30002:", "(here the first is right of and above the second)"}},
        {"a rectangle beside the raster",
         "clip " + in + " " + d + "/o.tif GTiff 5000 5000 6000 6000",
         1,
         {"result 30002:"},
         {"other way round"}},
        {"a missing kernel file",
         "filter " + in + " " + d + "/o.tif GTiff file " + d + "/none.txt",
         1,
         {"kxraster: Error: The filter kernel file cannot be read. '" + d +
              "/none.txt': the file does not exist",
          "result 30036:"}},
        {"a kernel file with a wrong key",
         "filter " + in + " " + d + "/o.tif GTiff file " + d + "/bad.txt",
         1,
         {"The filter kernel file cannot be read. '" + d +
              "/bad.txt': line 3: Columns needs the form Columns = N, a whole number from 1 to 4095",
          "result 30036:"}},
        {"a kernel file short of rows",
         "filter " + in + " " + d + "/o.tif GTiff file " + d + "/short.txt",
         1,
         {"'" + d + "/short.txt': the Array holds 2 complete rows of Rows = 3", "result 30036:"}},
        {"the volume's unit", "volume " + in + " --plane=0", 0, {"unit 7 (cubic meters)", "result 0:"}},
    };
    for (const auto& c : cases)
    {
        std::string printed;
        EXPECT_EQ(RunToolPrinting(c.args, printed), c.status) << c.what << "\n" << printed;
        for (const std::string& s : c.said)
            EXPECT_NE(printed.find(s), std::string::npos) << c.what << ": " << s << "\n" << printed;
        for (const std::string& s : c.notSaid)
            EXPECT_EQ(printed.find(s), std::string::npos) << c.what << ": " << s << "\n" << printed;
        // Nothing is left at an output of a run that failed.
        if (c.status != 0)
        {
            EXPECT_FALSE(std::filesystem::exists(dir / "o.tif")) << c.what;
        }
    }
}

// The help says what a command needs that its arguments do not show.
TEST(KXRasterMessages, HelpSaysWhatTheArgumentsDoNotShow)
{
    const struct
    {
        const char* command;
        std::vector<const char*> said;
        std::vector<const char*> notSaid;
    } cases[] = {
        {"classify", {"every --range then needs its LABEL", "MIN:MAX:VALUE::LABEL", "--other"}, {}},
        {"filter", {"Name = \"Sharpen\"", "Rows = 3", "Columns = 3", "Scalefactor", "Array {", "30036"}, {}},
        {"viewshed",
         {"(default band 1 of the first continuous field)", "a list of several bands is not read",
          "stands on a cell with a"},
         {"every band of every field"}},
        {"reproject", {"WKT2 and PROJ strings are not read"}, {}},
        {"clip",
         {"(lower left), in the raster's coordinates", "(default deflate",
          "the name default takes the driver's own codec: none in GeoTIFF",
          "or one without --compression, is refused"},
         {"preferences"}},
        {"combine", {"KX_MRR: GDAL drivers answer 30055"}, {}},
        {"volume", {"unit 7 (cubic meters)"}, {}},
    };
    for (const auto& c : cases)
    {
        std::string help;
        EXPECT_EQ(RunToolPrinting(std::string(c.command) + " --help", help), 0) << c.command;
        // The help wraps its lines: compare with the blanks of every wrap made single.
        help = std::regex_replace(help, std::regex("\\s+"), " ");
        for (const char* s : c.said)
            EXPECT_NE(help.find(s), std::string::npos) << c.command << ": " << s << "\n" << help;
        for (const char* s : c.notSaid)
            EXPECT_EQ(help.find(s), std::string::npos) << c.command << ": " << s << "\n" << help;
    }
}

// The defaults the help gives are what a run without the options does: the codec GDAL reads
// from the output is the one the help names, and the viewshed's surface stays band 1 of the
// first continuous field when the selection names several bands.
TEST(KXRasterMessages, HelpDefaultsAreWhatRunsDo)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeRaster(in, ptest::Kind::Float32Nodata, ptest::SmallGrid());
    std::string printed;
    ASSERT_EQ(RunToolPrinting("clip " + in + " " + dir / "c.tif GTiff 1100 8700 1400 8900", printed), 0)
        << printed;
    GDALAllRegister();
    std::string codec;
    {
        GDALDatasetUniquePtr ds(GDALDataset::Open((dir / "c.tif").c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        const char* c = ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
        ASSERT_NE(c, nullptr);
        codec = c;
    }
    std::string help;
    ASSERT_EQ(RunToolPrinting("clip --help", help), 0);
    help = std::regex_replace(help, std::regex("\\s+"), " ");
    std::smatch named;
    ASSERT_TRUE(std::regex_search(help, named, std::regex("--compression=NAME\\|CODE .*?\\(default (\\w+)")))
        << help;
    std::string shown = named[1];
    for (char& ch : shown)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(shown, codec);

    // A surface of two bands: the second a different terrain.
    const std::string two = dir / "two.tif";
    {
        RasterData first;
        ASSERT_TRUE(ReadRaster(in, first));
        GDALDatasetUniquePtr src(GDALDataset::Open(in.c_str(), GDAL_OF_RASTER));
        GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            two.c_str(), first.columns, first.rows, 2, GDT_Float32, nullptr));
        ASSERT_TRUE(src && ds);
        ds->SetGeoTransform(first.gt);
        ds->SetSpatialRef(src->GetSpatialRef());
        for (int b = 1; b <= 2; ++b)
        {
            std::vector<float> v(first.values[0].size());
            for (size_t i = 0; i < v.size(); ++i)
                v[i] = first.valid[0][i] ? float(b == 1 ? first.values[0][i] : 400 - 3 * first.values[0][i])
                                         : -9999.0f;
            ds->GetRasterBand(b)->SetNoDataValue(-9999);
            ASSERT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, first.columns, first.rows, v.data(),
                                                     first.columns, first.rows, GDT_Float32, 0, 0),
                      CE_None);
        }
    }
    const std::string observer = " GTiff 1300 8800 300 2";
    const struct
    {
        const char* selection;
        bool sameAsDefault;
    } selections[] = {{"", true}, {" --bands 2,1", true}, {" --band 2", false}};
    RasterData standard;
    int i = 0;
    for (const auto& s : selections)
    {
        const std::string out = dir / ("v" + std::to_string(i++) + ".tif");
        ASSERT_EQ(RunToolPrinting("viewshed " + two + " " + out + observer + s.selection, printed), 0)
            << s.selection << "\n"
            << printed;
        RasterData seen;
        ASSERT_TRUE(ReadRaster(out, seen)) << s.selection;
        if (i == 1)
            standard = seen;
        EXPECT_EQ(seen.values == standard.values, s.sameAsDefault) << s.selection;
    }
}

// The compression options store what the help says: without them the default codec at the
// level the help names, with --compression alone the codec's own level (GDAL's default for it),
// a level of 0 the same, a level given that level, and the name default the driver's own codec
// (none in GeoTIFF). GDAL's writer, fed the output's cells with the same tiling, stores the
// same bytes when codec and level are the ones asked for.
TEST(KXRasterMessages, CompressionIsWhatTheHelpSays)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif";
    ASSERT_EQ(ptest::RunCommand("/usr/bin/python3 '" + std::string(KX_SOURCE_DIR) +
                                "/scripts/make_sample_dem.py' '" + dem + "'"),
              0);
    std::string help;
    ASSERT_EQ(RunToolPrinting("clip --help", help), 0);
    help = std::regex_replace(help, std::regex("\\s+"), " ");
    std::smatch named;
    ASSERT_TRUE(std::regex_search(
        help, named, std::regex("--compression-level=N .*?\\(default (\\d+) with the default codec")))
        << help;
    const std::string level = named[1];
    ASSERT_NE(help.find("the name default takes the driver's own codec: none in GeoTIFF"), std::string::npos)
        << help;

    GDALAllRegister();
    const struct
    {
        const char* options;
        const char* codec; // as GDAL names it; null: none
        std::vector<std::string> gdal;
    } cases[] = {
        {"", "DEFLATE", {"COMPRESS=DEFLATE", "ZLEVEL=" + level}},
        {" --compression=deflate", "DEFLATE", {"COMPRESS=DEFLATE"}},
        {" --compression=deflate --compression-level=0", "DEFLATE", {"COMPRESS=DEFLATE"}},
        {" --compression=deflate --compression-level=3", "DEFLATE", {"COMPRESS=DEFLATE", "ZLEVEL=3"}},
        {" --compression=zstd", "ZSTD", {"COMPRESS=ZSTD"}},
        {" --compression=zstd --compression-level=1", "ZSTD", {"COMPRESS=ZSTD", "ZSTD_LEVEL=1"}},
        {" --compression=default", nullptr, {"COMPRESS=NONE"}},
    };
    int k = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options);
        const std::string out = dir / ("c" + std::to_string(k) + ".tif");
        const std::string copy = dir / ("g" + std::to_string(k++) + ".tif");
        std::string printed;
        ASSERT_EQ(
            RunToolPrinting("clip " + dem + " " + out + " GTiff 503000 5193000 509000 5198000" + c.options,
                            printed),
            0)
            << printed;
        {
            GDALDatasetUniquePtr ds(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
            ASSERT_TRUE(ds);
            const char* codec = ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
            EXPECT_EQ(codec ? std::string(codec) : "none", c.codec ? c.codec : "none");
        }
        const std::vector<std::string> tiles = StoredTiles(out);
        ASSERT_GT(tiles.size(), 1u);
        EXPECT_TRUE(tiles == TilesGdalWrites(out, copy, c.gdal));
    }
    // The levels compared give other bytes on these cells: a wrong level would be seen.
    const std::string clipped = dir / "c0.tif";
    EXPECT_FALSE(TilesGdalWrites(clipped, dir / "l1.tif", {"COMPRESS=DEFLATE", "ZLEVEL=" + level}) ==
                 TilesGdalWrites(clipped, dir / "l2.tif", {"COMPRESS=DEFLATE"}));
    EXPECT_FALSE(TilesGdalWrites(clipped, dir / "l3.tif", {"COMPRESS=DEFLATE", "ZLEVEL=3"}) ==
                 TilesGdalWrites(clipped, dir / "l4.tif", {"COMPRESS=DEFLATE"}));
    EXPECT_FALSE(TilesGdalWrites(clipped, dir / "l5.tif", {"COMPRESS=ZSTD", "ZSTD_LEVEL=1"}) ==
                 TilesGdalWrites(clipped, dir / "l6.tif", {"COMPRESS=ZSTD"}));
}
