// A clip of a whole raster changes no valid value, in any format: each output is read as GDAL
// reads it, band by band (GDAL's mask band with its own tolerance, and the cells), against the
// input. Inputs whose cells take the value a format would mark empty cells with (the type's
// usual nodata value, or the value a writer declares on its own) keep it: a value moves off a
// mark only where the output needs that mark for an empty cell and no other value serves.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ProcessingTestSupport.h"
#include "processing/KXRasterProcessing.h"
#include "tests/support/AppTracker.h"
#include "host/rasterops/Drivers.h"
#include "host/rasterops/HostInternal.h"
#include "tests/support/ToolRuns.h"
#include "tests/support/Utm33Grid.h"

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
    KXTestSupport::PlaceOnUtm33Grid(ds, 4001000);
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
            // A Float32 value is kept where it reads back as the same single-precision value
            // (a format that stores numbers as text, or in doubles, gives its nearest double).
            changed += ma[i] && mv[i] &&
                       (ib->GetRasterDataType() == GDT_Float32 ? float(a[i]) != float(v[i]) : a[i] != v[i]);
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

// GDAL's drivers, the native ones registered by the host library the products load, before any
// test of this program runs: this program's own copy of the host then finds them there and
// registers none of its own, so that the native outputs the products write in this process (whose
// open files only that library's driver knows) and the reads here meet in one driver.
class HostLibraryDriversFirst : public ::testing::Environment
{
public:
    void SetUp() override { KXTestSupport::CAppTracker loaded; }
};
::testing::Environment* const kHostLibraryDriversFirst =
    ::testing::AddGlobalTestEnvironment(new HostLibraryDriversFirst);

void RegisterDriversOfTheHostLibrary()
{
    KXTestSupport::CAppTracker loaded;
    KXHost::EnsureGdal();
}

// A clip of a whole raster in this process: the result code and the texts the run posted.
struct ClipRun
{
    unsigned rc = 0;
    std::string said;
};
// `codec`: the codec given on the command line as --compression (-1: none given).
ClipRun ClipInProcess(const std::string& in, const std::string& out, const std::string& driver,
                      int codec = -1)
{
    KXTestSupport::CAppTracker app;
    CKXRasterProcessing product;
    RasterOutputOptions options;
    if (codec >= 0)
    {
        options.compression.explicitCompression = 1;
        options.compression.compressionCodec = codec;
    }
    ClipRun run;
    run.rc = product.ClipToRectangle(U(in).c_str(), U(out).c_str(), U(driver).c_str(), 500000, 4000100,
                                     501200, 4001000, true, &options, app.id);
    run.said = app.Log();
    return run;
}

