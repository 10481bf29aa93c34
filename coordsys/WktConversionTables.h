#pragma once
// Constant tables of the conversion between WKT and CoordSys parameter lists: the known systems
// (EPSG code and its WKT text) and the name tables that translate WKT unit, projection,
// parameter and datum names into the codes of the reference tables. Every lookup walks a table
// from its first row and takes the first row that fits, so the row order is part of the
// behaviour.

#include <cstdint>
#include <span>

struct WktKnownSystem
{
    const char* wkt;
    std::int32_t code;
};

struct WktUnitName
{
    const char* name;
    std::int32_t unitCode;
};

struct WktProjectionName
{
    const char* name;
    std::int32_t projectionCode; // -1: no projection of ours
};

struct WktDatumName
{
    const char* name;
    const char* alias;          // the "D_" name of the same datum
    std::int32_t datumCode;     // -1: none
    std::int32_t ellipsoidCode; // -1: none; a datum on this ellipsoid with zero shifts
};

// Indexes into WktParameterNames().
enum WktParameterIndex : int
{
    kWktCentralMeridian = 0,
    kWktScaleFactor = 1,
    kWktStandardParallel1 = 2,
    kWktStandardParallel2 = 3,
    kWktLongitudeOfCenter = 4,
    kWktLatitudeOfCenter = 5,
    kWktLatitudeOfOrigin = 6,
    kWktFalseEasting = 7,
    kWktFalseNorthing = 8,
    kWktAzimuth = 9,
    kWktParameterNameCount = 14
};

std::span<const WktKnownSystem> WktKnownSystems();
std::span<const WktUnitName> WktUnitNames();
std::span<const WktProjectionName> WktProjectionNames();
std::span<const char* const> WktParameterNames();
std::span<const WktDatumName> WktDatumNames();
