// Classified outputs as GDAL and other programs see them: every operation that writes classes
// (classify, reclassify, merge, vector to grid, viewshed, the calculator's two classes, a clip of a
// classified raster) leaves a raster attribute table, category names and, on Byte and UInt16
// bands, a colour table that agree with our own class table record for record, and whose
// "Index" ties each cell value to its class; gdalinfo shows them. The ".aux.xml" that holds them
// belongs to the output's set: a kill or a full disk (also one that only the side file meets)
// leaves the older raster with its own side file.
#include <gtest/gtest.h>

#include <gdal_rat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "ProcessingTestSupport.h"
#include "processing/run/HostLibrary.h"
#include "tests/support/CommandText.h"
#include "tests/support/KillMidRun.h"
#include "tests/support/ToolRuns.h"
#include "vort/file/OutputFiles.h"

using namespace ptest;
using KXTestSupport::Quoted;

namespace
{
const std::string kTables = "/usr/bin/python3 " + std::string(KX_SOURCE_DIR) +
                            "/tests/processing_vectortogrid/vectortogrid_reference.py";

int Kx(const std::string& args)
{
    return RunCommand(KXTestSupport::ToolPath() + " " + args + " --quiet");
}

// One class as our own class table holds it, decoded here from the host's cells.
struct OurClass
{
    bool hasValue = false;
    uint64_t value = 0;
    std::string label;
    bool hasColour = false;
    int rgb[3] = {0, 0, 0};
};

bool IsText(uint32_t type)
{
    return type >= 80 && type <= 84;
}

// Our class table of field 0, read through the host as the operations read it.
std::vector<OurClass> OurClasses(const std::string& path)
{
    std::vector<OurClass> out;
    std::shared_ptr<IRasterOpsFactory> factory;
    EXPECT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    if (!factory)
        return out;
    auto api = factory->CreateRasterOps();
    uint32_t id = kNoId, columns = 0, records = 0;
    EXPECT_EQ(api->OpenRaster(U(path).c_str(), &id, 1, 0), 0);
    if (id == kNoId)
        return out;
    EXPECT_EQ(api->GetClassTableColumnCount(id, 0, &columns), 0);
    EXPECT_EQ(api->GetClassTableRecordCount(id, 0, &records), 0);
    std::vector<uint32_t> kinds(columns), types(columns);
    for (uint32_t c = 0; c < columns; ++c)
    {
        api->GetClassTableColumnKind(id, 0, c, &kinds[c]);
        api->GetClassTableColumnType(id, 0, c, &types[c]);
    }
    int labelColumn = -1;
    for (uint32_t c = 0; c < columns && labelColumn < 0; ++c)
        if (kinds[c] == ClassTableColumnLabel)
            labelColumn = int(c);
    for (uint32_t c = 0; c < columns && labelColumn < 0; ++c)
        if (IsText(types[c]) && kinds[c] != ClassTableColumnPackedColour)
            labelColumn = int(c);
    out.resize(records);
    for (uint32_t r = 0; r < records; ++r)
        for (uint32_t c = 0; c < columns; ++c)
        {
            void* v = nullptr;
            uint32_t type = 0, size = 0;
            if (api->ReadClassTableCell(id, 0, c, r, &v, &type, &size) != 0)
                continue;
            const auto* b = static_cast<const uint8_t*>(v);
            OurClass& k = out[r];
            if (kinds[c] == ClassTableColumnValue && !k.hasValue && size && size <= 8 && type >= 30 &&
                type <= 33)
            {
                k.value = 0;
                std::memcpy(&k.value, b, size);
                k.hasValue = true;
            }
            else if (int(c) == labelColumn && IsText(type))
                k.label.assign(reinterpret_cast<const char*>(b),
                               strnlen(reinterpret_cast<const char*>(b), size));
            else if (kinds[c] == ClassTableColumnPackedColour && size >= 3)
            {
                const bool packed = type == 111 || type == 112; // blue, green, red
                for (int i = 0; i < 3; ++i)
                    k.rgb[i] = b[packed ? 2 - i : i];
                k.hasColour = true;
            }
            else if (kinds[c] >= ClassTableColumnRed && kinds[c] <= ClassTableColumnBlue && size >= 1)
            {
                k.rgb[kinds[c] - ClassTableColumnRed] = b[0];
                k.hasColour = true;
            }
            api->FreeBuffer(v);
        }
    api->CloseRaster(id, RasterCloseFlags::kInput, 0);
    return out;
}

// What GDAL shows of the output's classes agrees with our class table, record for record.
// `value` gives the class value the operation's rule assigns to record r.
void ExpectGdalShowsOurClasses(const std::string& path, const std::function<uint64_t(int)>& value,
                               size_t expectedRecords, GDALDataType expectedType)
{
    const std::vector<OurClass> ours = OurClasses(path);
    ASSERT_EQ(ours.size(), expectedRecords);
    ASSERT_TRUE(std::filesystem::exists(path + ".aux.xml"));
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    GDALRasterBand* band = ds->GetRasterBand(1);
    EXPECT_EQ(band->GetRasterDataType(), expectedType);
    const GDALRasterAttributeTable* rat = band->GetDefaultRAT();
    char** categories = band->GetCategoryNames();
    const GDALColorTable* colours = band->GetColorTable();
    if (!rat)
    {
        GDALClose(ds);
        FAIL() << "no raster attribute table";
    }
    EXPECT_EQ(rat->GetTableType(), GRTT_THEMATIC);
    EXPECT_EQ(rat->GetRowCount(), int(ours.size()));
    const int index = rat->GetColOfUsage(GFU_MinMax), name = rat->GetColOfUsage(GFU_Name),
              red = rat->GetColOfUsage(GFU_Red), green = rat->GetColOfUsage(GFU_Green),
              blue = rat->GetColOfUsage(GFU_Blue);
    int valueColumn = -1;
    for (int i = 0; i < rat->GetColumnCount(); ++i)
        if (std::string(rat->GetNameOfCol(i)) == "Value")
            valueColumn = i;
    EXPECT_GE(index, 0);
    EXPECT_GE(name, 0);
    EXPECT_GE(red, 0);
    EXPECT_GE(valueColumn, 0);
    EXPECT_EQ(CSLCount(categories), int(ours.size()));
    // A colour table where the band's type holds one; a UInt32 band relies on the table alone.
    EXPECT_EQ(colours != nullptr, expectedType == GDT_Byte || expectedType == GDT_UInt16);
    for (int r = 0; r < int(ours.size()) && index >= 0 && name >= 0 && red >= 0 && valueColumn >= 0; ++r)
    {
        SCOPED_TRACE("record " + std::to_string(r));
        const OurClass& k = ours[r];
        // The cell value r belongs to record r.
        EXPECT_EQ(rat->GetValueAsInt(r, index), r);
        EXPECT_EQ(rat->GetRowOfValue(double(r)), r);
        ASSERT_TRUE(k.hasValue);
        EXPECT_EQ(k.value, value(r)) << "our class value";
        EXPECT_EQ(uint64_t(rat->GetValueAsDouble(r, valueColumn)), k.value);
        EXPECT_EQ(rat->GetValueAsString(r, name), k.label);
        if (r < CSLCount(categories))
        {
            EXPECT_EQ(std::string(categories[r]), k.label);
        }
        ASSERT_TRUE(k.hasColour);
        EXPECT_EQ(rat->GetValueAsInt(r, red), k.rgb[0]);
        EXPECT_EQ(rat->GetValueAsInt(r, green), k.rgb[1]);
        EXPECT_EQ(rat->GetValueAsInt(r, blue), k.rgb[2]);
        if (colours)
        {
            const GDALColorEntry* e = colours->GetColorEntry(r);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->c1, k.rgb[0]);
            EXPECT_EQ(e->c2, k.rgb[1]);
            EXPECT_EQ(e->c3, k.rgb[2]);
        }
    }
    GDALClose(ds);
    // GDAL's own listing shows the table and the labels.
    const std::string info = CaptureOutput("gdalinfo " + Quoted(path));
    EXPECT_NE(info.find("<GDALRasterAttributeTable"), std::string::npos);
    EXPECT_NE(info.find("Categories:"), std::string::npos);
    if (!ours.empty())
    {
        EXPECT_NE(info.find("<F>" + ours.back().label + "</F>"), std::string::npos) << info.substr(0, 2000);
    }
}

