// The calculator operation end to end: full runs compared cell by cell with gdal_calc.py (inputs
// on another grid and CRS warped onto the reference grid with gdalwarp first), the validation
// codes, the check-only run, the two-class output, the result callback and a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <functional>
#include <set>
#include <tuple>
#include <thread>

#include "processing/run/HostLibrary.h"
#include "processing/KXRasterProcessing.h"
#include "processing/calculator/KXRasterCalculate.h"
#include "processing/ProcessingTestSupport.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

using namespace ptest;

namespace
{
// The same constants serve the existence check in HaveGdalCalc and the command lines the tests
// build, so a test that is not skipped runs the very interpreter and script that were looked for.
const std::string kPython = "/usr/bin/python3";
const std::string kGdalCalc = "/usr/bin/gdal_calc.py";

// Holds what one test needs from the host library: the factory handed to each run, the interface
// that made the tracker, and the tracker itself. Several runs may share one Host; RunCalc empties
// the log between them.
struct Host
{
    std::shared_ptr<IRasterOpsFactory> factory;
    std::shared_ptr<IRasterOps> api;
    int32_t trackerId = 0;
    // A plain pointer that Host does not delete: the tracker is given back through its id in the
    // destructor, so the pointer must not be used after that.
    VORT::User::CProcessTracker* tracker = nullptr;
    Host()
    {
        LoadRasterOpsFactory(kHostRasterLibraryName, factory);
        api = factory->CreateRasterOps();
        trackerId = api->CreateApplicationTracker();
        tracker = api->GetTracker(trackerId);
    }
    // The body runs before the members are destroyed, so api is still there to take the id back.
    ~Host() { api->ReleaseTracker(trackerId); }
    // Joins the texts of the log items, one per line, so that a test can search for a phrase
    // without knowing which item holds it. After RunCalc it holds the messages since that call
    // began.
    std::u16string Log() const
    {
        std::u16string all;
        auto& log = tracker->GetLog();
        for (size_t i = 0; i < log.GetCount(); ++i)
            all += log.GetItem(i)->GetText() + u"\n";
        return all;
    }
};

// The arguments of one run, with defaults that suit an ordinary calculation. The tests fill the
// first five members by position, as in {{a}, {"dem"}, {}, {u"dem * 2"}, out}, so the order of
// paths, aliases, fields, expressions and output must not change.
struct Call
{
    std::vector<std::string> paths, aliases;
    // May be shorter than paths, or empty: an input without an entry here is passed with 0.
    std::vector<uint32_t> fields;
    std::vector<std::u16string> expressions;
    std::string output;
    std::u16string driver = u"GTiff";
    uint32_t reference = 0;
    bool checkOnly = false;
    bool explicitFieldType = false;
    // Set together with explicitFieldType in these tests. Going by the cases in ValidationCodes, 0
    // asks for a classified output, 1 for an image and 2 for a palette.
    uint32_t fieldType = 3;
    bool explicitDataType = false;
    // Set together with explicitDataType. The cell tests below pair 30 with Byte, 41 with Int16,
    // 51 with Float32 and 52 with Float64.
    uint32_t dataType = 0;
    bool extendToUnion = false;
    RasterOutputExtent extent{};
    CalculatorTarget target{};
    // UINT32_MAX means that the number of expressions given is passed. Another value is passed as
    // it is, so 0 states that there are none although the array still holds one.
    uint32_t expressionCountOverride = UINT32_MAX;
    // Adds a null pointer after the given expressions. The case that uses it clears the
    // expressions first, so that the null one is the first and sole entry.
    bool nullExpression = false;
};

// Turns a Call into the flat argument list of the calculator and returns its code, 0 for success.
// It checks nothing itself, so that wrong arguments reach the calculator as the test wrote them.
unsigned RunCalc(Host& host, const Call& c)
{
    // These own the UTF-16 text that the inputs point into, so they have to live until Run
    // returns.
    std::vector<std::u16string> paths, aliases;
    for (auto& p : c.paths)
        paths.push_back(U(p));
    for (auto& a : c.aliases)
        aliases.push_back(U(a));
    // Filled after both string vectors are complete. Taking c_str() while they still grow would
    // leave dangling pointers, since a reallocation moves the strings and a short string keeps its
    // characters inside the object.
    std::vector<CalculatorInput> inputs;
    for (size_t i = 0; i < paths.size(); ++i)
        inputs.push_back({paths[i].c_str(), aliases[i].c_str(), i < c.fields.size() ? c.fields[i] : 0});
    // Pointers into c.expressions, which the caller keeps alive for the length of the call.
    std::vector<const char16_t*> expressions;
    for (auto& e : c.expressions)
        expressions.push_back(e.c_str());
    if (c.nullExpression)
        expressions.push_back(nullptr);
    const std::u16string out = U(c.output);
    RasterCompressionOptions compression;
    // Makes Log() speak of this run alone. Without it, a message from an earlier run on the same
    // Host could satisfy a later check.
    host.tracker->GetLog().ClearItems();
    return CKXRasterCalculate::Run(
        &c.target, static_cast<uint32_t>(inputs.size()), inputs.data(), c.reference, out.c_str(),
        c.driver.c_str(),
        c.expressionCountOverride != UINT32_MAX ? c.expressionCountOverride
                                                : static_cast<uint32_t>(expressions.size()),
        expressions.data(), u'.', u',', 0, nullptr, nullptr, c.checkOnly, c.explicitFieldType, c.fieldType,
        false, c.explicitDataType, c.dataType, 0, true, c.extendToUnion, host.factory, &compression,
        &c.extent, RasterCloseFlags(), host.trackerId);
}

// Compares two rasters cell by cell: the same cells have values, and those values agree.
void ExpectSameCells(const std::string& ours, const std::string& theirs, double tolerance,
                     const std::string& what)
{
    RasterData a, b;
    ASSERT_TRUE(ReadRaster(ours, a)) << what;
    ASSERT_TRUE(ReadRaster(theirs, b)) << what;
    ASSERT_EQ(a.columns, b.columns) << what;
    ASSERT_EQ(a.rows, b.rows) << what;
    ASSERT_EQ(a.values.size(), b.values.size()) << what;
    // The six geotransform numbers: origin, cell size and rotation. Equal sizes alone would let
    // two shifted grids be compared cell by cell.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(a.gt[i], b.gt[i], 1e-6) << what;
    for (size_t band = 0; band < a.values.size(); ++band)
    {
        // Differences are counted and reported once per band, so a wrong raster gives a few
        // messages instead of one per cell. The first counter is for cells that have a value in
        // one raster and not in the other.
        size_t mask = 0, value = 0, validCells = 0;
        for (size_t i = 0; i < a.values[band].size(); ++i)
        {
            if (a.valid[band][i] != b.valid[band][i])
                ++mask;
            else if (a.valid[band][i])
            {
                ++validCells;
                const double x = a.values[band][i], y = b.values[band][i];
                // The tolerance is relative above 1 and absolute below it. With 1e-5, a reference
                // value of 1000 allows a difference of 0.01, and 0.2 allows 0.00001. A tolerance
                // of 0 asks for equal values.
                if (std::fabs(x - y) > tolerance * std::max(1.0, std::fabs(y)))
                    ++value;
            }
        }
        EXPECT_EQ(mask, 0u) << what << " band " << band;
        EXPECT_EQ(value, 0u) << what << " band " << band;
        // Two empty rasters would agree in everything above, so more than half of the cells must
        // have values: over 30000 for a band of 300 x 200. A test with sparser results has to
        // compare in its own way.
        EXPECT_GT(validCells, a.values[band].size() / 2) << what << " band " << band;
    }
}

// The tests that compare with gdal_calc.py ask this first and skip themselves where the
// interpreter or the script is missing.
bool HaveGdalCalc()
{
    return std::filesystem::exists(kPython) && std::filesystem::exists(kGdalCalc);
}

// A two-band Float32 raster with nodata -9999 in a pattern.
void MakeTwoBand(const std::string& path, const Grid& g)
{
    // Starts as a one-band raster that the script below reads and replaces, so the path ends up
    // with two bands on the same grid.
    MakeRaster(path, Kind::Float32Nodata, g);
    // Band 2 is half of band 1 plus 3 with its rows in reverse order, so a mix-up of bands or rows
    // changes the values. It is empty where band 1 is empty at the same cell, and also in rows 5
    // to 8, so the two bands have different masks.
    RunCommand(kPython + " -c \"from osgeo import gdal;import numpy as np;ds=gdal.Open('" + path +
               "');a=ds.GetRasterBand(1).ReadAsArray();b=np.where(a==-9999,-9999,(a*0.5+3)[::-1,:]);"
               "b[5:9,:]=-9999;o=gdal.GetDriverByName('GTiff').Create('" +
               path +
               ".2.tif',a.shape[1],a.shape[0],2,gdal.GDT_Float32);o.SetGeoTransform(ds.GetGeoTransform());"
               "o.SetProjection(ds.GetProjection());[o.GetRasterBand(i+1).WriteArray(x) for i,x in "
               "enumerate((a,b))];[o.GetRasterBand(i).SetNoDataValue(-9999) for i in (1,2)];o=None\"");
    // The script reads the original while it writes, hence the second name. Its o=None closes the
    // new dataset and flushes it to disk before this rename puts it in place.
    std::filesystem::rename(path + ".2.tif", path);
}

} // namespace

