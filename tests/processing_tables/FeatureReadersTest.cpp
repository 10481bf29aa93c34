// Feature access and the analysis readers over tables that ogr2ogr made.
#include <cmath>
#include <fstream>
#include <memory>

#include "host/framework/FrameworkSession.h"
#include "host/framework/TableCoordSys.h"
#include "host_framework/TableTestSupport.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/FeatureAccess.h"
#include "processing/tables/TableSession.h"
#include "vort/system/StringUtils.h"
#include "tests/processing_tables/TablesTestSupport.h"
#include "tests/support/WideText.h"

namespace SU = VORT::StringUtils;

namespace
{

// Five rows of mixed kinds: a two-vertex line, a point, a three-vertex line, a polygon and a
// two-part line. The lines reader keeps the first, third and fifth, so the order of the rows
// matters to the tests that index its result.
const char* kLinesGeoJson = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"a line"},"geometry":{"type":"LineString","coordinates":[[500000,6000000],[500100.5,6000200.25]]}},
{"type":"Feature","properties":{"name":"a point"},"geometry":{"type":"Point","coordinates":[500010,6000010]}},
{"type":"Feature","properties":{"name":"a polyline"},"geometry":{"type":"LineString","coordinates":[[500000,6000000],[500010,6000020],[500030,6000005]]}},
{"type":"Feature","properties":{"name":"a region"},"geometry":{"type":"Polygon","coordinates":[[[500000,6000000],[500010,6000000],[500010,6000010],[500000,6000000]]]}},
{"type":"Feature","properties":{"name":"two parts"},"geometry":{"type":"MultiLineString","coordinates":[[[1,1],[2,2],[3,1]],[[5,5],[6,6]]]}}
]})";

// Rows 1, 3 and 4 are points and row 2 is a line. With x 10 to 11 and y 50 to 51, rows 1 and 4
// fall inside, while row 3 at (12.125, 52.5) falls outside.
const char* kPointsGeoJson = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"n":1},"geometry":{"type":"Point","coordinates":[10.5,50.25]}},
{"type":"Feature","properties":{"n":2},"geometry":{"type":"LineString","coordinates":[[10,50],[11,51]]}},
{"type":"Feature","properties":{"n":3},"geometry":{"type":"Point","coordinates":[12.125,52.5]}},
{"type":"Feature","properties":{"n":4},"geometry":{"type":"Point","coordinates":[10.75,50.75]}}
]})";

// A region of three rings (an outer ring and two holes), a point and a second region.
const char* kPolygonsGeoJson = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"n":1},"geometry":{"type":"Polygon","coordinates":[
  [[0,0],[100,0],[100,100],[0,100],[0,0]],[[10,10],[20,10],[20,20],[10,20],[10,10]],[[50,50],[60,50],[60,60],[50,60],[50,50]]]}},
{"type":"Feature","properties":{"n":2},"geometry":{"type":"Point","coordinates":[5,5]}},
{"type":"Feature","properties":{"n":3},"geometry":{"type":"Polygon","coordinates":[[[200,200],[210,200],[210,220],[200,200]]]}}
]})";

using KXTestSupport::W;
using tablestest::LiveCheck;

} // namespace

// Walks the table through the iterator and compares each row's text with what ogrinfo printed for
// the same file, so the expected values do not come from the code under test.
TEST(FeatureAccess, IteratesRowsAsOgrinfoShowsThem)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "lines.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kLinesGeoJson, tab, "-a_srs EPSG:32633"));
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(tab);
    // Declared ahead of the session, so it outlives it: locals are destroyed in reverse order.
    LiveCheck live;
    TableSession session;
    ASSERT_TRUE(session.IsReady());
    Tarno::KXTable* table = session.Open(W(tab).c_str());
    ASSERT_NE(table, nullptr);
    {
        // The inner block destroys the iterator before the session that owns the open table is
        // torn down below.
        DASequentialFeatureIterator iterator(table);
        // Fetched once, before the first Next. The same feature pointer then serves the whole
        // loop, showing whichever row the iterator stands on.
        IFeature* feature = iterator.GetFeature();
        IFeatureMetadata* metadata = feature->GetMetadata();
        EXPECT_TRUE(metadata->IsValid());
        // The object takes attribute 0 and the table's own columns follow it, so "name" is
        // attribute 1. Only the object attribute carries a coordinate system.
        ASSERT_EQ(metadata->GetAttributeCount(), 2);
        IAttributeDefinition* obj = metadata->GetAttributeDefinition(0);
        EXPECT_EQ(obj->GetName(), u"Obj");
        EXPECT_EQ(obj->GetType(), 13);
        ASSERT_NE(obj->GetCoordSys(), nullptr);
        EXPECT_FALSE(obj->GetCoordSys()->IsGeographic());
        IAttributeDefinition* name = metadata->GetAttributeDefinition(1);
        EXPECT_EQ(name->GetName(), u"name");
        EXPECT_EQ(name->GetType(), 1);
        EXPECT_EQ(name->GetCoordSys(), nullptr);
        size_t row = 0;
        while (iterator.Next())
        {
            // Stops the test on a surplus row before the report is indexed past its end; the count
            // after the loop catches a walk that ends too early.
            ASSERT_LT(row, report.features.size());
            EXPECT_EQ(SU::WideToUtf8(feature->GetAttributeValue(1)->GetString()),
                      report.features[row].fields["name"].value);
            EXPECT_NE(feature->GetAttributeValue(0)->GetGeometry(), nullptr);
            EXPECT_EQ(feature->GetAttributeValue(1)->GetGeometry(), nullptr);
            // Asking a text value for a number or a geometry is not an error: names such as "a
            // line" give 0, and the geometry is null.
            EXPECT_EQ(feature->GetAttributeValue(1)->GetInt(), 0);
            ++row;
        }
        EXPECT_EQ(row, report.features.size());
    }
    EXPECT_TRUE(session.TearDown());
}

