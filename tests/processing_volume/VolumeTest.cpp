// The volume analysis end to end: the sums against numpy over the same rasters (the cell count
// exact, the volume to 1e-6), the per-cell raster against gdal_calc.py (longitude/latitude
// rasters against numpy with each row's ellipsoidal area), and the result codes of the unit and
// field checks from a table of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "processing/run/HostLibrary.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/ProcessingTestSupport.h"
#include "processing/surface/KXRasterVolume.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

using namespace ptest;

namespace
{
const std::string kPython = "/usr/bin/python3";
const std::string kGdalCalc = "/usr/bin/gdal_calc.py";
const std::string kScript = std::string(KX_SOURCE_DIR) + "/tests/processing_volume/volume_reference.py";

bool HaveTools()
{
    return std::filesystem::exists(kPython) && std::filesystem::exists(kGdalCalc) &&
           RunCommand(kPython + " -c 'import numpy; from osgeo import gdal'") == 0;
}

std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

std::string Number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// One set of fixtures for the whole program: made once, removed at exit.
const TempDir& Fixtures()
{
    static TempDir dir;
    static bool made = false;
    if (!made)
    {
        made = true;
        EXPECT_EQ(RunCommand(kPython + " " + kScript + " make " + dir.path.string()), 0);
    }
    return dir;
}

struct Host
{
    std::shared_ptr<IRasterOpsFactory> factory;
    std::shared_ptr<IRasterOps> api;
    int32_t trackerId = 0;
    VORT::User::CProcessTracker* tracker = nullptr;
    Host()
    {
        LoadRasterOpsFactory(kHostRasterLibraryName, factory);
        api = factory->CreateRasterOps();
        trackerId = api->CreateApplicationTracker();
        tracker = api->GetTracker(trackerId);
    }
    ~Host() { api->ReleaseTracker(trackerId); }
};

struct Request
{
    std::string surface;
    std::string second; // empty: plane mode
    int32_t mode = -1;  // -1: by `second`
    int32_t side = 1;
    double plane = 0;
    int32_t verticalUnit = -1, outputUnit = -1;
    int32_t band = 0, secondBand = 0;
    std::string output;
};

unsigned RunVolume(Host& host, const Request& q, VolumeResult& result)
{
    VolumeInput input{};
    const std::u16string surface = U(q.surface);
    std::copy(surface.begin(), surface.end(), input.surfacePath);
    input.bandIndex = q.band;
    VolumeParams params{};
    params.mode = q.mode != -1 ? q.mode : (q.second.empty() ? 0 : 1);
    params.side = q.side;
    const std::u16string second = U(q.second);
    std::copy(second.begin(), second.end(), params.secondPath);
    params.secondBandIndex = q.secondBand;
    params.planeHeight = q.plane;
    params.verticalUnit = q.verticalUnit;
    params.outputUnit = q.outputUnit;
    const std::u16string out = U(q.output);
    VolumeOutputRecord output;
    output.outputPath = out.c_str();
    output.driver = u"GTiff";
    CKXRasterAnalysis product;
    result = VolumeResult{-1, 99, -7};
    return product.Volume(&input, &params, &result, q.output.empty() ? nullptr : &output, host.trackerId);
}

// "count volume" of numpy's sum over the same cells.
void NumpySum(const Request& q, double verticalFactor, uint64_t& count, double& volume)
{
    std::istringstream in(Capture(kPython + " " + kScript + " sum " + q.surface + " " +
                                  (q.second.empty() ? "-" : q.second) + " " +
                                  std::to_string(q.second.empty() ? 0 : 1) + " " + std::to_string(q.side) +
                                  " " + Number(q.plane) + " " + Number(verticalFactor)));
    count = 0;
    volume = -1;
    in >> count >> volume;
}

// The same cells have values, and the values agree to Float32 precision.
void ExpectSameCells(const std::string& ours, const std::string& theirs, const std::string& what)
{
    RasterData a, b;
    ASSERT_TRUE(ReadRaster(ours, a)) << what;
    ASSERT_TRUE(ReadRaster(theirs, b)) << what;
    ASSERT_EQ(a.columns, b.columns) << what;
    ASSERT_EQ(a.rows, b.rows) << what;
    ASSERT_EQ(a.types[0], GDT_Float32) << what;
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(a.gt[i], b.gt[i]) << what;
    size_t mask = 0, value = 0, validCells = 0;
    for (size_t i = 0; i < a.values[0].size(); ++i)
    {
        if (a.valid[0][i] != b.valid[0][i])
            ++mask;
        else if (a.valid[0][i])
        {
            ++validCells;
            const double x = a.values[0][i], y = b.values[0][i];
            if (std::fabs(x - y) > 1e-6 * std::fabs(y) + 1e-30)
                ++value;
        }
    }
    EXPECT_EQ(mask, 0u) << what;
    EXPECT_EQ(value, 0u) << what;
    EXPECT_GT(validCells, 0u) << what;
}

struct VolumeCase
{
    const char* name;
    const char* surface;
    const char* second; // "" for the plane
    int32_t side;
    double plane;
    const char* calc; // gdal_calc.py expression of the per-cell volume (D = cell area)
    // The second surface's nearest cells on the first's grid, for numpy and gdal_calc.py, when it
    // lies on another grid (null: the second surface itself).
    const char* reference = nullptr;
};

} // namespace

