#pragma once

// The built-in catalogue of predefined coordinate systems and the list of rows registered at
// run time beside it. A row names a coordinate system for people (category and display name,
// the name usually ending in "\p" and the system's EPSG code) and gives it as a bare CoordSys
// parameter list. The catalogue is built once while the library loads and is read-only
// afterwards, so any thread may read it without a lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One catalogue row: three narrow UTF-8 texts, owned by the row.
struct CoordSysCatalogueEntry
{
    std::string category;   // heading under which the system is listed
    std::string name;       // display name, optionally ending in "\p" and the EPSG code
    std::string parameters; // bare CoordSys parameter list, e.g. " 8, 104, 7, -177, 0, 0.9996, 500000, 0"

    CoordSysCatalogueEntry() = default;
    CoordSysCatalogueEntry(std::string category, std::string name, std::string parameters);
};

// Number of rows of the built-in catalogue, indexes 0 to 2148; row 0 holds three empty texts.
inline constexpr std::size_t kCoordSysCatalogueSize = 2149;

// Catalogue indexes from this value address the registered list (index - 10000).
inline constexpr std::uint64_t kRegisteredCoordSysIndexBase = 10000;

// The built-in catalogue, exactly kCoordSysCatalogueSize rows in their fixed order.
const std::vector<CoordSysCatalogueEntry>& CoordSysCatalogue();

// Rows registered at run time; index kRegisteredCoordSysIndexBase + i addresses row i. The
// library itself adds none. Callers that register rows must do so before other threads read.
std::vector<CoordSysCatalogueEntry>& RegisteredCoordSysEntries();

// The row a catalogue index addresses: 0 to 2148 the built-in rows, from 10000 the registered
// rows; nullptr for any other index or a registered row that does not exist.
const CoordSysCatalogueEntry* CoordSysCatalogueRow(std::uint64_t index);

// The EPSG code a display name carries: the number after its first "\p", read as atoi reads it;
// false when the name has no "\p".
bool CoordSysCatalogueNameCode(const std::string& name, int& code);
