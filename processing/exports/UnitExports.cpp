/*
 * Tests a unit code by its low 16 bits, so -1 reads as 65535 and fails.
 */
#include "processing/exports/UnitExports.h"

namespace Tarno
{
bool IsValidUnit(KXUNIT unit)
{
    return static_cast<std::uint16_t>(unit) <= 37;
}
} // namespace Tarno
