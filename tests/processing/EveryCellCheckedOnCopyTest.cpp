// Every cell of a copy is checked both ways against its source, read from the file alone: valid
// cells stay valid and keep their value, empty cells stay empty. Two ways a copy used to pass the
// check while changing cells: a writer that declares the source's nodata value but writes a value
// of its own (one past the largest valid value) into the empty cells, and a writer that keeps the
// bytes of signed bytes but not their sign (-1 read back as 255). Each input is clipped whole into
// every writer found at run time; the output either reads as its input, cell for cell, or the run
// is refused with a message and leaves nothing.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ProcessingTestSupport.h"
#include "host/rasterops/Drivers.h"
#include "host/rasterops/HostInternal.h"
#include "processing/KXRasterProcessing.h"
#include "tests/support/AppTracker.h"
#include "tests/support/Utm33Grid.h"

using namespace ptest;

// A namespace of its own: the test programs compile their sources in batches.
namespace every_cell_checked_on_copy
{

constexpr int kCols = 16, kRows = 8, kCells = kCols * kRows;
constexpr double kNodata = 7;

// An input band: its type, whether its bytes are signed, its lowest and highest values, which its
// valid cells reach (spread evenly between them, none of them the nodata value), and whether two
// of its cells are empty (else it declares no nodata value: a format that keeps none takes it).
struct Input
{
    const char* name;
    GDALDataType type;
    bool signedBytes;
    double lowest, highest;
    bool empty = true;
};

const Input kInputs[] = {
    {"byte", GDT_Byte, false, 0, 255},
    {"uint16", GDT_UInt16, false, 0, 65535},
    {"int16", GDT_Int16, false, -32768, 32767},
    {"signedbyte", GDT_Byte, true, -128, 127},
    {"signedfull", GDT_Byte, true, -128, 127, false},
};

// Cells 5 and 100 are empty where the input has empty cells (they hold the nodata value, declared);
// the others run evenly from the type's lowest value to its highest, moved off the nodata value
// where they fall on it.
std::vector<double> CellsOf(const Input& in)
{
    std::vector<double> cells(kCells);
    for (int i = 0; i < kCells; ++i)
    {
        double v = std::round(in.lowest + (in.highest - in.lowest) * double(i) / double(kCells - 1));
        if (v == kNodata)
            v += 1;
        cells[std::size_t(i)] = in.empty && (i == 5 || i == 100) ? kNodata : v;
    }
    return cells;
}

bool WriteInput(const std::string& path, const Input& in)
{
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    CPLStringList options;
    if (in.signedBytes)
        options.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
    GDALDataset* ds = gtiff ? gtiff->Create(path.c_str(), kCols, kRows, 1, in.type, options.List()) : nullptr;
    if (!ds)
        return false;
    KXTestSupport::PlaceOnUtm33Grid(ds, 4000240);
    const std::vector<double> cells = CellsOf(in);
    GDALRasterBand* band = ds->GetRasterBand(1);
    bool ok = !in.empty || band->SetNoDataValue(kNodata) == CE_None;
    if (in.signedBytes)
    {
        std::vector<int8_t> bytes(cells.begin(), cells.end());
        ok = ok && band->RasterIO(GF_Write, 0, 0, kCols, kRows, bytes.data(), kCols, kRows, GDT_Byte, 0, 0,
                                  nullptr) == CE_None;
    }
    else
        ok = ok && band->RasterIO(GF_Write, 0, 0, kCols, kRows, const_cast<double*>(cells.data()), kCols,
                                  kRows, GDT_Float64, 0, 0, nullptr) == CE_None;
    GDALClose(ds);
    return ok;
}

// A raster's first band as GDAL reads the file alone (no ".aux.xml"): each cell's validity by
// GDAL's mask, and its value, signed bytes (a Byte band that says PIXELTYPE=SIGNEDBYTE) as signed.
struct Cells
{
    std::string error;
    std::vector<double> values;
    std::vector<uint8_t> valid;
    bool declares = false; // the band declares a nodata value
};
Cells ReadFileAlone(const std::string& path)
{
    Cells out;
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds || ds->GetRasterCount() != 1 || ds->GetRasterXSize() != kCols || ds->GetRasterYSize() != kRows)
        out.error = "not read, or another grid or band count";
    else
    {
        GDALRasterBand* band = ds->GetRasterBand(1);
        int declared = 0;
        band->GetNoDataValue(&declared);
        out.declares = declared != 0;
        const char* pixelType = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
        const bool signedBytes =
            band->GetRasterDataType() == GDT_Byte && pixelType && EQUAL(pixelType, "SIGNEDBYTE");
        out.values.resize(kCells);
        out.valid.resize(kCells);
        std::vector<uint8_t> bytes(kCells);
        const bool read = (signedBytes ? band->RasterIO(GF_Read, 0, 0, kCols, kRows, bytes.data(), kCols,
                                                        kRows, GDT_Byte, 0, 0, nullptr)
                                       : band->RasterIO(GF_Read, 0, 0, kCols, kRows, out.values.data(), kCols,
                                                        kRows, GDT_Float64, 0, 0, nullptr)) == CE_None &&
                          band->GetMaskBand()->RasterIO(GF_Read, 0, 0, kCols, kRows, out.valid.data(), kCols,
                                                        kRows, GDT_Byte, 0, 0, nullptr) == CE_None;
        if (!read)
            out.error = "cells not read";
        if (signedBytes)
            for (int i = 0; i < kCells; ++i)
                out.values[std::size_t(i)] = double(int8_t(bytes[std::size_t(i)]));
    }
    if (ds)
        GDALClose(ds);
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    return out;
}