TEST(Volume, SumsAgreeWithNumpyAndCellsWithGdalCalc)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy, GDAL's Python bindings or gdal_calc.py missing";
    const TempDir& dir = Fixtures();
    Host host;
    // Plane heights with more than six decimals and cells of 1e-8 square metres: both were lost
    // when the factors entered the expression as six-decimal text.
    const VolumeCase cases[] = {
        {"plane below", "a.tif", "", 0, 123.456789123, "numpy.where({A}<{H},({H}-{A})*{D},-9999)"},
        {"plane above", "a.tif", "", 1, 123.456789123, "numpy.where({A}>{H},({A}-{H})*{D},-9999)"},
        {"plane above, nothing", "a.tif", "", 1, 1e6, "numpy.where({A}>{H},({A}-{H})*{D},-9999)"},
        {"plane below, tiny cells", "tiny.tif", "", 0, 140.000000317,
         "numpy.where({A}<{H},({H}-{A})*{D},-9999)"},
        {"second higher", "a.tif", "b.tif", 0, 0, "numpy.where({B}>{A},({B}-{A})*{D},-9999)"},
        {"first higher", "a.tif", "b.tif", 1, 0, "numpy.where({A}>{B},({A}-{B})*{D},-9999)"},
        {"first higher (other side code)", "a.tif", "b.tif", 7, 0,
         "numpy.where({A}>{B},({A}-{B})*{D},-9999)"},
        {"both", "a.tif", "b.tif", 2, 0, "numpy.abs({A}-{B})*{D}"},
        {"plane below, Int16 surface", "int16.tif", "", 0, -0.5, "numpy.where({A}<{H},({H}-{A})*{D},-9999)"},
        // Cells exactly at the plane's height belong to neither side.
        {"plane below, cells at the plane", "int16.tif", "", 0, 0,
         "numpy.where({A}<{H},({H}-{A})*{D},-9999)"},
        {"plane above, cells at the plane", "int16.tif", "", 1, 0,
         "numpy.where({A}>{H},({A}-{H})*{D},-9999)"},
        // A second surface on another grid, and one in another coordinate system, read cell by
        // cell at the first surface's cell centres.
        {"first higher, second on another grid", "a.tif", "b7.tif", 1, 0,
         "numpy.where({A}>{B},({A}-{B})*{D},-9999)", "b7_on_a.tif"},
        {"both, second on another grid", "a.tif", "b7.tif", 2, 0, "numpy.abs({A}-{B})*{D}", "b7_on_a.tif"},
        {"second higher, second in another coordinate system", "a.tif", "b3857.tif", 0, 0,
         "numpy.where({B}>{A},({B}-{A})*{D},-9999)", "b3857_on_a.tif"},
    };
    for (const VolumeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Request q;
        q.surface = dir / c.surface;
        q.second = *c.second ? dir / c.second : std::string();
        q.side = c.side;
        q.plane = c.plane;
        q.output = dir / (std::string("out_") + std::to_string(&c - cases) + ".tif");
        VolumeResult r;
        ASSERT_EQ(RunVolume(host, q, r), 0u);
        EXPECT_EQ(r.unitCode, 7);
        Request reference = q;
        if (c.reference)
            reference.second = dir / c.reference;
        uint64_t count = 0;
        double volume = 0;
        NumpySum(reference, 1.0, count, volume);
        EXPECT_EQ(r.cellCount, count);
        EXPECT_NEAR(r.volume, volume, 1e-6 * std::fabs(volume));
        if (std::string(c.name).find("nothing") != std::string::npos)
        {
            EXPECT_EQ(r.cellCount, 0u);
            EXPECT_EQ(r.volume, 0.0);
            continue;
        }
        EXPECT_GT(r.cellCount, 1000u);
        EXPECT_GT(r.volume, 0.0);

        const double area = std::string(c.surface) == "tiny.tif" ? 1e-8 : 100.0;
        const std::string theirs = dir / "calc.tif";
        // In double precision, as the calculator evaluates.
        std::string expression = c.calc;
        const std::pair<std::string, std::string> fills[] = {{"{A}", "A.astype(numpy.float64)"},
                                                             {"{B}", "B.astype(numpy.float64)"},
                                                             {"{H}", Number(c.plane)},
                                                             {"{D}", Number(area)}};
        for (const auto& [from, to] : fills)
            for (size_t at = expression.find(from); at != std::string::npos; at = expression.find(from))
                expression.replace(at, from.size(), to);
        const std::string command = kPython + " " + kGdalCalc +
                                    " --quiet --overwrite --type=Float32 --NoDataValue=-9999 -A " +
                                    q.surface + (reference.second.empty() ? "" : " -B " + reference.second) +
                                    " --outfile=" + theirs + " --calc=\"" + expression + "\"";
        ASSERT_EQ(RunCommand(command), 0) << command;
        ExpectSameCells(q.output, theirs, c.name);
    }
}

