// ASCII grid export and import end to end through the processing product: the cells against
// gdal_translate's XYZ and AAIGrid outputs, the round trip through a GeoTIFF (gdalinfo checksums),
// several fields of a native raster, malformed files, a failing disk and an extent that misses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>

#include "../processing/ProcessingTestSupport.h"
#include "tests/support/AppTracker.h"
#include "processing/run/HostLibrary.h"
#include "processing/KXRasterProcessing.h"
#include "processing/asciigrid/AsciiGridFormat.h"
#include "tests/support/ThreeFieldRaster.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/KillMidRun.h"
#include "tests/support/StopLatency.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

using namespace ptest;

namespace
{
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream s(text);
    std::string l;
    while (std::getline(s, l))
    {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        out.push_back(l);
    }
    return out;
}

// The cell lines of our file (after the first "<fielddata>") as rows of numbers.
std::vector<std::vector<double>> CellLines(const std::string& text, char delimiter)
{
    std::vector<std::vector<double>> out;
    bool data = false;
    for (const std::string& l : Lines(text))
    {
        if (l.rfind("<fielddata>", 0) == 0)
        {
            data = true;
            continue;
        }
        if (!data)
            continue;
        std::vector<double> row;
        std::string piece;
        std::istringstream s(l);
        while (std::getline(s, piece, delimiter))
            if (!piece.empty())
                row.push_back(std::stod(piece));
        out.push_back(row);
    }
    return out;
}

std::string Checksum(const std::string& path)
{
    const std::string info = ptest::CaptureOutput("gdalinfo -checksum " + path);
    const size_t at = info.find("Checksum=");
    return at == std::string::npos ? "none" : info.substr(at, info.find('\n', at) - at);
}

// While it lives, every write past `bytes` of a file fails as on a full disk (the signal such a
// write sends is ignored, so the write answers EFBIG).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous_);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        sigaction(SIGXFSZ, &previous_, nullptr);
    }

private:
    struct sigaction previous_ = {};
    rlimit old_{};
};

struct Product
{
    CKXRasterProcessing p;
};

std::tm FixedTime()
{
    std::tm t{};
    t.tm_year = 2018 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    return t;
}

// A small Float32 raster with nodata cells, 30 x 20 cells of 10 m from (1000, 9000) at the top.
Grid Grid30x20()
{
    Grid g;
    g.columns = 30;
    g.rows = 20;
    return g;
}
} // namespace

TEST(AsciiGridExport, SingleBandEqualsGdalXyzAndAaiGrid)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeRaster(in, Kind::Float32Nodata, Grid30x20());
    CKXRasterProcessing p;
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::AllBands;

    // With coordinates, cell centres, from the top row down: gdal_translate -of XYZ.
    const std::string xyz = dir / "ours_xyz.txt";
    ASSERT_EQ(p.ExportGrid(U(in).c_str(), U(xyz).c_str(), u' ', 6, &filter, true, false, -9999, 0, true, true,
                           INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, 0),
              0u);
    ASSERT_EQ(RunCommand("gdal_translate -q -of XYZ " + in + " " + (dir / "gdal.xyz")), 0);
    const auto ours = CellLines(ReadFile(xyz), ' ');
    const auto theirs = CellLines("<fielddata>\n" + ReadFile(dir / "gdal.xyz"), ' ');
    ASSERT_EQ(ours.size(), 600u);
    ASSERT_EQ(ours.size(), theirs.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < ours.size(); ++i)
    {
        ASSERT_EQ(ours[i].size(), 3u);
        ASSERT_EQ(theirs[i].size(), 3u);
        for (int k = 0; k < 3; ++k)
            if (std::fabs(ours[i][k] - theirs[i][k]) > 1e-4)
                ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ours[0][0], 1005) << "the first cell's centre";
    EXPECT_EQ(ours[0][1], 8995) << "y of the top row's centre";

    // Without coordinates, from the top down: the cells of gdal_translate -of AAIGrid.
    const std::string plain = dir / "ours.txt";
    ASSERT_EQ(p.ExportGrid(U(in).c_str(), U(plain).c_str(), u' ', 6, &filter, true, false, -9999, 0, true,
                           false, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, 0),
              0u);
    ASSERT_EQ(RunCommand("gdal_translate -q -of AAIGrid " + in + " " + (dir / "gdal.asc")), 0);
    std::vector<double> aai;
    {
        std::istringstream s(ReadFile(dir / "gdal.asc"));
        std::string word;
        int headerWords = 12; // six keyword lines of two words
        while (s >> word)
            if (headerWords-- <= 0)
                aai.push_back(std::stod(word));
    }
    const auto cells = CellLines(ReadFile(plain), ' ');
    ASSERT_EQ(cells.size(), aai.size());
    mismatches = 0;
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i].size() != 1 || std::fabs(cells[i][0] - aai[i]) > 1e-4)
            ++mismatches;
    EXPECT_EQ(mismatches, 0u);
}

TEST(AsciiGridExport, GoldenFileWithAFixedClock)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    Grid g;
    g.columns = 3;
    g.rows = 2;
    MakeRaster(in, Kind::Int16, g);
    AsciiGrid::SetClock(FixedTime);
    CKXRasterProcessing p;
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::AllBands;
    const std::string out = dir / "out.txt";
    ASSERT_EQ(p.ExportGrid(U(in).c_str(), U(out).c_str(), u',', 2, &filter, true, false, -9999, 0, false,
                           true, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, 0),
              0u);
    const std::string text = ReadFile(out);
    const size_t projection = text.find("projection=");
    const size_t ncols = text.find("ncols=");
    ASSERT_NE(projection, std::string::npos);
    EXPECT_EQ(text.substr(0, projection),
              "#" + in + " 14-02-2018 09:05:03\r\ntessary pro raster\r\nversion = 1.0\r\n");
    // Int16 cells are integers; rows from the bottom up; x and y of cell centres with 2 decimals.
    // Cell (c, line) of MakeRaster's Int16 kind: (c * 37 + line * 101) % 4000 - 2000.
    EXPECT_EQ(
        text.substr(ncols),
        "ncols=3\r\nnrows=2\r\ncellsizex=10\r\ncellsizey=10\r\noriginx=1000\r\noriginy=8980\r\n"
        "celloriginedge=0\r\ngridorigintopleft=0\r\nxycoordinates=1\r\nnullvalue=-9999\r\ndelimiter=,\r\n"
        "nfields=1\r\nfield=0,in,3,1,Band1,41\r\n<fielddata>\r\n"
        "1005.00,8985.00,-1899\r\n1015.00,8985.00,-1862\r\n1025.00,8985.00,-1825\r\n"
        "1005.00,8995.00,-2000\r\n1015.00,8995.00,-1963\r\n1025.00,8995.00,-1926\r\n")
        << text;
    // Version 2.0 of the same: every number with the decimals, a trailing comma on the field line.
    AsciiGridExOptions grid;
    grid.nullValue = -9999;
    grid.precision = 1;
    grid.delimiter = u' ';
    RasterOutputOptions options;
    options.fieldBands = filter;
    const std::string out2 = dir / "out2.txt";
    ASSERT_EQ(p.ExportGridEx(U(in).c_str(), U(out2).c_str(), &grid, &options, 0), 0u);
    const std::string text2 = ReadFile(out2);
    EXPECT_EQ(text2.substr(0, text2.find("projection=")),
              "#" + in + " 2018-2-14-9:5:3\r\ntessary pro raster\r\nversion = 2.0\r\n");
    EXPECT_NE(text2.find("field=0,in,3,1,Band1,41,\r\n<fielddata>\r\n-1899.0\r\n-1862.0\r\n"),
              std::string::npos)
        << text2;
    AsciiGrid::SetClock(nullptr);
}