TEST(FeatureAccess, ATableWithoutRowsYieldsNone)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "none.tab";
    // No n in the source exceeds 100, so ogr2ogr writes a table with columns but no rows. It must
    // still open, and the very first Next must report the end.
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kPointsGeoJson, tab, "-where \"n > 100\""));
    LiveCheck live;
    TableSession session;
    Tarno::KXTable* table = session.Open(W(tab).c_str());
    ASSERT_NE(table, nullptr);
    DASequentialFeatureIterator iterator(table);
    EXPECT_FALSE(iterator.Next());
}

// Reads a mixed table, checks which rows survive and in what form, then repeats the call on a
// table that does not exist.
TEST(FeatureReaders, LinesBecomePolylinesAndOtherRowsAreSkipped)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "lines.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kLinesGeoJson, tab, "-a_srs EPSG:32633"));
    LiveCheck live;
    AnalysisUtils::FeatureSet set;
    // The style library must be started before each call, and a new change manager passed in,
    // because the reader ends the one and deletes the other. That is why the second call below
    // sets both up again.
    Tarno::StyleInit();
    ASSERT_TRUE(AnalysisUtils::ReadLinesFromTable(W(tab).c_str(), set, Tarno::KXChangeManager::Create()));
    // Rows 1, 3 and 5 remain in table order. Index 0 is thus the two-vertex line, now held as a
    // polyline, index 1 the three-vertex line and index 2 the one with two parts.
    ASSERT_EQ(set.objects.size(), 3u);
    for (Tarno::GeoObject* object : set.objects)
        EXPECT_EQ(object->GetType(), Tarno::GeoObject::Polyline);
    EXPECT_EQ(set.objects[0]->GetPointCount(0), 2);
    // Compared with the numbers in the GeoJSON, not with a value read back from the table, so the
    // tolerance leaves room for rounding when the table was written.
    EXPECT_NEAR(set.objects[0]->GetLineEnd().x, 500100.5, 1e-4);
    EXPECT_NEAR(set.objects[0]->GetLineEnd().y, 6000200.25, 1e-4);
    EXPECT_EQ(set.objects[1]->GetPointCount(0), 3);
    EXPECT_EQ(set.objects[2]->GetPartCount(), 2);
    ASSERT_NE(set.coordSys, nullptr);
    std::u16string clause(set.coordSysClause);
    // The same system can be spelled in several ways, so the clauses are compared by meaning.
    // EPSG:32633 is UTM zone 33 north: central meridian 15, scale 0.9996, false easting 500000.
    EXPECT_TRUE(AreCoordSysClausesEquivalent(
        SU::WideToUtf8(clause), "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0"))
        << SU::WideToUtf8(clause);

    // A missing table still ends the style library and deletes the manager it was given.
    AnalysisUtils::FeatureSet none;
    Tarno::StyleInit();
    EXPECT_FALSE(AnalysisUtils::ReadLinesFromTable(W(folder / "missing.tab").c_str(), none,
                                                   Tarno::KXChangeManager::Create()));
}

