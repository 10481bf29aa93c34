#include "vort/formula/FormulaInterpreter.h"

#include "vort/formula/FormulaFunctions.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string_view>
#include <new>
#include <vector>

namespace VORT::Formula
{
namespace
{

constexpr double kNull = FormulaNullValue;
constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52

inline double Truth(bool b)
{
    return b ? 1.0 : 0.0;
}

} // namespace

namespace
{

// A walk over code: whether it is well formed (operands in range, no pop from an empty stack, at
// most FormulaStackSize values, one value at the end) and the deepest stack it needs; it stops
// at the first word `admits(word, operand)` refuses (an operator or 'M' with operand 0, a
// built-in as 'F' with its row), with `admitted` false.
struct CodeWalk
{
    bool wellFormed = false;
    bool admitted = true;
    int32_t deepest = 0;
};

template <class Admits> CodeWalk WalkCode(const CodedFunction& f, Admits admits)
{
    CodeWalk walk;
    int32_t depth = 0;
    const size_t n = f.code.size();
    for (size_t i = 0; i < n; ++i)
    {
        const char16_t word = f.code[i];
        if (word == 0)
        {
            walk.wellFormed = depth == 1;
            return walk;
        }
        int32_t pops = 2;
        char16_t operand = 0;
        if (word == u'D' || word == u'V' || word == u'F')
        {
            if (i + 1 >= n)
                return walk;
            operand = f.code[++i];
            if (word == u'D' && operand >= f.constants.size())
                return walk;
            if (word == u'V' && (operand < u'a' || operand > u'z'))
                return walk;
            if (word == u'F' &&
                (operand >= FormulaFunctionCount || FormulaFunctionTable[operand].argumentCount > 4))
                return walk;
            pops = word == u'F' ? FormulaFunctionTable[operand].argumentCount : 0;
        }
        else if (word == u'M')
            pops = 1;
        else if (std::u16string_view(u"+-*/^<>$#=@&|").find(word) == std::u16string_view::npos)
            return walk;
        if (!admits(word, operand))
        {
            walk.admitted = false;
            return walk;
        }
        if (depth < pops)
            return walk;
        depth += 1 - pops;
        walk.deepest = std::max(walk.deepest, depth);
        if (walk.deepest > FormulaStackSize)
            return walk;
    }
    return walk;
}

// Checks code for the block evaluator: well formed and no context function. Returns the deepest
// stack, 0 when the code is refused (with corrupted set when it is malformed rather than just
// context-dependent).
int32_t CheckBlockCode(const CodedFunction& f, bool& corrupted)
{
    const CodeWalk walk = WalkCode(f, [](char16_t word, char16_t operand)
                                   { return word != u'F' || !FormulaFunctionTable[operand].needsContext; });
    corrupted = walk.admitted && !walk.wellFormed;
    return walk.admitted && walk.wellFormed ? walk.deepest : 0;
}

// The block loops, where the calculator spends its time, are built twice on x86-64, for AVX2 and
// for the baseline, and chosen when the library is loaded. Not under ThreadSanitizer: gcc
// instruments the clones' resolver, which the loader runs before the sanitizer's runtime is set
// up (a crash at start).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define KX_FORMULA_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KX_FORMULA_CLONES
#endif

constexpr size_t kBlockCells = 256;

// One value per cell of the block; values points either at an input column or at the stack
// position's own buffer. mayBeNull is false only when no value of the block is null.
struct BlockSlot
{
    const double* values;
    bool mayBeNull;
};

// Whether any of the first m values is null. The loops below note a null by selecting a flag
// (`seen = v == kNull ? 1.0 : seen`), which GCC vectorises on every target: a sum of the flags
// is an ordered floating-point reduction that it keeps in one register, a chain of dependent
// additions costing more than the operator itself, and it leaves the integer forms scalar on
// the baseline. Here the block is looked at as four interleaved quarters, four flags apart, so
// that the selections do not wait on one another.
KX_FORMULA_CLONES
bool HasNull(const double* values, size_t m)
{
    const size_t q = m / 4;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (size_t i = 0; i < q; ++i)
    {
        s0 = values[i] == kNull ? 1.0 : s0;
        s1 = values[q + i] == kNull ? 1.0 : s1;
        s2 = values[2 * q + i] == kNull ? 1.0 : s2;
        s3 = values[3 * q + i] == kNull ? 1.0 : s3;
    }
    for (size_t i = 4 * q; i < m; ++i)
        s0 = values[i] == kNull ? 1.0 : s0;
    return s0 + s1 + s2 + s3 != 0.0;
}

// out[i] = f(l[i], r[i]) for the cells of a block; returns whether a result is null. The loops
// have no branch, so that they vectorise; the results are looked at for nulls afterwards, while
// they are still in the first-level cache.
template <class F> inline bool ApplyPlain(double* out, const double* l, const double* r, size_t m, F f)
{
    for (size_t i = 0; i < m; ++i)
        out[i] = f(l[i], r[i]);
    return HasNull(out, m);
}

// The same for operands that may hold nulls: f decides per cell with the null rules.
template <class F> inline bool ApplyWithNulls(double* out, const double* l, const double* r, size_t m, F f)
{
    for (size_t i = 0; i < m; ++i)
        out[i] = f(l[i], r[i], IsNull(l[i]), IsNull(r[i]));
    return HasNull(out, m);
}

// One binary operator over a block, with the rules of ExecuteCode.
KX_FORMULA_CLONES
bool BinaryBlock(char16_t op, bool nullMode, double* out, const BlockSlot& left, const BlockSlot& right,
                 size_t m)
{
    const double* l = left.values;
    const double* r = right.values;
    const bool nulls = left.mayBeNull || right.mayBeNull;
    // Arithmetic without nulls takes the plain loop; with nulls, null mode makes any null
    // operand null and the other mode drops a null operand (a null left one of "-" negates).
#define KX_ARITHMETIC(expression, leftNull)                                                                  \
    if (!nulls)                                                                                              \
        return ApplyPlain(out, l, r, m, [](double lv, double rv) { return (expression); });                  \
    if (nullMode)                                                                                            \
        return ApplyWithNulls(out, l, r, m,                                                                  \
                              [](double lv, double rv, bool ln, bool rn)                                     \
                              { return ln || rn ? kNull : (expression); });                                  \
    return ApplyWithNulls(out, l, r, m,                                                                      \
                          [](double lv, double rv, bool ln, bool rn)                                         \
                          { return rn ? lv : (ln ? (leftNull) : (expression)); });
    // Comparisons: null mode makes a null operand null; the other mode ranks null below all.
#define KX_COMPARISON(expression, whenNull)                                                                  \
    if (!nulls)                                                                                              \
        return ApplyPlain(out, l, r, m, [](double lv, double rv) { return Truth(expression); });             \
    return ApplyWithNulls(out, l, r, m,                                                                      \
                          [nullMode](double lv, double rv, bool ln, bool rn)                                 \
                          { return ln || rn ? (nullMode ? kNull : Truth(whenNull)) : Truth(expression); });
    switch (op)
    {
    case u'+':
        KX_ARITHMETIC(lv + rv, rv)
    case u'-':
        KX_ARITHMETIC(lv - rv, -rv)
    case u'*':
        KX_ARITHMETIC(lv * rv, rv)
    case u'/':
        KX_ARITHMETIC(lv / rv, rv)
    case u'>':
        KX_COMPARISON(lv > rv, !ln)
    case u'#':
        KX_COMPARISON(lv >= rv, !ln)
    case u'<':
        KX_COMPARISON(lv < rv, !rn)
    case u'$':
        KX_COMPARISON(lv <= rv, !rn)
    case u'^':
        return ApplyWithNulls(out, l, r, m,
                              [](double lv, double rv, bool ln, bool rn)
                              { return ln || rn ? kNull : std::pow(lv, rv); });
    case u'&':
        return ApplyWithNulls(out, l, r, m,
                              [](double lv, double rv, bool ln, bool rn)
                              { return ln || rn ? kNull : Truth(lv != 0.0 && rv != 0.0); });
    case u'|':
        return ApplyWithNulls(out, l, r, m,
                              [](double lv, double rv, bool ln, bool rn)
                              { return ln || rn ? kNull : Truth(lv != 0.0 || rv != 0.0); });
    case u'=':
        return ApplyPlain(out, l, r, m,
                          [](double lv, double rv) { return Truth(FormulaTolerantEqual(lv, rv)); });
    default: // '@'
        return ApplyPlain(out, l, r, m,
                          [](double lv, double rv) { return Truth(!FormulaTolerantEqual(lv, rv)); });
    }
#undef KX_COMPARISON
#undef KX_ARITHMETIC
}

} // namespace

bool ExecuteCodeBlock(FormulaContext& context, bool nullMode, const CodedFunction& codedFunction,
                      const double* const letterColumns[26], size_t count, double* out)
{
    if (codedFunction.code.empty())
    {
        context.message = u"empty coded function";
        return false;
    }
    bool corrupted = false;
    const int32_t depth = CheckBlockCode(codedFunction, corrupted);
    if (depth == 0)
    {
        if (corrupted)
            context.message = u"I3: corrupted buffer";
        return false;
    }
    std::vector<double> buffers;
    std::vector<BlockSlot> stack;
    try
    {
        buffers.resize(static_cast<size_t>(depth) * kBlockCells);
        stack.resize(static_cast<size_t>(depth));
    }
    catch (const std::bad_alloc&)
    {
        context.message = u"no memory";
        return false;
    }
    const double* const constants = codedFunction.constants.data();

    for (size_t first = 0; first < count; first += kBlockCells)
    {
        const size_t m = std::min(kBlockCells, count - first);
        size_t sp = 0;
        int8_t letterNulls[26]; // per letter of a column: whether the block holds a null (-1 unknown)
        std::fill(letterNulls, letterNulls + 26, int8_t(-1));
        for (const char16_t* pc = codedFunction.code.data(); *pc != 0; ++pc)
        {
            // The buffer of stack position k is buffers[k * kBlockCells ...].
            auto own = [&](size_t k) { return buffers.data() + k * kBlockCells; };
            switch (*pc)
            {
            case u'D':
            {
                const double v = constants[*++pc];
                std::fill(own(sp), own(sp) + m, v);
                stack[sp] = {own(sp), IsNull(v)};
                ++sp;
                break;
            }
            case u'V':
            {
                const int letter = *++pc - u'a';
                const double* column = letterColumns != nullptr ? letterColumns[letter] : nullptr;
                if (column != nullptr)
                {
                    // A letter the formula names several times is looked at once per block.
                    if (letterNulls[letter] < 0)
                        letterNulls[letter] = HasNull(column + first, m) ? 1 : 0;
                    stack[sp] = {column + first, letterNulls[letter] == 1};
                }
                else
                {
                    const double v = context.letterValues[letter];
                    std::fill(own(sp), own(sp) + m, v);
                    stack[sp] = {own(sp), IsNull(v)};
                }
                ++sp;
                break;
            }
            case u'M':
            {
                BlockSlot& x = stack[sp - 1];
                double* target = own(sp - 1);
                const double* in = x.values;
                double seen = 0.0;
                for (size_t i = 0; i < m; ++i)
                {
                    const double v = in[i] == kNull ? kNull : -in[i];
                    target[i] = v;
                    seen = v == kNull ? 1.0 : seen;
                }
                x = {target, seen != 0.0};
                break;
            }
            case u'F':
            {
                const FormulaFunctionRow& row = FormulaFunctionTable[*++pc];
                const size_t n = static_cast<size_t>(row.argumentCount);
                const size_t base = sp - n;
                double* target = own(base);
                for (size_t i = 0; i < m; ++i)
                {
                    double a[4] = {};
                    for (size_t k = 0; k < n; ++k)
                        a[k] = stack[base + k].values[i];
                    double result = row.function(context, a, nullMode);
                    if (!row.nullAware && n >= 1 && (IsNull(a[0]) || (n == 2 && IsNull(a[1]))))
                        result = kNull;
                    target[i] = result;
                }
                sp = base + 1;
                stack[base] = {target, HasNull(target, m)};
                break;
            }
            default:
            {
                double* target = own(sp - 2);
                const bool nulls = BinaryBlock(*pc, nullMode, target, stack[sp - 2], stack[sp - 1], m);
                --sp;
                stack[sp - 1] = {target, nulls};
                break;
            }
            }
        }
        std::copy(stack[0].values, stack[0].values + m, out + first);
    }
    return true;
}

bool FormulaTolerantEqual(double left, double right)
{
    if (left == 0.0)
        return -kEpsilon < right && right < kEpsilon;
    if (right == 0.0)
        return -kEpsilon < left && left < kEpsilon;
    const double big = left > right ? left : right;
    const double small = left > right ? right : left;
    return big - small <= std::fabs(big) * kEpsilon;
}

double ExecuteCode(FormulaContext& context, bool nullMode, const CodedFunction& codedFunction)
{
    if (codedFunction.code.empty())
    {
        context.message = u"empty coded function";
        return 0.0;
    }
    static const char16_t* const kCorrupted = u"I3: corrupted buffer";

    // The top value lives in a register; value k (1 = bottom) of the others in below[k], so a
    // push stores the old top at below[sp] (below[0] takes the initial, unused top).
    double below[FormulaStackSize + 1];
    double top = 0.0;
    int sp = 0; // number of values on the stack, the top included
    const char16_t* pc = codedFunction.code.data();
    const char16_t* const codeEnd = pc + codedFunction.code.size();
    const double* const constants = codedFunction.constants.data();
    const size_t constantCount = codedFunction.constants.size();

    for (;;)
    {
        if (pc >= codeEnd)
        {
            // Code without its terminating 0.
            context.message = kCorrupted;
            return 0.0;
        }
        const char16_t word = *pc++;
        switch (word)
        {
        case 0:
            if (sp != 1)
                context.message = kCorrupted;
            return sp > 1 ? below[1] : (sp == 1 ? top : 0.0);
        case u'D':
        case u'V':
        {
            if (pc >= codeEnd || sp >= FormulaStackSize)
            {
                context.message = kCorrupted;
                return 0.0;
            }
            const char16_t operand = *pc++;
            if (word == u'D')
            {
                if (operand >= constantCount)
                {
                    context.message = kCorrupted;
                    return 0.0;
                }
                below[sp++] = top;
                top = constants[operand];
            }
            else
            {
                if (operand < u'a' || operand > u'z')
                {
                    context.message = kCorrupted;
                    return 0.0;
                }
                below[sp++] = top;
                top = context.letterValues[operand - u'a'];
            }
            break;
        }
        case u'M':
        {
            if (sp < 1)
            {
                context.message = kCorrupted;
                return 0.0;
            }
            if (!IsNull(top))
                top = -top;
            break;
        }
        case u'F':
        {
            if (pc >= codeEnd || *pc >= FormulaFunctionCount)
            {
                context.message = kCorrupted;
                return 0.0;
            }
            const FormulaFunctionRow& row = FormulaFunctionTable[*pc++];
            const int n = row.argumentCount;
            if (n > 4)
            {
                context.message = u"I2: too many parameters\n";
                return 0.0;
            }
            if (sp < n || (n == 0 && sp >= FormulaStackSize))
            {
                context.message = kCorrupted;
                return 0.0;
            }
            below[sp] = top;
            double* args = below + sp - n + 1;
            double result;
            if (row.needsContext || row.nullAware)
                result = row.function(context, args, nullMode);
            else
            {
                result = row.function(context, args, nullMode);
                if (n >= 1 && (IsNull(args[0]) || (n == 2 && IsNull(args[1]))))
                    result = kNull;
            }
            sp = sp - n + 1;
            top = result;
            break;
        }
// Pops both operands; the result replaces the top.
#define KX_BINARY_OPERANDS                                                                                   \
    if (sp < 2)                                                                                              \
    {                                                                                                        \
        context.message = kCorrupted;                                                                        \
        return 0.0;                                                                                          \
    }                                                                                                        \
    const double r = top;                                                                                    \
    const double l = below[--sp];                                                                            \
    double& out = top;                                                                                       \
    const bool anyNull = IsNull(l) || IsNull(r)

        case u'+':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? (nullMode ? kNull : (IsNull(r) ? l : r)) : l + r;
            break;
        }
        case u'-':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? (nullMode ? kNull : (IsNull(r) ? l : -r)) : l - r;
            break;
        }
        case u'*':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? (nullMode ? kNull : (IsNull(r) ? l : r)) : l * r;
            break;
        }
        case u'/':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? (nullMode ? kNull : (IsNull(r) ? l : r)) : l / r;
            break;
        }
        case u'^':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? kNull : std::pow(l, r);
            break;
        }
        case u'>':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? (nullMode ? kNull : Truth(!IsNull(l))) : Truth(l > r);
            break;
        }
        case u'#':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? (nullMode ? kNull : Truth(!IsNull(l))) : Truth(l >= r);
            break;
        }
        case u'<':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? (nullMode ? kNull : Truth(!IsNull(r))) : Truth(l < r);
            break;
        }
        case u'$':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? (nullMode ? kNull : Truth(!IsNull(r))) : Truth(l <= r);
            break;
        }
        case u'&':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? kNull : Truth(l != 0.0 && r != 0.0);
            break;
        }
        case u'|':
        {
            KX_BINARY_OPERANDS;
            out = anyNull ? kNull : Truth(l != 0.0 || r != 0.0);
            break;
        }
        case u'=':
        {
            KX_BINARY_OPERANDS;
            (void)anyNull;
            out = Truth(FormulaTolerantEqual(l, r));
            break;
        }
        case u'@':
        {
            KX_BINARY_OPERANDS;
            (void)anyNull;
            out = Truth(!FormulaTolerantEqual(l, r));
            break;
        }