TEST(AsciiGridExport, WindowsOptionsAndRefusals)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeRaster(in, Kind::Float32Nodata, Grid30x20());
    CKXRasterProcessing p;
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::AllBands;
    const std::string out = dir / "out.txt";
    const auto run = [&](char16_t delimiter, int precision, int64_t r0, int64_t r1, int64_t c0, int64_t c1,
                         bool overwrite = true, int32_t level = 0)
    {
        return p.ExportGrid(U(in).c_str(), U(out).c_str(), delimiter, precision, &filter, overwrite, false,
                            -9999, level, false, false, r0, r1, c0, c1, 0);
    };
    EXPECT_EQ(run(u'-', 6, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX), 20123u);
    EXPECT_EQ(run(u'7', 6, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX), 20123u);
    EXPECT_EQ(run(u'\n', 6, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX), 20123u);
    EXPECT_EQ(run(u' ', 0, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX), 20001u);
    EXPECT_EQ(run(u' ', 17, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX), 20001u);
    EXPECT_EQ(run(u' ', 6, INT64_MIN, INT64_MAX, 30, INT64_MAX), 20001u) << "first column beyond the field";
    EXPECT_EQ(run(u' ', 6, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, true, 2), 20001u) << "no such level";
    EXPECT_FALSE(std::filesystem::exists(out));
    // A single-row window: one line per column, and the progress ends without a division by zero.
    ASSERT_EQ(run(u'\t', 3, 5, 5, 2, 4), 0u);
    auto cells = CellLines(ReadFile(out), '\t');
    ASSERT_EQ(cells.size(), 3u);
    // Only the first row given: the window reaches the field's last row.
    ASSERT_EQ(run(u',', 3, 15, INT64_MAX, INT64_MIN, INT64_MAX), 0u);
    EXPECT_EQ(CellLines(ReadFile(out), ',').size(), 5u * 30u);
    // A window past the field's end is written with null cells.
    ASSERT_EQ(run(u' ', 3, 18, 21, 28, 31), 0u);
    cells = CellLines(ReadFile(out), ' ');
    ASSERT_EQ(cells.size(), 16u);
    EXPECT_EQ(cells.back()[0], -9999);
    // An existing output that may not be replaced stays as it was.
    WriteFile(out, "keep");
    EXPECT_EQ(run(u' ', 6, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, false), 20124u);
    EXPECT_EQ(ReadFile(out), "keep");
    // A band index past the field and a field index past the raster.
    uint32_t band = 3;
    filter.mode = FieldBandFilterMode::SingleBand;
    filter.bandCount = 1;
    filter.bandIndices = &band;
    EXPECT_EQ(run(u' ', 6, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX), 20010u);
    filter.fieldIndex = 4;
    EXPECT_EQ(run(u' ', 6, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX), 20009u);
    EXPECT_EQ(ReadFile(out), "keep");
    // No file beside the output is left behind by the failures.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path))
        files += e.path().filename().string().rfind(".kxtmp", 0) == 0;
    EXPECT_EQ(files, 0u);
}

TEST(AsciiGridExport, ExtentThatMissesGivesEmptyWindowAndNoFile)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeRaster(in, Kind::Float32Nodata, Grid30x20());
    CKXRasterProcessing p;
    RasterOutputOptions options;
    options.fieldBands.mode = FieldBandFilterMode::AllBands;
    options.extent = RasterOutputExtent{0, 0, 500, 500, 1};
    const std::string out = dir / "out.txt";
    EXPECT_EQ(p.ExportGridEx(U(in).c_str(), U(out).c_str(), nullptr, &options, 0), 30002u);
    EXPECT_FALSE(std::filesystem::exists(out));
    // A rectangle inside: its cells only, 16 decimals by default, blank delimiter.
    options.extent = RasterOutputExtent{1050, 8900, 1100, 8950, 1};
    ASSERT_EQ(p.ExportGridEx(U(in).c_str(), U(out).c_str(), nullptr, &options, 0), 0u);
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find("ncols=5\r\nnrows=5\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("originx=1050\r\noriginy=8900\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("nullvalue=-9999\r\ndelimiter= \r\n"), std::string::npos) << text;
    const auto lines = Lines(text);
    EXPECT_EQ(lines.back().size() - lines.back().find('.') - 1, 16u) << lines.back();
}

TEST(AsciiGridRoundTrip, ExportThenImportKeepsGeotransformAndEveryCell)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    Grid g = Grid30x20();
    g.columns = 70; // several blocks of the import's strips and of the host's tiles
    g.rows = 90;
    MakeRaster(in, Kind::Float32Nodata, g);
    CKXRasterProcessing p;
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::AllBands;
    RasterOutputOptions options;
    for (int variant = 0; variant < 3; ++variant)
    {
        const std::string txt = dir / ("g" + std::to_string(variant) + ".txt");
        const std::string back = dir / ("back" + std::to_string(variant) + ".tif");
        if (variant == 2)
        {
            AsciiGridExOptions grid;
            grid.nullValue = -9999;
            grid.precision = 9;
            grid.xyCoordinates = 1;
            grid.gridOriginTopLeft = 1;
            grid.delimiter = u';';
            RasterOutputOptions exportOptions;
            exportOptions.fieldBands = filter;
            ASSERT_EQ(p.ExportGridEx(U(in).c_str(), U(txt).c_str(), &grid, &exportOptions, 0), 0u);
        }
        else
            ASSERT_EQ(p.ExportGrid(U(in).c_str(), U(txt).c_str(), variant ? u',' : u' ', 16, &filter, true,
                                   variant, -9999, 0, variant == 1, variant == 1, INT64_MIN, INT64_MAX,
                                   INT64_MIN, INT64_MAX, 0),
                      0u);
        ASSERT_EQ(p.ImportGrid(U(txt).c_str(), U(back).c_str(), u"GTiff", &options, 0), 0u) << variant;
        RasterData a, b;
        ASSERT_TRUE(ReadRaster(in, a));
        ASSERT_TRUE(ReadRaster(back, b));
        ASSERT_EQ(a.columns, b.columns);
        ASSERT_EQ(a.rows, b.rows);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(a.gt[i], b.gt[i], 1e-9) << variant << " geotransform " << i;
        EXPECT_EQ(a.valid, b.valid) << variant;
        size_t differ = 0;
        for (size_t i = 0; i < a.values[0].size(); ++i)
            differ += a.valid[0][i] && a.values[0][i] != b.values[0][i];
        EXPECT_EQ(differ, 0u) << variant;
        EXPECT_EQ(b.types[0], GDT_Float32) << variant;
        EXPECT_EQ(Checksum(in), Checksum(back)) << variant;
    }
}

// The header's comment names the input with its own bytes, also where they are not UTF-8 (the
// name used to be cut there), and a line end in the name no longer breaks the header in two (an
// export that its own import refused).
TEST(AsciiGridExport, TheHeaderNamesTheInputWhateverItsBytes)
{
    TempDir dir;
    CKXRasterProcessing p;
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::AllBands;
    RasterOutputOptions options;
    for (const std::string name : {"caf\xe9 \xff.tif", "two\nlines\r.tif"})
    {
        SCOPED_TRACE(name);
        const std::string in = dir / name, txt = dir / "g.txt", back = dir / "back.tif";
        MakeRaster(in, Kind::Float32Nodata, Grid30x20());
        const std::u16string uin = VORT::File::FromNativePath(in);
        ASSERT_EQ(p.ExportGrid(uin.c_str(), U(txt).c_str(), u' ', 16, &filter, true, 0, -9999, 0, false,
                               false, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, 0),
                  0u);
        std::string shown = in;
        for (char& c : shown)
            if (c == '\n' || c == '\r')
                c = '?';
        const std::string text = ReadFile(txt);
        EXPECT_EQ(text.substr(0, shown.size() + 2), "#" + shown + " ");
        EXPECT_EQ(p.ImportGrid(U(txt).c_str(), U(back).c_str(), u"GTiff", &options, 0), 0u);
        std::filesystem::remove(back);
    }
}