// Each case runs one formula twice, through the calculator and through gdal_calc.py, and compares
// the two files. Input a comes first and is the reference, so both results lie on its grid.
TEST(CalculatorRun, AgreesWithGdalCalcCellByCell)
{
    if (!HaveGdalCalc())
        GTEST_SKIP() << "gdal_calc.py or /usr/bin/python3 missing";
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif", b = dir / "b.tif", c = dir / "c.tif";
    MakeTwoBand(a, g);
    MakeRaster(b, Kind::Int16, g);
    // Another CRS and grid: geographic, finer cells, shifted.
    Grid h;
    // 400 x 300 cells from the default origin cover x 1000..5000 and y 6000..9000, which contains
    // the whole of a, so c has source cells for the full reference grid.
    h.columns = 400;
    h.rows = 300;
    MakeRaster(c, Kind::Float32Nodata, h);
    ASSERT_EQ(RunCommand("gdalwarp -q -overwrite -t_srs EPSG:4326 -r near " + c + " " + dir / "c4326.tif"),
              0);
    const std::string c4326 = dir / "c4326.tif";
    // gdal_calc.py needs inputs of the same size, so c is brought back onto a's grid for it: 3000
    // by 2000 units in 300 x 200 cells of 10. -et 0 turns off the approximate transformation,
    // which could pick a neighbouring cell with -r near.
    ASSERT_EQ(
        RunCommand(
            "gdalwarp -q -overwrite -et 0 -t_srs EPSG:32633 -te 1000 7000 4000 9000 -ts 300 200 -r near " +
            c4326 + " " + dir / "c_on_a.tif"),
        0);

    struct Case
    {
        std::string name;
        std::u16string expression;
        std::vector<std::string> inputs; // alias=path of our run
        std::string numpy;               // gdal_calc --calc; a, b, c are A, B, C in float64
        std::string calcInputs;          // gdal_calc -A ... arguments
    };
    // Bands count from 0 in the calculator's brackets and from 1 in gdal_calc.py, so a[1] on the
    // left stands beside --A_band=2 or --B_band=2 on the right.
    const std::vector<Case> cases = {
        {"scale", u"a[0]*2+1", {"a=" + a}, "a*2+1", "-A " + a + " --A_band=1"},
        {"two bands",
         u"(a[0] - a[1]) / (a[0] + a[1] + 1000)",
         {"a=" + a},
         "(a-b)/(a+b+1000)",
         "-A " + a + " --A_band=1 -B " + a + " --B_band=2"},
        {"ten operators",
         u"a[0]*b+a[0]/(b+3000)-b*0.5+a[0]*a[0]-b/7+a[0]",
         {"a=" + a, "b=" + b},
         "a*b+a/(b+3000)-b*0.5+a*a-b/7+a",
         "-A " + a + " --A_band=1 -B " + b},
        {"condition",
         u"if a[0] > 120 then a[0] else b endif",
         {"a=" + a, "b=" + b},
         "numpy.where(a>120,a,b)",
         "-A " + a + " --A_band=1 -B " + b},
        {"functions",
         u"sqrt(abs(b)) + sin(a[1])",
         {"a=" + a, "b=" + b},
         "numpy.sqrt(numpy.abs(b))+numpy.sin(a)",
         "-A " + a + " --A_band=2 -B " + b},
        {"other grid and CRS",
         u"a[0] - c",
         {"a=" + a, "c=" + c4326},
         "a-c",
         "-A " + a + " --A_band=1 -C " + dir / "c_on_a.tif"},
    };
    Host host;
    for (const Case& k : cases)
    {
        Call call;
        for (const auto& in : k.inputs)
        {
            // The split is at the first '=', so a path that contains one itself stays whole.
            call.aliases.push_back(in.substr(0, in.find('=')));
            call.paths.push_back(in.substr(in.find('=') + 1));
        }
        call.expressions = {k.expression};
        call.output = dir / "ours.tif";
        // The name is the same for each case; without the removal a run that wrote nothing could
        // be judged by the file of the case before.
        std::filesystem::remove(call.output);
        ASSERT_EQ(RunCalc(host, call), 0u) << k.name;
        const std::string theirs = dir / "theirs.tif";
        // gdal_calc.py refuses an output that exists unless it is told to overwrite.
        std::filesystem::remove(theirs);
        // numpy would compute Float32 inputs in single precision; the calculator works in double.
        std::string calc = k.numpy;
        // Replaces each lone a, b or c by a float64 conversion of the matching capital: "a-c"
        // becomes "numpy.float64(A)-c" and then "numpy.float64(A)-numpy.float64(C)". The capitals
        // are the names gdal_calc.py knows, and the passes for the later names do not match them.
        for (const char* name : {"a", "b", "c"})
            for (size_t at = 0; (at = calc.find(name, at)) != std::string::npos;)
            {
                // A letter counts as a variable if no letter stands on either side, so the a in
                // "abs" or "float64" is left alone. The first and last positions are tested before
                // the neighbour is read, and the cast is there because isalpha is undefined for
                // negative char values.
                const bool word =
                    (at == 0 || !std::isalpha(static_cast<unsigned char>(calc[at - 1]))) &&
                    (at + 1 == calc.size() || !std::isalpha(static_cast<unsigned char>(calc[at + 1])));
                if (!word)
                {
                    ++at;
                    continue;
                }
                const std::string repl = std::string("numpy.float64(") + char(std::toupper(name[0])) + ")";
                calc.replace(at, 1, repl);
                // Steps past the inserted text, 16 characters for one name, so the search goes on
                // behind it.
                at += repl.size();
            }
        ASSERT_EQ(RunCommand(kPython + " " + kGdalCalc + " --quiet " + k.calcInputs + " --outfile=" + theirs +
                             " --type=Float32 --NoDataValue=-9999 --calc=\"" + calc + "\""),
                  0)
            << k.name;
        ExpectSameCells(call.output, theirs, 1e-5, k.name);
    }
}