#undef KX_BINARY_OPERANDS
        default:
            context.message = u"I1: unrecognizable operator";
            return 0.0;
        }
    }
}

namespace
{

static_assert(std::numeric_limits<long double>::digits >= 64,
              "exact evaluation needs a long double that holds every 64-bit integer");

// The built-ins that only choose among their arguments or test them.
enum class ChoiceFunction
{
    None,
    Cond,
    IsNull,
    Not,
    Min,
    Max,
};

ChoiceFunction ChoiceFunctionOf(char16_t row)
{
    static const int32_t cond = FindFormulaFunction(u"cond", 4), isNull = FindFormulaFunction(u"isnull", 6),
                         negation = FindFormulaFunction(u"not", 3), least = FindFormulaFunction(u"min", 3),
                         most = FindFormulaFunction(u"max", 3);
    const int32_t r = static_cast<int32_t>(row);
    return r == cond       ? ChoiceFunction::Cond
           : r == isNull   ? ChoiceFunction::IsNull
           : r == negation ? ChoiceFunction::Not
           : r == least    ? ChoiceFunction::Min
           : r == most     ? ChoiceFunction::Max
                           : ChoiceFunction::None;
}

constexpr long double kExactNull = FormulaNullValue;

inline bool IsExactNull(long double v)
{
    return v == kExactNull;
}

inline long double ExactTruth(bool b)
{
    return b ? 1.0L : 0.0L;
}

bool ExactEqual(long double left, long double right)
{
    if (left == std::floor(left) && right == std::floor(right))
        return left == right;
    return FormulaTolerantEqual(static_cast<double>(left), static_cast<double>(right));
}

} // namespace