TEST(AsciiGridImport, MalformedFilesGiveTheirCodesAndNoOutput)
{
    TempDir dir;
    const std::string head = "tessary pro raster\r\nversion = 1.0\r\nncols=3\r\nnrows=2\r\ncellsize=10\r\n"
                             "originx=0\r\noriginy=0\r\n";
    const std::string one = "field=0,A,3,1,B,51\r\n";
    const std::string two = "field=0,A,3,2,B,51,C,51\r\n";
    struct Case
    {
        const char* what;
        std::string text;
        uint32_t code;
    };
    std::vector<Case> cases = {
        {"well formed", head + one + "<fielddata>\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", 0},
        // A file cut short would leave the missing cells without value and the last cut number
        // as if it were whole.
        {"fewer lines than cells", head + one + "<fielddata>\r\n1\r\n2\r\n", 30049},
        {"cut inside a number", head + one + "<fielddata>\r\n1\r\n2\r\n3\r\n4\r\n454.1", 30049},
        {"no cell lines", head + one + "<fielddata>\r\n", 30049},
        {"a field without its section", head + one + one + "<fielddata>\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n",
         30049},
        {"trailing blank lines", head + one + "<fielddata>\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n\r\n\r\n", 0},
        {"no line end after the last cell", head + one + "<fielddata>\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6", 0},
        {"more lines than cells", head + one + "<fielddata>\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n", 30049},
        {"blank line between cells", head + one + "<fielddata>\r\n1\r\n\r\n3\r\n", 30049},
        {"short cell line", head + two + "<fielddata>\r\n1 2\r\n3\r\n", 30049},
        {"short cell line with coordinates",
         head + "xycoordinates=1\r\n" + one + "<fielddata>\r\n0 0 1\r\n0 0\r\n", 30049},
        {"more sections than fields", head + one + "<fielddata>\r\n1\r\n<fielddata>\r\n2\r\n", 30049},
        {"short field line", head + "field=0,A,3,2,B,51\r\n<fielddata>\r\n1 2\r\n", 30049},
        {"negative size",
         "tessary pro raster\r\nversion = 1.0\r\nncols=-3\r\nnrows=2\r\ncellsize=1\r\n" + one +
             "<fielddata>\r\n",
         20000},
        {"huge size",
         "tessary pro raster\r\nversion = 1.0\r\nncols=4000000000\r\nnrows=4000000000\r\ncellsize=1\r\n" +
             one + "<fielddata>\r\n1\r\n",
         30049},
        {"one column",
         "tessary pro raster\r\nversion = 1.0\r\nncols=1\r\nnrows=5\r\ncellsize=1\r\n" + one +
             "<fielddata>\r\n",
         30049},
        {"not a grid", "ncols 3\r\n", 30047},
        {"version 0.5", "tessary pro raster\r\nversion = 0.5\r\n", 30048},
        {"cell size not a number",
         "tessary pro raster\r\nversion = 1.0\r\nncols=3\r\nnrows=2\r\ncellsize=x\r\n" + one +
             "<fielddata>\r\n",
         20000},
        {"classified field", head + "field=0,A,0,1,B,31\r\n<fielddata>\r\n", 30038},
        {"two fields for a one-field driver", head + one + one + "<fielddata>\r\n", 30052},
        {"two bands for a one-band driver", head + two + "<fielddata>\r\n", 30053},
    };
    // Complex cells: a pair "(real,imaginary)" of numbers a double holds, each part one the
    // type's parts hold; one number would lose a part, so any other text is refused, never read
    // as a part of it or as no value.
    const auto pairs = [&](const char* type, const std::string& third)
    {
        return head + "field=0,A,3,1,B," + type + "\r\n<fielddata>\r\n(1,2)\r\n( 3 , -4 )\r\n" + third +
               "\r\n-9999\r\n(0,0)\r\n(1e3,-1e-3)\r\n";
    };
    cases.push_back({"complex pairs", pairs("62", "(5.5,6)"), 0});
    for (const char* malformed : {"(1,2", "1,2)", "(1)", "(,2)", "(1,)", "()", "5", "(1,2,3)", "(1,2)x",
                                  "x(1,2)", "(1a,2)", "(1,2e999)", "(1;2)", "(1,2))", "((1,2)"})
        cases.push_back({malformed, pairs("62", malformed), 30049});
    for (const char* past : {"(1.5,2)", "(40000,0)", "(0,-32769)"})
        cases.push_back({past, pairs("60", past), 30049});
    // Two bands of pairs after the coordinates, all cut by a comma delimiter.
    const auto twoBands = [&](const std::string& last)
    {
        std::string text =
            head + "xycoordinates=1\r\ndelimiter=,\r\nfield=0,A,3,2,B,62,C,62\r\n<fielddata>\r\n";
        for (int i = 0; i < 5; ++i)
            text += "5,5,(1,2),( 3 , 4 )\r\n";
        return text + last + "\r\n";
    };
    cases.push_back({"two bands of pairs", twoBands("5,5,(1,2),(3,4)"), 0});
    cases.push_back({"two bands, the second pair cut short", twoBands("5,5,(1,2),(3,4"), 30049});
    cases.push_back({"two bands, one pair", twoBands("5,5,(1,2)"), 30049});
    CKXRasterProcessing p;
    RasterOutputOptions options;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const std::string grid = dir / ("case" + std::to_string(i) + ".txt");
        const std::string out = dir / ("case" + std::to_string(i) + ".asc");
        WriteFile(grid, cases[i].text);
        const char16_t* driver = (cases[i].code == 30052 || cases[i].code == 30053)            ? u"AAIGrid"
                                 : cases[i].what == std::string("a field without its section") ? u"KX_MRR"
                                                                                               : u"GTiff";
        EXPECT_EQ(p.ImportGrid(U(grid).c_str(), U(out).c_str(), driver, &options, 0), cases[i].code)
            << cases[i].what;
        EXPECT_EQ(std::filesystem::exists(out), cases[i].code == 0) << cases[i].what;
    }
    EXPECT_EQ(p.ImportGrid(U(dir / "missing.txt").c_str(), U(dir / "m.tif").c_str(), u"GTiff", &options, 0),
              20117u);
}

// A two-band grid of 530 x 530 cells whose cell lines 2111 (row 3, column 520) and 5306 (row 10,
// column 5) hold one value, and with a blank line in the next row of tiles (row 520), which the
// scan meets before the first row of tiles is parsed.
std::string ShortLinesInTwoTiles(const std::string& start)
{
    std::string text =
        start + "ncols=530\r\nnrows=530\r\ncellsize=1\r\ngridorigintopleft=1\r\nfield=0,A,3,2,B,51,C,51\r\n"
                "<fielddata>\r\n";
    for (int line = 1; line <= 530 * 530; ++line)
    {
        if (line == 520 * 530 + 1)
            text += "\r\n";
        text += line == 2111 || line == 5306 ? "1\r\n" : "1 2\r\n";
    }
    return text;
}

// The error of a refused file says what is wrong with it, not one text for every fault.
TEST(AsciiGridImport, RefusalsSayWhatIsWrong)
{
    TempDir dir;
    const std::string start = "tessary pro raster\r\nversion = 1.0\r\n";
    const std::string one = "field=0,A,3,1,B,51\r\n";
    const struct
    {
        const char* what;
        std::string text;
        uint32_t code;
        const char* says;
    } cases[] = {
        {"one column", start + "ncols=1\r\nnrows=5\r\ncellsize=1\r\n" + one + "<fielddata>\r\n", 30049,
         "at least 2 columns and 2 rows (ncols 1, nrows 5)"},
        {"too large",
         start + "ncols=4000000\r\nnrows=4000000\r\ncellsize=1\r\n" + one + "<fielddata>\r\n1\r\n", 30049,
         "more cells than the file could hold"},
        {"not a number", start + "ncols=abc\r\nnrows=2\r\ncellsize=1\r\n" + one + "<fielddata>\r\n", 20000,
         "\"ncols\" is not a number"},
        {"cut short", start + "ncols=2\r\nnrows=2\r\ncellsize=1\r\n" + one + "<fielddata>\r\n1\r\n2\r\n",
         30049, "has 2 cell lines of the 4"},
        {"short field line", start + "ncols=2\r\nnrows=2\r\ncellsize=1\r\nfield=0,A,3\r\n<fielddata>\r\n",
         30049, "fewer than four values"},
        // Two short lines in one row of tiles, the first in the second tile column: the first in
        // the file is named, whichever tile is parsed first.
        {"short lines in two tiles", ShortLinesInTwoTiles(start), 30049,
         "Cell line 2111 of field 1 holds fewer values"},
        {"a complex cell of one part",
         start + "ncols=2\r\nnrows=2\r\ncellsize=1\r\nfield=0,A,3,1,B,63\r\n<fielddata>\r\n(1,2)\r\n(3)\r\n"
                 "(5,6)\r\n(7,8)\r\n",
         30049, "Cell line 2 of field 1 holds \"(3)\" for band 1, which is not a complex pair"},
        {"a complex part past its type",
         start + "ncols=2\r\nnrows=2\r\ncellsize=1\r\nfield=0,A,3,1,B,61\r\n<fielddata>\r\n(1,2)\r\n(3,4)\r\n"
                 "(5,2147483648)\r\n(7,8)\r\n",
         30049, "Cell line 3 of field 1 holds (5,2147483648) for band 1, a value its type ComplexInt32 (61)"},
    };
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int32_t trackerId = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    CKXRasterProcessing p;
    RasterOutputOptions options;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string grid = dir / "g.txt", out = dir / "g.tif";
        WriteFile(grid, c.text);
        tracker->GetLog().ClearItems();
        EXPECT_EQ(p.ImportGrid(U(grid).c_str(), U(out).c_str(), u"GTiff", &options, trackerId), c.code);
        std::string log;
        for (size_t i = 0; i < tracker->GetLog().GetCount(); ++i)
            log += VORT::StringUtils::WideToUtf8(tracker->GetLog().GetItem(i)->GetText()) + "\n";
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    api->ReleaseTracker(trackerId);
}