// A longitude/latitude raster measured in metres: each row has the area of its own zone of the
// ellipsoid (here from 40 to 80 degrees north, where one equatorial area would be up to six
// times too large).
TEST(Volume, LongitudeLatitudeRowsTakeTheirOwnArea)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    Host host;
    for (const int32_t unit : {7, 1}) // metres, kilometres
    {
        SCOPED_TRACE(unit);
        Request q;
        q.surface = dir / "geo.tif";
        q.side = 0;
        q.plane = 140.5;
        q.outputUnit = unit;
        q.verticalUnit = 7; // the heights are metres
        q.output = dir / ("geo_out" + std::to_string(unit) + ".tif");
        VolumeResult r;
        ASSERT_EQ(RunVolume(host, q, r), 0u);
        EXPECT_EQ(r.unitCode, unit);
        const double metres = unit == 7 ? 1.0 : 1000.0;
        uint64_t count = 0;
        double volume = 0;
        NumpySum(q, 1.0, count, volume); // cubic metres
        EXPECT_EQ(r.cellCount, count);
        EXPECT_GT(count, 1000u);
        EXPECT_NEAR(r.volume * metres * metres * metres, volume, 1e-6 * volume);

        const std::string theirs = dir / "geo_ref.tif";
        ASSERT_EQ(RunCommand(kPython + " " + kScript + " raster " + theirs + " " + q.surface + " - 0 0 " +
                             Number(q.plane) + " " + Number(1.0 / (metres * metres * metres))),
                  0);
        ExpectSameCells(q.output, theirs, "longitude/latitude cells");
    }
}

