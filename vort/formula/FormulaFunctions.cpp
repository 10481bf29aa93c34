/*
 * Supplies the numeric work behind function calls in formula text. The compiler finds a row of the
 * table by name, the row's index becomes the operand of the code word 'F', and the interpreter
 * calls the row's function with that index. The functions read their arguments from a plain array,
 * and the row's flags tell callers how to treat nulls, constant folding and context. The state
 * shared between calls is the random generator's, kept behind a mutex; the saturating conversions
 * keep odd arguments from reaching an undefined cast.
 */
#include "vort/formula/FormulaFunctions.h"

#include "vort/colour/ColourValues.h"
#include "vort/container/ValueConversions.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace VORT::Formula
{
namespace
{

constexpr double kPi = 3.141592653589793;

// Truncation of a colour argument to 64 bits, used as an unsigned bit pattern.
uint64_t ColourBits(double x)
{
    // A negative argument wraps to its two's complement pattern: -1 sets every bit, so red(-1)
    // gives 255.
    return static_cast<uint64_t>(SaturatingTrunc64(x));
}

// ---- R250 -------------------------------------------------------------------------------

constexpr int kR250Size = 250;
// Word i is combined with the word 103 places further on, modulo 250.
constexpr int kR250Lag = 103;

// The fixed starting table: 250 16-bit values from a linear congruential generator (seed 1,
// the upper 16 bits of each step), then for k = 0..15 word 11k + 3 keeps bits 0..15-k and has
// bit 15-k set, which makes those 16 words linearly independent.
constexpr std::array<uint32_t, kR250Size> MakeR250Start()
{
    std::array<uint32_t, kR250Size> words{};
    uint32_t state = 1;
    for (auto& w : words)
    {
        // Unsigned overflow wraps modulo 2^32, which is the generator's modulus. The first step
        // gives 1015568748, so the first word is 15496.
        state = state * 1664525u + 1013904223u;
        w = state >> 16;
    }
    uint32_t mask = 0xFFFFu;
    uint32_t msb = 0x8000u;
    for (int k = 0; k < 16; ++k)
    {
        uint32_t& w = words[static_cast<size_t>(11 * k + 3)];
        // For k = 0 word 3 gets bit 15 set; for k = 15 word 168 becomes exactly 1. The generator
        // only XORs existing words, so without 16 independent ones some 16-bit values might never
        // appear.
        w = (w & mask) | msb;
        mask >>= 1;
        msb >>= 1;
    }
    return words;
}

constexpr std::array<uint32_t, kR250Size> kR250Start = MakeR250Start();

// The mutex guards words and index together: index names the word that the next call replaces, so
// neither makes sense without the other.
struct RandomState
{
    std::mutex mutex;
    std::array<uint32_t, kR250Size> words = kR250Start;
    int index = 0;
};

// Built on first use, which C++ makes thread-safe, so it is ready even for a call during static
// initialisation.
RandomState& FormulaRandomState()
{
    static RandomState state;
    return state;
}

// ---- the functions ----------------------------------------------------------------------

#define KX_UNARY(fname, expr)                                                                                \
    double fname(const FormulaContext&, const double* a, bool)                                               \
    {                                                                                                        \
        const double x = a[0];                                                                               \
        return (expr);                                                                                       \
    }

// None of these tests for null: the interpreter calls them regardless and then replaces the result
// when the argument was null. Arguments outside a function's domain follow the maths library, so
// sqrt(-1) is NaN.
KX_UNARY(FnExp, std::exp(x))
KX_UNARY(FnLn, std::log(x))
KX_UNARY(FnSin, std::sin(x))
KX_UNARY(FnCos, std::cos(x))
KX_UNARY(FnTanh, std::tanh(x))
KX_UNARY(FnSinh, std::sinh(x))
KX_UNARY(FnCosh, std::cosh(x))
KX_UNARY(FnTan, std::tan(x))
KX_UNARY(FnAsin, std::asin(x))
KX_UNARY(FnAcos, std::acos(x))
KX_UNARY(FnAtan, std::atan(x))
KX_UNARY(FnAbs, std::fabs(x))
KX_UNARY(FnSqrt, std::sqrt(x))
KX_UNARY(FnLog, std::log10(x))
KX_UNARY(FnDegToRad, ((x * 2.0) * kPi) / 360.0)
KX_UNARY(FnRadToDeg, (x * 360.0) / 6.283185307179586)
KX_UNARY(FnNot, x == 0.0 ? 1.0 : 0.0)
KX_UNARY(FnInt, static_cast<double>(SaturatingTrunc32(x)))
KX_UNARY(FnAlog, std::pow(10.0, x))
KX_UNARY(FnCeil, std::ceil(x))
KX_UNARY(FnFloor, std::floor(x))
KX_UNARY(FnRgbaToRgb, static_cast<double>(ColourBits(x) & 0xFFFFFFu))
KX_UNARY(FnRed, static_cast<double>(ColourBits(x) & 0xFFu))
KX_UNARY(FnGreen, static_cast<double>((ColourBits(x) >> 8) & 0xFFu))
KX_UNARY(FnBlue, static_cast<double>((ColourBits(x) >> 16) & 0xFFu))
KX_UNARY(FnAlpha, static_cast<double>((ColourBits(x) & 0xFFFFFFFFu) >> 24))
#undef KX_UNARY

double FnAtan2(const FormulaContext&, const double* a, bool)
{
    return std::atan2(a[0], a[1]);
}
double FnPow(const FormulaContext&, const double* a, bool)
{
    return std::pow(a[0], a[1]);
}
double FnPi(const FormulaContext&, const double*, bool)
{
    return kPi;
}
double FnRand(const FormulaContext&, const double*, bool)
{
    return NextFormulaRandom();
}
// Both branches are already evaluated when this runs. Null is tested first because it is an
// ordinary double that the comparison with 0.0 would judge as a number.
double FnCond(const FormulaContext&, const double* a, bool nullMode)
{
    if (IsNull(a[0]))
        return nullMode ? FormulaNullValue : a[2];
    return a[0] != 0.0 ? a[1] : a[2];
}
double FnIsNull(const FormulaContext&, const double* a, bool)
{
    // The row must stay null-aware, or the interpreter would turn the answer for a null argument
    // into null.
    return IsNull(a[0]) ? 1.0 : 0.0;
}
double FnXor(const FormulaContext&, const double* a, bool)
{
    // Arguments are truncated first, so xor(0.5, 1) is 1, whereas the operators "&" and "|" count
    // 0.5 as true.
    return ((SaturatingTrunc32(a[0]) != 0) != (SaturatingTrunc32(a[1]) != 0)) ? 1.0 : 0.0;
}
double FnMin(const FormulaContext&, const double* a, bool nullMode)
{
    if (nullMode)
    {
        if (IsNull(a[0]) || IsNull(a[1]))
            return FormulaNullValue;
    }
    else
    {
        // Outside null mode a null gives way to the other argument; two nulls still return null.
        if (IsNull(a[1]))
            return a[0];
        if (IsNull(a[0]))
            return a[1];
    }
    return a[0] < a[1] ? a[0] : a[1];
}
double FnMax(const FormulaContext&, const double* a, bool nullMode)
{
    if (nullMode)
    {
        if (IsNull(a[0]) || IsNull(a[1]))
            return FormulaNullValue;
    }
    else
    {
        if (IsNull(a[0]))
            return a[1];
        if (IsNull(a[1]))
            return a[0];
    }
    return a[0] > a[1] ? a[0] : a[1];
}
double FnDiff(const FormulaContext&, const double* a, bool)
{
    return std::fabs(a[0] - a[1]);
}
double FnRound(const FormulaContext&, const double* a, bool)
{
    const double value = a[0];
    const double step = a[1];
    if (step <= 0.0)
        return value;
    const double sign = value < 0.0 ? -1.0 : 1.0;
    // Halves round away from zero: for value -7.5 and step 5 the quotient is (2.5 + 7.5) / 5 = 2,
    // giving -10. The count of steps saturates at the 32-bit limit.
    return sign * static_cast<double>(SaturatingTrunc32((step * 0.5 + std::fabs(value)) / step)) * step;
}
double FnMod(const FormulaContext&, const double* a, bool)
{
    // The result takes the sign of the dividend: mod(-7, 3) is -1. A zero divisor gives NaN.
    return std::fmod(a[0], a[1]);
}
double FnRgb(const FormulaContext&, const double* a, bool)
{
    // Channels are added without masking, so a value above 255 carries into the next: rgb(256, 0,
    // 0) equals rgb(0, 1, 0).
    const uint64_t v = ColourBits(a[0]) + 256u * ColourBits(a[1]) + 65536u * ColourBits(a[2]);
    return static_cast<double>(v & 0xFFFFFFFFu);
}
double FnRgba(const FormulaContext&, const double* a, bool)
{
    const uint64_t v =
        ColourBits(a[0]) + (ColourBits(a[1]) << 8) + (ColourBits(a[2]) << 16) + (ColourBits(a[3]) << 24);
    return static_cast<double>(v & 0xFFFFFFFFu);
}
double FnRgbToRgba(const FormulaContext&, const double* a, bool)
{
    // Only the alpha argument is cut to a byte; the first is added as it stands, fraction
    // included.
    return a[0] + static_cast<double>((ColourBits(a[1]) & 0xFFu) << 24);
}
// The low bytes of three arguments packed as channels 0 to 2, channel 3 zero.
uint32_t PackLowBytes(const double* a)
{
    // Unlike in FnRgb, each argument is masked, so 256 counts as 0 and cannot disturb its
    // neighbour.
    return static_cast<uint32_t>((ColourBits(a[0]) & 0xFFu) | ((ColourBits(a[1]) & 0xFFu) << 8) |
                                 ((ColourBits(a[2]) & 0xFFu) << 16));
}
double FnHsiToRgb(const FormulaContext&, const double* a, bool)
{
    return static_cast<double>(VORT::Colour::HSIA8ToRGBA8(PackLowBytes(a)));
}
double HsiChannel(const double* a, int channel)
{
    return static_cast<double>(VORT::Colour::Channel8(VORT::Colour::RGBA8ToHSIA8(PackLowBytes(a)), channel));
}
double FnHue(const FormulaContext&, const double* a, bool)
{
    return HsiChannel(a, 0);
}
double FnSaturation(const FormulaContext&, const double* a, bool)
{
    return HsiChannel(a, 1);
}
double FnIntensity(const FormulaContext&, const double* a, bool)
{
    return HsiChannel(a, 2);
}
// The context holds a single position, which is why block evaluation refuses code that calls this
// or the three functions below.
double FnGetX(const FormulaContext& c, const double*, bool)
{
    return c.x;
}
double FnGetY(const FormulaContext& c, const double*, bool)
{
    return c.y;
}
double FnGetCol(const FormulaContext& c, const double*, bool)
{
    return static_cast<double>(c.column);
}
double FnGetRow(const FormulaContext& c, const double*, bool)
{
    return static_cast<double>(c.row);
}

} // namespace

// The order is part of compiled code, since 'F' carries the row index. A new row goes before the
// empty one, which ends the name search, and FormulaFunctionCount must grow with it, as the
// interpreter checks indexes against it. rand is marked noFold because folding would freeze one
// number into the code.
const FormulaFunctionRow FormulaFunctionTable[] = {
    {u"exp", FnExp, 1, 0, 0, 0},
    {u"ln", FnLn, 1, 0, 0, 0},
    {u"sin", FnSin, 1, 0, 0, 0},
    {u"cos", FnCos, 1, 0, 0, 0},
    {u"tanh", FnTanh, 1, 0, 0, 0},
    {u"sinh", FnSinh, 1, 0, 0, 0},
    {u"cosh", FnCosh, 1, 0, 0, 0},
    {u"tan", FnTan, 1, 0, 0, 0},
    {u"asin", FnAsin, 1, 0, 0, 0},
    {u"acos", FnAcos, 1, 0, 0, 0},
    {u"atan", FnAtan, 1, 0, 0, 0},
    {u"atan2", FnAtan2, 2, 0, 0, 0},
    {u"pow", FnPow, 2, 0, 0, 0},
    {u"abs", FnAbs, 1, 0, 0, 0},
    {u"sqrt", FnSqrt, 1, 0, 0, 0},
    {u"pi", FnPi, 0, 0, 0, 0},
    {u"rand", FnRand, 0, 1, 0, 0},
    {u"log", FnLog, 1, 0, 0, 0},
    {u"degtorad", FnDegToRad, 1, 0, 0, 0},
    {u"radtodeg", FnRadToDeg, 1, 0, 0, 0},
    {u"cond", FnCond, 3, 0, 1, 0},
    {u"isnull", FnIsNull, 1, 0, 1, 0},
    {u"xor", FnXor, 2, 0, 0, 0},
    {u"not", FnNot, 1, 0, 0, 0},
    {u"min", FnMin, 2, 0, 1, 0},
    {u"max", FnMax, 2, 0, 1, 0},
    {u"diff", FnDiff, 2, 0, 0, 0},
    {u"int", FnInt, 1, 0, 0, 0},
    {u"round", FnRound, 2, 0, 0, 0},
    {u"mod", FnMod, 2, 0, 0, 0},
    {u"alog", FnAlog, 1, 0, 0, 0},
    {u"aln", FnExp, 1, 0, 0, 0},
    {u"ceil", FnCeil, 1, 0, 0, 0},
    {u"floor", FnFloor, 1, 0, 0, 0},
    {u"rgb", FnRgb, 3, 0, 0, 0},
    {u"rgba", FnRgba, 4, 0, 0, 0},
    {u"rgb2rgba", FnRgbToRgba, 2, 0, 0, 0},
    {u"rgba2rgb", FnRgbaToRgb, 1, 0, 0, 0},
    {u"red", FnRed, 1, 0, 0, 0},
    {u"green", FnGreen, 1, 0, 0, 0},
    {u"blue", FnBlue, 1, 0, 0, 0},
    {u"alpha", FnAlpha, 1, 0, 0, 0},
    {u"hsi2rgb", FnHsiToRgb, 3, 0, 0, 0},
    {u"hue", FnHue, 3, 0, 0, 0},
    {u"saturation", FnSaturation, 3, 0, 0, 0},
    {u"intensity", FnIntensity, 3, 0, 0, 0},
    {u"getx", FnGetX, 0, 1, 0, 1},
    {u"gety", FnGetY, 0, 1, 0, 1},
    {u"getcol", FnGetCol, 0, 1, 0, 1},
    {u"getrow", FnGetRow, 0, 1, 0, 1},
    {nullptr, nullptr, 0, 0, 0, 0},
};

int32_t FindFormulaFunction(const char16_t* name, size_t length)
{
    for (int32_t i = 0; FormulaFunctionTable[i].function != nullptr; ++i)
    {
        const char16_t* candidate = FormulaFunctionTable[i].name;
        size_t n = 0;
        while (candidate[n] != 0)
            ++n;
        // Comparing lengths first keeps memcmp inside both strings and stops "atan" from matching
        // "atan2". The name needs no terminating 0.
        if (n == length && std::memcmp(candidate, name, length * sizeof(char16_t)) == 0)
            return i;
    }
    return -1;
}

int32_t SaturatingTrunc32(double x)
{
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(x))
        return 0;
    if (x >= 2147483648.0)
        return INT32_MAX;
    // The bound lies one below INT32_MIN because values between the two, such as -2147483648.5,
    // still truncate to INT32_MIN and can be cast.
    if (x <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

int64_t SaturatingTrunc64(double x)
{
    return VORT::Container::ValueConversions::DoubleToInt64(x);
}

double NextFormulaRandom()
{
    RandomState& state = FormulaRandomState();
    std::lock_guard<std::mutex> lock(state.mutex);
    const int i = state.index;
    // Wraps without a division: i = 146 pairs with 249, i = 147 with 0.
    const int j = i < kR250Size - kR250Lag ? i + kR250Lag : i - (kR250Size - kR250Lag);
    state.words[static_cast<size_t>(i)] ^= state.words[static_cast<size_t>(j)];
    // The words never exceed 16 bits, so the quotient is exact and stays below 1.
    const double result = static_cast<double>(state.words[static_cast<size_t>(i)]) / 65536.0;
    state.index = i + 1 < kR250Size ? i + 1 : 0;
    return result;
}

// Words and index are restored under one lock, so a concurrent draw comes wholly before or after
// the reset.
void ResetFormulaRandomState()
{
    RandomState& state = FormulaRandomState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.words = kR250Start;
    state.index = 0;
}

} // namespace VORT::Formula
