/*
 * Converts colours between packed 8-bit and 16-bit channels, the RGB, HSI and HSL models, and
 * text. The packed conversions unpack channels to fractions from 0 to 1, work on them as doubles
 * and pack them again through QuantiseChannel, which rounds and limits each one. Channel 0 sits in
 * the lowest bits, and the fourth channel is a transparency that the model conversions carry
 * across unchanged. ParseColour tries a bracketed form, then a colour name, then a decimal
 * integer, and its result has 16 bits per channel. No state is kept between calls.
 */
#include "vort/colour/ColourValues.h"

#include "vort/system/IntegerText.h"
#include "vort/system/StringUtils.h"
#include "vort/system/Tokenizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace VORT::Colour
{

namespace
{

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kEpsilon = DBL_EPSILON;

double Clamp01(double x)
{
    if (!(x >= 0.0)) // also NaN
        return 0.0;
    return x > 1.0 ? 1.0 : x;
}

double Unit8(uint32_t colour, int i)
{
    return Channel8(colour, i) / 255.0;
}

double Unit16(uint64_t colour, int i)
{
    return Channel16(colour, i) / 65535.0;
}

uint64_t Pack16(uint64_t c0, uint64_t c1, uint64_t c2, uint64_t c3)
{
    return (c0 & 0xFFFF) | (c1 & 0xFFFF) << 16 | (c2 & 0xFFFF) << 32 | (c3 & 0xFFFF) << 48;
}

// Whether channel x counts as the maximum m of the three channels.
bool IsMaximum(double x, double m)
{
    const double difference = std::fabs(x - m);
    if (x != 0.0 && m != 0.0)
        return difference <= kEpsilon * std::max(std::fabs(m), std::fabs(x));
    return difference <= kEpsilon;
}

struct ColourName
{
    const char* name;
    uint8_t red, green, blue;
};

// Names are compared without regard to case, and several share one value, such as GREEN and LIME.
// A name starting with RGB would never be found, because ParseColour sends such text to
// ParseBracketed.
constexpr ColourName kColourNames[] = {
    {"WHITE", 255, 255, 255},     {"SILVER", 192, 192, 192}, {"LIGHTGRAY", 192, 192, 192},
    {"LIGHTGREY", 192, 192, 192}, {"GRAY", 128, 128, 128},   {"GREY", 128, 128, 128},
    {"DARKGRAY", 64, 64, 64},     {"DARKGREY", 64, 64, 64},  {"BLACK", 0, 0, 0},
    {"RED", 255, 0, 0},           {"HIGHRED", 255, 0, 0},    {"MAROON", 128, 0, 0},
    {"LOWRED", 128, 0, 0},        {"YELLOW", 255, 255, 0},   {"OLIVE", 128, 128, 0},
    {"GREEN", 0, 255, 0},         {"LIME", 0, 255, 0},       {"HIGHGREEN", 0, 255, 0},
    {"LOWGREEN", 0, 128, 0},      {"CYAN", 0, 255, 255},     {"AQUA", 0, 255, 255},
    {"TEAL", 0, 128, 128},        {"BLUE", 0, 0, 255},       {"NAVY", 0, 0, 128},
    {"MAGENTA", 255, 0, 255},     {"FUCHSIA", 255, 0, 255},  {"PURPLE", 128, 0, 128},
    {"BROWN", 128, 64, 64},
};

enum class Form
{
    Integer8,
    Fraction,
    Integer16
};

struct FormInfo
{
    const char* name;
    Form form;
    bool alpha; // the fourth value is an opacity, stored as a transparency
};

// ParseBracketed refers to the rows for RGB and RGBA by their positions 0 and 2, so new forms
// belong at the end of the table.
constexpr FormInfo kForms[] = {
    {"RGB", Form::Integer8, true},     {"RGBT", Form::Integer8, false},    {"RGBA", Form::Integer8, true},
    {"RGBF", Form::Fraction, false},   {"RGBTF", Form::Fraction, false},   {"RGBAF", Form::Fraction, true},
    {"RGB16", Form::Integer16, false}, {"RGBT16", Form::Integer16, false}, {"RGBA16", Form::Integer16, true},
};

// A fraction test of one value: strictly inside (0, 1), or at most 1 written with a decimal point.
bool StrictlyFractional(double v)
{
    return v > 0.0 && v < 1.0;
}

// Missing or reversed brackets, or fewer than three values, give 0. That is also the value of
// RGBT(0,0,0,0), so a caller cannot tell the two apart. Values after the fourth are ignored.
uint64_t ParseBracketed(const std::string& text)
{
    const size_t open = text.find('(');
    const size_t close = text.find(')');
    if (open == std::string::npos || close == std::string::npos || close <= open)
        return 0;

    std::string name = text.substr(0, open);
    StringUtils::TrimRight(name);
    const FormInfo* form = &kForms[0]; // an unknown name counts as RGB
    for (const FormInfo& f : kForms)
    {
        if (StringUtils::EqualsNoCase(name, f.name))
        {
            form = &f;
            break;
        }
    }

    System::CTokenizer tokenizer(text.substr(open + 1, close - open - 1));
    tokenizer.Tokenize();
    const uint64_t count = tokenizer.GetTokenCount();
    if (count < 3)
        return 0;
    std::string tokens[4];
    for (uint64_t i = 0; i < 4 && i < count; ++i)
        tokens[i] = tokenizer.GetTokenText(i);
    const bool hasFourth = count >= 4;

    Form kind = form->form;
    bool alpha = form->alpha;
    // Fractions written in the 8-bit forms RGB and RGBA.
    if (kind == Form::Integer8 && (form == &kForms[0] || form == &kForms[2]))
    {
        double v[3];
        bool anyStrict = false;
        bool allAtMostOne = true;
        for (int i = 0; i < 3; ++i)
        {
            v[i] = StringUtils::AToF(tokens[i]);
            anyStrict = anyStrict || StrictlyFractional(v[i]);
            allAtMostOne = allAtMostOne && v[i] <= 1.0;
        }
        // The decimal point settles the cases where the numbers alone cannot: RGB(1.0,0,0) is full
        // red, while RGB(1,0,0) is red at 1 of 255. Only the first value is searched for a point,
        // but one value strictly between 0 and 1 in any of the three places is enough.
        bool fraction = anyStrict || (allAtMostOne && tokens[0].find('.') != std::string::npos);
        if (form == &kForms[2] && hasFourth)
        {
            const double a = StringUtils::AToF(tokens[3]);
            fraction =
                fraction || StrictlyFractional(a) || (a <= 1.0 && tokens[3].find('.') != std::string::npos);
        }
        // The switch to fractions also changes what a fourth value means for RGB: in
        // RGB(0.5,0,0,0.25) it is stored as the transparency 0.25, whereas in RGB(128,0,0,64) it
        // is an opacity and is stored as 255 - 64 = 191.
        if (fraction)
        {
            kind = Form::Fraction;
            alpha = form == &kForms[2]; // RGB reads as RGBF, RGBA as RGBAF
        }
    }

    switch (kind)
    {
    case Form::Integer8:
    {
        // The mask keeps the low eight bits, so 300 becomes 44. Without a fourth value the
        // transparency stays 0, which is opaque.
        uint32_t c[4] = {0, 0, 0, 0};
        for (int i = 0; i < 3; ++i)
            c[i] = static_cast<uint32_t>(StringUtils::AToI(tokens[i])) & 0xFF;
        if (hasFourth)
        {
            const uint32_t fourth = static_cast<uint32_t>(StringUtils::AToI(tokens[3])) & 0xFF;
            c[3] = alpha ? 255 - fourth : fourth;
        }
        return RGBA8ToRGBA16(c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24);
    }
    case Form::Fraction:
    {
        double c[4] = {0, 0, 0, 0};
        for (int i = 0; i < 3; ++i)
            c[i] = StringUtils::AToF(tokens[i]);
        if (hasFourth)
        {
            const double fourth = StringUtils::AToF(tokens[3]);
            c[3] = alpha ? 1.0 - fourth : fourth;
        }
        // Fractions pass through 8 bits before widening: 0.5 becomes 128 and then 128 * 257 =
        // 32896, not the 32768 that direct 16-bit rounding would give.
        return RGBA8ToRGBA16(PackRGBA8(c[0], c[1], c[2], c[3]));
    }
    case Form::Integer16:
    {
        // Each value is held to its own 16 bits so that an out-of-range value cannot spill into
        // the neighbouring channel.
        auto channel = [](int64_t v) -> uint64_t
        { return static_cast<uint64_t>(std::clamp<int64_t>(v, 0, 65535)); };
        uint64_t c[4] = {0, 0, 0, 0};
        for (int i = 0; i < 3; ++i)
            c[i] = channel(StringUtils::AToI(tokens[i]));
        if (hasFourth)
        {
            const int64_t fourth = StringUtils::AToI(tokens[3]);
            c[3] = alpha ? channel(65535 - fourth) : channel(fourth);
        }
        return Pack16(c[0], c[1], c[2], c[3]);
    }
    }
    return 0;
}

} // namespace

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
double RoundToInt(double x)
{
    const double shifted = x > 0.0 ? x + 0.5 : x - 0.5;
    // Within the 32-bit range the value is truncated through an int, as callers expect; beyond it
    // truncation toward zero gives the same rule without overflowing.
    if (shifted > -2147483649.0 && shifted < 2147483648.0)
        return static_cast<double>(static_cast<int32_t>(shifted));
    return std::trunc(shifted);
}

// Rounds halves up, so 0.5 with a max of 255 is 127.5 and becomes 128. Both limits are applied
// before the cast, since converting a negative or too large double to uint32_t is undefined.
uint32_t QuantiseChannel(double x, uint32_t max)
{
    const double scaled = x * max;
    const double q = scaled > 0.0 ? std::trunc(scaled + 0.5) : std::trunc(scaled - 0.5);
    if (!(q > 0.0)) // also NaN
        return 0;
    if (q >= max)
        return max;
    return static_cast<uint32_t>(q);
}

uint32_t PackRGBA8(double c0, double c1, double c2, double c3)
{
    return QuantiseChannel(c0, 255) | QuantiseChannel(c1, 255) << 8 | QuantiseChannel(c2, 255) << 16 |
           QuantiseChannel(c3, 255) << 24;
}

uint64_t PackRGBA16(double c0, double c1, double c2, double c3)
{
    return Pack16(QuantiseChannel(c0, 65535), QuantiseChannel(c1, 65535), QuantiseChannel(c2, 65535),
                  QuantiseChannel(c3, 65535));
}

uint32_t RGB8ToRGBA8(uint8_t red, uint8_t green, uint8_t blue)
{
    return PackRGBA8(red / 255.0, green / 255.0, blue / 255.0, 0.0);
}

uint64_t RGB8ToRGBA16(uint8_t red, uint8_t green, uint8_t blue)
{
    return PackRGBA16(red / 255.0, green / 255.0, blue / 255.0, 0.0);
}

uint64_t RGBA8ToRGBA16(uint32_t colour)
{
    return PackRGBA16(Unit8(colour, 0), Unit8(colour, 1), Unit8(colour, 2), Unit8(colour, 3));
}

// Undoes RGBA8ToRGBA16 exactly: an 8-bit value v widens to v * 257 and comes back as v.
uint32_t RGBA16ToRGBA8(uint64_t colour)
{
    return PackRGBA8(Unit16(colour, 0), Unit16(colour, 1), Unit16(colour, 2), Unit16(colour, 3));
}

void RGBToHSI(double red, double green, double blue, double& hue, double& saturation, double& intensity)
{
    const double s = red + green + blue;
    double r = 0.0, g = 0.0, b = 0.0;
    if (s != 0.0)
    {
        r = red / s;
        g = green / s;
        b = blue / s;
    }
    double theta = 0.0;
    // Equal channels have no hue and would make the denominator below zero, so theta stays 0.
    // Black takes this path too and comes out with saturation 1 and intensity 0.
    if (!(r == g && g == b))
    {
        const double denominator = std::sqrt((r - g) * (r - g) + (g - b) * (r - b));
        double cosine = denominator > 0.0 ? ((r - g) + (r - b)) / 2.0 / denominator : 1.0;
        // Rounding can push the quotient a hair beyond 1, where arccos has no value.
        cosine = std::clamp(cosine, -1.0, 1.0);
        // arccos covers only half a turn, so colours with more blue than green are mirrored into
        // the other half. Green and blue both have cosine -0.5, or 120 degrees; the mirroring
        // moves blue to 240, giving hues 1/3 and 2/3.
        theta = std::acos(cosine);
        if (b > g)
            theta = kTwoPi - theta;
    }
    hue = Clamp01(theta / kTwoPi);
    saturation = Clamp01(1.0 - 3.0 * std::min({r, g, b}));
    intensity = Clamp01(s / 3.0);
}

void HSIToRGB(double hue, double saturation, double intensity, double& red, double& green, double& blue)
{
    double h = hue * kTwoPi;
    if (hue == 1.0)
        h = 0.0;
    // The circle is split into three equal sectors with the same formula and the channels rotated.
    // One channel is i * (1 - s), one comes from the cosine quotient, and the third is what
    // remains of the sum 3 * i. Within a sector the divisor's angle stays between -60 and 60
    // degrees, so it does not reach zero.
    const double third = kTwoPi / 3.0;
    const double i = intensity;
    const double s = saturation;
    double r, g, b;
    if (h < third)
    {
        b = i * (1.0 - s);
        r = i * (1.0 + s * std::cos(h) / std::cos(std::numbers::pi / 3.0 - h));
        g = 3.0 * i - (r + b);
    }
    else if (h < 2.0 * third)
    {
        h -= third;
        r = i * (1.0 - s);
        g = i * (1.0 + s * std::cos(h) / std::cos(std::numbers::pi / 3.0 - h));
        b = 3.0 * i - (r + g);
    }
    else
    {
        h -= 2.0 * third;
        g = i * (1.0 - s);
        b = i * (1.0 + s * std::cos(h) / std::cos(std::numbers::pi / 3.0 - h));
        r = 3.0 * i - (g + b);
    }
    // Bright saturated input can exceed 1: hue 0 with saturation and intensity 1 gives red = 3,
    // which is cut to 1.
    red = Clamp01(r);
    green = Clamp01(g);
    blue = Clamp01(b);
}

void RGBToHSL(double red, double green, double blue, double& hue, double& saturation, double& lightness)
{
    const double maximum = std::max({red, green, blue});
    const double minimum = std::min({red, green, blue});
    const double d = maximum - minimum;
    lightness = (maximum + minimum) / 2.0;
    // Greys leave here, before the divisions by d and by the saturation denominators, which would
    // be zero for black or white.
    if (std::fabs(d) <= kEpsilon)
    {
        hue = 0.0;
        saturation = 0.0;
        return;
    }
    saturation = lightness < 0.5 ? d / (maximum + minimum) : d / (2.0 - maximum - minimum);
    // Each term is (maximum - channel) / (6 * d) + 1/2, and the halves cancel in the differences
    // below. With red as the maximum, hue is (green - blue) / (6 * d); magenta gives -1/6, which
    // wraps to 5/6.
    const double dR = ((maximum - red) / 6.0 + d / 2.0) / d;
    const double dG = ((maximum - green) / 6.0 + d / 2.0) / d;
    const double dB = ((maximum - blue) / 6.0 + d / 2.0) / d;
    double h;
    if (IsMaximum(red, maximum))
        h = dB - dG;
    else if (IsMaximum(green, maximum))
        h = 1.0 / 3.0 + dR - dB;
    else
        h = 2.0 / 3.0 + dG - dR;
    if (h < 0.0)
        h += 1.0;
    if (h > 1.0)
        h -= 1.0;
    hue = h;
}

// Traces one channel around the hue circle: it rises from p to q over the first sixth, holds q up
// to one half, falls back by two thirds and then stays at p. HSLA16ToRGBA16 reads the same curve
// for all three channels, shifted by a third of a turn.
double HueToChannel(double p, double q, double t)
{
    if (t < 0.0)
        t += 1.0;
    if (t > 1.0)
        t -= 1.0;
    if (6.0 * t < 1.0)
        return p + (q - p) * 6.0 * t;
    if (2.0 * t < 1.0)
        return q;
    if (3.0 * t < 2.0)
        return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

uint32_t RGBA8ToHSIA8(uint32_t colour)
{
    double h, s, i;
    RGBToHSI(Unit8(colour, 0), Unit8(colour, 1), Unit8(colour, 2), h, s, i);
    return PackRGBA8(h, s, i, Unit8(colour, 3));
}

uint32_t HSIA8ToRGBA8(uint32_t colour)
{
    double r, g, b;
    HSIToRGB(Unit8(colour, 0), Unit8(colour, 1), Unit8(colour, 2), r, g, b);
    return PackRGBA8(r, g, b, Unit8(colour, 3));
}

uint64_t RGBA16ToHSLA16(uint64_t colour)
{
    double h, s, l;
    RGBToHSL(Unit16(colour, 0), Unit16(colour, 1), Unit16(colour, 2), h, s, l);
    return PackRGBA16(h, s, l, Unit16(colour, 3));
}

uint64_t HSLA16ToRGBA16(uint64_t colour)
{
    const double h = Unit16(colour, 0);
    const double s = Unit16(colour, 1);
    const double l = Unit16(colour, 2);
    const double fourth = Unit16(colour, 3);
    double r, g, b;
    if (std::fabs(s) <= kEpsilon)
        r = g = b = l;
    else
    {
        const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
        const double p = 2.0 * l - q;
        r = HueToChannel(p, q, h + 1.0 / 3.0);
        g = HueToChannel(p, q, h);
        b = HueToChannel(p, q, h - 1.0 / 3.0);
    }
    return PackRGBA16(r, g, b, fourth);
}

// The fourth byte is written as a transparency under the name RGBT, which ParseBracketed stores
// without inverting, so the text reads back to the same bytes.
std::string FormatRGBT(uint32_t colour)
{
    return StringUtils::Format("RGBT(%u,%u,%u,%u)", Channel8(colour, 0), Channel8(colour, 1),
                               Channel8(colour, 2), Channel8(colour, 3));
}

bool IsColourFormName(std::string_view name)
{
    for (const FormInfo& f : kForms)
        if (StringUtils::EqualsNoCase(name, f.name))
            return true;
    return false;
}

uint64_t ParseColour(std::string text)
{
    StringUtils::TrimLeft(text);
    if (text.size() >= 3 && StringUtils::EqualsNoCase(std::string_view(text).substr(0, 3), "RGB"))
        return ParseBracketed(text);
    for (const ColourName& entry : kColourNames)
    {
        if (StringUtils::EqualsNoCase(text, entry.name))
            return RGB8ToRGBA16(entry.red, entry.green, entry.blue);
    }
    // A packed colour written as a decimal integer (bytes red, green, blue, fourth channel). An
    // opacity of 128 or more puts the value above the signed 32-bit range, so it is read with the
    // whole unsigned range rather than saturating.
    return RGBA8ToRGBA16(System::ReadInteger32Text(text));
}

} // namespace VORT::Colour