// Every valid cell of a classify output names, through GDAL's category names, the label of the
// range that holds the input's value there; cells without input value have none.
void ExpectCellsNameTheirRange(const std::string& input, const std::string& output,
                               const std::function<std::string(double)>& labelOf)
{
    RasterData in, out;
    ASSERT_TRUE(ReadRaster(input, in));
    ASSERT_TRUE(ReadRaster(output, out));
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(output.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    // GDAL 3.6's GeoTIFF reads its side file once the georeferencing (or the attribute table) is
    // asked for, as every program showing a raster does first.
    double gt[6];
    ds->GetGeoTransform(gt);
    char** names = ds->GetRasterBand(1)->GetCategoryNames();
    const int count = CSLCount(names);
    size_t wrong = 0, checked = 0;
    for (size_t i = 0; i < in.values[0].size(); ++i)
    {
        if (out.valid[0][i] != in.valid[0][i])
            ++wrong;
        if (!out.valid[0][i])
            continue;
        const int cell = int(out.values[0][i]);
        ++checked;
        if (cell < 0 || cell >= count || names[cell] != labelOf(in.values[0][i]))
            ++wrong;
    }
    GDALClose(ds);
    EXPECT_GT(checked, 1000u);
    EXPECT_EQ(wrong, 0u);
}

std::string Hex(int r, int g, int b)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", r & 255, g & 255, b & 255);
    return text;
}

