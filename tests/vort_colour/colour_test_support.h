#pragma once

// Helpers shared by the colour tests: packed colours, mapping modes as stored, the fixture
// files' paths and band statistics over a range.
#include "host/rasterops/IRasterOps.h"
#include "vort/colour/ColourControl.h"
#include "vort/system/StringUtils.h"

#include <cstdint>
#include <string>

namespace ColourTest
{

// 16-bit-per-channel colours as the colour control stores them.
inline constexpr uint64_t kBlue16 = 0x0000FFFF00000000ull;
inline constexpr uint64_t kRed16 = 0x000000000000FFFFull;

// A mapping mode as the colour control stores it.
inline int32_t M(VORT::Colour::ColourMappingMode mode)
{
    return static_cast<int32_t>(mode);
}

// A packed colour: red in the low byte, alpha in the high one.
inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0)
{
    return r | g << 8 | b << 16 | a << 24;
}

// The path of a colour fixture file.
inline std::string FixturePath(const std::string& name)
{
    return std::string(KX_TEST_DATA_DIR) + "/colour/" + name;
}

// The same path as the colour files take it.
inline std::u16string Fixture(const std::string& name)
{
    return VORT::StringUtils::Utf8ToWide(FixturePath(name));
}

// Statistics of a band whose values span minimum to maximum.
inline BandStatistics StatisticsOver(double minimum, double maximum)
{
    BandStatistics stats{};
    stats.minimum = minimum;
    stats.maximum = maximum;
    return stats;
}

} // namespace ColourTest
