#pragma once
// The parsed form of a coordinate system and its CoordSys clause text: reading clauses and bare
// parameter lists, writing the PRJ parameter list, and deciding whether two clauses describe the
// same coordinate system.
//
// Clause example: CoordSys Earth Projection 8, 104, 7, -87, 0, 0.9996, 500000, 0
// (projection code, datum code, units code, then the projection's parameters in flag order).

#include "coordsys/ReferenceTables.h"
#include "coordsys/Units.h"
#include "coordsys/catalogue/CoordSysCatalogue.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Projection row with its parameters, an optional affine transformation and optional bounds.
struct ProjectionSpec
{
    ProjectionInfo info;
    double originLongitude = 0.0;
    double originLatitude = 0.0;
    double standardParallel1 = 0.0;
    double standardParallel2 = 0.0;
    double azimuth = 0.0;
    double scaleFactor = 1.0;
    double falseEasting = 0.0;
    double falseNorthing = 0.0;
    double range = 0.0;
    bool hasAffine = false;
    // (x, y) -> (A*x + B*y + C, D*x + E*y + F)
    double affine[6] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    bool hasBounds = false;
    double boundsMinX = -1e10;
    double boundsMinY = -1e10;
    double boundsMaxX = 1e10;
    double boundsMaxY = 1e10;

    void Reset();
    // Same projection code and exactly equal parameters, affine part and bounds (no tolerance).
    bool IsEquivalent(const ProjectionSpec& other) const;
};

// True when the affine part maps the plane onto itself: finite coefficients and a determinant
// that is neither zero nor lost to rounding.
bool IsAffineInvertible(const ProjectionSpec& projection);

// Datum codes that carry their parameters inline in the clause.
inline constexpr std::int32_t kInlineDatumShifts = 999; // ellipsoid code and three shifts
inline constexpr std::int32_t kInlineDatumSevenParameters =
    9999; // ellipsoid code, seven parameters, meridian
inline constexpr std::int32_t kInlineDatumWithEllipsoid =
    99999; // own ellipsoid axes, seven parameters, meridian

struct CoordSysDef
{
    UnitInfo units;
    // Linear units that go with the coordinate units (set by the catalogue reader only).
    UnitInfo linearUnits;
    UnitInfo affineUnits;
    EllipsoidInfo ellipsoid;
    DatumInfo datum;
    ProjectionSpec projection;
    std::string displayName;
    std::int32_t epsgCode = -1;
    // The last parse succeeded and gave a projection code of 0 or more.
    bool valid = false;
    // The catalogue entry the description came from; after Parse, the name and the clause text.
    CoordSysCatalogueEntry entry;

    CoordSysDef();

    void Reset();

    // Reads a CoordSys clause ("CoordSys Earth Projection ...", "CoordSys NonEarth ...", with
    // Units, Affine and Bounds clauses; keywords in any case) or a bare parameter list. False
    // when the text is refused; `valid` then stays false.
    bool Parse(std::string clause, std::string name);

    // The PRJ parameter list: projection code (plus 2000 when bounds are written), datum part,
    // units, the projection's parameters, and the bounds when asked for and present. Numbers are
    // written as "%.15g" in the "C" locale. The affine part is never written.
    std::string Format(bool withBounds) const;

    bool IsEquivalent(const CoordSysDef& other) const;

    std::string GetCategory() const { return entry.category; }
    std::string GetName() const { return entry.name; }
    std::string GetParameters() const { return entry.parameters; }

    // Catalogue selection and lookups (defined with the catalogue).
    bool SetFromCatalogueIndex(std::uint64_t index);
    bool SetFromCode(std::int32_t code);
    std::int32_t FindCatalogueCode() const;
    bool ParseCatalogueEntry();
    void SetClause(std::string parameters, std::string name);
};

// True when both clauses parse to equivalent descriptions; two empty clauses are equivalent.
// Bounds given in a "Bounds" clause take no part in the comparison.
bool AreCoordSysClausesEquivalent(std::string first, std::string second);

// The clause as narrow UTF-8 text for parsing, refused (false, `out` empty) when its narrow
// form is longer than maxBytes: a clause is never cut, since a cut can fall inside a number.
bool NarrowCoordSysClause(std::u16string_view clause, std::size_t maxBytes, std::string& out);

// Copies a clause into a caller's buffer of `capacity` wide characters including the
// terminating zero. A clause that does not fit is refused: false, and the buffer holds the
// empty text (when capacity > 0).
bool CopyCoordSysClause(std::string_view clause, char16_t* buffer, std::size_t capacity);
