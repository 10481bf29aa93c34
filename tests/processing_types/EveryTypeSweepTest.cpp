// Every GDAL data type (Byte, signed Byte, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float32,
// Float64) through every operation that writes cells, the way a user runs them: one small raster
// per type (12 x 8 cells) holding the type's ends, its values past 2^53 where it has them, and
// empty cells (nodata 7 for the integer types, -9999 and NaN for the reals). numpy and GDAL make
// the inputs and say what each cell must become (every_type_reference.py); the operations run
// through the command table in this process; each output is read back from the file alone
// (without the ".aux.xml" GDAL may keep beside it), in the 64-bit form of the input's type, and
// every cell's validity and value must be what numpy computed, or the run must be refused with a
// message and leave nothing in its folder. The reporters (xsection, exporttab, pointinspection,
// lineinspection) must print numpy's digits.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/rasterops/Drivers.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "tests/support/AppTracker.h"
#include "tests/support/InProcessCommand.h"
#include "tests/support/PythonWorker.h"
#include "tools/kxraster/CommandTable.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace every_type_sweep
{

constexpr int kCols = 12, kRows = 8, kRow = 3;
constexpr double kX0 = 500000, kYTop = 4000080, kCell = 10;
const char* const kScript = KX_SOURCE_DIR "/tests/processing_types/every_type_reference.py";

// GDAL's drivers, the native ones registered by the host library the products load, before any
// test of this program runs: this program's own copy of the host then finds them there, so that
// the native outputs written here and the reads here meet in one driver.
class HostLibraryDriversFirst : public ::testing::Environment
{
public:
    void SetUp() override { KXTestSupport::CAppTracker loaded; }
};
::testing::Environment* const kHostLibraryDriversFirst =
    ::testing::AddGlobalTestEnvironment(new HostLibraryDriversFirst);

using KXTestSupport::Ran;
using KXTestSupport::RunCommand;

// ---- the types and what numpy says ----

enum class Class
{
    Signed,
    Unsigned,
    Real
};

enum Runs : unsigned
{
    kResampling = 1u << 0, // through the resampling operations
    kEveryOperation = 1u << 1,
    kEveryWriter = 1u << 2, // clipped into every writer
};

struct TypeSpec
{
    const char* name; // as every_type_reference.py names it
    Class kind;
    unsigned runs;
    bool single = false; // Float32: a value is kept where it reads back as the same float
};

// Every writer takes the types whose values the writers' own checks judge apart (signed bytes, a
// byte's largest value beside an empty cell, 64-bit integers, the ends of the reals); the others
// go through every operation into GeoTIFF and the native format.
constexpr unsigned kAll = kResampling | kEveryOperation;
const TypeSpec kTypes[] = {{"Byte", Class::Unsigned, kAll | kEveryWriter},
                           {"SignedByte", Class::Signed, kAll | kEveryWriter},
                           {"Int16", Class::Signed, kAll},
                           {"UInt16", Class::Unsigned, kAll},
                           {"Int32", Class::Signed, kAll},
                           {"UInt32", Class::Unsigned, kAll},
                           {"Int64", Class::Signed, kAll | kEveryWriter},
                           {"UInt64", Class::Unsigned, kAll},
                           {"Float32", Class::Real, kAll, true},
                           {"Float64", Class::Real, kAll | kEveryWriter},
                           // The types' usual marks declared nodata, valid cells next to them: for
                           // the interpolations, which compare cells with the nodata value.
                           {"Int32NodataLowest", Class::Signed, kResampling},
                           {"UInt32NodataHighest", Class::Unsigned, kResampling}};

// Cells as 64-bit words: int64, uint64 or double bits, by the type's class.
struct Cells
{
    int cols = kCols, rows = kRows;
    std::vector<uint8_t> valid;
    std::vector<uint64_t> bits;
};

// A Float32 value is kept where it reads back as the same single-precision value: a format that
// stores numbers as text, or in doubles, gives its nearest double.
bool Same(Class kind, bool single, uint64_t a, uint64_t b)
{
    if (kind != Class::Real)
        return a == b;
    double x, y;
    std::memcpy(&x, &a, 8);
    std::memcpy(&y, &b, 8);
    return (single ? float(x) == float(y) : x == y) || (std::isnan(x) && std::isnan(y));
}

std::string Text(Class kind, uint64_t bits)
{
    char text[64];
    if (kind == Class::Signed)
        std::snprintf(text, sizeof text, "%" PRId64, int64_t(bits));
    else if (kind == Class::Unsigned)
        std::snprintf(text, sizeof text, "%" PRIu64, bits);
    else
    {
        double v;
        std::memcpy(&v, &bits, 8);
        std::snprintf(text, sizeof text, "%.17g", v);
    }
    return text;
}

// A file numpy wrote: the grid's columns and rows, the validity of every cell, then its value.
bool ReadExpectation(const std::string& path, Cells& cells)
{
    std::ifstream in(path, std::ios::binary);
    int32_t size[2] = {0, 0};
    in.read(reinterpret_cast<char*>(size), sizeof size);
    if (!in || size[0] <= 0 || size[1] <= 0 || size[0] > 1000 || size[1] > 1000)
        return false;
    cells.cols = size[0];
    cells.rows = size[1];
    const size_t n = size_t(cells.cols) * cells.rows;
    cells.valid.resize(n);
    cells.bits.resize(n);
    in.read(reinterpret_cast<char*>(cells.valid.data()), std::streamsize(n));
    in.read(reinterpret_cast<char*>(cells.bits.data()), std::streamsize(n * 8));
    return bool(in);
}

// An output as GDAL reads it from the file alone: its grid, and band 1 in the 64-bit form of the
// input's class (a signed byte declared by PIXELTYPE=SIGNEDBYTE read as such).
struct Output
{
    std::string error;
    int cols = 0, rows = 0;
    double gt[6] = {};
    GDALDataType type = GDT_Unknown;
    Cells cells;
};

Output ReadOutput(const std::string& path, Class kind)
{
    Output o;
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    CPLPopErrorHandler();
    if (!ds || ds->GetRasterCount() < 1)
        o.error = "GDAL does not open it as a raster";
    else
    {
        if (ds->GetGeoTransform(o.gt) != CE_None)
            o.error = "no geotransform";
        GDALRasterBand* band = ds->GetRasterBand(1);
        o.cols = ds->GetRasterXSize();
        o.rows = ds->GetRasterYSize();
        o.type = band->GetRasterDataType();
        const size_t n = size_t(o.cols) * o.rows;
        o.cells.valid.resize(n);
        o.cells.bits.resize(n);
        const char* pixel = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
        const bool signedByte = o.type == GDT_Byte && pixel && EQUAL(pixel, "SIGNEDBYTE");
        CPLErr e = CE_None;
        if (signedByte)
        {
            std::vector<uint8_t> bytes(n);
            e = band->RasterIO(GF_Read, 0, 0, o.cols, o.rows, bytes.data(), o.cols, o.rows, GDT_Byte, 0, 0);
            for (size_t i = 0; i < n; ++i)
            {
                const int64_t v = int8_t(bytes[i]);
                double d = double(v);
                std::memcpy(&o.cells.bits[i], kind == Class::Real ? static_cast<const void*>(&d) : &v, 8);
            }
        }
        else
            e = band->RasterIO(GF_Read, 0, 0, o.cols, o.rows, o.cells.bits.data(), o.cols, o.rows,
                               kind == Class::Signed     ? GDT_Int64
                               : kind == Class::Unsigned ? GDT_UInt64
                                                         : GDT_Float64,
                               0, 0);
        if (e == CE_None)
            e = band->GetMaskBand()->RasterIO(GF_Read, 0, 0, o.cols, o.rows, o.cells.valid.data(), o.cols,
                                              o.rows, GDT_Byte, 0, 0);
        if (e != CE_None)
            o.error = "cells not read";
    }
    if (ds)
        GDALClose(ds);
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    return o;
}

// Every cell of `out` against numpy's: each output cell takes the input cell that holds its centre
// (outside the input: empty); every valid input cell must be covered. With `byPosition` the cells
// are taken where they lie in an output of the input's size, whatever grid it declares (a format
// that keeps its georeferencing beside the file, or one that holds no coordinate system). "" when
// all agree, else the count and the first cells that differ, each with what was expected and what
// was read.
std::string Compare(Output out, const Cells& want, Class kind, bool single, bool byPosition = false)
{
    if (byPosition && out.error == "no geotransform")
        out.error.clear();
    if (!out.error.empty())
        return out.error;
    if (byPosition)
    {
        if (out.cols != want.cols || out.rows != want.rows)
            return "another size: " + std::to_string(out.cols) + " x " + std::to_string(out.rows);
        const double gt[6] = {kX0, kCell, 0, kYTop, 0, -kCell};
        std::copy(gt, gt + 6, out.gt);
    }
    if (out.gt[2] != 0 || out.gt[4] != 0 || std::fabs(out.gt[1] - kCell) > 1e-9 ||
        std::fabs(out.gt[5] + kCell) > 1e-9)
        return "not on cells of 10 m: " + std::to_string(out.gt[1]) + " x " + std::to_string(out.gt[5]);
    std::ostringstream shown;
    int wrong = 0;
    std::vector<uint8_t> covered(want.valid.size());
    auto report = [&](int c, int r, const std::string& what)
    {
        if (wrong++ < 5)
            shown << "\n  cell (" << c << "," << r << "): " << what;
    };
    for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.cols; ++c)
        {
            const double x = out.gt[0] + (c + 0.5) * out.gt[1], y = out.gt[3] + (r + 0.5) * out.gt[5];
            const double fc = (x - kX0) / kCell, fr = (kYTop - y) / kCell;
            const int ic = int(std::floor(fc)), ir = int(std::floor(fr));
            const size_t o = size_t(r) * out.cols + c;
            const bool inside = ic >= 0 && ir >= 0 && ic < want.cols && ir < want.rows;
            const size_t i = inside ? size_t(ir) * want.cols + ic : 0;
            const bool wantValid = inside && want.valid[i];
            if (inside)
                covered[i] = 1;
            const std::string got = out.cells.valid[o] ? Text(kind, out.cells.bits[o]) : std::string("empty");
            if (!wantValid && out.cells.valid[o])
                report(inside ? ic : c, inside ? ir : r,
                       std::string(inside ? "" : "output cell outside the input, ") + "expected empty, got " +
                           got);
            else if (wantValid &&
                     (!out.cells.valid[o] || !Same(kind, single, want.bits[i], out.cells.bits[o])))
                report(ic, ir, "expected " + Text(kind, want.bits[i]) + ", got " + got);
        }
    for (size_t i = 0; i < want.valid.size(); ++i)
        if (want.valid[i] && !covered[i])
            report(int(i % want.cols), int(i / want.cols),
                   "expected " + Text(kind, want.bits[i]) + ", not in the output");
    if (!wrong)
        return "";
    return std::to_string(wrong) + " cells differ (written as " + GDALGetDataTypeName(out.type) +
           "):" + shown.str();
}

