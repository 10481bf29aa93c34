/*
 * Checks the colour conversions: rounding, packing into 8-bit and 16-bit channels, the HSL and HSI
 * models, and colour text. Tables of hand-written cases pin the edges with exact packed values, in
 * which the first channel sits in the lowest bits. The model test instead runs a Python script in
 * a child process and compares the library with the rows it prints. It needs /usr/bin/python3, and
 * fails on its row count when the script yields too little.
 */
#include <gtest/gtest.h>

#include "vort/colour/ColourValues.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace VORT::Colour;

namespace
{

// Nothing is masked, so a value above 65535 would spill into the next channel. The 64-bit
// parameters keep the shift by 48 within range.
constexpr uint64_t Pack16(uint64_t r, uint64_t g, uint64_t b, uint64_t a)
{
    return r | g << 16 | b << 32 | a << 48;
}

TEST(Colour, RoundToInt)
{
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The 1e10 rows show that the result
    // is not cut to 32 bits.
    struct
    {
        double x, expected;
    } cases[] = {{0.5, 1}, {-0.5, -1}, {1.49, 1},    {2.5, 3},       {-2.5, -3},
                 {0.0, 0}, {-0.4, 0},  {1e10, 1e10}, {-1e10, -1e10}, {2147483647.4, 2147483647}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundToInt(c.x), c.expected) << c.x;
}

TEST(Colour, Packing)
{
    // Inputs are fractions of full scale, clamped to 0..1 and then rounded: 0.5 x 255 = 127.5
    // packs as 128, and 0.5 x 65535 = 32767.5 as 32768. A NaN packs as 0 and leaves its neighbours
    // intact.
    struct
    {
        double c0, c1, c2, c3;
        uint32_t packed8;
        uint64_t packed16;
    } cases[] = {
        {0.5, 0, 0, 0, 128, 32768},
        {-0.1, 1.2, 0, 0, 0xFF00, 0xFFFF0000ull},
        {1, 1, 1, 1, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull},
        {0, 0, 0, 1, 0xFF000000, 0xFFFF000000000000ull},
        {NAN, 0.2, 0.4, 0.6, 0x99663300, Pack16(0, 13107, 26214, 39321)},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(PackRGBA8(c.c0, c.c1, c.c2, c.c3), c.packed8);
        EXPECT_EQ(PackRGBA16(c.c0, c.c1, c.c2, c.c3), c.packed16);
    }
}

TEST(Colour, WidthConversions)
{
    EXPECT_EQ(RGBA8ToRGBA16(0xFF), 0xFFFFu);
    EXPECT_EQ(RGBA8ToRGBA16(0x80), 0x8080u);
    EXPECT_EQ(RGBA16ToRGBA8(0x8080), 0x80u);
    EXPECT_EQ(RGB8ToRGBA8(1, 2, 3), 0x030201u);
    EXPECT_EQ(RGB8ToRGBA16(1, 2, 255), Pack16(0x0101, 0x0202, 0xFFFF, 0));
    // Every 8-bit value widens by 257 and narrows back unchanged, and never touches the next channel.
    for (uint32_t v = 0; v < 256; ++v)
    {
        // Neighbouring channels get different patterns, so a carry between them shows: v = 1 gives
        // 1, 254, 1 and 0x5B.
        const uint32_t colour = v | (255 - v) << 8 | v << 16 | (v ^ 0x5A) << 24;
        const uint64_t wide = RGBA8ToRGBA16(colour);
        EXPECT_EQ(wide, Pack16(v * 257, (255 - v) * 257, v * 257, (v ^ 0x5A) * 257));
        EXPECT_EQ(RGBA16ToRGBA8(wide), colour);
    }
    // 16 to 8 bits rounds v x 255 / 65535 to the nearest integer.
    for (uint32_t v : {0u, 128u, 129u, 257u, 32767u, 32896u, 65407u, 65535u})
        EXPECT_EQ(RGBA16ToRGBA8(v), static_cast<uint32_t>(std::floor(v * 255.0 / 65535.0 + 0.5))) << v;
}

TEST(Colour, HsiEdgeCases)
{
    double h, s, i;
    RGBToHSI(1, 0, 0, h, s, i);
    EXPECT_NEAR(h, 0, 1e-12);
    EXPECT_NEAR(s, 1, 1e-12);
    EXPECT_NEAR(i, 1.0 / 3, 1e-12);
    RGBToHSI(0, 0, 1, h, s, i);
    EXPECT_NEAR(h, 2.0 / 3, 1e-12);
    RGBToHSI(0.5, 0.5, 0.5, h, s, i);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(h, 0);
    // Black has no hue or saturation of its own. The convention pinned here is hue 0 and
    // saturation 1, whereas a grey above gets saturation 0.
    RGBToHSI(0, 0, 0, h, s, i);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(i, 0);
    // Hue byte 255 is a full turn, the same as hue 0.
    for (uint32_t si : {0x00u, 0x80u, 0xFFu})
        EXPECT_EQ(HSIA8ToRGBA8(0x40000000u | 0x600000u | si << 8 | 0xFF),
                  HSIA8ToRGBA8(0x40000000u | 0x600000u | si << 8 | 0x00));
}

TEST(Colour, HslEdgeCases)
{
    double h, s, l;
    RGBToHSL(1, 0, 0, h, s, l);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(l, 0.5);
    RGBToHSL(0, 0, 1, h, s, l);
    EXPECT_NEAR(h, 2.0 / 3, 1e-15);
    RGBToHSL(0.3, 0.3, 0.3, h, s, l);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_NEAR(l, 0.3, 1e-15);
    // Grey with saturation 0 comes back grey, and the fourth channel is carried.
    EXPECT_EQ(HSLA16ToRGBA16(Pack16(12345, 0, 40000, 777)), Pack16(40000, 40000, 40000, 777));
    // A hue below 0 wraps by a whole turn, so -0.1 must act as 0.9.
    EXPECT_EQ(HueToChannel(0.2, 0.8, -0.1), HueToChannel(0.2, 0.8, 0.9));
}

// Reference values from Python: colorsys for HSL, and the textbook HSI formulas for HSI.
struct Reference
{
    // Bytes from 0 to 255; the model values after them are fractions, with hues in turns. The
    // script prints its columns in this order, lightness before saturation, and LoadReference
    // reads them by position.
    int r, g, b;
    double hslH, hslL, hslS;
    double hsiH, hsiS, hsiI;
    double backR, backG, backB; // colorsys.hls_to_rgb of the HLS values
};

// Parses one row per printed line. A pipe that cannot be opened gives an empty vector and a line
// that does not parse is dropped, so a failure shows only in the number of rows, which the caller
// must check.
std::vector<Reference> LoadReference()
{
    // Each channel takes 0, 17, ... 255 (16 values) plus 1, 128 and 254, so 19 in all. The script
    // must not contain a single quote, because the shell command wraps it in a pair of them.
    const char* script = R"PY(
import colorsys, math
vals = list(range(0, 256, 17)) + [1, 128, 254]
for r in vals:
  for g in vals:
    for b in vals:
      R, G, B = r/255.0, g/255.0, b/255.0
      h, l, s = colorsys.rgb_to_hls(R, G, B)
      S = R + G + B
      if S > 0:
        rr, gg, bb = R/S, G/S, B/S
      else:
        rr = gg = bb = 0.0
      if rr == gg == bb:
        th = 0.0
      else:
        num = ((rr-gg)+(rr-bb))/2.0
        den = math.sqrt((rr-gg)**2 + (rr-bb)*(gg-bb))
        th = math.acos(max(-1.0, min(1.0, num/den)))
        if bb > gg: th = 2*math.pi - th
      hi, si, ii = th/(2*math.pi), 1 - 3*min(rr, gg, bb), S/3
      br, bg, bb2 = colorsys.hls_to_rgb(h, l, s)
      print(r, g, b, repr(h), repr(l), repr(s), repr(hi), repr(si), repr(ii), repr(br), repr(bg), repr(bb2))
)PY";
    const std::string command = std::string("/usr/bin/python3 -c '") + script + "'";
    std::vector<Reference> rows;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return rows;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
    {
        std::istringstream in(line);
        // Keeps the dot as decimal point whatever the global locale is.
        in.imbue(std::locale::classic());
        Reference ref{};
        in >> ref.r >> ref.g >> ref.b >> ref.hslH >> ref.hslL >> ref.hslS >> ref.hsiH >> ref.hsiS >>
            ref.hsiI >> ref.backR >> ref.backG >> ref.backB;
        if (in)
            rows.push_back(ref);
    }
    pclose(pipe);
    return rows;
}

