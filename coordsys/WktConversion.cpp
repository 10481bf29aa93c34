#include "coordsys/WktConversion.h"

#include "coordsys/CoordSysDef.h"
#include "coordsys/Wkt.h"
#include "coordsys/WktConversionTables.h"
#include "coordsys/ProjectionEngine.h"
#include "vort/system/StringUtils.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace
{

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

char FoldForName(char c)
{
    if (c == '_' || c == '-')
        return ' ';
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

char FoldCase(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// A zero-filled record read from the text; null when the text does not parse.
std::unique_ptr<WktCoordSys> ParseRecord(const char* text)
{
    auto record = std::make_unique<WktCoordSys>();
    if (!text || record->Parse(text, std::strlen(text)) <= 0)
        return nullptr;
    return record;
}

void SetName(char (&field)[kWktNameLength], const std::string& value)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, value.data(), std::min(value.size(), sizeof field - 1));
}

// A datum name as the datum table writes it: letters and digits kept, every run of other
// characters one '_' (none at the start), no trailing '_'.
std::string TableDatumName(const char* name)
{
    std::string out;
    bool pending = false;
    for (const char* p = name; *p; ++p)
    {
        if (std::isalnum(static_cast<unsigned char>(*p)))
        {
            if (pending && !out.empty())
                out += '_';
            pending = false;
            out += *p;
        }
        else
            pending = true;
    }
    return out;
}

// A "D_" datum name replaced by the name of the first row carrying it as its alias.
void NormaliseDatumName(WktCoordSys& record)
{
    char* name = record.geogcs.datum.name;
    if (std::strlen(name) <= 2 || FoldCase(name[0]) != 'd' || name[1] != '_')
        return;
    for (const WktDatumName& row : WktDatumNames())
    {
        if (EqualIgnoringCase(row.alias, name))
        {
            SetName(record.geogcs.datum.name, TableDatumName(row.name));
            return;
        }
    }
}

// The parameter list of a catalogue description. The PRJ text never carries the affine part,
// but a clause for the system must: with one, the code announces it and its items follow.
std::string CatalogueClause(const CoordSysDef& def)
{
    std::string text = def.Format(false);
    if (text.empty() || !def.projection.hasAffine)
        return text;
    const std::size_t comma = text.find(',');
    const std::string rest = comma == std::string::npos ? std::string() : text.substr(comma);
    text = VORT::StringUtils::Format("%d", def.projection.info.code + 1000) + rest;
    text += VORT::StringUtils::Format(", %d", def.affineUnits.code);
    for (double c : def.projection.affine)
        text += ", " + VORT::StringUtils::DoubleToString(c);
    return text;
}

std::string FromKnownSystems(const WktCoordSys& record, bool compareTowgs84)
{
    for (const WktKnownSystem& row : WktKnownSystems())
    {
        std::unique_ptr<WktCoordSys> known = ParseRecord(row.wkt);
        if (!known || !known->IsEquivalent(record, compareTowgs84))
            continue;
        CoordSysDef def;
        if (!def.SetFromCode(row.code))
            continue;
        std::string text = CatalogueClause(def);
        if (!text.empty())
            return text;
    }
    return {};
}

// Degrees per unit of the geographic system's angles (degrees when the unit is missing).
double DegreesPerAngularUnit(const WktCoordSys& record)
{
    const double factor = record.geogcs.angularUnit.factor;
    if (!(factor > 0) || !std::isfinite(factor))
        return 1.0;
    const double degrees = factor / kRadiansPerDegree;
    return std::fabs(degrees - 1.0) < 1e-12 ? 1.0 : degrees;
}

// The datum part, or empty when the datum is unknown or its prime meridian is not the WKT's.
std::string DatumPart(const WktCoordSys& record)
{
    const char* name = record.geogcs.datum.name;
    double primeMeridian = 0.0;
    std::string part;
    if (WktNamesMatch(name, "Pulkovo_1995"))
        part = "9999,3,24.82,-131.21,-82.66,0,0,-0.16,-0.12,0.0";
    else
    {
        for (const WktDatumName& row : WktDatumNames())
        {
            if (!WktNamesMatch(row.name, name))
                continue;
            if (row.datumCode != -1)
            {
                DatumInfo datum;
                if (!datum.FromCode(row.datumCode))
                    return {};
                primeMeridian = datum.primeMeridian;
                part = VORT::StringUtils::Format("%d", row.datumCode);
            }
            else if (row.ellipsoidCode != -1)
                part = VORT::StringUtils::Format("999,%d,0,0,0", row.ellipsoidCode);
            break;
        }
    }
    if (part.empty())
        return {};
    // A datum that sits on another prime meridian would move every longitude.
    const double wktMeridian = record.geogcs.primeMeridian.longitude * DegreesPerAngularUnit(record);
    if (std::fabs(wktMeridian - primeMeridian) > 1e-7)
        return {};
    return part;
}

std::string UnitPart(const WktCoordSys& record)
{
    for (const WktUnitName& row : WktUnitNames())
        if (WktNamesMatch(row.name, record.linearUnit.name))
            return VORT::StringUtils::Format("%d", row.unitCode);
    return {};
}

int ProjectionCode(const WktCoordSys& record)
{
    for (const WktProjectionName& row : WktProjectionNames())
        if (WktNamesMatch(row.name, record.projection.name))
            return row.projectionCode;
    return -1;
}

struct Layout
{
    std::array<int, 6> indexes;
    int count;
    bool hasFalseOrigin;
};

// The parameters each projection's list carries, in order; false when the projection has none.
bool LayoutOf(int code, Layout& layout)
{
    switch (code)
    {
    case 3:
    case 9:
    case 19:
        layout = {{kWktCentralMeridian, kWktLatitudeOfOrigin, kWktStandardParallel1, kWktStandardParallel2,
                   kWktFalseEasting, kWktFalseNorthing},
                  6,
                  true};
        return true;
    case 7:
        layout = {{kWktLongitudeOfCenter, kWktLatitudeOfCenter, kWktAzimuth, kWktScaleFactor,
                   kWktFalseEasting, kWktFalseNorthing},
                  6,
                  true};
        return true;
    case 8:
    case 20:
    case 31:
        layout = {
            {kWktCentralMeridian, kWktLatitudeOfOrigin, kWktScaleFactor, kWktFalseEasting, kWktFalseNorthing},
            5,
            true};
        return true;
    case 10:
        layout = {{kWktCentralMeridian}, 1, false};
        return true;
    case 18:
    case 25:
    case 27:
    case 30:
        layout = {{kWktCentralMeridian, kWktLatitudeOfOrigin, kWktFalseEasting, kWktFalseNorthing}, 4, true};
        return true;
    case 28:
    case 29:
        layout = {{kWktCentralMeridian, kWktLatitudeOfOrigin}, 2, false};
        return true;
    default:
        return false;
    }
}

bool IsAngle(int index)
{
    return index != kWktScaleFactor && index != kWktFalseEasting && index != kWktFalseNorthing;
}

// The parameters part and, for projections without a false origin, the affine part that shifts
// by it; false when a parameter the list needs is missing or one it cannot carry is set.
bool ParameterPart(const WktCoordSys& record, int code, const std::string& unitPart, std::string& parameters,
                   std::string& affine)
{
    Layout layout{};
    if (!LayoutOf(code, layout))
        return false;
    std::array<std::optional<double>, kWktParameterNameCount> value;
    const auto names = WktParameterNames();
    const double degrees = DegreesPerAngularUnit(record);
    for (int i = 0; i < record.parameterCount && i < kWktMaxParameters; ++i)
    {
        for (int k = 0; k < kWktParameterNameCount; ++k)
        {
            if (!WktNamesMatch(names[k], record.parameters[i].name))
                continue;
            if (!value[k])
            {
                const double v = record.parameters[i].value;
                value[k] = IsAngle(k) ? v * degrees : v;
            }
            break;
        }
    }
    // Centre and origin name the same point; each projection's list uses one pair of names.
    auto alias = [&](int wanted, int other)
    {
        if (!value[wanted] && value[other])
        {
            value[wanted] = value[other];
            value[other].reset();
        }
    };
    if (code == 7)
    {
        alias(kWktLongitudeOfCenter, kWktCentralMeridian);
        alias(kWktLatitudeOfCenter, kWktLatitudeOfOrigin);
    }
    else
    {
        alias(kWktCentralMeridian, kWktLongitudeOfCenter);
        alias(kWktLatitudeOfOrigin, kWktLatitudeOfCenter);
    }
    if (value[kWktStandardParallel1] && !value[kWktStandardParallel2])
        value[kWktStandardParallel2] = value[kWktStandardParallel1];
    else if (value[kWktStandardParallel2] && !value[kWktStandardParallel1])
        value[kWktStandardParallel1] = value[kWktStandardParallel2];

    std::array<bool, kWktParameterNameCount> used{};
    parameters.clear();
    for (int i = 0; i < layout.count; ++i)
    {
        const int k = layout.indexes[i];
        if (!value[k] || !std::isfinite(*value[k]))
            return false;
        used[k] = true;
        if (i > 0)
            parameters += ',';
        parameters += VORT::StringUtils::DoubleToString(*value[k]);
    }
    if (code == 28 || code == 29)
        parameters += ",90";

    // A false origin the list has no place for becomes the affine shift of the clause.
    double falseEasting = 0, falseNorthing = 0;
    if (!layout.hasFalseOrigin)
    {
        falseEasting = value[kWktFalseEasting].value_or(0.0);
        falseNorthing = value[kWktFalseNorthing].value_or(0.0);
        used[kWktFalseEasting] = used[kWktFalseNorthing] = true;
        if (!std::isfinite(falseEasting) || !std::isfinite(falseNorthing))
            return false;
    }
    affine.clear();
    if (falseEasting != 0 || falseNorthing != 0)
        affine = "," + unitPart + ",1,0," + VORT::StringUtils::DoubleToString(falseEasting) + ",0,1," +
                 VORT::StringUtils::DoubleToString(falseNorthing);

    // Anything else that is set would be silently lost.
    for (int k = 0; k < kWktParameterNameCount; ++k)
    {
        if (used[k] || !value[k])
            continue;
        const double neutral = k == kWktScaleFactor ? 1.0 : 0.0;
        if (*value[k] != neutral)
            return false;
    }
    return true;
}

// The catalogue entry of the EPSG code the WKT names as its authority, when it is the same
// system: same ellipsoid, prime meridian, projection and unit, checked through PROJ. The
// datum's shift is not compared: the name tables could not translate the datum, which is why
// this is asked at all.
std::string FromAuthority(const WktCoordSys& record, const char* wkt)
{
    const WktAuthority& authority = record.name[0] != '\0' ? record.authority : record.geogcs.authority;
    if (!EqualIgnoringCase(authority.name, "EPSG"))
        return {};
    int code = 0;
    const char* end = authority.code + std::strlen(authority.code);
    auto [ptr, ec] = std::from_chars(authority.code, end, code);
    if (ec != std::errc() || ptr != end || code <= 0)
        return {};
    CoordSysDef def;
    if (!def.SetFromCode(code) || def.projection.info.code == 0)
        return {};
    const IProjectionEngine* engine = GetProjectionEngine();
    if (!engine || !engine->ProjectsLikeWkt(def, wkt, code))
        return {};
    return CatalogueClause(def);
}

WktParameter* FindParameter(WktCoordSys& record, const char* name)
{
    for (int i = 0; i < record.parameterCount && i < kWktMaxParameters; ++i)
        if (WktNamesMatch(record.parameters[i].name, name))
            return &record.parameters[i];
    return nullptr;
}

void DropParameter(WktCoordSys& record, const WktParameter* parameter)
{
    const int count = std::min<int>(record.parameterCount, kWktMaxParameters);
    const int at = static_cast<int>(parameter - record.parameters);
    if (at < 0 || at >= count)
        return;
    for (int i = at; i + 1 < count; ++i)
        record.parameters[i] = record.parameters[i + 1];
    record.parameters[count - 1] = WktParameter{};
    record.parameterCount = count - 1;
}

// Scale at the pole of a polar stereographic projection that is true to scale on the parallel
// `latitude` (degrees, either hemisphere), on an ellipsoid of inverse flattening `rf` (0: sphere).
double PolarScaleAtPole(double latitude, double rf)
{
    const double f = rf > 0 ? 1.0 / rf : 0.0;
    const double e = std::sqrt(f * (2.0 - f));
    const double phi = std::fabs(latitude) * kRadiansPerDegree;
    const double sinPhi = std::sin(phi);
    const double t = std::tan(3.14159265358979323846 / 4.0 - phi / 2.0) /
                     std::pow((1.0 - e * sinPhi) / (1.0 + e * sinPhi), e / 2.0);
    const double m = std::cos(phi) / std::sqrt(1.0 - e * e * sinPhi * sinPhi);
    return m * std::sqrt(std::pow(1.0 + e, 1.0 + e) * std::pow(1.0 - e, 1.0 - e)) / (2.0 * t);
}

// Projections whose WKT form the lists carry under another projection once its parameters are
// rewritten: the polar stereographic becomes the stereographic with its origin at the pole (the
// variant true to scale on a parallel takes the scale that gives at the pole), and the oblique
// Mercator with its origin at the centre and both angles at 90 degrees is the Swiss oblique
// Mercator. Gives the projection code for the rewritten record, 0 when the record is none of
// these, -1 when it is one that has no list.
int RewriteSpecialForm(WktCoordSys& record)
{
    const double degrees = DegreesPerAngularUnit(record);
    const auto isDegrees = [&](const WktParameter* p, double value)
    { return p && std::fabs(p->value * degrees - value) < 1e-9; };
    if (WktNamesMatch(record.projection.name, "Polar_Stereographic"))
    {
        WktParameter* origin = FindParameter(record, "latitude_of_origin");
        WktParameter* scale = FindParameter(record, "scale_factor");
        if (!origin || !std::isfinite(origin->value))
            return -1;
        const double latitude = origin->value * degrees;
        if (std::fabs(std::fabs(latitude) - 90.0) < 1e-9)
            return 20; // already given at the pole
        // True to scale on a parallel: the parallel must leave the pole, and no other scale.
        if (std::fabs(latitude) < 1e-9 || std::fabs(latitude) > 90.0 || (scale && scale->value != 1.0))
            return -1;
        const double rf = record.geogcs.datum.spheroid.inverseFlattening;
        if (!std::isfinite(rf) || rf < 0)
            return -1;
        const double k = PolarScaleAtPole(latitude, rf);
        origin->value = std::copysign(90.0, latitude) / degrees;
        if (scale)
            scale->value = k;
        else if (record.parameterCount < kWktMaxParameters)
            record.parameters[record.parameterCount++] = WktParameter{"scale_factor", k};
        else
            return -1;
        return 20;
    }
    if (WktNamesMatch(record.projection.name, "Hotine_Oblique_Mercator_Azimuth_Center"))
    {
        WktParameter* azimuth = FindParameter(record, "azimuth");
        WktParameter* angle = FindParameter(record, "rectified_grid_angle");
        const WktParameter* scale = FindParameter(record, "scale_factor");
        if (!isDegrees(azimuth, 90.0) || (angle && !isDegrees(angle, 90.0)) || (scale && scale->value != 1.0))
            return -1;
        if (angle)
            DropParameter(record, angle);
        DropParameter(record, FindParameter(record, "azimuth"));
        return 25;
    }
    return 0;
}

std::string Piecewise(const WktCoordSys& given)
{
    WktCoordSys record = given;
    const bool geographic = record.projection.name[0] == '\0';
    int code = geographic ? 1 : RewriteSpecialForm(record);
    if (code == 0)
        code = ProjectionCode(record);
    if (code < 1)
        return {};
    const std::string datum = DatumPart(record);
    if (datum.empty())
        return {};
    if (code == 1)
        return "1," + datum;
    const std::string units = UnitPart(record);
    if (units.empty())
        return {};
    std::string parameters, affine;
    if (!ParameterPart(record, code, units, parameters, affine))
        return {};
    const int written = affine.empty() ? code : code + 1000;
    return VORT::StringUtils::Format("%d", written) + "," + datum + "," + units + "," + parameters + affine;
}

bool SameAffine(const ProjectionSpec& a, const ProjectionSpec& b)
{
    if (a.hasAffine != b.hasAffine)
        return false;
    if (!a.hasAffine)
        return true;
    for (int i = 0; i < 6; ++i)
        if (a.affine[i] != b.affine[i])
            return false;
    return true;
}

const char* KnownWkt(int code)
{
    for (const WktKnownSystem& row : WktKnownSystems())
        if (row.code == code)
            return row.wkt;
    return nullptr;
}

// The known WKT of a clause: that of its own EPSG code, else that of the first equivalent
// catalogue entry whose code has a known text. Bounds only limit where a system is used, so an
// entry that carries them still names the system; the affine part is part of the system, so it
// must agree.
const char* KnownWktOf(const CoordSysDef& def)
{
    if (def.epsgCode > 0)
        return KnownWkt(def.epsgCode);
    const std::string text = def.Format(false);
    for (std::uint64_t i = 1; i < kCoordSysCatalogueSize; ++i)
    {
        const CoordSysCatalogueEntry* row = CoordSysCatalogueRow(i);
        int code = 0;
        if (!row || row->parameters.empty() || !CoordSysCatalogueNameCode(row->name, code) || code < 0)
            continue;
        CoordSysDef entry;
        if (!entry.SetFromCatalogueIndex(i) || !SameAffine(def.projection, entry.projection))
            continue;
        if (!AreCoordSysClausesEquivalent(text, entry.Format(false)))
            continue;
        if (const char* wkt = KnownWkt(code))
            return wkt;
    }
    return nullptr;
}

} // namespace