TEST(FeatureReaders, PointsWithAndWithoutTheExtent)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "points.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kPointsGeoJson, tab, "-a_srs EPSG:4326"));
    LiveCheck live;
    struct Case
    {
        bool useExtent;
        double x1, y1, x2, y2;
        // Row ids count from 1 and keep their gaps: without an extent the ids are 1, 3, 4, since
        // row 2 is a line.
        std::vector<int32_t> rowIds;
    };
    // The first case passes an all-zero rectangle that must be ignored because the extent is off.
    // The last holds no point at all, which still counts as a successful read with an empty set.
    const Case cases[] = {{false, 0, 0, 0, 0, {1, 3, 4}},
                          {true, 10.0, 50.0, 11.0, 51.0, {1, 4}},
                          {true, 30.0, 30.0, 31.0, 31.0, {}}};
    for (const Case& c : cases)
    {
        AnalysisUtils::FeatureSet set;
        ASSERT_TRUE(
            AnalysisUtils::ReadPointsFromTable(W(tab).c_str(), c.x1, c.y1, c.x2, c.y2, c.useExtent, set));
        std::vector<int32_t> ids;
        for (const auto& point : set.points)
            ids.push_back(point.rowId);
        EXPECT_EQ(ids, c.rowIds);
        // The clause is filled even when no point lies in the extent. Unlike the lines reader,
        // this one leaves the coordSys pointer null.
        EXPECT_EQ(std::u16string(set.coordSysClause), u"CoordSys Earth Projection 1, 104");
        EXPECT_EQ(set.coordSys, nullptr);
        if (!c.useExtent)
        {
            ASSERT_EQ(set.points.size(), 3u);
            // Index 1 is the second point kept, which is row 3 of the table.
            EXPECT_NEAR(set.points[1].x, 12.125, 1e-6);
            EXPECT_NEAR(set.points[1].y, 52.5, 1e-6);
        }
    }
    AnalysisUtils::FeatureSet none;
    EXPECT_FALSE(
        AnalysisUtils::ReadPointsFromTable(W(folder / "missing.tab").c_str(), 0, 0, 1, 1, true, none));
}

TEST(FeatureReaders, PolygonPathsVisitEveryRingAndReturnToTheStart)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "regions.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kPolygonsGeoJson, tab));
    LiveCheck live;
    char16_t clause[256];
    std::vector<AnalysisUtils::PolygonVertices> polygons;
    std::vector<AnalysisUtils::DoubleRect> rectangles;
    ASSERT_TRUE(AnalysisUtils::ReadPolygonsFromTable(W(tab).c_str(), clause, polygons, rectangles));
    ASSERT_EQ(polygons.size(), 2u);
    ASSERT_EQ(rectangles.size(), 2u);
    // featureIndex counts the regions kept, from 0, and not the table's rows: the second region is
    // row 3 but has index 1, as the point between them is skipped.
    EXPECT_EQ(polygons[0].featureIndex, 0);
    EXPECT_EQ(polygons[1].featureIndex, 1);
    EXPECT_EQ(polygons[1].reserved, 0);
    // Ring 0 (5 points) and its first point; ring 1 (5), its first point, ring 0's first point;
    // ring 2 likewise.
    const auto& path = polygons[0].path;
    // Ring 0 fills places 0 to 5, ring 1 places 6 to 12 and ring 2 places 13 to 19. Each hole ends
    // on ring 0's first point, so the next ring always starts from there.
    ASSERT_EQ(path.size(), 6u + 7u + 7u);
    auto near = [](const AnalysisUtils::VertexPoint& p, double x, double y)
    { return std::fabs(p.x - x) < 1e-3 && std::fabs(p.y - y) < 1e-3; };
    EXPECT_TRUE(near(path[5], path[0].x, path[0].y));
    EXPECT_TRUE(near(path[6 + 5], path[6].x, path[6].y));
    EXPECT_TRUE(near(path[6 + 6], path[0].x, path[0].y));
    EXPECT_TRUE(near(path[13 + 6], path[0].x, path[0].y));
    // The second region spans x 200 to 210 and y 200 to 220; rectangles run parallel to polygons,
    // so its bounds are at the same index.
    EXPECT_NEAR(rectangles[1].x1, 200, 1e-3);
    EXPECT_NEAR(rectangles[1].y2, 220, 1e-3);

    // A table of points only: true, no polygons.
    const std::string points = folder / "points.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "p.geojson", kPointsGeoJson, points, "-where \"n <> 2\""));
    // Both vectors still hold the two regions from the first read and must be emptied for the
    // check below to speak of this call alone.
    polygons.clear();
    rectangles.clear();
    EXPECT_TRUE(AnalysisUtils::ReadPolygonsFromTable(W(points).c_str(), clause, polygons, rectangles));
    EXPECT_TRUE(polygons.empty());
    EXPECT_FALSE(AnalysisUtils::ReadPolygonsFromTable(nullptr, clause, polygons, rectangles));
}

