// Polygon inspection: the statistics kernel and the value histogram from tables of cases, and
// whole runs whose statistics table (read back with OGR) equals a reference made of one
// gdal_rasterize mask per region and numpy statistics of the cells under it: holes, overlapping
// regions, regions partly or wholly outside, a region in another coordinate system, the histogram
// path, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../processing/ProcessingTestSupport.h"
#include "host_framework/TableTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/inspect/PolygonInspection.h"
#include "processing/inspect/RegionStatistics.h"
#include "vort/system/StringUtils.h"
#include "tests/support/Float32Raster.h"
#include "tests/support/WideText.h"

namespace
{

namespace SU = VORT::StringUtils;
using RegionStatistics::Accumulator;
using RegionStatistics::ValueHistogram;

// Stands for "no value" in every expected record below. The test DEM marks its empty cells with
// the same number, and the reference script uses it for statistics that cannot be computed.
constexpr double kNone = -9999;

using KXTestSupport::W;

// Feeds the cells one at a time, as a run would, then computes the whole record in one step. The
// order of the values must not matter, which is why most cases list them unsorted.
FeatureStatistics Statistics(const std::vector<float>& values, int nulls = 0)
{
    Accumulator a;
    for (float v : values)
        a.AddValue(v);
    // Null cells raise the cell counts but add nothing to the values. Four nulls alone give
    // NumCells 4, PctNullCells 100 and NodeSum 0, while no cell at all gives NodeSum -9999.
    for (int i = 0; i < nulls; ++i)
        a.AddNull();
    FeatureStatistics record;
    RegionStatistics::Compute(a, record);
    return record;
}

TEST(RegionStatisticsKernel, CasesOfTheExactPath)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The quartiles follow the rule of pick() in the reference script: when the count divides by
    // 4, the two neighbouring sorted values are averaged, otherwise one is taken. For 1 2 3 4 the
    // lower quartile is (1 + 2) / 2 = 1.5; for 2 2 5 9 9 it is the value at index 5 / 4 = 1, which
    // is 2. A single value has no sample deviation, as that divides by n - 1, so StdDev and
    // CoeffVar are -9999.
    struct Case
    {
        const char* what;
        std::vector<float> values;
        // Nulls added on top of the values. NaN among the values counts as null too, so the case
        // with one NaN and 0 here still expects 1 null in 4 cells, or 25 percent.
        int nulls;
        // Min, Max, Mean, Median, Mode, Range, StdDev, LowQuart, UpQuart, QuartRange, NodeSum,
        // PctNullCells, CoeffVar, NumCells, NumNullCells; NaN: not checked.
        double expected[15];
    } cases[] = {
        {"1 2 3", {3, 1, 2}, 0, {1, 3, 2, 2, 1, 2, 1, 1, 3, 2, 6, 0, 0.5, 3, 0}},
        {"1 2 3 4", {4, 3, 2, 1}, 0, {1, 4, 2.5, 2.5, 1, 3, nan, 1.5, 3.5, 2, 10, 0, nan, 4, 0}},
        {"one value", {7.5f}, 0, {7.5, 7.5, 7.5, 7.5, 7.5, 0, kNone, 7.5, 7.5, 0, 7.5, 0, kNone, 1, 0}},
        {"all null",
         {},
         4,
         {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 0, 100, kNone, 4, 4}},
        {"no cell",
         {},
         0,
         {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 0, kNone, 0, 0}},
        // Equal values: a standard deviation of exactly 0, not NaN from a negative rounding error.
        {"equal values",
         std::vector<float>(1000, 0.1f),
         0,
         {0.1f, 0.1f, nan, 0.1f, 0.1f, 0, 0, 0.1f, 0.1f, 0, nan, 0, 0, 1000, 0}},
        // A mean of 0 has no coefficient of variation.
        {"mean zero", {-2, 2, -1, 1}, 0, {-2, 2, 0, 0, -2, 4, nan, -1.5, 1.5, 3, 0, 0, kNone, 4, 0}},
        // A NaN cell holds no value: it is a null cell and never reaches the sort.
        {"NaN is null",
         {5, std::numeric_limits<float>::quiet_NaN(), 1, 3},
         0,
         {1, 5, 3, 3, 1, 4, 2, 1, 5, 4, 9, 25, 2.0 / 3.0, 4, 1}},
        {"modes tie: the smallest",
         {2, 9, 9, 2, 5},
         1,
         {2, 9, 5.4, 5, 2, 7, nan, 2, 9, 7, 27, 100.0 / 6, nan, 6, 1}},
    };
    for (const Case& c : cases)
    {
        std::vector<float> values = c.values;
        FeatureStatistics r = Statistics(values, c.nulls);
        for (int s = 0; s < 15; ++s)
        {
            // A NaN expectation marks a figure that is left out of this table, such as an
            // irrational deviation; the second loop still looks at it.
            if (std::isnan(c.expected[s]))
                continue;
            // The tolerance is relative for large figures and absolute for small ones: 1e-9 near
            // 0, but about 1e-5 for an expected -9999.
            EXPECT_NEAR(r.values[s], c.expected[s], 1e-9 * std::max(1.0, std::fabs(c.expected[s])))
                << c.what << " statistic " << s;
        }
        // Runs over all 15 entries, including those skipped above, because a NaN result would
        // otherwise go unseen there.
        for (int s = 0; s < 15; ++s)
            EXPECT_FALSE(std::isnan(r.values[s])) << c.what << " statistic " << s;
    }
    // Sample standard deviation of 1 2 3 4.
    EXPECT_NEAR(Statistics({1, 2, 3, 4}).values[FeatureStatistics::StdDev], std::sqrt(5.0 / 3.0), 1e-12);
}

