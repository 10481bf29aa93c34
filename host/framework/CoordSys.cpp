#include "host/framework/CoordSys.h"

#include "host/framework/ProjSupport.h"
#include "coordsys/catalogue/CoordSysCatalogue.h"
#include "host/framework/FrameworkSession.h"
#include "vort/system/StringUtils.h"

#include <proj.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>

namespace Tarno
{
namespace
{

// Shortest text that reads back to the same double, independent of the process locale.
std::string Num(double v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

using ContextPtr = ProjContextPtr;
using PjPtr = ProjObjectPtr;

ContextPtr NewContext()
{
    return NewProjContext();
}

bool AllFinite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// The projection part of the PROJ string, from the clause's projection code and parameters.
// Empty for projections that PROJ cannot express.
std::string ProjectionPart(const ProjectionSpec& p)
{
    const std::string lon0 = " +lon_0=" + Num(p.originLongitude);
    const std::string lat0 = " +lat_0=" + Num(p.originLatitude);
    const std::string lats = " +lat_1=" + Num(p.standardParallel1) + " +lat_2=" + Num(p.standardParallel2);
    const std::string k = " +k=" + Num(p.scaleFactor);
    switch (p.info.code)
    {
    case 1:
        return "+proj=longlat";
    case 2:
        return "+proj=cea" + lon0 + " +lat_ts=" + Num(p.standardParallel1);
    case 3:
        return "+proj=lcc" + lat0 + lon0 + lats;
    case 4:
    case 29:
        return "+proj=laea" + lat0 + lon0;
    case 5:
    case 28:
        return "+proj=aeqd" + lat0 + lon0;
    case 6:
        return "+proj=eqdc" + lat0 + lon0 + lats;
    case 7:
        // Hotine oblique mercator with its false origin at the natural origin (variant A).
        return "+proj=omerc +no_uoff" + lat0 + " +lonc=" + Num(p.originLongitude) +
               " +alpha=" + Num(p.azimuth) + k;
    case 8:
    case 24:
        return "+proj=tmerc" + lat0 + lon0 + k;
    case 9:
        return "+proj=aea" + lat0 + lon0 + lats;
    case 10:
        return "+proj=merc" + lon0;
    case 11:
        return "+proj=mill" + lon0;
    case 12:
        return "+proj=robin" + lon0;
    case 13:
        return "+proj=moll" + lon0;
    case 14:
        return "+proj=eck4" + lon0;
    case 15:
        return "+proj=eck6" + lon0;
    case 16:
        return "+proj=sinu" + lon0;
    case 17:
        return "+proj=gall" + lon0;
    case 18:
        return "+proj=nzmg" + lat0 + lon0;
    case 19:
        // The Belgian 1972 variant: its clause carries the longitude of the false origin, which
        // PROJ's definition of the variant (EPSG 31300) uses as the two-parallel conic's
        // central meridian.
        return "+proj=lcc" + lat0 + lon0 + lats;
    case 20:
        return "+proj=stere" + lat0 + lon0 + k;
    case 25:
        return "+proj=somerc" + lat0 + lon0 + " +k_0=1";
    case 26:
        return "+proj=merc" + lon0 + " +lat_ts=" + Num(p.standardParallel1);
    case 27:
        return "+proj=poly" + lat0 + lon0;
    case 30:
        return "+proj=cass" + lat0 + lon0;
    case 31:
        return "+proj=sterea" + lat0 + lon0 + k;
    case 32:
        // The Krovak clause carries no scale factor: the projection's scale on its pseudo
        // standard parallel is fixed at 0.9999 (without it points land up to 1e-4 of their
        // distance from the origin away, over 100 m across the Czech and Slovak grids).
        return "+proj=krovak" + lat0 + lon0 + " +alpha=" + Num(p.azimuth) +
               " +lat_ts=" + Num(p.standardParallel1) +
               (p.info.usesScaleFactor ? k : std::string(" +k=0.9999"));
    case 33:
        return "+proj=eqc" + lon0 + " +lat_ts=" + Num(p.standardParallel1);
    case 34:
        return "+proj=etmerc" + lat0 + lon0 + k;
    case 35:
        // Rectified skew orthomorphic: the first standard-parallel slot holds the skew angle.
        return "+proj=omerc +no_uoff" + lat0 + " +lonc=" + Num(p.originLongitude) +
               " +alpha=" + Num(p.azimuth) + " +gamma=" + Num(p.standardParallel1) + k;
    case 999:
        return "+proj=geocent";
    default:
        return {}; // the Danish System 34 variants and unknown codes
    }
}

// Flag order of the parameters the projection part above takes from the clause; each must be
// finite for PROJ to be given a meaningful definition.
bool ParametersFinite(const ProjectionSpec& p)
{
    return AllFinite({p.originLongitude, p.originLatitude, p.standardParallel1, p.standardParallel2,
                      p.azimuth, p.scaleFactor, p.falseEasting, p.falseNorthing});
}

bool ValidatesInProj(const std::string& definition, bool& geographic)
{
    ContextPtr ctx = NewContext();
    if (!ctx)
        return false;
    PjPtr crs(proj_create(ctx.get(), definition.c_str()));
    if (!crs)
        return false;
    switch (proj_get_type(crs.get()))
    {
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
        geographic = true;
        return true;
    case PJ_TYPE_PROJECTED_CRS:
    case PJ_TYPE_GEOCENTRIC_CRS:
        geographic = false;
        return true;
    case PJ_TYPE_BOUND_CRS:
    {
        PjPtr base(proj_get_source_crs(ctx.get(), crs.get()));
        if (!base)
            return false;
        PJ_TYPE t = proj_get_type(base.get());
        geographic = t == PJ_TYPE_GEOGRAPHIC_2D_CRS || t == PJ_TYPE_GEOGRAPHIC_3D_CRS;
        return geographic || t == PJ_TYPE_PROJECTED_CRS || t == PJ_TYPE_GEOCENTRIC_CRS;
    }
    default:
        return false;
    }
}

using CsysPtr = std::unique_ptr<CSYS, void (*)(CSYS*)>;

// An affine part that only moves the plane: it is the same system with another false origin.
bool IsTranslation(const ProjectionSpec& p)
{
    return p.affine[0] == 1.0 && p.affine[1] == 0.0 && p.affine[3] == 0.0 && p.affine[4] == 1.0;
}

// The PROJ string of a description whose false origin is moved by (offsetX, offsetY) clause units.
std::string BuildProjString(const CoordSysDef& def, bool withShift, double offsetX, double offsetY);

} // namespace

std::string ProjStringFromCoordSysDef(const CoordSysDef& def, bool withShift)
{
    return BuildProjString(def, withShift, 0.0, 0.0);
}

namespace
{

std::string BuildProjString(const CoordSysDef& def, bool withShift, double offsetX, double offsetY)
{
    const ProjectionSpec& p = def.projection;
    if (!def.valid || p.info.code <= 0 || !ParametersFinite(p))
        return {};
    std::string s = ProjectionPart(p);
    if (s.empty())
        return {};
    // Projected coordinates are in the clause's linear unit, and so are the false easting and
    // northing; PROJ takes the false origin in metres.
    double toMetre = 1.0;
    if (p.info.code != 1 && p.info.code != 999)
    {
        const UnitInfo& u = def.units;
        if (u.code < 0 || u.category == 3 || u.category == 4 || !(u.factor > 0) || !std::isfinite(u.factor))
            return {};
        toMetre = u.factor;
    }
    const double x0 = (p.info.usesFalseEasting ? p.falseEasting : 0.0) + offsetX;
    const double y0 = (p.info.usesFalseNorthing ? p.falseNorthing : 0.0) + offsetY;
    if (p.info.usesFalseEasting || x0 != 0)
        s += " +x_0=" + Num(x0 * toMetre);
    if (p.info.usesFalseNorthing || y0 != 0)
        s += " +y_0=" + Num(y0 * toMetre);

    // The ellipsoid: a datum with its own axes carries them; every other datum names its row.
    EllipsoidInfo e;
    if (def.datum.code == kInlineDatumWithEllipsoid)
        e = def.ellipsoid;
    else if (!e.FromCode(def.datum.ellipsoidCode))
        return {};
    if (!AllFinite({e.semiMajorAxis, e.inverseFlattening}) || e.semiMajorAxis <= 0 || e.inverseFlattening < 0)
        return {};
    if (e.inverseFlattening == 0)
        s += " +R=" + Num(e.semiMajorAxis);
    else
        s += " +a=" + Num(e.semiMajorAxis) + " +rf=" + Num(e.inverseFlattening);

    // Our datum rotations are coordinate-frame rotations; PROJ's +towgs84 takes position-vector
    // rotations, which have the opposite sign. Giving the shift even when it is zero makes
    // every datum change go through WGS 84 as a Helmert transformation.
    const DatumInfo& d = def.datum;
    if (!AllFinite(
            {d.shiftX, d.shiftY, d.shiftZ, d.rotationX, d.rotationY, d.rotationZ, d.scale, d.primeMeridian}))
        return {};
    if (withShift)
        s += " +towgs84=" + Num(d.shiftX) + "," + Num(d.shiftY) + "," + Num(d.shiftZ) + "," +
             Num(-d.rotationX) + "," + Num(-d.rotationY) + "," + Num(-d.rotationZ) + "," + Num(d.scale);
    if (d.primeMeridian != 0)
        s += " +pm=" + Num(d.primeMeridian);

    if (p.info.code != 1 && p.info.code != 999)
        s += " +to_meter=" + Num(toMetre);
    return s + " +no_defs +type=crs";
}

} // namespace

void CSYS::Destroy(CSYS* csys)
{
    delete csys;
}

std::string CSYS::ExportToWkt1() const
{
    // WKT has no place for a rotated or scaled plane.
    if (m_nonEarth || m_hasAffine)
        return {};
    ContextPtr ctx = NewContext();
    if (!ctx)
        return {};
    PjPtr crs(proj_create(ctx.get(), m_projDefinition.c_str()));
    if (!crs)
        return {};
    const char* options[] = {"MULTILINE=NO", nullptr};
    const char* wkt = proj_as_wkt(ctx.get(), crs.get(), PJ_WKT1_GDAL, options);
    return wkt ? std::string(wkt) : std::string();
}

namespace
{

// Geographic coordinates of the CRS's own datum (degrees, longitude first) to its own
// coordinates, without any datum change; the datum's bound to WGS 84 is set aside.
PjPtr OwnConversion(PJ_CONTEXT* ctx, PJ* crs)
{
    PjPtr base;
    if (proj_get_type(crs) == PJ_TYPE_BOUND_CRS)
    {
        base.reset(proj_get_source_crs(ctx, crs));
        crs = base.get();
    }
    if (!crs)
        return nullptr;
    PjPtr geographic(proj_crs_get_geodetic_crs(ctx, crs));
    if (!geographic)
        return nullptr;
    PjPtr op(proj_create_crs_to_crs_from_pj(ctx, geographic.get(), crs, nullptr, nullptr));
    if (!op)
        return nullptr;
    return PjPtr(proj_normalize_for_visualization(ctx, op.get()));
}

bool EllipsoidAndMeridian(PJ_CONTEXT* ctx, PJ* crs, double& a, double& rf, double& meridian)
{
    PjPtr ellipsoid(proj_get_ellipsoid(ctx, crs));
    PjPtr primeMeridian(proj_get_prime_meridian(ctx, crs));
    double b = 0, unit = 0;
    int computed = 0;
    if (!ellipsoid || !primeMeridian ||
        !proj_ellipsoid_get_parameters(ctx, ellipsoid.get(), &a, &b, &computed, &rf) ||
        !proj_prime_meridian_get_parameters(ctx, primeMeridian.get(), &meridian, &unit, nullptr))
        return false;
    meridian = meridian * unit / (3.14159265358979323846 / 180.0);
    return true;
}

bool Near(double a, double b, double relative)
{
    return std::fabs(a - b) <= relative * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

} // namespace

bool ProjectsLikeWkt(const CoordSysDef& def, const std::string& wkt, int epsgCode)
{
    const std::string ours = ProjStringFromCoordSysDef(def, false);
    if (ours.empty() || wkt.empty())
        return false;
    ContextPtr ctx = NewContext();
    if (!ctx)
        return false;
    PjPtr theirs(proj_create(ctx.get(), wkt.c_str()));
    PjPtr mine(proj_create(ctx.get(), ours.c_str()));
    if (!theirs || !mine)
        return false;
    double a1 = 0, rf1 = 0, pm1 = 0, a2 = 0, rf2 = 0, pm2 = 0;
    if (!EllipsoidAndMeridian(ctx.get(), theirs.get(), a1, rf1, pm1) ||
        !EllipsoidAndMeridian(ctx.get(), mine.get(), a2, rf2, pm2))
        return false;
    if (!Near(a1, a2, 1e-12) || !Near(rf1, rf2, 1e-9) || std::fabs(pm1 - pm2) > 1e-9)
        return false;
    PjPtr theirOp = OwnConversion(ctx.get(), theirs.get());
    PjPtr myOp = OwnConversion(ctx.get(), mine.get());
    if (!theirOp || !myOp)
        return false;

    // Sample points: the code's area of use shrunk towards its centre, else around the origin.
    double west = 0, south = 0, east = 0, north = 0;
    bool haveArea = false;
    if (epsgCode > 0)
    {
        PjPtr registered(proj_create_from_database(ctx.get(), "EPSG", std::to_string(epsgCode).c_str(),
                                                   PJ_CATEGORY_CRS, 0, nullptr));
        haveArea = registered &&
                   proj_get_area_of_use(ctx.get(), registered.get(), &west, &south, &east, &north, nullptr) &&
                   west > -1000;
        if (haveArea && east < west)
            east += 360; // the area crosses the antimeridian
    }
    if (!haveArea)
    {
        const ProjectionSpec& p = def.projection;
        west = p.originLongitude - 1, east = p.originLongitude + 1;
        south = std::max(-89.0, p.originLatitude - 1), north = std::min(89.0, p.originLatitude + 1);
    }
    const double cx = (west + east) / 2, cy = (south + north) / 2;
    const double hx = (east - west) / 4, hy = (north - south) / 4;
    const double samples[5][2] = {
        {cx, cy}, {cx - hx, cy - hy}, {cx + hx, cy - hy}, {cx - hx, cy + hy}, {cx + hx, cy + hy}};
    const double unit = def.projection.info.code == 1 ? 1.0 : def.units.factor;
    const double tolerance = def.projection.info.code == 1 ? 1e-8 : 1e-3 / unit;
    for (const auto& sample : samples)
    {
        double lon = sample[0] > 180 ? sample[0] - 360 : sample[0];
        PJ_COORD in = proj_coord(lon - pm1, sample[1], 0, 0);
        PJ_COORD t = proj_trans(theirOp.get(), PJ_FWD, in);
        PJ_COORD m = proj_trans(myOp.get(), PJ_FWD, in);
        double mx = m.xy.x, my = m.xy.y;
        const ProjectionSpec& p = def.projection;
        if (p.hasAffine)
        {
            const double x = mx, y = my;
            mx = p.affine[0] * x + p.affine[1] * y + p.affine[2];
            my = p.affine[3] * x + p.affine[4] * y + p.affine[5];
        }
        if (!std::isfinite(t.xy.x) || !std::isfinite(t.xy.y) || !std::isfinite(mx) || !std::isfinite(my))
            return false;
        if (std::fabs(t.xy.x - mx) > tolerance || std::fabs(t.xy.y - my) > tolerance)
            return false;
    }
    return true;
}

CSYS* InitCSYSFromClause(const std::string& clause)
{
    CsysPtr csys(new CSYS, &CSYS::Destroy);
    CoordSysDef& def = csys->m_definition;
    if (!def.Parse(clause, std::string()) || !def.valid)
        return nullptr;
    csys->m_fromClause = true;
    // The affine part maps the projection's plane onto the system's coordinates. A plain shift is
    // a false origin and stays in the PROJ definition, so that the system's WKT carries it too;
    // any other part is applied around every transform.
    const ProjectionSpec& p = def.projection;
    double offsetX = 0, offsetY = 0;
    if (p.hasAffine)
    {
        if (!IsAffineInvertible(p))
            return nullptr;
        const bool projected = p.info.code != 0 && p.info.code != 1 && p.info.code != 999;
        if (projected && IsTranslation(p))
            offsetX = p.affine[2], offsetY = p.affine[5];
        else
        {
            csys->m_hasAffine = true;
            std::copy(std::begin(p.affine), std::end(p.affine), csys->m_affine);
        }
    }
    if (def.projection.info.code == 0)
    {
        // Plane coordinates: only the unit relates two such systems.
        if (def.units.code < 0 || !(def.units.factor > 0) || !std::isfinite(def.units.factor))
            return nullptr;
        csys->m_nonEarth = true;
        csys->m_unitFactor = def.units.factor;
        return csys.release();
    }
    csys->m_projDefinition = BuildProjString(def, true, offsetX, offsetY);
    if (csys->m_projDefinition.empty() || !ValidatesInProj(csys->m_projDefinition, csys->m_geographic))
        return nullptr;
    csys->m_unitFactor = csys->m_geographic || def.projection.info.code == 999 ? 1.0 : def.units.factor;
    return csys.release();
}

CSYS* InitCSYSFromPRJString(const char16_t* text, bool /*flag*/)
{
    if (!text)
        return nullptr;
    return InitCSYSFromClause(VORT::StringUtils::WideToUtf8(std::u16string_view(text)));
}

CSYS* InitCSYSFromWKT(const std::string& wkt)
{
    if (wkt.empty())
        return nullptr;
    CsysPtr csys(new CSYS, &CSYS::Destroy);
    csys->m_projDefinition = wkt;
    if (!ValidatesInProj(wkt, csys->m_geographic))
        return nullptr;
    if (!csys->m_geographic)
    {
        ContextPtr ctx = NewContext();
        PjPtr crs(ctx ? proj_create(ctx.get(), wkt.c_str()) : nullptr);
        PjPtr cs(crs ? proj_crs_get_coordinate_system(ctx.get(), crs.get()) : nullptr);
        double factor = 0;
        if (cs &&
            proj_cs_get_axis_info(ctx.get(), cs.get(), 0, nullptr, nullptr, nullptr, &factor, nullptr,
                                  nullptr, nullptr) &&
            factor > 0)
            csys->m_unitFactor = factor;
    }
    return csys.release();
}

struct CXFORM::ProjObjects
{
    ContextPtr ctx;
    PjPtr op;
    // Where a datum-shift grid relates the two datums: the source's coordinates to its own
    // longitude/latitude, the grid shift between the datums' EPSG systems, and the target's
    // longitude/latitude to its coordinates. A point outside the grid takes the Helmert `op`.
    PjPtr toSourceGeographic;
    PjPtr gridShift;
    PjPtr fromTargetGeographic;
};

namespace
{

// The EPSG geographic system of each datum that a catalogue longitude/latitude row names with
// its code alone ("1, <datum>").
const std::map<int, int>& EpsgGeographicOfDatum()
{
    // A function's static, not std::call_once: a build that runs out of memory throws to the caller
    // (and is tried again) instead of aborting inside the C library's pthread_once.
    static const std::map<int, int> byDatum = []
    {
        std::map<int, int> built;
        for (const CoordSysCatalogueEntry& row : CoordSysCatalogue())
        {
            int code = 0;
            CoordSysDef def;
            if (!CoordSysCatalogueNameCode(row.name, code) || code <= 0 ||
                !def.Parse(row.parameters, std::string()) || !def.valid || def.projection.info.code != 1 ||
                def.projection.hasAffine || def.datum.code < 0 || def.datum.code == kInlineDatumShifts ||
                def.datum.code == kInlineDatumSevenParameters || def.datum.code == kInlineDatumWithEllipsoid)
                continue;
            built.emplace(def.datum.code, code);
        }
        return built;
    }();
    return byDatum;
}

bool DatumShiftGridsActive()
{
    return NTv2::Active() || RGF93::Active() || NADCON::Active() || JGD::Active();
}

// PROJ's best operation between the two EPSG geographic systems that uses a datum-shift grid
// installed here; null when none does.
PjPtr GridOperation(PJ_CONTEXT* ctx, int sourceEpsg, int targetEpsg)
{
    PjPtr source(proj_create_from_database(ctx, "EPSG", std::to_string(sourceEpsg).c_str(), PJ_CATEGORY_CRS,
                                           0, nullptr));
    PjPtr target(proj_create_from_database(ctx, "EPSG", std::to_string(targetEpsg).c_str(), PJ_CATEGORY_CRS,
                                           0, nullptr));
    if (!source || !target)
        return nullptr;
    PJ_OPERATION_FACTORY_CONTEXT* factory = proj_create_operation_factory_context(ctx, nullptr);
    if (!factory)
        return nullptr;
    proj_operation_factory_context_set_grid_availability_use(
        ctx, factory, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
    proj_operation_factory_context_set_spatial_criterion(ctx, factory,
                                                         PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
    PJ_OBJ_LIST* list = proj_create_operations(ctx, source.get(), target.get(), factory);
    proj_operation_factory_context_destroy(factory);
    PjPtr chosen;
    const int count = list ? proj_list_get_count(list) : 0;
    for (int i = 0; i < count && !chosen; ++i)
    {
        PjPtr op(proj_list_get(ctx, list, i));
        if (op && proj_coordoperation_get_grid_used_count(ctx, op.get()) > 0 &&
            proj_coordoperation_is_instantiable(ctx, op.get()))
            chosen.reset(proj_normalize_for_visualization(ctx, op.get()));
    }
    if (list)
        proj_list_destroy(list);
    return chosen;
}

// The operation between a clause's own system (without its shift) and its longitude/latitude.
PjPtr OwnGeographicStep(PJ_CONTEXT* ctx, const CoordSysDef& def, bool toGeographic)
{
    const std::string plain = ProjStringFromCoordSysDef(def, false);
    PjPtr crs(plain.empty() ? nullptr : proj_create(ctx, plain.c_str()));
    PjPtr geographic(crs ? proj_crs_get_geodetic_crs(ctx, crs.get()) : nullptr);
    if (!geographic)
        return nullptr;
    PjPtr op(toGeographic
                 ? proj_create_crs_to_crs_from_pj(ctx, crs.get(), geographic.get(), nullptr, nullptr)
                 : proj_create_crs_to_crs_from_pj(ctx, geographic.get(), crs.get(), nullptr, nullptr));
    return op ? PjPtr(proj_normalize_for_visualization(ctx, op.get())) : nullptr;
}

// Sets up the grid path of a transform between two clause systems on different datums when the
// task's datum-shift grid objects are active and PROJ has an installed grid between them.
void SetUpGridPath(CXFORM::ProjObjects& objects, const CSYS& from, const CSYS& to)
{
    if (!from.IsFromClause() || !to.IsFromClause() || !DatumShiftGridsActive())
        return;
    const CoordSysDef& a = from.GetDefinition();
    const CoordSysDef& b = to.GetDefinition();
    if (a.datum.code == b.datum.code || a.datum.primeMeridian != 0 || b.datum.primeMeridian != 0)
        return;
    const auto& byDatum = EpsgGeographicOfDatum();
    const auto sa = byDatum.find(a.datum.code), sb = byDatum.find(b.datum.code);
    if (sa == byDatum.end() || sb == byDatum.end())
        return;
    PJ_CONTEXT* ctx = objects.ctx.get();
    PjPtr shift = GridOperation(ctx, sa->second, sb->second);
    if (!shift)
        return;
    PjPtr toGeographic = OwnGeographicStep(ctx, a, true);
    PjPtr fromGeographic = OwnGeographicStep(ctx, b, false);
    if (!toGeographic || !fromGeographic)
        return;
    objects.toSourceGeographic = std::move(toGeographic);
    objects.gridShift = std::move(shift);
    objects.fromTargetGeographic = std::move(fromGeographic);
}

} // namespace

CXFORM::~CXFORM() = default;

int CXFORM::Transform(const DPoint* in, DPoint* out, int count)
{
    if (!in || !out || count <= 0)
        return 0;
    int good = 0;
    for (int i = 0; i < count; ++i)
    {
        double x = in[i].x;
        double y = in[i].y;
        if (m_fromAffine)
        {
            // The inverse of the source's affine part.
            const double* a = m_fromAffine->data();
            const double det = a[0] * a[4] - a[1] * a[3];
            const double u = x - a[2], v = y - a[5];
            x = (a[4] * u - a[1] * v) / det;
            y = (a[0] * v - a[3] * u) / det;
        }
        if (!m_proj)
        {
            x *= m_planeScale;
            y *= m_planeScale;
        }
        else
        {
            PJ_COORD c = proj_coord(x, y, 0, 0);
            bool shifted = false;
            if (m_proj->gridShift)
            {
                PJ_COORD g = proj_trans(m_proj->toSourceGeographic.get(), PJ_FWD, c);
                g = proj_trans(m_proj->gridShift.get(), PJ_FWD, g);
                if (std::isfinite(g.xy.x) && std::isfinite(g.xy.y) && g.xy.x != HUGE_VAL)
                {
                    g = proj_trans(m_proj->fromTargetGeographic.get(), PJ_FWD, g);
                    shifted = std::isfinite(g.xy.x) && std::isfinite(g.xy.y) && g.xy.x != HUGE_VAL;
                    if (shifted)
                        c = g;
                }
            }
            if (!shifted)
                c = proj_trans(m_proj->op.get(), PJ_FWD, c);
            x = c.xy.x;
            y = c.xy.y;
        }
        if (m_toAffine)
        {
            const double* a = m_toAffine->data();
            const double u = x, v = y;
            x = a[0] * u + a[1] * v + a[2];
            y = a[3] * u + a[4] * v + a[5];
        }
        if (std::isfinite(x) && std::isfinite(y))
            ++good;
        else
            x = y = HUGE_VAL;
        out[i].x = x;
        out[i].y = y;
    }
    return good;
}

CXFORM* InitCXFORM(const CSYS* from, const CSYS* to, const void* /*clipRange*/)
{
    if (!from || !to || from->IsNonEarth() != to->IsNonEarth())
        return nullptr;
    std::unique_ptr<CXFORM> xform(new CXFORM);
    if (from->m_hasAffine)
        xform->m_fromAffine = std::to_array(from->m_affine);
    if (to->m_hasAffine)
        xform->m_toAffine = std::to_array(to->m_affine);
    if (from->IsNonEarth())
    {
        xform->m_planeScale = from->GetUnitFactor() / to->GetUnitFactor();
        return std::isfinite(xform->m_planeScale) ? xform.release() : nullptr;
    }
    auto objects = std::make_unique<CXFORM::ProjObjects>();
    objects->ctx = NewContext();
    if (!objects->ctx)
        return nullptr;
    PJ_CONTEXT* ctx = objects->ctx.get();
    PjPtr source(proj_create(ctx, from->GetProjDefinition().c_str()));
    PjPtr target(proj_create(ctx, to->GetProjDefinition().c_str()));
    if (!source || !target)
        return nullptr;
    PjPtr op(proj_create_crs_to_crs_from_pj(ctx, source.get(), target.get(), nullptr, nullptr));
    if (!op)
        return nullptr;
    // Longitude before latitude and easting before northing, whatever the CRS's axis order.
    objects->op.reset(proj_normalize_for_visualization(ctx, op.get()));
    if (!objects->op)
        return nullptr;
    SetUpGridPath(*objects, *from, *to);
    xform->m_proj = std::move(objects);
    return xform.release();
}

} // namespace Tarno
