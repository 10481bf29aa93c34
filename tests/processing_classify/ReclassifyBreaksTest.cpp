// Reclassify against a numpy look-up of the input's classes (its class table read back in GDAL),
// value breaks against numpy's exact minimum and maximum bit for bit, and the validation codes of
// both from tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ClassifyTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/run/HostLibrary.h"
#include "tests/support/DamagedRaster.h"

using namespace ptest;
using namespace classifytest;

namespace
{
const char* const kSixClasses =
    " --classified --range 60:85.5:1:ff0000:a --range 85.5:110.25:2:00ff00:b --range "
    "110.25:140:3:0000ff:c --range 140:165:4:ffff00:d --range 170.125:200:5:00ffff:e "
    "--range 200:230:6:ff00ff:f";

// A classified raster of six classes (values 1..6) made from the DEM.
std::string Classes(const TempDir& dir, const std::string& name = "classes.tif",
                    const std::string& driver = "GTiff")
{
    const std::string out = dir / name;
    if (!std::filesystem::exists(out))
    {
        EXPECT_EQ(Kx("classify " + (Fixtures() / "dem.tif") + " " + out + " " + driver + kSixClasses), 0);
    }
    return out;
}

ReclassifyEntry Entry(uint32_t source, uint32_t target, const std::u16string& label, bool excluded = false,
                      const std::u16string& sourceLabel = u"s")
{
    ReclassifyEntry e{};
    std::copy(sourceLabel.begin(), sourceLabel.end(), e.sourceLabel);
    e.sourceValue = source;
    std::copy(label.begin(), label.end(), e.newLabel);
    e.newValue = target;
    e.excluded = excluded ? 1 : 0;
    return e;
}
} // namespace

// Classes 2 and 1 become one class (its label and colour the first entry's), 3 becomes 300 (a
// UInt16 value) and 5 becomes 1; class 4 is excluded and no entry names class 6, so their cells
// lose their value. The cells equal numpy's look-up and the class table holds the new classes in
// the order they first appear.
TEST(Reclassify, EqualsNumpyLookup)
{
    TempDir dir;
    const std::string classes = Classes(dir), out = dir / "re.tif";
    const std::vector<std::string> entries = {"2=7:112233:Seven", "1=7:445566:Also seven",
                                              "3=300:0a0b0c:Many", "5=1:ffffff:One"};
    std::string args;
    for (const auto& e : entries)
        args += " --entry '" + e + "'";
    ASSERT_EQ(Kx("reclassify " + classes + " " + out + " GTiff" + args + " --exclude 4"), 0);
    std::string refArgs;
    for (const auto& e : entries)
        refArgs += " " + e.substr(0, e.find(':'));
    const std::string answer = Reference("reclassify " + out + " " + classes + refArgs);
    EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
    EXPECT_EQ(Reference("classtable " + out), "columns Value/0/32 Label/3/82 RGB/2/109\n"
                                              "record 7|Seven|11223300\n"
                                              "record 300|Many|0a0b0c00\n"
                                              "record 1|One|ffffff00\n"
                                              "colour 0 17,34,51,255\n"
                                              "colour 1 10,11,12,255\n"
                                              "colour 2 255,255,255,255\n"
                                              "type UInt16\n");
}

