// 64-bit integer outputs: GDAL's GeoTIFF driver writes and reads Int64 and UInt64 (though its list
// of creation types leaves them out), so merge, resample and clip write them, and the extreme
// values of the types come back exactly; cells equal to an input's nodata value stay empty and no
// other cell does. Merge rules and calculator expressions that only pick, count, copy or compare
// values keep every bit; those that compute in doubles refuse values a double would change.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "ProcessingTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "processing/inspect/PolygonInspection.h"
#include "processing/run/HostLibrary.h"
#include "tests/support/ToolRuns.h"
#include "vort/system/StringUtils.h"

using namespace ptest;

namespace
{
constexpr int kTinyColumns = 4, kTinyRows = 3;

// A GeoTIFF of kTinyRows rows of `bands` bands of `type` whose rows each hold `row` (as 64-bit
// values of that type), west edge at x, 10 m cells; `nodata` set through GDAL's 64-bit setters.
template <class T>
void Make(const std::string& path, GDALDataType type, const std::vector<T>& row, double x,
          const T* nodata = nullptr, int bands = 1)
{
    GDALAllRegister();
    const int columns = static_cast<int>(row.size());
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path.c_str(), columns, kTinyRows, bands, type, nullptr);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {x, 10, 0, 30, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    std::vector<T> cells;
    for (int r = 0; r < kTinyRows; ++r)
        cells.insert(cells.end(), row.begin(), row.end());
    const GDALDataType buffer = std::is_same_v<T, int64_t>    ? GDT_Int64
                                : std::is_same_v<T, uint64_t> ? GDT_UInt64
                                : std::is_same_v<T, int16_t>  ? GDT_Int16
                                : std::is_same_v<T, int32_t>  ? GDT_Int32
                                : std::is_same_v<T, double>   ? GDT_Float64
                                                              : GDT_UInt32;
    for (int b = 1; b <= bands; ++b)
    {
        GDALRasterBand* band = ds->GetRasterBand(b);
        ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, columns, kTinyRows, cells.data(), columns, kTinyRows, buffer,
                                 0, 0),
                  CE_None);
        if (nodata && std::is_same_v<T, int64_t>)
            band->SetNoDataValueAsInt64(static_cast<int64_t>(*nodata));
        if (nodata && std::is_same_v<T, uint64_t>)
            band->SetNoDataValueAsUInt64(static_cast<uint64_t>(*nodata));
    }
    GDALClose(ds);
}

struct Read
{
    GDALDataType type = GDT_Unknown;
    std::vector<uint64_t> bits; // every cell's value as the bits of its 64-bit form
    std::vector<uint8_t> valid; // GDAL's mask
    bool hasNodata = false;
};

Read ReadBack(const std::string& path, int bandNumber = 1)
{
    Read r;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds)
        return r;
    if (bandNumber > ds->GetRasterCount())
    {
        GDALClose(ds);
        return r;
    }
    GDALRasterBand* band = ds->GetRasterBand(bandNumber);
    r.type = band->GetRasterDataType();
    const int columns = ds->GetRasterXSize(), rows = ds->GetRasterYSize();
    r.bits.resize(size_t(columns) * rows);
    r.valid.resize(r.bits.size());
    const GDALDataType as = r.type == GDT_UInt64 ? GDT_UInt64 : GDT_Int64;
    EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, columns, rows, r.bits.data(), columns, rows, as, 0, 0), CE_None);
    EXPECT_EQ(band->GetMaskBand()->RasterIO(GF_Read, 0, 0, columns, rows, r.valid.data(), columns, rows,
                                            GDT_Byte, 0, 0),
              CE_None);
    int has = 0;
    band->GetNoDataValue(&has);
    r.hasNodata = has != 0;
    GDALClose(ds);
    return r;
}

template <class T> std::vector<uint64_t> Bits(const std::vector<T>& values)
{
    std::vector<uint64_t> bits;
    for (T v : values)
        bits.push_back(static_cast<uint64_t>(
            static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(v)));
    return bits;
}

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min(),
                  kInt64Max = std::numeric_limits<int64_t>::max();
constexpr uint64_t kUInt64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kTwoTo52 = int64_t(1) << 52, kTwoTo53 = int64_t(1) << 53;

// What a band should hold: every row these values (as their 64-bit bits, every cell with a
// value); or, when `refused`, the run gives result 30090 and no output at all.
struct WideAnswer
{
    bool refused = false;
    std::vector<uint64_t> row;
};

// Runs the tool and checks output band k + 1 against answer k.
void ExpectWideAnswers(const std::string& args, const std::string& output, GDALDataType type,
                       const std::vector<WideAnswer>& expected)
{
    std::filesystem::remove(output);
    std::string printed;
    const int status = KXTestSupport::RunToolPrinting(args, printed);
    if (expected.size() == 1 && expected[0].refused)
    {
        EXPECT_NE(status, 0) << printed;
        EXPECT_NE(printed.find("30090"), std::string::npos) << printed;
        EXPECT_FALSE(std::filesystem::exists(output));
        return;
    }
    ASSERT_EQ(status, 0) << printed;
    for (size_t k = 0; k < expected.size(); ++k)
    {
        SCOPED_TRACE("band " + std::to_string(k + 1));
        const Read out = ReadBack(output, static_cast<int>(k + 1));
        const std::vector<uint64_t>& row = expected[k].row;
        EXPECT_EQ(out.type, type);
        ASSERT_EQ(out.bits.size(), row.size() * kTinyRows);
        for (int r = 0; r < kTinyRows; ++r)
            EXPECT_EQ(std::vector<uint64_t>(out.bits.begin() + r * row.size(),
                                            out.bits.begin() + (r + 1) * row.size()),
                      row)
                << "row " << r;
        EXPECT_EQ(std::count(out.valid.begin(), out.valid.end(), 0), 0);
    }
}

void ExpectWideAnswer(const std::string& args, const std::string& output, GDALDataType type,
                      const WideAnswer& expected)
{
    ExpectWideAnswers(args, output, type, {expected});
}

// The answer of a rule that picks or counts, cell by cell, from the integers themselves.
template <class T>
WideAnswer Picked(const std::string& method, const std::vector<T>& a, const std::vector<T>& b)
{
    WideAnswer answer;
    for (size_t i = 0; i < a.size(); ++i)
        answer.row.push_back(Bits(std::vector<T>{method == "priority"  ? b[i]
                                                 : method == "minimum" ? std::min(a[i], b[i])
                                                 : method == "maximum" ? std::max(a[i], b[i])
                                                                       : T(2)})[0]);
    return answer;
}

// The answer of an expression, cell by cell, from the integers themselves; null: refused.
template <class T>
WideAnswer Evaluated(const std::function<T(T, T)>& expression, const std::vector<T>& a,
                     const std::vector<T>& b)
{
    WideAnswer answer;
    answer.refused = !expression;
    for (size_t i = 0; expression && i < a.size(); ++i)
        answer.row.push_back(Bits(std::vector<T>{expression(a[i], b[i])})[0]);
    return answer;
}

// Rows of extreme values of each 64-bit type, in two inputs: neighbours the doubles cannot tell
// apart, the ends of the types, 2^53 and the integer after it, and small numbers.
const std::vector<int64_t> kSignedA = {kInt64Max, -kInt64Max, kTwoTo53 + 1, kInt64Min, 5},
                           kSignedB = {kInt64Max - 1, kInt64Min, kTwoTo53, kInt64Min + 1, 9};
