// Coordinate-system objects as the table framework hands them out: copies, the default
// longitude/latitude system, the CoordSys clause of a system, and the (identity) conversions
// between world coordinates and the framework's "long" points.
#pragma once

#include <string>

#include "host/framework/CoordSys.h"
#include "host/framework/Geometry.h"

namespace Tarno
{

// The system of a CoordSys clause or PRJ parameter list; null when it does not read.
CSYS* InitCSYSFromClauseText(const std::u16string& clause);
// An independent copy; null for null.
CSYS* InitCSYS(const CSYS* csys);
// Longitude/latitude on WGS 84.
CSYS* InitCSYSAsDefaultLL();
// The system's CoordSys clause ("CoordSys Earth Projection ..." or "CoordSys NonEarth ..."); for
// a system made from WKT, the clause of the WKT's conversion; empty when there is none.
std::u16string GetCoordSysClause(const CSYS* csys);
// Copies the clause into a buffer of `capacity` characters; false (and an empty buffer) when the
// system has none or it does not fit.
bool GetCoordSysClause(const CSYS* csys, char16_t* buffer, int capacity, int mode);

// World coordinates and the framework's points are the same numbers in every system.
void ToLongPoints(const CSYS* csys, const double* xy, LongPoint* out, int count);
void ToLongRect(const CSYS* csys, const double rect[4], LongRect& out);
void ToDoublePoints(const CSYS* csys, const LongPoint* points, double* xy, int count);
void ToDoubleRect(const CSYS* csys, const LongRect& rect, double out[4]);

} // namespace Tarno