// A value the field line's type cannot hold (past either end of an integer type, a fraction in
// one, past the largest float) is refused with 30049, naming the cell line, the value and the
// type, and leaves no output; the type's own ends, beside it in the same file, are kept exactly,
// as GDAL reads them back.
TEST(AsciiGridImport, ValuesTheDeclaredTypeCannotHoldAreRefusedItsEndsKept)
{
    TempDir dir;
    const struct
    {
        int code;
        const char* name;
        double lowest, highest;
        std::vector<const char*> misfits;
    } types[] = {
        {30, "UInt8", 0, 255, {"256", "-1", "2.5"}},
        {31, "UInt16", 0, 65535, {"65536", "-1"}},
        {32, "UInt32", 0, 4294967295.0, {"4294967296", "0.5"}},
        {40, "Int8", -128, 127, {"128", "-129"}},
        {41, "Int16", -32768, 32767, {"70000", "-70000", "4.7"}},
        {42, "Int32", -2147483648.0, 2147483647.0, {"2147483648", "-2147483649"}},
        {51, "Real32", -FLT_MAX, FLT_MAX, {"1e39", "-3.5e38"}},
    };
    KXTestSupport::CAppTracker app;
    ASSERT_NE(app.tracker, nullptr);
    CKXRasterProcessing p;
    RasterOutputOptions options;
    const auto text = [](double v)
    {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return std::string(buffer);
    };
    for (const auto& t : types)
    {
        // Two rows of two cells: both ends, then a value the null value leaves empty and 1.
        const std::string head = "tessary pro raster\r\nversion = 1.0\r\nncols=2\r\nnrows=2\r\ncellsize=1\r\n"
                                 "nullvalue=-99\r\nfield=0,A,3,1,B," +
                                 std::to_string(t.code) + "\r\n<fielddata>\r\n";
        const std::string grid = dir / "g.txt", out = dir / "g.tif";
        // GDAL 3.6 has no signed byte type of its own (a Byte band marked SIGNEDBYTE): Int8's
        // ends are read back in the tests of signed bytes.
        if (t.code != 40)
        {
            SCOPED_TRACE(std::string(t.name) + " ends");
            WriteFile(grid, head + text(t.lowest) + "\r\n" + text(t.highest) + "\r\n-99\r\n1\r\n");
            ASSERT_EQ(p.ImportGrid(U(grid).c_str(), U(out).c_str(), u"GTiff", &options, 0), 0u);
            GDALDatasetUniquePtr ds(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
            ASSERT_TRUE(ds);
            double cells[4] = {};
            uint8_t valid[4] = {};
            GDALRasterBand* band = ds->GetRasterBand(1);
            ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, 2, 2, cells, 2, 2, GDT_Float64, 0, 0, nullptr), CE_None);
            ASSERT_EQ(
                band->GetMaskBand()->RasterIO(GF_Read, 0, 0, 2, 2, valid, 2, 2, GDT_Byte, 0, 0, nullptr),
                CE_None);
            // The file's first row is the southern one, GDAL's last line.
            EXPECT_EQ(cells[2], t.lowest);
            EXPECT_EQ(cells[3], t.highest);
            EXPECT_EQ(cells[1], 1.0);
            EXPECT_TRUE(!valid[0] && valid[1] && valid[2] && valid[3]);
            ds.reset();
            std::filesystem::remove(out);
        }
        for (const char* misfit : t.misfits)
        {
            SCOPED_TRACE(std::string(t.name) + " " + misfit);
            WriteFile(grid, head + "1\r\n2\r\n" + misfit + "\r\n" + text(t.highest) + "\r\n");
            app.Clear();
            EXPECT_EQ(p.ImportGrid(U(grid).c_str(), U(out).c_str(), u"GTiff", &options, app.id), 30049u);
            const std::string log = app.Log();
            EXPECT_NE(log.find("Cell line 3 of field 1 holds " + text(std::strtod(misfit, nullptr))),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find(std::string("its type ") + t.name + " (" + std::to_string(t.code) + ")"),
                      std::string::npos)
                << log;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

// A grid of 3000 x 2000 cells (each row its values shifted by one), for the runs that are
// stopped, killed or run out of disk.
std::string LargeGrid()
{
    std::string text = "tessary pro raster\r\nversion = 1.0\r\nncols=3000\r\nnrows=2000\r\ncellsize=1\r\n"
                       "field=0,A,3,1,B,51\r\n<fielddata>\r\n";
    std::vector<std::string> values;
    for (int i = 0; i < 977; ++i)
        values.push_back(std::to_string(i) + ".5\r\n");
    text.reserve(text.size() + size_t(3000) * 2000 * 7);
    for (int r = 0; r < 2000; ++r)
        for (int i = 0; i < 3000; ++i)
            text += values[static_cast<size_t>(i + r) % values.size()];
    return text;
}

// A stop reaches the import within a second, also inside one strip of a wide file.
TEST(AsciiGridImport, AStopIsSeenWithinASecond)
{
    TempDir dir;
    const std::string grid = dir / "big.txt", out = dir / "big.tif";
    WriteFile(grid, LargeGrid());
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int32_t trackerId = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    CKXRasterProcessing p;
    RasterOutputOptions options;
    const KXTestSupport::CStoppedRun r = KXTestSupport::RunAndStop(
        tracker, std::chrono::milliseconds(150),
        [&] { return p.ImportGrid(U(grid).c_str(), U(out).c_str(), u"GTiff", &options, trackerId); });
    EXPECT_EQ(r.code, 20003u);
    EXPECT_LT(r.secondsAfterStop, KXTestSupport::kStopSeconds);
    EXPECT_FALSE(std::filesystem::exists(out));
    api->ReleaseTracker(trackerId);
}

// Each tile of the output reads its cell lines back from the file: grids of several tile columns
// and rows (the output's tiles are 512 square), from the top and from the bottom, and lines so long
// that one tile's lines of a row are read in several parts, give every cell its own line's value.
TEST(AsciiGridImport, EveryTileReadsItsOwnLinesBack)
{
    TempDir dir;
    const auto value = [](int64_t c, int64_t r) { return (c * 7 + r * 13) % 1000 + 0.5; };
    const auto isNull = [](int64_t c, int64_t r) { return (c + 2 * r) % 37 == 0; };
    const struct
    {
        const char* what;
        int64_t columns, rows;
        bool topDown;
        size_t padding; // blanks after each value
    } cases[] = {
        {"from the top", 530, 530, true, 0},
        {"from the bottom", 530, 530, false, 0},
        {"long lines", 600, 3, true, 2100},
    };
    CKXRasterProcessing p;
    RasterOutputOptions options;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string text = "tessary pro raster\r\nversion = 1.0\r\nncols=" + std::to_string(c.columns) +
                           "\r\nnrows=" + std::to_string(c.rows) +
                           "\r\ncellsize=1\r\ngridorigintopleft=" + (c.topDown ? "1" : "0") +
                           "\r\nfield=0,A,3,1,B,51\r\n<fielddata>\r\n";
        const std::string blanks(c.padding, ' ');
        for (int64_t line = 0; line < c.rows; ++line)
            for (int64_t col = 0; col < c.columns; ++col)
            {
                const int64_t north = c.topDown ? line : c.rows - 1 - line;
                text += isNull(col, north) ? std::string("-9999") : std::to_string(value(col, north));
                text += blanks + "\r\n";
            }
        text.resize(text.size() - 2); // the last line without its line end
        const std::string grid = dir / "g.txt", out = dir / "g.tif";
        WriteFile(grid, text);
        ASSERT_EQ(p.ImportGrid(U(grid).c_str(), U(out).c_str(), u"GTiff", &options, 0), 0u);
        RasterData d;
        ASSERT_TRUE(ReadRaster(out, d));
        ASSERT_EQ(d.columns, c.columns);
        ASSERT_EQ(d.rows, c.rows);
        size_t wrong = 0;
        for (int64_t r = 0; r < c.rows; ++r)
            for (int64_t col = 0; col < c.columns; ++col)
            {
                const size_t at = static_cast<size_t>(r * c.columns + col);
                const bool valid = !isNull(col, r);
                wrong += d.valid[0][at] != valid || (valid && d.values[0][at] != value(col, r));
            }
        EXPECT_EQ(wrong, 0u);
        std::filesystem::remove(out);
    }
}

// An import killed while it writes, or writing to a full disk, leaves the file that was at its
// output path and no temporary beside it.
TEST(AsciiGridImport, AKillOrAFullDiskKeepsWhatWasAtTheOutput)
{
    TempDir dir;
    const std::string grid = dir / "big.txt", out = dir / "big.tif", prior = "the file before the import\n";
    WriteFile(grid, LargeGrid());
    WriteFile(out, prior);
    const KXTestSupport::CKilledRun run = KXTestSupport::KillOnceWriting(
        {KXTestSupport::ToolPath(), "importgrid", grid, out, "GTiff", "--quiet"}, dir.path);
    ASSERT_TRUE(run.started) << "the run never began its output";
    ASSERT_TRUE(run.signalled) << "the run ended before it was killed";
    EXPECT_TRUE(ReadFile(out) == prior) << "the prior file is gone";
    // A killed run cannot remove its temporary; the next run's own is removed by its failure.
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        if (e.path().filename().string().find(".kxtmp_") != std::string::npos)
            std::filesystem::remove(e.path());

    CKXRasterProcessing p;
    RasterOutputOptions options;
    unsigned code = 0;
    {
        FileSizeLimit limit(64 * 1024); // the output takes about 200 KiB
        code = p.ImportGrid(U(grid).c_str(), U(out).c_str(), u"GTiff", &options, 0);
    }
    EXPECT_NE(code, 0u);
    EXPECT_TRUE(ReadFile(out) == prior) << "the prior file is gone";
    EXPECT_FALSE(KXTestSupport::HoldsOutputTemporary(dir.path));
}

// The null value is found by its number, however it is spelt, and by the header's own text of it.
TEST(AsciiGridImport, TheNullValueInAnySpellingHasNoValue)
{
    TempDir dir;
    const std::string grid = dir / "g.txt", out = dir / "g.tif";
    WriteFile(
        grid,
        "# comment\ntessary pro raster\nversion = 2.0\nncols=2\nnrows=2\ncellsizex=5\ncellsizey=5\n"
        "originx=100\noriginy=200\ngridorigintopleft=1\nnullvalue=-1\nfield=0,A,3,1,B,52,\n<fielddata>\n"
        "1.5\n-1.000\n-1\n4e2\n");
    CKXRasterProcessing p;
    RasterOutputOptions options;
    ASSERT_EQ(p.ImportGrid(U(grid).c_str(), U(out).c_str(), u"GTiff", &options, 0), 0u);
    RasterData d;
    ASSERT_TRUE(ReadRaster(out, d));
    ASSERT_EQ(d.columns, 2);
    // North-up: the first two lines are the top row.
    EXPECT_EQ(d.valid[0], (std::vector<uint8_t>{1, 0, 0, 1}));
    EXPECT_EQ(d.values[0][0], 1.5);
    EXPECT_EQ(d.values[0][3], 400);
    EXPECT_EQ(d.gt[0], 100);
    EXPECT_EQ(d.gt[3], 210) << "the origin is the lower-left corner";
    EXPECT_EQ(d.types[0], GDT_Float64);
}

// A cell text that is no number a double holds (junk after the digits, a comma for a point, two
// points, hexadecimal, a value that overflows or underflows to zero, or one a Real32 field turns
// into 0) is refused with 30049, naming its cell line, field, band and text, and leaves nothing;
// what Python's float() makes of each text says why it cannot be kept: an error, an infinity, or
// 0 from a text that is not zero.
TEST(AsciiGridImport, CellTextsThatAreNoNumberAreRefused)
{
    TempDir dir;
    KXTestSupport::CAppTracker app;
    ASSERT_NE(app.tracker, nullptr);
    CKXRasterProcessing p;
    RasterOutputOptions options;
    const std::vector<std::string> texts = {"1e400", "-1e400", "1e-400", "-1e-400", "12abc", "1,5",
                                            "1.5.5", "0x10",   "abc",    "1e",      "--1",   "1e-50"};
    // Python's own reading of the texts: "error", "inf" or the value, one line each.
    std::string script = "import sys\nfor t in sys.argv[1:]:\n    try:\n        v = float(t)\n"
                         "        print(v)\n    except ValueError:\n        print('error')\n";
    WriteFile(dir / "read.py", script);
    std::string args;
    for (const std::string& t : texts)
        args += " '" + t + "'";
    const std::vector<std::string> python =
        Lines(CaptureOutput("/usr/bin/python3 " + (dir / "read.py") + args));
    ASSERT_EQ(python.size(), texts.size());
    const std::string grid = dir / "g.txt", out = dir / "g.tif";
    for (const char* type : {"51", "52"})
        for (size_t k = 0; k < texts.size(); ++k)
        {
            // Single precision reads its texts as doubles first: its own cases are its range.
            if (std::string(type) == "51" && texts[k] != "1e-50" && texts[k] != "1e400")
                continue;
            const std::string& t = texts[k];
            const std::string& py = python[k];
            const bool unreadable = py == "error" || py == "inf" || py == "-inf" ||
                                    (std::stod(py) == 0 && t.find_first_of("123456789") != std::string::npos);
            // 1e-50 is a double, but no float: only a Real32 field refuses it.
            const bool floatUnderflow = std::string(type) == "51" && !unreadable && std::stod(py) != 0 &&
                                        static_cast<float>(std::stod(py)) == 0.0f;
            if (!unreadable && !floatUnderflow)
                continue;
            SCOPED_TRACE(std::string(type) + " " + t);
            // Two bands with coordinates on each line: the second band of the third line.
            WriteFile(grid, "tessary pro raster\nversion = 2.0\nncols=2\nnrows=2\ncellsizex=1\ncellsizey=1\n"
                            "xycoordinates=1\nnullvalue=-9999\nfield=0,A,3,2,B," +
                                std::string(type) + ",C," + type +
                                ",\n<fielddata>\n0 0 1 2\n1 0 -9999 3\n0 1 4 " + t + "\n1 1 5 6\n");
            app.Clear();
            EXPECT_EQ(p.ImportGrid(U(grid).c_str(), U(out).c_str(), u"GTiff", &options, app.id), 30049u);
            const std::string log = app.Log();
            const std::string named = unreadable ? "holds \"" + t + "\" for band 2" : "holds ";
            EXPECT_NE(log.find("Cell line 3 of field 1 " + named), std::string::npos) << log;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
}

TEST(AsciiGridFields, AllFieldsOfAMultiFieldRaster)
{
    TempDir dir;
    const std::string mrr = dir / "three.mrr";
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int64_t cols = 40, rows = 30;
    KXTestSupport::MakeThreeFieldRaster(api, mrr, cols, rows);
    CKXRasterProcessing p;
    FieldBandFilter all; // AllFields
    const std::string out = dir / "all.txt";
    ASSERT_EQ(p.ExportGrid(U(mrr).c_str(), U(out).c_str(), u' ', 4, &all, true, false, -9999, 0, false, false,
                           INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, 0),
              0u);
    const std::string text = ReadFile(out);
    EXPECT_NE(
        text.find("nfields=2\r\nfield=0,Height,3,1,H,51\r\nfield=2,Depth,3,2,D1,42,D2,52\r\n<fielddata>\r\n"),
        std::string::npos)
        << text.substr(0, 600);
    const auto lines = Lines(text);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "<fielddata>"), 2);
    // Cell 1 (column 1 of the bottom row): 0.25 in field 0; -599 and 0.125 in field 2.
    const size_t second = text.find("<fielddata>\r\n", text.find("<fielddata>") + 1);
    EXPECT_EQ(text.substr(text.find("<fielddata>\r\n") + 13, 21), "-9999\r\n0.2500\r\n0.5000");
    EXPECT_EQ(text.substr(second + 13, 31), "-9999 -9999\r\n-599 0.1250\r\n-598 ");

    // Back into a native raster: the two continuous fields with their cells.
    RasterOutputOptions options;
    const std::string back = dir / "back.mrr";
    ASSERT_EQ(p.ImportGrid(U(out).c_str(), U(back).c_str(), u"KX_MRR", &options, 0), 0u);
    {
        uint32_t raster = kNoId, reader = kNoId;
        ASSERT_EQ(api->OpenRaster(U(back).c_str(), &raster, 1, 0), 0);
        uint32_t fields = 0;
        ASSERT_EQ(api->GetRasterFieldCount(raster, &fields), 0);
        ASSERT_EQ(fields, 2u);
        ASSERT_EQ(api->OpenBlockReader(raster, &reader, 1, INT64_MIN, INT64_MAX, 0, false), 0);
        void* data = nullptr;
        uint8_t* valid = nullptr;
        ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, cols, rows, &data, &valid, 42), 0);
        for (int64_t i = 0; i < cols * rows; ++i)
        {
            ASSERT_EQ(valid[i], i % 17 != 0) << i;
            if (valid[i])
            {
                ASSERT_EQ(static_cast<int32_t*>(data)[i], int32_t(i) - 600) << i;
            }
        }
        api->FreeBuffer(data);
        api->FreeBuffer(valid);
        api->ReleaseBlockAccessor(reader);
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    }

    // Version 2.0, all fields: one file per continuous field; the classified one is left out with
    // a warning instead of stopping the run.
    RasterOutputOptions v2;
    const std::string out2 = dir / "v2.txt";
    ASSERT_EQ(p.ExportGridEx(U(mrr).c_str(), U(out2).c_str(), nullptr, &v2, 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "v2.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "v21.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "v22.txt"));
    EXPECT_NE(ReadFile(dir / "v22.txt").find("field=0,Depth,3,2,D1,42,D2,52,\r\n"), std::string::npos);
    // One field chosen: a classified one is refused.
    v2.fieldBands.mode = FieldBandFilterMode::AllBands;
    v2.fieldBands.fieldIndex = 1;
    EXPECT_EQ(p.ExportGridEx(U(mrr).c_str(), U(dir / "c.txt").c_str(), nullptr, &v2, 0), 30038u);
    EXPECT_FALSE(std::filesystem::exists(dir / "c.txt"));
}

