// The calculator expression translator: expressions over aliases to formula text and references.

#include "FormulaTestUtils.h"

#include "processing/calculator/CalculatorExpression.h"
#include "vort/formula/Formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace FormulaTest;

namespace
{

// Inputs dem (one band, mean 12.5) and ms (a field of four bands).
struct Translation
{
    // The statistics below run parallel to this list: entry i belongs to alias i and holds one
    // value per band, so dem has one value and ms has four. A test that changes the number of
    // aliases has to change those lists as well.
    std::vector<std::u16string> aliases{u"dem", u"ms"};
    std::vector<std::vector<double>> minimum{{-5}, {0, 1, 2, 3}};
    std::vector<std::vector<double>> maximum{{1500}, {10, 11, 12, 13}};
    std::vector<std::vector<double>> mean{{12.5}, {5, -3.25, 7, 8}};
    // 1e-9 would turn into 0 if it were written with six decimals, so it shows whether small
    // values keep their digits.
    std::vector<std::vector<double>> variance{{1e-9}, {1, 2, 3, 4}};
    std::vector<std::vector<double>> stddev{{0.1}, {1, 2, 3, 4}};
    // One arc second in degrees. It has no finite decimal form and appears in the expected formula
    // as 0.0002777777777777778.
    double cellSizeX = 1.0 / 3600.0;
    char16_t decimalSeparator = u'.';
    char16_t argumentSeparator = u',';
    // Constants are found without regard to case, so OFFSET in an expression means "Offset". Names
    // and values belong together by index.
    std::vector<std::u16string> constantNames{u"k", u"Offset"};
    std::vector<double> constantValues{0.1, -2.5};

    std::u16string formula;
    std::vector<bool> isStatistic;
    std::vector<std::u16string> names;
    std::vector<uint32_t> inputs;
    std::vector<int32_t> bands;
    std::vector<int32_t> positions;
    // No case expects -9, so a translation that failed to set the position would be noticed, even
    // on success, where 0 is expected.
    int32_t errorPosition = -9;