// The cells that differ: "" when every cell has the input's validity and every valid cell its value.
std::string Differences(const Cells& in, const Cells& out)
{
    if (!in.error.empty() || !out.error.empty())
        return "input: " + in.error + "; output: " + out.error;
    std::string what;
    for (int i = 0; i < kCells; ++i)
    {
        const std::size_t k = std::size_t(i);
        const bool valid = in.valid[k] != 0, kept = out.valid[k] != 0;
        if (valid != kept)
            what += "cell " + std::to_string(i) + (valid ? " valid" : " empty") + " reads " +
                    (kept ? "valid " + std::to_string(out.values[k]) : std::string("empty")) + "; ";
        else if (valid && in.values[k] != out.values[k])
            what += "cell " + std::to_string(i) + " " + std::to_string(in.values[k]) + " reads " +
                    std::to_string(out.values[k]) + "; ";
    }
    return what;
}

// A whole raster clipped in this process: the result code and the texts the run posted.
struct ClipRun
{
    unsigned rc = 0;
    std::string said;
};
ClipRun ClipWhole(const std::string& in, const std::string& out, const std::string& driver)
{
    KXTestSupport::CAppTracker app;
    CKXRasterProcessing product;
    RasterOutputOptions options;
    ClipRun run;
    run.rc = product.ClipToRectangle(U(in).c_str(), U(out).c_str(), U(driver).c_str(), 500000, 4000000,
                                     500480, 4000240, true, &options, app.id);
    run.said = app.Log();
    return run;
}

// GDAL's own copy of a raster into a writer's format, read from the file alone: what it changes
// against `source` ("" when nothing), whether there is such a copy of the same grid at all, and
// how long it took.
struct GdalCopy
{
    std::string changed;
    bool made = false;
    bool otherGrid = false;        // a copy made, but not of this grid (a format of its own tiling)
    bool keepsNoEmptyCell = false; // no nodata value declared, no mask: every cell reads valid
    double seconds = 0;
};
GdalCopy GdalsOwnCopy(const KXHost::DriverEntry& d, GDALDataset* in, const Cells& source,
                      const std::filesystem::path& folder)
{
    GdalCopy result;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(d.name.c_str());
    const std::string path = (folder / ("gdal" + d.extension)).string();
    const auto started = std::chrono::steady_clock::now();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDataset* copy =
        driver ? driver->CreateCopy(path.c_str(), in, FALSE, nullptr, nullptr, nullptr) : nullptr;
    if (copy)
        GDALClose(copy);
    const Cells back = copy ? ReadFileAlone(path) : Cells{"not made", {}, {}, false};
    result.made = back.error.empty();
    result.otherGrid = copy && !result.made;
    result.keepsNoEmptyCell = result.made && !back.declares && (back.valid.empty() || back.valid[5] != 0);
    result.changed = Differences(source, back);
    CPLPopErrorHandler();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        std::filesystem::remove_all(e.path(), error);
    return result;
}

// Whether a writer keeps fewer values than it is given by design (a lossy codec): GDAL's own copy
// of a Byte raster of every value, no cell empty, changes some.
bool Lossy(const KXHost::DriverEntry& d, const std::filesystem::path& folder)
{
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDataset* ds = mem->Create("", kCols, kRows, 1, GDT_Byte, nullptr);
    double gt[6] = {500000, 30, 0, 4000240, 0, -30};
    ds->SetGeoTransform(gt);
    std::vector<uint8_t> bytes(kCells);
    for (int i = 0; i < kCells; ++i)
        bytes[std::size_t(i)] = uint8_t(i * 2 + (i % 2));
    if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kCols, kRows, bytes.data(), kCols, kRows, GDT_Byte, 0,
                                       0, nullptr) != CE_None)
    {
        GDALClose(ds);
        return false;
    }
    Cells every;
    every.values.assign(bytes.begin(), bytes.end());
    every.valid.assign(kCells, 255);
    const GdalCopy copy = GdalsOwnCopy(d, ds, every, folder);
    GDALClose(ds);
    return copy.made && !copy.changed.empty() && copy.changed.find(" reads empty") == std::string::npos &&
           copy.changed.find(" reads valid") == std::string::npos;
}

