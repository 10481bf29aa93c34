// A clip of a whole raster changes no valid value, in any format: each output is read as GDAL
// reads it, band by band (GDAL's mask band with its own tolerance, and the cells), against the
// input. Inputs whose cells take the value a format would mark empty cells with (the type's
// usual nodata value, or the value a writer declares on its own) keep it: a value moves off a
// mark only where the output needs that mark for an empty cell and no other value serves.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "ProcessingTestSupport.h"
#include "host/rasterops/Drivers.h"
#include "host/rasterops/HostInternal.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

// A namespace of its own: the test programs compile their sources in batches.
namespace values_kept_on_write
{

constexpr int kCols = 40, kRows = 30;

// One band of an input: its cells, which of them are empty, and how it says so.
struct BandSpec
{
    std::function<double(int, int)> cell;
    std::function<bool(int, int)> empty = nullptr; // null: none
    bool nodata = false;                           // empty cells hold `nodataValue`, declared
    double nodataValue = 0;
};

struct Input
{
    const char* name;
    GDALDataType type;
    std::vector<BandSpec> bands;
    bool mask = false; // empty cells in an internal per-dataset mask, no nodata value
};

// Writes the input of 30 m cells in UTM zone 33 north, as a GeoTIFF unless another format is named
// (one that keeps a nodata value per band).
bool WriteInput(const std::string& path, const Input& in, const char* format = "GTiff")
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(format);
    GDALDataset* ds =
        driver ? driver->Create(path.c_str(), kCols, kRows, int(in.bands.size()), in.type, nullptr) : nullptr;
    if (!ds)
        return false;
    double gt[6] = {500000, 30, 0, 4001000, 0, -30};
    ds->SetGeoTransform(gt);
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    ds->SetSpatialRef(&srs);
    bool ok = true;
    if (in.mask)
    {
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
        ok = ds->CreateMaskBand(GMF_PER_DATASET) == CE_None;
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
    }
    std::vector<double> cells(size_t(kCols) * kRows);
    std::vector<uint8_t> valid(cells.size());
    for (size_t b = 0; b < in.bands.size() && ok; ++b)
    {
        const BandSpec& s = in.bands[b];
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
            {
                const bool empty = s.empty && s.empty(c, r);
                cells[size_t(r) * kCols + c] = empty && s.nodata ? s.nodataValue : s.cell(c, r);
                valid[size_t(r) * kCols + c] = empty ? 0 : 255;
            }
        GDALRasterBand* band = ds->GetRasterBand(int(b) + 1);
        ok = band->RasterIO(GF_Write, 0, 0, kCols, kRows, cells.data(), kCols, kRows, GDT_Float64, 0, 0,
                            nullptr) == CE_None;
        if (ok && s.nodata)
            ok = band->SetNoDataValue(s.nodataValue) == CE_None;
        if (ok && in.mask && b == 0)
            ok = band->GetMaskBand()->RasterIO(GF_Write, 0, 0, kCols, kRows, valid.data(), kCols, kRows,
                                               GDT_Byte, 0, 0, nullptr) == CE_None;
    }
    GDALClose(ds);
    return ok;
}

