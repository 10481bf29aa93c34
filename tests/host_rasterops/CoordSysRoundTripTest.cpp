// Rasters in oblique and polar stereographic and Swiss oblique Mercator systems: the clause read
// from the file's WKT has the projection that system needs, and the raster written with that
// clause carries a spatial reference that PROJ places within a millimetre of the EPSG system.

#include <cstring>
#include <memory>
#include <regex>

#include <ogr_spatialref.h>

#include "RasterTestSupport.h"

using namespace KXTest;

namespace
{

// Each case stores one EPSG system in an 8 by 8 raster, reads it back through the host API as a
// clause and has the API create a second raster from the same info. GDAL then opens that second
// file, and its spatial reference is compared with the EPSG definition. Project converts one point
// within one system, and LargestDisagreement calls it for both systems at five points. Anything
// that prevents the comparison counts as a distance of 1e30, so it fails the test.
struct RoundTripCase
{
    int epsg;
    bool withoutAuthority; // the file's WKT names no EPSG code anywhere
    const char* clausePrefix;
};

// The projected coordinates each system gives to the same longitude/latitude on its own datum.
bool Project(const OGRSpatialReference& srs, double lon, double lat, double& x, double& y)
{
    // The geographic system comes from srs itself, so no datum shift enters the result. The clone
    // belongs to the caller.
    std::unique_ptr<OGRSpatialReference> geographic(srs.CloneGeogCS());
    if (!geographic)
        return false;
    geographic->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // srs is const, so the longitude-first axis order is set on a copy. Without it, a system
    // defined northing-first would return x and y swapped.
    OGRSpatialReference projected(srs);
    projected.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> t(
        OGRCreateCoordinateTransformation(geographic.get(), &projected));
    // Transform works in place, so x and y carry the input in and the result out, and they mean
    // nothing when false is returned.
    x = lon, y = lat;
    return t && t->Transform(1, &x, &y);
}

// Largest distance between where the two systems put points of the EPSG code's area of use.
double LargestDisagreement(const OGRSpatialReference& got, const OGRSpatialReference& epsg)
{
    double west = 0, south = 0, east = 0, north = 0;
    const char* area = nullptr;
    if (!epsg.GetAreaOfUse(&west, &south, &east, &north, &area))
        return 1e30;
    // An area across the antimeridian has west above east: 170 to -170 becomes 170 to 190, with
    // its centre at 180.
    if (east < west)
        east += 360;
    const double cx = (west + east) / 2, cy = (south + north) / 2;
    // A quarter of each span puts the outer points halfway to the edges. Latitudes -90 to -60 give
    // -82.5, -75 and -67.5, which avoids the pole, where longitude is undefined.
    const double hx = (east - west) / 4, hy = (north - south) / 4;
    const double points[5][2] = {
        {cx, cy}, {cx - hx, cy - hy}, {cx + hx, cy - hy}, {cx - hx, cy + hy}, {cx + hx, cy + hy}};
    double largest = 0;
    for (const auto& p : points)
    {
        // Undoes the shift by 360 above, so 185 becomes -175.
        const double lon = p[0] > 180 ? p[0] - 360 : p[0];
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        if (!Project(got, lon, p[1], x1, y1) || !Project(epsg, lon, p[1], x2, y2))
            return 1e30;
        largest = std::max(largest, std::hypot(x1 - x2, y1 - y2));
    }
    return largest;
}

class CoordSysRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(CoordSysRoundTrip, ClauseAndWrittenSystemAgreeWithProjWithinAMillimetre)
{
    const RoundTripCase& c = GetParam();
    ScratchDir dir;
    Ops api;
    OGRSpatialReference epsg;
    ASSERT_EQ(epsg.importFromEPSG(c.epsg), OGRERR_NONE);
    epsg.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference inFile(epsg);
    if (c.withoutAuthority)
    {
        char* wkt = nullptr;
        const char* options[] = {"FORMAT=WKT1_GDAL", nullptr};
        ASSERT_EQ(epsg.exportToWkt(&wkt, options), OGRERR_NONE);
        // The pattern takes the leading comma too and matches at every nesting level, so the
        // remaining WKT still parses.
        std::string text = std::regex_replace(wkt, std::regex(R"(,AUTHORITY\["[^"]*","[^"]*"\])"), "");
        CPLFree(wkt);
        // Another name, so that nothing identifies the system by its name either.
        text = std::regex_replace(text, std::regex(R"(^PROJCS\["[^"]*")"), "PROJCS[\"local grid\"");
        inFile.Clear();
        ASSERT_EQ(inFile.importFromWkt(text.c_str()), OGRERR_NONE) << text;
        inFile.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    RasterSpec s;
    s.width = s.height = 8;
    // inFile is captured by reference and must stay alive until MakeRaster has run.
    s.finish = [&](GDALDataset* ds) { ds->SetSpatialRef(&inFile); };
    const std::string path = dir.File("in.tif");
    MakeRaster(path, s);

    uint32_t raster = kNoId, info = kNoId, out = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    // Copied because later failure messages print the clause after the info is released.
    const std::u16string clause(ri->coordSysClause);
    const std::string narrow(clause.begin(), clause.end());
    // Searching backwards from position 0 can match only there, which makes this a starts-with
    // test.
    EXPECT_EQ(narrow.rfind(c.clausePrefix, 0), 0u) << narrow;

    const std::string copy = dir.File("copy.tif");
    ASSERT_EQ(api->CreateRaster(&out, U16(copy).c_str(), u"GTiff", info, 2, 0), 0);
    // Closed before GDAL reopens the path, so that the file is complete.
    ASSERT_EQ(api->CloseRaster(out, RasterCloseFlags::kDefault, 0), 0);
    api->ReleaseInfo(info);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);

    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(copy.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(ds);
    // The dataset owns this pointer, so ds must outlive the comparison.
    const OGRSpatialReference* written = ds->GetSpatialRef();
    ASSERT_NE(written, nullptr) << narrow;
    EXPECT_LT(LargestDisagreement(*written, epsg), 1e-3) << narrow;
}

// Prefixes end in a comma, so 20 cannot match 201. The suffix "Bare" keeps test names unique when
// a code runs both ways.
INSTANTIATE_TEST_SUITE_P(
    HostRasterOpsCoordSys, CoordSysRoundTrip,
    ::testing::Values(RoundTripCase{28992, false, "CoordSys Earth Projection 31,"},
                      RoundTripCase{28992, true, "CoordSys Earth Projection 31,"},
                      RoundTripCase{3031, false, "CoordSys Earth Projection 20,104,7,0,-90,"},
                      RoundTripCase{3413, false, "CoordSys Earth Projection 20,104,7,-45,90,"},
                      RoundTripCase{3413, true, "CoordSys Earth Projection 20,104,7,-45,90,"},
                      RoundTripCase{32661, true, "CoordSys Earth Projection 20,"},
                      RoundTripCase{32761, false, "CoordSys Earth Projection 20,"},
                      RoundTripCase{21781, false, "CoordSys Earth Projection 25,"},
                      RoundTripCase{2056, false, "CoordSys Earth Projection 25,"},
                      RoundTripCase{2056, true, "CoordSys Earth Projection 25,"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info)
    { return "Epsg" + std::to_string(info.param.epsg) + (info.param.withoutAuthority ? "Bare" : ""); });

} // namespace
