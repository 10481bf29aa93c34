// The built-in catalogue as a table: its shape, the figures stated over its contents, and rows
// compared byte for byte with their listings.

#include "coordsys/catalogue/CoordSysCatalogue.h"

#include "ExpectedCatalogue.h"
#include "ExpectedCorrections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

// Checks the built-in coordinate system table by comparing its size, order, texts and lookups with
// fixed expected figures. The tests read the rows by index through one accessor, so inserting,
// removing or moving a row shifts the numbers they hold. The expected category runs, listed rows
// and corrections come from separate headers, and a listed row is patched with its corrections
// before it is compared. Row 0 is deliberately empty, which is why several loops start at 1. The
// last test adds to the shared list of registered entries and empties it again, while the others
// only read.
const std::vector<CoordSysCatalogueEntry>& Rows()
{
    return CoordSysCatalogue();
}

// Returns true when the name carries a "\p" marker and then writes the number to code; without a
// marker code keeps its earlier value, so callers must look at the result first.
bool HasCode(const CoordSysCatalogueEntry& row, int& code)
{
    return CoordSysCatalogueNameCode(row.name, code);
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// would pass as less than 0x80.
bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Cuts at commas and drops every blank, so " 8, 17" gives "8" and "17". The last field has no
// comma after it and is pushed after the loop, so an empty text still yields one empty field.
std::vector<std::string> SplitFields(const std::string& text)
{
    std::vector<std::string> fields;
    std::string field;
    for (char c : text)
    {
        if (c == ',')
        {
            fields.push_back(field);
            field.clear();
        }
        else if (c != ' ')
            field += c;
    }
    fields.push_back(field);
    return fields;
}

} // namespace

TEST(CoordSysCatalogueTable, HasItsFixedSizeAndEmptyFirstRow)
{
    ASSERT_EQ(Rows().size(), 2149u);
    ASSERT_EQ(kCoordSysCatalogueSize, Rows().size()); // the size callers index by is the table's own
    EXPECT_TRUE(Rows()[0].category.empty());
    EXPECT_TRUE(Rows()[0].name.empty());
    EXPECT_TRUE(Rows()[0].parameters.empty());
    for (std::size_t i = 1; i < Rows().size(); ++i)
    {
        EXPECT_FALSE(Rows()[i].category.empty()) << i;
        EXPECT_FALSE(Rows()[i].name.empty()) << i;
        EXPECT_FALSE(Rows()[i].parameters.empty()) << i;
    }
}

TEST(CoordSysCatalogueTable, CategoriesRunContiguouslyInTheirOrder)
{
    ASSERT_EQ(kExpectedCategoryRuns.size(), 145u);
    // The expected runs cover every row after the empty first one, without gaps.
    std::size_t next = 1;
    // Each run must begin where the one before it ended, so a gap or an overlap shows up as a
    // mismatch in first, and the final value of next must equal the table size.
    for (const ExpectedCategoryRun& run : kExpectedCategoryRuns)
    {
        EXPECT_EQ(run.first, next) << run.category;
        next = run.first + run.rows;
    }
    EXPECT_EQ(next, Rows().size());
    std::set<std::string> seen;
    for (const ExpectedCategoryRun& run : kExpectedCategoryRuns)
    {
        // insert reports false for a category already seen, so a category split into two separate
        // runs fails even when the row numbers join up.
        EXPECT_TRUE(seen.insert(run.category).second) << run.category;
        for (std::size_t i = run.first; i < run.first + run.rows; ++i)
            ASSERT_EQ(Rows()[i].category, run.category) << "row " << i;
    }
    const ExpectedCategoryRun& last = kExpectedCategoryRuns.back();
    EXPECT_EQ(last.first + last.rows, 2149u);
    EXPECT_EQ(kExpectedCategoryRuns.front().first, 1u);
    std::size_t longest = 0;
    for (const std::string& category : seen)
        longest = std::max(longest, category.size());
    // size() counts bytes, so an accented letter in a category counts as two towards the 82.
    EXPECT_EQ(longest, 82u);
}