TEST(RegionStatisticsKernel, HistogramCases)
{
    // With nothing to count there are no bins to search: Mode and Quantile answer -9999 and
    // FindBin answers -1, which cannot be a bin index.
    ValueHistogram empty;
    empty.Build({}, 0, 0);
    EXPECT_EQ(empty.Mode(), kNone);
    EXPECT_EQ(empty.Quantile(0.5), kNone);
    EXPECT_EQ(empty.FindBin(0.5), -1);

    // Equal values all land in the last bin, whatever the division by a zero width would give.
    ValueHistogram equal;
    // The maximum is passed before the minimum; here both are 7, so the bin width is zero.
    equal.Build(std::vector<float>(100, 7.0f), 7, 7);
    EXPECT_EQ(equal.Bins().back().count, 100u);
    // The quantiles must be exactly 7, not merely close, since a range of zero leaves no room for
    // interpolation.
    for (double f : {0.25, 0.5, 0.75})
        EXPECT_EQ(equal.Quantile(f), 7.0);
    EXPECT_EQ(equal.Mode(), 7.0);

    // 0 .. 9,999,999 once each: 8192 bins, the quantiles within one bin width.
    std::vector<float> ramp(10'000'000);
    // A float holds every whole number up to 16,777,216 exactly, so each of these values stays
    // distinct and none is rounded onto its neighbour.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    ValueHistogram h;
    // Maximum first, then minimum; the unequal limits here would expose a swap that the equal ones
    // above cannot.
    h.Build(ramp, 9'999'999, 0);
    EXPECT_EQ(h.BinCount(), 8192u);
    // With 8192 equal bins over 0 to 9,999,999 one bin is about 1220.7 wide, and that is the
    // largest error the quantiles below may show.
    const double width = h.BinWidth();
    EXPECT_NEAR(h.Quantile(0.5), 5'000'000, width);
    EXPECT_NEAR(h.Quantile(0.25), 2'500'000, width);
    EXPECT_NEAR(h.Quantile(0.75), 7'500'000, width);
    // The maximum goes into the last bin, not beyond it.
    EXPECT_EQ(h.Bins().back().largest, 9'999'999.0);
    // The cumulative figure is a share of all values, so the last bin must reach 1 if no value was
    // dropped.
    EXPECT_DOUBLE_EQ(h.Bins().back().cumulative, 1.0);
}

