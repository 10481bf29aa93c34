#pragma once

// The constant texts the catalogue rows are built from, one block per source, in index order.
// Only the catalogue builder reads these; everything else reads CoordSysCatalogue().

#include <cstddef>
#include <span>

struct CoordSysCatalogueRowText
{
    const char* category;
    const char* name;
    const char* parameters;
};

struct CoordSysCatalogueRowBlock
{
    std::size_t firstIndex;
    std::span<const CoordSysCatalogueRowText> rows;
};

CoordSysCatalogueRowBlock GeographicCatalogueRows();
CoordSysCatalogueRowBlock WorldRegionalCatalogueRows();
CoordSysCatalogueRowBlock AustraliaToBritainCatalogueRows();
CoordSysCatalogueRowBlock CanadaToEstoniaCatalogueRows();
CoordSysCatalogueRowBlock FinlandFranceMadagascarCatalogueRows();
CoordSysCatalogueRowBlock GermanyToJapanCatalogueRows();
CoordSysCatalogueRowBlock KoreaToNewZealandCatalogueRows();
CoordSysCatalogueRowBlock NorthAmericaToSpainCatalogueRows();
CoordSysCatalogueRowBlock SwedenToPolarCatalogueRows();
CoordSysCatalogueRowBlock RegionalUtmCatalogueRows();
CoordSysCatalogueRowBlock Wgs84UtmCatalogueRows();
CoordSysCatalogueRowBlock ExtendedTmCatalogueRows();
CoordSysCatalogueRowBlock StatePlane1927CatalogueRows();
CoordSysCatalogueRowBlock StatePlane1983CatalogueRows();
CoordSysCatalogueRowBlock VietnamToGeocentricCatalogueRows();