// Compare as a reader of the file alone reads it: without the ".aux.xml" GDAL keeps beside it.
std::string CompareWithoutSideFile(const std::string& inPath, const std::string& outPath)
{
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    const std::string what = Compare(inPath, outPath);
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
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
    RegisterDriversOfTheHostLibrary();
    TempDir dir;
    struct Format
    {
        const char* driver;
        const char* ext;
        const char* open;  // prefix GDAL opens the output with
        bool uncompressed; // written with --compression=none
    } const formats[] = {{"KX_MRR", "mrr", "KX_MRR:0:", false},
                         {"GTiff", "tif", "", false},
                         // Without a codec GDAL leaves a tile of nothing but the declared value
                         // unwritten, to be filled with the value declared when the file closes.
                         {"GTiff", "tif", "", true},
                         {"HFA", "img", "", false}};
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
            const std::string out = (dir.path / (std::string(in.name) + "_out." + f.ext)).string();
            SCOPED_TRACE(std::string(in.name) + " into " + f.driver +
                         (f.uncompressed ? " uncompressed" : ""));
            std::filesystem::remove(out);
            const ClipRun run = ClipInProcess(inPath, out, f.driver, f.uncompressed ? 0 : -1);
            ASSERT_EQ(run.rc, 0u) << run.said;
            // Where every value is a valid cell's and some cells are empty, no value moves: a
            // format without masks takes a wider type, and says so.
            EXPECT_EQ(Compare(inPath, f.open + out), "") << run.said;
            EXPECT_EQ(CompareWithoutSideFile(inPath, f.open + out), "") << run.said;
            if (name == "maskedevery" && std::string(f.driver) == "KX_MRR")
            {
                EXPECT_NE(run.said.find("written as Int16"), std::string::npos) << run.said;
            }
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
    RegisterDriversOfTheHostLibrary();
    TempDir dir;
    const auto block = [](int c, int r) { return c >= 30 && r >= 25; };
    const Input in{"apart",
                   GDT_Byte,
                   {{[](int c, int r) { return 1.0 + (r * kCols + c) % 255; }, kCorner, true, 0},
                    {[](int c, int r) { return double((r * kCols + c) % 255); }, block, true, 255}}};
    // The input itself keeps both values: written in the format that keeps one per band.
    const std::string inPath = (dir.path / "apart.img").string();
    ASSERT_TRUE(WriteInput(inPath, in, "HFA"));
    // ENVI and the cloud-optimised GeoTIFF (the copy writer of ".tif") keep one value for all
    // bands in their files: GDAL puts band 2's own only into the ".aux.xml" beside them.
    std::string cog;
    for (const KXHost::DriverEntry& d : KXHost::WritableDrivers())
        if (d.extension == ".tif" && d.write == KXHost::DriverWrite::CopyAtClose)
            cog = d.name;
    ASSERT_FALSE(cog.empty());
    struct Case
    {
        std::string driver;
        const char* ext;
        GDALDataType type; // the output's
    } const cases[] = {{"HFA", "img", GDT_Byte},
                       {"GTiff", "tif", GDT_Int16},
                       {"ENVI", "envi", GDT_Int16},
                       {cog, "cog.tif", GDT_Int16}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.driver);
        const std::string out = (dir.path / (std::string("apart_out.") + c.ext)).string();
        const ClipRun run = ClipInProcess(inPath, out, c.driver);
        ASSERT_EQ(run.rc, 0u) << run.said;
        EXPECT_EQ(Compare(inPath, out), "") << run.said;
        EXPECT_EQ(CompareWithoutSideFile(inPath, out), "") << run.said;
        GDALDataset* ds = GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(ds->GetRasterCount(), 2);
        EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), c.type) << run.said;
        EXPECT_EQ(ds->GetRasterBand(2)->GetRasterDataType(), c.type) << run.said;
        GDALClose(ds);
        const bool widened = c.type != GDT_Byte;
        EXPECT_EQ(run.said.find("written as "),
                  widened ? run.said.find("written as Int16") : std::string::npos)
            << run.said;
        if (widened)
        {
            EXPECT_NE(run.said.find("written as Int16"), std::string::npos) << run.said;
        }
    }
}

// What a copy writer makes of a few cells of `type` that declare no nodata value, copied in this
// process and read from the file alone: whether it declares a nodata value of its own, and the
// type it writes them in (a format may keep a type of its own). `declares` false when it takes
// no such copy.
struct OwnValue
{
    bool declares = false;
    GDALDataType written = GDT_Unknown;
};
OwnValue ProbeOwnValue(const KXHost::DriverEntry& d, GDALDataType type, const std::string& folder)
{
    OwnValue probe;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(d.name.c_str());
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    if (!driver || !mem || !KXHost::DriverStoresType(d, type))
        return probe;
    GDALDataset* cell = mem->Create("", 4, 4, 1, type, nullptr);
    double gt[6] = {500000, 30, 0, 4001000, 0, -30};
    cell->SetGeoTransform(gt);
    // In memory where the writer can (most can), else in the folder.
    std::string path = "/vsimem/values_kept_probe/probe" + d.extension;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDataset* copy = driver->CreateCopy(path.c_str(), cell, FALSE, nullptr, nullptr, nullptr);
    if (!copy)
    {
        VSIRmdirRecursive("/vsimem/values_kept_probe");
        path = folder + "/probe" + d.extension;
        copy = driver->CreateCopy(path.c_str(), cell, FALSE, nullptr, nullptr, nullptr);
    }
    if (copy)
    {
        GDALClose(copy); // before its source: a virtual raster refers to it
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
        copy = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        if (copy && copy->GetRasterCount() > 0)
        {
            int has = 0;
            copy->GetRasterBand(1)->GetNoDataValue(&has);
            probe.declares = has != 0;
            probe.written = copy->GetRasterBand(1)->GetRasterDataType();
        }
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    }
    GDALClose(cell);
    if (copy)
        GDALClose(copy);
    CPLPopErrorHandler();
    VSIRmdirRecursive("/vsimem/values_kept_probe");
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        std::filesystem::remove_all(e.path(), error);
    return probe;
}