// Counts, band by band, the cells of `out` that GDAL reads otherwise than the input: valid cells
// read empty, empty cells read valid, valid cells whose value changed. "" when all agree.
std::string Compare(const std::string& inPath, const std::string& outPath)
{
    GDALDataset* in = GDALDataset::Open(inPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    GDALDataset* out = GDALDataset::Open(outPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    std::string what;
    if (!in || !out || in->GetRasterCount() != out->GetRasterCount() || out->GetRasterXSize() != kCols ||
        out->GetRasterYSize() != kRows)
        what = "output not read, or another grid or band count";
    const size_t n = size_t(kCols) * kRows;
    for (int b = 1; what.empty() && b <= in->GetRasterCount(); ++b)
    {
        std::vector<double> a(n), v(n);
        std::vector<uint8_t> ma(n), mv(n);
        GDALRasterBand *ib = in->GetRasterBand(b), *ob = out->GetRasterBand(b);
        if (ib->RasterIO(GF_Read, 0, 0, kCols, kRows, a.data(), kCols, kRows, GDT_Float64, 0, 0, nullptr) ||
            ob->RasterIO(GF_Read, 0, 0, kCols, kRows, v.data(), kCols, kRows, GDT_Float64, 0, 0, nullptr) ||
            ib->GetMaskBand()->RasterIO(GF_Read, 0, 0, kCols, kRows, ma.data(), kCols, kRows, GDT_Byte, 0, 0,
                                        nullptr) ||
            ob->GetMaskBand()->RasterIO(GF_Read, 0, 0, kCols, kRows, mv.data(), kCols, kRows, GDT_Byte, 0, 0,
                                        nullptr))
        {
            what = "band " + std::to_string(b) + " not read";
            break;
        }
        int validReadEmpty = 0, emptyReadValid = 0, changed = 0;
        for (size_t i = 0; i < n; ++i)
        {
            validReadEmpty += ma[i] && !mv[i];
            emptyReadValid += !ma[i] && mv[i];
            changed += ma[i] && mv[i] && a[i] != v[i];
        }
        if (validReadEmpty || emptyReadValid || changed)
            what += "band " + std::to_string(b) + ": " + std::to_string(validReadEmpty) +
                    " valid read empty, " + std::to_string(emptyReadValid) + " empty read valid, " +
                    std::to_string(changed) + " values changed; ";
    }
    if (in)
        GDALClose(in);
    if (out)
        GDALClose(out);
    return what;
}

const auto kAll = [](double v) { return [v](int, int) { return v; }; };
const auto kCorner = [](int c, int r) { return c < 5 && r < 5; };
// Every value of a Byte band, each several times.
const auto kEveryByte = [](int c, int r) { return double((r * kCols + c) % 256); };

const Input kInputs[] = {
    {"byte255", GDT_Byte, {{kAll(255)}}},
    {"uint16max", GDT_UInt16, {{kAll(65535)}}},
    {"int16lowest", GDT_Int16, {{kAll(-32768)}}},
    {"float32lowest", GDT_Float32, {{kAll(-FLT_MAX)}}},
    // A band with nodata 0 and empty cells beside one without nodata, all 255.
    {"twobands", GDT_Byte, {{kAll(255), kCorner, true, 0}, {kAll(255)}}},
    // Empty cells in a mask among valid 255s: the mark must move to a free value.
    {"masked255", GDT_Byte, {{kAll(255), kCorner}}, true},
    // Empty cells in a mask among cells taking every value: only then does 255 move off.
    {"maskedevery", GDT_Byte, {{kEveryByte, kCorner}}, true},
};

TEST(ValuesKeptOnWrite, ClipOfAWholeRasterKeepsEveryValueInEveryFormat)
{
    KXHost::EnsureGdal();
    TempDir dir;
    struct Format
    {
        const char* driver;
        const char* ext;
        const char* open;    // prefix GDAL opens the output with
        const char* options; // of the clip
    } const formats[] = {{"KX_MRR", "mrr", "KX_MRR:0:", ""},
                         {"GTiff", "tif", "", ""},
                         // Without a codec GDAL leaves a tile of nothing but the declared value
                         // unwritten, to be filled with the value declared when the file closes.
                         {"GTiff", "tif", "", " --compression=none"},
                         {"HFA", "img", "", ""}};
    for (const Input& in : kInputs)
    {
        const std::string inPath = (dir.path / (std::string(in.name) + ".tif")).string();
        ASSERT_TRUE(WriteInput(inPath, in)) << in.name;
        for (const Format& f : formats)
        {
            // GeoTIFF and HFA keep empty cells in a mask: the inputs of one or two bands say it.
            const std::string name = in.name;
            if (f.open[0] == 0 && name != "byte255" && name != "twobands")
                continue;
            // The input whose cells take every value needs its moved cells told apart: checked
            // in the native format alone (GeoTIFF and HFA keep the mask).
            const bool every = std::string(in.name) == "maskedevery";
            const std::string out = (dir.path / (std::string(in.name) + "_out." + f.ext)).string();
            SCOPED_TRACE(std::string(in.name) + " into " + f.driver + f.options);
            std::filesystem::remove(out);
            ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " clip '" + inPath + "' '" + out + "' " +
                                 f.driver + " 500000 4000100 501200 4001000 --quiet" + f.options),
                      0);
            const std::string wrong = Compare(inPath, f.open + out);
            if (every && std::string(f.driver) == "KX_MRR")
            {
                // Every value is a valid cell's and some cells are empty: the valid cells holding
                // the mark (255) move one step off it, and no other cell changes.
                int holders = 0;
                for (int r = 0; r < kRows; ++r)
                    for (int c = 0; c < kCols; ++c)
                        holders += !kCorner(c, r) && kEveryByte(c, r) == 255;
                EXPECT_EQ(wrong, "band 1: 0 valid read empty, 0 empty read valid, " +
                                     std::to_string(holders) + " values changed; ");
            }
            else
                EXPECT_EQ(wrong, "");
        }
    }
}