// Each unit and field check with the code it gives, and the cases that run.
TEST(Volume, ResultCodesFromTableOfCases)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    Host host;
    struct Case
    {
        const char* name;
        const char* surface;
        const char* second;
        int32_t mode, side, verticalUnit, outputUnit;
        unsigned code;
        int32_t unitCode; // of the result when the run succeeds
    };
    const Case cases[] = {
        {"output unit in degrees", "a.tif", "", 0, 1, -1, 64, 40015, 0},
        {"output unit a time", "a.tif", "", 0, 1, -1, 102, 40015, 0},
        {"vertical unit in percent", "a.tif", "", 0, 1, 133, -1, 40015, 0},
        {"vertical unit in feet, output in chains", "a.tif", "", 0, 1, 3, 31, 0, 31},
        {"longitude/latitude without output unit", "geo.tif", "", 0, 1, -1, -1, 40022, 0},
        {"longitude/latitude in miles", "geo.tif", "", 0, 1, -1, 0, 0, 0},
        {"second surface in longitude/latitude", "a.tif", "geo.tif", 1, 1, -1, -1, 40020, 0},
        {"second surface in feet", "a.tif", "b_feet.tif", 1, 1, -1, -1, 40021, 0},
        {"second surface in feet, vertical unit given", "a.tif", "b_feet.tif", 1, 1, 7, -1, 0, 7},
        {"second surface in metres", "a.tif", "b_metres.tif", 1, 1, -1, -1, 0, 7},
        {"second surface missing", "a.tif", "none.tif", 1, 1, -1, -1, 20117, 0},
        {"surface not continuous", "palette.tif", "", 0, 1, -1, -1, 30038, 0},
        {"second surface not continuous", "a.tif", "palette.tif", 1, 1, -1, -1, 30038, 0},
        {"plane with side 2", "a.tif", "", 0, 2, -1, -1, 20001, 0},
        {"unknown mode", "a.tif", "", 4, 1, -1, -1, 20001, 0},
        {"surface missing", "missing.tif", "", 0, 1, -1, -1, 20117, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Request q;
        q.surface = dir / c.surface;
        q.second = *c.second ? dir / c.second : std::string();
        q.mode = c.mode;
        q.side = c.side;
        q.plane = 120;
        q.verticalUnit = c.verticalUnit;
        q.outputUnit = c.outputUnit;
        VolumeResult r;
        EXPECT_EQ(RunVolume(host, q, r), c.code);
        if (c.code == 0)
        {
            EXPECT_EQ(r.unitCode, c.unitCode);
            EXPECT_GT(r.cellCount, 0u);
        }
    }
}

// Unit conversions reach the sum: heights in feet against a result in chains.
TEST(Volume, VerticalAndHorizontalFactors)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    Host host;
    Request q;
    q.surface = dir / "a.tif";
    q.side = 1;
    q.plane = 120;
    VolumeResult metres, chains;
    ASSERT_EQ(RunVolume(host, q, metres), 0u);
    q.verticalUnit = 3; // feet
    q.outputUnit = 31;  // chains of 20.1168 m
    ASSERT_EQ(RunVolume(host, q, chains), 0u);
    EXPECT_EQ(chains.cellCount, metres.cellCount);
    const double chain = 20.1168, foot = 0.3048;
    EXPECT_NEAR(chains.volume, metres.volume * foot / (chain * chain * chain), 1e-9 * chains.volume);
}

