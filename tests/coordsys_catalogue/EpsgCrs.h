#pragma once
// PROJ's definition of a catalogue row's EPSG code, shared by the checks that compare the
// catalogue with PROJ's EPSG database.

#include <proj.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace CatalogueEpsg
{

struct ProjContext
{
    PJ_CONTEXT* ctx = proj_context_create();
    ProjContext() { proj_log_level(ctx, PJ_LOG_NONE); }
    ~ProjContext() { proj_context_destroy(ctx); }
    ProjContext(const ProjContext&) = delete;
    ProjContext& operator=(const ProjContext&) = delete;
};

struct PjDeleter
{
    void operator()(PJ* pj) const { proj_destroy(pj); }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

// Codes PROJ's database no longer holds, read through the codes that replaced them.
inline const std::map<int, int> kSuccessors = {{26761, 3561}, {26762, 3562}, {26763, 3563}, {26764, 3564},
                                               {26765, 3565}, {26788, 6966}, {26789, 6201}, {26790, 6202},
                                               {32059, 3991}, {32060, 3992}};

// Codes of the catalogue that are no EPSG codes (or none that PROJ holds).
inline const std::set<int> kNotInEpsg = {10012, 18401, 18402, 18403, 26924, 26925, 26926, 26927,
                                         26928, 32087, 34003, 34005, 37221, 41001, 42101, 42102,
                                         42103, 42104, 42304, 45001, 54008, 102067};

inline PjPtr EpsgCrs(PJ_CONTEXT* ctx, int code)
{
    const auto successor = kSuccessors.find(code);
    const std::string text = std::to_string(successor == kSuccessors.end() ? code : successor->second);
    PjPtr crs(proj_create_from_database(ctx, "EPSG", text.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
    // A deprecated code is read through the code EPSG names as its replacement.
    while (crs && proj_is_deprecated(crs.get()))
    {
        PJ_OBJ_LIST* list = proj_get_non_deprecated(ctx, crs.get());
        if (list == nullptr || proj_list_get_count(list) < 1)
        {
            proj_list_destroy(list);
            break;
        }
        crs.reset(proj_list_get(ctx, list, 0));
        proj_list_destroy(list);
    }
    return crs;
}

} // namespace CatalogueEpsg