// Makes one set-up step fail at a time on a table that is otherwise readable, and expects the
// reader to report each failure by returning false.
TEST(FeatureReaders, SessionFailuresReturnFalseWithNothingLeftOpen)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "points.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kPointsGeoJson, tab));
    LiveCheck live;
    const Tarno::SessionStep steps[] = {
        Tarno::SessionStep::ChangeManager,    Tarno::SessionStep::Engine,
        Tarno::SessionStep::CommandProcessor, Tarno::SessionStep::MetadataProcessor,
        Tarno::SessionStep::OpenTable,        Tarno::SessionStep::CreateCursor};
    for (Tarno::SessionStep step : steps)
    {
        Tarno::FailSessionStepForTesting(step, 1);
        AnalysisUtils::FeatureSet set;
        // EXPECT rather than ASSERT, so that a failed check still reaches the line that clears the
        // fault and does not leave it armed for later tests.
        EXPECT_FALSE(AnalysisUtils::ReadPointsFromTable(W(tab).c_str(), 0, 0, 100, 100, true, set))
            << static_cast<int>(step);
        Tarno::ClearSessionFaults();
    }
}

TEST(FeatureReaders, AMalformedTableIsRefusedWithoutACrash)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "bad.tab";
    {
        // The block closes the stream, so the text is on disk before the reader opens it. The
        // header announces 9999999 fields, but a single definition follows, with control
        // characters for a name and a width of -4.
        std::ofstream out(tab, std::ios::binary);
        out << "!table\n!version 300\nDefinition Table\n  Type NATIVE\n  Fields 9999999\n    \x01\x02 Char "
               "(-4) ;\n";
    }
    // The data file is 37 bytes of 0xFF; the temporary stream closes at the end of the statement.
    std::ofstream(folder / "bad.dat", std::ios::binary) << std::string(37, '\xff');
    LiveCheck live;
    AnalysisUtils::FeatureSet set;
    EXPECT_FALSE(AnalysisUtils::ReadPointsFromTable(W(tab).c_str(), 0, 0, 1, 1, false, set));
    char16_t clause[256];
    std::vector<AnalysisUtils::PolygonVertices> polygons;
    std::vector<AnalysisUtils::DoubleRect> rectangles;
    EXPECT_FALSE(AnalysisUtils::ReadPolygonsFromTable(W(tab).c_str(), clause, polygons, rectangles));
}

TEST(FeatureAccess, LongTextsAreCutToTheValueBuffer)
{
    Tarno::AllType value;
    ASSERT_TRUE(value.SetString(std::u16string(1500, u'x'), 1, 0));
    // The adapter is given the address of a local value, so it must not free it. Of the 1500
    // characters set, 1023 come back.
    DAAttributeValue adapter(&value);
    EXPECT_EQ(adapter.GetString().size(), 1023u);
    // An adapter over no value answers with neutral results, an empty text, zero and a null
    // geometry, instead of dereferencing the null pointer.
    DAAttributeValue none(nullptr);
    EXPECT_EQ(none.GetString(), u"");
    EXPECT_EQ(none.GetDouble(), 0.0);
    EXPECT_EQ(none.GetGeometry(), nullptr);
}

TEST(TableSessionSetUp, EveryEngineButTheVectorOutputsGetsAConverter)
{
    LiveCheck live;
    {
        // The block ends the first session before the second one, with other options, is created.
        TableSession session;
        ASSERT_TRUE(session.IsReady());
        Tarno::ProjectionAliasConverterCallback* converter =
            session.GetEngine()->GetProjectionAliasConverterCallback();
        ASSERT_NE(converter, nullptr);
        std::u16string clause;
        // Text that is not WKT is refused, and the output string stays empty.
        EXPECT_FALSE(converter->AliasToClause(u"not WKT", clause));
        EXPECT_TRUE(clause.empty());
        EXPECT_NE(session.GetEngine()->GetMetadataProcessor(), nullptr);
        EXPECT_NE(session.GetEngine()->GetExpressionProcessor(), nullptr);
    }
    TableSession::Options options;
    // Turning the converter off must not keep the session from becoming ready; the engine simply
    // has no callback set.
    options.withAliasConverter = false;
    TableSession session(options);
    ASSERT_TRUE(session.IsReady());
    EXPECT_EQ(session.GetEngine()->GetProjectionAliasConverterCallback(), nullptr);
}