TEST(CoordSysCatalogueTable, ListedRowsAreStoredByteForByte)
{
    for (const ExpectedRow& row : kListedRows)
    {
        std::string name = row.name;
        std::string parameters = row.parameters;
        // Name and parameters are patched independently, so a row may have a correction for either
        // or both.
        for (const Correction& correction : kCorrections)
        {
            if (correction.index != row.index)
                continue;
            std::string& field = correction.name ? name : parameters;
            // The correction must start from exactly the listed text; otherwise replacing the
            // field would hide a disagreement between the two expected tables.
            ASSERT_EQ(field, correction.listed) << row.index;
            field = correction.stored;
        }
        const CoordSysCatalogueEntry& stored = Rows()[row.index];
        EXPECT_EQ(stored.category, row.category) << row.index;
        EXPECT_EQ(stored.name, name) << row.index;
        EXPECT_EQ(stored.parameters, parameters) << row.index;
    }
}

// Goes from the corrections straight to the table, so a corrected row is checked whether or not it
// is among the listed rows.
TEST(CoordSysCatalogueTable, CorrectedRowsHoldTheirEpsgValues)
{
    for (const Correction& correction : kCorrections)
    {
        const CoordSysCatalogueEntry& row = Rows()[correction.index];
        EXPECT_EQ(correction.name ? row.name : row.parameters, correction.stored) << correction.index;
    }
}

TEST(CoordSysCatalogueTable, BackslashPIsTwoPlainCharacters)
{
    const std::string& name = Rows()[121].name;
    // Guards the subtraction below: with a shorter name the unsigned result would wrap and substr
    // would throw.
    ASSERT_GE(name.size(), 6u);
    // 0x5C is the backslash, so the six characters are backslash, p and four digits, not an escape
    // sequence.
    EXPECT_EQ(name.substr(name.size() - 6), std::string("\x5C"
                                                        "p4326"));
}

TEST(CoordSysCatalogueTable, CodesOfDisplayNames)
{
    std::size_t coded = 0;
    std::map<int, std::vector<std::size_t>> rowsOfCode;
    for (std::size_t i = 0; i < Rows().size(); ++i)
    {
        const std::string& name = Rows()[i].name;
        int code = 0;
        if (!HasCode(Rows()[i], code))
            continue;
        ++coded;
        const std::size_t marker = name.find("\\p");
        // "\p" is followed by four to six digits to the end of the name, with no blank before it.
        const std::string digits = name.substr(marker + 2);
        EXPECT_TRUE(digits.size() >= 4 && digits.size() <= 6) << i;
        EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            << i;
        // The search resumes one character after the first marker, so a second marker in the same
        // name is caught.
        EXPECT_EQ(name.find("\\p", marker + 1), std::string::npos) << i;
        EXPECT_NE(name[marker - 1], ' ') << i;
        rowsOfCode[code].push_back(i);
    }
    EXPECT_EQ(coded, 1385u);
    // The 764 rows without a code include the empty row 0.
    EXPECT_EQ(Rows().size() - coded, 764u);
    EXPECT_EQ(rowsOfCode.size(), 1302u);
    // The map is ordered by code, so its first and last keys are the smallest and largest codes.
    EXPECT_EQ(rowsOfCode.begin()->first, 2008);
    EXPECT_EQ(rowsOfCode.rbegin()->first, 900913);

    std::map<int, std::vector<std::size_t>> repeated;
    std::size_t repeatedRows = 0;
    for (const auto& [code, rows] : rowsOfCode)
        if (rows.size() > 1)
        {
            repeated[code] = rows;
            repeatedRows += rows.size();
        }
    // The counts fit together: 1302 - 61 = 1241 codes occur once, and 1241 + 144 = 1385 coded
    // rows. The size is checked before the loop below because operator[] there adds an empty entry
    // for a code that is not repeated.
    EXPECT_EQ(repeated.size(), 61u);
    EXPECT_EQ(repeatedRows, 144u);
    for (const ExpectedRepeatedCode& expected : kExpectedRepeatedCodes)
        EXPECT_EQ(repeated[expected.code], expected.rows) << expected.code;
}