// Two Byte bands whose empty cells lie apart and declare nodata values of their own (0 in the
// corner of the first, 255 in a block of the second), the valid cells of the two taking every
// value between them: no value is free in both bands. A format that keeps a nodata value per band
// keeps the type, each band marking its empty cells with a value free in it; one that keeps a
// single value for all bands is written in a wider type, which a warning names.
TEST(ValuesKeptOnWrite, BandsWhoseEmptyCellsLieApartKeepTheirTypeWhereTheFormatKeepsAValuePerBand)
{
    KXHost::EnsureGdal();
    TempDir dir;
    const auto block = [](int c, int r) { return c >= 30 && r >= 25; };
    const Input in{"apart",
                   GDT_Byte,
                   {{[](int c, int r) { return 1.0 + (r * kCols + c) % 255; }, kCorner, true, 0},
                    {[](int c, int r) { return double((r * kCols + c) % 255); }, block, true, 255}}};
    // The input itself keeps both values: written in the format that keeps one per band.
    const std::string inPath = (dir.path / "apart.img").string();
    ASSERT_TRUE(WriteInput(inPath, in, "HFA"));
    struct Case
    {
        const char* driver;
        const char* ext;
        GDALDataType type; // the output's
    } const cases[] = {{"HFA", "img", GDT_Byte}, {"GTiff", "tif", GDT_Int16}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.driver);
        const std::string out = (dir.path / (std::string("apart_out.") + c.ext)).string();
        const std::string log = (dir.path / "log.txt").string();
        ASSERT_EQ(RunCommand("(" + KXTestSupport::ToolPath() + " clip '" + inPath + "' '" + out + "' " +
                             c.driver + " 500000 4000100 501200 4001000 > '" + log + "' 2>&1)"),
                  0);
        std::ifstream logFile(log);
        const std::string said((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        EXPECT_EQ(Compare(inPath, out), "") << said;
        GDALDataset* ds = GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(ds->GetRasterCount(), 2);
        EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), c.type) << said;
        EXPECT_EQ(ds->GetRasterBand(2)->GetRasterDataType(), c.type) << said;
        GDALClose(ds);
        const bool widened = c.type != GDT_Byte;
        EXPECT_EQ(said.find("written as "), widened ? said.find("written as Int16") : std::string::npos)
            << said;
        if (widened)
        {
            EXPECT_NE(said.find("written as Int16"), std::string::npos) << said;
        }
    }
}

