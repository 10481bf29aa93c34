#include "host/framework/SpatialRefBridge.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include "coordsys/CoordSysDef.h"
#include "coordsys/ProjectionAliasConverter.h"
#include "host/framework/CoordSys.h"
#include "coordsys/catalogue/CoordSysCatalogue.h"
#include "host/framework/FrameworkSession.h"
#include "host/framework/GdalErrors.h"
#include "vort/system/StringUtils.h"

namespace Tarno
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

// Built once, as a function's static: a build that fails for want of memory throws to the caller
// and is tried again by the next one. (Through std::call_once the exception would cross the C
// library's pthread_once, whose unwinding loads a library of its own, which memory that ran out
// turns into an abort.)
const CatalogueIndex& Index()
{
    static const CatalogueIndex index = []
    {
        CatalogueIndex built;
        for (const auto& row : CoordSysCatalogue())
        {
            int code = 0;
            if (row.parameters.empty() || !CoordSysCatalogueNameCode(row.name, code) || code <= 0)
                continue;
            built.parametersByCode.emplace(code, row.parameters);
            built.codeByParameters.emplace(Squeeze(row.parameters), code);
        }
        return built;
    }();
    return index;
}

int EpsgCode(const OGRSpatialReference* srs)
{
    const char* name = srs->GetAuthorityName(nullptr);
    const char* code = srs->GetAuthorityCode(nullptr);
    if (name && code && EQUAL(name, "EPSG"))
        return std::atoi(code);
    OGRSpatialReference copy(*srs);
    if (copy.AutoIdentifyEPSG() == OGRERR_NONE)
    {
        name = copy.GetAuthorityName(nullptr);
        code = copy.GetAuthorityCode(nullptr);
        if (name && code && EQUAL(name, "EPSG"))
            return std::atoi(code);
    }
    // A last try through PROJ's identification, accepting only a certain match.
    int count = 0;
    int* confidence = nullptr;
    OGRSpatialReferenceH* matches = srs->FindMatches(nullptr, &count, &confidence);
    int result = 0;
    if (matches && count > 0 && confidence && confidence[0] >= 90)
    {
        auto* best = OGRSpatialReference::FromHandle(matches[0]);
        name = best->GetAuthorityName(nullptr);
        code = best->GetAuthorityCode(nullptr);
        if (name && code && EQUAL(name, "EPSG"))
            result = std::atoi(code);
    }
    if (matches)
        OSRFreeSRSArray(matches);
    CPLFree(confidence);
    return result;
}

} // namespace

std::u16string ClauseFromSpatialRefByCatalogue(const OGRSpatialReference* srs)
{
    if (!srs || srs->IsEmpty())
        return {};
    GdalErrorCapture errors;
    int code = EpsgCode(srs);
    const auto& byCode = Index().parametersByCode;
    auto it = byCode.find(code);
    if (it == byCode.end())
        return {};
    return VORT::StringUtils::Utf8ToWide(std::string(kEarthPrefix) + it->second);
}

bool SpatialRefFromClauseByCatalogue(const std::u16string& clause, OGRSpatialReference& srs)
{
    std::string text = VORT::StringUtils::WideToUtf8(clause);
    std::string prefix = kEarthPrefix;
    if (text.compare(0, prefix.size(), prefix) != 0)
        return false;
    const auto& byParameters = Index().codeByParameters;
    auto it = byParameters.find(Squeeze(text.substr(prefix.size())));
    if (it == byParameters.end())
    {
        // Written another way (bounds, spacing, number forms): compare the parameter list.
        CoordSysDef def;
        if (!def.Parse(text, std::string()) || !def.valid)
            return false;
        it = byParameters.find(Squeeze(def.Format(false)));
        if (it == byParameters.end())
            return false;
    }
    GdalErrorCapture errors;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs.importFromEPSG(it->second) == OGRERR_NONE;
}

namespace
{

bool ImportWkt(const std::string& wkt, OGRSpatialReference& srs)
{
    if (wkt.empty())
        return false;
    GdalErrorCapture errors;
    OGRSpatialReference candidate;
    if (candidate.importFromWkt(wkt.c_str()) != OGRERR_NONE)
        return false;
    srs = candidate;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return true;
}

} // namespace

bool SpatialRefFromClause(const std::u16string& clause, ProjectionAliasConverterCallback* converter,
                          OGRSpatialReference& srs)
{
    if (clause.empty())
        return false;
    // Systems of the catalogue keep their EPSG identity, so that other tools name them.
    if (SpatialRefFromClauseByCatalogue(clause, srs))
        return true;
    std::u16string wkt;
    bool converted = converter ? converter->ClauseToAlias(clause, wkt) : ConvertClauseToAlias(clause, wkt);
    if (converted && ImportWkt(VORT::StringUtils::WideToUtf8(wkt), srs))
        return true;
    // Else the system as the framework builds it from the reference tables, datum shift and an
    // affine shift of the false origin included (a system with any other affine part has no WKT).
    CSYS* csys = InitCSYSFromClause(VORT::StringUtils::WideToUtf8(clause));
    bool ok = csys && ImportWkt(csys->ExportToWkt1(), srs);
    CSYS::Destroy(csys);
    return ok;
}

std::u16string ClauseFromSpatialRef(const OGRSpatialReference* srs,
                                    ProjectionAliasConverterCallback* converter)
{
    if (!srs || srs->IsEmpty())
        return {};
    std::u16string byCatalogue = ClauseFromSpatialRefByCatalogue(srs);
    if (!byCatalogue.empty())
        return byCatalogue;
    GdalErrorCapture errors;
    char* wkt = nullptr;
    const char* options[] = {"FORMAT=WKT1_GDAL", nullptr};
    std::u16string clause;
    if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt)
    {
        std::u16string alias = VORT::StringUtils::Utf8ToWide(wkt);
        bool converted =
            converter ? converter->AliasToClause(alias, clause) : ConvertAliasToClause(alias, clause);
        if (!converted)
            clause.clear();
    }
    CPLFree(wkt);
    if (clause.empty() || clause.rfind(u"CoordSys", 0) == 0)
        return clause;
    return std::u16string(kEarthClausePrefix) + clause;
}

} // namespace Tarno