// The unit of the heights in use and what it does to the volume, against numpy's sum in cubic
// metres (the heights taken as they are): a unit given by the caller wins over the band's; without
// one the band's unit serves, else the raster's horizontal unit when it is linear, else the heights
// are not converted.
TEST(Volume, VerticalUnitInUse)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    Host host;
    struct Case
    {
        const char* name;
        const char* surface;
        int32_t verticalUnit, outputUnit;
        double factor; // our volume / numpy's
        int32_t unitCode;
    };
    const double foot = 0.3048;
    const Case cases[] = {
        {"metres throughout", "a.tif", -1, -1, 1, 7},
        {"horizontal metres serve the heights, result in km", "a.tif", -1, 1, 1e-9, 1},
        {"heights in the band's feet", "b_feet.tif", -1, -1, foot, 7},
        {"heights in the band's feet, result in km", "b_feet.tif", -1, 1, foot * 1e-9, 1},
        {"heights given in metres over the band's feet", "b_feet.tif", 7, -1, 1, 7},
        {"heights given in feet over the raster's metres", "a.tif", 3, -1, foot, 7},
        {"longitude/latitude: heights not converted, area in m2", "geo.tif", -1, 7, 1, 7},
        {"longitude/latitude: heights not converted, area in km2", "geo.tif", -1, 1, 1e-6, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Request q;
        q.surface = dir / c.surface;
        q.side = 1;
        q.plane = 120;
        q.verticalUnit = c.verticalUnit;
        q.outputUnit = c.outputUnit;
        VolumeResult r;
        ASSERT_EQ(RunVolume(host, q, r), 0u);
        EXPECT_EQ(r.unitCode, c.unitCode);
        uint64_t count = 0;
        double volume = 0;
        NumpySum(q, 1.0, count, volume);
        EXPECT_GT(count, 1000u);
        EXPECT_EQ(r.cellCount, count);
        EXPECT_NEAR(r.volume, volume * c.factor, 1e-6 * volume * c.factor);
    }
}

// Where the two surfaces are equal a cell counts only for the absolute difference, adding 0.
TEST(Volume, EqualSurfaces)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    Host host;
    uint64_t valid = 0;
    double ignored = 0;
    Request all;
    all.surface = dir / "a.tif";
    all.plane = -1e30; // every cell with a value lies above it
    NumpySum(all, 1.0, valid, ignored);
    ASSERT_GT(valid, 1000u);
    for (const int32_t side : {0, 1, 2})
    {
        SCOPED_TRACE(side);
        Request q;
        q.surface = q.second = dir / "a.tif";
        q.side = side;
        VolumeResult r;
        ASSERT_EQ(RunVolume(host, q, r), 0u);
        EXPECT_EQ(r.cellCount, side == 2 ? valid : 0u);
        EXPECT_EQ(r.volume, 0.0);
    }
}

// A stop ends the run with 20003 and posts no error: the caller asked for it.
TEST(Volume, StopEndsTheRunQuietly)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    TempDir own;
    for (const bool withOutput : {false, true})
    {
        SCOPED_TRACE(withOutput);
        Host host;
        host.tracker->Stop();
        Request q;
        q.surface = dir / "a.tif";
        q.plane = 120;
        if (withOutput)
            q.output = own / "stopped.tif";
        VolumeResult r;
        EXPECT_EQ(RunVolume(host, q, r), 20003u);
        const auto& log = host.tracker->GetLog();
        for (size_t i = 0; i < log.GetCount(); ++i)
            EXPECT_NE(log.GetItem(i)->GetKind(), 1032)
                << VORT::StringUtils::WideToUtf8(log.GetItem(i)->GetText());
        if (withOutput)
        {
            EXPECT_FALSE(std::filesystem::exists(q.output));
        }
    }
}

// A surface path that fills its record without a terminating zero is refused, not read on into
// the numbers after it; 255 characters and the zero still name a file (here a missing one).
TEST(Volume, SurfacePathWithoutTerminator)
{
    Host host;
    VolumeParams params{};
    params.side = 1;
    params.verticalUnit = params.outputUnit = -1;
    for (const bool terminated : {false, true})
    {
        SCOPED_TRACE(terminated);
        VolumeInput input{};
        std::fill(std::begin(input.surfacePath), std::end(input.surfacePath), u'a');
        input.surfacePath[0] = u'/';
        if (terminated)
            input.surfacePath[255] = 0;
        input.fieldIndex = 0x002f0061; // what an overrun would read as "a/"
        VolumeResult r{};
        CKXRasterAnalysis product;
        EXPECT_EQ(product.Volume(&input, &params, &r, nullptr, host.trackerId), terminated ? 20117u : 20001u);
    }
}