// Stops the run when it announces the file of the raster's third field.
std::atomic<VORT::User::CProcessTracker*> g_stopTracker{nullptr};
void StopAtThirdFile(VORT::User::TrackerCallbackRecord* record)
{
    if (record->type == 4 && std::u16string_view(record->text).find(u"v22.txt") != std::u16string_view::npos)
        if (VORT::User::CProcessTracker* tracker = g_stopTracker.load())
            tracker->Stop();
}

TEST(AsciiGridFields, AllFieldsReplaceTheirFilesTogetherOrNotAtAll)
{
    TempDir dir;
    const std::string mrr = dir / "three.mrr";
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    KXTestSupport::MakeThreeFieldRaster(api, mrr, 40, 30);
    const std::string first = dir / "v2.txt", third = dir / "v22.txt";
    const auto entries = [&]
    {
        return std::distance(std::filesystem::directory_iterator(dir.path),
                             std::filesystem::directory_iterator());
    };
    CKXRasterProcessing p;
    RasterOutputOptions options; // all fields

    // A stop while the third field is written: the first file is written by then, and stays
    // unplaced with the rest.
    WriteFile(first, "old");
    WriteFile(third, "old");
    const int32_t trackerId = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    ASSERT_NE(tracker, nullptr);
    g_stopTracker = tracker;
    tracker->SetCallback(&StopAtThirdFile, trackerId);
    EXPECT_EQ(p.ExportGridEx(U(mrr).c_str(), U(first).c_str(), nullptr, &options, trackerId), 20003u);
    g_stopTracker = nullptr;
    api->ReleaseTracker(trackerId);
    EXPECT_EQ(ReadFile(first), "old");
    EXPECT_EQ(ReadFile(third), "old");
    EXPECT_EQ(entries(), 3) << "no temporary file is left";

    // A full disk in the third field's file (its two bands need twice the first's room).
    unsigned full = 0;
    {
        FileSizeLimit limit(40 * 1024);
        full = p.ExportGridEx(U(mrr).c_str(), U(first).c_str(), nullptr, &options, 0);
    }
    EXPECT_EQ(full, 20107u);
    EXPECT_EQ(ReadFile(first), "old");
    EXPECT_EQ(ReadFile(third), "old");
    EXPECT_EQ(entries(), 3) << "no temporary file is left";

    // Unhindered, both files are replaced.
    ASSERT_EQ(p.ExportGridEx(U(mrr).c_str(), U(first).c_str(), nullptr, &options, 0), 0u);
    EXPECT_NE(ReadFile(first).find("Height"), std::string::npos);
    EXPECT_NE(ReadFile(third).find("Depth"), std::string::npos);
    EXPECT_GT(ReadFile(first).size(), 20000u) << "the full disk came in the third file, not the first";
    EXPECT_EQ(entries(), 3);
}

