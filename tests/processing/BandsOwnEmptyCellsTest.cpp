// Outputs of several bands whose empty cells lie in different places, read through GDAL band by
// band (the nodata value, the mask and the cells): every band keeps its own empty cells. The
// input is the sample DEM (a lake of 697 empty cells) beside a scaled copy of it without empty
// cells, both declaring -9999 (gdalbuildvrt -separate, gdal_translate -a_nodata); resampling is
// compared with gdalwarp of each band alone. Classify and combine write bands whose empty cells
// differ and that share no nodata value of their inputs: each band's empty cells hold a value no
// valid cell of any band holds, in a wider type where the cells take every value of theirs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ProcessingTestSupport.h"
#include "tests/support/CommandText.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;
using KXTestSupport::Num;

// A namespace of its own: the test programs compile their sources in batches.
namespace bands_own_empty_cells
{

std::string Kx(const std::string& args)
{
    return KXTestSupport::ToolPath() + " " + args + " --quiet";
}

// One band as GDAL's readers see it.
struct BandSeen
{
    bool hasNodata = false;
    double nodata = 0;
    int maskFlags = 0;
    std::vector<double> cells;
    std::vector<uint8_t> valid; // the mask band: 1 where the cell has a value
};

bool ReadBands(const std::string& path, std::vector<BandSeen>& bands, int& columns, int& rows)
{
    GDALAllRegister();
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds)
        return false;
    columns = ds->GetRasterXSize();
    rows = ds->GetRasterYSize();
    const size_t n = size_t(columns) * size_t(rows);
    bool ok = true;
    bands.assign(size_t(ds->GetRasterCount()), {});
    for (int b = 1; b <= ds->GetRasterCount() && ok; ++b)
    {
        GDALRasterBand* band = ds->GetRasterBand(b);
        BandSeen& s = bands[size_t(b - 1)];
        int has = 0;
        s.nodata = band->GetNoDataValue(&has);
        s.hasNodata = has != 0;
        s.maskFlags = band->GetMaskFlags();
        s.cells.resize(n);
        s.valid.resize(n);
        ok = band->RasterIO(GF_Read, 0, 0, columns, rows, s.cells.data(), columns, rows, GDT_Float64, 0, 0,
                            nullptr) == CE_None &&
             band->GetMaskBand()->RasterIO(GF_Read, 0, 0, columns, rows, s.valid.data(), columns, rows,
                                           GDT_Byte, 0, 0, nullptr) == CE_None;
        for (auto& v : s.valid)
            v = v ? 1 : 0;
    }
    GDALClose(ds);
    return ok;
}

size_t EmptyCount(const BandSeen& b)
{
    size_t n = 0;
    for (uint8_t v : b.valid)
        n += v == 0;
    return n;
}

// A program that reads the cells and the nodata value alone sees what the mask says, in every band.
void ExpectCellsAgreeWithMask(const std::vector<BandSeen>& bands, const std::string& what)
{
    for (size_t b = 0; b < bands.size(); ++b)
    {
        const BandSeen& s = bands[b];
        size_t differ = 0;
        for (size_t i = 0; i < s.cells.size(); ++i)
        {
            const bool emptyByCells =
                s.hasNodata && (s.cells[i] == s.nodata || (std::isnan(s.nodata) && std::isnan(s.cells[i])));
            differ += emptyByCells != (s.valid[i] == 0);
        }
        EXPECT_EQ(differ, 0u) << what << " band " << b + 1 << ": cells and nodata value "
                              << (s.hasNodata ? Num(s.nodata) : std::string("none"))
                              << " disagree with the mask";
    }
}

// Band `b` (from 0) of ours against GDAL's reading of the same band: the same empty cells, and
// the same values in the others.
void ExpectBandAs(const BandSeen& ours, const BandSeen& theirs, double tolerance, const std::string& what)
{
    ASSERT_EQ(ours.cells.size(), theirs.cells.size()) << what;
    size_t mask = 0, value = 0;
    for (size_t i = 0; i < ours.cells.size(); ++i)
    {
        if (ours.valid[i] != theirs.valid[i])
            ++mask;
        else if (ours.valid[i] && !(std::fabs(ours.cells[i] - theirs.cells[i]) <= tolerance))
            ++value;
    }
    EXPECT_EQ(mask, 0u) << what << ": cells whose emptiness differs";
    EXPECT_EQ(value, 0u) << what << ": valid cells whose values differ";
}

