// Line inspection end to end: the statistics table it writes, read back with ogrinfo, against
// samples spaced along the lines here and read by gdallocationinfo; cells without value (nodata
// and NaN) left out; lines that leave the raster; lines of several parts; a raster without a
// system of its own; a failing raster among good ones (no table); and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "LinesTestSupport.h"
#include "host/utility/RasterUtility.h"
#include "host_framework/TableTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/inspect/KXRasterLineInspection.h"
#include "processing/run/HostLibrary.h"
#include "vort/system/StringUtils.h"
#include "tests/support/WideText.h"

using namespace lines_test;

namespace
{

using KXTestSupport::N;
using KXTestSupport::W;

// The lines: inside the raster (diagonal), crossing its western edge, two parts (the second
// shorter than a cell), over the nodata column and the NaN cell, and one lying wholly outside.
const char* kLinesJson = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"diagonal"},"geometry":{"type":"LineString","coordinates":[[500013.7,6000386.1],[500421.3,6000107.9]]}},
{"type":"Feature","properties":{"name":"west"},"geometry":{"type":"LineString","coordinates":[[499940.3,6000203.3],[500120.9,6000251.7],[500233.1,6000166.2]]}},
{"type":"Feature","properties":{"name":"parts"},"geometry":{"type":"MultiLineString","coordinates":[[[500051.1,6000051.3],[500187.4,6000071.9]],[[500301.2,6000311.4],[500304.9,6000314.1]],[[500402.6,6000222.2],[500555.5,6000301.7]]]}},
{"type":"Feature","properties":{"name":"holes"},"geometry":{"type":"LineString","coordinates":[[500150.2,6000195.4],[500355.8,6000255.6]]}},
{"type":"Feature","properties":{"name":"point"},"geometry":{"type":"Point","coordinates":[500100,6000100]}}
]})";

struct Expected
{
    double min = -9999, max = -9999, mean = -9999, range = -9999;
    std::string start, end, middle;
};

std::string ValueText(const std::optional<double>& v, bool outside)
{
    if (outside)
        return N(RasterGetResourceMsg(1006));
    return v ? SixDecimals(*v) : N(RasterGetResourceMsg(1005));
}

// What the operation should write for a line, from OGR, GEOS and gdallocationinfo.
Expected Reference(const std::string& raster, const Line& line, const Dem& d, unsigned sampleCount)
{
    Expected e;
    auto inside = [&](const XY& p)
    { return p.x >= d.x1() && p.x <= d.x2() && p.y >= d.y1() && p.y <= d.y2(); };
    const XY start = line.front().front(), end = line.back().back();
    std::vector<XY> ends{start, end};
    XY middle{};
    const bool hasMiddle = line.size() == 1;
    if (hasMiddle)
    {
        middle = PointAlong(line, LineLength(line) * 0.5);
        ends.push_back(middle);
    }
    const auto endValues = LocationValues(raster, ends, d);
    e.start = ValueText(endValues[0], !inside(start));
    e.end = ValueText(endValues[1], !inside(end));
    e.middle = hasMiddle ? ValueText(endValues[2], !inside(middle)) : N(RasterGetResourceMsg(1011));

    const Line clipped = ClipWithGeos(line, d.x1(), d.y1(), d.x2(), d.y2());
    const std::vector<XY> samples = SamplesAlong(clipped, d.cell, sampleCount);
    const auto values = LocationValues(raster, samples, d);
    double sum = 0, lo = 1e300, hi = -1e300;
    int valued = 0;
    for (const auto& v : values)
        if (v)
        {
            sum += *v;
            lo = std::min(lo, *v);
            hi = std::max(hi, *v);
            ++valued;
        }
    if (valued)
    {
        e.min = lo;
        e.max = hi;
        e.mean = sum / valued;
        e.range = hi - lo;
    }
    return e;
}

double Field(const kxtest::OgrFeature& f, const std::string& name)
{
    const auto it = f.fields.find(name);
    EXPECT_NE(it, f.fields.end()) << name;
    return it == f.fields.end() ? std::nan("") : std::stod(it->second.value);
}

std::string TextField(const kxtest::OgrFeature& f, const std::string& name)
{
    const auto it = f.fields.find(name);
    EXPECT_NE(it, f.fields.end()) << name;
    return it == f.fields.end() ? std::string() : it->second.value;
}

const LineStatisticsSelection kAll{true, true, true, true, true, true, true};

struct Fixture
{
    kxtest::ScratchFolder folder;
    Dem dem;
    std::string raster = folder / "dem.tif";
    std::string table = folder / "lines.tab";
    CKXRasterAnalysis product;

