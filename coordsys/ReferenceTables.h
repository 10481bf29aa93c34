#pragma once
// Reference tables of the coordinate-system module: ellipsoids, datums and projections (with the
// lookups that CoordSys clauses go through), the EPSG name table and the alias tables.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Earth model: semi-major axis and inverse flattening (0 for a sphere).
struct EllipsoidInfo
{
    std::int32_t code = -1;
    std::string name = "Undefined";
    double semiMajorAxis = 6378137.0;
    double inverseFlattening = 0.0;

    EllipsoidInfo() = default;
    EllipsoidInfo(std::int32_t code, std::string name, double semiMajorAxis, double inverseFlattening);

    // First row with this code (built-in rows, then registered rows); row 0 and false when none.
    bool FromCode(std::int32_t code);
};

// Geodetic datum: its ellipsoid and the parameters that relate it to WGS 84. Rotations are
// coordinate-frame rotations in arc-seconds, the scale difference is in parts per million.
struct DatumInfo
{
    std::int32_t code = -1;
    std::string name = "Undefined";
    std::int32_t ellipsoidCode = 0;
    double shiftX = 0.0;
    double shiftY = 0.0;
    double shiftZ = 0.0;
    double rotationX = 0.0;
    double rotationY = 0.0;
    double rotationZ = 0.0;
    double scale = 0.0;
    // Longitude of the prime meridian in degrees, positive east of Greenwich.
    double primeMeridian = 0.0;

    DatumInfo() = default;
    DatumInfo(std::int32_t code, std::string name, std::int32_t ellipsoidCode, double shiftX, double shiftY,
              double shiftZ, double rotationX, double rotationY, double rotationZ, double scale,
              double primeMeridian);

    // First row with this code (built-in rows, then registered rows); row 0 and false when none.
    bool FromCode(std::int32_t code);
    // A custom datum given inline (999, 9999, 99999): the fields as given, an empty name.
    bool SetParameters(std::int32_t code, std::int32_t ellipsoidCode, double shiftX, double shiftY,
                       double shiftZ, double rotationX, double rotationY, double rotationZ, double scale,
                       double primeMeridian);
    void SetName(std::string newName) { name = std::move(newName); }
    // The datum part of a PRJ parameter list: the code, followed for the inline datums by their
    // parameters. A 99999 datum carries its own ellipsoid's axes, which only the caller holds:
    // without `ownEllipsoid` it is written as its code alone.
    std::string FormatPrj(const EllipsoidInfo* ownEllipsoid = nullptr) const;
};

// Projection and the items a CoordSys clause of it carries after the projection code, in this order.
struct ProjectionInfo
{
    std::int32_t code = -1;
    std::string name = "Undefined";
    std::uint8_t usesDatum = 0;
    std::uint8_t usesUnits = 0;
    std::uint8_t usesOriginLongitude = 0;
    std::uint8_t usesOriginLatitude = 0;
    std::uint8_t usesStandardParallel1 = 0;
    std::uint8_t usesStandardParallel2 = 0;
    std::uint8_t usesAzimuth = 0;
    std::uint8_t usesScaleFactor = 0;
    std::uint8_t usesFalseEasting = 0;
    std::uint8_t usesFalseNorthing = 0;
    std::uint8_t usesRange = 0;

    ProjectionInfo() = default;
    ProjectionInfo(std::int32_t code, std::string name, std::uint8_t usesDatum, std::uint8_t usesUnits,
                   std::uint8_t usesOriginLongitude, std::uint8_t usesOriginLatitude,
                   std::uint8_t usesStandardParallel1, std::uint8_t usesStandardParallel2,
                   std::uint8_t usesAzimuth, std::uint8_t usesScaleFactor, std::uint8_t usesFalseEasting,
                   std::uint8_t usesFalseNorthing, std::uint8_t usesRange);

    // First row with this code (built-in rows, then registered rows); row 0 (no flags) and false when none.
    bool FromCode(std::int32_t code);
};

// The built-in rows in their fixed order (row 0 of each is "Undefined", code -1), and the rows
// registered at run time, searched after them. The system registers none.
std::span<const EllipsoidInfo> BuiltInEllipsoidTable();
std::vector<EllipsoidInfo>& RegisteredEllipsoids();
std::span<const DatumInfo> BuiltInDatumTable();
std::vector<DatumInfo>& RegisteredDatums();
std::span<const ProjectionInfo> BuiltInProjectionTable();
std::vector<ProjectionInfo>& RegisteredProjections();

// EPSG code with a short projection name and datum name. Reference data only: codes repeat
// (36 codes have two rows) and no lookup over the table exists.
struct EpsgNameEntry
{
    std::int32_t code = 0;
    std::string projectionName;
    std::string datumName;

    EpsgNameEntry(std::int32_t code, std::string projectionName, std::string datumName)
        : code(code), projectionName(std::move(projectionName)), datumName(std::move(datumName))
    {
    }
};

// The 1015 rows in their fixed order; row 0 is {0, "RAW", "RAW"}.
std::span<const EpsgNameEntry> EpsgNameTable();

// Fixed-width alias rows: texts are NUL-terminated and zero-filled to the end of their arrays.
struct ProjectionParameterSlot
{
    std::uint8_t isAngle;
    char description[64];
};

struct ProjectionTypeAlias
{
    char name[64];
    std::int32_t projectionCode;
    std::int32_t parameterCount;
    ProjectionParameterSlot parameters[10];
};

struct DatumNameAlias
{
    char name[16];
    std::int32_t datumCode; // -1: no datum
};

struct EllipsoidNameAlias
{
    char name[32];
    std::int32_t ellipsoidCode;
};

extern const std::array<ProjectionTypeAlias, 24> ProjectionTypeAliases;
extern const std::array<DatumNameAlias, 70> DatumNameAliases;
extern const std::array<EllipsoidNameAlias, 45> EllipsoidNameAliases;