// Pins the edge cases: the first marker wins, reading stops at the first non-digit ("\p12x\p34"
// gives 12), a marker without digits still succeeds with 0, and a number too large for int gives
// 2147483647.
TEST(CoordSysCatalogueTable, NameCodeIsReadAsAtoiReadsIt)
{
    int code = -5;
    EXPECT_TRUE(CoordSysCatalogueNameCode("Longitude / Latitude\\p4327", code));
    EXPECT_EQ(code, 4327);
    EXPECT_TRUE(CoordSysCatalogueNameCode("S-JTSK\\p102067", code));
    EXPECT_EQ(code, 102067);
    EXPECT_TRUE(CoordSysCatalogueNameCode("first\\p12x\\p34", code));
    EXPECT_EQ(code, 12);
    EXPECT_TRUE(CoordSysCatalogueNameCode("trailing\\p", code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(CoordSysCatalogueNameCode("huge\\p99999999999999", code));
    EXPECT_EQ(code, 2147483647);
    // Resets the sentinel, since the successful calls above overwrote it; the final check then
    // shows that failed calls leave code alone.
    code = -5;
    EXPECT_FALSE(CoordSysCatalogueNameCode("Longitude / Latitude (Belgium)", code));
    EXPECT_FALSE(CoordSysCatalogueNameCode("bare backslash\\4709", code));
    EXPECT_FALSE(CoordSysCatalogueNameCode("", code));
    EXPECT_EQ(code, -5);
}

TEST(CoordSysCatalogueTable, TextFigures)
{
    std::set<std::string> texts;
    // Compares parameters as numbers, so texts that differ only in spacing or trailing zeros count
    // once; hence 2031 value lists against 2036 texts.
    std::set<std::vector<double>> valueLists;
    std::map<std::string, int> nameCounts;
    std::size_t longestName = 0;
    std::size_t longestText = 0;
    std::size_t nonAsciiNames = 0;
    std::set<std::string> nonAsciiCategories;
    std::size_t leadingBlank = 0;
    std::vector<std::size_t> namesWithLeadingBlank;
    std::vector<std::size_t> textsWithTrailingBlank;
    std::map<std::string, int> separators;
    for (std::size_t i = 1; i < Rows().size(); ++i)
    {
        const CoordSysCatalogueEntry& row = Rows()[i];
        texts.insert(row.parameters);
        std::vector<double> values;
        for (const std::string& field : SplitFields(row.parameters))
            values.push_back(std::strtod(field.c_str(), nullptr));
        valueLists.insert(values);
        ++nameCounts[row.name];
        longestName = std::max(longestName, row.name.size());
        longestText = std::max(longestText, row.parameters.size());
        if (!IsAscii(row.name))
            ++nonAsciiNames;
        if (!IsAscii(row.category))
            nonAsciiCategories.insert(row.category);
        if (row.name.front() == ' ')
            namesWithLeadingBlank.push_back(i);
        EXPECT_NE(row.name.back(), ' ') << i;
        if (row.parameters.front() == ' ')
            ++leadingBlank;
        EXPECT_FALSE(row.parameters.size() > 1 && row.parameters[0] == ' ' && row.parameters[1] == ' ') << i;
        if (row.parameters.back() == ' ')
            textsWithTrailingBlank.push_back(i);
        EXPECT_EQ(row.parameters.find_first_not_of("0123456789.-, "), std::string::npos) << i;
        // Separators: the text between two numbers.
        std::size_t pos = row.parameters.find_first_not_of(' ');
        // Steps from number to number: in " 8, 17" pos is 1, end is 2 and next is 4, so the
        // separator is ", ".
        while (true)
        {
            const std::size_t end = row.parameters.find_first_of(" ,", pos);
            if (end == std::string::npos)
                break;
            const std::size_t next = row.parameters.find_first_not_of(" ,", end);
            // A trailing blank ends the last number but has no number after it, so it is not
            // counted as a separator.
            if (next == std::string::npos)
                break;
            ++separators[row.parameters.substr(end, next - end)];
            pos = next;
        }
    }
    EXPECT_EQ(texts.size(), 2036u);
    EXPECT_EQ(valueLists.size(), 2031u);
    EXPECT_EQ(std::count_if(nameCounts.begin(), nameCounts.end(),
                            [](const auto& entry) { return entry.second > 1; }),
              29);
    EXPECT_EQ(longestName, 65u);
    EXPECT_EQ(longestText, 164u);
    EXPECT_EQ(nonAsciiNames, 48u);
    EXPECT_EQ(nonAsciiCategories.size(), 9u);
    EXPECT_EQ(namesWithLeadingBlank, (std::vector<std::size_t>{1151, 1152, 1153, 1154}));
    EXPECT_EQ(leadingBlank, 2095u);
    // 2148 is the number of rows without the empty first one, which the loop skips.
    EXPECT_EQ(2148u - leadingBlank, 53u);
    EXPECT_EQ(textsWithTrailingBlank, (std::vector<std::size_t>{443}));
    // The whole map is compared, so a new kind of separator fails too, such as a lone blank where
    // a comma was lost.
    EXPECT_EQ(separators, (std::map<std::string, int>{{", ", 14675}, {",", 243}, {" , ", 7}, {" ,", 1}}));
}

TEST(CoordSysCatalogueTable, LettersOutsideAsciiAreExactUtf8)
{
    // "Luleå", "Gävle", "Göteborg", "Malmö", "Proyección", "Calédonie", "borné", "Français".
    EXPECT_EQ(Rows()[1190].name, "Aviation map AC 2090 C Lule\xC3\xA5");
    EXPECT_EQ(Rows()[1192].name, "Aviation map AC 2104 DC G\xC3\xA4vle");
    EXPECT_EQ(Rows()[1193].name, "Aviation map AC 2152 AB Stockholm 2152 DC G\xC3\xB6teborg");
    EXPECT_EQ(Rows()[1194].name, "Aviation map AC 2169 A Malm\xC3\xB6");
    EXPECT_EQ(Rows()[1151].name, " Proyecci\xC3\xB3n UTM ETRS89 Huso 28 N\\p25828");
    // The literal is split because a hex escape takes in every hex digit that follows: the d of
    // "donie" would otherwise become part of \xA9.
    EXPECT_EQ(Rows()[729].name, "Nouvelle Cal\xC3\xA9"
                                "donie, Grande Terre - UTM 58S - IGN72\\p3060");
    EXPECT_EQ(Rows()[717].category, "Syst\xC3\xA8mes Fran\xC3\xA7"
                                    "ais RGF93 - M\xC3\xA9ridien de Greenwich (Borne Europe)");
    EXPECT_EQ(Rows()[744].category, "R\xC3\xA9union IGN");
    std::set<std::string> letters;
    for (const CoordSysCatalogueEntry& row : Rows())
        for (std::size_t i = 0; i < row.name.size(); ++i)
            if (static_cast<unsigned char>(row.name[i]) >= 0x80)
            {
                // Takes the lead byte with the one after it, then skips the second so it isn't
                // read as a new letter. A longer UTF-8 sequence would produce pieces that are not
                // in the expected set.
                ASSERT_LT(i + 1, row.name.size());
                letters.insert(row.name.substr(i, 2));
                ++i;
            }
    EXPECT_EQ(letters, (std::set<std::string>{"\xC3\xA4", "\xC3\xA5", "\xC3\xA7", "\xC3\xA8", "\xC3\xA9",
                                              "\xC3\xB3", "\xC3\xB6"}));
}

// Indexes 0 to 2148 are the built-in rows, and registered entries start at 10000. An index between
// the two ranges, or past the last registered entry, gives a null pointer.
TEST(CoordSysCatalogueTable, IndexSpace)
{
    // The null result expected for 10000 holds only while nothing is registered, so the shared
    // list must start empty.
    ASSERT_TRUE(RegisteredCoordSysEntries().empty());
    ASSERT_NE(CoordSysCatalogueRow(0), nullptr);
    EXPECT_EQ(CoordSysCatalogueRow(2148)->name, "Geocentric (WGS84)");
    EXPECT_EQ(CoordSysCatalogueRow(2149), nullptr);
    EXPECT_EQ(CoordSysCatalogueRow(9999), nullptr);
    EXPECT_EQ(CoordSysCatalogueRow(10000), nullptr);
    EXPECT_EQ(CoordSysCatalogueRow(~0ull), nullptr);

    RegisteredCoordSysEntries().emplace_back("Registered", "Test system\\p999001",
                                             " 8, 104, 7, 0, 0, 1, 0, 0");
    ASSERT_NE(CoordSysCatalogueRow(10000), nullptr);
    EXPECT_EQ(CoordSysCatalogueRow(10000)->name, "Test system\\p999001");
    EXPECT_EQ(CoordSysCatalogueRow(10001), nullptr);
    // Empties the shared list so that later tests don't see the entry, and shows that the lookup
    // follows the list's current contents.
    RegisteredCoordSysEntries().clear();
    EXPECT_EQ(CoordSysCatalogueRow(10000), nullptr);
}