// The whole range of a type in 40 x 30 cells: every value of a Byte band; for the other integer
// types both ends and the values next to them among ordinary values; for the real types the lowest
// and highest finite values and their neighbours among ordinary values.
std::function<double(int, int)> WholeRange(GDALDataType type)
{
    double lo = 0, hi = 0;
    switch (type)
    {
    case GDT_Byte:
        return kEveryByte;
    case GDT_UInt16:
        hi = 65535;
        break;
    case GDT_Int16:
        lo = -32768, hi = 32767;
        break;
    case GDT_UInt32:
        hi = 4294967295.0;
        break;
    case GDT_Int32:
        lo = -2147483648.0, hi = 2147483647.0;
        break;
    case GDT_Float32:
        lo = -FLT_MAX, hi = FLT_MAX;
        break;
    default:
        lo = -DBL_MAX, hi = DBL_MAX;
        break;
    }
    const bool real = type == GDT_Float32 || type == GDT_Float64;
    return [lo, hi, real, type](int c, int r)
    {
        const int i = r * kCols + c, step = (i / 3) % 8;
        double v = double(i) - 600; // ordinary values, negative ones only where the type has them
        if (lo == 0)
            v = double(i);
        if (i % 3 == 0)
            v = lo;
        else if (i % 3 == 1)
            v = hi;
        for (int k = 0; k < step && i % 3 != 2; ++k)
            v = real ? (type == GDT_Float32 ? double(std::nextafter(float(v), 0.0f)) : std::nextafter(v, 0.0))
                     : v + (i % 3 == 0 ? 1 : -1);
        return v;
    };
}

// The wider types the output of a band of `type` may be written in, where no value of `type` is
// free to mark the empty cells or a writer reads values of `type` as empty: those that hold
// every value of it.
std::vector<GDALDataType> TypesHoldingEvery(GDALDataType type)
{
    switch (type)
    {
    case GDT_Byte:
        return {GDT_Int16, GDT_UInt16, GDT_Float32};
    case GDT_UInt16:
        return {GDT_Int32, GDT_UInt32, GDT_Float32};
    case GDT_Int16:
        return {GDT_Int32, GDT_Float32};
    case GDT_UInt32:
    case GDT_Int32:
    case GDT_Float32:
        return {GDT_Float64};
    default:
        return {};
    }
}

