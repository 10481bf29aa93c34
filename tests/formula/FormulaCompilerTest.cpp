// Formula texts to their exact code words, or to the exact failure and its position.

#include "FormulaTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace FormulaTest;
using namespace VORT::Formula;

namespace
{

// Compiles formula texts and checks either the exact postfix code words or the failure message and
// its position. Two tables, one of texts that compile and one of texts that fail, each feed a
// parameterised test, and the first table is read again to check the length estimate. The single
// tests cover limits and settings: number of constants, nesting, value stack depth, argument
// separator and declared letters. The separator is shared by the whole process, so the test that
// changes it has to put the comma back.
struct CodeCase
{
    const char* text;
    // Rendered code in execution order: V plus a letter reads a variable, D plus a number pushes a
    // constant, F plus a name calls a function, M negates. Operators of two characters appear as
    // one sign, so "a<=b" gives "Va Vb $".
    const char* code;
};

// Subtexts made only of constants fold to one D word, except comparisons. In the last row the
// bytes are packed lowest first: 1 + 2*256 + 3*65536 + 4*16777216 = 67305985.
const CodeCase kCodeCases[] = {
    {"a+b/c", "Va Vb Vc / +"},
    {"a-b-c", "Va Vb - Vc -"},
    {"a*b^c", "Va Vb Vc ^ *"},
    {"a^b^c", "Va Vb ^ Vc ^"}, // left-associative power
    {"2^3^2", "D64"},          // (2^3)^2
    {"-a^b", "Va Vb ^ M"},     // unary minus looser than ^
    {"-a/b", "Va M Vb /"},     // and tighter than /
    {"-a+b", "Va M Vb +"},
    {"a/(-b)", "Va Vb M /"},
    {"a<=b", "Va Vb $"},
    {"a>=b", "Va Vb #"},
    {"a<>b", "Va Vb @"},
    {"a==b", "Va Vb ="},
    {"a=b", "Va Vb ="},
    {"a&&b", "Va Vb &"},
    {"a&b", "Va Vb &"},
    {"a||b", "Va Vb |"},
    {"a|b&c", "Va Vb Vc & |"},
    {"a=b|c<d", "Va Vb = Vc Vd < |"},
    {"a<b=c", "Va Vb < Vc ="},
    {"a+b<c*d", "Va Vb + Vc Vd * <"},
    {"2^3+4", "D12"},
    {"pi()", "D3.14159265358979"},
    {"pi( )", "D3.14159265358979"},
    {"sin(a)", "Va Fsin"},
    {"atan2(a,b)", "Va Vb Fatan2"},
    {"atan2(1,2)*a", "D0.463647609000806 Va *"},
    {"cond(a<1,2,3)", "Va D1 < D2 D3 Fcond"},
    {"cond(1,2,3)", "D2"}, // a null-aware row folds too
    {"1<2", "D1 D2 <"},    // comparisons are never folded
    {"rand()", "Frand"},
    {"getx()+1", "Fgetx D1 +"},
    {"-(2)", "D-2"},
    {" ( a ) ", "Va"},
    {"1e-3", "D0.001"},
    {"1E+3", "D1000"},
    {"2.5e+2*a", "D250 Va *"},
    {".5", "D0.5"},
    {"1.", "D1"},
    {"a-1e-3", "Va D0.001 -"},
    {"x", "Vx"},
    {"min(a,max(b,c))", "Va Vb Vc Fmax Fmin"},
    {"rgba(1,2,3,4)", "D67305985"},
};

class CompileCode : public testing::TestWithParam<CodeCase>
{
};

TEST_P(CompileCode, GivesExactCodeWords)
{
    const CodeCase& c = GetParam();
    const Compiled r = CompileText(c.text);
    EXPECT_EQ(r.message, "") << c.text;
    EXPECT_EQ(r.position, -1) << c.text;
    EXPECT_EQ(Render(r.code), c.code) << c.text;
    // The reported length leaves out the closing zero word, hence the one added here.
    EXPECT_EQ(static_cast<size_t>(r.length) + 1, r.code.code.size());
    EXPECT_EQ(r.code.code.back(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CompileCode, testing::ValuesIn(kCodeCases));

struct FailCase
{
    const char* text;
    const char* message;
    // Zero-based index into the text, which may be one past its end: "a+" fails at 2, where the
    // operand should start.
    int32_t position;
};

// A minus is refused straight after an operator, so "a/-b" fails at 2 while "a/(-b)" compiles in
// the table above. For "atan2(1,2,3)" the position 10 is the start of the first surplus argument.
const FailCase kFailCases[] = {
    {"", "missing operand", 0},
    {"a+", "missing operand", 2},
    {"+a", "missing operand", 0},
    {"a/-b", "missing operand", 2},
    {"2^-1", "missing operand", 2},
    {"sin()", "missing operand", 4},
    {"(a", "unmatched parentheses", 1},
    {"a)", "unmatched parentheses", 1},
    {"(a))+(b", "unmatched parentheses", 3},
    {"pi", "improper function syntax", 2},
    {"sin (1)", "improper function syntax", 3},
    {"sin(1)+1)", "unmatched parentheses", 8},
    {"SIN(1)", "function not found", 0},
    {"foo(1)", "function not found", 0},
    {"ab", "function not found", 0},
    {"atan2(1)", "too few parameters", 6},
    {"atan2(1,2,3)", "too many parameters", 10},
    {"pi(1)", "too many parameters", 3},
    {"a+( -b)", "syntax error", 4},
    {"1e", "syntax error", 0},
    {"0x1A", "syntax error", 0},
    {"3#", "missing operand", 2},
    {"$", "missing operand", 0},
    {"inf", "function not found", 0},
    {"nan", "function not found", 0},
    {"1..2", "syntax error", 0},
    {"sin(a,b)", "too many parameters", 6},
};

class CompileFailure : public testing::TestWithParam<FailCase>
{
};

TEST_P(CompileFailure, GivesMessageAndPosition)
{
    const FailCase& c = GetParam();
    const Compiled r = CompileText(c.text);
    EXPECT_EQ(r.message, c.message) << c.text;
    EXPECT_EQ(r.position, c.position) << c.text;
    // A failure hands back neither code words nor constants, so no half-built function can be run.
    EXPECT_TRUE(r.code.Empty());
    EXPECT_TRUE(r.code.constants.empty());
    EXPECT_EQ(r.length, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CompileFailure, testing::ValuesIn(kFailCases));

TEST(FormulaCompiler, TooManyConstants)
{
    // Comparisons keep their operands as constants: 128 comparisons hold 256 literals.
    std::string text;
    // Gives "0<1|1<2|2<3" and so on. Neighbouring comparisons repeat a number, so the 256 literals
    // have only 129 different values; the limit counts literals, not distinct values.
    for (int i = 0; i < 128; ++i)
        text += (i ? "|" : "") + std::to_string(i) + "<" + std::to_string(i + 1);
    const Compiled r = CompileText(text);
    EXPECT_EQ(r.message, "too many constants");
    // The 256th literal is the last one.
    EXPECT_EQ(static_cast<size_t>(r.position), text.rfind('<') + 1);

    // 255 literals fit.
    const std::string fits = text.substr(0, text.rfind('|')) + "|a<1";
    // Dropping the last comparison leaves 127 * 2 = 254 literals, and "a<1" adds just one more.
    EXPECT_EQ(CompileText(fits).message, "");
}

TEST(FormulaCompiler, FoldingFreesTheOperandConstants)
{
    // Every partial sum folds into one constant, so many more than 255 literals compile.
    std::string text = "(1";
    for (int i = 0; i < 300; ++i)
        text += "+1";
    text += ")*a";
    const Compiled r = CompileText(text);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(Render(r.code), "D301 Va *");
    // The 301 ones leave a single constant behind; operands already folded must not stay in the
    // list.
    EXPECT_EQ(r.code.constants.size(), 1u);
}

TEST(FormulaCompiler, ArgumentSeparatorIsProcessWide)
{
    SetFormulaArgumentSeparator(u';');
    const Compiled semicolon = CompileText("min(a;b)");
    const Compiled comma = CompileText("min(a,b)");
    // Both compilations are done by now, so the comma returns before any check and later tests
    // find the usual separator.
    SetFormulaArgumentSeparator(u',');
    EXPECT_EQ(Render(semicolon.code), "Va Vb Fmin");
    // With the semicolon set, the comma no longer splits arguments and min does not get its two.
    EXPECT_EQ(comma.message, "too few parameters");
    EXPECT_EQ(Render(CompileText("min(a,b)").code), "Va Vb Fmin");
}

TEST(FormulaCompiler, UndeclaredParameter)
{
    FormulaContext context;
    int32_t length = 0, position = 0;
    // The third argument lists the declared letters. Only b is missing from it, and b stands at
    // index 2.
    const auto code = TranslateFormula(context, u"a+b*sin(c)", u"ac", length, position);
    EXPECT_TRUE(code.Empty());
    EXPECT_EQ(N(context.message), "undeclared parameter");
    EXPECT_EQ(position, 2);
    // Letters inside names are not variables.
    EXPECT_FALSE(TranslateFormula(context, u"sin(a)", u"a", length, position).Empty());
}

TEST(FormulaCompiler, NormaliseOperators)
{
    std::u16string text = u"a&&b||c==d<=e>=f<>g&h|i=j<k>l";
    NormaliseOperators(text);
    // Doubled signs shrink to one, and <=, >= and <> become $, # and @. Signs that are single
    // already stay as they are.
    EXPECT_EQ(N(text), "a&b|c=d$e#f@g&h|i=j<k>l");
}

TEST(FormulaCompiler, EstimateCoversEveryCompiledLength)
{
    // A lone letter at the end of the text counts as a variable.
    EXPECT_EQ(EstimateCodeLength(u"a"), 2);
    // An upper bound, not the exact length: the code for this text is "Va Fsin", four words.
    EXPECT_EQ(EstimateCodeLength(u"sin(a)"), 7);
    EXPECT_EQ(EstimateCodeLength(u"1E-3+b"), 8);
    for (const CodeCase& c : kCodeCases)
    {
        std::u16string text = W(c.text);
        // The estimate is taken on normalised text, so the operators must be rewritten first.
        NormaliseOperators(text);
        const Compiled r = CompileText(c.text);
        EXPECT_LE(r.length, EstimateCodeLength(text)) << c.text;
    }
}

TEST(FormulaCompiler, NumbersIgnoreTheProcessLocale)
{
    double v = 0;
    EXPECT_TRUE(ParseFormulaNumber(u"1.25", v));
    EXPECT_EQ(v, 1.25);
    // Overflow still counts as a number and yields infinity; only malformed text is refused.
    EXPECT_TRUE(ParseFormulaNumber(u"1e400", v));
    EXPECT_TRUE(std::isinf(v));
    EXPECT_FALSE(ParseFormulaNumber(u"1,25", v));
    EXPECT_FALSE(ParseFormulaNumber(u"0x10", v));
    EXPECT_FALSE(ParseFormulaNumber(u"infinity", v));
    // The sign is not part of a number; the compiler treats a leading minus as an operator.
    EXPECT_FALSE(ParseFormulaNumber(u"-1", v));
    EXPECT_FALSE(ParseFormulaNumber(u"", v));
    EXPECT_FALSE(ParseFormulaNumber(u".", v));
    EXPECT_FALSE(ParseFormulaNumber(u"1e+", v));
}

TEST(FormulaCompiler, DeepNestingIsRefusedNotACrash)
{
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "(";
    deep += "a";
    for (int i = 0; i < 5000; ++i)
        deep += ")";
    const Compiled r = CompileText(deep);
    // The 5000 parentheses surround one letter, which needs a single stack slot, so it is the
    // nesting that is refused here.
    EXPECT_EQ(r.message, "expression too complex");
    EXPECT_GE(r.position, 0);

    // A long left-leaning sum needs a small stack, but as many nesting levels as terms.
    std::string sum = "a";
    for (int i = 0; i < 3000; ++i)
        sum += "+a";
    EXPECT_EQ(CompileText(sum).message, "expression too complex");
}

TEST(FormulaCompiler, RefusesCodeThatNeedsMoreThanTheValueStack)
{
    // a+(a+(a+...)): every term stays on the stack until the innermost sum is done.
    auto nested = [](int terms)
    {
        std::string s;
        // Three terms give "a+(a+(a))", closed by terms - 1 parentheses.
        for (int i = 1; i < terms; ++i)
            s += "a+(";
        s += "a";
        s += std::string(static_cast<size_t>(terms - 1), ')');
        return s;
    };
    const Compiled fits = CompileText(nested(400));
    EXPECT_EQ(fits.message, "");
    // No addition can run before the innermost a is pushed, so the depth equals the number of
    // terms.
    EXPECT_EQ(fits.code.stackDepth, 400);
    EXPECT_EQ(CompileText(nested(501)).message, "expression too complex");

    // min(a,min(a,...)) nests one level per term but keeps every term on the stack.
    auto mins = [](int terms)
    {
        std::string s;
        for (int i = 1; i < terms; ++i)
            s += "min(a,";
        s += "a";
        s += std::string(static_cast<size_t>(terms - 1), ')');
        return s;
    };
    // The limit is inclusive: exactly FormulaStackSize values compile, one more does not.
    const Compiled atLimit = CompileText(mins(FormulaStackSize));
    EXPECT_EQ(atLimit.message, "");
    EXPECT_EQ(atLimit.code.stackDepth, FormulaStackSize);
    const Compiled over = CompileText(mins(FormulaStackSize + 1));
    EXPECT_EQ(over.message, "expression too complex");
    // Unlike the failures in the table, this one points at no place in the text.
    EXPECT_EQ(over.position, -1);

    // Depth through function arguments.
    const Compiled f = CompileText("a+(b*(c-atan2(a,b)))");
    // The letters a, b, c, a, b are all pushed before atan2 takes the last two, which makes five.
    EXPECT_EQ(f.code.stackDepth, 5);
}

} // namespace