// The GeoTIFF writer's name as the host lists it: the one writer that writes in place.
std::string GeoTiffDriver()
{
    for (const KXHost::DriverEntry& d : KXHost::WritableDrivers())
        if (d.write == KXHost::DriverWrite::Direct)
            return d.name;
    return "";
}

// Every entry of a folder, as a list of names ("" when empty).
std::string Entries(const std::filesystem::path& folder)
{
    std::string names;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        names += e.path().filename().string() + " ";
    return names;
}

// ---- the sweep ----

struct Sweep
{
    std::filesystem::path dir;
    std::string setupError;
};
Sweep* g_sweep = nullptr;

class EveryTypeSweep : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_sweep = new Sweep;
        char pattern[] = "/tmp/kx_every_type_XXXXXX";
        g_sweep->dir = mkdtemp(pattern) ? pattern : "";
        std::string out, err;
        const int status =
            KXTestSupport::CPythonWorker::Instance().Run(kScript, {"make", g_sweep->dir.string()}, out, err);
        if (status != 0)
            g_sweep->setupError = "the reference did not make the inputs: " + out + err;
    }
    static void TearDownTestSuite()
    {
        std::error_code error;
        std::filesystem::remove_all(g_sweep->dir, error);
        delete g_sweep;
        g_sweep = nullptr;
    }

    static std::string Input(const TypeSpec& t)
    {
        return (g_sweep->dir / (std::string(t.name) + ".tif")).string();
    }
    static std::string Expectation(const TypeSpec& t, const std::string& op)
    {
        return (g_sweep->dir / (std::string(t.name) + "." + op + ".expect")).string();
    }
    static std::string Arguments(const TypeSpec& t, const std::string& op)
    {
        return (g_sweep->dir / (std::string(t.name) + "." + op + ".args")).string();
    }
    // A new empty folder for one case.
    static std::filesystem::path CaseFolder(const std::string& name)
    {
        const std::filesystem::path folder = g_sweep->dir / name;
        std::filesystem::create_directories(folder);
        return folder;
    }
};