// A damaged surface fails the run instead of being summed as if its unread blocks were empty.
TEST(Volume, UnreadableBlockFailsTheRun)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    TempDir own;
    const std::string damaged = own / "damaged.tif";
    // A strip-per-row deflate file whose later strips are overwritten with garbage.
    ASSERT_EQ(
        RunCommand("gdal_translate -q -co COMPRESS=DEFLATE -co TILED=NO " + dir / "a.tif" + " " + damaged),
        0);
    {
        const auto size = std::filesystem::file_size(damaged);
        FILE* f = std::fopen(damaged.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(size / 2), SEEK_SET);
        std::string junk(size / 4, '\x5a');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    Host host;
    Request q;
    q.surface = damaged;
    q.side = 1;
    q.plane = 0;
    VolumeResult r;
    EXPECT_NE(RunVolume(host, q, r), 0u);
    // The second surface is read through a resampler onto the first's grid: its unreadable
    // blocks fail the run too, and no per-cell raster is left.
    q.surface = dir / "a.tif";
    q.second = damaged;
    q.side = 2;
    q.output = own / "damaged_out.tif";
    EXPECT_NE(RunVolume(host, q, r), 0u);
    EXPECT_FALSE(std::filesystem::exists(q.output));
}

// `kxraster volume` prints what the product hands back, and refuses a side it does not know.
TEST(Volume, CommandLine)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    const std::string tool = std::string(KX_BIN_DIR) + "/kxraster";
    Host host;
    Request q;
    q.surface = dir / "a.tif";
    q.second = dir / "b.tif";
    q.side = 0;
    VolumeResult r;
    ASSERT_EQ(RunVolume(host, q, r), 0u);
    const std::string out = Capture(tool + " volume " + q.surface + " --second=" + q.second +
                                    " --side=second --quiet 2>/dev/null");
    std::istringstream in(out);
    std::string word1, word2, word3;
    double volume = 0;
    unsigned long long cells = 0;
    int unit = -1;
    in >> word1 >> volume >> word2 >> cells >> word3 >> unit;
    EXPECT_EQ(word1, "volume") << out;
    EXPECT_EQ(volume, r.volume) << out;
    EXPECT_EQ(cells, r.cellCount) << out;
    EXPECT_EQ(unit, 7) << out;
    EXPECT_NE(RunCommand(tool + " volume " + q.surface + " --side=sideways --quiet"), 0);
    const std::string output = dir / "cli_out.tif";
    EXPECT_EQ(RunCommand(tool + " volume " + q.surface + " --plane=120 --output=" + output + " --quiet"), 0);
    EXPECT_TRUE(std::filesystem::exists(output));
}

// A surface whose name is not UTF-8 (a Latin-1 byte) is found by the sums and by the per-cell
// raster alike, and the output takes its own odd name.
TEST(Volume, FileNamesThatAreNotUtf8)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    TempDir own;
    const std::string surface = own / "d\xe9m.tif", output = own / "f\xfcll.tif";
    std::filesystem::copy_file(dir / "a.tif", surface);
    Host host;
    Request q;
    q.surface = dir / "a.tif";
    q.plane = 120;
    VolumeResult plain, odd;
    ASSERT_EQ(RunVolume(host, q, plain), 0u);
    // U() widens byte by byte, so build the wide names the way callers do.
    VolumeInput input{};
    const std::u16string wideSurface = VORT::StringUtils::FileNameToWide(surface);
    std::copy(wideSurface.begin(), wideSurface.end(), input.surfacePath);
    VolumeParams params{};
    params.side = 1;
    params.planeHeight = 120;
    params.verticalUnit = params.outputUnit = -1;
    const std::u16string wideOutput = VORT::StringUtils::FileNameToWide(output);
    VolumeOutputRecord out;
    out.outputPath = wideOutput.c_str();
    out.driver = u"GTiff";
    CKXRasterAnalysis product;
    ASSERT_EQ(product.Volume(&input, &params, &odd, &out, host.trackerId), 0u);
    EXPECT_EQ(odd.cellCount, plain.cellCount);
    EXPECT_EQ(odd.volume, plain.volume);
    EXPECT_TRUE(std::filesystem::exists(output));
}