TEST(AsciiGridExport, FailedWritesAreErrorsAndLeaveNoFile)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    Grid g = Grid30x20();
    g.columns = 300;
    g.rows = 200;
    MakeRaster(in, Kind::Float32Nodata, g);
    CKXRasterProcessing p;
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::AllBands;
    const std::string out = dir / "out.txt";
    WriteFile(out, "old");
    unsigned r1 = 0, r2 = 0;
    {
        FileSizeLimit limit(64 * 1024);
        r1 = p.ExportGrid(U(in).c_str(), U(out).c_str(), u' ', 6, &filter, true, false, -9999, 0, false, true,
                          INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, 0);
        RasterOutputOptions options;
        options.fieldBands = filter;
        r2 = p.ExportGridEx(U(in).c_str(), U(out).c_str(), nullptr, &options, 0);
    }
    EXPECT_EQ(r1, 20107u);
    EXPECT_EQ(r2, 20107u);
    EXPECT_EQ(ReadFile(out), "old") << "the caller's file stays";
    const auto entries =
        std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 2) << "no partial file is left";
}

TEST(AsciiGridTool, ExportAndImportThroughTheCommandLine)
{
    TempDir dir;
    const std::string in = dir / "in.tif", txt = dir / "in.txt", back = dir / "back.tif";
    MakeRaster(in, Kind::Float32Nodata, Grid30x20());
    const std::string tool = std::string(KX_BIN_DIR) + "/kxraster";
    EXPECT_EQ(RunCommand(tool + " exportgrid " + in + " " + txt + " --precision 9 --xy --top-left --quiet"),
              0);
    EXPECT_EQ(RunCommand(tool + " importgrid " + txt + " " + back + " GTiff --quiet"), 0);
    EXPECT_EQ(Checksum(in), Checksum(back));
    EXPECT_EQ(
        RunCommand(tool + " exportgrid " + in + " " + (dir / "v2.txt") + " --v2 --extent 0,0,10,10 --quiet"),
        1);
    EXPECT_FALSE(std::filesystem::exists(dir / "v2.txt"));
    EXPECT_EQ(RunCommand(tool + " exportgrid --help"), 0);
    EXPECT_EQ(RunCommand(tool + " importgrid --help"), 0);
}

namespace
{
// A 6 x 4 raster of `type` (north-up, cells of 10 from (1000, 2000) at the top) whose cells hold
// `values` (row by row from the north); `nodata` is its nodata value (NaN for a Float32 raster).
void MakeSmallRaster(const std::string& path, GDALDataType type, const std::vector<double>& values,
                     double nodata)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr ds(driver->Create(path.c_str(), 6, 4, 1, type, nullptr));
    ASSERT_TRUE(ds);
    double gt[6] = {1000, 10, 0, 2000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    std::vector<double> v = values;
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 6, 4, v.data(), 6, 4, GDT_Float64, 0, 0),
              CE_None);
    ds->GetRasterBand(1)->SetNoDataValue(nodata);
}
} // namespace

