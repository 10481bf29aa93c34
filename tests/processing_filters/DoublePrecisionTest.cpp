// Filters of 64-bit bands (Float64, Int32, UInt32; the standard deviation of an integer band is
// written in single precision, so only of Float64) run through the filter's entry point in this
// process (the command's path, without a process a case) and read back with GDAL (mask of every
// band), against a reference summed in long double with the kernel's double
// weights: a constant field comes back as itself and fields far from 0 (1e6, 1e9, 4e9, 1e12 with
// small deviations) agree to 1e-12 relative; Gaussian, bell, mean, a kernel that does not factor
// and the standard deviation, with empty cells in the windows.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include "processing/ProcessingTestSupport.h"
#include "processing/filters/FilterKernels.h"
#include "processing/filters/KXRasterFilter.h"
#include "processing/run/HostLibrary.h"

namespace filter_double_precision
{

constexpr int kCols = 23, kRows = 19;
// The nodata value of every band but UInt32 (whose is 0).
constexpr double kNodata = -9999;

struct Field
{
    GDALDataType type;
    const char* name;
    bool constant;
    double base;
    double spread;                    // values base + N(0, spread) (whole numbers for integer bands)
    std::vector<std::string> filters; // the filters run over it (each run costs a process)
};

struct Grid
{
    std::vector<double> value;
    std::vector<uint8_t> valid;
};

Grid MakeField(const Field& f)
{
    Grid g;
    g.value.assign(size_t(kCols) * kRows, f.base);
    g.valid.assign(g.value.size(), 1);
    std::mt19937_64 random(11);
    std::normal_distribution<double> noise(0, 1);
    for (size_t i = 0; i < g.value.size(); ++i)
    {
        if (!f.constant)
        {
            const double d = noise(random) * f.spread;
            g.value[i] = f.type == GDT_Float64 ? f.base + d : f.base + std::round(d);
        }
        const int c = int(i % kCols), r = int(i / kCols);
        // A few empty cells, and an empty patch, so that windows renormalise.
        if ((c * 5 + r * 3) % 17 == 0 || (c >= 12 && c <= 14 && r >= 6 && r <= 8))
            g.valid[i] = 0;
    }
    return g;
}

bool Write(const std::string& path, const Field& f, const Grid& g)
{
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path.c_str(), kCols, kRows, 1, f.type, nullptr));
    if (!ds)
        return false;
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    GDALRasterBand* band = ds->GetRasterBand(1);
    const double nodata = f.type == GDT_UInt32 ? 0 : kNodata;
    band->SetNoDataValue(nodata);
    std::vector<double> cells = g.value;
    for (size_t i = 0; i < cells.size(); ++i)
        if (!g.valid[i])
            cells[i] = nodata;
    return band->RasterIO(GF_Write, 0, 0, kCols, kRows, cells.data(), kCols, kRows, GDT_Float64, 0, 0) ==
           CE_None;
}

struct Filter
{
    const char* name;
    std::string arguments; // the same filter on the command line
    int rows, columns;
    bool deviation;
    std::vector<double> weights; // row 0 northern
};

std::vector<Filter> Filters()
{
    std::vector<double> gauss3, gauss7, bell5;
    KXFilter::GaussianKernel(3, 3, true, 1.0, gauss3);
    KXFilter::GaussianKernel(7, 7, true, 2.0, gauss7);
    KXFilter::GaussianKernel(5, 5, false, 0, bell5);
    return {
        {"gaussian3", "gaussian 3x3 1", 3, 3, false, gauss3},
        {"gaussian7", "gaussian 7x7 2", 7, 7, false, gauss7},
        {"bell5", "bell 5x5", 5, 5, false, bell5},
        {"mean5", "mean 5x5", 5, 5, false, std::vector<double>(25, 1.0)},
        // Weights that do not factor into a column and a row.
        {"kernel3", "kernel 3x3 1 2 1 2 7 3 1 3 0.5", 3, 3, false, {1, 2, 1, 2, 7, 3, 1, 3, 0.5}},
        {"stddev3", "stddev 3x3", 3, 3, true, {}},
    };
}

// The reference: weights of the valid cells renormalised (the centre must be valid); the
// population standard deviation in two passes. Long double throughout.
bool Reference(const Grid& g, const Filter& f, int c, int r, long double& out)
{
    if (!f.deviation && !g.valid[size_t(r) * kCols + c])
        return false;
    const int rh = f.rows / 2, ch = f.columns / 2;
    long double sum = 0, weight = 0, n = 0;
    for (int i = 0; i < f.rows; ++i)
        for (int j = 0; j < f.columns; ++j)
        {
            const int y = r - rh + i, x = c - ch + j; // kernel row 0 is the northern row
            if (x < 0 || y < 0 || x >= kCols || y >= kRows || !g.valid[size_t(y) * kCols + x])
                continue;
            const long double v = g.value[size_t(y) * kCols + x];
            const long double w = f.deviation ? 1.0L : (long double)f.weights[size_t(i) * f.columns + j];
            sum += w * v;
            weight += w;
            n += 1;
        }
    if (!f.deviation)
    {
        out = sum / weight;
        return true;
    }
    if (n < 1)
        return false;
    const long double mean = sum / n;
    long double squares = 0;
    for (int y = std::max(0, r - rh); y <= std::min(kRows - 1, r + rh); ++y)
        for (int x = std::max(0, c - ch); x <= std::min(kCols - 1, c + ch); ++x)
            if (g.valid[size_t(y) * kCols + x])
            {
                const long double d = g.value[size_t(y) * kCols + x] - mean;
                squares += d * d;
            }
    out = std::sqrt(squares / n);
    return true;
}

