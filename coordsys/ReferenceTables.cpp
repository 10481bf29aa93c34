/*
 * Builds the ellipsoid, datum and projection records and fills them by code. The three FromCode
 * methods hand their built-in and registered rows to one shared template, which overwrites the
 * whole record either way. A datum can also be filled directly from given values, with no table
 * involved.
 */
#include "coordsys/ReferenceTables.h"

#include "coordsys/TableLookup.h"

EllipsoidInfo::EllipsoidInfo(std::int32_t code, std::string name, double semiMajorAxis,
                             double inverseFlattening)
    : code(code), name(std::move(name)), semiMajorAxis(semiMajorAxis), inverseFlattening(inverseFlattening)
{
}

bool EllipsoidInfo::FromCode(std::int32_t ellipsoidCode)
{
    // Built-in rows are searched first, so a registered row that reuses a built-in code is not
    // reached. Code -1 matches row 0 itself and returns true, so a true result alone does not mean
    // a defined ellipsoid.
    return CoordSysTables::FromCode(*this, BuiltInEllipsoidTable(), RegisteredEllipsoids(), ellipsoidCode);
}

// Eight doubles follow the ellipsoid code, so two swapped arguments still compile; keep shifts,
// rotations, scale and meridian in this order.
DatumInfo::DatumInfo(std::int32_t code, std::string name, std::int32_t ellipsoidCode, double shiftX,
                     double shiftY, double shiftZ, double rotationX, double rotationY, double rotationZ,
                     double scale, double primeMeridian)
    : code(code), name(std::move(name)), ellipsoidCode(ellipsoidCode), shiftX(shiftX), shiftY(shiftY),
      shiftZ(shiftZ), rotationX(rotationX), rotationY(rotationY), rotationZ(rotationZ), scale(scale),
      primeMeridian(primeMeridian)
{
}

bool DatumInfo::FromCode(std::int32_t datumCode)
{
    return CoordSysTables::FromCode(*this, BuiltInDatumTable(), RegisteredDatums(), datumCode);
}

// Nothing is looked up or checked here, and the result is true for any input.
bool DatumInfo::SetParameters(std::int32_t datumCode, std::int32_t datumEllipsoidCode, double x, double y,
                              double z, double rx, double ry, double rz, double scaleDifference,
                              double meridian)
{
    code = datumCode;
    // The record may still hold the name of a table row it was filled from earlier. Call SetName
    // after this method, not before, or the name is lost.
    name.clear();
    ellipsoidCode = datumEllipsoidCode;
    shiftX = x;
    shiftY = y;
    shiftZ = z;
    rotationX = rx;
    rotationY = ry;
    rotationZ = rz;
    scale = scaleDifference;
    primeMeridian = meridian;
    return true;
}

// The eleven flags share one type and are told apart by position alone, so table rows must list
// them in this order.
ProjectionInfo::ProjectionInfo(std::int32_t code, std::string name, std::uint8_t usesDatum,
                               std::uint8_t usesUnits, std::uint8_t usesOriginLongitude,
                               std::uint8_t usesOriginLatitude, std::uint8_t usesStandardParallel1,
                               std::uint8_t usesStandardParallel2, std::uint8_t usesAzimuth,
                               std::uint8_t usesScaleFactor, std::uint8_t usesFalseEasting,
                               std::uint8_t usesFalseNorthing, std::uint8_t usesRange)
    : code(code), name(std::move(name)), usesDatum(usesDatum), usesUnits(usesUnits),
      usesOriginLongitude(usesOriginLongitude), usesOriginLatitude(usesOriginLatitude),
      usesStandardParallel1(usesStandardParallel1), usesStandardParallel2(usesStandardParallel2),
      usesAzimuth(usesAzimuth), usesScaleFactor(usesScaleFactor), usesFalseEasting(usesFalseEasting),
      usesFalseNorthing(usesFalseNorthing), usesRange(usesRange)
{
}

bool ProjectionInfo::FromCode(std::int32_t projectionCode)
{
    return CoordSysTables::FromCode(*this, BuiltInProjectionTable(), RegisteredProjections(), projectionCode);
}
