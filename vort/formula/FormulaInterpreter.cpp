#include "vort/formula/FormulaInterpreter.h"

#include "vort/formula/FormulaFunctions.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <string_view>
#include <new>
#include <vector>

namespace VORT::Formula
{
namespace
{

constexpr double kNull = FormulaNullValue;
constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52

inline bool IsNull(double v)
{
    return v == kNull;
}

inline double Truth(bool b)
{
    return b ? 1.0 : 0.0;
}

} // namespace

namespace
{

// Checks code for the block evaluator: operands in range, no pop from an empty stack, one value
// at the end, no context function. Returns the deepest stack, 0 when the code is refused (with
// corrupted set when it is malformed rather than just context-dependent).
int32_t CheckBlockCode(const CodedFunction& f, bool& corrupted)
{
    corrupted = true;
    int32_t depth = 0;
    int32_t deepest = 0;
    const size_t n = f.code.size();
    for (size_t i = 0; i < n; ++i)
    {
        const char16_t word = f.code[i];
        if (word == 0)
        {
            corrupted = depth != 1;
            return depth == 1 ? deepest : 0;
        }
        int32_t pops = 2;
        if (word == u'D' || word == u'V' || word == u'F')
        {
            if (i + 1 >= n)
                return 0;
            const char16_t operand = f.code[++i];
            if (word == u'D' && operand >= f.constants.size())
                return 0;
            if (word == u'V' && (operand < u'a' || operand > u'z'))
                return 0;
            if (word == u'F')
            {
                if (operand >= FormulaFunctionCount || FormulaFunctionTable[operand].argumentCount > 4)
                    return 0;
                if (FormulaFunctionTable[operand].needsContext)
                {
                    corrupted = false;
                    return 0;
                }
                pops = FormulaFunctionTable[operand].argumentCount;
            }
            else
                pops = 0;
        }
        else if (word == u'M')
            pops = 1;
        else if (std::u16string_view(u"+-*/^<>$#=@&|").find(word) == std::u16string_view::npos)
            return 0;
        if (depth < pops)
            return 0;
        depth += 1 - pops;
        deepest = std::max(deepest, depth);
        if (deepest > FormulaStackSize)
            return 0;
    }
    return 0;
}

constexpr size_t kBlockCells = 256;

// condition ? a : b through the bits, which the block loops vectorise even where the compiler
// will not turn a choice between floating-point results into a blend.
inline double Select(bool condition, double a, double b)
{
    const uint64_t mask = 0 - static_cast<uint64_t>(condition);
    return std::bit_cast<double>((std::bit_cast<uint64_t>(a) & mask) | (std::bit_cast<uint64_t>(b) & ~mask));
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
    std::vector<double> slots;
    try
    {
        slots.resize(static_cast<size_t>(depth) * kBlockCells);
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
        int sp = 0;
        for (const char16_t* pc = codedFunction.code.data(); *pc != 0; ++pc)
        {
            double* top = slots.data() + static_cast<size_t>(sp) * kBlockCells;
            switch (*pc)
            {
            case u'D':
            {
                const double v = constants[*++pc];
                for (size_t i = 0; i < m; ++i)
                    top[i] = v;
                ++sp;
                break;
            }
            case u'V':
            {
                const int letter = *++pc - u'a';
                const double* column = letterColumns != nullptr ? letterColumns[letter] : nullptr;
                if (column != nullptr)
                    std::copy(column + first, column + first + m, top);
                else
                    std::fill(top, top + m, context.letterValues[letter]);
                ++sp;
                break;
            }
            case u'M':
            {
                double* x = top - kBlockCells;
                for (size_t i = 0; i < m; ++i)
                    x[i] = IsNull(x[i]) ? kNull : -x[i];
                break;
            }
            case u'F':
            {
                const FormulaFunctionRow& row = FormulaFunctionTable[*++pc];
                const int n = row.argumentCount;
                double* base = top - static_cast<size_t>(n) * kBlockCells;
                for (size_t i = 0; i < m; ++i)
                {
                    double a[4] = {};
                    for (int k = 0; k < n; ++k)
                        a[k] = base[static_cast<size_t>(k) * kBlockCells + i];
                    double result = row.function(context, a, nullMode);
                    if (!row.nullAware && n >= 1 && (IsNull(a[0]) || (n == 2 && IsNull(a[1]))))
                        result = kNull;
                    base[i] = result;
                }
                sp += 1 - n;
                break;
            }
            default:
            {
                double* l = top - 2 * kBlockCells;
                const double* r = top - kBlockCells;
                const char16_t op = *pc;
                // Each loop mirrors the matching case of ExecuteCode.
#define KX_BLOCK_LOOP(expression)                                                                            \
    for (size_t i = 0; i < m; ++i)                                                                           \
    {                                                                                                        \
        const double lv = l[i];                                                                              \
        const double rv = r[i];                                                                              \
        const bool anyNull = IsNull(lv) | IsNull(rv);                                                        \
        (void)anyNull;                                                                                       \
        l[i] = (expression);                                                                                 \
    }
// The operation is computed for every cell and then selected, which lets the loops vectorise.
#define KX_BLOCK_ARITHMETIC(expression, leftNull)                                                            \
    if (nullMode)                                                                                            \
    {                                                                                                        \
        for (size_t i = 0; i < m; ++i)                                                                       \
        {                                                                                                    \
            const double lv = l[i];                                                                          \
            const double rv = r[i];                                                                          \
            const double plain = (expression);                                                               \
            l[i] = Select(IsNull(lv) | IsNull(rv), kNull, plain);                                            \
        }                                                                                                    \
    }                                                                                                        \
    else                                                                                                     \
    {                                                                                                        \
        for (size_t i = 0; i < m; ++i)                                                                       \
        {                                                                                                    \
            const double lv = l[i];                                                                          \
            const double rv = r[i];                                                                          \
            const double plain = (expression);                                                               \
            const double whenLeftNull = (leftNull);                                                          \
            l[i] = Select(IsNull(rv), lv, Select(IsNull(lv), whenLeftNull, plain));                          \
        }                                                                                                    \
    }
                switch (op)
                {
                case u'+':
                    KX_BLOCK_ARITHMETIC(lv + rv, rv)
                    break;
                case u'-':
                    KX_BLOCK_ARITHMETIC(lv - rv, -rv)
                    break;
                case u'*':
                    KX_BLOCK_ARITHMETIC(lv * rv, rv)
                    break;
                case u'/':
                    KX_BLOCK_ARITHMETIC(lv / rv, rv)
                    break;
                case u'^':
                    KX_BLOCK_LOOP(anyNull ? kNull : std::pow(lv, rv))
                    break;
                case u'>':
                    KX_BLOCK_LOOP(anyNull ? (nullMode ? kNull : Truth(!IsNull(lv))) : Truth(lv > rv))
                    break;
                case u'#':
                    KX_BLOCK_LOOP(anyNull ? (nullMode ? kNull : Truth(!IsNull(lv))) : Truth(lv >= rv))
                    break;
                case u'<':
                    KX_BLOCK_LOOP(anyNull ? (nullMode ? kNull : Truth(!IsNull(rv))) : Truth(lv < rv))
                    break;
                case u'$':
                    KX_BLOCK_LOOP(anyNull ? (nullMode ? kNull : Truth(!IsNull(rv))) : Truth(lv <= rv))
                    break;
                case u'&':
                    KX_BLOCK_LOOP(anyNull ? kNull : Truth(lv != 0.0 && rv != 0.0))
                    break;
                case u'|':
                    KX_BLOCK_LOOP(anyNull ? kNull : Truth(lv != 0.0 || rv != 0.0))
                    break;
                case u'=':
                    KX_BLOCK_LOOP(Truth(FormulaTolerantEqual(lv, rv)))
                    break;
                default: // '@'
                    KX_BLOCK_LOOP(Truth(!FormulaTolerantEqual(lv, rv)))
                    break;
                }
#undef KX_BLOCK_ARITHMETIC
#undef KX_BLOCK_LOOP
                --sp;
                break;
            }
            }
        }
        std::copy(slots.data(), slots.data() + m, out + first);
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

    double stack[FormulaStackSize];
    int sp = 0; // number of values on the stack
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
            return sp > 0 ? stack[0] : 0.0;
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
                stack[sp++] = constants[operand];
            }
            else
            {
                if (operand < u'a' || operand > u'z')
                {
                    context.message = kCorrupted;
                    return 0.0;
                }
                stack[sp++] = context.letterValues[operand - u'a'];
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
            double& x = stack[sp - 1];
            if (!IsNull(x))
                x = -x;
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
            double* args = stack + sp - n;
            double result;
            if (row.needsContext || row.nullAware)
                result = row.function(context, args, nullMode);
            else
            {
                result = row.function(context, args, nullMode);
                if (n >= 1 && (IsNull(args[0]) || (n == 2 && IsNull(args[1]))))
                    result = kNull;
            }
            sp -= n;
            stack[sp++] = result;
            break;
        }
// Pops the right operand and leaves the left one in place as the result slot.
#define KX_BINARY_OPERANDS                                                                                   \
    if (sp < 2)                                                                                              \
    {                                                                                                        \
        context.message = kCorrupted;                                                                        \
        return 0.0;                                                                                          \
    }                                                                                                        \
    const double r = stack[--sp];                                                                            \
    double& out = stack[sp - 1];                                                                             \
    const double l = out;                                                                                    \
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

} // namespace VORT::Formula
