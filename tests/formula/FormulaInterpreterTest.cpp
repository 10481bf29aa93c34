// The interpreter: operators and every built-in in both null modes, tolerant equality, failures.

#include "FormulaTestUtils.h"

#include "vort/colour/ColourValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace FormulaTest;
using namespace VORT::Formula;

namespace
{

// Runs formulas through the interpreter and compares the results in both null modes. RunText
// compiles a text, fills a fresh context with fixed letter values and executes the code; two
// tables of texts and expected values go through it by way of one parameterised test. The function
// table is also searched to make sure that built-ins have a case. Other tests call the
// conversions, the tolerant comparison and the random generator directly, or hand the interpreter
// code words built by hand. The random generator is shared state and must be reset before its
// sequence is checked.
constexpr double kNull = FormulaNullValue;
// Kept apart from null: null equals itself and can be compared with ==, while NaN equals nothing.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Letters: a = 2, b = 3, n = null, q = NaN, z = 0.
double RunText(const std::string& text, bool nullMode, std::string* message = nullptr)
{
    FormulaContext context;
    int32_t length = 0, position = 0;
    const auto code = TranslateFormula(context, W(text.c_str()), FormulaVariableLetters, length, position);
    // EXPECT only records the failure, so the run below still goes ahead with empty code.
    EXPECT_FALSE(code.Empty()) << text << ": " << N(context.message);
    // Values are indexed by distance from 'a'. The letter z is not assigned here; its 0 is what a
    // fresh context holds.
    context.letterValues['a' - 'a'] = 2;
    context.letterValues['b' - 'a'] = 3;
    context.letterValues['n' - 'a'] = kNull;
    context.letterValues['q' - 'a'] = kNaN;
    // These four values are what getx, gety, getcol and getrow return in the function cases.
    context.x = 10.5;
    context.y = -4.25;
    context.column = 7;
    context.row = 9;
    const double r = ExecuteCode(context, nullMode, code);
    // A caller that passes no message pointer expects a clean run, so any message left in the
    // context fails the test. With a pointer the caller judges the text itself.
    if (message != nullptr)
        *message = N(context.message);
    else
        EXPECT_EQ(context.message, nullptr) << text;
    return r;
}

struct ValueCase
{
    const char* text;
    double nullsMakeNull; // nullMode true
    double nullsIgnored;  // nullMode false
};

void ExpectSame(double expected, double actual, const char* text, bool mode)
{
    // NaN never compares equal, so it needs its own test. Zero, null and infinity must match
    // exactly, since a tolerance relative to them would be zero, far too wide or infinite. Other
    // values may differ by 1e-15 of their size, for example 8e-15 around 8.
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << text << " mode " << mode << " gave " << actual;
    else if (expected == 0.0 || expected == kNull || std::isinf(expected))
        EXPECT_EQ(expected, actual) << text << " mode " << mode;
    else
        EXPECT_NEAR(expected, actual, std::fabs(expected) * 1e-15) << text << " mode " << mode;
}

// With nulls ignored, arithmetic mostly returns the other operand: "5-n" gives 5 and "n/4" gives
// 4, but "n-5" gives -5. Ordering then treats null as a very low value, so "3>n" is 1. Equality
// answers 0 or 1 in both modes, while &, |, ^ and unary minus give null in both. NaN counts as
// true in logic. Chains run from the left: "a-b-a" is (2-3)-2 = -3.
const ValueCase kOperatorCases[] = {
    {"n+5", kNull, 5},
    {"5+n", kNull, 5},
    {"5-n", kNull, 5},
    {"n-5", kNull, -5},
    {"n*5", kNull, 5},
    {"5/n", kNull, 5},
    {"n/4", kNull, 4},
    {"n+n", kNull, kNull},
    {"n-n", kNull, kNull},
    {"n>3", kNull, 0},
    {"3>n", kNull, 1},
    {"n#3", kNull, 0},
    {"3>=n", kNull, 1},
    {"n<3", kNull, 1},
    {"3<n", kNull, 0},
    {"n<=3", kNull, 1},
    {"n>n", kNull, 0},
    {"n<n", kNull, 0},
    {"n=n", 1, 1},
    {"n<>n", 0, 0},
    {"n=0", 0, 0},
    {"n&1", kNull, kNull},
    {"n|1", kNull, kNull},
    {"2^n", kNull, kNull},
    {"n^2", kNull, kNull},
    {"-n", kNull, kNull},
    {"0.5&2", 1, 1},
    {"q|0", 1, 1},
    {"q&1", 1, 1},
    {"z&1", 0, 0},
    {"z|z", 0, 0},
    {"q>1", 0, 0},
    {"q<1", 0, 0},
    {"q=q", 0, 0},
    {"q<>q", 1, 1},
    {"a-b-a", -3, -3},
    {"a^b^a", 64, 64},
    {"-a^2", -4, -4},
    {"a/z", std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"z/z", kNaN, kNaN},
    {"a<b", 1, 1},
    {"a>=b", 0, 0},
    {"a<=a", 1, 1},
};

// Every built-in, with plain and null arguments.
const ValueCase kFunctionCases[] = {
    {"exp(1)", 2.718281828459045, 2.718281828459045},
    {"exp(n)", kNull, kNull},
    {"ln(a)", std::log(2.0), std::log(2.0)},
    {"ln(n)", kNull, kNull},
    {"sin(a)", std::sin(2.0), std::sin(2.0)},
    {"sin(n)", kNull, kNull},
    {"cos(a)", std::cos(2.0), std::cos(2.0)},
    {"cos(n)", kNull, kNull},
    {"tanh(a)", std::tanh(2.0), std::tanh(2.0)},
    {"tanh(n)", kNull, kNull},
    {"sinh(a)", std::sinh(2.0), std::sinh(2.0)},
    {"sinh(n)", kNull, kNull},
    {"cosh(a)", std::cosh(2.0), std::cosh(2.0)},
    {"cosh(n)", kNull, kNull},
    {"tan(a)", std::tan(2.0), std::tan(2.0)},
    {"tan(n)", kNull, kNull},
    {"asin(0.5)", std::asin(0.5), std::asin(0.5)},
    {"asin(a)", kNaN, kNaN},
    {"asin(n)", kNull, kNull},
    {"acos(0.5)", std::acos(0.5), std::acos(0.5)},
    {"acos(n)", kNull, kNull},
    {"atan(a)", std::atan(2.0), std::atan(2.0)},
    {"atan(n)", kNull, kNull},
    {"atan2(1,a)", std::atan2(1.0, 2.0), std::atan2(1.0, 2.0)},
    {"atan2(1,n)", kNull, kNull},
    {"atan2(n,1)", kNull, kNull},
    {"pow(a,b)", 8, 8},
    {"pow(a,n)", kNull, kNull},
    {"abs(-a)", 2, 2},
    {"abs(n)", kNull, kNull},
    {"sqrt(a)", std::sqrt(2.0), std::sqrt(2.0)},
    {"sqrt(n)", kNull, kNull},
    {"pi()", 3.141592653589793, 3.141592653589793},
    {"log(1000)", 3, 3},
    {"log(n)", kNull, kNull},
    {"degtorad(180)", 3.141592653589793, 3.141592653589793},
    {"degtorad(n)", kNull, kNull},
    {"radtodeg(pi())", 180, 180},
    {"radtodeg(n)", kNull, kNull},
    {"cond(n,1,2)", kNull, 2},
    {"cond(a,1,2)", 1, 1},
    {"cond(z,1,2)", 2, 2},
    {"cond(q,1,2)", 1, 1},
    {"cond(a,n,2)", kNull, kNull},
    {"isnull(n)", 1, 1},
    {"isnull(a)", 0, 0},
    {"xor(0.5,1)", 1, 1},
    {"xor(a,b)", 0, 0},
    {"xor(a,z)", 1, 1},
    {"xor(n,1)", kNull, kNull},
    {"xor(q,1)", 1, 1},
    {"not(0)", 1, 1},
    {"not(a)", 0, 0},
    {"not(q)", 0, 0},
    {"not(n)", kNull, kNull},
    {"min(n,5)", kNull, 5},
    {"min(5,n)", kNull, 5},
    {"min(n,n)", kNull, kNull},
    {"min(a,b)", 2, 2},
    {"max(5,n)", kNull, 5},
    {"max(n,5)", kNull, 5},
    {"max(a,b)", 3, 3},
    {"diff(a,b)", 1, 1},
    {"diff(n,b)", kNull, kNull},
    {"int(-2.7)", -2, -2},
    {"int(2.7)", 2, 2},
    {"int(1e20)", 2147483647, 2147483647},
    {"int(-1e20)", -2147483648.0, -2147483648.0},
    {"int(q)", 0, 0},
    {"int(n)", kNull, kNull},
    {"round(2.5,1)", 3, 3},
    {"round(-2.5,1)", -3, -3},
    {"round(7,5)", 5, 5},
    {"round(8,5)", 10, 10},
    {"round(1.26,0)", 1.26, 1.26},
    {"round(1.26,0.1)", 1.3, 1.3},
    {"round(n,1)", kNull, kNull},
    {"round(1e300,1)", 2147483647, 2147483647},
    {"mod(7,b)", 1, 1},
    {"mod(-7,b)", -1, -1},
    {"mod(n,b)", kNull, kNull},
    {"alog(a)", 100, 100},
    {"alog(n)", kNull, kNull},
    {"aln(1)", 2.718281828459045, 2.718281828459045},
    {"aln(n)", kNull, kNull},
    {"ceil(2.1)", 3, 3},
    {"ceil(-2.1)", -2, -2},
    {"ceil(n)", kNull, kNull},
    {"floor(-2.1)", -3, -3},
    {"floor(n)", kNull, kNull},
    {"rgb(255,0,0)", 255, 255},
    {"rgb(0,0,255)", 16711680, 16711680},
    {"rgb(n,0,0)", kNull, kNull},
    {"rgb(0,n,0)", 0, 0}, // only the first argument is tested; the null saturates
    {"rgb(0,q,1)", 65536, 65536},
    {"red(rgb(10,20,30))", 10, 10},
    {"green(rgb(10,20,30))", 20, 20},
    {"blue(rgb(10,20,30))", 30, 30},
    {"red(n)", kNull, kNull},
    {"rgba(1,2,3,4)", 67305985, 67305985},
    {"rgba(n,2,3,4)", kNull, kNull},
    {"rgba(1,2,3,n)", 197121, 197121},
    {"alpha(rgba(1,2,3,4))", 4, 4},
    {"alpha(n)", kNull, kNull},
    {"rgba2rgb(rgba(1,2,3,4))", 197121, 197121},
    {"rgba2rgb(n)", kNull, kNull},
    {"rgb2rgba(197121,4)", 67305985, 67305985},
    {"rgb2rgba(197121,n)", kNull, kNull},
    {"rgb2rgba(n,4)", kNull, kNull},
    {"hsi2rgb(n,0,0)", kNull, kNull},
    {"hue(n,0,0)", kNull, kNull},
    {"saturation(n,0,0)", kNull, kNull},
    {"intensity(n,0,0)", kNull, kNull},
    {"intensity(255,255,255)", 255, 255},
    {"saturation(255,255,255)", 0, 0},
    {"getx()", 10.5, 10.5},
    {"gety()", -4.25, -4.25},
    {"getcol()", 7, 7},
    {"getrow()", 9, 9},
};

class InterpreterValues : public testing::TestWithParam<ValueCase>
{
};

// Each text is compiled and run afresh for each mode. "min(n,5)" shows the difference: null in the
// first, 5 in the second.
TEST_P(InterpreterValues, BothNullModes)
{
    const ValueCase& c = GetParam();
    ExpectSame(c.nullsMakeNull, RunText(c.text, true), c.text, true);
    ExpectSame(c.nullsIgnored, RunText(c.text, false), c.text, false);
}

INSTANTIATE_TEST_SUITE_P(Operators, InterpreterValues, testing::ValuesIn(kOperatorCases));
// Some expected values worked out: "rgb(0,0,255)" is 255 * 65536 = 16711680, as blue is the third
// byte. "rgba(1,2,3,n)" is 1 + 512 + 196608 = 197121, the null adding nothing as alpha.
// "round(8,5)" rounds 8/5 = 1.6 to 2 and gives 2 * 5 = 10, while a step of 0 leaves the value
// unchanged.
INSTANTIATE_TEST_SUITE_P(Functions, InterpreterValues, testing::ValuesIn(kFunctionCases));

TEST(FormulaFunctions, TableHasEveryRowOnce)
{
    int rows = 0;
    // The table ends with a row whose function is null, which is not counted.
    while (FormulaFunctionTable[rows].function != nullptr)
        ++rows;
    EXPECT_EQ(rows, FormulaFunctionCount);
    for (int i = 0; i < rows; ++i)
    {
        const std::u16string name = FormulaFunctionTable[i].name;
        // Each name must lead back to its own row, so a name entered twice would fail for one of
        // the two rows.
        EXPECT_EQ(FindFormulaFunction(name.data(), name.size()), i);
        bool tested = false;
        // Only a case that starts with the name and its parenthesis counts. "red(rgb(10,20,30))"
        // covers red but not rgb, and "atan2(1,a)" does not cover atan.
        for (const ValueCase& c : kFunctionCases)
            tested = tested || std::string(c.text).rfind(N(name) + "(", 0) == 0;
        // Its value changes from draw to draw, so it has no place in a table of fixed results;
        // RandSequence covers it.
        if (N(name) != "rand")
        {
            EXPECT_TRUE(tested) << N(name) << " has no case";
        }
    }
    // The lookup is case-sensitive.
    EXPECT_EQ(FindFormulaFunction(u"Sin", 3), -1);
}

TEST(FormulaFunctions, ColourRowsUseTheFoundationConversions)
{
    for (uint32_t colour : {0x00000000u, 0x00FF8040u, 0x0010C0F0u, 0x00FFFFFFu})
    {
        // Red is the lowest byte: 0x00FF8040 splits into red 64, green 128 and blue 255.
        const double r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
        // The packed result holds hue in the low byte, then saturation, then intensity, and the
        // three functions are compared with those bytes.
        const uint32_t hsi = VORT::Colour::RGBA8ToHSIA8(colour);
        const std::string args =
            "(" + std::to_string(int(r)) + "," + std::to_string(int(g)) + "," + std::to_string(int(b)) + ")";
        EXPECT_EQ(RunText("hue" + args, true), hsi & 0xFF);
        EXPECT_EQ(RunText("saturation" + args, true), (hsi >> 8) & 0xFF);
        EXPECT_EQ(RunText("intensity" + args, true), (hsi >> 16) & 0xFF);
        const std::string back = "hsi2rgb(" + std::to_string(hsi & 0xFF) + "," +
                                 std::to_string((hsi >> 8) & 0xFF) + "," +
                                 std::to_string((hsi >> 16) & 0xFF) + ")";
        // The mask clears the top byte, because hsi2rgb gets only three components and has no
        // alpha to pass on.
        EXPECT_EQ(RunText(back, true), VORT::Colour::HSIA8ToRGBA8(hsi & 0xFFFFFF));
    }
    // Only the low byte of each argument is used.
    EXPECT_EQ(RunText("hue(256+255,0,0)", true), RunText("hue(255,0,0)", true));
}

TEST(FormulaFunctions, SaturatingConversions)
{
    EXPECT_EQ(SaturatingTrunc32(kNaN), 0);
    // Null lies far below the 32-bit range, so it ends at the lower limit. This is how a null
    // reaching a conversion behaves.
    EXPECT_EQ(SaturatingTrunc32(kNull), INT32_MIN);
    EXPECT_EQ(SaturatingTrunc32(2147483647.9), INT32_MAX);
    EXPECT_EQ(SaturatingTrunc32(-2147483648.9), INT32_MIN);
    // Fractions are cut toward zero, not rounded down.
    EXPECT_EQ(SaturatingTrunc32(-2.9), -2);
    EXPECT_EQ(SaturatingTrunc64(1e300), INT64_MAX);
    EXPECT_EQ(SaturatingTrunc64(-std::numeric_limits<double>::infinity()), INT64_MIN);
    EXPECT_EQ(SaturatingTrunc64(kNaN), 0);
    // The literal is -(2^53 + 1), which no double can hold. It is already rounded to -2^53 before
    // the call, so the expected value ends in 2.
    EXPECT_EQ(SaturatingTrunc64(-9007199254740993.0), -9007199254740992);
}

TEST(FormulaFunctions, RandSequence)
{
    // Earlier tests may have drawn from the shared generator; without this reset the fixed numbers
    // below would depend on the test order.
    ResetFormulaRandomState();
    std::vector<double> first;
    // 600 draws go past the wrap at 250 more than once, so the repeat check covers it too.
    for (int i = 0; i < 600; ++i)
        first.push_back(RunText("rand()", true));
    // Same sequence from the same start.
    ResetFormulaRandomState();
    // The second pass uses the other null mode, which must not affect the draws. ASSERT stops at
    // the first mismatch, as the rest would probably differ too.
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(RunText("rand()", false), first[static_cast<size_t>(i)]) << i;
    for (double v : first)
    {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 65535.0 / 65536.0);
        EXPECT_EQ(v * 65536.0, std::floor(v * 65536.0)); // a 16-bit value over 65536
    }
    // The first numbers of a process, and those around the wrap of the index, as the R250 step
    // over the documented starting table gives them (worked out separately in Python).
    const int firstWords[] = {25966, 63422, 38308, 65280, 15352, 24632};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(first[static_cast<size_t>(i)], firstWords[i] / 65536.0) << i;
    // The last number before the wrap and the first two after it, where an index slip would show.
    EXPECT_EQ(first[249], 42172 / 65536.0);
    EXPECT_EQ(first[250], 42344 / 65536.0);
    EXPECT_EQ(first[251], 56837 / 65536.0);
    // Not a constant: rand is never folded, so each evaluation draws again.
    EXPECT_NE(first[0], first[1]);
    const Compiled c = CompileText("rand()+1");
    // The constant 1 stays a separate word because its partner is not known until the code runs.
    EXPECT_EQ(Render(c.code), "Frand D1 +");
}

