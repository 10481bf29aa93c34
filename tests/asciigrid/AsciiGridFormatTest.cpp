// The ASCII grid text format on its own: header lines as the reader takes them, the writer's
// header text with a fixed clock, and cell lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/asciigrid/AsciiGridFormat.h"

using namespace AsciiGrid;

namespace
{
// Runs the two steps in their order and returns the first code that is not 0, so a caller cannot
// tell from the code alone which of them refused the text. The default size of 1 GiB keeps the
// check of cells against bytes out of the way of the tests that are not about it.
uint32_t Parse(const std::string& text, AsciiGridHeader& h, uint64_t size = 1u << 30)
{
    // The braces matter: with round brackets this line would declare a function that takes a
    // string_view named text.
    CLineReader reader{std::string_view(text)};
    // Callers pass the same header again, so fields and sizes of an earlier text must not survive
    // into this one.
    h = AsciiGridHeader();
    if (const uint32_t r = ReadHeader(reader, h))
        return r;
    return ValidateHeader(h, size);
}

// The part after the version line. The field line gives index, name, field type, band count, then
// a name and a data type for each band; its trailing comma is the form of version 2.0.
const char* kBody = "projection=CoordSys Earth Projection 1, 104\r\n"
                    "ncols=3\r\nnrows=2\r\ncellsizex=30\r\ncellsizey=30\r\noriginx=1000\r\noriginy=2000\r\n"
                    "celloriginedge=0\r\ngridorigintopleft=1\r\nxycoordinates=0\r\nnullvalue=-9999\r\n"
                    "delimiter= \r\nnfields=1\r\nfield=0,Elev,3,1,Band1,52,\r\n<fielddata>\r\n";

std::string GridText(const std::string& title, const std::string& body = kBody)
{
    // The comment line stands before the signature, so these texts also check that the reader
    // skips it; the texts built without this helper start at the signature.
    return "#/data/in.tif 1-1-2020-1:1:1\r\n" + title + body;
}
} // namespace

TEST(AsciiGridHeader, ReadsTheKeywordsOfBothVersions)
{
    AsciiGridHeader h;
    ASSERT_EQ(Parse(GridText("tessary pro raster\r\nversion = 2.0\r\n"), h), 0u);
    EXPECT_EQ(h.columns, 3u);
    EXPECT_EQ(h.rows, 2u);
    EXPECT_EQ(h.cellSizeX, 30);
    EXPECT_EQ(h.originY, 2000);
    EXPECT_TRUE(h.gridOriginTopLeft);
    EXPECT_FALSE(h.xyCoordinates);
    EXPECT_EQ(h.delimiter, ' ');
    EXPECT_EQ(h.projection, u"CoordSys Earth Projection 1, 104");
    ASSERT_EQ(h.fields.size(), 1u);
    EXPECT_EQ(h.fields[0].name, u"Elev");
    ASSERT_EQ(h.fields[0].bands.size(), 1u) << "the trailing comma of version 2.0 does no harm";
    EXPECT_EQ(h.fields[0].bands[0].name, u"Band1");
    EXPECT_EQ(h.fields[0].bands[0].dataType, 52);
    // LF line ends read the same as CR LF.
    std::string lf = GridText("tessary pro raster\r\nversion = 1.0\r\n");
    // Erases one CR per pass until none is left, which turns each CR LF into LF.
    for (size_t p; (p = lf.find('\r')) != std::string::npos;)
        lf.erase(p, 1);
    // The body still ends its field line with a comma, so version 1.0 must accept that as well.
    ASSERT_EQ(Parse(lf, h), 0u);
    EXPECT_EQ(h.version, 1.0);
    EXPECT_EQ(h.fields[0].bands[0].name, u"Band1");
}