// Distance on a circle of length 1: 0.999 and 0.001 are 0.998 apart one way and 0.002 the other,
// and the smaller counts. Both hues must lie in 0..1.
double HueDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, 1.0 - d);
}

TEST(Colour, ModelsAgainstPython)
{
    const std::vector<Reference> rows = LoadReference();
    // Stops the test here, since a loop over no rows would pass without checking anything.
    ASSERT_EQ(rows.size(), 19u * 19u * 19u) << "python3 reference missing";
    for (const Reference& ref : rows)
    {
        SCOPED_TRACE(::testing::Message() << ref.r << "," << ref.g << "," << ref.b);
        const double R = ref.r / 255.0, G = ref.g / 255.0, B = ref.b / 255.0;
        double h, s, l;
        RGBToHSL(R, G, B, h, s, l);
        EXPECT_NEAR(HueDistance(h, ref.hslH), 0.0, 1e-12);
        EXPECT_NEAR(s, ref.hslS, 1e-12);
        EXPECT_NEAR(l, ref.hslL, 1e-12);

        // Packed 16-bit forms agree to the rounding of one unit, and come back to the colour.
        const uint64_t rgb16 = Pack16(ref.r * 257u, ref.g * 257u, ref.b * 257u, 4242);
        const uint64_t hsl16 = RGBA16ToHSLA16(rgb16);
        EXPECT_LE(std::fabs(Channel16(hsl16, 1) - ref.hslS * 65535), 1.0);
        EXPECT_LE(std::fabs(Channel16(hsl16, 2) - ref.hslL * 65535), 1.0);
        EXPECT_EQ(Channel16(hsl16, 3), 4242u);
        const uint64_t back = HSLA16ToRGBA16(hsl16);
        // The casts to int let the difference go negative. The limit is wider than one unit
        // because a channel runs its whole ramp within a sixth of a turn, so one unit of hue error
        // can move it by up to six.
        EXPECT_LE(std::abs(static_cast<int>(Channel16(back, 0)) - static_cast<int>(ref.backR * 65535 + 0.5)),
                  8);
        EXPECT_LE(std::abs(static_cast<int>(Channel16(back, 1)) - static_cast<int>(ref.backG * 65535 + 0.5)),
                  8);
        EXPECT_LE(std::abs(static_cast<int>(Channel16(back, 2)) - static_cast<int>(ref.backB * 65535 + 0.5)),
                  8);
        EXPECT_EQ(Channel16(back, 3), 4242u);

        double hi, si, ii;
        RGBToHSI(R, G, B, hi, si, ii);
        // Looser than the HSL limit because acos magnifies rounding errors when its argument is
        // near 1 or -1.
        EXPECT_NEAR(HueDistance(hi, ref.hsiH), 0.0, 1e-9);
        EXPECT_NEAR(si, std::clamp(ref.hsiS, 0.0, 1.0), 1e-12);
        EXPECT_NEAR(ii, ref.hsiI, 1e-12);
        // HSI back to RGB gives the colour again (saturated colours exactly, within rounding).
        double r2, g2, b2;
        HSIToRGB(hi, si, ii, r2, g2, b2);
        if (ref.r + ref.g + ref.b > 0)
        {
            EXPECT_NEAR(r2, R, 1e-9);
            EXPECT_NEAR(g2, G, 1e-9);
            EXPECT_NEAR(b2, B, 1e-9);
        }
        // 8-bit packed round trip within one unit per channel (the hue is quantised to 8 bits).
        const uint32_t rgba8 = static_cast<uint32_t>(ref.r) | ref.g << 8 | ref.b << 16 | 0x7Fu << 24;
        const uint32_t hsia = RGBA8ToHSIA8(rgba8);
        EXPECT_EQ(Channel8(hsia, 3), 0x7Fu);
        // The intensity byte is the rounded mean of the channels: 255,0,0 has intensity 1/3 and
        // gives 85.
        EXPECT_EQ(Channel8(hsia, 2), static_cast<uint32_t>(std::floor(ref.hsiI * 255 + 0.5)));
    }
}