    Fixture()
    {
        MakeDem(raster, dem);
        EXPECT_TRUE(MakeTable(folder.Path().string(), table, kLinesJson, "EPSG:32633"));
    }
};

void ExpectStatistics(const kxtest::OgrFeature& row, const std::string& prefix, const Expected& e,
                      const std::string& what)
{
    SCOPED_TRACE(what);
    const double tolerance = 1e-4;
    EXPECT_NEAR(Field(row, prefix + "_Min"), e.min, tolerance);
    EXPECT_NEAR(Field(row, prefix + "_Max"), e.max, tolerance);
    EXPECT_NEAR(Field(row, prefix + "_Mean"), e.mean, tolerance);
    EXPECT_NEAR(Field(row, prefix + "_Range"), e.range, tolerance);
    EXPECT_EQ(TextField(row, prefix + "_StartVal"), e.start);
    EXPECT_EQ(TextField(row, prefix + "_EndVal"), e.end);
    EXPECT_EQ(TextField(row, prefix + "_MiddleVal"), e.middle);
}

} // namespace

// Every line's statistics and end values equal what gdallocationinfo reads at the points spaced
// along the part of the line inside the raster: one per cell size when the sample count allows,
// else the sample count spread evenly; nodata and NaN cells are left out of the statistics.
TEST(LineInspection, StatisticsEqualGdallocationinfoAlongTheLines)
{
    Fixture f;
    const std::vector<Line> lines = ReadLines(f.table);
    ASSERT_EQ(lines.size(), 4u);
    for (unsigned sampleCount : {1000u, 7u, 0u})
    {
        SCOPED_TRACE("samples " + std::to_string(sampleCount));
        const std::string output = f.folder / ("stats" + std::to_string(sampleCount) + ".tab");
        const std::u16string r0 = W(f.raster);
        const char16_t* rasters[] = {r0.c_str()};
        ASSERT_EQ(f.product.LineInspection(W(f.table).c_str(), 1, rasters, W(output).c_str(), &kAll, 0, 0,
                                           sampleCount, 0),
                  0u);
        const kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
        ASSERT_EQ(report.features.size(), 5u) << "every input row is copied";
        size_t k = 0;
        for (const kxtest::OgrFeature& row : report.features)
        {
            if (TextField(row, "name") == "point")
                continue;
            ASSERT_LT(k, lines.size());
            ExpectStatistics(row, "dem", Reference(f.raster, lines[k], f.dem, std::max(sampleCount, 2u)),
                             TextField(row, "name"));
            ++k;
        }
    }
}

// The statistics records themselves: a line over cells without value only has null samples
// (100 %), a line with no vertices has no samples and 0 %, never a division by zero, and a NaN
// cell is a cell without value.
TEST(LineInspection, NullSamplesAndLinesWithoutSamples)
{
    Fixture f;
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    const std::u16string raster = W(f.raster), table = W(f.table), output = W(f.folder / "o.tab");
    const char16_t* rasters[] = {raster.c_str()};
    CRasterLineInspection task(table.c_str(), 1, rasters, output.c_str(), &kAll, 0, 0, 100, 0, factory);

    // Along the nodata column (x = 305 from the west edge, rows 10-13 from the north).
    std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)> nodata(
        Tarno::GeoObject::Create(Tarno::GeoObject::Polyline), Tarno::GeoObject::Destroy);
    const Tarno::LongPoint a[] = {{500305.0, 6000400.0 - 101.0}, {500305.0, 6000400.0 - 139.0}};
    nodata->InsertPoints(0, 0, a, 2, true, nullptr, 0);
    std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)> empty(
        Tarno::GeoObject::Create(Tarno::GeoObject::Polyline), Tarno::GeoObject::Destroy);
    // Inside the NaN cell (column 20, row 20 from the north).
    std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)> nan(
        Tarno::GeoObject::Create(Tarno::GeoObject::Polyline), Tarno::GeoObject::Destroy);
    const Tarno::LongPoint b[] = {{500205.0, 6000197.0}, {500205.0, 6000193.0}};
    nan->InsertPoints(0, 0, b, 2, true, nullptr, 0);
    std::vector<FeatureStatistics> statistics(3);
    ASSERT_EQ(task.ComputeGridLineStats(raster.c_str(), {nodata.get(), empty.get(), nan.get()}, nullptr,
                                        statistics),
              0u);

    EXPECT_EQ(statistics[0].values[FeatureStatistics::NumCells], 5.0);
    EXPECT_EQ(statistics[0].values[FeatureStatistics::NumNullCells], 5.0);
    EXPECT_EQ(statistics[0].values[FeatureStatistics::PctNullCells], 100.0);
    EXPECT_EQ(statistics[0].values[FeatureStatistics::Min], -9999.0);
    EXPECT_EQ(statistics[0].values[FeatureStatistics::Mean], -9999.0);
    EXPECT_EQ(statistics[0].startVal, RasterGetResourceMsg(1005));

    EXPECT_EQ(statistics[1].values[FeatureStatistics::NumCells], 0.0);
    EXPECT_EQ(statistics[1].values[FeatureStatistics::PctNullCells], 0.0);
    EXPECT_EQ(statistics[1].values[FeatureStatistics::Mean], -9999.0);
    EXPECT_TRUE(statistics[1].startVal.empty());

    // A NaN cell is a cell without value: no NaN reaches the minimum, maximum or mean.
    EXPECT_EQ(statistics[2].values[FeatureStatistics::NumCells], 2.0);
    EXPECT_EQ(statistics[2].values[FeatureStatistics::NumNullCells], 2.0);
    EXPECT_EQ(statistics[2].values[FeatureStatistics::Max], -9999.0);
    EXPECT_EQ(statistics[2].values[FeatureStatistics::Mean], -9999.0);
    EXPECT_EQ(statistics[2].middleVal, RasterGetResourceMsg(1005));
}