    // Passes the members as they are at the time of the call, so a test sets its separators,
    // aliases or constants first. The fixed numbers are the grid values that the table reads back:
    // origin 500000.25 and 4100000.5, cell height 30, 400 columns and 300 rows.
    VORT::OperationStatus Run(const std::string& expression)
    {
        return TranslateCalculatorExpression(
            static_cast<uint32_t>(aliases.size()), W(expression.c_str()), aliases, {0, 0}, {{1}, {4}},
            minimum, maximum, mean, variance, stddev, 500000.25, 4100000.5, cellSizeX, 30.0, 400, 300,
            decimalSeparator, argumentSeparator, constantNames, constantValues, formula, isStatistic, names,
            inputs, bands, positions, errorPosition);
    }
    // Joins the five parallel result lists into one string that a table row can state.
    // "dem:0:-1@3" is the name dem, input 0, no band given, position 3; a statistic has ":stat"
    // before the "@".
    std::string References() const
    {
        std::string s;
        for (size_t k = 0; k < names.size(); ++k)
            s += (k ? " " : "") + N(names[k]) + ":" + std::to_string(inputs[k]) + ":" +
                 std::to_string(bands[k]) + (isStatistic[k] ? ":stat" : "") + "@" +
                 std::to_string(positions[k]);
        return s;
    }
};

struct Case
{
    const char* expression;
    const char* formula;
    // In the form that References() builds; empty when the expression uses no input.
    const char* references;
};

// A field's position is the end of its token: in "dem + dem[0]" the tokens end at 3 and 12. A
// statistic's position is the end of the function name, hence 5 for Rmean(dem). A field used twice
// is listed once, even if its case differs, but a statistic is listed at each use. Ranges in ANY
// include the lower end and exclude the upper, so 3..5 becomes >=3 and <5.
const Case kCases[] = {
    {"if dem > 1000 then dem else null endif",
     "cond(%dem%>1000,%dem%,(-100000000000000005366162204393472.000000))", "dem:0:-1@6"},
    {"dem + dem[0]", "%dem%+%dem_band0%", "dem:0:-1@3 dem:0:0@12"},
    {"dem + dem", "%dem%+%dem%", "dem:0:-1@3"},
    {"DEM * 2", "%DEM%*2", "DEM:0:-1@3"},
    {"dem + DEM", "%dem%+%DEM%", "dem:0:-1@3"},
    {"Rmean(dem)", "12.5", "dem:0:0:stat@5"},
    {"Rmean(ms[1])", "(-3.25)", "ms:1:1:stat@5"},
    {"rmin( ms[3] ) + Rmax(dem)", "3+1500", "ms:1:3:stat@4 dem:0:0:stat@20"},
    {"Rvariance(dem)", "1e-09", "dem:0:0:stat@9"},
    {"Rstddev(dem)", "0.1", "dem:0:0:stat@7"},
    {"Rmean(dem) + Rmean(dem)", "12.5+12.5", "dem:0:0:stat@5 dem:0:0:stat@18"},
    {"ANY(dem, 1, 3..5)", "(%dem%=1|(%dem%>=3&%dem%<5))", "dem:0:-1@16"},
    {"any(ms[2], 7, 0..2, 9)", "(%ms_band2%=7|(%ms_band2%>=0&%ms_band2%<2)|%ms_band2%=9)", "ms:1:2@21"},
    {"dem[1]", "%dem_band-2%", "dem:0:-2@6"},
    {"dem[0]", "%dem_band0%", "dem:0:0@6"},
    {"ms[3] * ms[7]", "%ms_band3%*%ms_band7%", "ms:1:3@5 ms:1:7@13"},
    {"GetCols()", "400", ""},
    {"GetRows( ) * GetCellSizeX()", "300*0.0002777777777777778", ""},
    {"getxorigin()+GetYOrigin()+GetCellSizeY()", "500000.25+4100000.5+30", ""},
    {"sin(dem)", "sin(%dem%)", "dem:0:-1@7"},
    {"atan2(dem, ms[1])", "atan2(%dem%,%ms_band1%)", "dem:0:-1@9 ms:1:1@16"},
    {"dem AND ms[1] or 1", "%dem%&%ms_band1%|1", "dem:0:-1@3 ms:1:1@13"},
    {"pi * k + OFFSET", "3.141592653589793*0.1+(-2.5)", ""},
    {"2.5 * dem", "2.5*%dem%", "dem:0:-1@9"},
    {"1e-3 * dem", "1e-3*%dem%", "dem:0:-1@10"},
    {"\tdem\t*  2 ", "%dem%*2", "dem:0:-1@4"},
    {"Rmean (dem)", "12.5", "dem:0:0:stat@5"},
    {"ANY + sin(dem)", "ANY+sin(%dem%)", "dem:0:-1@13"},
    // A number token is never an alias.
    {"e + dem", "e+%dem%", "dem:0:-1@7"},
};

class TranslateCase : public testing::TestWithParam<Case>
{
};

TEST_P(TranslateCase, FormulaAndReferences)
{
    const Case& c = GetParam();
    Translation t;
    const VORT::OperationStatus status = t.Run(c.expression);
    EXPECT_TRUE(status.succeeded) << c.expression << " code " << status.code;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(t.errorPosition, 0);
    EXPECT_EQ(N(t.formula), c.formula) << c.expression;
    EXPECT_EQ(t.References(), c.references) << c.expression;
}

INSTANTIATE_TEST_SUITE_P(Table, TranslateCase, testing::ValuesIn(kCases));

struct ExpressionFailCase
{
    const char* expression;
    int32_t code;
    // Counted as for the references; "foo + 1" fails at 3, the end of "foo".
    int32_t position;
};

// For a statistic the position stays at the end of its name, even when the brackets are at fault.
// ms has bands 0 to 3, so ms[4] gives 20010, while a malformed bracket gives 30080. Rmean(ms)
// gives 30081 because ms has several bands and none is chosen; dem has only one and needs no
// index.
const ExpressionFailCase kExpressionFailCases[] = {
    {"a][b", 30080, 1},
    {"dem[1][2]", 30080, 5},
    {"Rmean(dem[1])", 20010, 5},
    {"Rmean(dem[-1])", 20010, 5},
    {"Rmean(ms[4])", 20010, 5},
    {"Rmean(dem[])", 30080, 5},
    {"Rmean(dem[0]])", 30080, 5},
    {"Rmean(dem,ms)", 30080, 5},
    {"1 + Rmean(ms)", 30081, 9},
    {"GetCols(1)", 30006, 0},
    {"ANY()", 30006, 5},
    {"ANY(dem)", 30006, 8},
    {"foo + 1", 30006, 3},
    {"dem + foo", 30006, 9},
    {"dem[-3]", 30006, 4}, // "-" ends the token "dem[", which names nothing
    // A statistic or grid value takes the "(" right after its name, not the next one anywhere;
    // without it the word is refused, never taken as nothing.
    {"Rmean + sin(dem)", 30006, 5},
    {"GetCols + sin(dem)", 30006, 7},
    {"GetCols - 7 + dem*0", 30006, 7},
    {"1 + rmax", 30006, 8},
    // A statistic of a name that is no alias.
    {"Rmean(dme)", 30006, 6},
};

class TranslateFailure : public testing::TestWithParam<ExpressionFailCase>
{
};

TEST_P(TranslateFailure, CodeAndPosition)
{
    const ExpressionFailCase& c = GetParam();
    Translation t;
    const VORT::OperationStatus status = t.Run(c.expression);
    EXPECT_FALSE(status.succeeded) << c.expression;
    EXPECT_EQ(status.code, c.code) << c.expression;
    EXPECT_EQ(t.errorPosition, c.position) << c.expression;
}

INSTANTIATE_TEST_SUITE_P(Table, TranslateFailure, testing::ValuesIn(kExpressionFailCases));

TEST(CalculatorExpression, OtherSeparators)
{
    Translation t;
    t.argumentSeparator = u';';
    ASSERT_TRUE(t.Run("if dem > 0 then 1 else 0 endif").succeeded);
    // The formula text uses the same argument separator as the expression, so cond gets semicolons
    // here.
    EXPECT_EQ(N(t.formula), "cond(%dem%>0;1;0)");
    // The separator inside brackets belongs to the token: not a band reference.
    Translation u;
    u.argumentSeparator = u';';
    EXPECT_FALSE(u.Run("ms[1;2] + 1").succeeded);
    // The refused token is "ms[1;2]" as a whole, and 7 is its end.
    EXPECT_EQ(u.errorPosition, 7);
    // A decimal comma inside a token becomes a point.
    Translation v;
    v.decimalSeparator = u'_';
    ASSERT_TRUE(v.Run("2_5 * dem").succeeded);
    EXPECT_EQ(N(v.formula), "2.5*%dem%");
}

TEST(CalculatorExpression, ListsAreAppendedNotCleared)
{
    Translation t;
    ASSERT_TRUE(t.Run("dem").succeeded);
    ASSERT_TRUE(t.Run("ms[2] + dem").succeeded);
    // The second run finds dem already listed and adds only ms, so dem keeps position 3 from the
    // first run, although it ends at 11 in the second expression.
    EXPECT_EQ(t.References(), "dem:0:-1@3 ms:1:2@5");
    // The formula, unlike the lists, is replaced by each run.
    EXPECT_EQ(N(t.formula), "%ms_band2%+%dem%");
}

TEST(CalculatorExpression, FullPrecisionSurvivesCompiling)
{
    // A tiny variance, a 1/3600-degree cell and a constant with many digits reach the formula
    // with every bit.
    Translation t;
    t.variance = {{1e-9}, {1, 2, 3, 4}};
    // 0.1 + 0.2 is not the same double as 0.3, and it takes 17 significant digits to tell them
    // apart.
    t.constantValues = {0.1 + 0.2, -1.0 / 3.0};
    ASSERT_TRUE(t.Run("Rvariance(dem) + GetCellSizeX() * 1000000 + k + offset").succeeded);
    VORT::Formula::CFormula f;
    f.SetFormula(t.formula);
    int32_t position = 0;
    const double v = f.Evaluate(position, true);
    EXPECT_TRUE(f.IsCompiled()) << N(t.formula);
    // The sum is written in the order of the formula. Adding in another order could round
    // differently and break the exact comparison.
    EXPECT_EQ(v, 1e-9 + (1.0 / 3600.0) * 1000000 + (0.1 + 0.2) + (-1.0 / 3.0));

    // The values cover very large and very small magnitudes, 5e-324 being the smallest positive
    // double, as well as a negative fraction and a negative zero.
    for (double x : {1e-9, 1.0 / 3600.0, -1.0 / 3.0, 6.02214076e23, 5e-324, -0.0, 123456789012345678.0})
    {
        VORT::Formula::CFormula g;
        g.SetFormula(FormatCalculatorNumber(x));
        EXPECT_EQ(g.Evaluate(position, true), x) << N(FormatCalculatorNumber(x));
    }
    // Values that are not numbers still compile, to what they are.
    VORT::Formula::CFormula g;
    g.SetFormula(FormatCalculatorNumber(std::numeric_limits<double>::quiet_NaN()));
    // NaN is not equal to itself, so it cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(g.Evaluate(position, true)));
    g.SetFormula(FormatCalculatorNumber(-std::numeric_limits<double>::infinity()));
    EXPECT_EQ(g.Evaluate(position, true), -std::numeric_limits<double>::infinity());
    g.SetFormula(FormatCalculatorNumber(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(g.Evaluate(position, true), std::numeric_limits<double>::infinity());
}

TEST(CalculatorExpression, TranslatedNullIsTheNullValue)
{
    Translation t;
    ASSERT_TRUE(t.Run("null").succeeded);
    VORT::Formula::CFormula f;
    f.SetFormula(t.formula);
    int32_t position = 0;
    // Exact equality is needed: a null written with lost digits would evaluate to an ordinary,
    // very large negative number.
    EXPECT_EQ(f.Evaluate(position, true), VORT::Formula::FormulaNullValue);
}

TEST(CalculatorExpression, Helpers)
{
    EXPECT_TRUE(IsCalculatorNumber(u"12", u'.'));
    // One exponent letter is accepted even without digits on both sides, so "1e" and "E5" count as
    // numbers, while a second one, as in "1e5e", does not.
    EXPECT_TRUE(IsCalculatorNumber(u"1e", u'.'));
    EXPECT_TRUE(IsCalculatorNumber(u"E5", u'.'));
    EXPECT_FALSE(IsCalculatorNumber(u"", u'.'));
    EXPECT_FALSE(IsCalculatorNumber(u"1e5e", u'.'));
    EXPECT_FALSE(IsCalculatorNumber(u"dem", u'.'));
    EXPECT_FALSE(IsCalculatorNumber(u"1#", u'.'));
    EXPECT_FALSE(IsCalculatorNumber(u"1\u00e9", u'.'));
    // The underscore is the decimal separator here, and a number may contain it only once.
    EXPECT_FALSE(IsCalculatorNumber(u"1_2_3", u'_'));
    // The search starts just past the opening parenthesis at 0. The inner pair at 2 and 4 is
    // stepped over, and the match is at 6; -1 means that there is none.
    EXPECT_EQ(FindClosingParenthesis(u"(a(b)c)d", 1), 6);
    EXPECT_EQ(FindClosingParenthesis(u"(a(b", 1), -1);
    EXPECT_TRUE(IsCalculatorWordChar(u'\u00f6'));  // o umlaut
    // This sign and the division sign have codes in the middle of the accented Latin letters, so a
    // simple range test would let them through.
    EXPECT_FALSE(IsCalculatorWordChar(u'\u00d7')); // multiplication sign
    EXPECT_FALSE(IsCalculatorWordChar(u'\u00f7')); // division sign
    EXPECT_TRUE(IsCalculatorWordChar(u'\u0434'));  // Cyrillic letter
    EXPECT_FALSE(IsCalculatorWordChar(u'+'));
    // The brackets keep the minus sign from standing directly behind an operator, as in
    // 0.1+(-2.5).
    EXPECT_EQ(N(FormatCalculatorNumber(-3.25)), "(-3.25)");
    EXPECT_EQ(N(FormatCalculatorNumber(400)), "400");
}

TEST(CalculatorExpression, NonLatinAliases)
{
    Translation t;
    t.aliases = {u"h\u00f6he", u"\u0434\u0435\u043c"};
    ASSERT_TRUE(t.Run("H\u00f6he * 2 + \u0434\u0435\u043c").succeeded) << t.errorPosition;
    // The alias starts with a small h and the expression with a capital one. It is still found,
    // and the formula keeps the spelling of the expression.
    EXPECT_EQ(t.formula, u"%H\u00f6he%*2+%\u0434\u0435\u043c%");
}

} // namespace
