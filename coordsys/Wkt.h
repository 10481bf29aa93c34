#pragma once
// OGC Well-Known Text, version 1 (PROJCS and GEOGCS), read into a flat record of fixed size,
// written back as text, and compared with another record.
//
// Every name field holds at most kWktNameLength - 1 characters and a terminating NUL; an empty
// name means the item is absent. Texts whose names, numbers or parameter lists exceed the
// record's fields are refused rather than cut, so a record never holds a shortened value.

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kWktNameLength = 80;
inline constexpr std::size_t kWktMaxNumberLength = 255;
inline constexpr std::int32_t kWktMaxParameters = 32;

struct WktAuthority
{
    char name[kWktNameLength] = {};
    char code[kWktNameLength] = {};
};

struct WktSpheroid
{
    char name[kWktNameLength] = {};
    double semiMajorAxis = 0.0;
    double inverseFlattening = 0.0;
    WktAuthority authority;
};

struct WktDatum
{
    char name[kWktNameLength] = {};
    WktSpheroid spheroid;
    bool hasTowgs84 = false;
    // Three shifts, three rotations, scale difference, in text order.
    double towgs84[7] = {};
    WktAuthority authority;
};

struct WktPrimeMeridian
{
    char name[kWktNameLength] = {};
    double longitude = 0.0;
    WktAuthority authority;
};

struct WktUnit
{
    char name[kWktNameLength] = {};
    // Metres per unit (linear) or radians per unit (angular), as written.
    double factor = 0.0;
    WktAuthority authority;
};

struct WktAxis
{
    char name[kWktNameLength] = {};
    char direction[kWktNameLength] = {};
};

struct WktGeogCS
{
    char name[kWktNameLength] = {};
    WktDatum datum;
    WktPrimeMeridian primeMeridian;
    WktUnit angularUnit;
    WktAxis firstAxis;
    WktAxis secondAxis;
    WktAuthority authority;
};

struct WktProjection
{
    char name[kWktNameLength] = {};
    WktAuthority authority;
};

struct WktParameter
{
    char name[kWktNameLength] = {};
    double value = 0.0;
};

struct WktCoordSys
{
    char name[kWktNameLength] = {};
    WktGeogCS geogcs;
    WktProjection projection;
    std::int32_t parameterCount = 0;
    WktParameter parameters[kWktMaxParameters];
    WktUnit linearUnit;
    WktAxis firstAxis;
    WktAxis secondAxis;
    WktAuthority authority;

    // Reads `length` characters of `text` (need not be NUL-terminated). Positive when the text
    // is a complete PROJCS or GEOGCS node and the record is filled; 0 on any failure (the record
    // may then be partly filled). Callers zero-fill the record first.
    int Parse(const char* text, std::size_t length);

    // Same system by names of projection and datum, unit factors, parameters (any order),
    // prime meridian and spheroid; TOWGS84 only when asked.
    bool IsEquivalent(const WktCoordSys& other, bool compareTowgs84) const;
};

// Root dispatcher over normalised text (keywords upper-case, blanks outside quotes removed).
int ParseWkt(WktCoordSys& record, const std::string& normalisedText);

// Append the node's WKT to the end of `text`; numbers as "%.16g", no blanks.
bool WriteWktProjcs(std::string& text, const WktCoordSys& record);
bool WriteWktGeogcs(std::string& text, const WktGeogCS& geogcs);