TEST(FormulaFunctions, RandUnderSeveralThreads)
{
    // The shared generator stays consistent: the numbers drawn by all threads together are
    // exactly the numbers of one thread drawing them all.
    constexpr int kThreads = 4, kDraws = 5000;
    ResetFormulaRandomState();
    std::vector<double> serial;
    for (int i = 0; i < kThreads * kDraws; ++i)
        serial.push_back(NextFormulaRandom());
    // The threads must start from the same state as the serial run, or the two sets could not
    // match.
    ResetFormulaRandomState();
    // All inner vectors exist before a thread starts, and each thread appends only to its own, so
    // the generator is the only thing they share.
    std::vector<std::vector<double>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kDraws; ++i)
                    drawn[static_cast<size_t>(t)].push_back(NextFormulaRandom());
            });
    // The vectors may be read only after every thread has finished.
    for (auto& th : threads)
        th.join();
    std::vector<double> all;
    for (auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    // Which thread gets which number varies from run to run, so both lists are sorted. A number
    // lost or drawn twice among the 20000 would still make them differ.
    std::sort(all.begin(), all.end());
    std::sort(serial.begin(), serial.end());
    EXPECT_EQ(all, serial);
}

TEST(FormulaInterpreter, TolerantEquality)
{
    // The gap between 1 and the next larger double. One such step counts as equal, two do not.
    const double eps = std::ldexp(1.0, -52);
    EXPECT_TRUE(FormulaTolerantEqual(1.0, 1.0 + eps));
    EXPECT_FALSE(FormulaTolerantEqual(1.0, 1.0 + 2 * eps));
    EXPECT_TRUE(FormulaTolerantEqual(0.0, 1e-17));
    EXPECT_FALSE(FormulaTolerantEqual(0.0, 1e-15));
    EXPECT_TRUE(FormulaTolerantEqual(-1e-17, 0.0));
    // Near zero the tolerance is tighter than this gap of about 2.2e-16: 1e-17 still equals zero,
    // but the gap itself does not.
    EXPECT_FALSE(FormulaTolerantEqual(0.0, eps));
    EXPECT_TRUE(FormulaTolerantEqual(-5.0, -5.0 * (1 + eps)));
    EXPECT_FALSE(FormulaTolerantEqual(kNaN, kNaN));
    EXPECT_FALSE(FormulaTolerantEqual(0.0, kNaN));
    // Null equals itself, which is why "n=n" gives 1 in the operator cases.
    EXPECT_TRUE(FormulaTolerantEqual(kNull, kNull));
    // Through the operators.
    EXPECT_EQ(RunText("1=1.0000000000000002", true), 1.0); // 1 + 2^-52
    EXPECT_EQ(RunText("1=1.0000000000000004", true), 0.0); // 1 + 2^-51
    EXPECT_EQ(RunText("0=1e-17", false), 1.0);
    // The unequal sign uses the same tolerance. As comparisons are never folded, these texts do
    // reach the interpreter.
    EXPECT_EQ(RunText("0<>1e-15", false), 1.0);
}