// The DEM: 150 x 120 cells of 10 m in UTM 33N from (500000, 4000000) north-west, with cells
// without value; values are multiples of 1/16 so that several cells share a value (modes).
void MakeRegionsDem(const std::string& path, int columns = 150, int rows = 120)
{
    // Only the size is set here; the origin, cell size and coordinate system are the defaults of
    // the grid type.
    KXTestSupport::CFloat32Grid g;
    g.columns = columns;
    g.rows = rows;
    KXTestSupport::MakeFloat32Raster(path, g,
                                     [](int c, int r)
                                     {
                                         // Because 47 is prime, each row has exactly one null in
                                         // any 47 neighbouring columns, shifted from row to row. A
                                         // row of 150 columns therefore holds three or four nulls,
                                         // and every larger region meets some.
                                         if ((c * 11 + r * 5) % 47 == 0)
                                             return -9999.0;
                                         // At the default size the surface stays between about 204
                                         // and 420, so no real cell can equal the null value and
                                         // no region's mean can be 0.
                                         const double z = 300 + 60 * std::sin(0.06 * c) * std::cos(0.05 * r) +
                                                          0.4 * c - 0.3 * r;
                                         // Sixteenths of this size fit a float exactly, so storing
                                         // them as Float32 changes nothing. For example 300.04 *
                                         // 16 = 4800.64 rounds to 4801, giving 300.0625.
                                         return std::round(z * 16) / 16;
                                     });
}

// Regions (id 1..): an irregular polygon, one with a hole, two that overlap, one with two parts,
// one partly outside the raster, one wholly outside, one too small to hold a cell centre, and a
// rectangle over all null cells is not built (rows of nulls are rare); vertices stay off the
// cells' centres.
const char* kRegions = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"id":1,"label":"irregular"},"geometry":{"type":"Polygon","coordinates":[[[500103,3999897],[500603,3999853],[500853,3999503],[500453,3999203],[500203,3999403],[500103,3999897]]]}},
{"type":"Feature","properties":{"id":2,"label":"hole"},"geometry":{"type":"Polygon","coordinates":[[[500903,3999903],[501403,3999903],[501403,3999403],[500903,3999403],[500903,3999903]],[[501053,3999753],[501253,3999753],[501253,3999553],[501053,3999553],[501053,3999753]]]}},
{"type":"Feature","properties":{"id":3,"label":"overlap a"},"geometry":{"type":"Polygon","coordinates":[[[500103,3999103],[500703,3999103],[500703,3998903],[500103,3998903],[500103,3999103]]]}},
{"type":"Feature","properties":{"id":4,"label":"overlap b"},"geometry":{"type":"Polygon","coordinates":[[[500403,3999153],[500803,3999153],[500803,3998853],[500403,3998853],[500403,3999153]]]}},
{"type":"Feature","properties":{"id":5,"label":"two parts"},"geometry":{"type":"MultiPolygon","coordinates":[[[[501003,3999103],[501203,3999103],[501203,3998903],[501003,3999103]]],[[[501303,3999003],[501453,3999003],[501453,3998853],[501303,3998853],[501303,3999003]]]]}},
{"type":"Feature","properties":{"id":6,"label":"partly outside"},"geometry":{"type":"Polygon","coordinates":[[[501353,3998953],[501703,3998953],[501703,3998703],[501353,3998703],[501353,3998953]]]}},
{"type":"Feature","properties":{"id":7,"label":"outside"},"geometry":{"type":"Polygon","coordinates":[[[502003,3999103],[502303,3999103],[502303,3998903],[502003,3999103]]]}},
{"type":"Feature","properties":{"id":8,"label":"no centre"},"geometry":{"type":"Polygon","coordinates":[[[500101,3999899],[500104,3999899],[500104,3999896],[500101,3999899]]]}},
{"type":"Feature","properties":{"id":9,"label":"a point"},"geometry":{"type":"Point","coordinates":[500500,3999500]}}
]})";

// Reads the statistics table with OGR and compares it with one gdal_rasterize mask per region of
// the table and numpy statistics; prints "compared N" and one line per mismatch.
const char* kReference = R"PY(
import sys
import numpy as np
from osgeo import gdal, ogr
gdal.UseExceptions()
dem_path, table_path, result_path, prefix, suffix, histogram_from = sys.argv[1:7]
histogram_from = int(histogram_from)
dem = gdal.Open(dem_path)
band = dem.GetRasterBand(1)
z = band.ReadAsArray().astype(np.float32)
nodata = band.GetNoDataValue()
table = ogr.Open(table_path)
layer = table.GetLayer(0)
result_source = ogr.Open(result_path)
rows = [f for f in result_source.GetLayer(0)]
features = [f for f in layer]
bad = []
compared = 0

def close(a, b, tol):
    return abs(a - b) <= tol * max(1.0, abs(b))

