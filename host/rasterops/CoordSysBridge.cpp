// CoordSys clauses of rasters: from a file's spatial reference and back, through the built-in
// catalogue of coordinate systems and their EPSG codes, else through the WKT conversion. The
// table framework bridges tables the same way; rasters use its bridge.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/framework/SpatialRefBridge.h"
#include "host/rasterops/HostInternal.h"

namespace KXHost
{

// Systems with an EPSG code in the catalogue are bridged through that code, so that other tools
// see the EPSG system; the others go through the WKT conversion.
std::u16string ClauseFromSpatialRef(const OGRSpatialReference* srs)
{
    GdalErrorScope errors;
    return Tarno::ClauseFromSpatialRef(srs, nullptr);
}

bool SpatialRefFromClause(const std::u16string& clause, OGRSpatialReference& srs)
{
    GdalErrorScope errors;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return Tarno::SpatialRefFromClause(clause, nullptr, srs);
}

namespace
{
struct Remembered
{
    std::mutex mutex;
    std::map<std::pair<std::u16string, std::string>, uint32_t> tokens;
    std::vector<std::pair<std::u16string, std::string>> entries; // token k is entry k - 1
};

Remembered& Store()
{
    static Remembered r;
    return r;
}
} // namespace

uint32_t RememberSpatialRef(const std::u16string& clause, const OGRSpatialReference* srs)
{
    if (!srs || clause.empty())
        return 0;
    GdalErrorScope errors;
    // WKT2 keeps everything the file said: names, datum, shift, axes and authority codes.
    const char* options[] = {"FORMAT=WKT2_2019", nullptr};
    char* wkt = nullptr;
    if (srs->exportToWkt(&wkt, options) != OGRERR_NONE || !wkt)
    {
        CPLFree(wkt);
        return 0;
    }
    std::pair<std::u16string, std::string> key(clause, wkt);
    CPLFree(wkt);
    Remembered& r = Store();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.tokens.find(key);
    if (it != r.tokens.end())
        return it->second;
    r.entries.push_back(key);
    const uint32_t token = static_cast<uint32_t>(r.entries.size());
    r.tokens.emplace(std::move(key), token);
    return token;
}

bool RememberedSpatialRef(uint32_t token, const std::u16string& clause, OGRSpatialReference& srs)
{
    std::string wkt;
    {
        Remembered& r = Store();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (token == 0 || token > r.entries.size() || r.entries[token - 1].first != clause)
            return false;
        wkt = r.entries[token - 1].second;
    }
    GdalErrorScope errors;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs.importFromWkt(wkt.c_str()) == OGRERR_NONE;
}

} // namespace KXHost
