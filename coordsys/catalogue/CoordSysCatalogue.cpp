/*
 * Joins the row blocks of the region functions into one vector and turns an index into a pointer
 * to a row, either there or in the separate registered list. Both vectors are function-local
 * statics, and a constant at namespace scope makes the first call to each during load. A lookup
 * tries the built-in rows first, then the registered range, and otherwise gives nullptr. Blocks
 * that do not line up end the process, so a shifted index never reaches a reader.
 */
#include "coordsys/catalogue/CoordSysCatalogue.h"

#include "coordsys/catalogue/CatalogueRows.h"
#include "vort/system/StringUtils.h"

#include <exception>
#include <utility>

CoordSysCatalogueEntry::CoordSysCatalogueEntry(std::string category, std::string name, std::string parameters)
    : category(std::move(category)), name(std::move(name)), parameters(std::move(parameters))
{
}

namespace
{

std::vector<CoordSysCatalogueEntry> BuildCatalogue()
{
    // The array order is the index order: a block moved to another place no longer matches its
    // firstIndex and stops the load.
    const CoordSysCatalogueRowBlock blocks[] = {
        GeographicCatalogueRows(),
        WorldRegionalCatalogueRows(),
        AustraliaToBritainCatalogueRows(),
        CanadaToEstoniaCatalogueRows(),
        FinlandFranceMadagascarCatalogueRows(),
        GermanyToJapanCatalogueRows(),
        KoreaToNewZealandCatalogueRows(),
        NorthAmericaToSpainCatalogueRows(),
        SwedenToPolarCatalogueRows(),
        RegionalUtmCatalogueRows(),
        Wgs84UtmCatalogueRows(),
        ExtendedTmCatalogueRows(),
        StatePlane1927CatalogueRows(),
        StatePlane1983CatalogueRows(),
        VietnamToGeocentricCatalogueRows(),
    };
    std::vector<CoordSysCatalogueEntry> rows;
    rows.reserve(kCoordSysCatalogueSize);
    for (const CoordSysCatalogueRowBlock& block : blocks)
    {
        // The blocks must join up without gap or overlap: every reader addresses rows by index.
        if (block.firstIndex != rows.size())
            std::terminate();
        for (const CoordSysCatalogueRowText& row : block.rows)
            rows.emplace_back(row.category, row.name, row.parameters);
    }
    // The check in the loop sees a wrong length only when the next block starts, so the last block
    // needs this one.
    if (rows.size() != kCoordSysCatalogueSize)
        std::terminate();
    return rows;
}

// Both lists exist from the library's load on, so that no reader ever builds them concurrently.
[[maybe_unused]] const bool kBuiltAtLoad = (CoordSysCatalogue(), RegisteredCoordSysEntries(), true);

} // namespace

const std::vector<CoordSysCatalogueEntry>& CoordSysCatalogue()
{
    static const std::vector<CoordSysCatalogueEntry> catalogue = BuildCatalogue();
    return catalogue;
}

std::vector<CoordSysCatalogueEntry>& RegisteredCoordSysEntries()
{
    static std::vector<CoordSysCatalogueEntry> registered;
    return registered;
}

const CoordSysCatalogueEntry* CoordSysCatalogueRow(std::uint64_t index)
{
    const std::vector<CoordSysCatalogueEntry>& catalogue = CoordSysCatalogue();
    if (index < catalogue.size())
        return &catalogue[index];
    // Testing the base first keeps the unsigned subtraction from wrapping. Index 10002 gives
    // position 2, which needs at least three registered rows; 2149 to 9999 fall through to
    // nullptr.
    if (index >= kRegisteredCoordSysIndexBase)
    {
        const std::vector<CoordSysCatalogueEntry>& registered = RegisteredCoordSysEntries();
        const std::uint64_t position = index - kRegisteredCoordSysIndexBase;
        if (position < registered.size())
            return &registered[position];
    }
    return nullptr;
}

bool CoordSysCatalogueNameCode(const std::string& name, int& code)
{
    // The marker is two characters, a backslash and a p, hence the skip of 2. Without a marker,
    // code keeps the caller's value.
    const std::size_t marker = name.find("\\p");
    if (marker == std::string::npos)
        return false;
    // Read as atoi reads: blanks, a sign, the digits that follow; a number beyond the 32-bit range
    // saturates instead of overflowing.
    code = VORT::StringUtils::AToI(std::string_view(name).substr(marker + 2));
    return true;
}