const std::vector<uint64_t> kUnsignedA = {kUInt64Max, uint64_t(kTwoTo53) + 1, 0, kUInt64Max - 1, 5},
                            kUnsignedB = {kUInt64Max - 1, uint64_t(kTwoTo53), 1, kUInt64Max, 9};
} // namespace

TEST(WideIntegers, ExtremeValuesRoundTripThroughMergeResampleAndClip)
{
    TempDir dir;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();
    const std::vector<int16_t> shorts = {-32768, 32767, 0, 1};
    const std::vector<uint32_t> longs = {0, 4294967295u, 7, 1};
    const std::vector<int64_t> signedRow = {kMin + 1, kMax, kMin, 5};
    const std::vector<uint64_t> unsignedRow = {0, kUMax, kUMax - 1, 5};
    Make(dir / "i16.tif", GDT_Int16, shorts, 0);
    Make(dir / "u32.tif", GDT_UInt32, longs, 40);
    Make(dir / "i64.tif", GDT_Int64, signedRow, 0);
    Make(dir / "u64.tif", GDT_UInt64, unsignedRow, 0);
    Make(dir / "i64nodata.tif", GDT_Int64, signedRow, 0, &kMin);
    Make(dir / "u64nodata.tif", GDT_UInt64, unsignedRow, 0, &unsignedRow[2]);

    // An Int16 and a UInt32 side by side: the type that holds both is Int64.
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " merge " + (dir / "merged.tif") + " GTiff " +
                         (dir / "i16.tif") + " " + (dir / "u32.tif") + " --quiet"),
              0);
    Read merged = ReadBack(dir / "merged.tif");
    EXPECT_EQ(merged.type, GDT_Int64);
    std::vector<uint64_t> both = Bits(shorts);
    for (uint64_t b : Bits(longs))
        both.push_back(b);
    ASSERT_EQ(merged.bits.size(), both.size() * kTinyRows);
    for (int r = 0; r < kTinyRows; ++r)
        EXPECT_EQ(std::vector<uint64_t>(merged.bits.begin() + r * both.size(),
                                        merged.bits.begin() + (r + 1) * both.size()),
                  both);

    const struct
    {
        const char* name;
        const char* input;
        GDALDataType type;
        std::vector<uint64_t> row;
        int emptyColumn; // the column whose value is the nodata value, -1 for none
    } cases[] = {
        {"Int64", "i64.tif", GDT_Int64, Bits(signedRow), -1},
        {"UInt64", "u64.tif", GDT_UInt64, Bits(unsignedRow), -1},
        {"Int64 with nodata", "i64nodata.tif", GDT_Int64, Bits(signedRow), 2},
        {"UInt64 with nodata", "u64nodata.tif", GDT_UInt64, Bits(unsignedRow), 2},
    };
    for (const auto& c : cases)
        for (const std::string operation :
             {"resample IN OUT GTiff 10 10 nearest", "clip IN OUT GTiff 0 0 40 30"})
        {
            SCOPED_TRACE(std::string(c.name) + ": " + operation);
            std::string command = operation;
            command.replace(command.find("IN"), 2, dir / c.input);
            command.replace(command.find("OUT"), 3, dir / "out.tif");
            ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " " + command + " --quiet"), 0);
            const Read out = ReadBack(dir / "out.tif");
            EXPECT_EQ(out.type, c.type);
            ASSERT_EQ(out.bits.size(), size_t(kTinyColumns * kTinyRows));
            for (int i = 0; i < kTinyColumns * kTinyRows; ++i)
            {
                const int column = i % kTinyColumns;
                EXPECT_EQ(out.valid[i] != 0, column != c.emptyColumn) << "cell " << i;
                if (column != c.emptyColumn)
                {
                    EXPECT_EQ(out.bits[i], c.row[column]) << "cell " << i;
                }
            }
            // Empty cells live in the mask: no nodata value stands for them that a double could
            // have moved onto a value some cell holds.
            EXPECT_FALSE(out.hasNodata);
        }
}

// Every merge rule over the extreme values of Int64, and over those of UInt64 the rules whose
// work depends on the type (comparisons, the refusal of its top value): the rules that pick or
// count keep every bit, the ones that compute (and an offset, which is added in doubles) refuse
// the values a double would change, with result 30090 and no output, where they used to write
// changed values with result 0.
TEST(WideIntegerMerge, RulesThatPickKeepExtremeValuesWholeAndRulesThatComputeRefuseThem)
{
    TempDir dir;
    Make(dir / "sa.tif", GDT_Int64, kSignedA, 0);
    Make(dir / "sb.tif", GDT_Int64, kSignedB, 0);
    Make(dir / "ua.tif", GDT_UInt64, kUnsignedA, 0);
    Make(dir / "ub.tif", GDT_UInt64, kUnsignedB, 0);
    const std::string out = dir / "merged.tif";
    const auto merge = [&](const std::string& a, const std::string& b, const std::string& options)
    { return "merge " + out + " GTiff " + (dir / a) + " " + (dir / b) + " " + options; };
    for (const std::string method :
         {"priority", "minimum", "maximum", "count", "mean", "sum", "median", "midrange"})
    {
        SCOPED_TRACE(method);
        const bool picks =
            method == "priority" || method == "minimum" || method == "maximum" || method == "count";
        const WideAnswer refused{true, {}};
        ExpectWideAnswer(merge("sa.tif", "sb.tif", "--method=" + method), out, GDT_Int64,
                         picks ? Picked(method, kSignedA, kSignedB) : refused);
        // UInt64 shares the rules' code with Int64 but for its comparisons and its top value.
        if (method == "minimum" || method == "maximum" || method == "mean")
            ExpectWideAnswer(merge("ua.tif", "ub.tif", "--method=" + method), out, GDT_UInt64,
                             picks ? Picked(method, kUnsignedA, kUnsignedB) : refused);
    }
    // An offset takes the values through doubles; the count, which offsets do not change, stays whole.
    ExpectWideAnswer(merge("sa.tif", "sb.tif", "--method=priority --offsets=0,1"), out, GDT_Int64,
                     WideAnswer{true, {}});
    ExpectWideAnswer(merge("sa.tif", "sb.tif", "--method=count --offsets=0,1"), out, GDT_Int64,
                     Picked("count", kSignedA, kSignedB));
}

// Below 2^53 a double holds every integer: the rules that compute take 64-bit values there exactly
// (values a float would round; odd ones between 2^52 and 2^53, which GDAL's own conversion of a
// double moves, included), offsets too; a sum that passes 2^53 is refused though each of its
// values lies below.
TEST(WideIntegerMerge, RulesComputeIntegersBelowTwoTo53Exactly)
{
    TempDir dir;
    const std::vector<int64_t> c = {kTwoTo52 / 2 + 1, -7, 100, 1}, d = {kTwoTo52 - 1, -9, 102, 3};
    Make(dir / "c.tif", GDT_Int64, c, 0);
    Make(dir / "d.tif", GDT_Int64, d, 0);
    Make(dir / "e.tif", GDT_Int64, std::vector<int64_t>{kTwoTo52 + kTwoTo52 / 2}, 0);
    const std::string out = dir / "merged.tif";
    const auto answer = [&](const std::function<int64_t(int64_t, int64_t)>& rule)
    { return Evaluated<int64_t>(rule, c, d); };
    const struct
    {
        std::string options;
        std::string inputs;
        WideAnswer expected;
    } cases[] = {
        {"--method=sum", "c.tif d.tif", answer([](int64_t x, int64_t y) { return x + y; })},
        {"--method=priority --offsets=5,2", "c.tif d.tif", answer([](int64_t, int64_t y) { return y + 2; })},
        {"--method=sum", "e.tif d.tif", WideAnswer{true, {}}},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.options + " " + k.inputs);
        const std::string first = k.inputs.substr(0, k.inputs.find(' ')),
                          second = k.inputs.substr(k.inputs.find(' ') + 1);
        ExpectWideAnswer("merge " + out + " GTiff " + (dir / first) + " " + (dir / second) + " " + k.options,
                         out, GDT_Int64, k.expected);
    }
}