// A raster without a coordinate system of its own is sampled in the table's system: the same
// statistics as the same raster with it.
TEST(LineInspection, RasterWithoutSystemUsesTheTables)
{
    Fixture f;
    Dem bare = f.dem;
    bare.srs.clear();
    const std::string plain = f.folder / "plain.tif";
    MakeDem(plain, bare);
    const std::u16string a = W(f.raster), b = W(plain);
    const char16_t* rasters[] = {a.c_str(), b.c_str()};
    const std::string output = f.folder / "both.tab";
    ASSERT_EQ(f.product.LineInspection(W(f.table).c_str(), 2, rasters, W(output).c_str(), &kAll, 0, 0, 50, 0),
              0u);
    const kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
    ASSERT_EQ(report.features.size(), 5u);
    for (const kxtest::OgrFeature& row : report.features)
    {
        if (TextField(row, "name") == "point")
            continue;
        for (const char* s : {"_Min", "_Max", "_Mean", "_Range"})
            EXPECT_EQ(Field(row, std::string("dem") + s), Field(row, std::string("plain") + s))
                << TextField(row, "name") << s;
        for (const char* s : {"_StartVal", "_EndVal", "_MiddleVal"})
            EXPECT_EQ(TextField(row, std::string("dem") + s), TextField(row, std::string("plain") + s));
    }
}

// A raster that fails (a palette field is not continuous, a file that is no raster) fails the run
// with its code, before or after a good raster, and the failed run writes no table: a new output
// does not appear and a table standing at the output keeps every byte.
TEST(LineInspection, FailedRasterFailsTheRunAndWritesNothing)
{
    Fixture f;
    const std::string palette = f.folder / "classes.tif";
    MakePaletteRaster(palette, f.dem, 60, 40);
    const std::string junk = f.folder / "junk.tif";
    {
        std::ofstream out(junk);
        out << "not a raster\n";
    }
    // A table that stands at the output before the run, and the names of its set.
    const std::string prior = f.folder / "prior.tab";
    ASSERT_TRUE(MakeTable(
        f.folder.Path().string(), prior,
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},"geometry":{"type":"LineString","coordinates":[[500100,6000100],[500200,6000200]]}}]})",
        "EPSG:32633"));
    const auto setOf = [](const std::string& tab)
    {
        const std::string stem = tab.substr(0, tab.size() - 4);
        std::vector<std::string> names;
        for (const char* ext : {".tab", ".dat", ".DAT", ".map", ".id", ".ind"})
            names.push_back(stem + ext);
        return names;
    };
    const auto bytesOf = [](const std::vector<std::string>& names)
    {
        std::map<std::string, std::string> files;
        for (const std::string& name : names)
            if (std::filesystem::exists(name))
            {
                std::ifstream in(name, std::ios::binary);
                files[name] =
                    std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        return files;
    };
    const struct
    {
        const char* what;
        std::string bad;
        uint32_t code;
    } cases[] = {
        {"not continuous", palette, 30038},
        {"not a raster", junk, 21002},
    };
    const std::u16string good = W(f.raster);
    int run = 0;
    for (const auto& c : cases)
        for (int order = 0; order < 2; ++order)
        {
            SCOPED_TRACE(std::string(c.what) +
                         (order == 0 ? ", failing raster first" : ", failing raster last"));
            const std::u16string bad = W(c.bad);
            const char16_t* rasters[] = {order == 0 ? bad.c_str() : good.c_str(),
                                         order == 0 ? good.c_str() : bad.c_str()};
            // A new output: nothing of its set appears.
            const std::string output = f.folder / ("mixed" + std::to_string(run++) + ".tab");
            EXPECT_EQ(f.product.LineInspection(W(f.table).c_str(), 2, rasters, W(output).c_str(), &kAll, 0, 0,
                                               50, 0),
                      c.code);
            EXPECT_TRUE(bytesOf(setOf(output)).empty()) << "the failed run left files of its table";
            // An output that stands: it keeps every byte.
            const std::string kept = f.folder / ("kept" + std::to_string(run) + ".tab");
            const std::vector<std::string> priorSet = setOf(prior), keptSet = setOf(kept);
            for (size_t i = 0; i < priorSet.size(); ++i)
                if (std::filesystem::exists(priorSet[i]))
                    std::filesystem::copy_file(priorSet[i], keptSet[i]);
            const auto before = bytesOf(keptSet);
            ASSERT_FALSE(before.empty());
            EXPECT_EQ(
                f.product.LineInspection(W(f.table).c_str(), 2, rasters, W(kept).c_str(), &kAll, 0, 0, 50, 0),
                c.code);
            EXPECT_EQ(bytesOf(keptSet), before) << "the failed run changed the table at its output";
            EXPECT_EQ(kxtest::ReadWithOgrInfo(kept).features.size(), 1u);
        }
    // The good raster alone still gives its table, every line with values.
    const char16_t* alone[] = {good.c_str()};
    const std::string output = f.folder / "good.tab";
    ASSERT_EQ(f.product.LineInspection(W(f.table).c_str(), 1, alone, W(output).c_str(), &kAll, 0, 0, 50, 0),
              0u);
    const kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
    ASSERT_EQ(report.features.size(), 5u);
    EXPECT_NE(Field(report.features[0], "dem_Min"), -9999.0);
}

