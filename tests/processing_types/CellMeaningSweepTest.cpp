// What a cell means travels with it, through every operation that writes or reports cells: its
// validity as GDAL's mask gives it (nodata, an internal mask, a .msk file, an alpha band), its real
// value (raw x scale + offset, both parts of a complex cell, a signed byte as signed), and beside
// them the band's unit and a palette's category names. Every GDAL type with a scale, an offset and
// a unit, the DEM of centimetres, depths of a negative scale (whose largest cell means the least
// value; these two also merged with a partner of other cells), unscaled reals at the ends of their
// range, an RGBA image and a palette with category names (cell_meaning_reference.py makes them
// and says what each output must hold, from numpy, gdal_translate, gdalwarp and gdaldem alone).
// The operations run through the command table in this process; each output is read back from
// the file alone. An operation that keeps its input's values keeps the raw cells with the scale,
// offset, unit and category names gdal_translate writes; one that computes from them computes on
// the real values. A run may be refused only where the table below names the code and why, or
// where the reference shows from numpy that the operation cannot hold the values and names the
// code; a refusal says why and leaves nothing.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/InProcessCommand.h"
#include "tests/support/PythonWorker.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace cell_meaning_sweep
{

const char* const kScript = KX_SOURCE_DIR "/tests/processing_types/cell_meaning_reference.py";
constexpr int kCols = 8, kRow = 3;
constexpr double kX0 = 500000, kYTop = 4000080, kCell = 10;

// What a cell of an input is, for the operations that take it.
enum Kind : unsigned
{
    kNumber = 1u << 0,  // integers and reals, scaled or not
    kComplex = 1u << 1, // complex pairs
    kImage = 1u << 2,   // RGBA bytes, the alpha band as validity
    kPalette = 1u << 3, // palette indices with category names
    kEnds = 1u << 4,    // unscaled reals at the ends of their range, for the rules that keep,
                        // order, average or bring them to an end (a sum or slope of them is past
                        // what a double holds)
    kPaired = 1u << 5,  // with a partner of the same transform and other cells (<name>_other.tif),
                        // for the merges that pick one value of two by order
    kPairs = kNumber | kPaired,
};

struct Input
{
    const char* name; // as cell_meaning_reference.py names it
    Kind kind;
};

// Depths (the last) are of a negative scale: their largest cell means the least value.
const Input kInputs[] = {
    {"Byte", kNumber},       {"SignedByte", kNumber}, {"Int16", kNumber},   {"UInt16", kNumber},
    {"Int32", kNumber},      {"UInt32", kNumber},     {"Int64", kNumber},   {"UInt64", kNumber},
    {"Float32", kNumber},    {"Float64", kNumber},    {"CInt16", kComplex}, {"CInt32", kComplex},
    {"CFloat32", kComplex},  {"CFloat64", kComplex},  {"Dem", kPairs},      {"CFloat32Plain", kComplex},
    {"Float32Plain", kEnds}, {"Float64Plain", kEnds}, {"Rgba", kImage},     {"Palette", kPalette},
    {"Depths", kPairs},
};

// What an operation does with complex cells. A rule that only moves cells keeps both parts. A rule
// that orders cells (minimum, maximum), weighs them (averages, kernels) or reports them as text may
// keep both parts or refuse them. A rule whose result is a real number (calc into a real type,
// classes, slopes, statistics, volumes) cannot hold a complex value: it refuses them. A refusal
// of complex cells gives this code alone, whose text says the operation would keep only the real part.
constexpr unsigned kComplexRefused = 30092;
// Cases the engine does not yet meet, named here so that they stay in sight: each still runs and
// is printed, and one that passes fails the sweep until it is taken off.
const std::vector<std::string> kOpenCases = {};

enum class Complex
{
    Keep,         // both parts kept, never refused
    KeepOrRefuse, // both parts kept, or refused with kComplexRefused
    Refuse,       // refused with kComplexRefused
};

// One operation: the commands it runs (IN, OUT, DRV, DIR and TMP replaced, @ARGS by the lines of
// the input's classify request), what it keeps or computes (the reference's rule), the inputs it
// takes and what it does with complex cells.
struct Operation
{
    const char* name;
    std::vector<std::vector<std::string>> commands;
    const char* rule;
    unsigned takes;
    Complex complex = Complex::Keep;
    const char* report = nullptr; // a reporter: what the reference judges of what it wrote or printed
    const char* ext = ".tif";
};

constexpr unsigned kMoves = kNumber | kComplex | kImage | kPalette | kEnds;
constexpr unsigned kComputes = kNumber | kComplex;
constexpr unsigned kOrders = kComputes | kEnds;
constexpr Complex kMay = Complex::KeepOrRefuse, kRefuses = Complex::Refuse;

// Operations whose output holds the input's values.
const std::vector<Operation>& KeepingOperations()
{
    static const std::vector<Operation> ops = {
        {"copy", {{"copy", "IN", "OUT"}}, "keep", kMoves},
        {"clip", {{"clip", "IN", "OUT", "DRV", "500000", "4000000", "500080", "4000080"}}, "keep", kMoves},
        {"resample_nearest", {{"resample", "IN", "OUT", "DRV", "10", "10", "nearest"}}, "keep", kMoves},
        // On its own grid an interpolation gives every cell back.
        {"resample_bilinear",
         {{"resample", "IN", "OUT", "DRV", "10", "10", "bilinear"}},
         "keep",
         kOrders,
         kMay},
        {"reproject_nearest",
         {{"reproject", "IN", "OUT", "DRV", "EPSG:32633", "10", "10", "nearest"}},
         "nearest",
         kMoves},
        {"merge", {{"merge", "OUT", "DRV", "IN"}}, "keep", kMoves},
        {"merge_max", {{"merge", "OUT", "DRV", "IN", "--method=max"}}, "keep", kOrders, kMay},
        // Each cell the least (greatest) of what two cells mean: under a negative scale, the
        // largest (smallest) of the cells.
        {"merge_min_pair", {{"merge", "OUT", "DRV", "IN", "OTHER", "--method=min"}}, "pairmin", kPaired},
        {"merge_max_pair", {{"merge", "OUT", "DRV", "IN", "OTHER", "--method=max"}}, "pairmax", kPaired},
        // The mean of a cell and itself is the cell.
        {"merge_mean", {{"merge", "OUT", "DRV", "IN", "IN", "--method=mean"}}, "keep", kOrders, kMay},
        {"combine", {{"combine", "OUT", "DRV", "IN"}}, "keep", kMoves},
        {"cliptoraster", {{"cliptoraster", "IN", "IN", "OUT", "DRV"}}, "keep", kMoves},
        {"cliptopolygons", {{"cliptopolygons", "IN", "OUT", "DRV", "DIR/region.tab"}}, "keep", kMoves},
        {"filter_min3", {{"filter", "IN", "OUT", "DRV", "min", "3"}}, "min3", kOrders, kMay},
        {"filter_max3", {{"filter", "IN", "OUT", "DRV", "max", "3"}}, "max3", kOrders, kMay},
        {"filter_majority1", {{"filter", "IN", "OUT", "DRV", "majority", "1"}}, "keep", kOrders, kMay},
        {"filter_mean1", {{"filter", "IN", "OUT", "DRV", "mean", "1"}}, "keep", kOrders, kMay},
        {"resample_average",
         {{"resample", "IN", "OUT", "DRV", "20", "20", "average"}},
         "warp:average:20",
         kOrders | kImage,
         kMay},
    };
    return ops;
}

// Operations that compute other values from the real values.
const std::vector<Operation>& ComputingOperations()
{
    static const std::vector<Operation> ops = {
        // A kernel of one weight gives each cell back, whatever type it writes.
        {"filter_kernel_identity",
         {{"filter", "IN", "OUT", "DRV", "kernel", "3x3", "0", "0", "0", "0", "1", "0", "0", "0", "0"}},
         "values",
         kComputes,
         kMay},
        {"grid_roundtrip",
         {{"exportgrid", "IN", "TMP/grid.txt", "--v2"}, {"importgrid", "TMP/grid.txt", "OUT", "DRV"}},
         "values",
         kComputes},
        {"calc", {{"calc", "OUT", "DRV", "a*2", "a=IN"}}, "calc2", kOrders, kRefuses},
        {"classify", {{"classify", "IN", "OUT", "DRV", "@ARGS"}}, "classify", kComputes, kRefuses},
        {"slope", {{"surface", "IN", "OUT", "DRV", "slope"}}, "slope", kComputes, kRefuses},
        {"aspect", {{"surface", "IN", "OUT", "DRV", "aspect"}}, "aspect", kComputes, kRefuses},
    };
    return ops;
}

// Operations that report cells as text or table rows.
const std::vector<Operation>& Reporters()
{
    const std::string y = std::to_string(kYTop - (kRow + 0.5) * kCell);
    static const std::vector<Operation> ops = {
        {"xsection",
         {{"xsection", "IN", std::to_string(kX0 + 0.5 * kCell), y,
           std::to_string(kX0 + (kCols - 0.5) * kCell), y, "--samples=" + std::to_string(kCols)}},
         "",
         kComputes,
         kMay,
         "xsection",
         ".txt"},
        {"pointinspection",
         {{"pointinspection", "DIR/points.tab", "OUT", "IN"}},
         "",
         kComputes,
         kMay,
         "points",
         ".tab"},
        {"exporttab", {{"exporttab", "IN", "OUT"}}, "", kComputes, kMay, "exporttab", ".tab"},
        {"lineinspection",
         {{"lineinspection", "DIR/lines.tab", "OUT", "IN", "--min", "--max", "--start", "--end"}},
         "",
         kComputes,
         kRefuses,
         "lines",
         ".tab"},
        {"polygoninspection",
         {{"polygoninspection", "DIR/region.tab", "OUT", "IN", "--statistics=min,max,mean"}},
         "",
         kComputes,
         kRefuses,
         "polygon",
         ".tab"},
        {"valuebreaks", {{"valuebreaks", "IN", "4"}}, "", kComputes, kRefuses, "valuebreaks", ".txt"},
        {"volume",
         {{"volume", "IN", "--plane=0", "--side=above"}},
         "",
         kComputes,
         kRefuses,
         "volume",
         ".txt"},
    };
    return ops;
}

using Sweep = KXTestSupport::ReferenceFolder;
Sweep* g_sweep = nullptr;

class CellMeaningSweep : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { g_sweep = new Sweep("/tmp/kx_cell_meaning_", kScript); }
    static void TearDownTestSuite()
    {
        delete g_sweep;
        g_sweep = nullptr;
    }

    // One operation over one input: "" when the output (or the refusal) is what the reference
    // says, else what went wrong, with what the run said.
    static std::string RunCase(const Input& in, const Operation& op)
    {
        static int runs = 0;
        const std::string label = std::string(in.name) + " / " + op.name;
        // Folders of its own for what a run writes and what it writes on its way (a text grid).
        const std::string stem = std::to_string(++runs) + "_" + in.name + "_" + op.name;
        const std::filesystem::path folder = g_sweep->dir / "cases" / stem;
        const std::filesystem::path tmp = g_sweep->dir / "cases" / (stem + ".tmp");
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(tmp);
        const std::string out = (folder / (std::string("out") + op.ext)).string();
        const std::string input = (g_sweep->dir / (std::string(in.name) + ".tif")).string();
        KXTestSupport::Ran ran;
        std::string said;
        for (const auto& words : op.commands)
        {
            ran = KXTestSupport::RunCommand(KXTestSupport::ReplaceWords(
                words,
                {{"IN", input},
                 {"a=IN", "a=" + input},
                 {"OTHER", (g_sweep->dir / (std::string(in.name) + "_other.tif")).string()},
                 {"OUT", out},
                 {"DRV", KXTestSupport::GeoTiffWriter()},
                 {"DIR", g_sweep->dir.string()},
                 {"TMP", tmp.string()}},
                (g_sweep->dir / (std::string(in.name) + ".classify.args")).string()));
            said += ran.said;
            if (ran.rc != 0)
                break;
        }
        // Its last words are enough to tell the case: the warnings and errors come last.
        if (said.size() > 600)
            said = "..." + said.substr(said.size() - 600);
        const bool complexCells = in.kind == kComplex;
        if (ran.rc == 0 && complexCells && op.complex == Complex::Refuse)
            return label +
                   ": ran on complex cells, whose values its real result cannot hold; expected the refusal " +
                   std::to_string(kComplexRefused) + "\nthe run said:\n" + said;
        if (ran.rc != 0)
        {
            std::string verdict;
            const bool mayRefuse = complexCells && op.complex != Complex::Keep;
            const unsigned due = mayRefuse ? 0 : DueRefusal(in, op);
            if (!(mayRefuse && ran.rc == kComplexRefused) && ran.rc != due)
                verdict = "refused with " + std::to_string(ran.rc) +
                          (mayRefuse ? " (complex cells may be refused with " +
                                           std::to_string(kComplexRefused) + " only)"
                           : due ? " (numpy shows the values cannot be held: refused with " +
                                       std::to_string(due) + " only)"
                                 : " (numpy holds every value: no refusal is expected)");
            else if (said.empty())
                verdict = "refused without a word";
            else if (!KXTestSupport::FolderEntries(folder).empty())
                verdict = "refused leaving [" + KXTestSupport::FolderEntries(folder) + "]";
            return verdict.empty() ? "" : label + ": " + verdict + "\nthe run said:\n" + said;
        }
        if (op.report && std::string(op.ext) == ".txt")
            std::ofstream(out) << ran.printed;
        std::string found, err;
        const int status = KXTestSupport::CPythonWorker::Instance().Run(
            kScript,
            op.report ? std::vector<std::string>{"report", g_sweep->dir.string(), in.name, op.report, out}
                      : std::vector<std::string>{"check", g_sweep->dir.string(), in.name, op.rule, out},
            found, err);
        if (status == 0 && found.empty() && err.empty())
            return "";
        return label + ":\n" + found + err + "the run said:\n" + said;
    }

    // The code the reference says the operation must refuse the input with, where numpy shows it
    // cannot hold the values; 0 where none is due.
    static unsigned DueRefusal(const Input& in, const Operation& op)
    {
        std::string printed, err;
        if (KXTestSupport::CPythonWorker::Instance().Run(
                kScript, {"refusal", g_sweep->dir.string(), in.name, op.name}, printed, err) != 0 ||
            !err.empty())
            return 0; // no refusal is allowed: the case fails with what the run said
        return static_cast<unsigned>(std::strtoul(printed.c_str(), nullptr, 10));
    }

    static bool IsOpen(const std::string& verdict)
    {
        for (const std::string& known : kOpenCases)
            if (verdict.rfind(known + ":", 0) == 0)
                return true;
        return false;
    }

    // Every input the operations take through each of them; the failing cases, each with its
    // cells, are listed together at the end.
    static void SweepOperations(const std::vector<Operation>& ops)
    {
        ASSERT_TRUE(g_sweep->setupError.empty()) << g_sweep->setupError;
        ASSERT_FALSE(KXTestSupport::GeoTiffWriter().empty());
        int cases = 0;
        std::vector<std::string> failed;
        for (const Operation& op : ops)
            for (const Input& in : kInputs)
                if (op.takes & in.kind)
                {
                    ++cases;
                    const std::string verdict = RunCase(in, op);
                    if (!verdict.empty())
                        failed.push_back(verdict);
                }
        std::string all, open;
        size_t stillOpen = 0;
        for (const std::string& f : failed)
            if (IsOpen(f))
            {
                ++stillOpen;
                open += f + "\n";
            }
            else
                all += f + "\n";
        for (const std::string& known : kOpenCases)
            if (std::find_if(failed.begin(), failed.end(),
                             [&](const std::string& f)
                             { return f.rfind(known + ":", 0) == 0; }) == failed.end() &&
                std::find_if(ops.begin(), ops.end(),
                             [&](const Operation& op) {
                                 return known.find(std::string(" / ") + op.name) != std::string::npos;
                             }) != ops.end())
                ADD_FAILURE() << known << " passes now: take it off the list of open cases";
        EXPECT_EQ(failed.size(), stillOpen)
            << failed.size() - stillOpen << " of " << cases << " cases failed:\n"
            << all;
        std::printf("%d cases, %zu failed, %zu of them open (listed)\n%s", cases, failed.size(), stillOpen,
                    open.c_str());
    }
};

