// `kxraster calc` with several expressions (one output band each) and named constants given on
// the command line: the bands and values that come out, and the arguments it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "processing/ProcessingTestSupport.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/ToolRuns.h"

using ptest::Grid;
using ptest::MakeRaster;
using ptest::RasterData;
using ptest::ReadRaster;
using ptest::TempDir;

namespace
{
// Runs the tool; returns its exit status and keeps what it printed.
int Calc(const std::string& args, std::string* printed = nullptr)
{
    int status = -1;
    const std::string out =
        KXTestSupport::CommandOutput(KXTestSupport::ToolPath() + " calc " + args + " --quiet 2>&1", &status);
    if (printed)
        *printed = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A two-band Float32 raster: band 1 the pattern of MakeRaster (nodata -9999), band 2 a different
// pattern with its own empty cells.
void MakeTwoBand(const std::string& path, const Grid& g)
{
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path.c_str(), g.columns, g.rows, 2, GDT_Float32, nullptr);
    double gt[6] = {g.originX, g.cellSize, 0, g.topY, 0, -g.cellSize};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    for (int b = 1; b <= 2; ++b)
    {
        std::vector<float> v(static_cast<size_t>(g.columns) * g.rows);
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.columns; ++c)
            {
                float x = b == 1 ? 100.0f + 0.5f * c - 0.25f * r : 7.0f * ((c + 3 * r) % 13) - 20.0f;
                if ((c * 7 + r * 3 + b * 5) % 37 == 0)
                    x = -9999;
                v[static_cast<size_t>(r) * g.columns + c] = x;
            }
        GDALRasterBand* band = ds->GetRasterBand(b);
        band->SetNoDataValue(-9999);
        if (band->RasterIO(GF_Write, 0, 0, g.columns, g.rows, v.data(), g.columns, g.rows, GDT_Float32, 0,
                           0) != CE_None)
            std::abort();
    }
    GDALClose(ds);
}
} // namespace

// Expression k fills band k; a cell without a value in any band the expression reads has none.
TEST(KXRasterCalc, EveryExpressionFillsItsOwnBand)
{
    TempDir dir;
    Grid g;
    g.columns = 90;
    g.rows = 70;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeTwoBand(in, g);
    ASSERT_EQ(Calc(out + " GTiff 'a[0] * 2 + 1' --expr 'a[1] - a[0] / 4' a=" + in), 0);
    RasterData input, o;
    ASSERT_TRUE(ReadRaster(in, input));
    ASSERT_TRUE(ReadRaster(out, o));
    ASSERT_EQ(o.values.size(), 2u);
    ASSERT_EQ(o.columns, g.columns);
    ASSERT_EQ(o.rows, g.rows);
    size_t checked[2] = {0, 0};
    for (size_t i = 0; i < o.values[0].size(); ++i)
    {
        const double x = input.values[0][i], y = input.values[1][i];
        const bool hasX = input.valid[0][i], hasY = input.valid[1][i];
        ASSERT_EQ(o.valid[0][i], hasX) << i;
        ASSERT_EQ(o.valid[1][i], hasX && hasY) << i;
        if (hasX)
        {
            EXPECT_FLOAT_EQ(o.values[0][i], static_cast<float>(x * 2 + 1)) << i;
            ++checked[0];
        }
        if (hasX && hasY)
        {
            EXPECT_FLOAT_EQ(o.values[1][i], static_cast<float>(y - x / 4)) << i;
            ++checked[1];
        }
    }
    EXPECT_GT(checked[0], o.values[0].size() * 9 / 10);
    EXPECT_GT(checked[1], o.values[1].size() * 9 / 10);
}

