#pragma once
// Conversion between OGC WKT version 1 and the CoordSys parameter list (PRJ form: projection
// code, datum, units, projection parameters, comma-separated, without the CoordSys keywords).
//
// Both directions prefer an exact EPSG identity: WKT that is equivalent to a known system
// becomes the catalogue entry of that system's EPSG code, and a clause whose catalogue entry has
// an EPSG code becomes the known WKT of that code. Only WKT that matches no known system is
// translated piece by piece through the name tables. Neither direction reports errors: an
// empty text means that no conversion is possible.

#include <string>

// A PRJ parameter list for the WKT (UTF-8, NUL-terminated), or empty. `compareTowgs84` makes a
// TOWGS84 node take part in the comparison with the known systems.
std::string ConvertWktToCoordSysClause(const char* wkt, bool compareTowgs84);

// The WKT of a CoordSys clause or bare parameter list, or empty. With `useAliasNames` the datum
// is named by its "D_" alias and the spheroid's blanks become '_'.
std::string ConvertCoordSysClauseToWkt(std::string clause, bool useAliasNames);

// Names match when they have the same length and agree character by character ignoring case,
// with '_' and '-' counting as a blank. Two empty names match.
bool WktNamesMatch(const char* a, const char* b);