// `calc --keep-types` over Int64 and UInt64 inputs: expressions that only copy, choose or compare
// keep every bit (2^53 + 1 stays itself and differs from 2^53, whole-number literals included),
// one output band each; an expression that computes refuses the values a double would change,
// with result 30090 and no output; below 2^53 it computes exactly.
TEST(WideIntegerCalculator, CopiesAndComparesWholeAndRefusesToComputeBeyondTwoTo53)
{
    using Signed = std::function<int64_t(int64_t, int64_t)>;
    using Unsigned = std::function<uint64_t(uint64_t, uint64_t)>;
    const struct
    {
        std::string expression;
        Signed whenSigned;
        Unsigned whenUnsigned;
    } cases[] = {
        {"a", [](int64_t a, int64_t) { return a; }, [](uint64_t a, uint64_t) { return a; }},
        {"b", [](int64_t, int64_t b) { return b; }, [](uint64_t, uint64_t b) { return b; }},
        {"a > b", [](int64_t a, int64_t b) { return int64_t(a > b); },
         [](uint64_t a, uint64_t b) { return uint64_t(a > b); }},
        {"a = b", [](int64_t a, int64_t b) { return int64_t(a == b); },
         [](uint64_t a, uint64_t b) { return uint64_t(a == b); }},
        {"a <> b", [](int64_t a, int64_t b) { return int64_t(a != b); },
         [](uint64_t a, uint64_t b) { return uint64_t(a != b); }},
        {"a = 9007199254740993", [](int64_t a, int64_t) { return int64_t(a == kTwoTo53 + 1); },
         [](uint64_t a, uint64_t) { return uint64_t(a == uint64_t(kTwoTo53) + 1); }},
        {"cond(a > 5, a, b)", [](int64_t a, int64_t b) { return a > 5 ? a : b; },
         [](uint64_t a, uint64_t b) { return a > 5 ? a : b; }},
        {"max(a, b)", [](int64_t a, int64_t b) { return std::max(a, b); },
         [](uint64_t a, uint64_t b) { return std::max(a, b); }},
        {"min(a, b)", [](int64_t a, int64_t b) { return std::min(a, b); },
         [](uint64_t a, uint64_t b) { return std::min(a, b); }},
        // The negation of the type's lowest value lies past its end, which it takes.
        {"-a", [](int64_t a, int64_t) { return a == kInt64Min ? kInt64Max : -a; },
         [](uint64_t, uint64_t) { return uint64_t(0); }},
    };
    const int bands = static_cast<int>(std::size(cases));
    TempDir dir;
    // Input a has one band per expression (expression k reads band k), b one band for all.
    Make(dir / "sa.tif", GDT_Int64, kSignedA, 0, static_cast<const int64_t*>(nullptr), bands);
    Make(dir / "sb.tif", GDT_Int64, kSignedB, 0);
    Make(dir / "ua.tif", GDT_UInt64, kUnsignedA, 0, static_cast<const uint64_t*>(nullptr), bands);
    Make(dir / "ub.tif", GDT_UInt64, kUnsignedB, 0);
    const std::vector<int64_t> small = {kTwoTo52 / 2 + 1, -7, 100, 1};
    Make(dir / "small.tif", GDT_Int64, small, 0);
    const std::string out = dir / "calc.tif";
    const auto calc =
        [&](const std::vector<std::string>& expressions, const std::string& a, const std::string& b)
    {
        std::string args = "calc " + out + " GTiff '" + expressions[0] + "'";
        for (size_t k = 1; k < expressions.size(); ++k)
            args += " --expr '" + expressions[k] + "'";
        return args + " a=" + (dir / a) + " b=" + (dir / b) + " --keep-types";
    };
    std::vector<std::string> expressions;
    std::vector<WideAnswer> signedAnswers, unsignedAnswers;
    for (const auto& k : cases)
    {
        expressions.push_back(k.expression);
        signedAnswers.push_back(Evaluated<int64_t>(k.whenSigned, kSignedA, kSignedB));
        unsignedAnswers.push_back(Evaluated<uint64_t>(k.whenUnsigned, kUnsignedA, kUnsignedB));
    }
    ExpectWideAnswers(calc(expressions, "sa.tif", "sb.tif"), out, GDT_Int64, signedAnswers);
    ExpectWideAnswers(calc(expressions, "ua.tif", "ub.tif"), out, GDT_UInt64, unsignedAnswers);

    const WideAnswer refused{true, {}};
    ExpectWideAnswer(calc({"a + 0"}, "sb.tif", "sb.tif"), out, GDT_Int64, refused);
    ExpectWideAnswer(calc({"a * b"}, "ub.tif", "ub.tif"), out, GDT_UInt64, refused);
    // Below 2^53 the same arithmetic is exact (an odd result above 2^52 included); a result that
    // reaches 2^53 is refused.
    ExpectWideAnswer(calc({"a * 3"}, "small.tif", "small.tif"), out, GDT_Int64,
                     Evaluated<int64_t>([](int64_t a, int64_t) { return a * 3; }, small, small));
    ExpectWideAnswer(calc({"a * 4"}, "small.tif", "small.tif"), out, GDT_Int64, refused);

    // Into a band of reals (a named Float64, or the default Float32) an expression that computes
    // reads the 64-bit cells through doubles just the same: 2^53 + 1 + 1 came out as 2^53 with
    // result 0. Refused where a double would change a cell read; exact below 2^53.
    const auto calcInto = [&](const std::string& input, const std::string& dataType)
    { return "calc " + out + " GTiff 'a + 1' a=" + (dir / input) + dataType; };
    const auto plusOne = [](int64_t a, int64_t) { return a + 1; };
    ExpectWideAnswer(calcInto("sa.tif", " --data-type Float64"), out, GDT_Float64, refused);
    ExpectWideAnswer(calcInto("ub.tif", ""), out, GDT_Float32, refused);
    ExpectWideAnswer(calcInto("small.tif", " --data-type Float64"), out, GDT_Float64,
                     Evaluated<int64_t>(plusOne, small, small));
}

namespace
{
// Clears column `column` of every row in a new internal mask of the raster, as the engine keeps
// the empty cells of 64-bit bands.
void MaskColumn(const std::string& path, int column)
{
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    ASSERT_TRUE(ds);
    CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
    const CPLErr made = ds->CreateMaskBand(GMF_PER_DATASET);
    CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
    ASSERT_EQ(made, CE_None);
    const int columns = ds->GetRasterXSize();
    std::vector<uint8_t> mask(size_t(columns) * kTinyRows, 255);
    for (int r = 0; r < kTinyRows; ++r)
        mask[size_t(r) * columns + column] = 0;
    ASSERT_EQ(ds->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Write, 0, 0, columns, kTinyRows, mask.data(),
                                                            columns, kTinyRows, GDT_Byte, 0, 0),
              CE_None);
}
} // namespace