// The sample DEM and a scaled copy of it without empty cells (its lake holds scaled values), as
// two bands declaring -9999; with `int16`, a third band (the DEM again) and the cells in Int16.
std::string TwoBandDem(const TempDir& dir, bool int16 = false)
{
    const std::string dem = dir / "dem.tif", scaled = dir / "scaled.tif", vrt = dir / "sep.vrt";
    const std::string out = dir / (int16 ? "three.tif" : "two.tif");
    EXPECT_EQ(
        RunCommand("/usr/bin/python3 " + std::string(KX_SOURCE_DIR) + "/scripts/make_sample_dem.py " + dem),
        0);
    EXPECT_EQ(
        RunCommand("gdal_translate -q -ot Float32 -scale 0 1000 0 1500 -a_nodata none " + dem + " " + scaled),
        0);
    EXPECT_EQ(RunCommand("gdalbuildvrt -q -separate " + vrt + " " + dem + " " + scaled +
                         (int16 ? " " + dem : std::string())),
              0);
    EXPECT_EQ(RunCommand("gdal_translate -q -a_nodata -9999 " + std::string(int16 ? "-ot Int16 " : "") + vrt +
                         " " + out),
              0);
    return out;
}

struct ResampleCase
{
    const char* method;
    double cell;
    bool int16;
    double tolerance; // on valid cells, against gdalwarp of the band alone
};

class ResampleKeepsEachBandsEmptyCells : public ::testing::TestWithParam<ResampleCase>
{
};