bool CopiesAndComparesOnly(const CodedFunction& f)
{
    const CodeWalk walk =
        WalkCode(f,
                 [](char16_t word, char16_t operand)
                 {
                     if (word == u'F')
                         return ChoiceFunctionOf(operand) != ChoiceFunction::None;
                     return word == u'D' || word == u'V' || word == u'M' ||
                            std::u16string_view(u"<>$#=@&|").find(word) != std::u16string_view::npos;
                 });
    return walk.wellFormed && walk.admitted;
}

long double ExecuteCodeExactly(const CodedFunction& f, const long double* letterValues, bool nullMode)
{
    // Checked word by word as ExecuteCode checks it, so that code the caller did not check
    // cannot reach outside the stack or the tables: anything CopiesAndComparesOnly refuses gives 0.
    long double stack[FormulaStackSize];
    int sp = 0;
    const size_t n = f.code.size();
    for (size_t i = 0; i < n; ++i)
    {
        const char16_t word = f.code[i];
        if (word == 0)
            return sp == 1 ? stack[0] : 0.0L;
        if (word == u'D' || word == u'V')
        {
            if (i + 1 >= n || sp >= FormulaStackSize)
                return 0.0L;
            const char16_t operand = f.code[++i];
            if (word == u'D' ? operand >= f.constants.size() : (operand < u'a' || operand > u'z'))
                return 0.0L;
            if (word == u'V')
                stack[sp++] = letterValues[operand - u'a'];
            else
                stack[sp++] = operand < f.exactConstants.size()
                                  ? f.exactConstants[operand]
                                  : static_cast<long double>(f.constants[operand]);
            continue;
        }
        if (word == u'M')
        {
            if (sp < 1)
                return 0.0L;
            if (!IsExactNull(stack[sp - 1]))
                stack[sp - 1] = -stack[sp - 1];
            continue;
        }
        if (word == u'F')
        {
            if (i + 1 >= n || f.code[i + 1] >= FormulaFunctionCount)
                return 0.0L;
            const char16_t row = f.code[++i];
            const ChoiceFunction which = ChoiceFunctionOf(row);
            const int count = FormulaFunctionTable[row].argumentCount;
            if (which == ChoiceFunction::None || sp < count || count < 1)
                return 0.0L;
            const long double* a = stack + sp - count;
            long double result = kExactNull;
            switch (which)
            {
            case ChoiceFunction::Cond:
                result = IsExactNull(a[0]) ? (nullMode ? kExactNull : a[2]) : (a[0] != 0.0L ? a[1] : a[2]);
                break;
            case ChoiceFunction::IsNull:
                result = ExactTruth(IsExactNull(a[0]));
                break;
            case ChoiceFunction::Not:
                result = IsExactNull(a[0]) ? kExactNull : ExactTruth(a[0] == 0.0L);
                break;
            case ChoiceFunction::Min:
            case ChoiceFunction::Max:
                if (IsExactNull(a[0]) || IsExactNull(a[1]))
                    result = nullMode ? kExactNull : (IsExactNull(a[0]) ? a[1] : a[0]);
                else
                    result = (which == ChoiceFunction::Min ? a[0] < a[1] : a[0] > a[1]) ? a[0] : a[1];
                break;
            case ChoiceFunction::None:
                break;
            }
            sp -= count;
            stack[sp++] = result;
            continue;
        }
        if (sp < 2)
            return 0.0L;
        const long double r = stack[--sp];
        const long double l = stack[sp - 1];
        const bool ln = IsExactNull(l), rn = IsExactNull(r), anyNull = ln || rn;
        long double& out = stack[sp - 1];
        switch (word)
        {
        case u'>':
            out = anyNull ? (nullMode ? kExactNull : ExactTruth(!ln)) : ExactTruth(l > r);
            break;
        case u'#':
            out = anyNull ? (nullMode ? kExactNull : ExactTruth(!ln)) : ExactTruth(l >= r);
            break;
        case u'<':
            out = anyNull ? (nullMode ? kExactNull : ExactTruth(!rn)) : ExactTruth(l < r);
            break;
        case u'$':
            out = anyNull ? (nullMode ? kExactNull : ExactTruth(!rn)) : ExactTruth(l <= r);
            break;
        case u'&':
            out = anyNull ? kExactNull : ExactTruth(l != 0.0L && r != 0.0L);
            break;
        case u'|':
            out = anyNull ? kExactNull : ExactTruth(l != 0.0L || r != 0.0L);
            break;
        case u'=':
            out = ExactTruth(ExactEqual(l, r));
            break;
        case u'@':
            out = ExactTruth(!ExactEqual(l, r));
            break;
        default: // an operator that computes
            return 0.0L;
        }
    }
    return 0.0L;
}

} // namespace VORT::Formula