// One operation: the commands it runs (IN, OUT, DRV and TMP replaced) and numpy's expectation.
struct Operation
{
    const char* name;
    std::vector<std::vector<std::string>> commands;
    const char* expect;              // "identity", "min3", "max3", "classify"
    bool native = true;              // also into the native format
    unsigned runs = kEveryOperation; // the types it takes
};

// The words of a command: IN, OUT, DRV and TMP/... replaced, and @ARGS by the lines of `args`.
std::vector<std::string> Replace(const std::vector<std::string>& command,
                                 const std::map<std::string, std::string>& with, const std::string& args = "")
{
    std::vector<std::string> words;
    for (const std::string& w : command)
        if (w != "@ARGS")
            words.push_back(w);
        else
        {
            std::ifstream in(args);
            for (std::string line; std::getline(in, line);)
                words.push_back(line);
        }
    // Whole words, or a folder's name before a slash: a path put in is never read again.
    for (std::string& w : words)
        for (const auto& [key, value] : with)
            if (w == key || w.rfind(key + "/", 0) == 0)
            {
                w = value + w.substr(key.size());
                break;
            }
    return words;
}

const std::vector<Operation>& Operations()
{
    static const std::vector<Operation> ops = {
        // The native format's own faults show in any operation: it takes a few that read their
        // input by different paths.
        {"copy", {{"copy", "IN", "OUT"}}, "identity", false},
        {"clip", {{"clip", "IN", "OUT", "DRV", "500000", "4000000", "500120", "4000080"}}, "identity"},
        {"resample_nearest",
         {{"resample", "IN", "OUT", "DRV", "10", "10", "nearest"}},
         "identity",
         false,
         kEveryOperation | kResampling},
        {"resample_bilinear",
         {{"resample", "IN", "OUT", "DRV", "10", "10", "bilinear"}},
         "identity",
         true,
         kEveryOperation | kResampling},
        {"filter_min1", {{"filter", "IN", "OUT", "DRV", "min", "1"}}, "identity", false},
        {"filter_max1", {{"filter", "IN", "OUT", "DRV", "max", "1"}}, "identity", false},
        {"filter_majority1", {{"filter", "IN", "OUT", "DRV", "majority", "1"}}, "identity", false},
        {"filter_mean1", {{"filter", "IN", "OUT", "DRV", "mean", "1"}}, "identity", false},
        {"filter_min3", {{"filter", "IN", "OUT", "DRV", "min", "3"}}, "min3", false},
        {"filter_max3", {{"filter", "IN", "OUT", "DRV", "max", "3"}}, "max3"},
        {"classify", {{"classify", "IN", "OUT", "DRV", "@ARGS"}}, "classify", false},
        {"merge_max", {{"merge", "OUT", "DRV", "IN", "--method=max"}}, "identity"},
        {"merge_min", {{"merge", "OUT", "DRV", "IN", "--method=min"}}, "identity", false},
        {"grid_roundtrip",
         {{"exportgrid", "IN", "TMP/grid.txt", "--v2"}, {"importgrid", "TMP/grid.txt", "OUT", "DRV"}},
         "identity",
         false},
    };
    return ops;
}