TEST_P(ResampleKeepsEachBandsEmptyCells, AsGdalwarpOfEachBandAlone)
{
    const ResampleCase& c = GetParam();
    TempDir dir;
    const std::string in = TwoBandDem(dir, c.int16), out = dir / "out.tif";
    ASSERT_EQ(RunCommand(Kx("resample " + in + " " + out + " GTiff " + Num(c.cell) + " " + Num(c.cell) + " " +
                            c.method)),
              0);
    std::vector<BandSeen> ours;
    int W = 0, H = 0;
    ASSERT_TRUE(ReadBands(out, ours, W, H));
    ASSERT_EQ(ours.size(), c.int16 ? 3u : 2u);
    ExpectCellsAgreeWithMask(ours, c.method);
    EXPECT_GT(EmptyCount(ours[0]), 100u) << "the lake";
    EXPECT_EQ(EmptyCount(ours[1]), 0u) << "the scaled copy has no empty cell";
    GDALDataset* ds = GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    ds->GetGeoTransform(gt);
    GDALClose(ds);
    const std::string grid = " -te " + Num(gt[0]) + " " + Num(gt[3] + H * gt[5]) + " " +
                             Num(gt[0] + W * gt[1]) + " " + Num(gt[3]) + " -ts " + std::to_string(W) + " " +
                             std::to_string(H);
    const std::string gdalMethod = std::string(c.method) == "nearest" ? "near" : c.method;
    for (size_t b = 0; b < ours.size(); ++b)
    {
        const std::string one = dir / ("band" + std::to_string(b + 1) + ".tif");
        const std::string ref = dir / ("ref" + std::to_string(b + 1) + ".tif");
        ASSERT_EQ(RunCommand("gdal_translate -q -b " + std::to_string(b + 1) + " " + in + " " + one), 0);
        ASSERT_EQ(RunCommand("gdalwarp -q -r " + gdalMethod + grid + " " + one + " " + ref), 0);
        std::vector<BandSeen> theirs;
        int w = 0, h = 0;
        ASSERT_TRUE(ReadBands(ref, theirs, w, h));
        ASSERT_EQ(theirs.size(), 1u);
        ExpectBandAs(ours[b], theirs[0], c.tolerance,
                     std::string(c.method) + " band " + std::to_string(b + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, ResampleKeepsEachBandsEmptyCells,
                         ::testing::Values(ResampleCase{"nearest", 60, false, 0},
                                           ResampleCase{"bilinear", 45, false, 1e-3},
                                           ResampleCase{"average", 45, false, 1e-3},
                                           ResampleCase{"nearest", 45, true, 0},
                                           ResampleCase{"average", 60, true, 0}),
                         [](const auto& info)
                         {
                             return std::string(info.param.method) + std::to_string(int(info.param.cell)) +
                                    (info.param.int16 ? "Int16" : "Float32");
                         });

// Cubic has no four-sample rule of its own here, and a band chosen alone, a native raster read back
// through the host, keep each band's empty cells all the same.
TEST(BandsOwnEmptyCells, ResampleCubicChosenBandsAndNativeRasters)
{
    TempDir dir;
    const std::string in = TwoBandDem(dir);
    const std::string nearest = dir / "nearest.tif";
    ASSERT_EQ(RunCommand(Kx("resample " + in + " " + nearest + " GTiff 60 60 nearest")), 0);
    std::vector<BandSeen> reference;
    int W = 0, H = 0;
    ASSERT_TRUE(ReadBands(nearest, reference, W, H));
    ASSERT_EQ(reference.size(), 2u);
    ASSERT_EQ(EmptyCount(reference[0]), 172u);
    ASSERT_EQ(EmptyCount(reference[1]), 0u);

    struct Run
    {
        const char* what;
        std::string args;
    };
    const std::string cubic = dir / "cubic.tif", chosen = dir / "chosen.tif", mrr = dir / "out.mrr",
                      back = dir / "back.tif";
    for (const Run& r :
         {Run{"cubic", "resample " + in + " " + cubic + " GTiff 60 60 cubic"},
          Run{"bands chosen", "resample " + in + " " + chosen + " GTiff 60 60 nearest --band=1 --band=2"}})
    {
        ASSERT_EQ(RunCommand(Kx(r.args)), 0) << r.what;
        std::vector<BandSeen> seen;
        int w = 0, h = 0;
        ASSERT_TRUE(ReadBands(r.what == std::string("cubic") ? cubic : chosen, seen, w, h)) << r.what;
        ASSERT_EQ(seen.size(), 2u) << r.what;
        ExpectCellsAgreeWithMask(seen, r.what);
        // The lake's cells whose centres fall in it are empty whatever the kernel.
        EXPECT_EQ(seen[0].valid, reference[0].valid) << r.what;
        EXPECT_EQ(EmptyCount(seen[1]), 0u) << r.what;
    }
    // A native raster of both bands, read back by the engine onto the same grid.
    ASSERT_EQ(RunCommand(Kx("resample " + in + " " + mrr + " KX_MRR 60 60 nearest")), 0);
    ASSERT_EQ(RunCommand(Kx("resample " + mrr + " " + back + " GTiff 60 60 nearest")), 0);
    std::vector<BandSeen> seen;
    ASSERT_TRUE(ReadBands(back, seen, W, H));
    ASSERT_EQ(seen.size(), 2u);
    ExpectCellsAgreeWithMask(seen, "native");
    for (size_t b = 0; b < 2; ++b)
        ExpectBandAs(seen[b], reference[b], 0, "native band " + std::to_string(b + 1));
}

// Classes whose values take the input's nodata value (-9999): the output cannot use it, and each
// band's empty cells (the lake and values in no range in band 1, values in no range in band 2)
// are its own, as the ranges give them from the input read through GDAL.
TEST(BandsOwnEmptyCells, ClassifyKeepsEachBandsEmptyCells)
{
    TempDir dir;
    const std::string in = TwoBandDem(dir), out = dir / "classes.tif";
    ASSERT_EQ(RunCommand(Kx("classify " + in + " " + out + " GTiff --range=0:600:-9999 --range=600:1000:2")),
              0);
    std::vector<BandSeen> input, seen;
    int W = 0, H = 0, w = 0, h = 0;
    ASSERT_TRUE(ReadBands(in, input, W, H));
    ASSERT_TRUE(ReadBands(out, seen, w, h));
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    ExpectCellsAgreeWithMask(seen, "classify");
    for (size_t b = 0; b < 2; ++b)
    {
        EXPECT_FALSE(seen[b].maskFlags & GMF_PER_DATASET) << "band " << b + 1;
        EXPECT_TRUE(seen[b].hasNodata && seen[b].nodata != -9999) << "band " << b + 1;
        BandSeen expected;
        expected.cells.resize(input[b].cells.size());
        expected.valid.resize(input[b].cells.size());
        for (size_t i = 0; i < input[b].cells.size(); ++i)
        {
            const double v = input[b].cells[i];
            const bool valid = input[b].valid[i] && v >= 0 && v < 1000;
            expected.valid[i] = valid;
            expected.cells[i] = v < 600 ? -9999 : 2;
        }
        ExpectBandAs(seen[b], expected, 0, "classify band " + std::to_string(b + 1));
    }
    EXPECT_GE(EmptyCount(seen[0]), 697u) << "the lake";
    EXPECT_GT(EmptyCount(seen[1]), 0u) << "values in no range";
    EXPECT_NE(seen[0].valid, seen[1].valid);
}

// A Byte band of w x h cells, value(x, y) each (-1: empty by the file's per-dataset mask), with
// or without a nodata value.
void MakeByteBand(const std::string& path, int w, int h, const std::function<int(int, int)>& value,
                  const double* nodata)
{
    GDALAllRegister();
    GDALDataset* ds =
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), w, h, 1, GDT_Byte, nullptr);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {500000, 30, 0, 5200000, 0, -30};
    ds->SetGeoTransform(gt);
    std::vector<uint8_t> cells(size_t(w) * h), mask(size_t(w) * h, 255);
    bool masked = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int v = value(x, y);
            cells[size_t(y) * w + x] = uint8_t(std::max(v, 0));
            if (v < 0)
                mask[size_t(y) * w + x] = 0, masked = true;
        }
    GDALRasterBand* band = ds->GetRasterBand(1);
    ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, w, h, cells.data(), w, h, GDT_Byte, 0, 0, nullptr), CE_None);
    if (nodata)
        band->SetNoDataValue(*nodata);
    if (masked)
    {
        CPLSetConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
        ASSERT_EQ(ds->CreateMaskBand(GMF_PER_DATASET), CE_None);
        CPLSetConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
        ASSERT_EQ(
            band->GetMaskBand()->RasterIO(GF_Write, 0, 0, w, h, mask.data(), w, h, GDT_Byte, 0, 0, nullptr),
            CE_None);
    }
    GDALClose(ds);
}

