#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Colour conversions between packed integer forms and unit-interval channels, between RGB and
// the HSI and HSL models, and between colours and their texts. All functions are pure.
//
// Packed forms: a 32-bit colour holds four 8-bit channels, channel 0 in the least significant
// byte (red, green, blue, then alpha or transparency); a 64-bit colour holds four 16-bit channels
// in the same order. HSI and HSL colours use the same packings with hue, saturation and
// intensity or lightness in channels 0 to 2 and the fourth channel carried over.
namespace VORT::Colour
{

// Rounds half away from zero.
double RoundToInt(double x);

// Unit channel to an integer channel of 0..max, rounded half away from zero and clamped.
uint32_t QuantiseChannel(double x, uint32_t max);

uint32_t PackRGBA8(double c0, double c1, double c2, double c3);
uint64_t PackRGBA16(double c0, double c1, double c2, double c3);

// Channel i (0..3) of a packed colour.
constexpr uint32_t Channel8(uint32_t colour, int i)
{
    return (colour >> (8 * i)) & 0xFFu;
}
constexpr uint32_t Channel16(uint64_t colour, int i)
{
    return static_cast<uint32_t>((colour >> (16 * i)) & 0xFFFFu);
}

uint32_t RGB8ToRGBA8(uint8_t red, uint8_t green, uint8_t blue);
uint64_t RGB8ToRGBA16(uint8_t red, uint8_t green, uint8_t blue);
uint64_t RGBA8ToRGBA16(uint32_t colour);
uint32_t RGBA16ToRGBA8(uint64_t colour);

void RGBToHSI(double red, double green, double blue, double& hue, double& saturation, double& intensity);
void HSIToRGB(double hue, double saturation, double intensity, double& red, double& green, double& blue);
void RGBToHSL(double red, double green, double blue, double& hue, double& saturation, double& lightness);
double HueToChannel(double p, double q, double t);

uint32_t RGBA8ToHSIA8(uint32_t colour);
uint32_t HSIA8ToRGBA8(uint32_t colour);
uint64_t RGBA16ToHSLA16(uint64_t colour);
uint64_t HSLA16ToRGBA16(uint64_t colour);

// "RGBT(r,g,b,t)" of the four channels of a 32-bit colour.
std::string FormatRGBT(uint32_t colour);

// Reads a colour token of a colour-table or colour-control file: a colour name, a decimal
// packed colour, or a bracketed form RGB, RGBT, RGBA (8-bit), RGBF, RGBTF, RGBAF (fractions),
// RGB16, RGBT16, RGBA16 (16-bit). The fourth channel of the result is a transparency.
uint64_t ParseColour(std::string text);

// True for the name of a bracketed colour form (RGB, RGBT, RGBA, RGBF ... RGBA16), any case.
bool IsColourFormName(std::string_view name);

} // namespace VORT::Colour