// A classified ".GRC" grid holds its classes in its seven fixed columns (number, colour channels,
// label); reclassified, it gives the cells and class table that the same classes in a GeoTIFF give.
TEST(Reclassify, GridClassesAndTheirSevenColumns)
{
    TempDir dir;
    const std::string grid = Classes(dir, "classes.grc", "KX_Relievo_GRC"), tiff = Classes(dir);
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    uint32_t raster = kNoId, columns = 0, records = 0;
    ASSERT_EQ(api->OpenRaster(U(grid).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->GetClassTableColumnCount(raster, 0, &columns), 0);
    ASSERT_EQ(api->GetClassTableRecordCount(raster, 0, &records), 0);
    EXPECT_EQ(columns, 7u);
    ASSERT_EQ(records, 6u);
    const uint8_t channels[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                    {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    for (uint32_t r = 0; r < records; ++r)
    {
        const auto cell = [&](uint32_t column)
        {
            void* bytes = nullptr;
            uint32_t type = 0, size = 0;
            EXPECT_EQ(api->ReadClassTableCell(raster, 0, column, r, &bytes, &type, &size), 0);
            std::string text(static_cast<const char*>(bytes), size);
            api->FreeBuffer(bytes);
            return text;
        };
        const std::string value = cell(0);
        ASSERT_EQ(value.size(), 2u);
        EXPECT_EQ(uint8_t(value[0]) | uint8_t(value[1]) << 8, int(r + 1));
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(cell(2 + c), std::string(1, char(channels[r][c]))) << r << " " << c;
        EXPECT_EQ(cell(6), std::string(1, char('a' + r)));
    }
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    const std::string args =
        " GTiff --entry 2=7:112233:Seven --entry 1=7 --entry 3=300:0a0b0c:Many --exclude 4";
    ASSERT_EQ(Kx("reclassify " + grid + " " + (dir / "fromgrid.tif") + args), 0);
    ASSERT_EQ(Kx("reclassify " + tiff + " " + (dir / "fromtiff.tif") + args), 0);
    RasterData a, b;
    ASSERT_TRUE(ReadRaster(dir / "fromgrid.tif", a));
    ASSERT_TRUE(ReadRaster(dir / "fromtiff.tif", b));
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(Reference("classtable " + (dir / "fromgrid.tif")),
              Reference("classtable " + (dir / "fromtiff.tif")));
}

// The validation codes of reclassify, each from a run that leaves no output.
TEST(Reclassify, ValidationCodes)
{
    TempDir dir;
    const std::string classes = Classes(dir), dem = Fixtures() / "dem.tif";
    const ReclassifyEntry one = Entry(1, 10, u"Ten");
    // Damaged copies of the classes: one cut short (the metadata that makes it classified lies
    // past its end), one whose tiles do not decode. Their reads fail, and are said to.
    const std::string cut = dir / "cut.tif", unreadable = dir / "unreadable.tif";
    std::filesystem::copy_file(classes, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(classes) * 9 / 10);
    ASSERT_TRUE(KXTestSupport::WriteUnreadableCopy(classes, unreadable));
    struct Case
    {
        const char* name;
        std::string input;
        const char* output;
        std::vector<ReclassifyEntry> entries;
        uint32_t field;
        unsigned code;
    };
    const Case cases[] = {
        {"no entries", classes, "o.tif", {}, 0, 40002},
        {"empty source label", classes, "o.tif", {one, Entry(2, 3, u"x", false, u"")}, 0, 40007},
        {"empty new label", classes, "o.tif", {one, Entry(2, 3, u"")}, 0, 40007},
        {"blank new label", classes, "o.tif", {one, Entry(2, 3, u" \n ")}, 0, 40007},
        {"grid value above 65535", classes, "o.grc", {one, Entry(2, 65536, u"x")}, 0, 40008},
        {"same source twice", classes, "o.tif", {one, Entry(1, 3, u"x")}, 0, 40009},
        {"excluded after included", classes, "o.tif", {one, Entry(1, 3, u"x", true)}, 0, 40009},
        {"included after excluded", classes, "o.tif", {Entry(1, 3, u"x", true), one}, 0, 0},
        {"continuous input", dem, "o.tif", {one}, 0, 40003},
        {"field", classes, "o.tif", {one}, 1, 20009},
        {"output onto its input", classes, "", {one}, 0, 20128},
        {"classes cut short", cut, "o.tif", {one}, 0, 21006},
        {"classes whose tiles do not decode", unreadable, "o.tif", {one}, 0, 21006},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string out = *k.output ? dir / k.output : k.input;
        CKXRasterAnalysis product;
        EXPECT_EQ(product.ReclassifyGrid(U(k.input).c_str(), static_cast<uint32_t>(k.entries.size()),
                                         k.entries.empty() ? nullptr : k.entries.data(), U(out).c_str(),
                                         k.field, u"GTiff", nullptr, 0),
                  k.code);
        if (*k.output)
        {
            EXPECT_EQ(std::filesystem::exists(out), k.code == 0);
            std::filesystem::remove(out);
        }
    }
}

// More new classes than class numbers hold fail with a code, before anything is opened.
TEST(Reclassify, TooManyNewClassesFail)
{
    TempDir dir;
    const std::string classes = Classes(dir), out = dir / "many.tif";
    std::vector<ReclassifyEntry> entries;
    for (uint32_t i = 0; i < 65536; ++i)
        entries.push_back(Entry(i, i + 1, u"c"));
    CKXRasterAnalysis product;
    EXPECT_EQ(product.ReclassifyGrid(U(classes).c_str(), static_cast<uint32_t>(entries.size()),
                                     entries.data(), U(out).c_str(), 0, u"GTiff", nullptr, 0),
              40008u);
    EXPECT_FALSE(std::filesystem::exists(out));
    entries.pop_back();
    EXPECT_EQ(product.ReclassifyGrid(U(classes).c_str(), static_cast<uint32_t>(entries.size()),
                                     entries.data(), U(out).c_str(), 0, u"GTiff", nullptr, 0),
              0u);
}

// The breaks equal those numpy computes from its minimum and maximum (bound i is min + i (max -
// min) / n in double, rounded to single precision), printed with nine digits (every float apart):
// the last upper bound is the maximum, each lower bound the previous upper bound. Many ranges
// too: a single-precision step added range after range drifted past the maximum.
TEST(ValueBreaks, EqualNumpyBitForBit)
{
    const TempDir& fx = Fixtures();
    struct Case
    {
        const char* raster;
        int count;
        int band;
    };
    for (const Case& k :
         {Case{"dem.tif", 7, 1}, Case{"dem.tif", 1, 1}, Case{"bands.tif", 4, 3}, Case{"dem.tif", 100000, 1}})
    {
        SCOPED_TRACE(std::string(k.raster) + " " + std::to_string(k.count));
        const std::string in = fx / k.raster;
        const std::string ours = CaptureOutput(kTool + " valuebreaks " + in + " " + std::to_string(k.count) +
                                               " --band " + std::to_string(k.band) + " --quiet");
        const std::string theirs =
            Reference("breaks " + in + " " + std::to_string(k.count) + " " + std::to_string(k.band));
        ASSERT_FALSE(theirs.empty());
        // Line by line, naming the first that differs (a diff of two texts of 100,000 lines
        // would take gtest more memory than the machine has).
        const auto lines = [](const std::string& text)
        {
            std::vector<std::string> out;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);)
                out.push_back(line);
            return out;
        };
        const std::vector<std::string> got = lines(ours),
                                       want = lines(theirs +
                                                    "result 0: The operation completed successfully.\n");
        EXPECT_EQ(got.size(), want.size());
        size_t differing = 0, first = want.size();
        for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
            if (got[i] != want[i] && differing++ == 0)
                first = i;
        EXPECT_EQ(differing, 0u) << "first at line " << first + 1 << ": "
                                 << (first < got.size() ? got[first] : "") << " instead of "
                                 << (first < want.size() ? want[first] : "");
    }
}

// However many the ranges, they follow each other without a gap, none is inverted, none lies
// above the maximum, and the last ends at the maximum; every bound is within half a float of
// min + i (max - min) / n.
TEST(ValueBreaks, ManyRangesStayOrderedAndEndAtTheMaximum)
{
    const TempDir& fx = Fixtures();
    CKXRasterAnalysis product;
    std::vector<float> one(1), top(1);
    ASSERT_EQ(product.CalculateValueBreaks(U(fx / "dem.tif").c_str(), 1, one.data(), top.data(), 0, 0, 0),
              0u);
    const double minimum = one[0], maximum = top[0];
    ASSERT_LT(minimum, maximum);
    for (const uint32_t n : {100000u, 1000000u})
    {
        SCOPED_TRACE(n);
        std::vector<float> lower(n), upper(n);
        ASSERT_EQ(
            product.CalculateValueBreaks(U(fx / "dem.tif").c_str(), n, lower.data(), upper.data(), 0, 0, 0),
            0u);
        EXPECT_EQ(lower[0], float(minimum));
        EXPECT_EQ(upper[n - 1], float(maximum));
        size_t inverted = 0, above = 0, gaps = 0, off = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            inverted += upper[i] < lower[i];
            above += upper[i] > float(maximum) || lower[i] > float(maximum);
            gaps += i > 0 && lower[i] != upper[i - 1];
            const double expected = minimum + double(i) * (maximum - minimum) / n;
            off += std::fabs(lower[i] - expected) > std::fabs(expected) * 1e-7;
        }
        EXPECT_EQ(inverted, 0u);
        EXPECT_EQ(above, 0u);
        EXPECT_EQ(gaps, 0u);
        EXPECT_EQ(off, 0u);
    }
}

