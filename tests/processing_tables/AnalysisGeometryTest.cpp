// The geometry and unit helpers of the inspections and cross-sections, against what GDAL and OGR
// say of the same rasters and tables: the linear unit of a raster's reference, its corners, a
// point carried from its reference to longitude/latitude, and the ends of a table's polylines.
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <memory>

#include "host/framework/FrameworkSession.h"
#include "host/framework/TableCoordSys.h"
#include "host_framework/TableTestSupport.h"
#include "processing/run/HostHandles.h"
#include "processing/run/HostLibrary.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/tables/AnalysisGeometry.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/TableOutputCheck.h"
#include "vort/system/StringUtils.h"
#include "tests/support/WideText.h"

namespace SU = VORT::StringUtils;

namespace
{

using KXTestSupport::W;

// A small north-up GeoTIFF; srs empty for a raster without a reference.
void MakeRaster(const std::string& path, const std::string& srs, double west, double north, double cellX,
                double cellY, int columns, int rows)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr ds(driver->Create(path.c_str(), columns, rows, 1, GDT_Float32, nullptr));
    ASSERT_TRUE(ds);
    double gt[6] = {west, cellX, 0, north, 0, -cellY};
    ds->SetGeoTransform(gt);
    if (!srs.empty())
    {
        OGRSpatialReference ref;
        ASSERT_EQ(ref.SetFromUserInput(srs.c_str()), OGRERR_NONE);
        ds->SetSpatialRef(&ref);
    }
}

// The raster as the host describes it.
struct HostRaster
{
    std::shared_ptr<IRasterOpsFactory> factory;
    std::shared_ptr<IRasterOps> api;
    HostHandles::CRasterHandle raster;
    HostHandles::CInfoHandle info;
    RasterInfo* rasterInfo = nullptr;
    FieldInfo* fieldInfo = nullptr;

    explicit HostRaster(const std::string& path)
    {
        EXPECT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
        api = factory->CreateRasterOps();
        raster = HostHandles::CRasterHandle(api);
        info = HostHandles::CInfoHandle(api);
        EXPECT_EQ(api->OpenRaster(W(path).c_str(), raster.Out(), 1, 0), 0) << path;
        EXPECT_EQ(api->CreateRasterInfoFromRaster(raster.Get(), info.Out(), 0), 0);
        EXPECT_EQ(api->GetRasterInfo(info.Get(), &rasterInfo), 0);
        EXPECT_EQ(api->GetFieldInfo(info.Get(), 0, &fieldInfo), 0);
    }
};

struct SrsUnitCase
{
    const char* srs;
    bool geographic;
    int16_t unit;
};

} // namespace