TEST(AsciiGridHeader, CasesOfTheReader)
{
    struct Case
    {
        const char* what;
        std::string text;
        uint32_t code;
    };
    // A case built from these two adds only its sizes between them, so its code comes from the
    // sizes.
    const std::string sig = "tessary pro raster\r\nversion = 1.0\r\n";
    const std::string tail = "cellsizex=30\r\ncellsizey=30\r\nfield=0,A,3,1,B,51\r\n<fielddata>\r\n";
    // Each code stands for a kind of fault: 30047 for the signature or version line, 30048 for the
    // version's value, 20000 for a number that is unreadable or negative, 20050 for the cell size,
    // 30038 for the fields, 30049 for sizes or structure. A lone cellsize serves both axes, but
    // does not fill in for a missing cellsizey once cellsizex is given. The product of the huge
    // sizes does not fit in 64 bits and must still be refused.
    const std::vector<Case> cases = {
        {"signature in capitals", GridText("TESSARY PRO RASTER\r\nversion = 1.0\r\n"), 0},
        {"another signature", GridText("tessary raster\r\nversion = 1.0\r\n"), 30047},
        {"no version line", GridText("tessary pro raster\r\nrevision = 1.0\r\n"), 30047},
        {"version 0.9", GridText("tessary pro raster\r\nversion = 0.9\r\n"), 30048},
        {"version not a number", GridText("tessary pro raster\r\nversion = x\r\n"), 30048},
        {"NCOLS = 100 with blanks",
         "tessary pro raster\r\nversion = 1.0\r\nNCOLS = 100\r\nn rows=100\r\n" + tail, 0},
        {"ncols not a number", sig + "ncols=abc\r\nnrows=5\r\n" + tail, 20000},
        {"ncols negative", sig + "ncols=-5\r\nnrows=5\r\n" + tail, 20000},
        {"1 x 5 grid", sig + "ncols=1\r\nnrows=5\r\n" + tail, 30049},
        {"huge sizes for a small file", sig + "ncols=18446744073709551615\r\nnrows=4294967296\r\n" + tail,
         30049},
        {"cellsize alone", sig + "ncols=4\r\nnrows=4\r\ncellsize=25\r\nfield=0,A,3,1,B,51\r\n<fielddata>\r\n",
         0},
        {"cellsizex without cellsizey",
         sig + "ncols=4\r\nnrows=4\r\ncellsizex=25\r\ncellsize=25\r\nfield=0,A,3,1,B,51\r\n<fielddata>\r\n",
         20050},
        {"no cell size", sig + "ncols=4\r\nnrows=4\r\nfield=0,A,3,1,B,51\r\n<fielddata>\r\n", 20050},
        {"field of another type",
         sig + "ncols=4\r\nnrows=4\r\ncellsize=1\r\nfield=0,A,3,1,B,51\r\nfield=1,C,0,1,D,31\r\n<fielddata>"
               "\r\n",
         30038},
        {"no field line", sig + "ncols=4\r\nnrows=4\r\ncellsize=1\r\n<fielddata>\r\n", 30038},
        {"field line short of its bands",
         sig + "ncols=4\r\nnrows=4\r\ncellsize=1\r\nfield=0,A,3,3,B,51,C\r\n<fielddata>\r\n", 30049},
        {"field line with a huge band count",
         sig + "ncols=4\r\nnrows=4\r\ncellsize=1\r\nfield=0,A,3,4000000000,B,51\r\n<fielddata>\r\n", 30049},
        {"band count not a number",
         sig + "ncols=4\r\nnrows=4\r\ncellsize=1\r\nfield=0,A,3,x,B,51\r\n<fielddata>\r\n", 20000},
        {"header without data section", sig + "ncols=4\r\nnrows=4\r\ncellsize=1\r\nfield=0,A,3,1,B,51\r\n",
         30049},
        {"empty file", "", 30047},
    };
    for (const Case& c : cases)
    {
        AsciiGridHeader h;
        EXPECT_EQ(Parse(c.text, h, 1u << 20), c.code) << c.what;
    }
    AsciiGridHeader h;
    // The table compares codes only; here the values show that capitals and blanks inside a
    // keyword ("n rows") still reach the right member.
    ASSERT_EQ(Parse("tessary pro raster\r\nversion = 1.0\r\nNCOLS = 100\r\nn rows=100\r\n" + tail, h), 0u);
    EXPECT_EQ(h.columns, 100u);
    EXPECT_EQ(h.rows, 100u);
    ASSERT_EQ(Parse(sig + "ncols=4\r\nnrows=4\r\ncellsize=25\r\nfield=0,A,3,1,B,51\r\n<fielddata>\r\n", h),
              0u);
    EXPECT_EQ(h.cellSizeX, 25);
    EXPECT_EQ(h.cellSizeY, 25);
    // More cells than the file could hold are refused before anything is sized from them.
    EXPECT_EQ(Parse(sig + "ncols=1000\r\nnrows=1000\r\n" + tail, h, 1999999), 30049u);
    // The bound is two bytes a cell, a digit and a line feed: 1000 x 1000 cells need 2000000
    // bytes, so one byte less is refused above.
    EXPECT_EQ(Parse(sig + "ncols=1000\r\nnrows=1000\r\n" + tail, h, 2000000), 0u);
}