// The arguments of `classes` ranges [first + k, first + k + 1) of value k + 1 and label
// `prefix` k, each label `pad` characters longer.
std::vector<std::string> ManyRanges(int classes, size_t pad = 0, int first = 0,
                                    const std::string& prefix = "Class ")
{
    std::vector<std::string> args;
    for (int k = 0; k < classes; ++k)
    {
        args.push_back("--range");
        args.push_back(std::to_string(first + k) + ":" + std::to_string(first + k + 1) + ":" +
                       std::to_string(k + 1) + ":" + Hex(k * 7, k * 13, k * 29) + ":" + prefix +
                       std::to_string(k) + std::string(pad, 'x'));
    }
    return args;
}

std::string Shell(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& a : args)
        line += " " + Quoted(a);
    return line;
}

std::map<std::string, std::string> VisibleFiles(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
    {
        const std::string name = e.path().filename().string();
        if (name.rfind(".kx", 0) != 0)
            files[name] = ReadFile(e.path().string());
    }
    return files;
}

} // namespace

TEST(ClassifiedOutputsInGdal, EveryOperationShowsItsClassTableToGdal)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif", regions = dir / "regions.tab";
    MakeRaster(dem, Kind::Float32Nodata, Grid{});
    ASSERT_EQ(RunCommand(kTables + " table " + Quoted(regions) + " 32633 regions"), 0);
    const std::string three = " --range '0:100:1:ff0000:Low ground' --range '100:150:2:00ff00:Middle ground'"
                              " --range '150:400:3:0000ff:High ground'";
    const std::string cls = dir / "classes \xc3\xab.tif"; // an odd name: a space and a non-ASCII letter
    ASSERT_EQ(Kx("classify " + dem + " " + Quoted(cls) + " GTiff --classified" + three), 0);
    const std::string cls2 = dir / "classes2.tif";
    ASSERT_EQ(Kx("classify " + dem + " " + cls2 +
                 " GTiff --classified --range '0:120:1:ff0000:Low ground' --range '120:400:2:ffff00:Middle "
                 "ground'"),
              0);
    // Two inputs of 200 classes each, which merge into 400: more than a Byte band names.
    const std::string low = dir / "low.tif", high = dir / "high.tif";
    ASSERT_EQ(
        Kx("classify " + dem + " " + low + " GTiff --classified" + Shell(ManyRanges(200, 0, 0, "Low "))), 0);
    ASSERT_EQ(
        Kx("classify " + dem + " " + high + " GTiff --classified" + Shell(ManyRanges(200, 0, 100, "High "))),
        0);
    const auto countFrom1 = [](int r) { return uint64_t(r + 1); };
    struct Case
    {
        const char* what;
        std::string args; // "{}" stands for the output
        std::function<uint64_t(int)> value;
        size_t records;
        GDALDataType type;
    };
    const std::vector<Case> cases = {
        {"classify", "classify " + dem + " {} GTiff --classified" + three, countFrom1, 3, GDT_Byte},
        {"classify, more classes than a byte holds",
         "classify " + dem + " {} GTiff --classified" + Shell(ManyRanges(300)), countFrom1, 300, GDT_UInt32},
        {"reclassify",
         "reclassify " + Quoted(cls) +
             " {} GTiff --entry '1=10:ff8800:Lowland' --entry '2=10:ff8800:Lowland' --entry "
             "'3=70000:0088ff:Upland'",
         [](int r) { return r == 0 ? uint64_t(10) : uint64_t(70000); }, 2, GDT_UInt32},
        {"merge of classified inputs", "merge {} GTiff " + Quoted(cls) + " " + cls2, countFrom1, 4, GDT_Byte},
        {"merge into more classes than a byte holds", "merge {} GTiff " + low + " " + high, countFrom1, 400,
         GDT_UInt16},
        // The same 200 classes twice are 200 classes: the band stays Byte.
        {"merge of the same classes twice", "merge {} GTiff " + low + " " + low, countFrom1, 200, GDT_Byte},
        {"vector to grid", "vectortogrid " + regions + " {} GTiff 10 10 attribute --classified --column 1",
         countFrom1, 4, GDT_UInt32},
        {"viewshed", "viewshed " + dem + " {} GTiff 2500 8000 600 10 --classified", countFrom1, 2,
         GDT_UInt16},
        {"calculator, two classes",
         "calc {} GTiff 'if a > 120 then 1 else 0 endif' a=" + dem + " --type classified", countFrom1, 2,
         GDT_UInt16},
        {"clip of a classified raster", "clip " + Quoted(cls) + " {} GTiff 1500 7500 3000 8500", countFrom1,
         3, GDT_Byte},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string out = dir / (std::string(c.what) + ".tif");
        std::string args = c.args;
        args.replace(args.find("{}"), 2, Quoted(out));
        ASSERT_EQ(Kx(args), 0) << args;
        ExpectGdalShowsOurClasses(out, c.value, c.records, c.type);
    }
    // Through GDAL alone, each cell's category is the label of its value's range.
    ExpectCellsNameTheirRange(dem, cls,
                              [](double v) {
                                  return v < 100 ? "Low ground" : v < 150 ? "Middle ground" : "High ground";
                              });
    ExpectCellsNameTheirRange(dem, dir / "classify, more classes than a byte holds.tif",
                              [](double v) { return "Class " + std::to_string(int(std::floor(v))); });
    // The second input wins where it has a value; its classes are numbered past the first's 200.
    ExpectCellsNameTheirRange(dem, dir / "merge into more classes than a byte holds.tif",
                              [](double v)
                              {
                                  const int k = int(std::floor(v));
                                  return k >= 100 ? "High " + std::to_string(k - 100)
                                                  : "Low " + std::to_string(k);
                              });
}