// The distance unit of each units code: lengths stay, angles are degrees of arc, the rest none.
TEST(AnalysisUnits, ProjectionUnitCodesBecomeDistanceUnits)
{
    const struct
    {
        int32_t code;
        int16_t unit;
    } cases[] = {{-1, -1}, {0, 0},   {1, 1},   {7, 7},   {9, 9},   {10, -1}, {13, -1},
                 {29, -1}, {30, 30}, {31, 31}, {32, 32}, {33, -1}, {63, -1}, {64, 13},
                 {65, 13}, {66, 13}, {67, 13}, {68, -1}, {100, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(AnalysisUtils::ConvertProjectionUnitCode(c.code), c.unit) << c.code;
}

// The unit a raster's lines are measured in is the linear unit GDAL reads from the same file
// (metres, US survey feet, international feet), and degrees of arc for a geographic raster.
TEST(AnalysisUnits, RasterDistanceUnitMatchesGdalLinearUnits)
{
    kxtest::ScratchFolder folder;
    const SrsUnitCase cases[] = {
        {"EPSG:32633", false, 7}, {"EPSG:27700", false, 7}, {"EPSG:2227", false, 8},
        {"EPSG:2248", false, 8},  {"EPSG:4326", true, 13},  {"EPSG:4269", true, 13},
    };
    for (const SrsUnitCase& c : cases)
    {
        SCOPED_TRACE(c.srs);
        const std::string path = folder / "r.tif";
        MakeRaster(path, c.srs, 1000, 2000, 1, 1, 4, 4);
        HostRaster host(path);
        ASSERT_NE(host.rasterInfo, nullptr);
        AnalysisUtils::RasterDistanceUnit unit;
        ASSERT_EQ(AnalysisUtils::ComputeConversionFactor(*host.rasterInfo, unit), 0u);
        EXPECT_EQ(unit.geographic, c.geographic);
        EXPECT_EQ(unit.unit, c.unit);

        OGRSpatialReference ref;
        ref.SetFromUserInput(c.srs);
        EXPECT_EQ(static_cast<bool>(ref.IsGeographic()), unit.geographic);
        // The unit table holds the US survey foot to seven digits (0.3048006 m).
        if (!unit.geographic)
            EXPECT_NEAR(Tarno::DistanceUnitMetres(unit.unit) / ref.GetLinearUnits(), 1.0, 5e-8);
        else
            EXPECT_EQ(Tarno::DistanceUnitMetres(unit.unit), 111318.84502145034);
        std::filesystem::remove(path);
    }
}

// Clauses without units: a longitude/latitude system is in degrees; any other is refused with
// 20022, as is a raster without any system.
TEST(AnalysisUnits, ClausesWithoutUnits)
{
    const struct
    {
        const char16_t* clause;
        uint32_t code;
        bool geographic;
        int16_t unit;
    } cases[] = {
        {u"CoordSys Earth Projection 1, 104", 0, true, 13},
        {u"CoordSys NonEarth Units \"ft\" Bounds (0, 0) (100, 100)", 0, false, 3},
        {u"CoordSys NonEarth Units \"survey ft\" Bounds (0, 0) (100, 100)", 0, false, 8},
        {u"CoordSys Earth Projection 8, 104, \"m\", -87, 0, 0.9996, 500000, 0", 0, false, 7},
        {u"", 20022, false, -1},
        {u"not a clause", 20022, false, -1},
    };
    for (const auto& c : cases)
    {
        AnalysisUtils::RasterDistanceUnit unit;
        EXPECT_EQ(AnalysisUtils::ComputeConversionFactor(std::u16string(c.clause), unit), c.code)
            << SU::WideToUtf8(c.clause);
        if (c.code == 0)
        {
            EXPECT_EQ(unit.geographic, c.geographic) << SU::WideToUtf8(c.clause);
            EXPECT_EQ(unit.unit, c.unit) << SU::WideToUtf8(c.clause);
        }
    }
}

// The raster's system carries a point to longitude/latitude where OGR carries it with the
// file's own reference (systems on datums without a shift to WGS 84, so that the datum's shift
// parameters take no part); a raster without a reference has no system.
TEST(AnalysisCoordSys, RasterSystemMovesPointsAsGdalDoes)
{
    kxtest::ScratchFolder folder;
    const struct
    {
        const char* srs;
        double x, y;
    } cases[] = {
        {"EPSG:32633", 500000, 5500000}, {"EPSG:3035", 4321000, 3210000}, {"EPSG:2227", 6000000, 2100000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.srs);
        const std::string path = folder / "r.tif";
        MakeRaster(path, c.srs, c.x - 100, c.y + 100, 10, 10, 20, 20);
        HostRaster host(path);
        ASSERT_NE(host.rasterInfo, nullptr);
        std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)> csys(
            AnalysisUtils::CreateRasterCoordSys(*host.rasterInfo), Tarno::CSYS::Destroy);
        ASSERT_TRUE(csys);
        std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)> ll(Tarno::InitCSYSAsDefaultLL(),
                                                                Tarno::CSYS::Destroy);
        std::unique_ptr<Tarno::CXFORM> xform(Tarno::InitCXFORM(csys.get(), ll.get(), nullptr));
        ASSERT_TRUE(xform);
        Tarno::DPoint p{c.x, c.y};
        ASSERT_EQ(xform->Transform(&p, &p, 1), 1);

        GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        OGRSpatialReference file(*ds->GetSpatialRef()), wgs84;
        wgs84.importFromEPSG(4326);
        file.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&file, &wgs84));
        ASSERT_TRUE(t);
        double gx = c.x, gy = c.y;
        ASSERT_TRUE(t->Transform(1, &gx, &gy));
        // Both go through WGS 84 with the datum's parameters; a metre is about 1e-5 degrees.
        EXPECT_NEAR(p.x, gx, 2e-5);
        EXPECT_NEAR(p.y, gy, 2e-5);
        ds.reset();
        std::filesystem::remove(path);
    }
    const std::string bare = folder / "bare.tif";
    MakeRaster(bare, "", 0, 10, 1, 1, 10, 10);
    HostRaster host(bare);
    ASSERT_NE(host.rasterInfo, nullptr);
    EXPECT_EQ(AnalysisUtils::CreateRasterCoordSys(*host.rasterInfo), nullptr);
}