TEST(AsciiGridHeader, LineWithoutEndIsBounded)
{
    const std::string text = "tessary pro raster\nversion = 1.0\nprojection=" + std::string(5000, 'x');
    // The second argument bounds a line's length. The first two lines fit in 1024 bytes, so the
    // refusal comes from the projection line, before any validation.
    CLineReader reader(std::string_view(text), 1024);
    AsciiGridHeader h;
    EXPECT_EQ(ReadHeader(reader, h), 30049u);
}

TEST(AsciiGridCells, SplitsAndReadsValues)
{
    std::vector<std::string_view> pieces;
    // A run of delimiters counts as one, so columns padded with blanks split cleanly.
    SplitText("3.5    4.25", ' ', pieces);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "3.5");
    EXPECT_EQ(pieces[1], "4.25");
    // Empty pieces are dropped for a comma too: four pieces by position, two kept. An empty cell
    // therefore shows up as a line with too few pieces.
    SplitText("a,,b,", ',', pieces);
    ASSERT_EQ(pieces.size(), 2u);

    double v[3];
    uint8_t ok[3];
    ASSERT_TRUE(ParseCellLine("3.5    4.25", ' ', false, 2, -9999, v, ok, pieces));
    EXPECT_EQ(v[0], 3.5);
    EXPECT_EQ(v[1], 4.25);
    // Both flags must be 1 for the sum to be 2.
    EXPECT_EQ(ok[0] + ok[1], 2);
    // Coordinates first: the third piece is the value.
    ASSERT_TRUE(ParseCellLine("1005.0,2005.0,17", ',', true, 1, -9999, v, ok, pieces));
    EXPECT_EQ(v[0], 17);
    EXPECT_EQ(ok[0], 1);
    // The null text has no value; a text that is not a number, and a number with a tail, are no
    // cell at all: the line is refused, naming the band and the text.
    ASSERT_TRUE(ParseCellLine("-9999", ' ', false, 1, -9999, v, ok, pieces));
    // A null cell is still a good line: the call returns true and only the flag is 0.
    EXPECT_EQ(ok[0], 0);
    for (const char* line : {"abc", "12abc", "--1", "1e999"})
    {
        // Made anew for each text, so that a report left from the previous one cannot pass the
        // checks.
        UnreadableCell bad;
        EXPECT_FALSE(ParseCellLine(line, ' ', false, 1, -9999, v, ok, pieces, {}, &bad)) << line;
        EXPECT_EQ(bad.band, 0) << line;
        EXPECT_EQ(bad.text, line);
    }
    UnreadableCell bad;
    // With coordinates the pieces 1 and 2 are skipped, 3 is band 0 and x is band 1; bands count
    // from 0.
    EXPECT_FALSE(ParseCellLine("1,2,3,x", ',', true, 2, -9999, v, ok, pieces, {}, &bad));
    EXPECT_EQ(bad.band, 1);
    EXPECT_EQ(bad.text, "x");
    // The header's own text of the null value has no value, whatever follows its digits.
    ASSERT_TRUE(ParseCellLine("-9999x", ' ', false, 1, -9999, v, ok, pieces, "-9999x"));
    // Without the null text as an argument, this cell would be refused as a number with a tail,
    // like 12abc.
    EXPECT_EQ(ok[0], 0);
    ASSERT_TRUE(ParseCellLine("-9999.000", ' ', false, 1, -9999, v, ok, pieces));
    EXPECT_EQ(ok[0], 0) << "equal after conversion";
    ASSERT_TRUE(ParseCellLine("+2.5e1", ' ', false, 1, -9999, v, ok, pieces));
    EXPECT_EQ(v[0], 25);
    // Too few pieces for the bands and coordinates.
    EXPECT_FALSE(ParseCellLine("1 2", ' ', true, 1, -9999, v, ok, pieces));
    EXPECT_FALSE(ParseCellLine("1", ',', false, 2, -9999, v, ok, pieces));
    // Blanks alone give no piece at all, which is fewer than the one band needs.
    EXPECT_FALSE(ParseCellLine("   ", ' ', false, 1, -9999, v, ok, pieces));
}