// Every type through every operation, into GeoTIFF and the native format.
TEST_F(EveryTypeSweep, EveryOperationKeepsEveryCellOfEveryTypeInGeoTiffAndTheNativeFormat)
{
    ASSERT_TRUE(g_sweep->setupError.empty()) << g_sweep->setupError;
    struct Format
    {
        std::string driver;
        const char* ext;
        const char* open; // what GDAL opens the output with
    } const formats[] = {{GeoTiffDriver(), ".tif", ""}, {"KX_MRR", ".mrr", "KX_MRR:0:"}};
    ASSERT_FALSE(formats[0].driver.empty());
    int cases = 0, refused = 0;
    for (const TypeSpec& t : kTypes)
        for (const Operation& op : Operations())
            for (const Format& f : formats)
            {
                if (!(op.runs & t.runs) || (!op.native && f.driver != formats[0].driver))
                    continue;
                const std::string label = std::string(t.name) + " / " + op.name + " into " + f.driver;
                const std::filesystem::path folder =
                    CaseFolder(std::string(t.name) + "_" + op.name + "_" + f.driver);
                const std::string out = (folder / (std::string("out") + f.ext)).string();
                Cells want;
                ASSERT_TRUE(ReadExpectation(Expectation(t, op.expect), want)) << label;
                // A folder of its own for what a case writes on its way (the text grid).
                std::error_code error;
                std::filesystem::remove_all(g_sweep->dir / "tmp", error);
                std::filesystem::create_directories(g_sweep->dir / "tmp");
                Ran ran;
                std::string log;
                for (const auto& words : op.commands)
                {
                    ran = RunCommand(Replace(words,
                                             {{"IN", Input(t)},
                                              {"OUT", out},
                                              {"DRV", f.driver},
                                              {"TMP", (g_sweep->dir / "tmp").string()}},
                                             Arguments(t, op.expect)));
                    log += ran.said;
                    if (ran.rc != 0)
                        break;
                }
                ++cases;
                if (ran.rc != 0)
                {
                    ++refused;
                    // A refusal says why and leaves nothing.
                    EXPECT_TRUE(!log.empty() && Entries(folder).empty())
                        << label << ": refused with " << ran.rc << " leaving [" << Entries(folder)
                        << "], saying:\n"
                        << log;
                    continue;
                }
                const std::string verdict = Compare(ReadOutput(f.open + out, t.kind), want, t.kind, t.single);
                EXPECT_EQ(verdict, "") << label << ": " << verdict << "\nthe run said:\n" << log;
            }
    std::printf("%d runs, %d refused\n", cases, refused);
}

