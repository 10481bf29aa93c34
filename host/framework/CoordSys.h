#pragma once
// Coordinate-system objects of the host framework, built on PROJ.
//
// A CSYS is one coordinate system, made from a CoordSys clause or bare PRJ parameter list, or
// from WKT. A CXFORM moves points from one CSYS to another. Clauses are turned into PROJ
// definitions with our own reference tables: the projection and its parameters from the clause,
// the ellipsoid, the datum's shift to WGS 84 and the prime meridian from the datum and ellipsoid
// tables, the unit factor from the unit table. Datum shifts go through WGS 84 as a
// seven-parameter Helmert transformation with the datum's parameters, except while a task's
// datum-shift grid objects are active: then two datums that PROJ relates by a grid installed
// here (NTv2 grids of the proj-data package: DHDN, NTF, CH1903, NZGD49 ...) move by that grid,
// and only points outside it take the Helmert transformation.
//
// A CSYS is immutable once made and may be read from several threads. A CXFORM holds its own PROJ
// context and must be used by one thread at a time.

#include "coordsys/CoordSysDef.h"

#include <array>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>

namespace Tarno
{

// One point of a transform, x (easting or longitude) then y (northing or latitude).
struct DPoint
{
    double x = 0.0;
    double y = 0.0;
};

class CXFORM;

class CSYS
{
public:
    // Releases a coordinate system made by one of the Init functions; null is ignored.
    static void Destroy(CSYS* csys);

    // The PROJ definition of the system: a PROJ string for clauses, the WKT for WKT.
    const std::string& GetProjDefinition() const { return m_projDefinition; }
    // The description read from the clause; not valid for a system made from WKT.
    const CoordSysDef& GetDefinition() const { return m_definition; }
    bool IsFromClause() const { return m_fromClause; }
    // A system of plain plane coordinates (non-earth); only its unit relates it to another.
    bool IsNonEarth() const { return m_nonEarth; }
    // Longitude/latitude in degrees (as opposed to projected or plane coordinates).
    bool IsGeographic() const { return m_geographic; }
    // Metres per coordinate unit (1 for geographic systems, whose coordinates are degrees).
    double GetUnitFactor() const { return m_unitFactor; }
    // WKT version 1 of the system as PROJ writes it (GDAL flavour); empty for non-earth systems
    // or when PROJ cannot write it.
    std::string ExportToWkt1() const;
    // True when both describe the same system: plane systems of the same unit, or PROJ finds the
    // two definitions equivalent. False for null.
    bool IsEqual(const CSYS* other) const;

private:
    friend CSYS* InitCSYSFromPRJString(const char16_t* text, bool flag);
    friend CSYS* InitCSYSFromClause(const std::string& clause);
    friend CSYS* InitCSYSFromWKT(const std::string& wkt);
    friend CXFORM* InitCXFORM(const CSYS* from, const CSYS* to, const void* clipRange);
    CSYS() = default;
    ~CSYS() = default;

    CoordSysDef m_definition;
    std::string m_projDefinition;
    bool m_fromClause = false;
    bool m_nonEarth = false;
    bool m_geographic = false;
    double m_unitFactor = 1.0;
    // An affine part other than a shift, applied around every transform (A, B, C, D, E, F:
    // (x, y) -> (A*x + B*y + C, D*x + E*y + F)).
    bool m_hasAffine = false;
    double m_affine[6] = {1, 0, 0, 0, 1, 0};
};

// A coordinate system from a CoordSys clause or a bare PRJ parameter list (wide text). Both
// forms are read by the clause reader whatever `flag` says; the flag is kept for callers that
// pass it. Null when the text does not read, describes no valid system, or uses a projection,
// datum, ellipsoid or unit that cannot be given to PROJ, or whose affine part cannot be undone.
// Bounds are not part of the system; the affine part is: a shift moves the false origin, any
// other affine part is applied by the transforms (and leaves the system without WKT).
CSYS* InitCSYSFromPRJString(const char16_t* text, bool flag);
// The same from narrow (UTF-8) text.
CSYS* InitCSYSFromClause(const std::string& clause);
// A coordinate system from OGC WKT (version 1 or 2, as PROJ reads it); null when PROJ does not
// read it as a geographic or projected system.
CSYS* InitCSYSFromWKT(const std::string& wkt);

// The PROJ string of a description (projection, ellipsoid, Helmert to WGS 84, prime meridian,
// unit), or empty when the description cannot be given to PROJ. Non-earth systems have none.
// Without `withShift` the datum's shift to WGS 84 is left out.
std::string ProjStringFromCoordSysDef(const CoordSysDef& def, bool withShift = true);

// True when the description and the WKT are the same projected or geographic system apart from
// the datum's shift: the same ellipsoid and prime meridian, and points of the EPSG code's area
// of use (or around the projection's origin when PROJ knows no area for the code) land within a
// millimetre of each other, the description's affine part applied.
bool ProjectsLikeWkt(const CoordSysDef& def, const std::string& wkt, int epsgCode);

class CXFORM
{
public:
    virtual ~CXFORM();

    // Moves `count` points from the source system into the target system; `in` and `out` may be
    // the same array. Returns the number of points that transformed to finite coordinates; a
    // point that fails comes out as HUGE_VAL in both coordinates.
    int Transform(const DPoint* in, DPoint* out, int count);

    struct ProjObjects;

private:
    friend CXFORM* InitCXFORM(const CSYS* from, const CSYS* to, const void* clipRange);
    CXFORM() = default;

    std::unique_ptr<ProjObjects> m_proj; // null for a plane-to-plane unit change
    double m_planeScale = 1.0;
    // The systems' affine parts: the source's is undone before, the target's applied after.
    std::optional<std::array<double, 6>> m_fromAffine;
    std::optional<std::array<double, 6>> m_toAffine;
};

// A transform between two systems; null when either is null, when one is non-earth and the
// other is not, or when PROJ finds no operation between them. The clip range is not used.
CXFORM* InitCXFORM(const CSYS* from, const CSYS* to, const void* clipRange);

} // namespace Tarno