// A constant band gives the constant in every bound; a band without values, a missing input, no
// ranges, missing arrays and indexes out of range fail with their codes.
TEST(ValueBreaks, ConstantBandAndValidationCodes)
{
    const TempDir& fx = Fixtures();
    CKXRasterAnalysis product;
    std::vector<float> lower(5, -1), upper(5, -1);
    ASSERT_EQ(
        product.CalculateValueBreaks(U(fx / "constant.tif").c_str(), 5, lower.data(), upper.data(), 0, 0, 0),
        0u);
    EXPECT_EQ(lower, std::vector<float>(5, 7.25f));
    EXPECT_EQ(upper, std::vector<float>(5, 7.25f));
    struct Case
    {
        const char* name;
        std::string input;
        uint32_t count;
        bool arrays;
        uint32_t field, band;
        unsigned code;
    };
    const Case cases[] = {
        {"band without values", fx / "empty.tif", 3, true, 0, 0, 40023},
        {"missing input", fx / "missing.tif", 3, true, 0, 0, 20117},
        {"empty path", "", 3, true, 0, 0, 20001},
        {"no ranges", fx / "dem.tif", 0, true, 0, 0, 40002},
        {"no arrays", fx / "dem.tif", 3, false, 0, 0, 20002},
        {"field", fx / "dem.tif", 3, true, 1, 0, 20009},
        {"band", fx / "bands.tif", 3, true, 0, 3, 20010},
        {"band -1", fx / "bands.tif", 3, true, 0, 0xFFFFFFFFu, 20010},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::vector<float> lo(3, -1), up(3, -1);
        EXPECT_EQ(product.CalculateValueBreaks(U(k.input).c_str(), k.count, k.arrays ? lo.data() : nullptr,
                                               k.arrays ? up.data() : nullptr, k.field, k.band, 0),
                  k.code);
    }
    EXPECT_EQ(product.CalculateValueBreaks(nullptr, 3, lower.data(), upper.data(), 0, 0, 0), 20002u);
}