// Every type clipped whole into every writer the host offers, found at run time.
TEST_F(EveryTypeSweep, ClipKeepsEveryCellOfEveryTypeInEveryWriter)
{
    ASSERT_TRUE(g_sweep->setupError.empty()) << g_sweep->setupError;
    int cases = 0, refused = 0, kept = 0;
    std::map<std::string, double> seconds;
    for (const KXHost::DriverEntry& d : KXHost::WritableDrivers())
    {
        // GeoTIFF and the native multi-field format take every type through every operation.
        if (d.write == KXHost::DriverWrite::Direct || d.name == "KX_MRR" || d.extension.empty())
            continue;
        const bool native = d.write == KXHost::DriverWrite::Native;
        for (const TypeSpec& t : kTypes)
        {
            if (!(t.runs & kEveryWriter))
                continue;
            const std::string label = std::string(t.name) + " / clip into " + d.name;
            const std::filesystem::path folder = CaseFolder(std::string(t.name) + "_clip_" + d.name);
            const std::string out = (folder / ("out" + d.extension)).string();
            Cells want;
            ASSERT_TRUE(ReadExpectation(Expectation(t, "identity"), want)) << label;
            const auto started = std::chrono::steady_clock::now();
            const Ran ran =
                RunCommand({"clip", Input(t), out, d.name, "500000", "4000000", "500120", "4000080"});
            seconds[d.name] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            ++cases;
            if (ran.rc != 0)
            {
                ++refused;
                EXPECT_TRUE(!ran.said.empty() && Entries(folder).empty())
                    << label << ": refused with " << ran.rc << " leaving [" << Entries(folder)
                    << "], saying:\n"
                    << ran.said;
                continue;
            }
            const std::string verdict = Compare(ReadOutput((native ? d.name + ":0:" : "") + out, t.kind),
                                                want, t.kind, t.single, true);
            kept += verdict.empty();
            EXPECT_EQ(verdict, "") << label << ": " << verdict << "\nthe run said:\n" << ran.said;
        }
    }
    std::printf("%d clips, %d refused, %d kept every cell\n", cases, refused, kept);
    for (const auto& [name, s] : seconds)
        if (s > 1)
            std::printf("  %s: %.1f s\n", name.c_str(), s);
    EXPECT_GT(kept, 0);
}