def pick(sorted_values, q):
    n = len(sorted_values)
    p = {0.5: n // 2, 0.25: n // 4, 0.75: 3 * n // 4}[q]
    whole = (n % 2 == 0) if q == 0.5 else (n % 4 == 0)
    if whole and p >= 1:
        return float(np.float32(sorted_values[p - 1]) + np.float32(sorted_values[p])) / 2.0
    return float(sorted_values[min(p, n - 1)])

k = 0
for feature in features:
    g = feature.GetGeometryRef()
    row = rows[k]
    k += 1
    if g is None or g.GetGeometryType() not in (ogr.wkbPolygon, ogr.wkbMultiPolygon):
        continue
    fid = feature.GetFID()
    mem = gdal.GetDriverByName('MEM').Create('', dem.RasterXSize, dem.RasterYSize, 1, gdal.GDT_Byte)
    mem.SetGeoTransform(dem.GetGeoTransform())
    mem.SetProjection(dem.GetProjection())
    layer.SetAttributeFilter('id = %d' % feature.GetField('id'))
    gdal.RasterizeLayer(mem, [1], layer, burn_values=[1])
    layer.SetAttributeFilter(None)
    mask = mem.GetRasterBand(1).ReadAsArray() == 1
    cells = z[mask]
    valid = cells[cells != nodata]
    n, N = len(valid), len(cells)
    exp = {}
    exp['NumCells'] = N
    exp['NumNullCells'] = N - n
    exp['PctNullCells'] = (N - n) / N * 100 if N else 0
    exp['NodeSum'] = float(np.sum(valid.astype(np.float64))) if N else -9999
    none = -9999
    if n >= 1:
        s = np.sort(valid)
        exp['Min'] = float(s[0]); exp['Max'] = float(s[-1])
        exp['Range'] = float(np.float32(s[-1] - s[0]))
        mean = float(np.mean(valid.astype(np.float64)))
        exp['Mean'] = mean
        values, counts = np.unique(s, return_counts=True)
        exp['Mode'] = float(values[np.argmax(counts)])
        exp['Median'] = pick(s, 0.5); exp['LowQuart'] = pick(s, 0.25); exp['UpQuart'] = pick(s, 0.75)
        exp['QuartRange'] = exp['UpQuart'] - exp['LowQuart']
        if n >= 2:
            sd = float(np.std(valid.astype(np.float64), ddof=1))
            exp['StdDev'] = sd
            exp['CoeffVar'] = sd / mean if mean != 0 else none
        else:
            exp['StdDev'] = none; exp['CoeffVar'] = none
    else:
        for w in ('Min', 'Max', 'Range', 'Mean', 'Mode', 'Median', 'LowQuart', 'UpQuart', 'QuartRange', 'StdDev', 'CoeffVar'):
            exp[w] = none
    histogram = n > histogram_from
    width = (exp['Max'] - exp['Min']) / min(n, 8192) if histogram else 0
    for w, e in exp.items():
        got = row.GetField(prefix + '_' + w + suffix)
        if got is None:
            bad.append('%s: region %d has no %s' % (prefix, fid, w)); continue
        if histogram and w in ('Median', 'LowQuart', 'UpQuart'):
            ok = abs(got - e) <= width
        elif histogram and w in ('Mode', 'QuartRange'):
            ok = True
        else:
            ok = close(got, e, 1e-9)
        compared += 1
        if not ok:
            bad.append('%s: region %d %s got %r expected %r' % (prefix, fid, w, got, e))
print('compared %d' % compared)
for b in bad:
    print(b)
)PY";

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and its
// own analysis object, and file names such as dem.tif can be reused between tests.
class PolygonInspectionTest : public ::testing::Test
{
protected:
    kxtest::ScratchFolder folder;
    CKXRasterAnalysis product;

