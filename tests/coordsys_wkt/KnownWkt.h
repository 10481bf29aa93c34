// The stored WKT of a known system, by its code, for the tests that compare with it.
#pragma once

#include "coordsys/WktConversionTables.h"

#include <string>

namespace KXTest
{

// Empty when no known system has the code.
inline std::string KnownWkt(int code)
{
    for (const WktKnownSystem& row : WktKnownSystems())
        if (row.code == code)
            return row.wkt;
    return {};
}

} // namespace KXTest