bool WktNamesMatch(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    const std::size_t n = std::strlen(a);
    if (n != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (FoldForName(a[i]) != FoldForName(b[i]))
            return false;
    return true;
}

std::string ConvertWktToCoordSysClause(const char* wkt, bool compareTowgs84)
{
    if (!wkt || !*wkt)
        return {};
    std::unique_ptr<WktCoordSys> record = ParseRecord(wkt);
    if (!record)
        return {};
    NormaliseDatumName(*record);
    std::string text = FromKnownSystems(*record, compareTowgs84);
    if (text.empty())
        text = Piecewise(*record);
    if (text.empty())
        text = FromAuthority(*record, wkt);
    return text;
}

std::string ConvertCoordSysClauseToWkt(std::string clause, bool useAliasNames)
{
    // The clause reader takes both the keyword form and the bare list, with Affine, Bounds and
    // quoted units.
    CoordSysDef def;
    if (!def.Parse(clause, std::string()) || !def.valid)
        return {};
    const char* stored = KnownWktOf(def);
    if (!stored)
        return {};
    if (!useAliasNames)
        return stored;
    std::unique_ptr<WktCoordSys> record = ParseRecord(stored);
    if (!record)
        return stored;
    for (const WktDatumName& row : WktDatumNames())
    {
        std::string underscored = row.name;
        for (char& c : underscored)
            if (c == ' ')
                c = '_';
        if (!EqualIgnoringCase(underscored, record->geogcs.datum.name))
            continue;
        SetName(record->geogcs.datum.name, row.alias);
        for (char* c = record->geogcs.datum.spheroid.name; *c; ++c)
            if (*c == ' ')
                *c = '_';
        std::string text;
        if (record->name[0] != '\0')
            WriteWktProjcs(text, *record);
        else if (record->geogcs.name[0] != '\0')
            WriteWktGeogcs(text, record->geogcs);
        return text.empty() ? std::string(stored) : text;
    }
    return stored;
}