// An older classified output (raster and side file) over which runs are killed, or stopped by a
// full disk, stays byte for byte once the folder is settled: a disk too full for the raster, and
// one that takes the raster but not the side file, which GDAL only warns about.
TEST(ClassifiedOutputsInGdal, KillAndFullDiskKeepTheOlderRasterWithItsSideFile)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif", small = dir / "small.tif";
    Grid big;
    big.columns = big.rows = 3000;
    MakeRaster(dem, Kind::Float32Nodata, big);
    MakeRaster(small, Kind::Float32Nodata, Grid{});
    const std::string older =
        " GTiff --classified --range '0:100:1:ff0000:Old low' --range '100:400:2:00ff00:Old high'";

    // Side files far larger than their rasters: many classes with long labels, which the side file
    // holds twice (table and category names) and the raster once.
    const std::vector<std::string> longLabels = ManyRanges(250, 240);
    const std::filesystem::path probe = dir.path / "probe";
    std::filesystem::create_directories(probe);
    ASSERT_EQ(Kx("classify " + small + " " + (probe / "out.tif").string() + " GTiff --classified" +
                 Shell(longLabels)),
              0);
    const auto raster = std::filesystem::file_size(probe / "out.tif"),
               side = std::filesystem::file_size(probe / "out.tif.aux.xml");
    const rlim_t between = (raster + side) / 2;
    ASSERT_LT(raster + 4096, between);
    ASSERT_LT(between + 4096, side);

    struct Case
    {
        const char* what;
        std::string input;
        std::vector<std::string> ranges;
        rlim_t limit; // 0: killed while it writes
    };
    const std::vector<Case> cases = {
        {"killed", dem, {"--range", "0:150:1:0000ff:New low", "--range", "150:400:2:ffff00:New high"}, 0},
        {"a disk too full for the raster",
         dem,
         {"--range", "0:150:1:0000ff:New low", "--range", "150:400:2:ffff00:New high"},
         16 * 1024},
        {"a disk too full for the side file only", small, longLabels, between},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = dir.path / c.what;
        std::filesystem::create_directories(folder);
        const std::string out = (folder / "out.tif").string();
        ASSERT_EQ(Kx("classify " + small + " " + Quoted(out) + older), 0);
        const auto before = VisibleFiles(folder);
        ASSERT_TRUE(before.count("out.tif.aux.xml"));
        ASSERT_NE(before.at("out.tif.aux.xml").find("Old high"), std::string::npos);
        std::vector<std::string> args = {"classify", c.input, out, "GTiff", "--classified"};
        args.insert(args.end(), c.ranges.begin(), c.ranges.end());
        if (c.limit == 0)
        {
            args.insert(args.begin(), KXTestSupport::ToolPath());
            args.push_back("--quiet");
            const KXTestSupport::CKilledRun run = KXTestSupport::KillOnceWriting(args, folder);
            ASSERT_TRUE(run.spawned);
            EXPECT_TRUE(run.started) << "the run never began its output";
            EXPECT_TRUE(run.signalled) << "the run ended before the kill";
        }
        else
            EXPECT_NE(KXTestSupport::RunToolOnFullDisk(args, c.limit), 0);
        VORT::File::SettleInterruptedCommit(out);
        EXPECT_TRUE(VisibleFiles(folder) == before) << "the older raster or its side file changed";
    }
}

// A classified output over another leaves only its own side file; a numeric output over a
// classified one takes the older side file with the older raster.
TEST(ClassifiedOutputsInGdal, ReplacedOutputsKeepNoOlderSideFile)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif", out = dir / "out.tif";
    MakeRaster(dem, Kind::Float32Nodata, Grid{});
    ASSERT_EQ(Kx("classify " + dem + " " + out + " GTiff --classified --range '0:400:1:ff0000:Everything'"),
              0);
    ASSERT_EQ(Kx("classify " + dem + " " + out +
                 " GTiff --classified --range '0:120:1:ff0000:Below' --range '120:400:2:0000ff:Above'"),
              0);
    const std::string side = ReadFile(out + ".aux.xml");
    EXPECT_EQ(side.find("Everything"), std::string::npos);
    EXPECT_NE(side.find("Above"), std::string::npos);
    ExpectGdalShowsOurClasses(
        out, [](int r) { return uint64_t(r + 1); }, 2, GDT_Byte);
    ASSERT_EQ(Kx("classify " + dem + " " + out + " GTiff --range '0:120:1' --range '120:400:2'"), 0);
    EXPECT_FALSE(std::filesystem::exists(out + ".aux.xml"));
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"dem.tif", "out.tif"}));
}