// An alias without brackets stands for the whole input, so a single expression over a two-band
// raster has to give two bands, each computed from the input band of its own number.
TEST(CalculatorRun, WholeMultiBandInputGivesOneBandPerInputBand)
{
    if (!HaveGdalCalc())
        GTEST_SKIP();
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif";
    MakeTwoBand(a, g);
    Host host;
    Call call{{a}, {"a"}, {}, {u"a * 3 - 1"}, dir / "ours.tif"};
    ASSERT_EQ(RunCalc(host, call), 0u);
    RasterData ours;
    ASSERT_TRUE(ReadRaster(call.output, ours));
    ASSERT_EQ(ours.values.size(), 2u);
    for (int band = 1; band <= 2; ++band)
    {
        const std::string theirs = dir / ("t" + std::to_string(band) + ".tif");
        ASSERT_EQ(RunCommand(kPython + " " + kGdalCalc + " --quiet -A " + a +
                             " --A_band=" + std::to_string(band) + " --outfile=" + theirs +
                             " --type=Float32 --NoDataValue=-9999 --calc=\"A*3-1\""),
                  0);
        // gdal_calc.py writes one band per run here, and ExpectSameCells wants equal band counts,
        // so our output is taken apart into one-band files first.
        const std::string single = dir / ("o" + std::to_string(band) + ".tif");
        ASSERT_EQ(
            RunCommand("gdal_translate -q -b " + std::to_string(band) + " " + call.output + " " + single), 0);
        // Unlike the test above, this formula has no float64 conversion, so numpy computes in
        // single precision; 1e-6 leaves room for its rounding.
        ExpectSameCells(single, theirs, 1e-6, "band " + std::to_string(band));
    }
}

// Each case starts from a call that is valid, a two-band Float32 reference plus a one-band Int16
// input, and spoils it in one respect. The code is therefore the answer to that change, and the
// output must be missing afterwards.
TEST(CalculatorRun, ValidationCodes)
{
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif", i16 = dir / "i.tif";
    MakeTwoBand(a, g);
    MakeRaster(i16, Kind::Int16, g);
    const std::string out = dir / "out.tif";
    struct Case
    {
        // Also used by the loop to recognise the case that needs a different reference, so
        // renaming a case can change what it tests.
        const char* name;
        uint32_t code;
        // Changes a fresh copy of the valid call. The lambda for the missing file captures by
        // reference because it needs dir.
        std::function<void(Call&)> edit;
    };
    const std::vector<Case> cases = {
        {"no inputs", 20001, [](Call& c) { c.paths.clear(), c.aliases.clear(); }},
        {"reference out of range", 20001, [](Call& c) { c.reference = 2; }},
        {"data type 50", 20001, [](Call& c) { c.explicitDataType = true, c.dataType = 50; }},
        {"no expression", 20001, [](Call& c) { c.expressionCountOverride = 0; }},
        {"empty expression", 20001, [](Call& c) { c.expressions = {u""}; }},
        {"null expression", 20002, [](Call& c) { c.expressions.clear(), c.nullExpression = true; }},
        {"missing file", 20117, [&](Call& c) { c.paths[1] = dir / "nothing.tif"; }},
        {"continuous to palette", 20001, [](Call& c) { c.explicitFieldType = true, c.fieldType = 2; }},
        {"classified to a driver without class tables", 30037,
         [](Call& c) { c.explicitFieldType = true, c.fieldType = 0, c.driver = u"AAIGrid"; }},
        {"continuous to the grid driver", 30037, [](Call& c) { c.driver = u"KX_RELIEVO_GRC"; }},
        {"does not compile", 30006, [](Call& c) { c.expressions = {u"a[0] + * b"}; }},
        {"unclosed quote", 30006, [](Call& c) { c.expressions = {u"a[0] = \"Visible"}; }},
        {"band beyond the input", 20010, [](Call& c) { c.expressions = {u"a[2] + b"}; }},
        {"band of a one-band input", 20010, [](Call& c) { c.expressions = {u"b[1]"}; }},
        {"band and whole input", 30072, [](Call& c) { c.expressions = {u"a[1] + a"}; }},
        {"band and whole input across expressions", 30072,
         [](Call& c) {
             // Taken alone, either expression uses a in one way, once by band and once whole. The
             // clash exists just between the two, so the check has to look at them together.
             c.expressions = {u"a[1] + b", u"a + b"};
         }},
        {"several bands, one-band driver", 20129,
         [](Call& c) { c.expressions = {u"a"}, c.driver = u"AAIGrid"; }},
        {"image from two continuous bands", 30073,
         [](Call& c) { c.expressions = {u"a"}, c.explicitFieldType = true, c.fieldType = 1; }},
        {"more expressions than bands", 30074,
         [](Call& c) {
             // Three expressions against a reference of two bands.
             c.expressions = {u"b", u"b+1", u"b+2"};
         }},
        {"expressions not matching bands", 30078,
         [](Call& c) {
             // The expressions are the same as in the case before; it is the wider reference put
             // in by the loop that leads to the other code.
             c.expressions = {u"b", u"b+1", u"b+2"}, c.reference = 0;
         }},
        {"classified with two bands", 30079,
         [](Call& c) { c.expressions = {u"a"}, c.explicitFieldType = true, c.fieldType = 0; }},
        {"window outside", 30002,
         [](Call& c) {
             // A window of 5 by 5 units at 1e7, far from the reference, which covers x 1000..4000
             // and y 7000..9000.
             c.extent = RasterOutputExtent{1e7, 1e7, 1e7 + 5, 1e7 + 5, 1};
         }},
    };
    Host host;
    for (const Case& k : cases)
    {
        // Built anew for each case, so that one edit does not carry over into the next.
        Call call{{a, i16}, {"a", "b"}, {}, {u"a[0] + b"}, out};
        k.edit(call);
        if (std::string(k.name) == "expressions not matching bands")
        {
            // Three expressions over a reference with more than three bands.
            const std::string four = dir / "four.tif";
            RunCommand("gdal_merge.py -q -separate -o " + four + " " + a + " " + a);
            // Replaced after the edit, since the file is made just for this case. The reference's
            // band count decides the code: three expressions get 30074 over two bands and 30078
            // over this raster.
            call.paths[0] = four;
            call.expressions = {u"b", u"b+1", u"b+2"};
        }
        if (std::string(k.name) == "more expressions than bands")
            call.reference = 0;
        // Clears the name first, so the check after the run speaks of this run and not of a file
        // left by an earlier case.
        std::filesystem::remove(out);
        EXPECT_EQ(RunCalc(host, call), k.code) << k.name;
        EXPECT_FALSE(std::filesystem::exists(out)) << k.name << ": nothing is left";
    }
}

// A check-only run goes through the same validation as a full one, so a broken expression gives
// the same 30006, but it must stop short of making the file. The valid expression includes a
// statistic with a blank before its bracket.
TEST(CalculatorRun, CheckOnlyPostsItsMessageAndCreatesNothing)
{
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif";
    MakeRaster(a, Kind::Float32Nodata, g);
    Host host;
    Call call{{a}, {"dem"}, {}, {u"dem * 2 + Rmean (dem)"}, dir / "out.tif"};
    call.checkOnly = true;
    EXPECT_EQ(RunCalc(host, call), 0u);
    EXPECT_FALSE(std::filesystem::exists(call.output));
    EXPECT_NE(host.Log().find(u"The expressions are valid."), std::u16string::npos);
    // checkOnly is still set on this call, so this is the failing side of the same check.
    call.expressions = {u"dem * * 2"};
    EXPECT_EQ(RunCalc(host, call), 30006u);
    EXPECT_FALSE(std::filesystem::exists(call.output));
}

// Recomputes the mean from the input and expects each sampled cell to be its value less that mean.
TEST(CalculatorRun, StatisticsComeFromTheHost)
{
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif";
    MakeRaster(a, Kind::Float32Nodata, g);
    Host host;
    Call call{{a}, {"dem"}, {}, {u"dem - RMEAN (dem)"}, dir / "out.tif"};
    ASSERT_EQ(RunCalc(host, call), 0u);
    RasterData in, out;
    ASSERT_TRUE(ReadRaster(a, in));
    ASSERT_TRUE(ReadRaster(call.output, out));
    // Just the cells with values count. If the -9999 of the empty cells entered the calculator's
    // mean, the result would be far outside the tolerance below.
    double sum = 0, n = 0;
    for (size_t i = 0; i < in.values[0].size(); ++i)
        if (in.valid[0][i])
            sum += in.values[0][i], n += 1;
    const double mean = sum / n;
    // A sample is enough, because a wrong mean shifts all cells alike: steps of 97 over 60000
    // cells look at 619 of them. The tolerance covers the rounding of a Float32 output.
    for (size_t i = 0; i < in.values[0].size(); i += 97)
        if (in.valid[0][i])
        {
            ASSERT_NEAR(out.values[0][i], in.values[0][i] - mean, 1e-3);
        }
}

