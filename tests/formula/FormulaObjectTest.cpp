// The formula object: parameter binding, compile state, evaluation paths.

#include "FormulaTestUtils.h"

#include "vort/formula/Formula.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace FormulaTest;
using namespace VORT::Formula;

namespace
{

TEST(FormulaObject, ParametersBindToLetters)
{
    struct Case
    {
        std::vector<const char*> names;
        std::vector<double> values;
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {{"a", "b"}, {1, 2}, "%a%+%b%", 3},
        {{"elev", "slope"}, {10, 0.5}, "%elev%/2+%slope%", 5.5},
        {{"", "B"}, {7, 9}, "%B%", 9},      // an empty name keeps its letter free
        {{"A", "A"}, {4, 6}, "%A%+%A%", 8}, // the first of two equal names takes all
        {{"x"}, {3}, "%x%*%x%%x%", 0},      // unknown below: see the next line
        {{"dem_band1", "dem"}, {2, 5}, "%dem%-%dem_band1%", 3},
        {{"Dem"}, {2}, "%dem%+1", 0}, // names are case-sensitive: %dem% stays text
    };
    for (const Case& c : cases)
    {
        CFormula f;
        f.SetFormula(W(c.text));
        for (size_t i = 0; i < c.names.size(); ++i)
            f.SetParameterName(static_cast<int32_t>(i), W(c.names[i]));
        for (size_t i = 0; i < c.values.size(); ++i)
            f.SetParameterValue(static_cast<int32_t>(i), c.values[i]);
        int32_t position = -7;
        const double r = f.Evaluate(position, true);
        if (std::string(c.text) == "%x%*%x%%x%")
        {
            // "%x%*%x%%x%" becomes "a*aa": "aa" is not a function.
            EXPECT_EQ(r, 0.0);
            EXPECT_EQ(position, 2);
            EXPECT_FALSE(f.IsCompiled());
            continue;
        }
        if (std::string(c.text) == "%dem%+1")
        {
            EXPECT_FALSE(f.IsCompiled());
            continue;
        }
        EXPECT_TRUE(f.IsCompiled()) << c.text;
        EXPECT_EQ(position, 0);
        EXPECT_EQ(r, c.expected) << c.text;
        // The fast path gives the same.
        ASSERT_TRUE(f.PrepareFastEvaluate());
        EXPECT_EQ(f.EvaluateFast(true), c.expected) << c.text;
    }
}

TEST(FormulaObject, WorkingTextInTheErrorText)
{
    CFormula f;
    f.SetFormula(u"%elev%/2+");
    f.SetParameterName(0, u"elev");
    int32_t position = 0;
    std::u16string text;
    EXPECT_FALSE(f.Compile(position, &text));
    EXPECT_EQ(position, 4);
    EXPECT_EQ(N(text), "missing operand\n" + std::string(1, '-').append(72, '-') + "\n<<a/2+>>");
    f.SetFormula(u"%elev%/2+%slope%");
    f.SetParameterName(1, u"slope");
    EXPECT_TRUE(f.Compile(position, nullptr));
}

TEST(FormulaObject, TwentySixParametersAtMost)
{
    CFormula f;
    std::u16string text = u"0";
    for (int i = 0; i < 26; ++i)
    {
        const std::u16string name = u"p" + W(std::to_string(i).c_str());
        f.SetParameterName(i, name);
        f.SetParameterValue(i, i);
        text += u"+%" + name + u"%";
    }
    f.SetFormula(text);
    int32_t position = -1;
    ASSERT_TRUE(f.Compile(position));
    EXPECT_EQ(f.Evaluate(position, true), 325.0);
    f.SetParameterName(26, u"p26");
    EXPECT_FALSE(f.IsCompiled());
    std::u16string message;
    EXPECT_FALSE(f.Compile(position, &message));
    EXPECT_EQ(position, 0);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(f.Evaluate(position, true), 0.0);
    EXPECT_FALSE(f.PrepareFastEvaluate());
}

TEST(FormulaObject, CompileStateFollowsTheText)
{
    CFormula f;
    f.SetFormula(u"%a%*2");
    f.SetParameterName(0, u"a");
    int32_t position = 0;
    ASSERT_TRUE(f.Compile(position));
    f.SetFormula(u"%a%*2"); // same text keeps the code
    EXPECT_TRUE(f.IsCompiled());
    f.SetParameterValue(0, 4); // values keep it
    f.SetArgumentSeparator(u',');
    EXPECT_TRUE(f.IsCompiled());
    EXPECT_EQ(f.Evaluate(position, false), 8.0);
    f.SetParameterName(0, u"a"); // same name keeps it
    EXPECT_TRUE(f.IsCompiled());
    f.SetFormula(u"%a%*3");
    EXPECT_FALSE(f.IsCompiled());
    EXPECT_EQ(f.Evaluate(position, false), 12.0);
    EXPECT_TRUE(f.IsCompiled());
    f.ClearParameters();
    EXPECT_FALSE(f.IsCompiled());
    EXPECT_EQ(f.GetParameterName(0), u"");
    EXPECT_EQ(f.GetFormula(), u"%a%*3");
}

TEST(FormulaObject, ParameterIndexEdges)
{
    CFormula f;
    f.SetParameterName(-1, u"neg");
    EXPECT_EQ(f.GetParameterName(-1), u"");
    f.SetParameterName(3, u""); // equal to the current (empty) name: nothing grows
    f.SetParameterValue(0, 5);  // no names yet: ignored
    f.SetParameterName(1, u"b");
    EXPECT_EQ(f.GetParameterName(0), u"");
    EXPECT_EQ(f.GetParameterName(1), u"b");
    EXPECT_EQ(f.GetParameterName(2), u"");
    f.SetParameterValue(2, 9); // not below the number of names: ignored
    f.SetFormula(u"%b%+x+a");
    int32_t position = 0;
    // Parameter 0 was never given a value; a value set before it had a name was ignored; x is 0.
    f.SetParameterValue(1, 1.5);
    EXPECT_EQ(f.Evaluate(position, true), 1.5);
    // Letter x reads its letter value, which the caller may set like the context.
    f.context.letterValues['x' - 'a'] = 2;
    EXPECT_EQ(f.Evaluate(position, true), 3.5);
}

TEST(FormulaObject, ContextFunctionsReadTheCallersCell)
{
    CFormula f;
    f.SetFormula(u"getx()*1000+gety()+getcol()/10+getrow()/100");
    ASSERT_TRUE(f.PrepareFastEvaluate());
    f.context.x = 2;
    f.context.y = 3;
    f.context.column = 4;
    f.context.row = 5;
    EXPECT_DOUBLE_EQ(f.EvaluateFast(true), 2003.45);
}

TEST(FormulaObject, OneObjectPerThreadWithOneSeparator)
{
    // Every worker sets the same separator and compiles its own object at the same time.
    std::vector<std::thread> threads;
    std::vector<double> sums(6, 0.0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back(
            [t, &sums]
            {
                CFormula f;
                f.SetFormula(u"max(%v%;%w%)*2+rand()*0");
                f.ClearParameters();
                f.SetArgumentSeparator(u';');
                f.SetParameterName(0, u"v");
                f.SetParameterName(1, u"w");
                int32_t position = 0;
                if (!f.Compile(position) || !f.PrepareFastEvaluate())
                    return;
                double sum = 0;
                for (int i = 0; i < 2000; ++i)
                {
                    f.SetParameterValue(0, i);
                    f.SetParameterValue(1, t);
                    sum += f.EvaluateFast(false);
                }
                sums[static_cast<size_t>(t)] = sum;
            });
    for (auto& th : threads)
        th.join();
    SetFormulaArgumentSeparator(u',');
    for (int t = 0; t < 6; ++t)
    {
        double expected = 0;
        for (int i = 0; i < 2000; ++i)
            expected += 2.0 * std::max(i, t);
        EXPECT_EQ(sums[static_cast<size_t>(t)], expected) << t;
    }
}

} // namespace