TEST_F(CellMeaningSweep, OperationsThatKeepValuesKeepRawCellsScaleOffsetUnitAndCategories)
{
    SweepOperations(KeepingOperations());
}

TEST_F(CellMeaningSweep, OperationsThatComputeComputeOnRealValues)
{
    SweepOperations(ComputingOperations());
}

TEST_F(CellMeaningSweep, ReportersReportRealValues)
{
    SweepOperations(Reporters());
}

// The cases the issue names, each on its own line of the results.
TEST_F(CellMeaningSweep, TheIssuesCases)
{
    ASSERT_TRUE(g_sweep->setupError.empty()) << g_sweep->setupError;
    auto find = [](const std::vector<Operation>& ops, const std::string& name) -> const Operation&
    {
        for (const Operation& op : ops)
            if (op.name == name)
                return op;
        throw std::runtime_error("no operation " + name);
    };
    const auto& keep = KeepingOperations();
    const auto& compute = ComputingOperations();
    struct Case
    {
        const char* what;
        Input input;
        const Operation& op;
    } const cases[] = {
        // Heights in centimetres, scale 0.01, offset -10, unit m: cell 100 is -9 m.
        {"the DEM clipped keeps -9 m", {"Dem", kNumber}, find(keep, "clip")},
        {"the DEM merged keeps -9 m", {"Dem", kNumber}, find(keep, "merge")},
        {"the DEM's slope is that of its heights", {"Dem", kNumber}, find(compute, "slope")},
        // Alpha 0 in two cells: gdalwarp leaves them out of the average.
        {"RGBA averaged as gdalwarp does", {"Rgba", kImage}, find(keep, "resample_average")},
        // 0, 1, 50, -2 in one block: gdalwarp's average of the same values as Int16.
        {"signed bytes averaged as gdalwarp does", {"SignedByte", kNumber}, find(keep, "resample_average")},
        // 1+2j, 3+4j keep both parts.
        {"complex cells merged", {"CFloat32Plain", kComplex}, find(keep, "merge")},
        {"complex cells clipped to a raster", {"CFloat32Plain", kComplex}, find(keep, "cliptoraster")},
        {"complex cells under an identity kernel",
         {"CFloat32Plain", kComplex},
         find(compute, "filter_kernel_identity")},
        // Depths of scale -0.25: the least of what the cells mean is their largest cell.
        {"the least depth of each window", {"Depths", kPairs}, find(keep, "filter_min3")},
        {"the greatest depth of each window", {"Depths", kPairs}, find(keep, "filter_max3")},
        {"depths merged by their least", {"Depths", kPairs}, find(keep, "merge_min_pair")},
        // The mean of 2e38 and 2e38 is 2e38, of -3.4e38 and -3.4e38 -3.4e38.
        {"merge mean of 2e38", {"Float32Plain", kEnds}, find(keep, "merge_mean")},
        // 1e300 (and 1.7e308) doubled into Float32: its nearest end.
        {"calc of 1e300 into Float32", {"Float64Plain", kEnds}, find(compute, "calc")},
    };
    for (const Case& c : cases)
    {
        const std::string verdict = RunCase(c.input, c.op);
        EXPECT_TRUE(verdict.empty()) << c.what << ": " << verdict;
    }
}

} // namespace cell_meaning_sweep
