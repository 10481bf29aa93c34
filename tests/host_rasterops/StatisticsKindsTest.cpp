// Band statistics and histograms computed by the host (compared with numpy on the same file),
// band kinds (compared with GDAL's colour interpretation), the skip-unreadable-cells setting.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

namespace
{

// Figures read back from the script's output. Without usable output the counts stay empty, which
// the caller checks before trusting the zeros.
struct NumpyStatistics
{
    double minimum = 0, maximum = 0, mean = 0, variance = 0, deviation = 0;
    std::vector<double> counts;
};

// numpy's view of the valid cells (GDAL's mask, NaN excluded) of band 1 and a histogram of
// `bins` equal bins over their range.
NumpyStatistics FromNumpy(const ScratchDir& dir, const std::string& path, int bins)
{
    const std::string script = dir.File("stats.py");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before Python starts. The path goes into a single-quoted Python string and must not
    // contain a quote or backslash.
    std::ofstream(script)
        << "import numpy as np\nfrom osgeo import gdal\n"
           "d = gdal.Open('"
        << path
        << "')\nb = d.GetRasterBand(1)\n"
           "a = b.ReadAsArray().astype(np.float64)\n"
           "m = (b.GetMaskBand().ReadAsArray() != 0) & ~np.isnan(a)\n"
           "v = a[m]\n"
           "print(repr(v.min()), repr(v.max()), repr(v.mean()), repr(v.var()), repr(v.std()))\n"
           "h, e = np.histogram(v, bins="
        << bins << ")\nprint(' '.join(str(int(x)) for x in h))\n";
    std::istringstream out(RunCommand("/usr/bin/python3 '" + script + "'"));
    NumpyStatistics s;
    // Follows the order of the script's first print. repr writes enough digits to restore the same
    // double, which the exact comparison of minimum and maximum needs.
    out >> s.minimum >> s.maximum >> s.mean >> s.variance >> s.deviation;
    double c = 0;
    // The second printed line holds one count per bin; reading skips the line break and stops at
    // the end of the output.
    while (out >> c)
        s.counts.push_back(c);
    return s;
}

} // namespace

