#include "vort/formula/FormulaInterpreter.h"

#include "vort/formula/FormulaFunctions.h"

#include <cmath>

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
        case u'+':
        case u'-':
        case u'*':
        case u'/':
        case u'^':
        case u'<':
        case u'>':
        case u'$':
        case u'#':
        case u'=':
        case u'@':
        case u'&':
        case u'|':
        {
            if (sp < 2)
            {
                context.message = kCorrupted;
                return 0.0;
            }
            const double r = stack[--sp];
            const double l = stack[sp - 1];
            double& out = stack[sp - 1];
            if (word == u'=')
            {
                out = Truth(FormulaTolerantEqual(l, r));
                break;
            }
            if (word == u'@')
            {
                out = Truth(!FormulaTolerantEqual(l, r));
                break;
            }
            const bool ln = IsNull(l);
            const bool rn = IsNull(r);
            if (ln || rn)
            {
                if (nullMode || word == u'^' || word == u'&' || word == u'|')
                {
                    out = kNull;
                    break;
                }
                switch (word)
                {
                case u'+':
                case u'*':
                case u'/':
                    out = rn ? l : r;
                    break;
                case u'-':
                    out = rn ? l : -r;
                    break;
                case u'>':
                case u'#':
                    out = ln ? 0.0 : 1.0;
                    break;
                default: // '<' and '$'
                    out = rn ? 0.0 : 1.0;
                    break;
                }
                break;
            }
            switch (word)
            {
            case u'+':
                out = l + r;
                break;
            case u'-':
                out = l - r;
                break;
            case u'*':
                out = l * r;
                break;
            case u'/':
                out = l / r;
                break;
            case u'^':
                out = std::pow(l, r);
                break;
            case u'<':
                out = Truth(l < r);
                break;
            case u'>':
                out = Truth(l > r);
                break;
            case u'$':
                out = Truth(l <= r);
                break;
            case u'#':
                out = Truth(l >= r);
                break;
            case u'&':
                out = Truth(l != 0.0 && r != 0.0);
                break;
            default: // '|'
                out = Truth(l != 0.0 || r != 0.0);
                break;
            }
            break;
        }
        default:
            context.message = u"I1: unrecognizable operator";
            return 0.0;
        }
    }
}

} // namespace VORT::Formula