// The extent object's corners are the lower-left and upper-right corners gdalinfo reports,
// also for cell sizes that are not whole numbers and cells that are not square.
TEST(AnalysisExtent, ExtentObjectIsTheRasterCornersGdalinfoReports)
{
    kxtest::ScratchFolder folder;
    const struct
    {
        double west, north, cellX, cellY;
        int columns, rows;
    } cases[] = {{1000, 9000, 10, 10, 30, 20}, {-3.5, 51.25, 1.0 / 3.0, 0.125, 17, 9}, {0, 0, 2.5, 4, 7, 3}};
    for (const auto& c : cases)
    {
        const std::string path = folder / "r.tif";
        MakeRaster(path, "EPSG:32633", c.west, c.north, c.cellX, c.cellY, c.columns, c.rows);
        HostRaster host(path);
        ASSERT_NE(host.fieldInfo, nullptr);
        std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)> extent(
            AnalysisUtils::CreateRasterExtentObject(*host.rasterInfo, *host.fieldInfo, nullptr),
            Tarno::GeoObject::Destroy);
        ASSERT_TRUE(extent);
        EXPECT_EQ(extent->GetType(), Tarno::GeoObject::Rect);
        const Tarno::LongRect bounds = extent->GetBounds();

        const std::string json = kxtest::RunCommand("gdalinfo -json '" + path + "' 2>/dev/null");
        auto corner = [&](const std::string& name, int index)
        {
            size_t at = json.find("\"" + name + "\"");
            EXPECT_NE(at, std::string::npos) << name;
            at = json.find('[', at);
            const char* p = json.c_str() + at + 1;
            char* end = nullptr;
            double x = std::strtod(p, &end);
            double y = std::strtod(end + 1, nullptr);
            return index == 0 ? x : y;
        };
        const double tolerance = 1e-9 * std::max(1.0, std::fabs(c.north) + std::fabs(c.west));
        EXPECT_NEAR(bounds.x1, corner("lowerLeft", 0), tolerance);
        EXPECT_NEAR(bounds.y1, corner("lowerLeft", 1), tolerance);
        EXPECT_NEAR(bounds.x2, corner("upperRight", 0), tolerance);
        EXPECT_NEAR(bounds.y2, corner("upperRight", 1), tolerance);
        std::filesystem::remove(path);
    }
}