struct CombineCase
{
    const char* what;
    std::function<int(int, int)> first;  // nodata 0
    std::function<int(int, int)> second; // no nodata value; -1 empty by its mask
    GDALDataType type;                   // the output's: Byte while a value is free, else wider
};

// A Byte band with nodata 0 beside a Byte band without nodata (whose zeros are values) or with a
// mask of its own: combine keeps every band's empty and valid cells.
TEST(BandsOwnEmptyCells, CombineKeepsEachBandsEmptyCells)
{
    const auto everyValue = [](int x, int y) { return (x * 7 + y * 13) % 256; };
    const auto below200 = [](int x, int y) { return (x * 3 + y * 5) % 200; };
    const auto below250 = [](int x, int y) { return x % 17 == 0 ? 0 : 1 + (x * 7 + y * 13) % 250; };
    const auto maskedBlock = [](int x, int y)
    { return x >= 40 && x < 90 && y >= 20 && y < 60 ? -1 : (x + y) % 200; };
    const std::vector<CombineCase> cases = {
        {"every value taken, second without nodata", everyValue, below200, GDT_Int16},
        {"every value taken, second with a mask", everyValue, maskedBlock, GDT_Int16},
        {"a value free", below250, below200, GDT_Byte},
    };
    const int W = 150, H = 110;
    const double zero = 0;
    for (const CombineCase& c : cases)
    {
        TempDir dir;
        const std::string a = dir / "a.tif", b = dir / "b.tif", out = dir / "out.tif";
        MakeByteBand(a, W, H, c.first, &zero);
        MakeByteBand(b, W, H, c.second, nullptr);
        ASSERT_EQ(RunCommand(Kx("combine " + out + " GTiff " + a + " " + b)), 0) << c.what;
        std::vector<BandSeen> seen;
        int w = 0, h = 0;
        ASSERT_TRUE(ReadBands(out, seen, w, h)) << c.what;
        ASSERT_EQ(seen.size(), 2u) << c.what;
        ExpectCellsAgreeWithMask(seen, c.what);
        GDALDataset* ds = GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), c.type) << c.what;
        GDALClose(ds);
        for (size_t band = 0; band < 2; ++band)
        {
            BandSeen expected;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                {
                    const int v = band == 0 ? c.first(x, y) : c.second(x, y);
                    expected.cells.push_back(v);
                    expected.valid.push_back(band == 0 ? v != 0 : v >= 0);
                }
            ExpectBandAs(seen[band], expected, 0, std::string(c.what) + " band " + std::to_string(band + 1));
        }
    }
}

} // namespace bands_own_empty_cells