// A window that holds one valid cell gives that cell: a raster of one real cell under windows far
// wider than the raster, whose weights off the grid are left out.
TEST_F(EveryTypeSweep, AWindowHoldingOneValidCellGivesThatCell)
{
    ASSERT_TRUE(g_sweep->setupError.empty()) << g_sweep->setupError;
    for (const char* type : {"Float32", "Float64"})
        for (const char* window : {"mean", "gaussian", "kernel"})
            for (const std::string& driver : {GeoTiffDriver(), std::string("KX_MRR")})
            {
                const std::string name = std::string("one_") + type,
                                  label = name + " / " + window + " 41 into " + driver;
                const std::filesystem::path folder = CaseFolder(name + "_" + window + "_" + driver);
                const bool native = std::string(driver) == "KX_MRR";
                const std::string out = (folder / (native ? "out.mrr" : "out.tif")).string();
                Cells want;
                ASSERT_TRUE(ReadExpectation((g_sweep->dir / (name + ".identity.expect")).string(), want));
                std::vector<std::string> words = {
                    "filter", (g_sweep->dir / (name + ".tif")).string(), out, driver, window, "41"};
                if (std::string(window) == "gaussian")
                    words.push_back("10");
                // Weights of six decimals that sum to no round number (1/k for the k-th).
                for (int k = 1; std::string(window) == "kernel" && k <= 41 * 41; ++k)
                {
                    char weight[32];
                    std::snprintf(weight, sizeof weight, "%.6f", 1.0 / k);
                    words.push_back(weight);
                }
                const Ran ran = RunCommand(words);
                ASSERT_EQ(ran.rc, 0u) << label << ":\n" << ran.said;
                const std::string verdict =
                    Compare(ReadOutput((native ? "KX_MRR:0:" : "") + out, Class::Real), want, Class::Real,
                            std::string(type) == "Float32");
                EXPECT_EQ(verdict, "") << label << ": " << verdict << "\nthe run said:\n" << ran.said;
            }
}

// The reporters print each cell as numpy prints it.
TEST_F(EveryTypeSweep, ReportersPrintNumpysDigitsForEveryType)
{
    ASSERT_TRUE(g_sweep->setupError.empty()) << g_sweep->setupError;
    const double y = kYTop - (kRow + 0.5) * kCell;
    for (const TypeSpec& t : kTypes)
    {
        if (!(t.runs & kEveryOperation))
            continue;
        const std::filesystem::path folder = CaseFolder(std::string(t.name) + "_reporters");
        struct Reporter
        {
            const char* name;
            std::vector<std::string> words;
            std::string check; // the reference's request
            std::string file;  // what it reads
        };
        const std::string printed = (folder / "xsection.txt").string();
        const std::string table = (folder / "cells.tab").string();
        const std::string points = (folder / "points.tab").string();
        const std::string lines = (folder / "lines.tab").string();
        const Reporter reporters[] = {
            {"xsection",
             {"xsection", Input(t), std::to_string(kX0 + 0.5 * kCell), std::to_string(y),
              std::to_string(kX0 + (kCols - 0.5) * kCell), std::to_string(y),
              "--samples=" + std::to_string(kCols)},
             "xsection",
             printed},
            {"exporttab", {"exporttab", Input(t), table}, "exporttab", table},
            {"pointinspection",
             {"pointinspection", (g_sweep->dir / "points.tab").string(), points, Input(t)},
             "points",
             points},
            {"lineinspection",
             {"lineinspection", (g_sweep->dir / "lines.tab").string(), lines, Input(t), "--min", "--max",
              "--start", "--end"},
             "lines",
             lines},
        };
        for (const Reporter& rep : reporters)
        {
            const std::string label = std::string(t.name) + " / " + rep.name;
            const Ran ran = RunCommand(rep.words);
            if (ran.rc != 0)
            {
                EXPECT_FALSE(ran.said.empty()) << label << ": refused with " << ran.rc << " without a word";
                continue;
            }
            if (rep.check == "xsection")
                std::ofstream(printed) << ran.printed;
            std::string out, err;
            const int status = KXTestSupport::CPythonWorker::Instance().Run(
                kScript, {rep.check, g_sweep->dir.string(), t.name, rep.file}, out, err);
            EXPECT_TRUE(status == 0 && out.empty() && err.empty()) << label << ":\n"
                                                                   << out << err << "the run said:\n"
                                                                   << ran.said;
        }
    }
}

} // namespace every_type_sweep