// Whether a copy driver declares a nodata value of its own (or reads cells as empty by a rule of
// its own) on a copy of a raster that declares none: one cell of `type`, copied in this process.
bool ImposesNodata(const KXHost::DriverEntry& d, GDALDataType type, const std::string& folder)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(d.name.c_str());
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    if (!driver || !mem || !KXHost::DriverStoresType(d, type))
        return false;
    GDALDataset* cell = mem->Create("", 4, 4, 1, type, nullptr);
    double gt[6] = {500000, 30, 0, 4001000, 0, -30};
    cell->SetGeoTransform(gt);
    const std::string path = folder + "/probe" + d.extension;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDataset* copy = driver->CreateCopy(path.c_str(), cell, FALSE, nullptr, nullptr, nullptr);
    bool imposes = false;
    if (copy)
    {
        GDALClose(copy); // before its source: a virtual raster refers to it
        copy = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    }
    GDALClose(cell);
    if (copy && copy->GetRasterCount() > 0)
    {
        int has = 0;
        copy->GetRasterBand(1)->GetNoDataValue(&has);
        imposes = has || !(copy->GetRasterBand(1)->GetMaskFlags() & GMF_ALL_VALID);
    }
    if (copy)
        GDALClose(copy);
    CPLPopErrorHandler();
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        std::filesystem::remove_all(e.path(), error);
    return imposes;
}

// Formats whose writer declares a nodata value of its own: a clip of an input without nodata whose
// cells hold every value a writer may choose keeps every cell valid and every value (a value
// declared that no cell holds, or a wider type), or is refused with a message saying why.
TEST(ValuesKeptOnWrite, WritersDeclaringANodataValueOfTheirOwnReadNoValidCellAsEmpty)
{
    KXHost::EnsureGdal();
    TempDir dir;
    const std::string probes = (dir.path / "probes").string();
    std::filesystem::create_directory(probes);
    const Input inputs[] = {
        {"every_byte", GDT_Byte, {{kEveryByte}}},
        // The extremes of Int16 and the values next to them, among ordinary values.
        {"int16_ends",
         GDT_Int16,
         {{[](int c, int r)
           {
               const int i = r * kCols + c;
               return i % 3 == 0 ? -32768.0 + (i / 3) % 8 : i % 3 == 1 ? 32767.0 - (i / 3) % 8 : double(i);
           }}}},
    };
    int tried = 0;
    for (const Input& in : inputs)
    {
        const std::string inPath = (dir.path / (std::string(in.name) + ".tif")).string();
        ASSERT_TRUE(WriteInput(inPath, in)) << in.name;
        for (const KXHost::DriverEntry& d : KXHost::WritableDrivers())
        {
            if (d.write != KXHost::DriverWrite::CopyAtClose || d.extension.empty() ||
                !(d.capabilities & DriverCapability::Continuous) || !ImposesNodata(d, in.type, probes))
                continue;
            ++tried;
            SCOPED_TRACE(std::string(in.name) + " into " + d.name);
            const std::string out = (dir.path / (std::string(in.name) + "_out" + d.extension)).string();
            const std::string log = (dir.path / "log.txt").string();
            const int rc = RunCommand("(" + KXTestSupport::ToolPath() + " clip '" + inPath + "' '" + out +
                                      "' " + d.name + " 500000 4000100 501200 4001000 > '" + log + "' 2>&1)");
            std::ifstream logFile(log);
            const std::string said((std::istreambuf_iterator<char>(logFile)),
                                   std::istreambuf_iterator<char>());
            if (rc != 0)
            {
                // A refusal (no mark, or a format that cannot keep the values at all) says why
                // and leaves no output.
                EXPECT_NE(said.find("Error: "), std::string::npos) << said;
                EXPECT_FALSE(std::filesystem::exists(out));
                continue;
            }
            EXPECT_EQ(Compare(inPath, out), "") << said;
            // A type widened for the mark is named in a warning (formats that store a type of
            // their own change it without one).
            GDALDataset* ds = GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
            ASSERT_NE(ds, nullptr);
            const GDALDataType written = ds->GetRasterBand(1)->GetRasterDataType();
            GDALClose(ds);
            if (said.find("written as ") != std::string::npos)
            {
                EXPECT_NE(said.find(std::string("written as ") + GDALGetDataTypeName(written)),
                          std::string::npos)
                    << said;
            }
        }
    }
    EXPECT_GT(tried, 0) << "no writer declares a nodata value of its own";
}

} // namespace values_kept_on_write