// More expressions than the reference has bands is the operation's refusal, and nothing is made.
TEST(KXRasterCalc, MoreExpressionsThanBandsIsRefused)
{
    TempDir dir;
    Grid g;
    g.columns = 40;
    g.rows = 30;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeTwoBand(in, g);
    std::string printed;
    EXPECT_NE(Calc(out + " GTiff 'a[0]' --expr 'a[1]' --expr 'a[0] + a[1]' a=" + in, &printed), 0);
    EXPECT_NE(printed.find("result 30074"), std::string::npos) << printed;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Constants keep every digit they were given (1 + 2^-52 differs from 1 only in its last bit),
// match without regard to case, and read the same under a locale with a decimal comma.
TEST(KXRasterCalc, NamedConstantsKeepFullPrecision)
{
    TempDir dir;
    Grid g;
    g.columns = 50;
    g.rows = 40;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeRaster(in, ptest::Kind::Float32Nodata, g);
    ASSERT_EQ(Calc(out +
                   " GTiff '(tiny - 1) * 1e16 + DEM * Scale + OFFSET' --const tiny=1.0000000000000002"
                   " --const scale=0.125 --const offset=-2.5e3 dem=" +
                   in),
              0);
    RasterData input, o;
    ASSERT_TRUE(ReadRaster(in, input));
    ASSERT_TRUE(ReadRaster(out, o));
    ASSERT_EQ(o.values.size(), 1u);
    size_t checked = 0;
    for (size_t i = 0; i < o.values[0].size(); ++i)
    {
        ASSERT_EQ(o.valid[0][i], input.valid[0][i]) << i;
        if (!input.valid[0][i])
            continue;
        const double expected = 2.220446049250313 + input.values[0][i] * 0.125 - 2500;
        EXPECT_FLOAT_EQ(o.values[0][i], static_cast<float>(expected)) << i;
        ++checked;
    }
    EXPECT_GT(checked, 0u);

    // The same run under a locale whose decimal separator is a comma.
    const std::string out2 = dir / "out2.tif";
    ASSERT_EQ(Calc(out2 + " GTiff 'dem * k' --const k=0.1 dem=" + in), 0);
    EXPECT_EQ(std::system(("LC_ALL=de_DE.UTF-8 LC_NUMERIC=de_DE.UTF-8 " + KXTestSupport::ToolPath() +
                           " calc " + dir / "out3.tif" + " GTiff 'dem * k' --const k=0.1 dem=" + in +
                           " --quiet >/dev/null 2>&1")
                              .c_str()),
              0);
    RasterData a, b;
    ASSERT_TRUE(ReadRaster(out2, a));
    ASSERT_TRUE(ReadRaster(dir / "out3.tif", b));
    EXPECT_EQ(a.values, b.values);
}

// Malformed constants are refused before anything is opened; no output is left.
TEST(KXRasterCalc, MalformedConstantsAreRefused)
{
    TempDir dir;
    Grid g;
    g.columns = 20;
    g.rows = 20;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeRaster(in, ptest::Kind::Float32Nodata, g);
    const char* cases[] = {
        "--const k=1,5",           // a decimal comma
        "--const k=",              // no value
        "--const =3",              // no name
        "--const k",               // no '='
        "--const 1k=2",            // a name that is not a word
        "--const k=nan",           // not a finite number
        "--const k=1e999",         // out of range
        "--const k=2x",            // trailing text
        "--const k=1 --const K=2", // the same name twice
        "--const DEM=4",           // an input's name
    };
    for (const char* c : cases)
    {
        std::string printed;
        EXPECT_NE(Calc(out + " GTiff 'dem + k' " + c + " dem=" + in, &printed), 0) << c;
        EXPECT_NE(printed.find("kxraster calc:"), std::string::npos) << c << ": " << printed;
        EXPECT_FALSE(std::filesystem::exists(out)) << c;
    }
    // The help lists both options.
    std::string help;
    Calc("--help", &help);
    EXPECT_NE(help.find("--expr"), std::string::npos);
    EXPECT_NE(help.find("--const"), std::string::npos);
}

// --data-type takes a type's name as well as its code, and the help says how bands and fields
// are counted, which functions and operators there are and what null does.
TEST(KXRasterCalc, DataTypeNamesAndTheHelp)
{
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif";
    MakeRaster(a, ptest::Kind::Float32Nodata, g);
    const struct
    {
        const char* given;
        GDALDataType type;
    } types[] = {{"Byte", GDT_Byte},     {"int16", GDT_Int16}, {"Float64", GDT_Float64},
                 {"UInt16", GDT_UInt16}, {"41", GDT_Int16},    {"Real32", GDT_Float32}};
    int i = 0;
    for (const auto& t : types)
    {
        const std::string out = dir / ("o" + std::to_string(i++) + ".tif");
        ASSERT_EQ(Calc(out + " GTiff 'a' a=" + a + " --data-type=" + t.given), 0) << t.given;
        RasterData o;
        ASSERT_TRUE(ReadRaster(out, o)) << t.given;
        EXPECT_EQ(o.types[0], t.type) << t.given;
    }
    std::string printed;
    EXPECT_NE(Calc(dir / "x.tif GTiff 'a' a=" + a + " --data-type=Float33", &printed), 0);
    EXPECT_NE(printed.find("Float33"), std::string::npos) << printed;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.tif"));

    std::string help;
    ASSERT_EQ(Calc("--help", &help), 0);
    for (const char* said : {"counted from 0", "count from 1", "--reference", "#FIELD", "Byte", "Int16",
                             "isnull", "cond(c, a, b)", "atan2", "<>", "Nulls:", "GetCols()", "Rmean(a)"})
        EXPECT_NE(help.find(said), std::string::npos) << said << "\n" << help;
}

// The help of surface analysis and volume says what a longitude/latitude raster does and which
// option gives metres.
TEST(KXRasterCalc, SurfaceAndVolumeHelpSpeakOfLongitudeLatitude)
{
    const struct
    {
        const char* command;
        std::vector<const char*> said;
    } cases[] = {
        {"surface", {"longitude/latitude", "degrees", "--z-factor", "111320"}},
        {"volume", {"longitude/latitude", "40022", "--output-unit=m", "cubic metres"}},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string help = KXTestSupport::CommandOutput(
            KXTestSupport::ToolPath() + " " + c.command + " --help 2>&1", &status);
        EXPECT_EQ(status, 0) << c.command;
        for (const char* said : c.said)
            EXPECT_NE(help.find(said), std::string::npos) << c.command << ": " << said << "\n" << help;
    }
}