TEST(EveryCellCheckedOnCopy, EachWriterKeepsEveryCellBothWaysOrRefuses)
{
    {
        // The host library's drivers first (the products load it), then GDAL's.
        KXTestSupport::CAppTracker loaded;
        KXHost::EnsureGdal();
    }
    TempDir dir;
    const std::filesystem::path probes = dir.path / "probes";
    std::filesystem::create_directory(probes);
    // Every writer of continuous fields found at run time: GeoTIFF, the native format and GDAL's
    // drivers written by copy.
    std::vector<KXHost::DriverEntry> writers;
    for (const KXHost::DriverEntry& d : KXHost::WritableDrivers())
        if ((d.capabilities & DriverCapability::Continuous) && !d.extension.empty())
            writers.push_back(d);
    ASSERT_GT(writers.size(), 10u);
    int kept = 0, refused = 0, skipped = 0, keptByGdal = 0, changedSilently = 0;
    std::set<std::string> slow;
    const auto started = std::chrono::steady_clock::now();
    for (const Input& in : kInputs)
    {
        const std::string inPath = (dir.path / (std::string(in.name) + ".tif")).string();
        ASSERT_TRUE(WriteInput(inPath, in)) << in.name;
        const Cells source = ReadFileAlone(inPath);
        ASSERT_EQ(source.error, "");
        // The input as GDAL reads it: every value of the table, two cells empty.
        const std::vector<double> cells = CellsOf(in);
        for (int i = 0; i < kCells; ++i)
        {
            ASSERT_EQ(source.valid[std::size_t(i)] == 0, in.empty && (i == 5 || i == 100))
                << in.name << " cell " << i;
            if (source.valid[std::size_t(i)])
            {
                ASSERT_EQ(source.values[std::size_t(i)], cells[std::size_t(i)]) << in.name << " cell " << i;
            }
        }
        GDALDataset* opened = GDALDataset::Open(inPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        ASSERT_NE(opened, nullptr);
        for (const KXHost::DriverEntry& d : writers)
        {
            // A writer that does not store the input's type (as its own list says) is refused
            // before anything is written, as other tests show.
            if (!KXHost::DriverStoresType(d, in.type) || slow.count(d.name))
            {
                ++skipped;
                continue;
            }
            // The writers whose own copy (GDAL's) changes a cell are those whose changes the check
            // must see. Where GDAL's copy keeps every cell, or GDAL makes none (none of the same
            // grid), or its empty cells read valid with no nodata value declared (a format that
            // keeps no empty cell), other sweeps judge the writer. A writer that takes seconds
            // over 128 cells (two do, whatever the cells), or writes a grid of its own, is left
            // out from then on.
            const GdalCopy gdal = GdalsOwnCopy(d, opened, source, probes);
            if (gdal.seconds > 1 || gdal.otherGrid)
                slow.insert(d.name);
            if (gdal.changed.empty() || !gdal.made || (in.empty && gdal.keepsNoEmptyCell) || gdal.seconds > 1)
            {
                keptByGdal += gdal.changed.empty();
                skipped += !gdal.changed.empty();
                continue;
            }
            const std::filesystem::path out = dir.path / (std::string(in.name) + "_" + d.name + d.extension);
            SCOPED_TRACE(std::string(in.name) + " into " + d.name);
            const std::set<std::string> before = FolderNames(dir.path);
            const ClipRun run = ClipWhole(inPath, out.string(), d.name);
            if (run.rc != 0)
            {
                // Nothing left: no output, no side file, no staging or private folder.
                ++refused;
                EXPECT_FALSE(run.said.empty()) << "refused (" << run.rc << ") without a word";
                EXPECT_EQ(FolderNames(dir.path), before) << run.said;
                continue;
            }
            const std::string read =
                (d.write == KXHost::DriverWrite::Native ? d.name + ":0:" : "") + out.string();
            std::string differences = Differences(source, ReadFileAlone(read));
            // A lossy codec changes values by design (never which cells are empty).
            if (!differences.empty() && differences.find(" reads empty") == std::string::npos &&
                differences.find(" reads valid") == std::string::npos && Lossy(d, probes))
                differences.clear();
            EXPECT_EQ(differences, "") << "GDAL's own copy: " << gdal.changed << "\n" << run.said;
            changedSilently += !differences.empty();
            kept += differences.empty();
        }
        GDALClose(opened);
    }
    std::printf("%d outputs keep every cell, %d refused, %d kept by GDAL's own copy, %d skipped (type not "
                "stored, no copy by GDAL, or %zu slow writers or of other grids), %.1f s\n",
                kept, refused, keptByGdal, skipped, slow.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_EQ(changedSilently, 0);
    EXPECT_GT(kept, 0);
}

} // namespace every_cell_checked_on_copy