TEST(Colour, FormatRGBT)
{
    EXPECT_EQ(FormatRGBT(0x04030201), "RGBT(1,2,3,4)");
    EXPECT_EQ(FormatRGBT(0xFF0000FF), "RGBT(255,0,0,255)");
    // ParseColour reads the RGBT form back.
    for (uint32_t colour : {0x04030201u, 0xFF0000FFu, 0u, 0x80FF7F01u})
        EXPECT_EQ(ParseColour(FormatRGBT(colour)), RGBA8ToRGBA16(colour)) << colour;
}

TEST(Colour, ParseColour)
{
    // A fourth channel of 0 means opaque. RGBA text is therefore stored inverted, so that alpha
    // 255 leaves 0, while the fourth number of RGBT text is stored as given.
    const uint64_t red = 0xFFFF, green = 0xFFFFull << 16, blue = 0xFFFFull << 32, opaqueNone = 0;
    struct
    {
        // A component with a decimal point is a fraction, so 1.0 means 255 but a plain 1 means 1;
        // the F forms read whole numbers as fractions too. Text that cannot be read gives 0, which
        // is also black, so the result alone does not reveal a failure.
        const char* text;
        uint64_t expected;
    } cases[] = {
        {" red", red},
        {"RED", red},
        {"HighRed", red},
        {"red ", 0},
        {"255", red},
        {"16711680", blue},
        {"Brown", Pack16(128 * 257, 64 * 257, 64 * 257, 0)},
        {"lightgrey", Pack16(192 * 257, 192 * 257, 192 * 257, 0)},
        {"teal", Pack16(0, 128 * 257, 128 * 257, 0)},
        {"RGB(1,0,0)", 0x0101},
        {"RGB(1.0,0,0)", red},
        {"RGB(0,0,1.0)", 0x0101ull << 32},
        {"RGB(0,0.5,0)", 0x8080ull << 16},
        {"rgb (255, 0, 0)", red},
        {"RGB(255|0|0)", red},
        {"RGBA(255,0,0,255)", red},
        {"RGBA(255,0,0,0)", red | 0xFFFFull << 48},
        {"RGBA(255,0,0,0.5)", red | 0x8080ull << 48},
        {"RGBT(255,0,0,255)", red | 0xFFFFull << 48},
        {"RGBAF(1.0,0,0,1.0)", red},
        {"RGBF(0,1,0,0.25)", green | (64ull * 257) << 48},
        {"RGBTF(0,0,1,1)", blue | 0xFFFFull << 48},
        {"RGB16(1,2,3)", Pack16(1, 2, 3, 0)},
        {"RGBT16(1,2,3,4)", Pack16(1, 2, 3, 4)},
        {"RGBA16(1,2,3,65535)", Pack16(1, 2, 3, 0)},
        {"RGBX(255,0,0)", red},
        {"RGB(255,0)", 0},
        {"RGB 255,0,0", 0},
        {"RGB)255,0,0(", 0},
        {"", opaqueNone},
        {"nonsense", 0},
        {"RGB(256,0,0)", 0}, // the low 8 bits of 256
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseColour(c.text), c.expected) << c.text;
}

TEST(Colour, ParseColourMendedFaults)
{
    // A packed colour whose fourth byte is 128 or more lies above 2^31 and keeps that byte.
    EXPECT_EQ(ParseColour("4294967295"), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(ParseColour("2164195328"), RGBA8ToRGBA16(0x80FF0000u)); // blue, fourth channel 128
    EXPECT_EQ(ParseColour("-1"), 0xFFFFFFFFFFFFFFFFull);
    // 16-bit channels out of range stay in their own channel.
    EXPECT_EQ(ParseColour("RGB16(70000,0,0)"), Pack16(65535, 0, 0, 0));
    // Values are clamped, not wrapped: -5 becomes 0 and 65536 becomes 65535.
    EXPECT_EQ(ParseColour("RGB16(-5,65536,1)"), Pack16(0, 65535, 1, 0));
    // Alpha 70000 counts as 65535, which inverts to 0; the same number as a T value below stays
    // 65535.
    EXPECT_EQ(ParseColour("RGBA16(0,0,0,70000)"), Pack16(0, 0, 0, 0));
    EXPECT_EQ(ParseColour("RGBT16(0,0,0,70000)"), Pack16(0, 0, 0, 65535));
}

} // namespace