// An export whose null value is the value of a valid cell (written as a text that reads back as
// it) is refused with 30091, naming the cell, and leaves no file (a file at the output keeps its
// bytes): the import would otherwise give that cell back without value. Both versions, the
// default null value of version 2.0, a real rounded to the null value by the decimals, and an
// integer band. A null value that no cell holds round-trips every cell, -9999 cells included.
TEST(AsciiGridExport, NullValueHeldByAValidCellIsRefused)
{
    TempDir dir;
    const double nan = std::nan("");
    // Float32 with NaN nodata: valid -9999 cells, a NaN cell, -5.04 and ordinary values.
    std::vector<double> reals(24);
    for (size_t i = 0; i < reals.size(); ++i)
        reals[i] = 0.5 * static_cast<double>(i);
    reals[1] = nan;
    reals[9] = -9999;
    reals[20] = -9999;
    reals[14] = -5.04;
    const std::string real = dir / "real.tif", whole = dir / "whole.tif";
    MakeSmallRaster(real, GDT_Float32, reals, nan);
    std::vector<double> integers(24);
    for (size_t i = 0; i < integers.size(); ++i)
        integers[i] = static_cast<double>(i % 9);
    integers[3] = -1;
    MakeSmallRaster(whole, GDT_Int16, integers, -1);

    CKXRasterProcessing p;
    RasterOutputOptions options;
    options.fieldBands.mode = FieldBandFilterMode::AllBands;
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::AllBands;
    const auto v2 = [&](const std::string& in, const std::string& out, const AsciiGridExOptions* grid)
    { return p.ExportGridEx(U(in).c_str(), U(out).c_str(), grid, &options, 0); };
    const auto v1 = [&](const std::string& in, const std::string& out, double null, int precision)
    {
        return p.ExportGrid(U(in).c_str(), U(out).c_str(), u' ', precision, &filter, true, false, null, 0,
                            false, false, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, 0);
    };
    const auto gridOptions = [](double null, uint32_t precision)
    {
        AsciiGridExOptions grid;
        grid.nullValue = null;
        grid.precision = precision;
        grid.delimiter = u' ';
        return grid;
    };
    const AsciiGridExOptions roundedOnto = gridOptions(-5, 1), keptApart = gridOptions(-5, 3),
                             free = gridOptions(-32768, 6);
    const struct
    {
        const char* what;
        std::function<unsigned(const std::string& out)> run;
        unsigned code;
        bool integers = false; // the Int16 raster, else the Float32 one
    } cases[] = {
        {"version 2.0, default null value", [&](const std::string& out) { return v2(real, out, nullptr); },
         30091},
        {"version 1.0, null value -9999", [&](const std::string& out) { return v1(real, out, -9999, 6); },
         30091},
        {"version 2.0, -5.04 written with one decimal",
         [&](const std::string& out) { return v2(real, out, &roundedOnto); }, 30091},
        {"version 1.0, -5.04 written with one decimal",
         [&](const std::string& out) { return v1(real, out, -5, 1); }, 30091},
        {"version 1.0, an integer band holding the null value",
         [&](const std::string& out) { return v1(whole, out, 7, 6); }, 30091, true},
        {"version 2.0, -5.04 written with three decimals",
         [&](const std::string& out) { return v2(real, out, &keptApart); }, 0},
        {"version 2.0, a null value no cell holds",
         [&](const std::string& out) { return v2(real, out, &free); }, 0},
        {"version 1.0, a null value no cell holds",
         [&](const std::string& out) { return v1(real, out, -32768, 6); }, 0},
        {"version 1.0, an integer band without the null value",
         [&](const std::string& out) { return v1(whole, out, -9999, 6); }, 0, true},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string out = dir / ("out" + std::to_string(n) + ".txt"),
                          kept = dir / ("kept" + std::to_string(n) + ".txt");
        ++n;
        ASSERT_EQ(c.run(out), c.code);
        if (c.code)
        {
            EXPECT_FALSE(std::filesystem::exists(out));
            std::ofstream(kept) << "keep me";
            EXPECT_EQ(c.run(kept), c.code);
            EXPECT_EQ(ReadFile(kept), "keep me");
            continue;
        }
        // The file gives back every cell: valid where the input is valid, with its value.
        const std::string back = dir / ("back" + std::to_string(n) + ".tif");
        ASSERT_EQ(p.ImportGrid(U(out).c_str(), U(back).c_str(), u"GTiff", &options, 0), 0u);
        RasterData a, b;
        const std::string in = c.integers ? whole : real;
        ASSERT_TRUE(ReadRaster(in, a));
        ASSERT_TRUE(ReadRaster(back, b));
        ASSERT_EQ(a.values[0].size(), b.values[0].size());
        EXPECT_EQ(a.valid, b.valid);
        size_t differ = 0;
        for (size_t i = 0; i < a.values[0].size(); ++i)
            differ += a.valid[0][i] && std::fabs(a.values[0][i] - b.values[0][i]) > 1e-3;
        EXPECT_EQ(differ, 0u);
    }

    // The command line says which option picks another null value.
    const std::string tool = std::string(KX_BIN_DIR) + "/kxraster";
    int status = 0;
    const std::string printed = KXTestSupport::CommandOutput(
        tool + " exportgrid " + real + " " + (dir / "cli.txt") + " --v2 --quiet 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(printed.find("result 30091:"), std::string::npos) << printed;
    EXPECT_NE(printed.find("The null value -9999 is the value of band 1 of the export at column 2, row 0"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("--null picks another null value"), std::string::npos) << printed;
    EXPECT_FALSE(std::filesystem::exists(dir / "cli.txt"));
    EXPECT_EQ(
        RunCommand(tool + " exportgrid " + real + " " + (dir / "cli.txt") + " --v2 --null=-32768 --quiet"),
        0);
}

// Complex bands are written as "(real,imaginary)" per cell: integers for complex integers, fixed
// notation for complex reals, the parts as GDAL holds them (numpy writes the rasters).
TEST(AsciiGridExport, ComplexCellsAreWrittenAsPairs)
{
    TempDir dir;
    CKXRasterProcessing p;
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::AllBands;
    for (const std::string type : {"CInt16", "CFloat32"})
    {
        const std::string in = dir / (type + ".tif"), expected = dir / (type + ".txt"),
                          out = dir / (type + "_ours.txt");
        ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"from osgeo import gdal;import numpy as np;"
                             "r=np.arange(12*7).reshape(7,12);v=(r*3-40)+1j*(50-r*0.75);"
                             "v=np.round(v) if '" +
                             type + "'=='CInt16' else v;d=gdal.GetDriverByName('GTiff').Create('" + in +
                             "',12,7,1,gdal.GDT_" + type +
                             ");d.SetGeoTransform((1000,10,0,9000,0,-10));d.GetRasterBand(1).WriteArray(v);"
                             "d=None;open('" +
                             expected +
                             "','w').write(chr(10).join('%r %r'%(c.real,c.imag) for c in "
                             "gdal.Open('" +
                             in + "').ReadAsArray().ravel()))\""),
                  0);
        ASSERT_EQ(p.ExportGrid(U(in).c_str(), U(out).c_str(), u' ', 3, &filter, true, false, -9999, 0, true,
                               false, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, 0),
                  0u)
            << type;
        std::vector<std::string> lines;
        for (const std::string& line : Lines(ReadFile(out)))
            if (!line.empty() && line[0] == '(')
                lines.push_back(line);
        std::istringstream want(ReadFile(expected));
        size_t mismatches = 0, cells = 0;
        double re = 0, im = 0;
        for (const std::string& line : lines)
        {
            ASSERT_TRUE(want >> re >> im) << type << ": more cells than the raster has";
            ++cells;
            const size_t comma = line.find(','), close = line.find(')');
            ASSERT_NE(comma, std::string::npos) << line;
            ASSERT_EQ(close, line.size() - 1) << line;
            const std::string a = line.substr(1, comma - 1), b = line.substr(comma + 1, close - comma - 1);
            if (std::stod(a) != re || std::stod(b) != im)
                ++mismatches;
            if (type == "CInt16")
                EXPECT_EQ(a.find('.'), std::string::npos) << "integer parts: " << line;
            else
                EXPECT_EQ(a.size() - a.find('.'), 4u) << "three decimals: " << line;
        }
        EXPECT_EQ(cells, 84u) << type;
        EXPECT_EQ(mismatches, 0u) << type;
    }
}

