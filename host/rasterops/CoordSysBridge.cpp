// CoordSys clauses of rasters: from a file's spatial reference and back, through the built-in
// catalogue of coordinate systems and their EPSG codes, else through the WKT conversion.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "coordsys/CoordSysDef.h"
#include "coordsys/WktConversion.h"
#include "coordsys/catalogue/CoordSysCatalogue.h"
#include "host/framework/CoordSys.h"
#include "host/rasterops/HostInternal.h"

namespace KXHost
{
namespace
{

constexpr const char* kEarthPrefix = "CoordSys Earth Projection";

std::string Squeeze(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}

struct CatalogueIndex
{
    std::map<int, std::string> parametersByCode; // first row carrying the code
    std::map<std::string, int> codeByParameters; // squeezed parameter list
};

const CatalogueIndex& Index()
{
    static CatalogueIndex index;
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       const auto& rows = CoordSysCatalogue();
                       for (const auto& row : rows)
                       {
                           int code = 0;
                           if (row.parameters.empty() || !CoordSysCatalogueNameCode(row.name, code) ||
                               code <= 0)
                               continue;
                           index.parametersByCode.emplace(code, row.parameters);
                           index.codeByParameters.emplace(Squeeze(row.parameters), code);
                       }
                   });
    return index;
}

int EpsgCode(const OGRSpatialReference* srs)
{
    const char* name = srs->GetAuthorityName(nullptr);
    const char* code = srs->GetAuthorityCode(nullptr);
    if (name && code && EQUAL(name, "EPSG"))
        return atoi(code);
    OGRSpatialReference copy(*srs);
    if (copy.AutoIdentifyEPSG() == OGRERR_NONE)
    {
        name = copy.GetAuthorityName(nullptr);
        code = copy.GetAuthorityCode(nullptr);
        if (name && code && EQUAL(name, "EPSG"))
            return atoi(code);
    }
    return 0;
}

// The clause of WKT that names no catalogue EPSG code: the conversion that compares TOWGS84
// first, then the one that ignores it.
std::string ClauseFromWkt(const OGRSpatialReference* srs)
{
    char* wkt = nullptr;
    const char* options[] = {"FORMAT=WKT1_GDAL", nullptr};
    if (srs->exportToWkt(&wkt, options) != OGRERR_NONE || !wkt)
    {
        CPLFree(wkt);
        return {};
    }
    std::string clause = ConvertWktToCoordSysClause(wkt, true);
    if (clause.empty())
        clause = ConvertWktToCoordSysClause(wkt, false);
    CPLFree(wkt);
    return clause;
}

// WKT for a clause outside the catalogue: the known text of an equivalent system, else the
// system as the framework builds it from our tables (datum shift included). A clause with an
// affine part has no WKT form.
std::string WktFromClause(const std::string& clause)
{
    std::string wkt = ConvertCoordSysClauseToWkt(clause, false);
    if (!wkt.empty())
        return wkt;
    CoordSysDef def;
    if (!def.Parse(clause, std::string()) || !def.valid || def.projection.hasAffine)
        return {};
    std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)> csys(Tarno::InitCSYSFromClause(def.Format(false)),
                                                              Tarno::CSYS::Destroy);
    return csys ? csys->ExportToWkt1() : std::string();
}

} // namespace

// Systems with an EPSG code in the catalogue are bridged through that code, so that other tools
// see the EPSG system; the others go through the WKT conversion.
std::u16string ClauseFromSpatialRef(const OGRSpatialReference* srs)
{
    if (!srs || srs->IsEmpty())
        return {};
    GdalErrorScope errors;
    int code = EpsgCode(srs);
    const auto& byCode = Index().parametersByCode;
    auto it = byCode.find(code);
    if (it != byCode.end())
        return FromUtf8(kEarthPrefix + it->second);
    const std::string clause = ClauseFromWkt(srs);
    if (clause.empty())
        return {};
    return FromUtf8(std::string(kEarthPrefix) + " " + clause);
}

bool SpatialRefFromClause(const std::u16string& clause, OGRSpatialReference& srs)
{
    std::string text = ToUtf8(clause);
    std::string prefix = kEarthPrefix;
    GdalErrorScope errors;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (text.compare(0, prefix.size(), prefix) == 0)
    {
        const auto& byParameters = Index().codeByParameters;
        auto it = byParameters.find(Squeeze(text.substr(prefix.size())));
        if (it != byParameters.end() && srs.importFromEPSG(it->second) == OGRERR_NONE)
            return true;
    }
    const std::string wkt = WktFromClause(text);
    if (wkt.empty())
        return false;
    srs.Clear();
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs.importFromWkt(wkt.c_str()) == OGRERR_NONE;
}

} // namespace KXHost
