// Exact evaluation of code that only copies, chooses and compares (the calculator's path for
// 64-bit integers): which code qualifies, the same answers as the interpreter wherever doubles
// hold the values, and whole numbers beyond 2^53 kept apart, literals included.

#include "FormulaTestUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace FormulaTest;
using namespace VORT::Formula;

namespace
{

CodedFunction CompileExact(const std::string& text)
{
    FormulaContext context;
    int32_t length = 0, position = 0;
    CodedFunction code = TranslateFormula(context, W(text.c_str()), FormulaVariableLetters, length, position);
    EXPECT_FALSE(code.Empty()) << text << ": " << N(context.message);
    return code;
}

} // namespace

TEST(FormulaExact, OnlyCodeThatCopiesChoosesOrComparesQualifies)
{
    for (const char* text : {"a", "-a", "a > b", "a >= b", "a < 3", "a <= b", "a == b", "a <> b",
                             "a > 1 & b < 2", "a | b", "cond(a > b, a, b)", "isnull(a)", "not(a)",
                             "min(a, b)", "max(a, (-b))", "9007199254740993", "cond(isnull(a), b, a) = 5"})
        EXPECT_TRUE(CopiesAndComparesOnly(CompileExact(text))) << text;
    for (const char* text : {"a + 0", "a * b", "a / 2", "a ^ 2", "abs(a)", "int(a)", "round(a, 0)",
                             "mod(a, 2)", "cond(a > 0, a + 1, b)", "rand()", "getx()"})
        EXPECT_FALSE(CopiesAndComparesOnly(CompileExact(text))) << text;
    // Code that is not whole gives nothing.
    CodedFunction broken;
    broken.code = {u'V', u'a', u'V', u'b', 0};
    EXPECT_FALSE(CopiesAndComparesOnly(broken));
    const long double letters[26] = {1, 2};
    EXPECT_EQ(ExecuteCodeExactly(broken, letters, true), 0.0L);
}

// Where doubles hold every value, the exact path answers what the interpreter answers, nulls and
// both null modes included.
TEST(FormulaExact, AnswersAsTheInterpreterWhereDoublesAreExact)
{
    const std::vector<double> values = {2, 3, -5, 0, FormulaNullValue, 0.5};
    for (const char* text : {"a", "-a", "a > b", "a >= b", "a < b", "a <= b", "a = b", "a <> b", "a & b",
                             "a | b", "cond(a, b, 7)", "isnull(a)", "not(a)", "min(a, b)", "max(a, b)",
                             "a > (-1e32)", "cond(a > b, (-a), b) = 2"})
    {
        const CodedFunction code = CompileExact(text);
        for (double a : values)
            for (double b : values)
                for (bool nullMode : {true, false})
                {
                    FormulaContext context;
                    context.letterValues[0] = a;
                    context.letterValues[1] = b;
                    long double letters[26] = {};
                    letters[0] = a;
                    letters[1] = b;
                    EXPECT_EQ(static_cast<double>(ExecuteCodeExactly(code, letters, nullMode)),
                              ExecuteCode(context, nullMode, code))
                        << text << " a=" << a << " b=" << b << " null mode " << nullMode;
                }
    }
}

// 64-bit integers that one double stands for stay apart, and whole-number literals are read as
// written (a double rounds 9007199254740993 to 2^53).
TEST(FormulaExact, WholeNumbersBeyondTwoTo53StayApart)
{
    const long double twoTo53 = 9007199254740992.0L, top = 18446744073709551615.0L;
    const struct
    {
        const char* text;
        long double a, b, expected;
    } cases[] = {
        {"a = b", twoTo53, twoTo53 + 1, 0},
        {"a < b", twoTo53, twoTo53 + 1, 1},
        {"a = 9007199254740993", twoTo53 + 1, 0, 1},
        {"a = 9007199254740993", twoTo53, 0, 0},
        {"a > 18446744073709551614", top, 0, 1},
        {"a = (-9223372036854775807)", -9223372036854775807.0L, 0, 1},
        {"max(a, b)", top, top - 1, top},
        {"cond(a < b, a, 18446744073709551615)", top, 0, top},
        {"-a", -9223372036854775807.0L - 1, 0, 9223372036854775808.0L},
    };
    for (const auto& c : cases)
    {
        const long double letters[26] = {c.a, c.b};
        EXPECT_EQ(ExecuteCodeExactly(CompileExact(c.text), letters, true), c.expected) << c.text;
    }
}