TEST(AsciiGridWriter, GoldenHeadersWithAFixedClock)
{
    std::tm t{};
    t.tm_year = 2018 - 1900;
    // Months count from 0 in std::tm, so 1 is February, printed as 02 in version 1.0 and as 2 in
    // version 2.0.
    t.tm_mon = 1;
    t.tm_mday = 9;
    t.tm_hour = 7;
    t.tm_min = 4;
    t.tm_sec = 3;
    HeaderValues v;
    v.inputPath = u"/data/dem.tif";
    v.time = t;
    v.projection = u"CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0";
    v.columns = 300;
    v.rows = 200;
    v.cellSizeX = 30;
    // Differs from the x size, so swapped axes would show, and has no exact binary form, so the
    // text must be rounded to read 0.1.
    v.cellSizeY = 0.1;
    v.originX = 1005;
    v.originY = 2000.5;
    v.xyCoordinates = true;
    v.nullText = FormatG15(-9999);
    v.delimiter = u',';
    AsciiGridField f;
    f.name = u"Field1";
    f.bands = {{u"Band1", 51}, {u"Band2", 51}};
    v.fields = {f};
    // The lines both versions share; they differ in the date's form, the version line and the
    // field line's trailing comma.
    const std::string common =
        "projection=CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0\r\n"
        "ncols=300\r\nnrows=200\r\ncellsizex=30\r\ncellsizey=0.1\r\noriginx=1005\r\n"
        "originy=2000.5\r\ncelloriginedge=0\r\ngridorigintopleft=0\r\nxycoordinates=1\r\n"
        "nullvalue=-9999\r\ndelimiter=,\r\nnfields=1\r\n";
    v.version = 1;
    EXPECT_EQ(FormatHeader(v),
              "#/data/dem.tif 09-02-2018 07:04:03\r\ntessary pro raster\r\nversion = 1.0\r\n" + common +
                  "field=0,Field1,3,2,Band1,51,Band2,51\r\n<fielddata>\r\n");
    v.version = 2;
    EXPECT_EQ(FormatHeader(v), "#/data/dem.tif 2018-2-9-7:4:3\r\ntessary pro raster\r\nversion = 2.0\r\n" +
                                   common + "field=0,Field1,3,2,Band1,51,Band2,51,\r\n<fielddata>\r\n");
    // The header the writer makes reads back.
    AsciiGridHeader h;
    // The projection holds commas and quotes and the delimiter is itself a comma, so this also
    // checks that neither upsets the reader.
    ASSERT_EQ(Parse(FormatHeader(v), h), 0u);
    EXPECT_EQ(h.cellSizeY, 0.1);
    EXPECT_EQ(h.delimiter, ',');
    ASSERT_EQ(h.fields.size(), 1u);
    EXPECT_EQ(h.fields[0].bands.size(), 2u);
}

TEST(AsciiGridWriter, NumbersInTheCLocale)
{
    EXPECT_EQ(FormatG15(30), "30");
    // Fifteen significant digits hide the binary error of 0.1, which seventeen would show as
    // 0.10000000000000001.
    EXPECT_EQ(FormatG15(0.1), "0.1");
    EXPECT_EQ(FormatG15(-9999), "-9999");
    // From 1e15 on, fifteen digits no longer reach the units, and the text changes to exponent
    // form.
    EXPECT_EQ(FormatG15(1e20), "1e+20");
    std::string s;
    AppendFixed(s, 12.5, 3);
    EXPECT_EQ(s, "12.500");
    // The Append functions add to the end of the string, so it is emptied between checks.
    s.clear();
    AppendFixed(s, 1005, 2);
    EXPECT_EQ(s, "1005.00");
    s.clear();
    AppendInteger(s, -42);
    // The largest 64-bit unsigned value, which a signed conversion would print as -1; it follows
    // -42 directly, as no separator is added.
    AppendUnsigned(s, 18446744073709551615u);
    EXPECT_EQ(s, "-4218446744073709551615");
}