// Inputs whose empty cells live in an internal mask (as the engine writes 64-bit bands): merge by
// priority, minimum and maximum, nearest resampling and nearest reprojection keep every bit of
// the other cells, where they used to take them through doubles (2^63 - 1 became -2^63, 2^53 + 1
// became 2^53) with result 0. Which source cell each output cell takes comes from the same run
// over a twin of small column numbers, which doubles hold exactly.
TEST(WideIntegerMasks, CellsBesideAMaskKeepEveryBit)
{
    TempDir dir;
    const std::string out = dir / "out.tif";
    Make(dir / "sa.tif", GDT_Int64, kSignedA, 0);
    Make(dir / "sb.tif", GDT_Int64, kSignedB, 0);
    Make(dir / "ua.tif", GDT_UInt64, kUnsignedA, 0);
    Make(dir / "ub.tif", GDT_UInt64, kUnsignedB, 0);
    std::vector<int16_t> columns(kSignedA.size());
    for (size_t c = 0; c < columns.size(); ++c)
        columns[c] = int16_t(c + 1);
    Make(dir / "twin.tif", GDT_Int16, columns, 0);
    constexpr int kMaskedInA = 1, kMaskedInB = 3;
    for (const char* name : {"sa.tif", "ua.tif", "twin.tif"})
        MaskColumn(dir / name, kMaskedInA);
    for (const char* name : {"sb.tif", "ub.tif"})
        MaskColumn(dir / name, kMaskedInB);

    // Merges: a cell empty in one input takes the other's value.
    const auto merged = [&](const std::string& method, const auto& a, const auto& b)
    {
        WideAnswer answer = Picked(method, a, b);
        answer.row[kMaskedInA] = Bits(b)[kMaskedInA];
        answer.row[kMaskedInB] = Bits(a)[kMaskedInB];
        return answer;
    };
    for (const std::string method : {"priority", "minimum", "maximum"})
    {
        SCOPED_TRACE(method);
        ExpectWideAnswer("merge " + out + " GTiff " + (dir / "sa.tif") + " " + (dir / "sb.tif") +
                             " --method=" + method,
                         out, GDT_Int64, merged(method, kSignedA, kSignedB));
        ExpectWideAnswer("merge " + out + " GTiff " + (dir / "ua.tif") + " " + (dir / "ub.tif") +
                             " --method=" + method,
                         out, GDT_UInt64, merged(method, kUnsignedA, kUnsignedB));
    }

    // One input on another grid: every output cell is the source cell the twin's run names, and
    // empty where the twin's is.
    const struct
    {
        const char* input;
        GDALDataType type;
        std::vector<uint64_t> row;
    } inputs[] = {{"sa.tif", GDT_Int64, Bits(kSignedA)}, {"ua.tif", GDT_UInt64, Bits(kUnsignedA)}};
    for (const std::string operation : {"merge OUT GTiff IN", "resample IN OUT GTiff 7 7 nearest",
                                        "reproject IN OUT GTiff EPSG:32632 7 7 nearest"})
    {
        const auto run = [&](const std::string& input, const std::string& output)
        {
            std::string command = operation;
            command.replace(command.find("IN"), 2, dir / input);
            command.replace(command.find("OUT"), 3, output);
            std::string printed;
            EXPECT_EQ(KXTestSupport::RunToolPrinting(command, printed), 0) << printed;
        };
        const std::string twinOut = dir / "twinout.tif";
        run("twin.tif", twinOut);
        const Read twin = ReadBack(twinOut);
        for (const auto& in : inputs)
        {
            SCOPED_TRACE(operation + " " + in.input);
            run(in.input, out);
            const Read read = ReadBack(out);
            EXPECT_EQ(read.type, in.type);
            EXPECT_FALSE(read.hasNodata);
            ASSERT_EQ(read.bits.size(), twin.bits.size());
            size_t valid = 0;
            for (size_t i = 0; i < read.bits.size(); ++i)
            {
                EXPECT_EQ(read.valid[i] != 0, twin.valid[i] != 0) << "cell " << i;
                if (!read.valid[i] || !twin.valid[i])
                    continue;
                ++valid;
                ASSERT_GE(twin.bits[i], 1u);
                ASSERT_LE(twin.bits[i], in.row.size());
                EXPECT_EQ(read.bits[i], in.row[twin.bits[i] - 1]) << "cell " << i;
            }
            EXPECT_GT(valid, 0u);
            EXPECT_LT(valid, read.bits.size()) << "the masked column is empty";
        }
    }
}

// ---- 64-bit cells through the operations that compare, pick or report them ----------------------
// One row of each type's extreme values and neighbours past 2^53, beside an empty cell (nodata 7),
// in every row of the raster. Expectations are the integers themselves (exact integer minima,
// maxima and comparisons) or, where an operation takes values through doubles, its refusal with
// 30090 and no output.
namespace wide_cells
{
constexpr int64_t kEmpty = 7;
const std::vector<int64_t> kSignedRow = {kInt64Min,    kInt64Min + 1,          kTwoTo53, kEmpty,
                                         kTwoTo53 + 1, (int64_t(1) << 62) + 1, kInt64Max};
const std::vector<uint64_t> kUnsignedRow = {0, uint64_t(kTwoTo53) + 1, uint64_t(kEmpty), kUInt64Max};

// The cells of the raster as numpy sees them: every row `row`, the cell equal to 7 empty.
struct Expected
{
    std::vector<uint64_t> bits;
    std::vector<uint8_t> valid;
};

template <class T> Expected Raster(const std::vector<T>& row)
{
    Expected e;
    for (int r = 0; r < kTinyRows; ++r)
        for (T v : row)
        {
            e.bits.push_back(Bits(std::vector<T>{v})[0]);
            e.valid.push_back(v == T(kEmpty) ? 0 : 1);
        }
    return e;
}

// The minimum or maximum of the valid cells of each (2h + 1)-square window, as integers; a window
// without a valid cell is empty.
template <class T> Expected WindowExtreme(const std::vector<T>& row, int h, bool maximum)
{
    const int columns = static_cast<int>(row.size());
    Expected e;
    for (int r = 0; r < kTinyRows; ++r)
        for (int c = 0; c < columns; ++c)
        {
            bool any = false;
            T best = 0;
            for (int y = std::max(0, r - h); y <= std::min(kTinyRows - 1, r + h); ++y)
                for (int x = std::max(0, c - h); x <= std::min(columns - 1, c + h); ++x)
                {
                    const T v = row[size_t(x)];
                    if (v == T(kEmpty))
                        continue;
                    if (!any || (maximum ? v > best : v < best))
                        best = v;
                    any = true;
                }
            e.bits.push_back(any ? Bits(std::vector<T>{best})[0] : 0);
            e.valid.push_back(any ? 1 : 0);
        }
    return e;
}

// GDAL's reading of the output from the file alone against the expectation: the type, every
// cell's validity, and the value of every valid one.
void ExpectCells(const std::string& path, GDALDataType type, const Expected& expected)
{
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    const Read out = ReadBack(path);
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    EXPECT_EQ(out.type, type);
    ASSERT_EQ(out.bits.size(), expected.bits.size());
    for (size_t i = 0; i < out.bits.size(); ++i)
    {
        EXPECT_EQ(out.valid[i] != 0, expected.valid[i] != 0) << "cell " << i;
        if (out.valid[i] && expected.valid[i])
        {
            EXPECT_EQ(out.bits[i], expected.bits[i]) << "cell " << i;
        }
    }
}

struct Inputs
{
    std::string signedPath, unsignedPath;
};

Inputs MakeInputs(const TempDir& dir)
{
    Inputs in{dir / "s.tif", dir / "u.tif"};
    Make(in.signedPath, GDT_Int64, kSignedRow, 0, &kEmpty);
    const uint64_t unsignedEmpty = kEmpty;
    Make(in.unsignedPath, GDT_UInt64, kUnsignedRow, 0, &unsignedEmpty);
    return in;
}

// Each raster of MakeInputs with its type and what numpy reads from it, for the round trips.
struct RoundTrip
{
    const char* name;
    std::string input;
    GDALDataType type;
    Expected expected;
};

std::vector<RoundTrip> RoundTrips(const Inputs& in)
{
    return {{"Int64", in.signedPath, GDT_Int64, Raster(kSignedRow)},
            {"UInt64", in.unsignedPath, GDT_UInt64, Raster(kUnsignedRow)}};
}
} // namespace wide_cells