// The first of the wider types a writer stores in which GDAL's own copy keeps the input: its cells
// in that type, the empty ones holding the type's lowest value (its highest for unsigned types),
// declared the nodata value, copied by the writer and read back from the file alone with every
// valid cell valid and holding its value and every empty cell empty. "" when there is none: no
// wider type holds them.
std::string WiderTypeKeepingEveryValue(const KXHost::DriverEntry& d, const std::string& inPath,
                                       GDALDataType type, const std::string& folder)
{
    GDALDataset* in = GDALDataset::Open(inPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!in)
        return "input not read";
    const size_t n = size_t(kCols) * kRows;
    std::vector<double> cells(n);
    std::vector<uint8_t> valid(n);
    GDALRasterBand* band = in->GetRasterBand(1);
    const bool read = band->RasterIO(GF_Read, 0, 0, kCols, kRows, cells.data(), kCols, kRows, GDT_Float64, 0,
                                     0, nullptr) == CE_None &&
                      band->GetMaskBand()->RasterIO(GF_Read, 0, 0, kCols, kRows, valid.data(), kCols, kRows,
                                                    GDT_Byte, 0, 0, nullptr) == CE_None;
    GDALClose(in);
    if (!read)
        return "input not read";
    const bool anyEmpty = std::find(valid.begin(), valid.end(), 0) != valid.end();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(d.name.c_str());
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    for (GDALDataType wide : TypesHoldingEvery(type))
    {
        if (!driver || !mem || !KXHost::DriverStoresType(d, wide))
            continue;
        GDALDataset* source = mem->Create("", kCols, kRows, 1, wide, nullptr);
        double gt[6] = {500000, 30, 0, 4001000, 0, -30};
        source->SetGeoTransform(gt);
        double mark = 0;
        switch (wide)
        {
        case GDT_UInt16:
            mark = 65535;
            break;
        case GDT_Int16:
            mark = -32768;
            break;
        case GDT_Int32:
            mark = -2147483648.0;
            break;
        case GDT_UInt32:
            mark = 4294967295.0;
            break;
        case GDT_Float32:
            mark = -FLT_MAX;
            break;
        default:
            mark = -DBL_MAX;
            break;
        }
        std::vector<double> marked = cells;
        for (size_t i = 0; i < n; ++i)
            if (!valid[i])
                marked[i] = mark;
        if (anyEmpty)
            source->GetRasterBand(1)->SetNoDataValue(mark);
        source->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kCols, kRows, marked.data(), kCols, kRows,
                                           GDT_Float64, 0, 0, nullptr);
        const std::string path = folder + "/wide" + d.extension;
        CPLPushErrorHandler(CPLQuietErrorHandler);
        GDALDataset* copy = driver->CreateCopy(path.c_str(), source, FALSE, nullptr, nullptr, nullptr);
        GDALClose(copy);
        GDALClose(source);
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
        GDALDataset* back =
            copy ? GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY) : nullptr;
        std::vector<double> values(n);
        std::vector<uint8_t> mask(n);
        bool kept =
            back && back->GetRasterCount() == 1 &&
            back->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, kCols, kRows, values.data(), kCols, kRows,
                                             GDT_Float64, 0, 0, nullptr) == CE_None &&
            back->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Read, 0, 0, kCols, kRows, mask.data(), kCols,
                                                            kRows, GDT_Byte, 0, 0, nullptr) == CE_None;
        for (size_t i = 0; kept && i < n; ++i)
            kept = !valid[i] ? !mask[i]
                             : mask[i] && (type == GDT_Float32 ? float(values[i]) == float(cells[i])
                                                               : values[i] == cells[i]);
        if (back)
            GDALClose(back);
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
        CPLPopErrorHandler();
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(folder, error))
            std::filesystem::remove_all(e.path(), error);
        if (kept)
            return GDALGetDataTypeName(wide);
    }
    return "";
}

// The type GDAL's own copy of a raster into a writer's format has.
GDALDataType TypeOfGdalsCopy(const KXHost::DriverEntry& d, const std::string& inPath,
                             const std::string& folder)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(d.name.c_str());
    GDALDataset* in = GDALDataset::Open(inPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    const std::string path = folder + "/direct" + d.extension;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDataset* copy =
        driver && in ? driver->CreateCopy(path.c_str(), in, FALSE, nullptr, nullptr, nullptr) : nullptr;
    if (copy)
    {
        GDALClose(copy); // the type the file holds, as read back
        copy = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    }
    const GDALDataType type =
        copy && copy->GetRasterCount() > 0 ? copy->GetRasterBand(1)->GetRasterDataType() : GDT_Unknown;
    if (copy)
        GDALClose(copy);
    if (in)
        GDALClose(in);
    CPLPopErrorHandler();
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        std::filesystem::remove_all(e.path(), error);
    return type;
}