// The start of a polyline is the first vertex of its first part and its end the last vertex of
// its last part, as OGR reads the same rows; lines read as one-part polylines.
TEST(AnalysisLines, PolylineEndsAreTheFirstAndLastVerticesOgrReads)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "lines.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "lines.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"n":1},"geometry":{"type":"LineString","coordinates":[[500010.5,6000020.25],[500110,6000030]]}},
{"type":"Feature","properties":{"n":2},"geometry":{"type":"MultiLineString","coordinates":[[[500200,6000200],[500250,6000260],[500300,6000210]],[[500400,6000400],[500450,6000410]],[[500600,6000620],[500700,6000600],[500710,6000690]]]}},
{"type":"Feature","properties":{"n":3},"geometry":{"type":"LineString","coordinates":[[500000,6000000],[500100,6000000],[500100,6000100],[500000,6000100]]}}
]})",
                                  tab, "-a_srs EPSG:32633"));

    std::vector<std::pair<OGRPoint, OGRPoint>> expected;
    {
        GDALAllRegister(); // run alone, no earlier test has registered the drivers
        GDALDatasetUniquePtr ds(GDALDataset::Open(tab.c_str(), GDAL_OF_VECTOR));
        ASSERT_TRUE(ds);
        for (auto& feature : ds->GetLayer(0))
        {
            const OGRGeometry* g = feature->GetGeometryRef();
            ASSERT_NE(g, nullptr);
            const OGRLineString* first = nullptr;
            const OGRLineString* last = nullptr;
            if (wkbFlatten(g->getGeometryType()) == wkbLineString)
                first = last = g->toLineString();
            else
            {
                const OGRMultiLineString* m = g->toMultiLineString();
                first = m->getGeometryRef(0);
                last = m->getGeometryRef(m->getNumGeometries() - 1);
            }
            OGRPoint a, b;
            first->getPoint(0, &a);
            last->getPoint(last->getNumPoints() - 1, &b);
            expected.emplace_back(a, b);
        }
    }
    ASSERT_EQ(expected.size(), 3u);

    AnalysisUtils::FeatureSet lines;
    // The reader ends the style library and deletes the manager that it is handed.
    Tarno::StyleInit();
    ASSERT_TRUE(AnalysisUtils::ReadLinesFromTable(W(tab).c_str(), lines, Tarno::KXChangeManager::Create()));
    ASSERT_EQ(lines.objects.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        Tarno::LongPoint start, end;
        ASSERT_TRUE(AnalysisUtils::GetPolylineStartPoint(*lines.objects[i], lines.coordSys, start));
        ASSERT_TRUE(AnalysisUtils::GetPolylineEndPoint(*lines.objects[i], lines.coordSys, end));
        EXPECT_EQ(start.x, expected[i].first.getX()) << i;
        EXPECT_EQ(start.y, expected[i].first.getY()) << i;
        EXPECT_EQ(end.x, expected[i].second.getX()) << i;
        EXPECT_EQ(end.y, expected[i].second.getY()) << i;
    }

    std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)> empty(
        Tarno::GeoObject::Create(Tarno::GeoObject::Polyline), Tarno::GeoObject::Destroy);
    Tarno::LongPoint p{1, 2};
    EXPECT_FALSE(AnalysisUtils::GetPolylineStartPoint(*empty, nullptr, p));
    EXPECT_FALSE(AnalysisUtils::GetPolylineEndPoint(*empty, nullptr, p));
}

// An output table is refused (20128) when any file of its set is a file the run reads: the input
// table under the same name, another spelling of it (the writer replaces a set found ignoring
// case), a link to it, or a raster; another name is accepted.
TEST(AnalysisOutputs, OutputTableNeverTouchesAnInput)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "lines.tab";
    ASSERT_TRUE(kxtest::MakeTable(
        folder / "lines.geojson",
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}}]})",
        tab));
    const std::string raster = folder / "dem.tif";
    MakeRaster(raster, "EPSG:32633", 0, 10, 1, 1, 10, 10);
    std::filesystem::create_symlink(tab, folder / "link.tab");
    std::filesystem::create_symlink(folder / "lines.dat", folder / "other.dat");
    const struct
    {
        std::string output;
        uint32_t code;
    } cases[] = {
        {tab, 20128},
        {folder / "LINES.TAB", 20128},
        {folder / "Lines.tab", 20128},
        {folder / "link.tab", 20128},
        {folder / "other.tab", 20128},
        {raster, 20128},
        {folder / "result.tab", 0},
        {folder / "dem.tab", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnalysisUtils::CheckTableOutputAgainstInputs(W(c.output).c_str(), {W(tab).c_str()},
                                                               {W(raster).c_str()}, nullptr),
                  c.code)
            << c.output;
}