TEST(FormulaInterpreter, Failures)
{
    FormulaContext context;
    CodedFunction empty;
    EXPECT_EQ(ExecuteCode(context, true, empty), 0.0);
    EXPECT_EQ(N(context.message), "empty coded function");

    CodedFunction unknown;
    unknown.code = {u'?', 0};
    // The context is used again for each run, so the message is cleared first; a leftover text
    // could otherwise satisfy the next check.
    context.message = nullptr;
    EXPECT_EQ(ExecuteCode(context, true, unknown), 0.0);
    EXPECT_EQ(N(context.message), "I1: unrecognizable operator");

    // Two values left: the bottom one is returned.
    CodedFunction twoLeft;
    // The word after D is an index into the constants, so this pushes 7 and then 8 with nothing to
    // combine them.
    twoLeft.code = {u'D', 0, u'D', 1, 0};
    twoLeft.constants = {7.0, 8.0};
    context.message = nullptr;
    EXPECT_EQ(ExecuteCode(context, true, twoLeft), 7.0);
    EXPECT_EQ(N(context.message), "I3: corrupted buffer");

    // Pops from an empty stack, overflows, bad operands and missing ends are refused.
    const std::vector<std::vector<char16_t>> bad = {
        {u'+', 0},     {u'M', 0}, {u'F', 11, 0}, {u'D', 5, 0}, {u'V', u'A', 0},
        {u'F', 60, 0}, {u'D', 0}, {u'D'},        {0},
    };
    for (const auto& words : bad)
    {
        CodedFunction f;
        f.code = words;
        // With one constant only index 0 is valid, so the word pair D 5 reads past the list and
        // has to be refused.
        f.constants = {1.0};
        context.message = nullptr;
        EXPECT_EQ(ExecuteCode(context, true, f), 0.0);
        EXPECT_EQ(N(context.message), "I3: corrupted buffer");
    }
    CodedFunction deep;
    // The bound is inclusive, so this pushes FormulaStackSize + 1 values, one more than the stack
    // holds. Every push reads the same constant.
    for (int i = 0; i <= FormulaStackSize; ++i)
        deep.code.insert(deep.code.end(), {u'D', 0});
    deep.code.push_back(0);
    deep.constants = {1.0};
    context.message = nullptr;
    EXPECT_EQ(ExecuteCode(context, true, deep), 0.0);
    EXPECT_EQ(N(context.message), "I3: corrupted buffer");
}

} // namespace