// A valid real cell too small for the decimals asked (below 5e-17 at 16 decimals, below 0.05 at
// one) is written in exponent notation with those digits rather than as 0 or -0, and the import
// gives back a value that is not zero, of its sign, within what the digits hold: half a unit of
// the last decimal, or that many digits of the value itself. Zero and -0 stay zero; both
// versions, Float32 and Float64, subnormals included.
TEST(AsciiGridExport, TinyValuesKeepTheirDigits)
{
    TempDir dir;
    const std::vector<double> reals64 = {
        3e-20,  -4.5e-18, 1e-300, 5e-324, -2.5e-17, 4.9e-17, 1e-16, 0.4,  -0.0004, 123.25, 0.0,   -0.0,
        2e-308, -7e-200,  1e-5,   -0.3,   6e-17,    -6e-17,  1.0,   -1.0, 0.05,    -0.05,  1e-30, 9.999e-10};
    std::vector<double> reals32(reals64.size());
    for (size_t i = 0; i < reals64.size(); ++i)
        reals32[i] = double(static_cast<float>(reals64[i]));
    reals32[2] = double(1e-40f);    // a subnormal float
    reals32[3] = double(-1.4e-45f); // the least one
    const std::string f64 = dir / "f64.tif", f32 = dir / "f32.tif";
    MakeSmallRaster(f64, GDT_Float64, reals64, -9999);
    MakeSmallRaster(f32, GDT_Float32, reals32, -9999);
    CKXRasterProcessing p;
    RasterOutputOptions options;
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::AllBands;
    int n = 0;
    for (const std::string& in : {f64, f32})
        for (const auto& [precision, v2] : {std::pair{16, true}, std::pair{6, false}, std::pair{1, true}})
            {
                SCOPED_TRACE(in + (v2 ? " v2 " : " v1 ") + std::to_string(precision));
                const std::string out = dir / ("t" + std::to_string(n) + ".txt"),
                                  back = dir / ("t" + std::to_string(n) + ".tif");
                ++n;
                AsciiGridExOptions grid;
                grid.nullValue = -9999;
                grid.precision = static_cast<uint32_t>(precision);
                grid.delimiter = u' ';
                const unsigned code =
                    v2 ? p.ExportGridEx(U(in).c_str(), U(out).c_str(), &grid, &options, 0)
                       : p.ExportGrid(U(in).c_str(), U(out).c_str(), u' ', precision, &filter, true, false,
                                      -9999, 0, false, false, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, 0);
                ASSERT_EQ(code, 0u);
                ASSERT_EQ(p.ImportGrid(U(out).c_str(), U(back).c_str(), u"GTiff", &options, 0), 0u);
                RasterData a, b;
                ASSERT_TRUE(ReadRaster(in, a));
                ASSERT_TRUE(ReadRaster(back, b));
                ASSERT_EQ(a.values[0].size(), b.values[0].size());
                EXPECT_EQ(a.valid, b.valid);
                for (size_t i = 0; i < a.values[0].size(); ++i)
                {
                    const double v = a.values[0][i], r = b.values[0][i];
                    SCOPED_TRACE(v);
                    if (v == 0)
                    {
                        EXPECT_EQ(r, 0);
                        continue;
                    }
                    EXPECT_NE(r, 0) << "a valid value became 0";
                    EXPECT_EQ(std::signbit(r), std::signbit(v));
                    const double unit = std::pow(10.0, -precision);
                    // The float a Float32 field holds is one more rounding away.
                    const double slack = in == f32 ? std::fabs(v) * 1.2e-7 + 1.5e-45 : 0;
                    EXPECT_LE(std::fabs(r - v), std::max(0.5 * unit, std::fabs(v) * unit) + slack);
                }
            }
}

// A namespace of its own: the test programs compile their sources in batches.
namespace ascii_grid_meaning
{
const std::string kReference = KX_SOURCE_DIR "/tests/asciigrid/grid_values_reference.py";

// The name of GDAL's driver that creates ".tif" files, found by its extension.
std::u16string TiffWriter()
{
    GDALAllRegister();
    for (int i = 0; i < GDALGetDriverCount(); ++i)
    {
        GDALDriverH d = GDALGetDriver(i);
        const char* extensions = GDALGetMetadataItem(d, GDAL_DMD_EXTENSIONS, nullptr);
        if (extensions && (" " + std::string(extensions) + " ").find(" tif ") != std::string::npos &&
            GDALGetMetadataItem(d, GDAL_DCAP_CREATE, nullptr))
            return U(GDALGetDriverShortName(d));
    }
    return u"";
}

// A band with a scale and an offset (an Int16 DEM in centimetres, bytes, Int32 thousandths, an
// offset alone, Float32, complex integers) is written by both versions as what its cells mean,
// raw x scale + offset, with the decimals asked, and its import gives those values back; a band
// without a transform, or with the identity, keeps its integers (written as integers in the 1.0
// layout). numpy computes the values from GDAL's reading of the inputs.
TEST(AsciiGridExport, ScaledBandsAreWrittenAsTheirRealValues)
{
    TempDir dir;
    const std::vector<std::string> names =
        Lines(CaptureOutput("/usr/bin/python3 " + kReference + " make " + dir.path.string()));
    ASSERT_GE(names.size(), 8u);
    const std::u16string writer = TiffWriter();
    ASSERT_FALSE(writer.empty());
    CKXRasterProcessing p;
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::AllBands;
    RasterOutputOptions options;
    std::string list;
    size_t files = 0;
    for (const std::string& name : names)
        for (const auto& [precision, v2] : {std::pair{3, false}, std::pair{16, true}})
        {
            SCOPED_TRACE(name + (v2 ? " v2 " : " v1 ") + std::to_string(precision));
            const std::string in = dir / (name + ".tif"), stem = dir / (name + std::to_string(files++));
            AsciiGridExOptions grid;
            grid.nullValue = -9999;
            grid.precision = static_cast<uint32_t>(precision);
            grid.delimiter = u' ';
            grid.gridOriginTopLeft = 1;
            ASSERT_EQ(v2 ? p.ExportGridEx(U(in).c_str(), U(stem + ".txt").c_str(), &grid, &options, 0)
                         : p.ExportGrid(U(in).c_str(), U(stem + ".txt").c_str(), u' ', precision, &filter,
                                        true, false, -9999, 0, true, false, INT64_MIN, INT64_MAX, INT64_MIN,
                                        INT64_MAX, 0),
                      0u);
            ASSERT_EQ(
                p.ImportGrid(U(stem + ".txt").c_str(), U(stem + ".tif").c_str(), writer.c_str(), &options, 0),
                0u);
            list += name + " " + stem + ".txt " + stem + ".tif " + std::to_string(precision) +
                    (v2 ? " 2" : " 1") + "\n";
        }
    WriteFile(dir / "cases.txt", list);
    EXPECT_EQ(CaptureOutput("/usr/bin/python3 " + kReference + " check " + dir.path.string() + " " +
                            (dir / "cases.txt")),
              "checked " + std::to_string(files) + " files\n");
}

// Complex cells come back whole from their text: both parts, each the number Python reads of it,
// in the complex type the field line names (the ends of the complex integer types exactly, the
// largest and least doubles and floats), where a comma delimiter or blanks cut the pair and
// where blanks stand around its parts; the null text leaves a cell without value. Both versions,
// both row orders.
TEST(AsciiGridImport, ComplexPairsComeBackWholeAndExactly)
{
    TempDir dir;
    const struct
    {
        const char* type;
        std::vector<const char*> cells; // 2 x 3, file order
    } grids[] = {
        {"60", {"(-32768,32767)", "( 5 , -6 )", "-9999", "(0,-0)", "(+7,1e2)", "(32767.0,-32768)"}},
        {"61",
         {"(-2147483648,2147483647)", "(2147483647,-2147483648)", "(1,-1)", "-9999", "( 3 ,4 )", "(0,0)"}},
        {"62",
         {"(3.4028234663852886e+38,-3.4028234663852886e+38)", "(1.401298464324817e-45,-0.1)", "-9999",
          "(0.1,0.25)", "( 4321.25 , -2e38 )", "(1e-40,16777217)"}},
        {"63",
         {"(1.7976931348623157e308,-1.7976931348623157e308)", "(5e-324,-2.2250738585072014e-308)",
          "(0.1,0.30000000000000004)", "-9999", "( 1e300 , -1e-300 )", "(9007199254740993,4.9e-17)"}},
    };
    const std::u16string writer = TiffWriter();
    ASSERT_FALSE(writer.empty());
    CKXRasterProcessing p;
    RasterOutputOptions options;
    std::string list;
    size_t files = 0;
    for (const auto& g : grids)
        for (const auto& [delimiter, v2] : {std::pair{" ", false}, std::pair{",", true}})
        {
            SCOPED_TRACE(std::string(g.type) + " '" + delimiter + "'" + (v2 ? " v2" : " v1"));
            std::string text =
                std::string("tessary pro raster\r\nversion = ") + (v2 ? "2.0" : "1.0") +
                "\r\nncols=2\r\nnrows=3\r\ncellsize=10\r\nnullvalue=-9999\r\ndelimiter=" + delimiter +
                "\r\ngridorigintopleft=" + (v2 ? "1" : "0") + "\r\nfield=0,A,3,1,B," + g.type +
                (v2 ? "," : "") + "\r\n<fielddata>\r\n";
            for (const char* cell : g.cells)
                text += std::string(cell) + "\r\n";
            const std::string stem = dir / ("pairs" + std::to_string(files++));
            WriteFile(stem + ".txt", text);
            ASSERT_EQ(
                p.ImportGrid(U(stem + ".txt").c_str(), U(stem + ".tif").c_str(), writer.c_str(), &options, 0),
                0u);
            list += stem + ".txt " + stem + ".tif\n";
        }
    WriteFile(dir / "pairs.txt", list);
    EXPECT_EQ(CaptureOutput("/usr/bin/python3 " + kReference + " pairs " + (dir / "pairs.txt")),
              "checked " + std::to_string(files) + " files\n");
}

} // namespace ascii_grid_meaning