// Runs three classified outputs from one input: a plain comparison, class labels as results, and a
// label that no class has. The field type set for the first run stays set for the other two.
TEST(CalculatorRun, TwoClassOutputHasItsClassesAndColours)
{
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif";
    MakeRaster(a, Kind::Float32Nodata, g);
    Host host;
    Call call{{a}, {"dem"}, {}, {u"dem > 120"}, dir / "out.tif"};
    call.explicitFieldType = true;
    call.fieldType = 0;
    ASSERT_EQ(RunCalc(host, call), 0u) << VORT::StringUtils::WideToUtf8(host.Log());
    RasterData in, out;
    ASSERT_TRUE(ReadRaster(a, in));
    ASSERT_TRUE(ReadRaster(call.output, out));
    for (size_t i = 0; i < in.values[0].size(); ++i)
    {
        // Validity is compared for each cell, so an empty input cell must stay empty and not fall
        // into class 0.
        ASSERT_EQ(out.valid[0][i], in.valid[0][i]) << i;
        if (in.valid[0][i])
        {
            ASSERT_EQ(out.values[0][i], in.values[0][i] > 120 ? 1.0 : 0.0) << i;
        }
    }
    // Opened directly because the colours of the entries are wanted. The colour table and its
    // entries belong to the dataset, so the close has to come after the last comparison.
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(call.output.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    GDALColorTable* ct = ds->GetRasterBand(1)->GetColorTable();
    ASSERT_NE(ct, nullptr);
    ASSERT_GE(ct->GetColorEntryCount(), 2);
    const GDALColorEntry* c0 = ct->GetColorEntry(0);
    const GDALColorEntry* c1 = ct->GetColorEntry(1);
    // Red, green and blue of the entries: class 0, where the comparison is false, is blue, and
    // class 1 is red.
    EXPECT_EQ(std::make_tuple(c0->c1, c0->c2, c0->c3), std::make_tuple(short(0), short(0), short(255)));
    EXPECT_EQ(std::make_tuple(c1->c1, c1->c2, c1->c3), std::make_tuple(short(255), short(0), short(0)));
    GDALClose(ds);
    // The class labels name the classes in expressions.
    call.output = dir / "out2.tif";
    // The two labels work without a class table in the input: "Visible" becomes 1 and "Hidden"
    // becomes 0, so the cells must match those of the plain comparison above.
    call.expressions = {u"if dem > 120 then \"Visible\" else \"Hidden\" endif"};
    ASSERT_EQ(RunCalc(host, call), 0u);
    ASSERT_TRUE(ReadRaster(call.output, out));
    for (size_t i = 0; i < in.values[0].size(); i += 13)
        if (in.valid[0][i])
        {
            ASSERT_EQ(out.values[0][i], in.values[0][i] > 120 ? 1.0 : 0.0) << i;
        }
    // An unknown label reads as -1 and is posted as a warning.
    call.output = dir / "out3.tif";
    // The run still answers 0, since an unknown label does not stop it; the label has to appear in
    // the log so that the user can find the misspelling.
    call.expressions = {u"dem = \"Nowhere\""};
    ASSERT_EQ(RunCalc(host, call), 0u);
    EXPECT_NE(host.Log().find(u"Nowhere"), std::u16string::npos);
}

namespace
{
// Receives the result blocks in place of a file and keeps what the test needs: the position of
// each block, and the sum and number of the cells with values.
struct Collector : ICalculatorCallback
{
    // Blocks may arrive from several threads at once, so the whole of OnResultBlock runs under
    // this lock. The test reads the members without it, after the run has returned.
    std::mutex m;
    // A multiset, because a set would swallow a block that is delivered twice and hide the very
    // error the test looks for.
    std::multiset<std::tuple<uint32_t, int64_t, int64_t>> blocks;
    double sum = 0;
    uint64_t cells = 0;
    void OnResultBlock(uint32_t band, int64_t column, int64_t row, uint32_t* columns, uint32_t* rows,
                       const float* values, const uint8_t* validity, uint32_t* dataType) override
    {
        std::lock_guard<std::mutex> lock(m);
        // 51 is the code for Float32 cells, which matches the float pointer the values come
        // through.
        EXPECT_EQ(*dataType, 51u);
        blocks.insert({band, column, row});
        // Widened before the multiplication, so that the cell count is not computed in 32 bits.
        // Values of cells without validity are left out, as they mean nothing.
        for (uint64_t i = 0; i < uint64_t(*columns) * *rows; ++i)
            if (validity[i])
                sum += values[i], ++cells;
    }
};
} // namespace

TEST(CalculatorRun, CallbackReceivesEveryBlockOnceAndNoOutputIsMade)
{
    TempDir dir;
    Grid g;
    // Sizes that are no multiple of the block size: 2500 columns give blocks of 1024, 1024 and
    // 452, and 1300 rows give 1024 and 276. The partial blocks at the edges are thus part of the
    // test.
    g.columns = 2500;
    g.rows = 1300;
    const std::string a = dir / "a.tif";
    MakeRaster(a, Kind::Float32Nodata, g);
    Host host;
    Collector collector;
    Call call{{a}, {"dem"}, {}, {u"dem + 1"}, dir / "out.tif"};
    // The callback is the target here. An output path is still given, which lets the test show
    // that no file is made from it.
    call.target = CalculatorTarget{&collector, false, kNoId};
    ASSERT_EQ(RunCalc(host, call), 0u);
    EXPECT_FALSE(std::filesystem::exists(call.output));
    // Copying into a set drops repeats, so equal sizes mean that no position came twice. With the
    // expected count of 6 this also shows that none is missing.
    std::set<std::tuple<uint32_t, int64_t, int64_t>> unique(collector.blocks.begin(), collector.blocks.end());
    EXPECT_EQ(unique.size(), collector.blocks.size()) << "no block twice";
    EXPECT_EQ(collector.blocks.size(), 3u * 2u) << "1024 x 1024 blocks over 2500 x 1300";
    RasterData in;
    ASSERT_TRUE(ReadRaster(a, in));
    // The expected sum rounds each result to float first, as the callback delivers floats. Blocks
    // can arrive in a different order from this loop, and adding doubles in another order changes
    // the last digits, hence the relative tolerance.
    double sum = 0;
    uint64_t n = 0;
    for (size_t i = 0; i < in.values[0].size(); ++i)
        if (in.valid[0][i])
            sum += static_cast<float>(in.values[0][i] + 1), ++n;
    EXPECT_EQ(collector.cells, n);
    EXPECT_NEAR(collector.sum, sum, 1e-9 * std::fabs(sum));
}

TEST(CalculatorRun, StopFromAnotherThreadEndsWithCancelledAndLeavesNoOutput)
{
    TempDir dir;
    Grid g;
    g.columns = 1500;
    g.rows = 1500;
    const std::string a = dir / "a.tif";
    MakeRaster(a, Kind::Float32Nodata, g);
    Host host;
    // Paused before the run starts, so a fast machine cannot finish the calculation before the
    // stop arrives. The stop must therefore also reach a run that is waiting in a pause.
    host.tracker->Pause();
    // Captures host by reference, which holds because the thread is joined before host goes out of
    // scope.
    std::thread stopper(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            host.tracker->Stop();
        });
    Call call{{a}, {"dem"}, {}, {u"dem * 2"}, dir / "out.tif"};
    const unsigned r = RunCalc(host, call);
    stopper.join();
    EXPECT_EQ(r, 20003u);
    EXPECT_FALSE(std::filesystem::exists(call.output));
}

