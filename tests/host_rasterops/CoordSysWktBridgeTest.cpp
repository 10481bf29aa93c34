// Rasters whose coordinate system has no EPSG code in the catalogue: the host layer reads their
// clause through the WKT conversion and writes a clause outside the catalogue as WKT that GDAL
// understands as the same system.

#include <cstring>
#include <memory>

#include <ogr_spatialref.h>

#include "RasterTestSupport.h"

using namespace KXTest;

namespace
{

// Metres between where two systems put the same WGS 84 point.
double Disagreement(const OGRSpatialReference& a, const OGRSpatialReference& b, double lon, double lat)
{
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> ta(OGRCreateCoordinateTransformation(&wgs84, &a));
    std::unique_ptr<OGRCoordinateTransformation> tb(OGRCreateCoordinateTransformation(&wgs84, &b));
    if (!ta || !tb)
        return 1e30;
    double xa = lon, ya = lat, xb = lon, yb = lat;
    if (!ta->Transform(1, &xa, &ya) || !tb->Transform(1, &xb, &yb))
        return 1e30;
    return std::hypot(xa - xb, ya - yb);
}

TEST(HostRasterOpsCoordSys, SystemsOutsideTheCatalogueGoThroughWkt)
{
    ScratchDir dir;
    Ops api;
    // A transverse mercator on WGS 84 whose central meridian no catalogue entry has.
    OGRSpatialReference custom;
    custom.SetWellKnownGeogCS("WGS84");
    custom.SetTM(0, 1.25, 0.9996, 500000, 0);
    custom.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    RasterSpec s;
    s.gt[0] = 500000, s.gt[3] = 5500000;
    s.finish = [&](GDALDataset* ds) { ds->SetSpatialRef(&custom); };
    std::string path = dir.File("custom.tif");
    MakeRaster(path, s);

    uint32_t raster = kNoId, info = kNoId, out = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    EXPECT_EQ(std::u16string(ri->coordSysClause),
              u"CoordSys Earth Projection 8,104,7,1.25,0,0.9996,500000,0");

    // Written without the layer's own clause metadata, the file's spatial reference alone must
    // be the same system for GDAL.
    const std::u16string clauses[] = {
        u"CoordSys Earth Projection 8,104,7,1.25,0,0.9996,500000,0",
        // A datum with a seven-parameter shift, outside the catalogue.
        u"CoordSys Earth Projection 8, 1000, 7, 10.5, 0, 1, 3500000, 0",
        // A false origin kept in the affine part, outside the catalogue.
        u"CoordSys Earth Projection 1029, 104, 7, 10, 52, 90, 7, 1, 0, 4321000, 0, 1, 3210000",
    };
    const char* expectedProj[] = {
        nullptr,
        "+proj=tmerc +lat_0=0 +lon_0=10.5 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
        "+towgs84=582,105,414,1.04,0.35,-3.08,8.3 +units=m",
        "+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +datum=WGS84 +units=m",
    };
    for (std::size_t i = 0; i < std::size(clauses); ++i)
    {
        const std::u16string& clause = clauses[i];
        std::memcpy(ri->coordSysClause, clause.c_str(), (clause.size() + 1) * 2);
        std::string copy = dir.File("copy.tif");
        ASSERT_EQ(api->CreateRaster(&out, U16(copy).c_str(), u"GTiff", info, 2, 0), 0);
        ASSERT_EQ(api->CloseRaster(out, RasterCloseFlags::kDefault, 0), 0);
        std::unique_ptr<GDALDataset> ds(GDALDataset::Open(copy.c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        const OGRSpatialReference* written = ds->GetSpatialRef();
        ASSERT_NE(written, nullptr);
        OGRSpatialReference expected;
        expected.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (!expectedProj[i])
            expected = custom;
        else
            expected.importFromProj4(expectedProj[i]);
        OGRSpatialReference got(*written);
        got.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        EXPECT_LT(Disagreement(got, expected, 10.9, 50.3), 1e-3);
        ds.reset();
        ::unlink(copy.c_str());
    }
    api->ReleaseInfo(info);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

TEST(HostRasterOpsCoordSys, WktWithoutATranslationGivesNoClause)
{
    ScratchDir dir;
    Ops api;
    OGRSpatialReference odd;
    odd.SetGeogCS("odd", "Odd_Datum", "odd spheroid", 6371234.5, 301.5);
    RasterSpec s;
    s.finish = [&](GDALDataset* ds) { ds->SetSpatialRef(&odd); };
    std::string path = dir.File("odd.tif");
    MakeRaster(path, s);
    uint32_t raster = kNoId, info = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    EXPECT_EQ(std::u16string(ri->coordSysClause), u"");
    api->ReleaseInfo(info);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

} // namespace
