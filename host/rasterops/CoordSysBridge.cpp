// CoordSys clauses of rasters: from a file's spatial reference and back, through the built-in
// catalogue of coordinate systems and their EPSG codes.
#include <map>
#include <mutex>
#include <string>

#include "coordsys/catalogue/CoordSysCatalogue.h"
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

} // namespace

// Systems with an EPSG code in the catalogue are bridged here. TODO(issues 5/7): the others go
// through the system's own WKT conversion once it is on main; until then they read as an empty
// clause and a clause outside the catalogue gives GDAL no spatial reference (the clause an
// output was written with is still kept in the layer's metadata and read back exactly).
std::u16string ClauseFromSpatialRef(const OGRSpatialReference* srs)
{
    if (!srs || srs->IsEmpty())
        return {};
    GdalErrorScope errors;
    int code = EpsgCode(srs);
    const auto& byCode = Index().parametersByCode;
    auto it = byCode.find(code);
    if (it == byCode.end())
        return {};
    return FromUtf8(kEarthPrefix + it->second);
}

bool SpatialRefFromClause(const std::u16string& clause, OGRSpatialReference& srs)
{
    std::string text = ToUtf8(clause);
    std::string prefix = kEarthPrefix;
    if (text.compare(0, prefix.size(), prefix) != 0)
        return false;
    const auto& byParameters = Index().codeByParameters;
    auto it = byParameters.find(Squeeze(text.substr(prefix.size())));
    if (it == byParameters.end())
        return false;
    GdalErrorScope errors;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs.importFromEPSG(it->second) == OGRERR_NONE;
}

} // namespace KXHost
