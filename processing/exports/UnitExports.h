#pragma once
// Functions of the host framework's namespace that the processing library exports.

#include <cstdint>

namespace Tarno
{
// Unit code of the host framework; -1 stands for no unit.
enum KXUNIT : std::int32_t
{
};

// True when the unit, taken as an unsigned 16-bit number, is at most 37 (so -1 is not valid).
__attribute__((visibility("default"))) bool IsValidUnit(KXUNIT unit);
} // namespace Tarno