// A round trip through the native container keeps the empty cells empty (they read as valid
// -2^63 and 18446744073709549568 before) and every other cell whole, as GDAL reads the GeoTIFF
// the native file is copied back into.
TEST(WideIntegerCells, NativeContainerKeepsEmptyCellsAndValues)
{
    using namespace wide_cells;
    TempDir dir;
    const Inputs in = MakeInputs(dir);
    CKXRasterProcessing product;
    const std::vector<RoundTrip> cases = RoundTrips(in);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string mrr = dir / (std::string(c.name) + ".mrr"),
                          back = dir / (std::string(c.name) + ".tif");
        ASSERT_EQ(
            product.Resample(U(c.input).c_str(), U(mrr).c_str(), u"KX_MRR", 10, 10, 0, false, nullptr, 0),
            0u);
        ASSERT_EQ(product.Resample(U(mrr).c_str(), U(back).c_str(), u"GTiff", 10, 10, 0, false, nullptr, 0),
                  0u);
        ExpectCells(back, c.type, c.expected);
    }
}

// A text grid written by exportgrid (both layouts) and read back by importgrid keeps every 64-bit
// integer: 2^53 + 1 and 2^62 + 1 came back as their neighbours (read through a double), the
// types' maxima were refused as past their ends, and the second layout wrote every value through
// a double. GDAL reads the imported GeoTIFF from the file alone.
TEST(WideIntegerCells, TextGridsKeepEveryIntegerBothWays)
{
    using namespace wide_cells;
    TempDir dir;
    const Inputs in = MakeInputs(dir);
    const std::vector<RoundTrip> cases = RoundTrips(in);
    for (const auto& c : cases)
        for (const std::string layout : {"", " --v2"})
        {
            SCOPED_TRACE(std::string(c.name) + layout);
            const std::string text = dir / "grid.txt", back = dir / "back.tif";
            std::filesystem::remove(back);
            std::string printed;
            ASSERT_EQ(KXTestSupport::RunToolPrinting(
                          "exportgrid " + c.input + " " + text + layout + " --quiet", printed),
                      0)
                << printed;
            ASSERT_EQ(
                KXTestSupport::RunToolPrinting("importgrid " + text + " " + back + " GTiff --quiet", printed),
                0)
                << printed;
            ExpectCells(back, c.type, c.expected);
        }
}