    // Returns the code of the run, 0 for success. Null flags mean that all statistics are asked
    // for, so a test that wants none must pass a record of its own.
    unsigned Run(const std::string& table, const std::vector<std::string>& rasters, const std::string& output,
                 const PolygonStatisticFlags* flags = nullptr, uint32_t field = 0, uint32_t band = 0)
    {
        PolygonStatisticFlags all;
        std::fill(std::begin(all.flags), std::end(all.flags), true);
        std::vector<std::u16string> wide;
        for (const auto& r : rasters)
            wide.push_back(W(r));
        // The pointers are taken in a second loop, after the vector of strings has stopped
        // growing. Growth moves the strings, and a pointer taken earlier could then dangle.
        std::vector<const char16_t*> ptrs;
        for (const auto& r : wide)
            ptrs.push_back(r.c_str());
        // The two converted paths are temporaries that live until the end of this full expression,
        // so their pointers are good for the length of the call and no longer.
        return product.PolygonInspection(W(table).c_str(), static_cast<uint32_t>(ptrs.size()), ptrs.data(),
                                         field, flags ? flags : &all, W(output).c_str(), band, 0);
    }

    // Runs the numpy reference over the result; the number of values compared.
    int Compare(const std::string& dem, const std::string& table, const std::string& result,
                const std::string& prefix, uint64_t histogramFrom = 8'000'000, const std::string& suffix = "")
    {
        // The script is written afresh on each call, so a test may compare several results one
        // after another.
        const std::string script = folder / "reference.py";
        {
            // The inner scope closes the stream, and so flushes the script, before python opens
            // it.
            std::ofstream f(script);
            f << kReference;
        }
        // The arguments must keep the order in which the script unpacks sys.argv. Standard error
        // is merged in, so that a python traceback arrives as output and fails the check of the
        // first line.
        const std::string out = kxtest::RunCommand("/usr/bin/python3 '" + script + "' '" + dem + "' '" +
                                                   table + "' '" + result + "' '" + prefix + "' '" + suffix +
                                                   "' " + std::to_string(histogramFrom) + " 2>&1");
        std::istringstream in(out);
        std::string first;
        // The first line carries the count; whatever follows it is one line per mismatch.
        std::getline(in, first);
        // Calling rfind with position 0 tests whether the line starts with the text. The full
        // output is shown on failure, as it then most likely holds the script's error.
        EXPECT_EQ(first.rfind("compared ", 0), 0u) << out;
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, "") << "mismatches:\n" << rest;
        // EXPECT does not stop the function, so the prefix is tested again before the number is
        // read; stoi would throw on other text. "compared " has 9 characters, so "compared 120"
        // gives 120, and 0 makes the caller's own comparison fail.
        return first.rfind("compared ", 0) == 0 ? std::stoi(first.substr(9)) : 0;
    }
};

TEST_F(PolygonInspectionTest, StatisticsEqualRasterizeMasksAndNumpy)
{
    const std::string dem = folder / "dem.tif";
    MakeRegionsDem(dem);
    const std::string table = folder / "regions.tab";
    // The option assigns the system without moving any vertex. It is needed because GeoJSON is
    // otherwise read as longitude and latitude, while these coordinates are metres in UTM.
    ASSERT_TRUE(kxtest::MakeTable(folder / "regions.geojson", kRegions, table, "-a_srs EPSG:32633"));
    // Small blocks, so that regions cross block edges.
    CRasterPolygonInspection::SetBlockSideForTesting(37);
    const unsigned code = Run(table, {dem}, folder / "stats.tab");
    // The block side is a static setting, so it is put back before the assertion. ASSERT_EQ leaves
    // the test on failure, and the small blocks would then stay on for the tests that follow.
    CRasterPolygonInspection::SetBlockSideForTesting(0);
    ASSERT_EQ(code, 0u);
    // Eight polygon regions with 15 statistics each make 120; the script skips the point. A column
    // missing from the table is not counted, so it lowers this number as well as being reported.
    EXPECT_EQ(Compare(dem, table, folder / "stats.tab", "dem"), 8 * 15);
    // ogrinfo reads every row: the eight regions and the point's row.
    const auto report = kxtest::ReadWithOgrInfo(folder / "stats.tab");
    // An assertion, because the lines below index into the rows. Rows keep the order of the input,
    // so index 6 is the region with id 7.
    ASSERT_EQ(report.features.size(), 9u);
    EXPECT_EQ(report.features[6].fields.at("dem_NumCells").value, "0"); // outside
    // A region without a cell still gets its row, with a count of 0 and -9999 in place of the
    // mean.
    EXPECT_EQ(report.features[6].fields.at("dem_Mean").value, "-9999");
    EXPECT_EQ(report.features[7].fields.at("dem_NumCells").value, "0"); // no centre
    // The columns of the input table are carried over beside the statistics.
    EXPECT_EQ(report.features[1].fields.at("label").value, "hole");
}

