// Block evaluation gives bit for bit what cell-by-cell evaluation gives, nulls and NaNs included.

#include "FormulaTestUtils.h"

#include "vort/formula/Formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace FormulaTest;
using namespace VORT::Formula;

namespace
{

bool SameBits(double x, double y)
{
    return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
}

const char* const kFormulas[] = {
    "%a%+%b%",
    "%a%-%b%",
    "%a%*%b%",
    "%a%/%b%",
    "%a%^%b%",
    "-%a%",
    "%a%<%b%",
    "%a%>%b%",
    "%a%<=%b%",
    "%a%>=%b%",
    "%a%=%b%",
    "%a%<>%b%",
    "%a%&%b%",
    "%a%|%b%",
    "cond(%a%,%b%,%c%)",
    "min(%a%,%b%)",
    "max(%a%,%b%)",
    "isnull(%a%)+%b%",
    "rgb(%a%,%b%,%c%)",
    "rgba(%c%,%a%,%b%,%a%)",
    "sin(%a%)*cos(%b%)",
    "atan2(%a%,%b%)",
    "round(%a%,%b%)",
    "int(%a%)+xor(%a%,%b%)",
    "hue(%a%,%b%,%c%)",
    "not(%c%)-%a%",
    "%a%*%b%+%c%/%a%-%b%*%c%+%a%*%a%-%b%/%c%+%a%",
    "((%a%+1)*(%b%-2))^2/(%c%+pi())",
    "%a%+%z%",
    "%a%*%b%+%c%",
    "-%a%*%b%-%c%",
    "(%a%*%b%<%c%)+(-%c%)",
};

// Columns of random values with a share of special values mixed in.
std::vector<double> MakeColumn(std::mt19937_64& random, size_t cells, const std::vector<double>& specials,
                               int oneIn)
{
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    std::vector<double> column(cells);
    for (double& v : column)
        v = (!specials.empty() && random() % static_cast<unsigned>(oneIn) == 0)
                ? specials[random() % specials.size()]
                : value(random);
    return column;
}

void ExpectBlockMatchesCells(const std::vector<double> (&columns)[3], const char* dataset)
{
    const size_t cells = columns[0].size();
    const double* pointers[4] = {columns[0].data(), columns[1].data(), columns[2].data(), nullptr};
    for (const char* text : kFormulas)
    {
        for (bool nullMode : {true, false})
        {
            CFormula f;
            f.SetFormula(W(text));
            f.SetParameterName(0, u"a");
            f.SetParameterName(1, u"b");
            f.SetParameterName(2, u"c");
            f.SetParameterName(3, u"z"); // no column: keeps its stored value
            f.SetParameterValue(3, 0.25);
            ASSERT_TRUE(f.PrepareFastEvaluate()) << text;
            std::vector<double> block(cells, -7.0);
            ASSERT_TRUE(f.EvaluateBlock(nullMode, pointers, 4, cells, block.data())) << text;
            size_t differences = 0;
            for (size_t i = 0; i < cells; ++i)
            {
                for (int k = 0; k < 3; ++k)
                    f.SetParameterValue(k, columns[k][i]);
                if (!SameBits(f.EvaluateFast(nullMode), block[i]))
                    ++differences;
            }
            EXPECT_EQ(differences, 0u) << text << " null mode " << nullMode << ", " << dataset;
        }
    }
}

TEST(FormulaBlock, MatchesCellByCell)
{
    constexpr size_t kCells = 1800; // several blocks and a partial one
    std::mt19937_64 random(11);
    const std::vector<double> specials = {FormulaNullValue, 0.0, -0.0, std::nan(""), 1.0, 2.0, 1e20, -1e20};
    std::vector<double> mixed[3];
    for (auto& column : mixed)
        column = MakeColumn(random, kCells, specials, 4);
    ExpectBlockMatchesCells(mixed, "nulls in every block");

    // No null in the inputs, but products and negations that give the null value: the blocks
    // take the plain loops and must notice the nulls they make.
    const std::vector<double> makers = {1e16, -1e16, 1e32, 0.0};
    std::vector<double> plain[3];
    for (auto& column : plain)
        column = MakeColumn(random, kCells, makers, 50);
    ExpectBlockMatchesCells(plain, "nulls made by the formula");

    // Nulls in some blocks of a column and not in others, each column its own: a letter named
    // several times is looked at once per block, and a block must not take another's answer.
    std::vector<double> sparse[3];
    for (auto& column : sparse)
        column = MakeColumn(random, kCells, {FormulaNullValue}, 300);
    ExpectBlockMatchesCells(sparse, "nulls in some blocks");

    std::vector<double> clean[3];
    for (auto& column : clean)
        column = MakeColumn(random, kCells, {}, 1);
    ExpectBlockMatchesCells(clean, "no nulls");
}

TEST(FormulaBlock, RefusesContextFunctionsAndBadCode)
{
    CFormula f;
    f.SetFormula(u"getx()+1");
    ASSERT_TRUE(f.PrepareFastEvaluate());
    double out = -1;
    EXPECT_FALSE(f.EvaluateBlock(true, nullptr, 0, 1, &out));
    EXPECT_EQ(out, -1.0);

    FormulaContext context;
    CodedFunction bad;
    bad.code = {u'D', 0, u'+', 0};
    bad.constants = {1.0};
    EXPECT_FALSE(ExecuteCodeBlock(context, true, bad, nullptr, 1, &out));
    EXPECT_EQ(N(context.message), "I3: corrupted buffer");
    CodedFunction empty;
    context.message = nullptr;
    EXPECT_FALSE(ExecuteCodeBlock(context, true, empty, nullptr, 1, &out));
    EXPECT_EQ(N(context.message), "empty coded function");

    // No cells is fine.
    f.SetFormula(u"1+2");
    ASSERT_TRUE(f.PrepareFastEvaluate());
    EXPECT_TRUE(f.EvaluateBlock(true, nullptr, 0, 0, &out));
}

} // namespace