// Every type's whole range, with and without empty cells (in a mask, no nodata value: every value
// of the type may be a valid cell's), clipped whole into the native format, GeoTIFF and every
// writer that declares a nodata value of its own for that type, in this process. Each output is
// read through GDAL twice, with and without its ".aux.xml": every valid cell keeps its value and
// stays valid, every empty cell stays empty. A type changed is named in a warning (unless the
// format does not store the type at all); a refusal says why, leaves nothing, and is right only
// where no wider type the writer stores holds every value.
TEST(ValuesKeptOnWrite, EveryTypesWholeRangeKeptByTheNativeFormatGeoTiffAndWritersDeclaringAValueOfTheirOwn)
{
    RegisterDriversOfTheHostLibrary();
    TempDir dir;
    const std::string probes = (dir.path / "probes").string();
    std::filesystem::create_directory(probes);
    const std::vector<KXHost::DriverEntry> writers = KXHost::WritableDrivers();
    std::set<std::string> slow;
    int tried = 0, widened = 0, refused = 0, own = 0;
    const auto started = std::chrono::steady_clock::now();
    for (const GDALDataType type :
         {GDT_Byte, GDT_UInt16, GDT_Int16, GDT_UInt32, GDT_Int32, GDT_Float32, GDT_Float64})
    {
        // The outputs and the type each writes the cells in.
        std::vector<std::pair<KXHost::DriverEntry, GDALDataType>> outputs;
        for (const KXHost::DriverEntry& d : writers)
        {
            if (d.name == "KX_MRR" || d.name == "GTiff")
                outputs.emplace_back(d, type);
            if (d.write != KXHost::DriverWrite::CopyAtClose || d.extension.empty() ||
                !(d.capabilities & DriverCapability::Continuous) || slow.count(d.name))
                continue;
            const auto before = std::chrono::steady_clock::now();
            const OwnValue own = ProbeOwnValue(d, type, probes);
            // A writer that takes seconds to create four cells (one does, and declares no value of
            // its own) is probed no further.
            if (std::chrono::steady_clock::now() - before > std::chrono::seconds(1))
                slow.insert(d.name);
            if (own.declares)
                outputs.emplace_back(d, own.written);
        }
        for (const bool empty : {false, true})
        {
            const std::string name = std::string(GDALGetDataTypeName(type)) + (empty ? "_empty" : "_full");
            const Input in{name.c_str(),
                           type,
                           {{WholeRange(type), empty ? std::function<bool(int, int)>(kCorner) : nullptr}},
                           empty};
            const std::string inPath = (dir.path / (name + ".tif")).string();
            ASSERT_TRUE(WriteInput(inPath, in)) << name;
            for (const auto& [d, stored] : outputs)
            {
                const bool native = d.name == "KX_MRR", geotiff = d.name == "GTiff";
                ++tried;
                own += !native && !geotiff;
                SCOPED_TRACE(name + " into " + d.name);
                const std::string out =
                    (dir.path / (name + "_" + std::to_string(tried) + d.extension)).string();
                const ClipRun run = ClipInProcess(inPath, out, d.name);
                if (run.rc != 0)
                {
                    ++refused;
                    EXPECT_FALSE(std::filesystem::exists(out));
                    EXPECT_FALSE(run.said.empty());
                    EXPECT_FALSE(native || geotiff) << run.said;
                    EXPECT_EQ(WiderTypeKeepingEveryValue(d, inPath, type, probes), "")
                        << "refused (" << run.rc << ") where a wider type holds every value:\n"
                        << run.said;
                    continue;
                }
                const std::string read = (native ? "KX_MRR:0:" : "") + out;
                EXPECT_EQ(Compare(inPath, read), "") << run.said;
                EXPECT_EQ(CompareWithoutSideFile(inPath, read), "") << run.said;
                GDALDataset* ds = GDALDataset::Open(read.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
                ASSERT_NE(ds, nullptr);
                const GDALDataType written = ds->GetRasterBand(1)->GetRasterDataType();
                GDALClose(ds);
                // A type the output was widened to is named; one the format chooses by itself
                // (as GDAL's own copy of the input shows) needs no word.
                const bool named = run.said.find(std::string("written as ") + GDALGetDataTypeName(written)) !=
                                   std::string::npos;
                widened += named;
                if (written != stored && !named)
                {
                    EXPECT_FALSE(native || geotiff) << "a type changed without a word:\n" << run.said;
                    EXPECT_EQ(GDALGetDataTypeName(written),
                              std::string(GDALGetDataTypeName(TypeOfGdalsCopy(d, inPath, probes))))
                        << "a type changed without a word:\n"
                        << run.said;
                }
                EXPECT_TRUE(named || run.said.find("written as ") == std::string::npos) << run.said;
            }
        }
    }
    std::printf("%d clips (%d into writers declaring a value of their own), %d written in a wider type, %d "
                "refused, %.1f s\n",
                tried, own, widened, refused,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_GT(own, 0) << "no writer declares a nodata value of its own";
    EXPECT_GT(widened, 0);
}

} // namespace values_kept_on_write