TEST(FilterDoublePrecision, SixtyFourBitBandsAgreeWithADoubleReference)
{
    const Field fields[] = {
        {GDT_Float64, "Float64_constant_1e6", true, 1e6, 0, {"gaussian3", "gaussian7", "bell5", "kernel3"}},
        {GDT_Float64,
         "Float64_1e12_plus_noise",
         false,
         1e12,
         1,
         {"gaussian3", "mean5", "kernel3", "stddev3"}},
        {GDT_Int32, "Int32_constant_1e9", true, 1e9, 0, {"gaussian3", "bell5"}},
        {GDT_Int32, "Int32_1e9_plus_noise", false, 1e9, 100, {"gaussian7", "kernel3"}},
        {GDT_UInt32, "UInt32_constant_4e9", true, 4e9, 0, {"gaussian3"}},
    };
    char tmpl[] = "/tmp/kxfilter64_XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const std::vector<Filter> filters = Filters();
    // Every run first, a few at a time.
    struct Run
    {
        const Field* field;
        const Filter* filter;
        std::string out;
        int status = -1;
    };
    std::vector<Run> runs;
    for (const Field& field : fields)
    {
        const std::string in = (dir / (std::string(field.name) + ".tif")).string();
        ASSERT_TRUE(Write(in, field, MakeField(field)));
        for (const Filter& f : filters)
            if (std::find(field.filters.begin(), field.filters.end(), f.name) != field.filters.end())
                runs.push_back(
                    {&field, &f, (dir / (std::string(field.name) + "_" + f.name + ".tif")).string()});
    }
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    for (Run& run : runs)
    {
        const std::string in = (dir / (std::string(run.field->name) + ".tif")).string();
        const std::u16string uin = ptest::U(in), uout = ptest::U(run.out);
        CKXRasterFilter task(uin.c_str(), uout.c_str(), u"GTiff", factory, RasterOutputOptions(), 0);
        const Filter& f = *run.filter;
        run.status =
            int(task.RunGeneralFilter(uint32_t(f.rows), uint32_t(f.columns),
                                      f.deviation ? nullptr : f.weights.data(), f.deviation ? 3 : 0, 0));
    }
    for (const Run& run : runs)
    {
        const Field& field = *run.field;
        const Filter& f = *run.filter;
        const Grid g = MakeField(field);
        const std::string& out = run.out;
        {
            SCOPED_TRACE(std::string(field.name) + " " + f.name);
            ASSERT_EQ(run.status, 0);
            GDALDatasetUniquePtr ds(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
            ASSERT_TRUE(ds);
            GDALRasterBand* band = ds->GetRasterBand(1);
            std::vector<double> v(size_t(kCols) * kRows);
            std::vector<uint8_t> mask(v.size());
            ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, kCols, kRows, v.data(), kCols, kRows, GDT_Float64, 0, 0),
                      CE_None);
            ASSERT_EQ(band->GetMaskBand()->RasterIO(GF_Read, 0, 0, kCols, kRows, mask.data(), kCols, kRows,
                                                    GDT_Byte, 0, 0),
                      CE_None);
            const bool integer = GDALDataTypeIsInteger(band->GetRasterDataType());
            int bad = 0;
            double worst = 0;
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c)
                {
                    const size_t i = size_t(r) * kCols + c;
                    long double want = 0;
                    const bool has = Reference(g, f, c, r, want);
                    if (has != (mask[i] != 0))
                    {
                        if (bad++ < 5)
                            ADD_FAILURE() << "column " << c << " row " << r << ": GDAL's mask reads "
                                          << (mask[i] ? "valid" : "empty");
                        continue;
                    }
                    if (!has)
                        continue;
                    if (field.constant && !f.deviation)
                    {
                        // A constant field filtered to itself: exactly in an integer band, within
                        // 1e-12 in a real one (the weights' products round).
                        if (!(std::fabs(v[i] - field.base) <= (integer ? 0 : 1e-12 * field.base)) &&
                            bad++ < 5)
                            ADD_FAILURE() << "column " << c << " row " << r << ": " << std::setprecision(17)
                                          << v[i] << " not " << field.base;
                        continue;
                    }
                    // Integer bands hold the result rounded; the rest to 1e-12 of the values' size
                    // (of the window's spread for the standard deviation, whose values lie near
                    // 1e12: the deviations themselves hold no more digits).
                    const double scale =
                        f.deviation ? std::max(double(want), field.spread) : std::fabs(double(want));
                    const double allowed = 1e-12 * scale + (integer ? 0.5 : 0);
                    const double off = std::fabs(v[i] - double(want));
                    worst = std::max(worst, off / scale);
                    if (!(off <= allowed) && bad++ < 5)
                        ADD_FAILURE()
                            << "column " << c << " row " << r << ": " << std::setprecision(17) << v[i]
                            << ", reference " << double(want) << " (" << off / scale << " relative)";
                }
            EXPECT_EQ(bad, 0) << "worst " << worst;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace filter_double_precision