namespace
{
// Replaces the surface file (a rename onto its path) when the run first announces that it opens
// it for the per-cell raster.
struct Replacement
{
    std::u16string announcement;
    std::string from, to;
    bool done = false;
} gReplacement;

void ReplaceOnAnnouncement(VORT::User::TrackerCallbackRecord* record)
{
    if (record->type == 4 && !gReplacement.done && std::u16string(record->text) == gReplacement.announcement)
    {
        gReplacement.done = true;
        std::filesystem::rename(gReplacement.from, gReplacement.to);
    }
}
} // namespace

// The surface is read once per run: a file put in its place during the run does not give the
// per-cell raster other cells than the sums (each input used to be opened again by its path).
TEST(Volume, EachInputIsOpenedOncePerRun)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    TempDir own;
    const std::string surface = own / "s.tif", other = own / "other.tif", output = own / "v.tif";
    std::filesystem::copy_file(dir / "a.tif", surface);
    ASSERT_EQ(RunCommand(kPython + " -c \"from osgeo import gdal;s=gdal.Open('" + surface +
                         "');d=gdal.GetDriverByName('GTiff').CreateCopy('" + other +
                         "',s);b=d.GetRasterBand(1);b.WriteArray(b.ReadAsArray()+500);d=None\""),
              0);
    Host host;
    gReplacement = Replacement{u"Opening " + U(surface) + u".", other, surface, false};
    host.tracker->SetCallback(&ReplaceOnAnnouncement, 1);
    Request q;
    q.surface = surface;
    q.plane = 120;
    q.output = output;
    VolumeResult r;
    const unsigned code = RunVolume(host, q, r);
    host.tracker->SetCallback(nullptr, 0);
    ASSERT_EQ(code, 0u);
    EXPECT_TRUE(gReplacement.done) << "the run never announced the surface";
    // The per-cell raster sums to the volume of the file the sums read.
    RasterData cells;
    ASSERT_TRUE(ReadRaster(output, cells));
    double sum = 0;
    for (size_t i = 0; i < cells.values[0].size(); ++i)
        if (cells.valid[0][i])
            sum += cells.values[0][i];
    EXPECT_GT(r.volume, 0.0);
    EXPECT_NEAR(sum, r.volume, 1e-4 * r.volume);
}

// A second surface that lies beside the first shares no cell with it: the volume of 0 comes
// with a warning, which surfaces that overlap (even equal ones, whose volume is 0 too) never get.
TEST(Volume, SurfacesThatDoNotOverlapAreWarnedOf)
{
    if (!HaveTools())
        GTEST_SKIP() << "numpy or GDAL's Python bindings missing";
    const TempDir& dir = Fixtures();
    TempDir own;
    const std::string beside = own / "beside.tif";
    // The same cells moved far east of the first surface.
    ASSERT_EQ(RunCommand(kPython + " -c \"from osgeo import gdal;d=gdal.Translate('" + beside + "','" +
                         (dir / "a.tif") +
                         "');g=list(d.GetGeoTransform());g[0]+=1e6;d.SetGeoTransform(g);d=None\""),
              0);
    Host host;
    auto warnings = [&]()
    {
        size_t n = 0;
        auto& log = host.tracker->GetLog();
        for (size_t i = 0; i < log.GetCount(); ++i)
            if (log.GetItem(i)->GetKind() == 520 &&
                log.GetItem(i)->GetText().find(u"do not overlap") != std::u16string::npos)
                ++n;
        return n;
    };
    for (const std::string& second : {beside, dir / "a.tif"})
    {
        SCOPED_TRACE(second);
        host.tracker->GetLog().ClearItems();
        Request q;
        q.surface = dir / "a.tif";
        q.second = second;
        q.side = 0;
        VolumeResult r;
        ASSERT_EQ(RunVolume(host, q, r), 0u);
        EXPECT_EQ(r.cellCount, 0u);
        EXPECT_EQ(r.volume, 0.0);
        EXPECT_EQ(warnings(), second == beside ? 1u : 0u);
    }
}