// Refusals, each with its code, and nothing written under the output's name.
TEST(LineInspection, RefusalsCarryTheirCodes)
{
    Fixture f;
    const std::string points = f.folder / "points.tab";
    ASSERT_TRUE(MakeTable(
        f.folder.Path().string(), points,
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},"geometry":{"type":"Point","coordinates":[500100,6000100]}}]})",
        "EPSG:32633"));
    const std::string garbage = f.folder / "garbage.tab";
    {
        std::ofstream out(garbage);
        out << "!table\nnot a table at all\n";
    }
    const std::string missing = f.folder / "missing.tif";
    const std::string output = f.folder / "out.tab";
    const LineStatisticsSelection none{};
    const struct
    {
        const char* what;
        std::string table;
        std::vector<std::string> rasters;
        std::string output;
        const LineStatisticsSelection* selection;
        uint32_t band;
        uint32_t code;
    } cases[] = {
        {"no statistic", f.table, {f.raster}, output, &none, 0, 40005},
        {"no selection record", f.table, {f.raster}, output, nullptr, 0, 40005},
        {"no input table", f.folder / "nothing.tab", {f.raster}, output, &kAll, 0, 20117},
        {"empty input path", "", {f.raster}, output, &kAll, 0, 20001},
        {"no raster", f.table, {}, output, &kAll, 0, 20001},
        {"missing raster", f.table, {missing}, output, &kAll, 0, 20117},
        {"empty output path", f.table, {f.raster}, "", &kAll, 0, 20001},
        {"output is the input table", f.table, {f.raster}, f.table, &kAll, 0, 20128},
        {"output is the input table spelt otherwise",
         f.table,
         {f.raster},
         f.folder / "LINES.TAB",
         &kAll,
         0,
         20128},
        {"output is the raster", f.table, {f.raster}, f.raster, &kAll, 0, 20128},
        {"table without lines", points, {f.raster}, output, &kAll, 0, 40011},
        {"table that does not read", garbage, {f.raster}, output, &kAll, 0, 20103},
        {"band out of range", f.table, {f.raster}, output, &kAll, 3, 20010},
    };
    for (const auto& c : cases)
    {
        std::vector<std::u16string> wide;
        for (const std::string& r : c.rasters)
            wide.push_back(W(r));
        std::vector<const char16_t*> rasters;
        for (const std::u16string& r : wide)
            rasters.push_back(r.c_str());
        std::filesystem::remove(output);
        EXPECT_EQ(f.product.LineInspection(W(c.table).c_str(), static_cast<uint32_t>(rasters.size()),
                                           rasters.empty() ? nullptr : rasters.data(), W(c.output).c_str(),
                                           c.selection, 0, c.band, 10, 0),
                  c.code)
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(output)) << c.what;
    }
    // The inputs are untouched.
    EXPECT_EQ(ReadLines(f.table).size(), 4u);
}