TEST_F(PolygonInspectionTest, RegionsInAnotherSystemUseAllTheirVertices)
{
    const std::string dem = folder / "dem.tif";
    MakeRegionsDem(dem);
    ASSERT_TRUE(
        kxtest::MakeTable(folder / "regions.geojson", kRegions, folder / "utm.tab", "-a_srs EPSG:32633"));
    const std::string table = folder / "geographic.tab";
    // ogr2ogr takes the destination before the source. Its output is dropped, so the check for the
    // file is what shows that the conversion worked.
    kxtest::RunCommand("ogr2ogr -t_srs EPSG:4326 '" + table + "' '" + (folder / "utm.tab") + "' 2>&1");
    ASSERT_TRUE(std::filesystem::exists(table));
    // The same raster is given twice to make the column names collide. The second set must then be
    // told apart by a suffix, as in dem_Mean and dem_Mean_2.
    ASSERT_EQ(Run(table, {dem, dem}, folder / "stats.tab"), 0u);
    // gdal_rasterize carries the regions' vertices into the raster's system as the run does.
    EXPECT_EQ(Compare(dem, table, folder / "stats.tab", "dem"), 8 * 15);
    // The second set must equal the same reference, which shows that nothing accumulated for the
    // first raster leaks into the next.
    EXPECT_EQ(Compare(dem, table, folder / "stats.tab", "dem", 8'000'000, "_2"), 8 * 15);
}

TEST_F(PolygonInspectionTest, LargeRegionsTakeTheHistogramWithinOneBinWidth)
{
    const std::string dem = folder / "dem.tif";
    MakeRegionsDem(dem);
    const std::string table = folder / "regions.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "regions.geojson", kRegions, table, "-a_srs EPSG:32633"));
    // Lowers the number of values up to which the exact path is used, so that a small DEM reaches
    // the histogram. The region with the hole covers 50 * 50 - 20 * 20 = 2100 cells, far above
    // 200.
    CRasterPolygonInspection::SetExactLimitForTesting(200);
    const unsigned code = Run(table, {dem}, folder / "stats.tab");
    // Put back before the assertion can leave the test, as this setting too is static and outlives
    // it.
    CRasterPolygonInspection::SetExactLimitForTesting(0);
    ASSERT_EQ(code, 0u);
    // The limit passed here must match the one set above, since the script decides by it which
    // regions get the wider tolerance. In those, the median and quartiles may be off by one bin
    // width, Mode and QuartRange are counted without being compared, and everything else must
    // still match to 1e-9.
    EXPECT_EQ(Compare(dem, table, folder / "stats.tab", "dem", 200), 8 * 15);
}