// Drives the kxraster program instead of the class and judges it by exit code and file. The single
// quotes in the commands keep the shell from expanding the * in the formulas.
TEST(CalculatorRun, CommandLineRunsAndChecks)
{
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif", out = dir / "out.tif";
    MakeRaster(a, Kind::Float32Nodata, g);
    const std::string tool = std::string(KX_BIN_DIR) + "/kxraster";
    EXPECT_EQ(RunCommand(tool + " calc --help"), 0);
    // The check must leave no file; the next command writes to the same name without --check.
    EXPECT_EQ(RunCommand(tool + " calc " + out + " GTiff 'dem*2' dem=" + a + " --check --quiet"), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(RunCommand(tool + " calc " + out + " GTiff 'dem*2' dem=" + a +
                         " --window=1500,7500,2500,8500 --quiet"),
              0);
    RasterData o;
    ASSERT_TRUE(ReadRaster(out, o));
    // The window spans 1000 by 1000 units, which is 100 x 100 cells of 10. The origin is its west
    // and north edge, 1500 and 8500.
    EXPECT_EQ(o.columns, 100);
    EXPECT_EQ(o.rows, 100);
    EXPECT_NEAR(o.gt[0], 1500, 1e-9);
    EXPECT_NEAR(o.gt[3], 8500, 1e-9);
    // A formula that ends in an operator must show in the exit code. The file from the run before
    // still exists here, so its presence says nothing.
    EXPECT_NE(RunCommand(tool + " calc " + out + " GTiff 'dem*' dem=" + a + " --quiet"), 0);
}

// b starts 500 units west and 300 north of a, so the output grid has to grow on two sides. The
// warped copies of both inputs on the union grid give gdal_calc.py the same cells to work on.
TEST(CalculatorRun, UnionExtensionAgreesWithGdalCalcOnWarpedInputs)
{
    if (!HaveGdalCalc())
        GTEST_SKIP();
    TempDir dir;
    Grid ga, gb;
    gb.originX = 500;
    gb.topY = 9300;
    gb.columns = 120;
    gb.rows = 90;
    const std::string a = dir / "a.tif", b = dir / "b.tif";
    MakeRaster(a, Kind::Float32Nodata, ga);
    MakeRaster(b, Kind::Int16, gb);
    Host host;
    Call call{{a, b}, {"a", "b"}, {}, {u"a + b"}, dir / "ours.tif"};
    call.extendToUnion = true;
    ASSERT_EQ(RunCalc(host, call), 0u);
    // The union moves the origin west by whole reference cells and widens the grid to cover
    // every input, and no more: the union's edges lie on cell edges here.
    const std::string te = " -te 500 7000 4000 9300 -tr 10 10 -r near -et 0 ";
    ASSERT_EQ(RunCommand("gdalwarp -q -overwrite -dstnodata -9999" + te + a + " " + dir / "wa.tif"), 0);
    ASSERT_EQ(RunCommand("gdalwarp -q -overwrite -dstnodata -9999" + te + b + " " + dir / "wb.tif"), 0);
    const std::string theirs = dir / "theirs.tif";
    ASSERT_EQ(RunCommand(kPython + " " + kGdalCalc + " --quiet -A " + dir / "wa.tif" + " -B " +
                         dir / "wb.tif" + " --outfile=" + theirs +
                         " --type=Float32 --NoDataValue=-9999 --calc=\"numpy.float64(A)+numpy.float64(B)\""),
              0);
    RasterData o;
    ASSERT_TRUE(ReadRaster(call.output, o));
    EXPECT_EQ(o.columns, 350);
    EXPECT_EQ(o.rows, 230);
    RasterData t, u;
    ASSERT_TRUE(ReadRaster(theirs, t));
    ASSERT_TRUE(ReadRaster(call.output, u));
    // Counted here and not by ExpectSameCells, which wants values in more than half of the cells.
    // The inputs share x 1000..1700 and y 8400..9000, at most 4200 of the 80500 cells.
    size_t valid = 0, differ = 0;
    for (size_t i = 0; i < t.values[0].size(); ++i)
    {
        if (t.valid[0][i] != u.valid[0][i])
            ++differ;
        else if (t.valid[0][i])
        {
            ++valid;
            // The comparison adds 1 for a cell that is off by more than 1e-4 and 0 otherwise, so
            // one counter covers both kinds of difference.
            differ += std::fabs(t.values[0][i] - u.values[0][i]) > 1e-4;
        }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(valid, 1000u) << "the inputs overlap";
}

// The union grid covers the union of the inputs and no more: an input twice gives its own grid,
// inputs whose edges fall on the reference's cell edges add no cell past them, and an edge
// between cell edges takes the cell it reaches into. Inputs that do not overlap the reference
// are warned about (the run goes on) rather than reported as an error.
TEST(CalculatorRun, UnionGridCoversTheInputsAndNoMore)
{
    TempDir dir;
    const Grid ga; // x 1000..4000, y 7000..9000, cells of 10
    const std::string a = dir / "a.tif";
    MakeRaster(a, Kind::Float32Nodata, ga);
    // Makes an Int16 raster with cells of the default size, so that the cases differ from the
    // reference in position and extent alone.
    const auto make = [&](const std::string& name, double west, double top, int columns, int rows)
    {
        Grid g;
        g.originX = west;
        g.topY = top;
        g.columns = columns;
        g.rows = rows;
        const std::string path = dir / name;
        MakeRaster(path, Kind::Int16, g);
        return path;
    };
    const std::string apart = make("apart.tif", 4500, 6500, 50, 30);   // x 4500..5000, y 6200..6500
    const std::string west = make("west.tif", 500, 9300, 120, 90);     // x 500..1700, y 8400..9300
    const std::string offset = make("offset.tif", 503, 9303, 120, 90); // x 503..1703, y 8403..9303
    const std::u16string warning = u"No other input overlaps the reference input.";
    // The sizes follow from the extents. The input apart reaches x 5000 and y 6200, giving 400 x
    // 280 cells. The offset one starts at 503 and 9303, inside the cells that begin at 500 and end
    // at 9310, giving 350 x 231.
    const struct
    {
        const char* what;
        std::string other;
        int columns, rows;
        double west, north;
        bool warned;
    } cases[] = {
        {"the reference twice", a, 300, 200, 1000, 9000, false},
        {"an input apart, south-east", apart, 400, 280, 1000, 9000, true},
        {"an input west and north on cell edges", west, 350, 230, 500, 9300, false},
        {"an input west and north between cell edges", offset, 350, 231, 500, 9310, false},
    };
    Host host;
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Call call{{a, c.other}, {"a", "b"}, {}, {u"a + b"}, dir / ("union" + std::to_string(n++) + ".tif")};
        call.extendToUnion = true;
        ASSERT_EQ(RunCalc(host, call), 0u);
        RasterData o;
        ASSERT_TRUE(ReadRaster(call.output, o));
        EXPECT_EQ(o.columns, c.columns);
        EXPECT_EQ(o.rows, c.rows);
        EXPECT_NEAR(o.gt[0], c.west, 1e-9);
        EXPECT_NEAR(o.gt[3], c.north, 1e-9);
        EXPECT_NEAR(o.gt[1], 10, 1e-12);
        EXPECT_NEAR(o.gt[5], -10, 1e-12);
        // Kind 520 is the warning. The same text under another kind counts as an error, so the
        // test notices both a missing notice and one posted at the wrong level.
        int warnings = 0, errors = 0;
        auto& log = host.tracker->GetLog();
        for (size_t i = 0; i < log.GetCount(); ++i)
            if (log.GetItem(i)->GetText() == warning)
                ++(log.GetItem(i)->GetKind() == 520 ? warnings : errors);
        EXPECT_EQ(warnings, c.warned ? 1 : 0);
        EXPECT_EQ(errors, 0) << "posted as an error";
        // With the same file twice, the extension must change neither grid nor cells, so the
        // result can be checked without another tool: a + b is twice the input.
        if (c.other == a)
        {
            // Cell for cell twice the reference, on its own grid.
            RasterData in;
            ASSERT_TRUE(ReadRaster(a, in));
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(o.gt[i], in.gt[i], 1e-9);
            size_t differ = 0;
            // A cell counts as different if its validity changed or, where it has a value, if the
            // value is not twice the input within 1e-3.
            for (size_t i = 0; i < in.values[0].size(); ++i)
                differ += o.valid[0][i] != in.valid[0][i] ||
                          (in.valid[0][i] && std::fabs(o.values[0][i] - 2 * in.values[0][i]) > 1e-3);
            EXPECT_EQ(differ, 0u);
        }
    }
    // The command line prints the notice as a warning and the run's result 0.
    const std::string printed =
        KXTestSupport::CommandOutput(std::string(KX_BIN_DIR) + "/kxraster calc " + dir / "cli.tif" +
                                     " GTiff 'a' a=" + a + " b=" + apart + " --union --quiet 2>&1");
    EXPECT_NE(printed.find("kxraster: Warning: No other input overlaps the reference input."),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
    EXPECT_NE(printed.find("result 0:"), std::string::npos) << printed;
}

// Checks the scan that tells whether an expression uses a raster statistic. Letter case does not
// matter, and blanks or a tab may stand before the bracket. The name must be a whole word, so
// xrmean does not count, and the bracket must be its own: in "Rmean + sin(dem)" it belongs to sin.
TEST(CalculatorPreparation, StatisticsAreFoundAsTheTranslatorReadsThem)
{
    const struct
    {
        const char16_t* text;
        bool uses;
    } cases[] = {
        {u"Rmean(dem)", true},        {u"Rmean (dem)", true},   {u"RSTDDEV\t(dem)", true},
        {u"a + rmin(dem[1])", true},  {u"Rmax  ( dem )", true}, {u"Rvariance(x)", true},
        {u"Rmean + sin(dem)", false}, {u"xrmean(dem)", false},  {u"dem * 2", false},
        {u"myRmax(dem)", false},
    };
    for (const auto& c : cases)
    {
        // The function takes a count and an array of pointers, so the address of this single
        // pointer serves as an array of one.
        const char16_t* e = c.text;
        EXPECT_EQ(CKXRasterCalculate::ExpressionsUseRasterStatistics(1, &e), c.uses)
            << VORT::StringUtils::WideToUtf8(c.text);
    }
}

// Checks the replacement of quoted class labels by their position in a class table, without
// running a calculation.
TEST(CalculatorPreparation, ClassLabelsBecomeRecordIndices)
{
    // One table per input, searched in order. "water" is 0 in the first and 1 in the second, so
    // the expected 0 shows which one wins; "rock" is just in the second and becomes 2.
    const std::vector<CKXRasterCalculate::ClassLabelTable> tables = {{{u"water", u"forest"}},
                                                                     {{u"urban", u"water", u"rock"}}};
    const struct
    {
        const char16_t* text;
        const char16_t* expected;
        uint32_t code;
        // How many labels are reported as unknown. Such a label is replaced by -1 and the code
        // stays 0, unlike an unclosed quote, which fails.
        size_t unknown;
    } cases[] = {
        {u"lu = \"forest\"", u"lu = 1", 0, 0},
        {u"lu = \"water\"", u"lu = 0", 0, 0}, // the first input with a match wins
        {u"lu = \"rock\" or lu = \"urban\"", u"lu = 2 or lu = 0", 0, 0},
        {u"lu = \"Visible\"", u"lu = 1", 0, 0},
        {u"lu = \"Hidden\"", u"lu = 0", 0, 0},
        {u"lu = \"lava\"", u"lu = -1", 0, 1},
        {u"lu = \"forest", u"", 30006, 0},
    };
    for (const auto& c : cases)
    {
        // A copy, because the labels are replaced in the string that is passed in.
        std::u16string e = c.text;
        std::vector<std::u16string> unknown;
        EXPECT_EQ(CKXRasterCalculate::SubstituteClassLabels(e, tables, &unknown), c.code)
            << VORT::StringUtils::WideToUtf8(c.text);
        // After a failure the state of the string is not part of what is promised here, so it is
        // compared on success alone.
        if (c.code == 0)
        {
            EXPECT_EQ(e, c.expected) << VORT::StringUtils::WideToUtf8(c.text);
        }
        EXPECT_EQ(unknown.size(), c.unknown);
    }
}

// The call asks for no field type or data type, so the Byte cells and the palette must follow from
// the input. The formula turns class 2 into 5 and keeps the others, which tests a changed and an
// unchanged index in one pass.
TEST(CalculatorRun, PaletteOutputKeepsItsPaletteAndClasses)
{
    TempDir dir;
    Grid g;
    const std::string p = dir / "p.tif";
    MakeRaster(p, Kind::PaletteByte, g);
    Host host;
    Call call{{p}, {"lu"}, {}, {u"if lu = 2 then 5 else lu endif"}, dir / "out.tif"};
    ASSERT_EQ(RunCalc(host, call), 0u) << VORT::StringUtils::WideToUtf8(host.Log());
    RasterData in, out;
    ASSERT_TRUE(ReadRaster(p, in));
    ASSERT_TRUE(ReadRaster(call.output, out));
    ASSERT_EQ(out.types[0], GDT_Byte);
    ASSERT_GT(out.colourCount[0], 0) << "the palette is kept";
    for (size_t i = 0; i < in.values[0].size(); ++i)
        ASSERT_EQ(out.values[0][i], in.values[0][i] == 2 ? 5.0 : in.values[0][i]) << i;
}

// An image read as a whole gives one number per cell, and the result is split again into red,
// green and blue. The test does the same packing by hand.
TEST(CalculatorRun, ImageCellsAreTheirPackedColours)
{
    TempDir dir;
    Grid g;
    const std::string rgb = dir / "rgb.tif";
    MakeRaster(rgb, Kind::Rgb, g);
    Host host;
    // Red is the low byte of the packed colour: adding 1 raises red (and carries into green at 255).
    Call call{{rgb}, {"img"}, {}, {u"img + 1"}, dir / "out.tif"};
    ASSERT_EQ(RunCalc(host, call), 0u) << VORT::StringUtils::WideToUtf8(host.Log());
    RasterData in, out;
    ASSERT_TRUE(ReadRaster(rgb, in));
    ASSERT_TRUE(ReadRaster(call.output, out));
    ASSERT_GE(out.values.size(), 3u);
    for (size_t i = 0; i < in.values[0].size(); ++i)
    {
        // Red in bits 0 to 7, green in 8 to 15, blue in 16 to 23. For 255, 10, 3 this is 199423;
        // adding 1 gives 199424, which splits into 0, 11, 3. A carry out of blue falls outside the
        // three masks below.
        const uint32_t packed =
            uint32_t(in.values[0][i]) | uint32_t(in.values[1][i]) << 8 | uint32_t(in.values[2][i]) << 16;
        const uint32_t expected = packed + 1;
        ASSERT_EQ(out.values[0][i], double(expected & 0xff)) << i;
        ASSERT_EQ(out.values[1][i], double((expected >> 8) & 0xff)) << i;
        ASSERT_EQ(out.values[2][i], double((expected >> 16) & 0xff)) << i;
    }
}

// A damaged input (a GeoTIFF cut in half, one whose header claims far more cells than its file holds)
// fails the run at once with the host's code and a warning that names the input, and leaves no
// output, read as the reference or through a resampler; cells outside an input's extent still
// have no value without any failure.
TEST(CalculatorRun, DamagedInputsFailTheRunAndLeaveNoOutput)
{
    TempDir dir;
    const std::string good = dir / "good.tif", cut = dir / "cut.tif", offset = dir / "offset.tif";
    Grid g;
    g.columns = 300;
    g.rows = 200;
    MakeRaster(good, Kind::Float32Nodata, g);
    // Untiled and uncompressed, so the file size follows the number of cells and cutting off half
    // of the file takes about half of the cell data with it.
    ASSERT_EQ(RunCommand("gdal_translate -q -co TILED=NO -co COMPRESS=NONE " + good + " " + cut), 0);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    // Another grid (finer cells, shifted): read through a resampler onto the reference's grid.
    ASSERT_EQ(RunCommand("gdalwarp -q -tr 7 7 -co TILED=NO -co COMPRESS=NONE " + good + " " + offset), 0);
    const std::string cutOffset = dir / "cut_offset.tif";
    std::filesystem::copy_file(offset, cutOffset);
    std::filesystem::resize_file(cutOffset, std::filesystem::file_size(cutOffset) / 2);
    // A file of which only its first hundredth is left: its header claims far more cells than
    // the file holds, and the run fails before any output is made instead of passing over them.
    const std::string stub = dir / "stub.tif";
    std::filesystem::copy_file(cut, stub);
    std::filesystem::resize_file(stub, std::filesystem::file_size(good) / 100);
    // damaged is the path that the warning has to name. For two inputs it is the second, so a
    // message that blames the reference would fail the test.
    struct Case
    {
        const char* name;
        std::vector<std::string> paths;
        std::u16string expression;
        std::string damaged;
    };
    const Case cases[] = {
        {"the reference cut in half", {cut}, u"a + 1", cut},
        {"a second input cut in half", {good, cutOffset}, u"a + b", cutOffset},
        {"a file far shorter than its header says", {stub}, u"a * 2", stub},
    };
    Host host;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Call call{c.paths, {"a", "b"}, {}, {c.expression}, dir / "out.tif"};
        // The call lists two aliases; a case with one path keeps just "a", so that aliases and
        // inputs stay equal in number.
        call.aliases.resize(c.paths.size());
        const auto started = std::chrono::steady_clock::now();
        const unsigned r = RunCalc(host, call);
        // A generous limit that still tells a run that ends at the failure from one that works its
        // way through far more cells than the file holds.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 60.0);
        EXPECT_NE(r, 0u);
        EXPECT_FALSE(std::filesystem::exists(call.output));
        // A warning names the damaged input.
        EXPECT_NE(
            VORT::StringUtils::WideToUtf8(host.Log()).find("input \"" + c.damaged + "\" could not be read"),
            std::string::npos)
            << VORT::StringUtils::WideToUtf8(host.Log());
    }
    // The same second input whole: its cells outside the reference have no value, and the run
    // answers 0.
    Call whole{{good, offset}, {"a", "b"}, {}, {u"a + b"}, dir / "whole.tif"};
    // The counterpart to the second case: the same resampled read with an undamaged file must
    // succeed, which ties the failure above to the damage and not to the other grid.
    EXPECT_EQ(RunCalc(host, whole), 0u);
    EXPECT_TRUE(std::filesystem::exists(whole.output));
}

namespace
{
// Runs a Python script with GDAL's bindings and numpy imported.
int Numpy(const std::string& script)
{
    // The script stands inside double quotes on the command line, so it must use single quotes for
    // its own strings. The line break after the imports ends that statement, which lets a script
    // begin with any Python statement.
    return RunCommand(kPython + " -c \"from osgeo import gdal;import numpy as np\n" + script + "\"");
}

// The script that writes numpy's reference raster: per band a value and a validity, numpy
// expressions over the arrays defined before; the grid of `like`, the given GDAL type, the
// validity in a mask.
std::string WriteReference(const std::string& like, const std::string& out, const std::string& type,
                           const std::vector<std::pair<std::string, std::string>>& bands)
{
    // Real bands mark their empty cells with NaN, each band its own; an integer band (one band
    // only) keeps them in the mask.
    const bool real = type.rfind("Float", 0) == 0;
    // Just the size and the geotransform are taken over from `like`, which is what ExpectSameCells
    // compares besides the cells. The line break at the end separates this from the statements per
    // band.
    std::string s = "r=gdal.Open('" + like + "');o=gdal.GetDriverByName('GTiff').Create('" + out +
                    "',r.RasterXSize,r.RasterYSize," + std::to_string(bands.size()) + ",gdal.GDT_" + type +
                    ");o.SetGeoTransform(r.GetGeoTransform())\n";
    // One mask for the whole dataset, made before the bands that write into it.
    if (!real)
        s += "o.CreateMaskBand(gdal.GMF_PER_DATASET)\n";
    for (size_t b = 0; b < bands.size(); ++b)
    {
        const std::string band = "o.GetRasterBand(" + std::to_string(b + 1) + ")";
        // v and m are set anew for each band. The conversion to float64 keeps integer arithmetic
        // out of the values until they are written in the band's type.
        s += "v=np.asarray(" + bands[b].first + ",dtype=np.float64);m=np.asarray(" + bands[b].second + ")\n";
        if (real)
            s += band + ".SetNoDataValue(float('nan'));" + band + ".WriteArray(np.where(m,v,np.nan))\n";
        else
            s += band + ".WriteArray(np.where(m,v,0));" + band +
                 ".GetMaskBand().WriteArray((m*255).astype(np.uint8))\n";
    }
    // Dropping the last reference closes the dataset and writes it out; the file is read by
    // another process next.
    return s + "o=None\n";
}
// Runs the calculator and numpy (`load` defines the arrays, `bands` the reference's value and
// validity per band) and compares the cells; `call.output` is ours, numpy's goes beside it.
void ExpectNumpyCells(Host& host, const Call& call, const std::string& load, const std::string& type,
                      const std::vector<std::pair<std::string, std::string>>& bands, double tolerance,
                      const std::string& what)
{
    const std::string theirs = call.output + ".numpy.tif";
    ASSERT_EQ(RunCalc(host, call), 0u) << what;
    // The reference takes its grid from the reference input, so this helper suits calls without a
    // window or a union, where the output has that same grid.
    ASSERT_EQ(Numpy(load + WriteReference(call.paths[call.reference], theirs, type, bands)), 0) << what;
    ExpectSameCells(call.output, theirs, tolerance, what);
}
} // namespace

// NaN cells of an input on another grid (Float32, no nodata value) have no value, as they have
// when read directly: isnull finds them and a comparison leaves them empty. numpy computes the
// same cells on the input warped onto the reference grid by gdalwarp (nearest cell).
TEST(CalculatorCells, NanHolesOnAnotherGridHaveNoValue)
{
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif", c = dir / "c.tif", cw = dir / "cw.tif";
    MakeRaster(a, Kind::Float32Nodata, g);
    // 260 x 170 cells of 12 from 1003, 9005 reach x 4123 and y 6965, past the cell centres of a on
    // each side, so the gaps come from the NaN patches and not from the extent. The patches, 9
    // rows by 11 columns, empty about a quarter of the cells.
    ASSERT_EQ(Numpy("d=gdal.GetDriverByName('GTiff').Create('" + c +
                    "',260,170,1,gdal.GDT_Float32);d.SetGeoTransform((1003,12,0,9005,0,-12));"
                    "d.SetProjection(gdal.Open('" +
                    a +
                    "').GetProjection());v=np.fromfunction(lambda r,k:20+(r*7+k*3)%90,(170,260));"
                    "v[(np.arange(170)[:,None]//9+np.arange(260)[None,:]//11)%4==0]=np.nan;"
                    "d.GetRasterBand(1).WriteArray(v);d=None"),
              0);
    ASSERT_EQ(
        RunCommand("gdalwarp -q -overwrite -r near -et 0 -te 1000 7000 4000 9000 -tr 10 10 -srcnodata nan "
                   "-dstnodata nan " +
                   c + " " + cw),
        0);
    // va and vc say where a and the warped c have values. They are kept apart because the formulas
    // below need different combinations of them.
    const std::string load = "a=gdal.Open('" + a + "').ReadAsArray().astype(np.float64);c=gdal.Open('" + cw +
                             "').ReadAsArray().astype(np.float64);va=a!=-9999;vc=~np.isnan(c)\n";
    // isnull answers in each cell, so its reference is valid throughout; the comparison is empty
    // where c is, and the sum needs both inputs. nan_to_num just gives the empty cells some
    // number, which the validity then removes.
    const struct
    {
        const char* expression;
        std::string value, valid;
    } cases[] = {
        {"isnull(c)", "~vc", "np.ones(c.shape,bool)"},
        {"c > 50", "np.nan_to_num(c)>50", "vc"},
        {"c * 2 + a", "np.nan_to_num(c)*2+a", "vc&va"},
    };
    Host host;
    int i = 0;
    for (const auto& k : cases)
    {
        const Call call{
            {a, c}, {"a", "c"}, {}, {U(k.expression)}, dir / ("ours" + std::to_string(i++) + ".tif")};
        ExpectNumpyCells(host, call, load, "Float64", {{k.value, k.valid}}, 1e-6, k.expression);
    }
}

// A valid result never reads back as empty: a Byte output of values above 255 holds 255, an
// Int16 or Float32 output of -32768 holds -32768, a several-band Float32 output of -9999 (the
// reference's nodata value) holds -9999; a Float64 output holds the double result; a Float32
// output of results past its range holds its ends. numpy gives
// the cells (GDAL's conversion: round half up, saturate).
TEST(CalculatorCells, ValidResultsAtTheOutputsNodataValueAndInDoublePrecision)
{
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif", s = dir / "s.tif", two = dir / "two.tif";
    MakeRaster(a, Kind::Float32Nodata, g);
    MakeTwoBand(two, g);
    // An Int16 raster whose nodata value is the type's lowest.
    MakeRaster(s, Kind::Int16, g);
    // Opened for update with the 1. This makes -32768 both the lowest value of the type and the
    // input's mark for an empty cell, which is the clash the Int16 case needs.
    ASSERT_EQ(Numpy("d=gdal.Open('" + s + "',1);d.GetRasterBand(1).SetNoDataValue(-32768);d=None"), 0);
    // t holds both bands of the two-band raster, band first, so t[0] is band 1. s has no validity
    // array because its references count each cell as valid.
    const std::string load = "a=gdal.Open('" + a +
                             "').ReadAsArray().astype(np.float64);va=a!=-9999;s=gdal.Open('" + s +
                             "').ReadAsArray().astype(np.float64);t=gdal.Open('" + two +
                             "').ReadAsArray().astype(np.float64);vt=t!=-9999\n";
    // Multiplying by 0 and adding a constant puts one chosen value into each valid cell while
    // empty cells stay empty. 1e300 lies beyond a Float32, which ends near 3.4e38, so numpy's
    // reference is clipped to the two ends of that type.
    const struct
    {
        const char* name;
        std::vector<std::u16string> expressions;
        std::string input;
        uint32_t dataType; // 0: the calculator's default (Float32)
        std::string type;  // of numpy's reference
        std::vector<std::pair<std::string, std::string>> bands;
    } cases[] = {
        {"Byte", {u"a * 2"}, a, 30, "Byte", {{"np.clip(np.floor(a*2+0.5),0,255)", "va"}}},
        {"Int16", {u"a * 0 - 32768"}, s, 41, "Int16", {{"s*0-32768", "np.ones(s.shape,bool)"}}},
        {"Float32 from an Int16 reference",
         {u"a * 0 - 32768"},
         s,
         0,
         "Float32",
         {{"s*0-32768", "np.ones(s.shape,bool)"}}},
        {"Float64", {u"a / 3"}, a, 52, "Float64", {{"a/3", "va"}}},
        // A result past a Float32 band's range is brought to its nearest end, as in the integer
        // bands, where it used to be written as an infinity.
        {"Float32 of results past its ends",
         {u"a * 0 + 1e300", u"a * 0 - 1e300"},
         two,
         51,
         "Float32",
         {{"np.clip(t[0]*0+1e300,np.finfo(np.float32).min,np.finfo(np.float32).max)", "vt[0]"},
          {"np.clip(t[1]*0-1e300,np.finfo(np.float32).min,np.finfo(np.float32).max)", "vt[1]"}}},
        {"two Float32 bands",
         {u"a[0] * 0 - 9999", u"a[1]"},
         two,
         0,
         "Float32",
         {{"t[0]*0-9999", "vt[0]"}, {"t[1]", "vt[1]"}}},
    };
    Host host;
    int i = 0;
    for (const auto& k : cases)
    {
        Call call{{k.input}, {"a"}, {}, k.expressions, dir / ("ours" + std::to_string(i++) + ".tif")};
        // A 0 in the table means that no type is asked for, so the calculator picks it and the
        // name checked below is its default.
        call.explicitDataType = k.dataType != 0;
        call.dataType = k.dataType;
        // Every value exact: Float64 to the last bit, the others as the type holds them.
        ExpectNumpyCells(host, call, load, k.type, k.bands, 0.0, k.name);
        RasterData o;
        ASSERT_TRUE(ReadRaster(call.output, o));
        // Equal values do not show the band type, since ExpectSameCells compares both sides as
        // doubles; the type is checked by its name here.
        EXPECT_EQ(GDALGetDataTypeName(o.types[0]), k.type) << k.name;
    }
}

// An expression over an input of two bands cannot fill the third band of a three-band output:
// refused with the band-index code, where band 3 used to repeat band 1.
TEST(CalculatorCells, OutputBandsPastAnInputsBandsAreRefused)
{
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif", two = dir / "two.tif", three = dir / "three.tif";
    MakeRaster(a, Kind::Float32Nodata, g);
    MakeTwoBand(two, g);
    // Takes the one band three times, which gives a reference of three bands on the same grid.
    ASSERT_EQ(RunCommand("gdal_translate -q -b 1 -b 1 -b 1 " + a + " " + three), 0);
    Host host;
    // The first input is the reference and leads to three output bands, while m has two. No band
    // index is written in the expression, yet the code is the one for an index beyond the input.
    Call call{{three, two}, {"r", "m"}, {}, {u"r + m"}, dir / "out.tif"};
    EXPECT_EQ(RunCalc(host, call), 20010u);
    EXPECT_FALSE(std::filesystem::exists(call.output));
    EXPECT_NE(host.Log().find(u"band"), std::u16string::npos) << VORT::StringUtils::WideToUtf8(host.Log());
    // A single-band input serves every band, and an input of as many bands as the output fills
    // each with its own.
    call.paths = {three, a};
    call.aliases = {"r", "m"};
    EXPECT_EQ(RunCalc(host, call), 0u);
    RasterData o;
    ASSERT_TRUE(ReadRaster(call.output, o));
    EXPECT_EQ(o.values.size(), 3u);
}

// What went wrong in an expression is said with the code's text: the word that names nothing
// (a misspelt alias, a grid value or statistic without its brackets) and the formula compiler's
// own failure text with its position.
TEST(CalculatorMessages, FailuresNameTheirCause)
{
    TempDir dir;
    Grid g;
    const std::string a = dir / "a.tif";
    MakeRaster(a, Kind::Float32Nodata, g);
    // `said` is a part of the expected message. Characters count from 1 in the expression as
    // written: in "dem + 2 * rmean(dme)" ten characters stand before rmean and six more up to its
    // bracket, so dme is at 17.
    const struct
    {
        const char16_t* expression;
        const char16_t* said;
    } cases[] = {
        {u"dme * 2", u"\"dme\" (character 1) is not an input alias"},
        {u"dem + 2 * rmean(dme)", u"\"dme\" (character 17) is not an input alias"},
        {u"GetCols - 7 + dem * 0", u"\"GetCols\" (character 1) needs its brackets"},
        {u"1 + Rmax", u"\"Rmax\" (character 5) needs its brackets"},
        {u"sin(dem", u"Unmatched parentheses at character"},
        {u"dem * * 2", u"at character"},
    };
    Host host;
    for (const auto& c : cases)
    {
        Call call{{a}, {"dem"}, {}, {c.expression}, dir / "out.tif"};
        // The cases share one code, so the code alone would not tell the causes apart; the text in
        // the log has to.
        EXPECT_EQ(RunCalc(host, call), 30006u) << VORT::StringUtils::WideToUtf8(c.expression);
        const std::u16string log = host.Log();
        EXPECT_NE(log.find(c.said), std::u16string::npos)
            << VORT::StringUtils::WideToUtf8(c.expression) << "\n"
            << VORT::StringUtils::WideToUtf8(log);
        EXPECT_FALSE(std::filesystem::exists(call.output));
    }
}