// Writes each raster, lets numpy work out the expected figures from that very file, then asks the
// host for the same figures in several ways.
TEST(HostStatistics, ExactStatisticsAndHistogramsMatchNumpy)
{
    ScratchDir dir;
    Ops api;
    // Each pattern scatters nodata cells among the valid ones. The float values lie within about
    // 52 of a million, where a variance taken from plain sums of squares would lose most of its
    // digits. The int16 values are multiples of 3, so none is -1 by accident. The constant case
    // has a range of zero, which numpy widens to 6.5 to 7.5: with 4 bins every 7 lands in bin 2,
    // which starts at 7.
    struct Case
    {
        const char* name;
        GDALDataType type;
        int bins;
        std::function<double(int, int, int)> value;
    } cases[] = {
        {"float", GDT_Float32, 256,
         [](int, int x, int y)
         { return (x * 3 + y) % 31 == 0 ? -1.0 : 1e6 + std::sin(x * 0.1) * 50 + y * 0.01; }},
        {"int16", GDT_Int16, 10, [](int, int x, int y) { return (x * y) % 17 == 0 ? -1.0 : (x - y) * 3; }},
        {"constant", GDT_Byte, 4, [](int, int x, int y) { return (x + y) % 5 == 0 ? 255.0 : 7.0; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RasterSpec s;
        // Neither side is a multiple of the 64-cell tile: 333 = 5 * 64 + 13 and 211 = 3 * 64 + 19,
        // so the right and bottom tiles are only partly filled.
        s.width = 333;
        s.height = 211;
        s.type = c.type;
        s.hasNodata = true;
        // Must equal the marker the case's pattern writes; a Byte band cannot hold -1, hence 255.
        s.nodata = c.type == GDT_Byte ? 255 : -1;
        s.options = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"};
        s.value = c.value;
        const std::string path = dir.File(std::string(c.name) + ".tif");
        MakeRaster(path, s);
        NumpyStatistics expected = FromNumpy(dir, path, c.bins);
        // Also stops the test here if the script did not run, before empty counts are indexed
        // below.
        ASSERT_EQ(expected.counts.size(), size_t(c.bins));

        uint32_t raster = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        BandStatistics* st = nullptr;
        // Mode 4 is asked for with a bin count and fills the histogram. Every result is released
        // before st is used for the next one.
        ASSERT_EQ(api->GetBandStatistics(raster, 0, 0, 0, &st, 4, true, c.bins, 0), 0);
        // Makes the tolerance of the mean relative once it exceeds 1: near 1e6 it is about 1e-9,
        // some eight steps between neighbouring doubles. Minimum and maximum are cell values
        // without rounding, so they must match exactly.
        const double scale = std::max(1.0, std::fabs(expected.mean));
        EXPECT_EQ(st->minimum, expected.minimum);
        EXPECT_EQ(st->maximum, expected.maximum);
        EXPECT_NEAR(st->mean, expected.mean, 1e-15 * scale);
        EXPECT_NEAR(st->variance, expected.variance, 1e-12 * std::max(1.0, expected.variance));
        EXPECT_NEAR(st->standardDeviation, expected.deviation, 1e-12 * std::max(1.0, expected.deviation));
        ASSERT_EQ(st->binCount, uint32_t(c.bins));
        double seen = 0;
        for (int k = 0; k < c.bins; ++k)
        {
            EXPECT_EQ(st->bins[k].count, expected.counts[size_t(k)]) << "bin " << k;
            // Added before the fraction is checked, because a bin's cumulative fraction includes
            // its own cells.
            seen += expected.counts[size_t(k)];
            EXPECT_LE(st->bins[k].lowerEdge, st->bins[k].upperEdge);
            if (k + 1 < c.bins)
            {
                EXPECT_DOUBLE_EQ(st->bins[k].cumulativeFraction, seen / st->validCount);
            }
        }
        // The last bin is left out of the loop's check because it must be exactly 1, with no
        // allowance for rounding.
        EXPECT_EQ(st->bins[c.bins - 1].cumulativeFraction, 1.0);
        EXPECT_EQ(api->FreeStatistics(st), 0);

        // Mode 2: the same numbers without bins; ComputeBandStatistics agrees.
        ASSERT_EQ(api->GetBandStatistics(raster, 0, 0, 0, &st, 2, true, -1, 0), 0);
        EXPECT_EQ(st->binCount, 0u);
        EXPECT_NEAR(st->mean, expected.mean, 1e-15 * scale);
        EXPECT_EQ(api->FreeStatistics(st), 0);
        ASSERT_EQ(api->ComputeBandStatistics(raster, 0, 0, 0, INT64_MIN, INT64_MAX, &st, 4, 0, 0), 0);
        EXPECT_EQ(st->minimum, expected.minimum);
        EXPECT_EQ(st->maximum, expected.maximum);
        EXPECT_EQ(api->FreeStatistics(st), 0);
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
        // Checked after the close, since GDAL may write such a sidecar file only when a dataset is
        // closed. Asking for statistics must leave nothing beside the input.
        EXPECT_FALSE(std::filesystem::exists(path + ".aux.xml"));
    }
}

TEST(HostStatistics, BandWithoutValuesGivesMissingStatistics)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.width = 20;
    s.height = 10;
    s.hasNodata = true;
    s.nodata = 5;
    // Every cell equals the nodata value, so none is valid.
    s.value = [](int, int, int) { return 5.0; };
    const std::string path = dir.File("empty.tif");
    MakeRaster(path, s);
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    BandStatistics* st = nullptr;
    // Having no valid cells is not an error: the call succeeds, and the zero count and the -9999
    // figures tell the caller.
    ASSERT_EQ(api->GetBandStatistics(raster, 0, 0, 0, &st, 4, true, -1, 0), 0);
    EXPECT_EQ(st->validCount, 0);
    EXPECT_EQ(st->minimum, -9999);
    EXPECT_EQ(st->standardDeviation, -9999);
    EXPECT_EQ(st->binCount, 0u);
    api->FreeStatistics(st);
    // The raster has a single band, so index 1 is one past the end and must be refused.
    EXPECT_NE(api->GetBandStatistics(raster, 0, 1, 0, &st, 2, true, -1, 0), 0);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

TEST(HostBands, KindsFollowGdalColourInterpretation)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.bands = 4;
    s.type = GDT_UInt16; // not an image: a field of four bands
    s.finish = [](GDALDataset* ds)
    {
        ds->GetRasterBand(1)->SetColorInterpretation(GCI_RedBand);
        ds->GetRasterBand(2)->SetColorInterpretation(GCI_GreenBand);
        ds->GetRasterBand(3)->SetColorInterpretation(GCI_BlueBand);
        ds->GetRasterBand(4)->SetColorInterpretation(GCI_GrayIndex);
    };
    const std::string path = dir.File("kinds.tif");
    MakeRaster(path, s);
    // Reads the interpretations back from the finished file, so the expected kinds are what was
    // stored rather than what was requested.
    GDALDatasetUniquePtr gdal(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    uint32_t count = 0;
    ASSERT_EQ(api->GetRasterBandCount(raster, 0, &count), 0);
    ASSERT_EQ(count, 4u);
    for (uint32_t b = 0; b < count; ++b)
    {
        // Starts at a value that is no expected kind, so a call that leaves it untouched fails the
        // comparison.
        int32_t kind = -1;
        ASSERT_EQ(api->GetRasterBandKind(raster, 0, b, &kind), 0);
        // The host counts bands from 0 and GDAL from 1. Red, green and blue should give kind 1,
        // and the grey fourth band 0.
        GDALColorInterp ci = gdal->GetRasterBand(int(b) + 1)->GetColorInterpretation();
        EXPECT_EQ(kind, ci == GCI_GrayIndex ? 0 : 1) << b;
    }
    int32_t kind = 0;
    // Valid indices are 0 to 3, so 4 is the first that must be refused.
    EXPECT_NE(api->GetRasterBandKind(raster, 0, 4, &kind), 0);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);

    // An image field's packed band is a colour channel.
    RasterSpec rgb;
    rgb.bands = 3;
    rgb.type = GDT_Byte;
    rgb.options = {"PHOTOMETRIC=RGB"};
    const std::string image = dir.File("rgb.tif");
    MakeRaster(image, rgb);
    ASSERT_EQ(api->OpenRaster(U16(image).c_str(), &raster, 1, 0), 0);
    int32_t type = -1;
    ASSERT_EQ(api->GetRasterFieldType(raster, 0, &type), 0);
    // Makes sure the kind below is asked of an image field, unlike the UInt16 raster above.
    ASSERT_EQ(type, RasterFieldImage);
    ASSERT_EQ(api->GetRasterBandKind(raster, 0, 0, &kind), 0);
    EXPECT_EQ(kind, 1);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

TEST(HostBands, SkipUnreadableCellsFollowsTheSetting)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("skip.tif");
    MakeRaster(path, RasterSpec{});
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards old only tells
    // whether the variable was set.
    std::string saved = old ? old : "";
    // Points the configuration at an empty folder, so the settings of whoever runs the test cannot
    // change the first answer.
    setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    std::filesystem::create_directories(dir.File("config/tessary"));
    // Opens the raster afresh for each question, so each answer reflects the settings file as it
    // stands then.
    auto answer = [&]()
    {
        uint32_t raster = kNoId;
        EXPECT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        bool skip = api->GetSkipUnreadableCells(raster);
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
        return skip;
    };
    // With no settings file the answer is false.
    EXPECT_FALSE(answer());
    std::ofstream(dir.File("config/tessary/raster.ini"))
        << "[Software\\Tessary\\Tessary\\Raster\\300]\nSkipUnreadableCells=1\n";
    EXPECT_TRUE(answer());
    // Opening the stream empties the file first, so the 0 replaces the 1. The changed answer shows
    // that the setting is not kept from its first reading.
    std::ofstream(dir.File("config/tessary/raster.ini"))
        << "[Software\\Tessary\\Tessary\\Raster\\300]\nSkipUnreadableCells=0\n";
    EXPECT_FALSE(answer());
    EXPECT_FALSE(api->GetSkipUnreadableCells(987654)); // unknown id
    // An unset variable is removed again rather than set to an empty string. The checks since
    // setenv are EXPECTs, so a failed one still reaches this restore.
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