// Minimum, maximum and majority of 1 x 1 and 3 x 3 windows are cells of the input, exact in the
// integer type (2^63 - 1 became -2^63, UInt64's largest 0, 2^53 + 1 2^53, and a 3 x 3 minimum
// -2^63 where the least cell is -2^63 + 1); a mean keeps integers a double holds and refuses the
// others with 30090, leaving no output, where it wrote moved values.
TEST(WideIntegerCells, FiltersPickExactIntegersAndMeansRefuseWhatDoublesMove)
{
    using namespace wide_cells;
    TempDir dir;
    const Inputs in = MakeInputs(dir);
    // Past the raster's first cell the least value is -2^63 + 1: a window away from the first
    // column holds it and not -2^63.
    const std::vector<int64_t> shifted(kSignedRow.begin() + 1, kSignedRow.end());
    Make(dir / "shifted.tif", GDT_Int64, shifted, 0, &kEmpty);
    CKXRasterProcessing product;
    const std::string out = dir / "filtered.tif";
    enum Statistic : int32_t
    {
        Minimum = 1,
        Maximum = 2,
        Majority = 4
    };
    const struct
    {
        const char* name;
        std::string input;
        GDALDataType type;
        int32_t statistic;
        int side;
        Expected expected;
    } cases[] = {
        {"Int64 minimum 1", in.signedPath, GDT_Int64, Minimum, 1, Raster(kSignedRow)},
        {"Int64 maximum 1", in.signedPath, GDT_Int64, Maximum, 1, Raster(kSignedRow)},
        {"Int64 majority 1", in.signedPath, GDT_Int64, Majority, 1, Raster(kSignedRow)},
        {"UInt64 minimum 1", in.unsignedPath, GDT_UInt64, Minimum, 1, Raster(kUnsignedRow)},
        {"UInt64 maximum 1", in.unsignedPath, GDT_UInt64, Maximum, 1, Raster(kUnsignedRow)},
        {"UInt64 majority 1", in.unsignedPath, GDT_UInt64, Majority, 1, Raster(kUnsignedRow)},
        {"Int64 minimum 3", in.signedPath, GDT_Int64, Minimum, 3, WindowExtreme(kSignedRow, 1, false)},
        {"Int64 minimum 3 shifted", dir / "shifted.tif", GDT_Int64, Minimum, 3,
         WindowExtreme(shifted, 1, false)},
        {"Int64 maximum 3", in.signedPath, GDT_Int64, Maximum, 3, WindowExtreme(kSignedRow, 1, true)},
        {"UInt64 minimum 3", in.unsignedPath, GDT_UInt64, Minimum, 3, WindowExtreme(kUnsignedRow, 1, false)},
        {"UInt64 maximum 5", in.unsignedPath, GDT_UInt64, Maximum, 5, WindowExtreme(kUnsignedRow, 2, true)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        ASSERT_EQ(product.FilterStatistic(U(c.input).c_str(), U(out).c_str(), u"GTiff", c.side, c.side,
                                          c.statistic, nullptr, 0),
                  0u);
        ExpectCells(out, c.type, c.expected);
    }

    // Means: refused over values a double does not hold; exact over those it does (odd values
    // between 2^52 and 2^53, which GDAL's own conversion of a double moves, included).
    for (const std::string& input : {in.signedPath, in.unsignedPath})
    {
        SCOPED_TRACE("mean of " + input);
        std::filesystem::remove(out);
        EXPECT_EQ(product.FilterMean(U(input).c_str(), U(out).c_str(), u"GTiff", 1, 1, nullptr, 0),
                  ProcessingResult::WideIntegersInexact);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    const std::vector<int64_t> small = {kTwoTo53 - 1, -(kTwoTo53 - 1), kTwoTo52 + 1, kEmpty, -5};
    Make(dir / "small.tif", GDT_Int64, small, 0, &kEmpty);
    std::filesystem::remove(out);
    ASSERT_EQ(product.FilterMean(U(dir / "small.tif").c_str(), U(out).c_str(), u"GTiff", 1, 1, nullptr, 0),
              0u);
    ExpectCells(out, GDT_Int64, Raster(small));

    // The region filter groups equal cells in doubles: refused past 2^53, exact below it (every
    // region here is a column of three cells, which a threshold of 2 leaves as it is).
    for (const std::string& input : {in.signedPath, in.unsignedPath})
    {
        SCOPED_TRACE("regions of " + input);
        std::filesystem::remove(out);
        EXPECT_EQ(product.FilterRegion(U(input).c_str(), U(out).c_str(), u"GTiff", 2, nullptr, 0),
                  ProcessingResult::WideIntegersInexact);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    std::filesystem::remove(out);
    ASSERT_EQ(product.FilterRegion(U(dir / "small.tif").c_str(), U(out).c_str(), u"GTiff", 2, nullptr, 0),
              0u);
    ExpectCells(out, GDT_Int64, Raster(small));
}

// Classes of 64-bit cells against bounds that are powers of two (which the bounds hold exactly):
// each cell lies in the range the integers themselves put it in, where single precision moved
// 2^53 - 1 into [2^53, ...), -2^62 - 1 into [-2^62, ...) and UInt64's largest out of [.., 2^64).
// Cells of Float64 and Int32 bands that a float does not hold likewise: 0.99999999 fell into
// [1, 2), 1.99999999 out of it, and 2^24 + 3 into [2^24 + 4, ...).
TEST(WideIntegerCells, ClassifyComparesCellsWithBoundsExactly)
{
    using namespace wide_cells;
    TempDir dir;
    const std::vector<int64_t> signedRow = {
        kInt64Min, -(int64_t(1) << 62) - 1, -(int64_t(1) << 62), kTwoTo53 - 1, kTwoTo53, kTwoTo53 + 1, kEmpty,
        kInt64Max};
    const std::vector<uint64_t> unsignedRow = {0, uint64_t(kTwoTo53) - 1, uint64_t(kTwoTo53) + 1, kUInt64Max};
    Make(dir / "s.tif", GDT_Int64, signedRow, 0, &kEmpty);
    const uint64_t unsignedEmpty = kEmpty;
    Make(dir / "u.tif", GDT_UInt64, unsignedRow, 0, &unsignedEmpty);
    const std::vector<double> realRow = {0.5, 0.99999999, 1.0, 1.00000001, 1.99999999, 2.5};
    Make(dir / "f.tif", GDT_Float64, realRow, 0);
    const std::vector<int32_t> int32Row = {16777215, 16777219, 16777220, 16777221};
    Make(dir / "i.tif", GDT_Int32, int32Row, 0);
    const double two53 = 9007199254740992.0, two62 = 4611686018427387904.0, two63 = 9223372036854775808.0,
                 two64 = 18446744073709551616.0;
    struct Range
    {
        double low, high; // [low, high)
        float value;
    };
    const auto classOf = [](long double cell, const std::vector<Range>& ranges) -> float
    {
        for (const Range& r : ranges)
            if ((long double)r.low <= cell && cell < (long double)r.high)
                return r.value;
        return 9.0f; // the other class
    };
    const struct
    {
        const char* name;
        std::string input;
        std::vector<Range> ranges;
        std::vector<long double> cells;
        std::vector<bool> valid;
    } cases[] = {
        {"Int64",
         dir / "s.tif",
         {{-two62, two53, 1}, {two53, two63, 2}},
         {(long double)kInt64Min, (long double)(-(int64_t(1) << 62) - 1), -(long double)two62,
          (long double)(kTwoTo53 - 1), (long double)kTwoTo53, (long double)(kTwoTo53 + 1), 0,
          (long double)kInt64Max},
         {true, true, true, true, true, true, false, true}},
        {"UInt64",
         dir / "u.tif",
         {{0, two53, 1}, {two53, two64, 2}},
         {0, (long double)(uint64_t(kTwoTo53) - 1), (long double)(uint64_t(kTwoTo53) + 1),
          (long double)kUInt64Max},
         {true, true, true, true}},
        {"Float64",
         dir / "f.tif",
         {{0, 1, 1}, {1, 2, 2}},
         std::vector<long double>(realRow.begin(), realRow.end()),
         std::vector<bool>(realRow.size(), true)},
        {"Int32",
         dir / "i.tif",
         {{0, 16777220, 1}, {16777220, 2147483648.0, 2}},
         std::vector<long double>(int32Row.begin(), int32Row.end()),
         std::vector<bool>(int32Row.size(), true)},
    };
    CKXRasterAnalysis product;
    const std::string out = dir / "classes.tif";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<ClassRange> ranges(c.ranges.size());
        for (size_t k = 0; k < ranges.size(); ++k)
        {
            ranges[k] = ClassRange{};
            ranges[k].minimum = static_cast<float>(c.ranges[k].low);
            ranges[k].maximum = static_cast<float>(c.ranges[k].high);
            ranges[k].value = c.ranges[k].value;
            // Single precision holds every bound here.
            ASSERT_EQ((double)ranges[k].minimum, c.ranges[k].low);
            ASSERT_EQ((double)ranges[k].maximum, c.ranges[k].high);
        }
        std::filesystem::remove(out);
        ASSERT_EQ(product.ClassifyGrid(U(c.input).c_str(), 0, uint32_t(ranges.size()), ranges.data(),
                                       U(out).c_str(), u"GTiff", 0, -1, false, 9.0f, nullptr, 0, false,
                                       nullptr, 0),
                  0u);
        GDALDatasetUniquePtr ds(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(ds);
        const int columns = ds->GetRasterXSize();
        ASSERT_EQ(size_t(columns), c.cells.size());
        std::vector<double> values(size_t(columns) * kTinyRows);
        std::vector<uint8_t> mask(values.size());
        GDALRasterBand* band = ds->GetRasterBand(1);
        ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, columns, kTinyRows, values.data(), columns, kTinyRows,
                                 GDT_Float64, 0, 0),
                  CE_None);
        ASSERT_EQ(band->GetMaskBand()->RasterIO(GF_Read, 0, 0, columns, kTinyRows, mask.data(), columns,
                                                kTinyRows, GDT_Byte, 0, 0),
                  CE_None);
        for (size_t i = 0; i < values.size(); ++i)
        {
            const size_t column = i % size_t(columns);
            EXPECT_EQ(mask[i] != 0, c.valid[column]) << "cell " << i;
            if (mask[i] && c.valid[column])
            {
                EXPECT_EQ(values[i], classOf(c.cells[column], c.ranges)) << "cell " << i;
            }
        }
    }
}

// Cells compared as doubles (64-bit reals, or cells a band's scale and offset take to what they
// mean) lie between the single-precision neighbours of a bound, in which classify's ranges travel:
// a typed bound single precision does not hold would put them in the other range without a word
// (1.0 and 1.00000001 above a bound of 1.000000015, which single precision makes 1.0). The command
// refuses such a bound there and leaves no output; where the cells are floats themselves, or the
// bound is held, it classifies.
TEST(WideIntegerCells, ClassifyRefusesABoundSinglePrecisionMovesAmongDoubleCells)
{
    using namespace wide_cells;
    TempDir dir;
    const std::vector<double> row = {0.5, 1.0, 1.00000001, 2.5};
    Make(dir / "f64.tif", GDT_Float64, row, 0);
    Make(dir / "f32.tif", GDT_Float32, row, 0);
    Make(dir / "i16.tif", GDT_Int16, std::vector<int16_t>{50, 100, 101, 250}, 0);
    {
        GDALDatasetUniquePtr ds(
            GDALDataset::Open((dir / "i16.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_TRUE(ds);
        ds->GetRasterBand(1)->SetScale(0.01); // 1.00, 1.01 ... : read as doubles
    }
    const double typed = 1.000000015;
    ASSERT_NE(double(float(typed)), typed);
    ASSERT_TRUE(row[1] < typed && row[1] >= double(float(typed))); // a cell the rounding moves
    const struct
    {
        const char* input;
        const char* bound;
        bool refused;
    } cases[] = {{"f64.tif", "1.000000015", true},
                 {"i16.tif", "1.000000015", true},
                 {"f32.tif", "1.000000015", false},
                 {"f64.tif", "1.5", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.input) + " " + c.bound);
        const std::string out = dir / "classes.tif";
        std::filesystem::remove(out);
        std::string printed;
        const int status = KXTestSupport::RunToolPrinting(std::string("classify ") + (dir / c.input) + " " +
                                                              out + " GTiff --range=0:" + c.bound +
                                                              ":1 --range=" + c.bound + ":3:2",
                                                          printed);
        if (c.refused)
        {
            EXPECT_NE(status, 0) << printed;
            EXPECT_NE(printed.find("not held exactly in single precision"), std::string::npos) << printed;
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_EQ(status, 0) << printed;
        GDALDatasetUniquePtr ds(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(ds);
        std::vector<double> classes(row.size());
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, int(row.size()), 1, classes.data(),
                                                 int(row.size()), 1, GDT_Float64, 0, 0),
                  CE_None);
        // The cells as the raster holds them against the bound as single precision holds it.
        const double bound = double(float(std::stod(c.bound)));
        for (size_t i = 0; i < row.size(); ++i)
        {
            const double cell = std::string(c.input) == "f32.tif" ? double(float(row[i])) : row[i];
            EXPECT_EQ(classes[i], cell < bound ? 1.0 : 2.0) << "cell " << i;
        }
    }
}

namespace wide_cells
{
// The text the table holds in each column, row by row.
std::vector<std::map<std::string, std::string>> TableTexts(const std::string& path)
{
    std::vector<std::map<std::string, std::string>> rows;
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    EXPECT_TRUE(ds);
    if (!ds)
        return rows;
    OGRLayer* layer = ds->GetLayer(0);
    for (auto& feature : *layer)
    {
        std::map<std::string, std::string> row;
        for (int i = 0; i < feature->GetFieldCount(); ++i)
            row[feature->GetFieldDefnRef(i)->GetNameRef()] = feature->GetFieldAsString(i);
        rows.push_back(row);
    }
    return rows;
}
} // namespace wide_cells

// Point inspection writes every 64-bit cell with its integer's digits (9223372036854775807 was
// 9223372036854775808, UInt64's largest 18446744073709551616, 2^62 + 1 4611686018427387904); a
// cross-section hands back the cells a double holds and refuses the others with 30090, and
// exporttab writes them into its value column or refuses the same way, leaving no table.
TEST(WideIntegerCells, ReportersGiveExactIntegersOrRefuse)
{
    using namespace wide_cells;
    TempDir dir;
    const Inputs in = MakeInputs(dir);
    // A point at the centre of every cell of the first row.
    std::string features;
    for (size_t c = 0; c < kSignedRow.size(); ++c)
        features += std::string(c ? "," : "") + R"({"type":"Feature","properties":{"n":)" +
                    std::to_string(c) + R"(},"geometry":{"type":"Point","coordinates":[)" +
                    std::to_string(5 + 10 * c) + ",25]}}";
    const std::string points = dir / "points.tab";
    ASSERT_TRUE(MakeTableOfFeatures(points, features));
    CKXRasterAnalysis analysis;
    const struct
    {
        std::string raster;
        std::vector<std::string> texts; // per column: the digits, "" for an empty cell
    } rasters[] = {
        {in.signedPath,
         {"-9223372036854775808", "-9223372036854775807", "9007199254740992", "", "9007199254740993",
          "4611686018427387905", "9223372036854775807"}},
        {in.unsignedPath, {"0", "9007199254740993", "", "18446744073709551615"}},
    };
    for (const auto& r : rasters)
    {
        SCOPED_TRACE(r.raster);
        const std::string result = dir / "inspected.tab";
        const std::u16string raster = U(r.raster);
        const char16_t* list[1] = {raster.c_str()};
        ASSERT_EQ(analysis.PointInspection(U(points).c_str(), 1, list, U(result).c_str(), 0, nullptr, 0), 0u);
        const auto rows = TableTexts(result);
        size_t seen = 0;
        for (const auto& row : rows)
        {
            const size_t column = size_t(std::stoi(row.at("n")));
            if (column >= r.texts.size())
                continue;
            ++seen;
            // The value column is the one besides the table's own.
            std::string text;
            for (const auto& [name, value] : row)
                if (name != "n")
                    text = value;
            if (!r.texts[column].empty())
            {
                EXPECT_EQ(text, r.texts[column]) << "column " << column;
            }
            else
            {
                EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << "column " << column;
            }
        }
        EXPECT_EQ(seen, r.texts.size());
    }

    // Cross-sections along the first row's cell centres.
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    const std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const std::vector<int64_t> held = {-kTwoTo53, kTwoTo53, kEmpty, kTwoTo53 - 1, -5};
    Make(dir / "held.tif", GDT_Int64, held, 0, &kEmpty);
    const struct
    {
        std::string raster;
        size_t columns;
        bool refused;
    } sections[] = {{dir / "held.tif", held.size(), false},
                    {in.signedPath, kSignedRow.size(), true},
                    {in.unsignedPath, kUnsignedRow.size(), true}};
    for (const auto& s : sections)
    {
        SCOPED_TRACE("section of " + s.raster);
        const XSectionInputPoint line[2] = {{5, 25}, {5 + 10.0 * double(s.columns - 1), 25}};
        const uint32_t band[1] = {0};
        FieldBandFilter filter;
        filter.mode = FieldBandFilterMode::SingleBand;
        filter.bandCount = 1;
        filter.bandIndices = band;
        const uint32_t n = uint32_t(s.columns);
        uint32_t count = 0;
        XSectionBandResult* records = nullptr;
        const unsigned code =
            analysis.XSection(2, line, U(s.raster).c_str(), &filter, &n, 7, &count, &records, false, 0);
        if (s.refused)
            EXPECT_EQ(code, ProcessingResult::WideIntegersInexact);
        else
        {
            ASSERT_EQ(code, 0u);
            ASSERT_EQ(count, 1u);
            ASSERT_EQ(records[0].pointCount, n);
            for (size_t c = 0; c < s.columns; ++c)
            {
                const XSectionPoint& p = records[0].points[c];
                EXPECT_EQ(p.status, held[c] == kEmpty ? 1 : 0) << c;
                if (held[c] != kEmpty)
                {
                    EXPECT_EQ(p.value, double(held[c])) << c;
                    EXPECT_EQ(VORT::StringUtils::DoubleToExactString(p.value), std::to_string(held[c])) << c;
                }
            }
        }
        if (records)
        {
            for (uint32_t k = 0; k < count; ++k)
                EXPECT_EQ(api->FreeBuffer(records[k].points), 0);
            EXPECT_EQ(api->FreeBuffer(records), 0);
        }
    }

    // Line inspection along the first row (its statistics and values are doubles) and polygon
    // inspection over the whole raster (its statistics are gathered in doubles, which reported a
    // minimum and maximum past 2^53 moved and a mode no cell holds).
    const std::string lines = dir / "lines.tab", areas = dir / "areas.tab";
    ASSERT_TRUE(MakeTableOfFeatures(
        lines,
        R"({"type":"Feature","properties":{"n":0},"geometry":{"type":"LineString","coordinates":[[5,25],[55,25]]}})"));
    ASSERT_TRUE(MakeTableOfFeatures(
        areas,
        R"({"type":"Feature","properties":{"n":0},"geometry":{"type":"Polygon","coordinates":[[[0,0],[80,0],[80,30],[0,30],[0,0]]]}})"));
    const LineStatisticFlags everything{true, true, true, true, true, true, true};
    PolygonStatisticFlags statistics;
    for (bool& f : statistics.flags)
        f = true;
    using Inspect = std::function<unsigned(const char16_t* const* rasters, const std::string& result)>;
    const struct
    {
        const char* name;
        const char* result;
        Inspect run;
    } inspections[] = {
        {"line inspection", "inspected_lines.tab",
         [&](const char16_t* const* list, const std::string& result) {
             return analysis.LineInspection(U(lines).c_str(), 1, list, U(result).c_str(), &everything, 0, 0,
                                            20, 0);
         }},
        {"polygon inspection", "inspected_areas.tab",
         [&](const char16_t* const* list, const std::string& result) {
             return analysis.PolygonInspection(U(areas).c_str(), 1, list, 0, &statistics, U(result).c_str(),
                                               0, 0);
         }},
    };
    for (const auto& inspection : inspections)
        for (const auto& s : sections)
        {
            SCOPED_TRACE(std::string(inspection.name) + " of " + s.raster);
            const std::string result = dir / inspection.result;
            std::filesystem::remove(result);
            const std::u16string raster = U(s.raster);
            const char16_t* list[1] = {raster.c_str()};
            const unsigned code = inspection.run(list, result);
            EXPECT_EQ(code, s.refused ? ProcessingResult::WideIntegersInexact : 0u);
            EXPECT_EQ(std::filesystem::exists(result), !s.refused);
        }

    // exporttab: a value column of doubles.
    CKXRasterProcessing processing;
    const struct
    {
        std::string raster;
        bool refused;
    } exports[] = {{dir / "held.tif", false}, {in.signedPath, true}, {in.unsignedPath, true}};
    for (const auto& e : exports)
    {
        SCOPED_TRACE("export of " + e.raster);
        const std::string table = dir / "cells.tab";
        std::filesystem::remove(table);
        ExportToTabOptions options;
        RasterOutputOptions bands;
        bands.fieldBands.mode = FieldBandFilterMode::AllBands;
        const unsigned code =
            processing.ExportToTab(U(e.raster).c_str(), U(table).c_str(), &options, &bands, 0);
        if (e.refused)
        {
            EXPECT_EQ(code, ProcessingResult::WideIntegersInexact);
            EXPECT_FALSE(std::filesystem::exists(table));
            continue;
        }
        ASSERT_EQ(code, 0u);
        // Every valid cell once per row of the raster, each value its cell's.
        GDALDatasetUniquePtr ds(GDALDataset::Open(table.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
        ASSERT_TRUE(ds);
        std::map<double, int> counted;
        size_t rows = 0;
        for (auto& feature : *ds->GetLayer(0))
        {
            ++rows;
            for (int i = 0; i < feature->GetFieldCount(); ++i)
                if (feature->GetFieldDefnRef(i)->GetType() == OFTReal)
                    ++counted[feature->GetFieldAsDouble(i)];
        }
        for (int64_t v : held)
            if (v != kEmpty)
            {
                EXPECT_EQ(counted[double(v)], kTinyRows) << v;
            }
        EXPECT_EQ(rows, size_t(kTinyRows) * (held.size() - 1));
    }
}

// Resampling that interpolates (bilinear, cubic, average, mode) computes in doubles and writes
// through GDAL's conversion of a double, which moved 2^53 - 1 to 2^53 and 2^52 + 1 to 2^52 + 2:
// 64-bit cells from 2^52 on are refused with 30090 and no output; smaller ones come back as they
// are on the same grid. Nearest resampling keeps every bit (WideIntegers above).
TEST(WideIntegerCells, InterpolatingResamplingRefusesWhatDoublesMove)
{
    using namespace wide_cells;
    TempDir dir;
    const Inputs in = MakeInputs(dir);
    const std::vector<int64_t> moved = {5, kTwoTo52 + 1, kEmpty},
                               held = {-(kTwoTo52 - 1), kTwoTo52 - 1, kEmpty, kTwoTo52 - 3, -5};
    Make(dir / "moved.tif", GDT_Int64, moved, 0, &kEmpty);
    Make(dir / "held.tif", GDT_Int64, held, 0, &kEmpty);
    CKXRasterProcessing product;
    const std::string out = dir / "resampled.tif";
    for (int32_t method : {1, 2, 5, 6})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        for (const std::string& input : {in.signedPath, in.unsignedPath, dir / "moved.tif"})
        {
            SCOPED_TRACE(input);
            std::filesystem::remove(out);
            EXPECT_EQ(product.Resample(U(input).c_str(), U(out).c_str(), u"GTiff", 10, 10, method, false,
                                       nullptr, 0),
                      ProcessingResult::WideIntegersInexact);
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        std::filesystem::remove(out);
        ASSERT_EQ(product.Resample(U(dir / "held.tif").c_str(), U(out).c_str(), u"GTiff", 10, 10, method,
                                   false, nullptr, 0),
                  0u);
        ExpectCells(out, GDT_Int64, Raster(held));
    }
}

// combine writes bands of several types into one raster of one type: an Int64 band beside a
// UInt64 one went into Float64 with result 0, 2^53 + 1 becoming 2^53 and 2^63 - 1 2^63; such a
// cell is refused with 30090 and no output, and bands of one 64-bit type keep every bit.
TEST(WideIntegerCells, CombineRefusesCellsItsOutputTypeMoves)
{
    using namespace wide_cells;
    TempDir dir;
    const Inputs in = MakeInputs(dir);
    const std::string out = dir / "combined.tif";
    ExpectWideAnswer("combine " + out + " GTiff " + in.signedPath + " " + in.unsignedPath, out, GDT_Int64,
                     WideAnswer{true, {}});
    std::string printed;
    std::filesystem::remove(out);
    ASSERT_EQ(KXTestSupport::RunToolPrinting(
                  "combine " + out + " GTiff " + in.signedPath + " " + in.signedPath, printed),
              0)
        << printed;
    for (int band : {1, 2})
    {
        SCOPED_TRACE("band " + std::to_string(band));
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
        const Read read = ReadBack(out, band);
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
        const Expected expected = Raster(kSignedRow);
        EXPECT_EQ(read.type, GDT_Int64);
        ASSERT_EQ(read.bits.size(), expected.bits.size());
        for (size_t i = 0; i < read.bits.size(); ++i)
        {
            EXPECT_EQ(read.valid[i] != 0, expected.valid[i] != 0) << "cell " << i;
            if (read.valid[i] && expected.valid[i])
            {
                EXPECT_EQ(read.bits[i], expected.bits[i]) << "cell " << i;
            }
        }
    }
}
