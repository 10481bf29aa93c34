/*
 * Compares colour ramps with reference steps read from fixture text files. A line gives the start
 * and end colours in hexadecimal, the number of steps, the index of one step and its expected red,
 * green and blue. The HSL test checks both the 16-bit step and the 8-bit table entry within one
 * unit, while the RGB test wants the table entry to match exactly. The last argument of the ramp
 * calls selects the path: 1 for HSL, 0 for RGB.
 */
#include <gtest/gtest.h>

#include "vort/colour/ColourControl.h"
#include "vort/colour/ColourValues.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace VORT::Colour;

namespace
{

// Red is in the high byte here, as in the text FF0000, the reverse of the packed table colours,
// where it is in the low byte.
uint64_t Wide(uint32_t rgb)
{
    return RGB8ToRGBA16(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                        static_cast<uint8_t>(rgb));
}

// The conversion to int comes before the subtraction, since 3 - 4 in unsigned arithmetic would
// wrap to a huge number.
int Difference(uint32_t a, uint32_t b)
{
    return std::abs(static_cast<int>(a) - static_cast<int>(b));
}

} // namespace

// The reference steps come from Python's colorsys (scripts/colour_hsl_reference.py).
TEST(HslRamp, AgreesWithColorsys)
{
    std::ifstream in(std::string(KX_TEST_DATA_DIR) + "/colour/hsl_ramp_reference.txt");
    ASSERT_TRUE(in.is_open());
    std::string line;
    size_t checked = 0;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string startText, endText;
        uint64_t count = 0, index = 0;
        uint32_t red = 0, green = 0, blue = 0;
        fields >> startText >> endText >> count >> index >> red >> green >> blue;
        ASSERT_FALSE(fields.fail()) << line;
        const uint64_t start = Wide(static_cast<uint32_t>(std::stoul(startText, nullptr, 16)));
        const uint64_t end = Wide(static_cast<uint32_t>(std::stoul(endText, nullptr, 16)));

        // Dividing by count - 1 puts the last step exactly on the end colour: index 1 of 5 gives
        // 0.25 and index 4 gives 1. The reference lines therefore need a count of at least 2.
        const uint64_t step = RampColour16(start, end, static_cast<double>(index) / (count - 1), 1);
        EXPECT_LE(Difference(Channel16(step, 0), red), 1) << line;
        EXPECT_LE(Difference(Channel16(step, 1), green), 1) << line;
        EXPECT_LE(Difference(Channel16(step, 2), blue), 1) << line;

        // The table entry is the step packed to 8 bits.
        CColourControl control;
        control.CreateRamp(start, end, count, 1);
        ASSERT_EQ(control.colourTable.size(), count);
        const uint32_t entry = control.colourTable[index].colour;
        const uint32_t expected[] = {red, green, blue};
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(std::abs(static_cast<double>(Channel8(entry, c)) - expected[c] * 255.0 / 65535.0), 1.0)
                << line << " channel " << c;
        ++checked;
    }
    // A file without lines would pass the loop unchecked, so a minimum number of comparisons is
    // required.
    EXPECT_GT(checked, 200u);
}

// The reference steps come from scripts/colour_rgb_reference.py: every channel packed straight to
// 8 bits, rounding half away from zero. Steps that fall on half an 8-bit unit show a ramp that
// rounds through 16-bit channels first.
TEST(RgbRamp, PacksEachStepStraightTo8Bits)
{
    std::ifstream in(std::string(KX_TEST_DATA_DIR) + "/colour/rgb_ramp_reference.txt");
    ASSERT_TRUE(in.is_open());
    std::string line;
    size_t checked = 0;
    CColourControl control;
    std::string rampKey;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string startText, endText;
        uint64_t count = 0, index = 0;
        uint32_t red = 0, green = 0, blue = 0;
        fields >> startText >> endText >> count >> index >> red >> green >> blue;
        ASSERT_FALSE(fields.fail()) << line;
        const std::string key = startText + endText + std::to_string(count);
        // Neighbouring lines with the same colours and count share one table, which is rebuilt
        // only when the key changes.
        if (key != rampKey)
        {
            rampKey = key;
            control.CreateRamp(Wide(static_cast<uint32_t>(std::stoul(startText, nullptr, 16))),
                               Wide(static_cast<uint32_t>(std::stoul(endText, nullptr, 16))), count, 0);
            ASSERT_EQ(control.colourTable.size(), count) << line;
        }
        const uint32_t entry = control.colourTable[index].colour;
        EXPECT_EQ(Channel8(entry, 0), red) << line;
        EXPECT_EQ(Channel8(entry, 1), green) << line;
        EXPECT_EQ(Channel8(entry, 2), blue) << line;
        ++checked;
    }
    EXPECT_GT(checked, 400u);
}