TEST_F(PolygonInspectionTest, RefusalsComeWithTheirCodesAndLeaveTheOldOutput)
{
    const std::string dem = folder / "dem.tif";
    MakeRegionsDem(dem);
    const std::string grc = folder / "dem.GrC";
    // The bytes are those of the valid DEM, so only the extension can cause the refusal, and its
    // mixed case shows that the test for it ignores case.
    std::filesystem::copy_file(dem, grc);
    const std::string rgb = folder / "rgb.tif";
    ptest::MakeRaster(rgb, ptest::Kind::Rgb, ptest::Grid{500000, 4000000, 10, 30, 30});
    const std::string table = folder / "regions.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "regions.geojson", kRegions, table, "-a_srs EPSG:32633"));
    const std::string points = folder / "points.tab";
    ASSERT_TRUE(kxtest::MakeTable(
        folder / "p.geojson",
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"a":1},"geometry":{"type":"Point","coordinates":[500500,3999500]}}]})",
        points, "-a_srs EPSG:32633"));
    const std::string old = folder / "old.tab";
    // A successful run creates the table that every refusal below must leave alone. It also proves
    // that this table and DEM are acceptable, so each case fails for its own reason.
    ASSERT_EQ(Run(table, {dem}, old), 0u);
    const std::string before = kxtest::RunCommand("ogrinfo -al '" + old + "' 2>/dev/null");
    // The input table is recorded too, because two of the cases name it as their output.
    const std::string tableBefore = kxtest::RunCommand("ogrinfo -al '" + table + "' 2>/dev/null");
    // Left as constructed, with no statistic switched on. It has to be passed by address, since a
    // null pointer makes Run ask for all of them.
    PolygonStatisticFlags none;

    struct Case
    {
        const char* what;
        std::string table;
        std::vector<std::string> rasters;
        std::string output;
        const PolygonStatisticFlags* flags;
        // 0 is the ordinary choice; 3 lies past the DEM's single band.
        uint32_t band;
        unsigned code;
    } cases[] = {
        {"no statistic asked for", table, {dem}, old, &none, 0, 40005},
        {"a .GRC raster", table, {dem, grc}, old, nullptr, 0, 30038},
        {"an image field", table, {rgb}, old, nullptr, 0, 30038},
        {"a failure on the second raster", table, {dem, rgb}, old, nullptr, 0, 30038},
        {"a band past the field's", table, {dem}, old, nullptr, 3, 20010},
        {"a table of points only", points, {dem}, old, nullptr, 0, 40014},
        {"the output is the input table", table, {dem}, table, nullptr, 0, 20128},
        {"the output is the raster", table, {dem}, dem, nullptr, 0, 20128},
        {"the output is the input table under another case",
         table,
         {dem},
         folder / "REGIONS.TAB",
         nullptr,
         0,
         20128},
        {"a raster that does not exist", table, {folder / "missing.tif"}, old, nullptr, 0, 20117},
    };
    // The cases share the same files, so the contents are checked after each one, and the message
    // names the case that changed them.
    for (const Case& c : cases)
    {
        EXPECT_EQ(Run(c.table, c.rasters, c.output, c.flags, 0, c.band), c.code) << c.what;
        EXPECT_EQ(kxtest::RunCommand("ogrinfo -al '" + old + "' 2>/dev/null"), before) << c.what;
        EXPECT_EQ(kxtest::RunCommand("ogrinfo -al '" + table + "' 2>/dev/null"), tableBefore) << c.what;
    }
    // A failure leaves no new table behind either.
    EXPECT_EQ(Run(table, {dem, rgb}, folder / "new.tab"), 30038u);
    // The first raster is a good one, so the run fails only at the second; even then the new name
    // must not appear.
    EXPECT_FALSE(std::filesystem::exists(folder / "new.tab"));
}

TEST_F(PolygonInspectionTest, CommandLineRunsByEitherName)
{
    const std::string dem = folder / "dem.tif";
    MakeRegionsDem(dem);
    const std::string table = folder / "regions.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "regions.geojson", kRegions, table, "-a_srs EPSG:32633"));
    // KX_BIN_DIR is a string macro set by the build, so the test runs the tool that was built with
    // it.
    const std::string tool = std::string(KX_BIN_DIR) + "/kxraster";
    int status = 0;
    // The order is input table, output table, then raster. Output is discarded, so the exit status
    // and the table itself are the evidence.
    KXTestSupport::CommandOutput(tool + " PolygonInspection --statistics=mean,cells '" + table + "' '" +
                                     (folder / "a.tab") + "' '" + dem + "' >/dev/null 2>&1",
                                 &status);
    EXPECT_EQ(status, 0);
    const auto report = kxtest::ReadWithOgrInfo(folder / "a.tab");
    ASSERT_EQ(report.features.size(), 9u);
    // The short names on the command line select columns under their full names: mean gives
    // dem_Mean and cells gives dem_NumCells.
    EXPECT_TRUE(report.features[0].fields.count("dem_Mean"));
    EXPECT_TRUE(report.features[0].fields.count("dem_NumCells"));
    // A statistic that was not asked for gets no column at all, rather than one filled with -9999.
    EXPECT_FALSE(report.features[0].fields.count("dem_Max"));
    KXTestSupport::CommandOutput(tool + " polygoninspection --statistics=nonsense '" + table + "' '" +
                                     (folder / "b.tab") + "' '" + dem + "' >/dev/null 2>&1",
                                 &status);
    EXPECT_NE(status, 0);
    // Both streams are caught, so the check holds whichever of them the help is printed on.
    const std::string help = KXTestSupport::CommandOutput(tool + " PolygonInspection --help 2>&1");
    EXPECT_NE(help.find("--statistics"), std::string::npos) << help;
}

} // namespace
