// The table framework on OGR: sessions and their failure hook, reading tables that ogr2ogr made
// (compared with ogrinfo), writing tables that ogrinfo reads back, names, styles and filters.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/FrameworkSession.h"
#include "host/framework/Geometry.h"
#include "host/framework/Styles.h"
#include "host/framework/TabDriver.h"
#include "host/framework/Tables.h"
#include "host_framework/TableTestSupport.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

using namespace Tarno;
namespace SU = VORT::StringUtils;

namespace
{

// The five features cover a polygon with a hole, a two-vertex line, a four-vertex line, a point
// and a two-part multipolygon, in the order the reading test lists its expected kinds. The counts
// are 7, -3, 0, 12 and 5, so a `count > 1000` condition selects nothing. Two names carry letters
// outside ASCII, both of which CP1252 can hold.
const char* kMixedGeoJson = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Zoë","count":7,"ratio":1.25,"day":"2021-03-04"},
 "geometry":{"type":"Polygon","coordinates":[[[0,0],[10,0],[10,10],[0,10],[0,0]],[[2,2],[4,2],[4,4],[2,4],[2,2]]]}},
{"type":"Feature","properties":{"name":"line","count":-3,"ratio":2.5,"day":"2020-12-31"},
 "geometry":{"type":"LineString","coordinates":[[0,0],[5,5]]}},
{"type":"Feature","properties":{"name":"polyline","count":0,"ratio":-0.125,"day":"1999-01-01"},
 "geometry":{"type":"LineString","coordinates":[[1,1],[2,3],[4,4],[6,1]]}},
{"type":"Feature","properties":{"name":"point é","count":12,"ratio":1e-3,"day":"2000-02-29"},
 "geometry":{"type":"Point","coordinates":[3.5,-2.25]}},
{"type":"Feature","properties":{"name":"multi","count":5,"ratio":3,"day":"2001-01-01"},
 "geometry":{"type":"MultiPolygon","coordinates":[[[[20,20],[30,20],[30,30],[20,20]]],[[[40,40],[50,40],[50,50],[40,40]]]]}}
]})";

using kxtest::Session;

// The point tables the writing tests make: an object column, then `columns`, in the system of
// `clause`, with bounds (10, 50) - (11, 51) given up front.
void DescribePointTable(KXTableMetadata& metadata, const std::u16string& clause,
                        std::initializer_list<KXColumnInfo> columns)
{
    // The clause goes both to the table and to its object column, so the two agree. Column 0 is
    // taken by the object, which is why callers number their own columns from 1 and put the object
    // in `holders[0]`.
    metadata.SetCoordSysClause(clause);
    metadata.addColumn(KXColumnInfo(0, u"Obj", ColumnObject, 0, nullptr, clause, false));
    for (const KXColumnInfo& column : columns)
        metadata.addColumn(column);
    LongRect bounds;
    // The corners are given as x1, y1, x2, y2. Callers keep their points inside: x is 10 plus at
    // most 0.999, and y is at most 50.5. A point at x = 11.5 is the one deliberate exception, used
    // to have a row refused.
    SetRect(bounds, 10.0, 50.0, 11.0, 51.0);
    metadata.SetObjectBounds(bounds);
}

std::string Utf8(const std::u16string& text)
{
    return SU::WideToUtf8(text);
}

} // namespace

// Each step of opening a session is made to fail in turn. The session must then report that it is
// not usable and give back what it had made up to that step, as the live object count and the
// style count show.
TEST(TableFramework, SessionStepsCanBeMadeToFailAndLeaveNothingBehind)
{
    // The count is compared with its value at the start rather than with zero, so objects that
    // live outside the sessions do not disturb the check.
    uint32_t before = InstanceData::GetLiveObjectCount();
    const SessionStep steps[] = {SessionStep::ChangeManager, SessionStep::Engine,
                                 SessionStep::CommandProcessor, SessionStep::MetadataProcessor,
                                 SessionStep::ExpressionProcessor};
    for (SessionStep step : steps)
    {
        // A count of 1 makes the first call of the step fail, so the fault strikes while the
        // session below is being opened.
        FailSessionStepForTesting(step, 1);
        {
            // The inner scope ends the half-opened session before the counts are read; checked
            // inside it, they would still include what the session holds.
            Session session;
            EXPECT_FALSE(session.ok) << static_cast<int>(step);
        }
        // Disarms the hook even if the step was not reached, so a leftover fault cannot strike in
        // the next round.
        ClearSessionFaults();
        EXPECT_EQ(InstanceData::GetLiveObjectCount(), before);
        EXPECT_EQ(GetStyleInitCount(), 0);
    }
    // After five failed openings a session opens normally, which shows that neither an armed fault
    // nor half-made state was left behind.
    Session session;
    EXPECT_TRUE(session.ok);
}

TEST(TableFramework, FaultHookCountsCalls)
{
    // The count says which call fails: with 2, the first call passes, the second fails and the
    // third passes again, since a fault without the third argument strikes once.
    FailSessionStepForTesting(SessionStep::InsertRow, 2);
    EXPECT_FALSE(SessionStepFails(SessionStep::InsertRow));
    EXPECT_TRUE(SessionStepFails(SessionStep::InsertRow));
    EXPECT_FALSE(SessionStepFails(SessionStep::InsertRow));
    // With true as the third argument the fault stays on from the counted call onwards, so with a
    // count of 1 the first and the second call both fail. Only clearing ends it.
    FailSessionStepForTesting(SessionStep::InsertRow, 1, true);
    EXPECT_TRUE(SessionStepFails(SessionStep::InsertRow));
    EXPECT_TRUE(SessionStepFails(SessionStep::InsertRow));
    // The armed fault outlives the call that set it and would reach sessions opened by later
    // tests, so it has to be cleared before the test ends.
    ClearSessionFaults();
    EXPECT_FALSE(SessionStepFails(SessionStep::InsertRow));
}

TEST(TableFramework, ReadsTablesMadeByOgr2ogrAsOgrinfoShowsThem)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "mixed.tab";
    // The encoding option decides the character set written into the table's header, which the
    // charset check below expects to read as 10.
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kMixedGeoJson, tab, "-lco ENCODING=CP1252"));
    // ogrinfo's report is the independent reading. Row ids and field values below are compared
    // with it and not with the GeoJSON, so changes ogr2ogr makes while converting do not count as
    // errors.
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(tab);
    ASSERT_EQ(report.features.size(), 5u);

    Session session;
    ASSERT_TRUE(session.ok);
    KXTable* table = OpenTabFile(session.processor, SU::Utf8ToWide(tab).c_str(), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    // The object column comes first, followed by the four properties in the order of the GeoJSON:
    // name, count, ratio and day.
    ASSERT_EQ(table->GetColumnCount(), 5);
    EXPECT_EQ(table->GetColumnInfo(0)->GetName(), u"Obj");
    EXPECT_EQ(table->GetColumnInfo(0)->type, ColumnObject);
    EXPECT_EQ(table->GetColumnInfo(1)->type, ColumnChar);
    EXPECT_EQ(table->GetColumnInfo(2)->type, ColumnInteger);
    EXPECT_EQ(table->GetColumnInfo(3)->type, ColumnFloat);
    EXPECT_EQ(table->GetColumnInfo(4)->type, ColumnDate);
    std::u16string charset;
    EXPECT_TRUE(table->GetMetadata()->GetTag(DataAccessMetadataConstants::msk_tagCharset, charset));
    EXPECT_EQ(Str2CS(charset.c_str()), 10);
    KXSpecification specification(table->GetSpecification());
    specification.init(nullptr);
    EXPECT_EQ(specification.datasourceType, u"NATIVE");

    KXTableCursor* cursor = nullptr;
    ASSERT_TRUE(table->CreateCursor(&cursor, 0, 0, nullptr, 0, 0));
    size_t row = 0;
    // The kind follows from the shape and not only from the OGR type: a LineString of two vertices
    // reads as Line, one of four as Polyline. A MultiPolygon reads as a single Region with several
    // parts.
    const int expectedKinds[] = {GeoObject::Region, GeoObject::Line, GeoObject::Polyline, GeoObject::Point,
                                 GeoObject::Region};
    // The loop ends either when Next returns false or when the cursor stands at the end, so it
    // does not depend on which of the two signals the last row. Reading a value at the end would
    // not be a row's value.
    while (cursor->Next() && !cursor->IsAtEnd())
    {
        // Stops the test before `report.features[row]` is read past its end, should the cursor
        // return more rows than ogrinfo did.
        ASSERT_LT(row, report.features.size());
        const kxtest::OgrFeature& expected = report.features[row];
        EXPECT_EQ(cursor->GetRowId().GetText(), SU::Utf8ToWide(std::to_string(expected.fid)));
        // Starts at 1 because column 0 holds the object, which is checked separately below. Fields
        // are looked up by name, so the comparison does not rest on ogrinfo listing them in the
        // table's order.
        for (int column = 1; column < cursor->GetColumnCount(); ++column)
        {
            std::string name = Utf8(cursor->GetColumnInfo(column)->GetName());
            ASSERT_TRUE(expected.fields.count(name)) << name;
            const kxtest::OgrField& field = expected.fields.at(name);
            AllType* value = cursor->GetValue(column);
            ASSERT_NE(value, nullptr);
            // Numbers are compared as numbers because their texts may differ: 1e-3 in the source
            // may be shown as 0.001. What is left, names and dates, is compared as text, so a date
            // must read exactly as ogrinfo prints it.
            if (field.type == "Real")
            {
                double number = 0;
                ASSERT_TRUE(value->GetDouble(&number, 0, 0));
                EXPECT_DOUBLE_EQ(number, std::stod(field.value)) << name;
            }
            else if (field.type == "Integer")
            {
                int number = 0;
                ASSERT_TRUE(value->GetInt(&number, 0));
                EXPECT_EQ(number, std::stoi(field.value)) << name;
            }
            else
                EXPECT_EQ(Utf8(value->GetText()), field.value) << name;
        }
        AllType holder;
        ASSERT_TRUE(cursor->GetValueInto(0, holder));
        // The object is reached through the holder and is not destroyed here, so `holder` has to
        // stay alive while `object` is used.
        const GeoObject* object = holder.GetGeoObject(0);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetType(), expectedKinds[row]) << expected.geometry;
        ++row;
    }
    // The loop also ends when a read stops early, so the count of rows is what proves that all
    // five were seen.
    EXPECT_EQ(row, 5u);
    EXPECT_TRUE(cursor->IsAtEnd());
    delete cursor;

    // The holed polygon: two rings in OGR's order; the multi-polygon: one ring per polygon.
    ASSERT_TRUE(table->CreateCursor(&cursor, 0, 0, nullptr, 0, 0));
    // Only the first row is needed, the polygon with the hole.
    ASSERT_TRUE(cursor->Next());
    AllType first;
    ASSERT_TRUE(cursor->GetValueInto(0, first));
    const GeoObject* region = first.GetGeoObject(0);
    ASSERT_EQ(region->GetPartCount(), 2);
    // Part 0 is the outer ring and part 1 the hole. A ring is counted with its closing vertex, so
    // four corners give 5 points.
    EXPECT_EQ(region->GetPointCount(0), 5);
    LongPoint hole[5];
    ASSERT_EQ(region->GetPoints(1, 0, hole, 5), 5);
    // The table format stores coordinates as scaled integers, so they come back close to, but not
    // exactly at, the source value. The hole starts at (2, 2); a closed ring keeps that start even
    // when its direction is reversed.
    EXPECT_NEAR(hole[0].x, 2.0, 1e-4);
    EXPECT_NEAR(hole[0].y, 2.0, 1e-4);
    delete cursor;
    EXPECT_TRUE(table->Close());
}

TEST(TableFramework, ReadsAnEmptyTableAndRefusesMissingOnes)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "empty.tab";
    // The largest count in the data is 12, so no feature passes the condition and ogr2ogr makes a
    // table that has its columns but no rows.
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kMixedGeoJson, tab, "-where \"count > 1000\""));
    Session session;
    KXTable* table = OpenTabFile(session.processor, SU::Utf8ToWide(tab).c_str(), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    KXTableCursor* cursor = nullptr;
    ASSERT_TRUE(table->CreateCursor(&cursor, 0, 0, nullptr, 0, 0));
    // Creating a cursor on an empty table succeeds; the first Next already returns false.
    EXPECT_FALSE(cursor->Next());
    delete cursor;
    LongRect bounds;
    // Without any object there is no extent to report, so the call returns false and callers must
    // not use the rectangle.
    EXPECT_FALSE(table->GetBounds(3, &bounds));
    // A path without a table gives a null pointer, so callers check the pointer before they use
    // the table.
    EXPECT_EQ(OpenTabFile(session.processor, SU::Utf8ToWide(folder / "none.tab").c_str(), nullptr, nullptr),
              nullptr);
}

TEST(TableFramework, FilterKeepsRowsWhoseObjectMeetsTheRectangle)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "mixed.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kMixedGeoJson, tab));
    Session session;
    KXTable* table = OpenTabFile(session.processor, SU::Utf8ToWide(tab).c_str(), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    struct Case
    {
        LongRect rect;
        std::vector<std::string> names;
    };
    // The point at (3.5, -2.25) lies inside the first rectangle. The second rectangle meets only
    // the second polygon of the multipolygon, the triangle (40,40), (50,40), (50,50), so a match
    // in any part has to count. The third lies beyond all the data and gives no rows.
    const Case cases[] = {{{3.0, -3.0, 4.0, -2.0}, {"point é"}},
                          {{45.0, 45.0, 46.0, 46.0}, {"multi"}},
                          {{100, 100, 101, 101}, {}}};
    for (const Case& c : cases)
    {
        // The column is named "Obj" but is looked up as "obj", so the lookup has to ignore case.
        std::unique_ptr<ColumnExprPacket> column(table->CreateColumnExprPacket(table->FindColumn(u"obj")));
        ASSERT_TRUE(column);
        GeoObject* rectangle = GeoObject::Create(GeoObject::Rect, c.rect, 0, 0);
        AllType* value = CreateAllType(rectangle, table->GetCoordSysClause(), 0);
        // The packet is built from a raw pointer while `column` keeps ownership. `filter` is
        // declared after `column` and is therefore destroyed before it, so the column packet
        // outlives the filter made from it.
        std::unique_ptr<ExprPacket> filter(CreateOperatorExprPacket(column.get(), 38, value, 0, true));
        ASSERT_TRUE(filter);
        KXTableCursor* cursor = nullptr;
        ASSERT_TRUE(table->CreateCursor(&cursor, 0, 0, filter.get(), 0, 0));
        std::vector<std::string> names;
        while (cursor->Next() && !cursor->IsAtEnd())
            names.push_back(Utf8(cursor->GetValue(1)->GetText()));
        // The vectors are compared whole, so a missing row, an extra one and a wrong order would
        // each show.
        EXPECT_EQ(names, c.names);
        // The cursor goes first, since its filter was made from `value`, and `value` from
        // `rectangle`; each is freed after the thing that was built on it.
        delete cursor;
        delete value;
        GeoObject::Destroy(rectangle);
    }
    // Any other operator is not a filter.
    std::unique_ptr<ColumnExprPacket> column(table->CreateColumnExprPacket(0));
    // The operand has to fit too: operator 38, accepted above with an object value, gives no
    // packet with the integer 3. Operator 1 with the same integer gives none either.
    AllType number;
    number.SetInt(3);
    EXPECT_EQ(CreateOperatorExprPacket(column.get(), 38, &number, 0, true), nullptr);
    EXPECT_EQ(CreateOperatorExprPacket(column.get(), 1, &number, 0, true), nullptr);
}

namespace
{

// Writes a table of a point, a line, a polyline and a holed region with three value columns.
bool WriteSampleTable(KXDataAccessEngine* engine, const std::u16string& path, const std::u16string& clause,
                      const std::u16string& datasourceType, KXCHARSET charset,
                      const std::u16string& textColumn, double x0, double y0)
{
    KXTableMetadata metadata(datasourceType, path, nullptr, nullptr);
    // Every setter reports failure, and the first one that fails ends the function before the
    // engine is asked for a table, so nothing has to be cleaned up at this point.
    if (!metadata.SetCharset(charset) || !metadata.SetVersions(950, 950, 950) ||
        !metadata.SetTablePath(path) || !metadata.SetDataPath(MakeTableDataPath(path)) ||
        !metadata.SetCoordSysClause(clause))
        return false;
    metadata.addColumn(KXColumnInfo(0, u"Obj", ColumnObject, 0, nullptr, clause, false));
    // The width of 12 covers the longest text written below, "polyline" with 8 characters. The
    // column's name is a parameter so that callers can try names outside ASCII.
    metadata.addColumn(KXColumnInfo(1, textColumn, ColumnChar, 12, nullptr, u"", true));
    metadata.addColumn(KXColumnInfo(2, u"Count", ColumnInteger, 0, nullptr, u"", false));
    metadata.addColumn(KXColumnInfo(3, u"Value", ColumnFloat, 0, nullptr, u"", false));
    // Runs after the last column is added and before the metadata goes to CreateTable, so the
    // table is made from the complete description.
    if (!metadata.updateMetadata())
        return false;
    KXTable* table = nullptr;
    if (!engine->CreateTable(path, metadata, &table) || !table || !WriteTabFile(table))
        return false;
    std::vector<AllType*> holders;
    // One holder per column, in column order. The cursor is given the address of this vector and
    // InsertRow takes the row's values from it, so the vector and its holders must outlive the
    // cursor.
    for (int i = 0; i < table->GetColumnCount(); ++i)
        holders.push_back(CreateAllType());
    KXWriteCursor* cursor = nullptr;
    // From here on a failure is kept in `ok` instead of being returned, so the objects, the
    // cursor, the holders and the table are still released at the end.
    bool ok = table->CreateWriteCursor(&cursor, 7, &holders, nullptr);
    std::vector<GeoObject*> objects;
    // The six decimals let a reader check how exactly a coordinate comes back, here
    // (500000.123456, 6000000.654321) when the origin is (500000, 6000000).
    objects.push_back(GeoObject::Create(LongPoint{x0 + 0.123456, y0 + 0.654321}));
    objects.push_back(GeoObject::Create(LongPoint{x0, y0}, LongPoint{x0 + 100.5, y0 + 200.25}));
    GeoObject* polyline = GeoObject::Create(GeoObject::Polyline);
    LongPoint line[3] = {{x0, y0}, {x0 + 10, y0 + 20}, {x0 + 30, y0 + 5}};
    polyline->InsertPoints(0, 0, line, 3, true, nullptr, 0);
    objects.push_back(polyline);
    GeoObject* region = GeoObject::Create(GeoObject::Region);
    // The rings are given as four corners without repeating the first. The inner ring spans 10 to
    // 20 within the outer one's 0 to 100 on both axes, so as part 1 it reads back as a hole and
    // not as a second polygon.
    LongPoint outer[4] = {{x0, y0}, {x0 + 100, y0}, {x0 + 100, y0 + 100}, {x0, y0 + 100}};
    LongPoint inner[4] = {{x0 + 10, y0 + 10}, {x0 + 20, y0 + 10}, {x0 + 20, y0 + 20}, {x0 + 10, y0 + 20}};
    region->InsertPoints(0, 0, outer, 4, true, nullptr, 0);
    region->InsertPoints(1, 0, inner, 4, true, nullptr, 0);
    objects.push_back(region);
    const char16_t* texts[] = {u"Zoë", u"line", u"polyline", u"region"};
    // Row i holds the integer i * 10 - 5 and the number i * 1.5 + 0.25, so row 0 has -5 and 0.25
    // and row 3 has 25 and 4.75. The first call that fails stops the loop.
    for (size_t i = 0; ok && i < objects.size(); ++i)
    {
        ok = holders[0]->SetGeoObject(objects[i], clause, 1) && holders[1]->SetString(texts[i], 1, 0) &&
             holders[2]->SetInt(static_cast<int>(i) * 10 - 5) && holders[3]->SetDouble(i * 1.5 + 0.25, 4) &&
             cursor->InsertRow(0, true);
    }
    for (GeoObject* object : objects)
        GeoObject::Destroy(object);
    // The cursor is deleted before the holders it reads from, and both before the table is closed.
    delete cursor;
    for (AllType* holder : holders)
        delete holder;
    // Close stands first so that it runs even when a row failed. The result is true only if every
    // row went in and the closing succeeded too.
    return table->Close() && ok;
}

} // namespace

TEST(TableFramework, WritesTablesThatOgrinfoReadsBack)
{
    kxtest::ScratchFolder folder;
    // The upper-case extension is deliberate: the files must keep the case of the name given, so
    // "Out.DAT" exists beside it and "Out.tab" does not, which a case-sensitive file system can
    // tell apart.
    const std::string tab = folder / "Out.TAB";
    // A transverse Mercator with central meridian 15, scale 0.9996 and false easting 500000. That
    // is UTM zone 33 north, since 33 * 6 - 183 = 15, and so it is compared with EPSG 32633 below.
    const std::u16string clause = u"CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0";
    {
        // The session ends with this scope, before ogrinfo reads the files, so what is checked is
        // on disk and does not depend on a session still being open.
        Session session;
        ASSERT_TRUE(WriteSampleTable(session.engine, SU::Utf8ToWide(tab), clause, u"NATIVE", 10, u"Name",
                                     500000.0, 6000000.0));
    }
    EXPECT_TRUE(std::filesystem::exists(tab));
    EXPECT_TRUE(std::filesystem::exists(folder / "Out.DAT"));
    EXPECT_FALSE(std::filesystem::exists(folder / "Out.tab"));
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(tab);
    ASSERT_EQ(report.features.size(), 4u);
    EXPECT_EQ(report.features[0].fieldOrder, (std::vector<std::string>{"Name", "Count", "Value"}));
    EXPECT_EQ(report.features[0].fields["Name"].value, "Zoë");
    // Rows come back in the order they were written: the first has the count 0 * 10 - 5 = -5 and
    // the fourth the value 3 * 1.5 + 0.25 = 4.75.
    EXPECT_EQ(report.features[0].fields["Count"].value, "-5");
    EXPECT_EQ(report.features[3].fields["Value"].value, "4.75");
    EXPECT_EQ(report.features[2].fields["Name"].value, "polyline");

    std::ifstream header(tab);
    std::string first, second, third;
    std::getline(header, first);
    std::getline(header, second);
    std::getline(header, third);
    // The version comes from SetVersions and the charset name from the number 10 passed to the
    // writer. Both are looked for by position, as the second and third line of the header.
    EXPECT_EQ(second, "!version 950");
    EXPECT_EQ(third, "!charset WindowsLatin1");

    // Coordinates come back within 1e-4 of what was written; the holed region keeps its hole.
    GDALDatasetUniquePtr dataset(GDALDataset::Open(tab.c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->GetLayer(0);
    // GetNextFeature hands the feature to the caller, so each goes into a unique_ptr. The four
    // reads follow the order in which the objects were inserted.
    std::unique_ptr<OGRFeature> point(layer->GetNextFeature());
    EXPECT_NEAR(point->GetGeometryRef()->toPoint()->getX(), 500000.123456, 1e-4);
    EXPECT_NEAR(point->GetGeometryRef()->toPoint()->getY(), 6000000.654321, 1e-4);
    std::unique_ptr<OGRFeature> line(layer->GetNextFeature());
    EXPECT_EQ(line->GetGeometryRef()->toLineString()->getNumPoints(), 2);
    // Vertex 1 is the end of the line, at 500000 + 100.5.
    EXPECT_NEAR(line->GetGeometryRef()->toLineString()->getX(1), 500100.5, 1e-4);
    std::unique_ptr<OGRFeature> polyline(layer->GetNextFeature());
    EXPECT_EQ(polyline->GetGeometryRef()->toLineString()->getNumPoints(), 3);
    std::unique_ptr<OGRFeature> region(layer->GetNextFeature());
    ASSERT_EQ(wkbFlatten(region->GetGeometryRef()->getGeometryType()), wkbPolygon);
    EXPECT_EQ(region->GetGeometryRef()->toPolygon()->getNumInteriorRings(), 1);
    // Closes OGR's dataset before the same files are opened again by the checks below.
    dataset.reset();
    kxtest::ExpectSameSystem(tab, 32633, 500000.0, 6000000.0);

    // The framework reads its own table back through the exact name it was given.
    Session session;
    KXTable* table = OpenTabFile(session.processor, SU::Utf8ToWide(tab).c_str(), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->GetCoordSysClause().empty());
    LongRect bounds;
    ASSERT_TRUE(table->GetBounds(3, &bounds));
    // The left edge is the x0 that the line, the polyline and the region share. The top is the
    // line's end at 6000000 + 200.25, which reaches above the region's 100.
    EXPECT_NEAR(bounds.x1, 500000.0, 1e-4);
    EXPECT_NEAR(bounds.y2, 6000200.25, 1e-4);
    EXPECT_EQ(table->GetRowCount(), 4);
}

TEST(TableFramework, ExtendedTablesKeepUtf8NamesAndValues)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "wide.tab";
    {
        Session session;
        // The name "Näme_Ω" contains an omega, which CP1252 lacks, so it can survive only if the
        // table is written with the extended type and the character set passed here.
        ASSERT_TRUE(WriteSampleTable(session.engine, SU::Utf8ToWide(tab),
                                     std::u16string(u"CoordSys Earth Projection 1, 104"), u"NATIVEX", 57,
                                     u"Näme_Ω", 10.0, 50.0));
    }
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(tab);
    ASSERT_EQ(report.features.size(), 4u);
    EXPECT_EQ(report.features[0].fieldOrder.front(), "Näme_Ω");
    EXPECT_EQ(report.features[0].fields["Näme_Ω"].value, "Zoë");
    Session session;
    KXTable* table = OpenTabFile(session.processor, SU::Utf8ToWide(tab).c_str(), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    KXSpecification specification(table->GetSpecification());
    specification.init(nullptr);
    // The type has to be recognised from the files alone, because the session that wrote the table
    // is gone.
    EXPECT_EQ(specification.datasourceType, u"NATIVEX");
    EXPECT_EQ(table->GetColumnInfo(1)->GetName(), u"Näme_Ω");
    kxtest::ExpectSameSystem(tab, 4326, 10.0, 50.0);
}

TEST(TableFramework, TableThatCannotBeWrittenWholeLeavesThePriorTable)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "kept.tab";
    const std::u16string clause = u"CoordSys Earth Projection 1, 104";
    {
        Session session;
        ASSERT_TRUE(WriteSampleTable(session.engine, SU::Utf8ToWide(tab), clause, u"NATIVE", 10, u"Name",
                                     10.0, 50.0));
    }
    // Maps each file name to all of its bytes. Comparing two snapshots therefore shows a changed
    // file, a missing one and a leftover one alike.
    auto snapshot = [&]()
    {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
        {
            std::ifstream in(e.path(), std::ios::binary);
            files[e.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    };
    const auto before = snapshot();
    // The prior table consists of four files: the .tab header with its data, map and index files.
    // The check makes sure there is a whole table to lose before the failing write starts.
    ASSERT_EQ(before.size(), 4u);
    // A second table over it, written by a process whose files may not grow past a few hundred
    // bytes: the writes fail as on a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Crossing the size limit raises SIGXFSZ, which ends a process by default. With the signal
        // ignored, the write itself fails with an error, and that is the path the table code has
        // to handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{300, 300};
        setrlimit(RLIMIT_FSIZE, &limit);
        Session session;
        const bool written = WriteSampleTable(session.engine, SU::Utf8ToWide(tab), clause, u"NATIVE", 10,
                                              u"Other", 20.0, 60.0);
        // _exit leaves at once, without the exit handlers and buffers copied from the parent, and
        // keeps the child from running on into the rest of the test. 0 means that the table was
        // refused, as expected.
        _exit(written ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status, so a crash cannot pass for a refused table.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as written";
    EXPECT_EQ(snapshot(), before);
}

// Every column type a new table writes keeps its values, and an empty holder leaves its field
// unset, across the many rows the table keeps on disk until it is closed, and as many rows
// written as they come to a table made with the bounds of its objects (compared with OGR).
TEST(TableFramework, EveryColumnTypeKeepsItsValuesAndEmptiesAcrossManyRows)
{
    for (const bool bounded : {false, true})
    {
        SCOPED_TRACE(bounded ? "bounds given up front" : "bounds from the rows");
        kxtest::ScratchFolder folder;
        const std::string tab = folder / "types.tab";
        const std::u16string clause = u"CoordSys Earth Projection 1, 104";
        constexpr int kRows = 3000;
        {
            Session session;
            KXTableMetadata metadata(u"NATIVE", SU::Utf8ToWide(tab), nullptr, nullptr);
            metadata.SetCoordSysClause(clause);
            if (bounded)
            {
                LongRect bounds;
                // The points lie on the line y = 50, so the bounds have no height. With 3000 rows
                // x runs up to 13, while the last point, in row 2998, lies at 12.998.
                SetRect(bounds, 10.0, 50.0, 10.0 + kRows * 1e-3, 50.0);
                metadata.SetObjectBounds(bounds);
            }
            KXColumnInfo decimal(5, u"Dec", ColumnDecimal, 10, nullptr, u"", false);
            // Precision is a field and not a constructor argument, so this column is built before
            // the list. Three decimals hold every multiple of 0.125 exactly, which lets the check
            // below expect the value unrounded.
            decimal.precision = 3;
            for (const KXColumnInfo& column :
                 {KXColumnInfo(0, u"Obj", ColumnObject, 0, nullptr, clause, false),
                  KXColumnInfo(1, u"Text", ColumnChar, 10, nullptr, u"", true),
                  KXColumnInfo(2, u"Int", ColumnInteger, 0, nullptr, u"", false),
                  KXColumnInfo(3, u"Small", ColumnSmallInt, 0, nullptr, u"", false),
                  KXColumnInfo(4, u"Real", ColumnFloat, 0, nullptr, u"", false), decimal,
                  KXColumnInfo(6, u"Day", ColumnDate, 0, nullptr, u"", false),
                  KXColumnInfo(7, u"Clock", ColumnTime, 0, nullptr, u"", false),
                  KXColumnInfo(8, u"Moment", ColumnDateTime, 0, nullptr, u"", false)})
                metadata.addColumn(column);
            KXTable* table = nullptr;
            ASSERT_TRUE(metadata.updateMetadata() &&
                        session.engine->CreateTable(SU::Utf8ToWide(tab), metadata, &table));
            std::vector<AllType*> holders;
            for (int i = 0; i < 9; ++i)
                holders.push_back(CreateAllType());
            KXWriteCursor* cursor = nullptr;
            ASSERT_TRUE(table->CreateWriteCursor(&cursor, 7, &holders, nullptr));
            for (int r = 0; r < kRows; ++r)
            {
                // The same holders serve every row. Without clearing them, an empty row would be
                // written with the values of the row before it.
                for (AllType* holder : holders)
                    holder->Clear();
                if (r % 3 != 2) // every third row is empty
                {
                    GeoObject* point = GeoObject::Create(LongPoint{10.0 + r * 1e-3, 50.0});
                    ASSERT_TRUE(holders[0]->SetGeoObject(point, clause, 1));
                    // The point is destroyed before InsertRow reads the holder, so the holder must
                    // be able to keep the object without it.
                    GeoObject::Destroy(point);
                    // The values test the range of each type: the integers reach 2998 * 1000 - 7 =
                    // 2,997,993, too much for 16 bits, the small ones stay below 300, and r / 7.0
                    // mostly has no short decimal form, so it shows any rounding.
                    ASSERT_TRUE(holders[1]->SetString(u"row " + SU::Utf8ToWide(std::to_string(r)), 1, 0) &&
                                holders[2]->SetInt(r * 1000 - 7) && holders[3]->SetInt(r % 300) &&
                                holders[4]->SetDouble(r / 7.0, 4) && holders[5]->SetDouble(r * 0.125, 4) &&
                                holders[6]->SetString(u"2021/03/04", 1, 0) &&
                                holders[7]->SetString(u"12:34:56", 1, 0) &&
                                holders[8]->SetString(u"2020/12/31 23:59:58", 1, 0));
                }
                ASSERT_TRUE(cursor->InsertRow(0, true));
            }
            // The empty rows count as rows, and the count is already right before the table is
            // closed.
            EXPECT_EQ(table->GetRowCount(), kRows);
            delete cursor;
            for (AllType* holder : holders)
                delete holder;
            ASSERT_TRUE(table->Close());
        }
        GDALDatasetUniquePtr dataset(GDALDataset::Open(tab.c_str(), GDAL_OF_VECTOR));
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->GetLayer(0);
        // Rows without an object or values must still be there as features; dropping them would
        // give 2000 instead of 3000.
        ASSERT_EQ(layer->GetFeatureCount(), kRows);
        int r = 0;
        for (auto& feature : *layer)
        {
            SCOPED_TRACE(r);
            if (r % 3 == 2)
            {
                // The format stores an unset field as an empty text or a zero.
                EXPECT_EQ(feature->GetGeometryRef(), nullptr);
                for (const char* field : {"Text", "Day", "Clock", "Moment"})
                    EXPECT_EQ(std::string(feature->GetFieldAsString(field)), "") << field;
                for (const char* field : {"Int", "Small", "Real", "Dec"})
                    EXPECT_EQ(feature->GetFieldAsDouble(field), 0.0) << field;
            }
            else
            {
                ASSERT_NE(feature->GetGeometryRef(), nullptr);
                EXPECT_NEAR(feature->GetGeometryRef()->toPoint()->getX(), 10.0 + r * 1e-3, 1e-6);
                EXPECT_EQ(std::string(feature->GetFieldAsString("Text")), "row " + std::to_string(r));
                EXPECT_EQ(feature->GetFieldAsInteger("Int"), r * 1000 - 7);
                EXPECT_EQ(feature->GetFieldAsInteger("Small"), r % 300);
                EXPECT_DOUBLE_EQ(feature->GetFieldAsDouble("Real"), r / 7.0);
                EXPECT_DOUBLE_EQ(feature->GetFieldAsDouble("Dec"), r * 0.125);
                EXPECT_EQ(std::string(feature->GetFieldAsString("Day")), "2021/03/04");
                EXPECT_EQ(std::string(feature->GetFieldAsString("Clock")), "12:34:56");
                EXPECT_EQ(std::string(feature->GetFieldAsString("Moment")), "2020/12/31 23:59:58");
            }
            ++r;
        }
        EXPECT_EQ(r, kRows);
        // Counts whatever is in the folder after closing, so a temporary file or folder left
        // beside the table would fail the test.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                                std::filesystem::directory_iterator()),
                  4)
            << "the table's files and nothing else";
    }
}

// A table made with the bounds of its objects writes its rows as they come, in a hidden folder of
// its own beside the final files: a row whose object leaves the bounds is refused and so is the
// table; a table discarded, or one whose disk fills up among its rows, leaves the table that was at
// the path and nothing else.
TEST(TableFramework, TableWithBoundsGivenUpFrontIsWholeOrAbsent)
{
    kxtest::ScratchFolder folder;
    const std::u16string clause = u"CoordSys Earth Projection 1, 104";
    const std::string tab = folder / "kept.tab";
    {
        Session session;
        ASSERT_TRUE(WriteSampleTable(session.engine, SU::Utf8ToWide(tab), clause, u"NATIVE", 10, u"Name",
                                     10.0, 50.0));
    }
    auto snapshot = [&]()
    {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
        {
            std::ifstream in(e.path(), std::ios::binary);
            files[e.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    };
    // Taken once, before any of the six attempts. Every attempt must leave the folder exactly like
    // this, so the prior table also serves the next case.
    const auto before = snapshot();
    ASSERT_EQ(before.size(), 4u);

    enum class End
    {
        OutsideRow,
        Discarded,
        FullDisk
    };
    // Each ending is tried with rows written to disk and with rows kept in memory first, since the
    // failure is met at different moments in the two ways.
    for (const End end : {End::OutsideRow, End::Discarded, End::FullDisk})
        for (const bool inMemory : {false, true})
        {
            SCOPED_TRACE(static_cast<int>(end));
            SCOPED_TRACE(inMemory ? "written in memory first" : "written on disk");
            // 0 when the table ended as the case expects, else what went wrong.
            auto write = [&]() -> int
            {
                Session session;
                KXTableMetadata metadata(u"NATIVE", SU::Utf8ToWide(tab), nullptr, nullptr);
                DescribePointTable(metadata, clause,
                                   {KXColumnInfo(1, u"Count", ColumnInteger, 0, nullptr, u"", false)});
                KXTable* table = nullptr;
                if (!metadata.updateMetadata() ||
                    !session.engine->CreateTable(SU::Utf8ToWide(tab), metadata, &table))
                    return 3;
                std::vector<AllType*> holders = {CreateAllType(), CreateAllType()};
                KXWriteCursor* cursor = nullptr;
                if (!table->CreateWriteCursor(&cursor, 7, &holders, nullptr))
                    return 3;
                // The full-disk case needs enough rows to pass its limit of 1 MB; for the other
                // two cases 20,000 are enough to be well into the writing.
                const int rows = end == End::FullDisk ? 200000 : 20000;
                // The expected number has to be given before the first row is inserted; it is what
                // lets the table choose memory over disk.
                if (inMemory)
                    table->ExpectRows(rows);
                // 4 stands for "every row was accepted". That is right for a discarded table and a
                // failure for the row outside the bounds.
                int result = 4;
                for (int r = 0; r < rows; ++r)
                {
                    const bool last = r + 1 == rows;
                    // Only the very last row leaves the bounds, with x = 11.5 against a right edge
                    // of 11, so 19,999 good rows have been taken before the refusal. For all other
                    // rows x repeats from 10 to 10.999 and y rises by 0.001 every thousand rows.
                    const double x = end == End::OutsideRow && last ? 11.5 : 10.0 + (r % 1000) * 1e-3;
                    GeoObject* point = GeoObject::Create(LongPoint{x, 50.0 + (r / 1000) * 1e-3});
                    const bool inserted = holders[0]->SetGeoObject(point, clause, 1) &&
                                          holders[1]->SetInt(r) && cursor->InsertRow(0, true);
                    GeoObject::Destroy(point);
                    if (!inserted)
                    {
                        // Refused: the row outside the bounds, or the row the full disk could not take.
                        result = (end == End::OutsideRow && last) || end == End::FullDisk ? 0 : 5;
                        break;
                    }
                }
                delete cursor;
                for (AllType* holder : holders)
                    delete holder;
                if (end == End::Discarded)
                {
                    // Discard takes the place of Close. The case passes only if all rows went in
                    // before it; a row refused earlier is returned as 5.
                    table->Discard();
                    return result == 4 ? 0 : result;
                }
                // A table that refused a row must refuse to close as well: if Close succeeded
                // here, a table lacking that row would have replaced the prior one.
                if (table->Close())
                    return 1; // reported as written
                // A full disk is seen among the rows or, when OGR's writer is behind, at close.
                return end == End::FullDisk ? 0 : result;
            };
            if (end == End::FullDisk)
            {
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0)
                {
                    signal(SIGXFSZ, SIG_IGN);
                    // The limit is 1,048,576 bytes for any single file, set inside the child so
                    // that it ends with it.
                    rlimit limit{1 << 20, 1 << 20};
                    setrlimit(RLIMIT_FSIZE, &limit);
                    // The lambda's result becomes the exit status, so the parent can check the
                    // same 0 as in the cases that run without a child.
                    _exit(write());
                }
                int status = 0;
                waitpid(child, &status, 0);
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 0);
            }
            else
                EXPECT_EQ(write(), 0);
            // Compared inside EXPECT_TRUE so that a failure prints the short message and not the
            // contents of every file.
            EXPECT_TRUE(snapshot() == before) << "the folder changed";
        }
}

// Rows of a new table wait on disk, not in memory, until it is closed. A writer killed among its
// rows, one whose disk fills up among them (a file-size limit stands for the full disk) and one
// whose disk has room for the rows but not for the table written at close (a small file system)
// each leave the table that was at the path, and nothing else.
TEST(TableFramework, KillOrFullDiskWhileWritingRowsLeavesThePriorTable)
{
    kxtest::ScratchFolder folder;
    const std::u16string clause = u"CoordSys Earth Projection 1, 104";
    // Takes the folder as an argument because two are watched: the scratch folder and, later, the
    // small file system.
    auto snapshot = [](const std::filesystem::path& where)
    {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(where))
        {
            std::ifstream in(e.path(), std::ios::binary);
            files[e.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    };
    auto writePrior = [&](const std::string& tab)
    {
        Session session;
        return WriteSampleTable(session.engine, SU::Utf8ToWide(tab), clause, u"NATIVE", 10, u"Name", 10.0,
                                50.0);
    };

    // The child writes `rows` points (without end when negative) to `tab` under a file-size limit
    // (none when 0), telling the parent through `ready` once it has inserted 20,000 of them; it
    // exits 0 when the table was refused at close, 1 when it was reported as written, 2 when a row
    // was refused.
    auto writer = [&](const std::string& tab, int64_t rows, rlim_t sizeLimit, int ready)
    {
        if (sizeLimit)
        {
            // As the limit applies to every file the process writes, it is set before the session
            // is opened, and the signal is ignored so that a write returns an error instead of
            // ending the child.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{sizeLimit, sizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        Session session;
        KXTableMetadata metadata(u"NATIVE", SU::Utf8ToWide(tab), nullptr, nullptr);
        metadata.SetCoordSysClause(clause);
        metadata.addColumn(KXColumnInfo(0, u"Obj", ColumnObject, 0, nullptr, clause, false));
        metadata.addColumn(KXColumnInfo(1, u"Count", ColumnInteger, 0, nullptr, u"", false));
        KXTable* table = nullptr;
        if (!metadata.updateMetadata() || !session.engine->CreateTable(SU::Utf8ToWide(tab), metadata, &table))
            _exit(3);
        std::vector<AllType*> holders = {CreateAllType(), CreateAllType()};
        KXWriteCursor* cursor = nullptr;
        if (!table->CreateWriteCursor(&cursor, 7, &holders, nullptr))
            _exit(3);
        // With a negative `rows` the loop has no end of its own, so only the parent's kill or a
        // refused row stops it.
        for (int64_t r = 0; rows < 0 || r < rows; ++r)
        {
            GeoObject* point =
                GeoObject::Create(LongPoint{10.0 + (r % 1000) * 1e-3, 50.0 + (r / 1000) * 1e-3});
            const bool inserted = holders[0]->SetGeoObject(point, clause, 1) &&
                                  holders[1]->SetInt(static_cast<int>(r)) && cursor->InsertRow(0, true);
            GeoObject::Destroy(point);
            // After a refused row the table is still closed, to see what Close answers: 2 if it
            // refuses the table as well, 1 if it claims success although a row is missing.
            if (!inserted)
                _exit(table->Close() ? 1 : 2);
            // The byte is sent once, after row 20000 has gone in, so the parent's kill is sure to
            // land among the rows. The `(void)!` drops the result of write without a compiler
            // warning.
            if (r == 20000 && ready >= 0)
                (void)!write(ready, "r", 1);
        }
        // Every path through this lambda ends in _exit, so a child that calls it does not return
        // into the parent's part of the test.
        _exit(table->Close() ? 1 : 0);
    };
    auto exitStatus = [](pid_t child)
    {
        int status = 0;
        waitpid(child, &status, 0);
        // Gives -1 for a child that was ended by a signal, which equals none of the writer's own
        // statuses.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    const std::string tab = folder / "kept.tab";
    ASSERT_TRUE(writePrior(tab));
    const auto before = snapshot(folder.Path());
    ASSERT_EQ(before.size(), 4u);

    // Killed among its rows.
    {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // Each process closes the pipe end it does not use. The parent's closing matters most:
            // while it held the write end open, its read would wait forever for a child that had
            // died early. With it closed, the read returns 0 and `reached` becomes false.
            close(pipeEnds[0]);
            writer(tab, -1, 0, pipeEnds[1]);
        }
        close(pipeEnds[1]);
        char byte = 0;
        const bool reached = read(pipeEnds[0], &byte, 1) == 1;
        close(pipeEnds[0]);
        // SIGKILL cannot be caught, so no destructor or handler tidies up in the child. The folder
        // can be unchanged only if the waiting rows leave nothing visible there in the first
        // place.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(reached) << "the writer never reached its rows";
        // Confirms that the writer was still running when it was killed and had not already ended
        // by itself.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(snapshot(folder.Path()) == before) << "the killed writer changed the folder";
    }
    // The disk fills up among the rows (200,000 rows do not fit in 1 MB): the row that does not
    // fit is refused, and so is the table.
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            writer(tab, 200000, 1 << 20, -1);
        // 2 is the exact status expected: a row was refused and Close refused the table too. A 0
        // would mean that the limit was met only at the end.
        EXPECT_EQ(exitStatus(child), 2);
        EXPECT_TRUE(snapshot(folder.Path()) == before) << "the writer on a full disk changed the folder";
    }
    // Beyond having the same bytes, the prior table must still open and list its four features.
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(tab);
    EXPECT_EQ(report.features.size(), 4u);

    // 20,000 rows (under 800 KB while they wait) fit in a 1000 KB file system, but the table of
    // them does not fit beside them.
    const std::filesystem::path small = folder.Path() / "small";
    std::filesystem::create_directories(small);
    // Mounting needs privileges that many machines do not give. In that case the rest is skipped
    // with a note in the log rather than counted as a failure.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1000k") != 0)
    {
        GTEST_LOG_(INFO) << "no tmpfs mount here: a disk that fills up at close is not shown";
        return;
    }
    const std::string smallTab = (small / "kept.tab").string();
    if (writePrior(smallTab))
    {
        const auto smallBefore = snapshot(small);
        const pid_t child = fork();
        // No file-size limit is set here; the file system itself is what runs out of room. Status
        // 0 then means that all 20,000 rows were accepted and the failure came at Close.
        if (child == 0)
            writer(smallTab, 20000, 0, -1);
        EXPECT_EQ(exitStatus(child), 0) << "the table that did not fit was reported as written";
        EXPECT_TRUE(snapshot(small) == smallBefore) << "the writer on a full disk changed the folder";
    }
    else
        ADD_FAILURE() << "the prior table was not written on the small file system";
    ::umount(small.c_str());
}

// A collection's region is its polygon members, ring for ring as OGR holds them; other members
// do not count.
TEST(TableFramework, CollectionRegionIsItsPolygonMembers)
{
    OGRGeometry* made = nullptr;
    // The two polygons have three rings in all, the second of them a hole. The point and the line
    // stand between the polygons, so members that do not count have to be skipped in the middle
    // and not only at the end.
    const char* wkt = "GEOMETRYCOLLECTION(POLYGON((100 100,140 100,140 130,100 130,100 100),"
                      "(110 110,120 110,120 120,110 110)),POINT(150 160),"
                      "LINESTRING(0 0,1 1,2 0),POLYGON((200 200,210 200,205 215,200 200)))";
    ASSERT_EQ(OGRGeometryFactory::createFromWkt(wkt, nullptr, &made), OGRERR_NONE);
    std::unique_ptr<OGRGeometry> geometry(made);
    // Objects made by the framework are released through GeoObject::Destroy, so it is passed as
    // the deleter. The region from GetRegion is held the same way, as an object of its own that
    // the caller must release.
    std::unique_ptr<GeoObject, void (*)(GeoObject*)> collection(GeoObject::FromOgr(*geometry, ""),
                                                                GeoObject::Destroy);
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->GetType(), GeoObject::Collection);
    EXPECT_TRUE(collection->HasRegion());
    std::unique_ptr<GeoObject, void (*)(GeoObject*)> region(collection->GetRegion(), GeoObject::Destroy);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->GetType(), GeoObject::Region);
    std::vector<const OGRLinearRing*> rings;
    // Collects the expected rings with OGR alone. Walking a polygon yields the outer ring first
    // and then its holes, which is the order the region's parts must follow, giving three parts of
    // 5, 4 and 4 points.
    for (const OGRGeometry* member : *geometry->toGeometryCollection())
        if (wkbFlatten(member->getGeometryType()) == wkbPolygon)
            for (const OGRLinearRing* ring : *member->toPolygon())
                rings.push_back(ring);
    ASSERT_EQ(region->GetPartCount(), int(rings.size()));
    for (int part = 0; part < int(rings.size()); ++part)
    {
        ASSERT_EQ(region->GetPointCount(part), rings[part]->getNumPoints()) << part;
        std::vector<LongPoint> points(rings[part]->getNumPoints());
        ASSERT_EQ(region->GetPoints(part, 0, points.data(), int(points.size())), int(points.size()));
        for (int i = 0; i < rings[part]->getNumPoints(); ++i)
        {
            // The collection was made in memory and not read from a table, so no storage rounding
            // is allowed for.
            EXPECT_DOUBLE_EQ(points[i].x, rings[part]->getX(i)) << part << "," << i;
            EXPECT_DOUBLE_EQ(points[i].y, rings[part]->getY(i)) << part << "," << i;
        }
    }
    // A collection without polygons has no region.
    ASSERT_EQ(OGRGeometryFactory::createFromWkt("GEOMETRYCOLLECTION(POINT(1 2),LINESTRING(0 0,1 1))", nullptr,
                                                &made),
              OGRERR_NONE);
    std::unique_ptr<OGRGeometry> noPolygons(made);
    std::unique_ptr<GeoObject, void (*)(GeoObject*)> bare(GeoObject::FromOgr(*noPolygons, ""),
                                                          GeoObject::Destroy);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->HasRegion());
    // HasRegion and GetRegion have to agree: where the first is false, the second returns null and
    // there is nothing to release.
    EXPECT_EQ(bare->GetRegion(), nullptr);
}

// Two-point lines and cell texts of a table ogr2ogr made, compared with OGR's own reading of the
// same file: a line's ends are OGR's first and last vertices, numbers read as text give back
// OGR's numbers, and a rewound cursor starts again at the first row.
TEST(TableFramework, LineEndsCellTextsAndRewindMatchOgr)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "kinds.tab";
    const char* geojson = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"n":41,"r":-2.375,"s":"a"},
 "geometry":{"type":"Polygon","coordinates":[[[100,100],[140,100],[140,130],[100,130],[100,100]]]}},
{"type":"Feature","properties":{"n":-7,"r":1234.5,"s":"b"},
 "geometry":{"type":"LineString","coordinates":[[3.25,-1.5],[17.75,8.125]]}}
]})";
    ASSERT_TRUE(kxtest::MakeTable(folder / "kinds.geojson", geojson, tab));

    // OGR's reading of the same file.
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(tab.c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->GetLayer(0);
    std::unique_ptr<OGRFeature> ogrFirst(layer->GetNextFeature());
    std::unique_ptr<OGRFeature> ogrSecond(layer->GetNextFeature());
    ASSERT_TRUE(ogrFirst && ogrSecond);
    const OGRLineString* ogrLine = ogrSecond->GetGeometryRef()->toLineString();

    Session session;
    ASSERT_TRUE(session.ok);
    KXTable* table = OpenTabFile(session.processor, SU::Utf8ToWide(tab).c_str(), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    const int n = table->FindColumn(u"n"), r = table->FindColumn(u"r"), s = table->FindColumn(u"s");
    // Column 0 is the object, so a property found in the table has an index above 0.
    ASSERT_GT(n, 0);
    ASSERT_GT(r, 0);
    ASSERT_GT(s, 0);
    KXTableCursor* cursor = nullptr;
    ASSERT_TRUE(table->CreateCursor(&cursor, 0, 0, nullptr, 0, 0));
    ASSERT_TRUE(cursor->Next());
    AllType first;
    ASSERT_TRUE(cursor->GetValueInto(0, first));
    EXPECT_TRUE(first.HoldsObject());
    // Numbers as text give back OGR's numbers; a character cell is its text.
    for (int column : {n, r})
    {
        AllType* value = cursor->GetValue(column);
        ASSERT_NE(value, nullptr);
        EXPECT_FALSE(value->HoldsObject());
        char16_t text[64];
        // The return value is the length of the text without its terminator, and the string below
        // is built from exactly that many characters.
        const int length = value->GetString(text, 64, -1, false);
        ASSERT_GT(length, 0);
        EXPECT_DOUBLE_EQ(std::stod(Utf8(std::u16string(text, size_t(length)))),
                         ogrFirst->GetFieldAsDouble(Utf8(table->GetColumnInfo(column)->GetName()).c_str()));
    }
    EXPECT_EQ(Utf8(cursor->GetValue(s)->GetText()), "a");
    // A text cut to its buffer ends within it.
    char16_t tiny[3] = {u'x', u'x', u'x'};
    EXPECT_EQ(cursor->GetValue(r)->GetString(tiny, 3, -1, false), 2);
    EXPECT_EQ(tiny[2], u'\0');

    ASSERT_TRUE(cursor->Next());
    AllType second;
    ASSERT_TRUE(cursor->GetValueInto(0, second));
    const GeoObject* line = second.GetGeoObject(0);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetType(), GeoObject::Line);
    EXPECT_FALSE(line->HasRegion());
    // Both readers take the coordinates from the same file, so rounding in the stored form affects
    // them alike and a much tighter tolerance than against the GeoJSON is possible.
    EXPECT_NEAR(line->GetLineStart().x, ogrLine->getX(0), 1e-9);
    EXPECT_NEAR(line->GetLineStart().y, ogrLine->getY(0), 1e-9);
    EXPECT_NEAR(line->GetLineEnd().x, ogrLine->getX(ogrLine->getNumPoints() - 1), 1e-9);
    EXPECT_NEAR(line->GetLineEnd().y, ogrLine->getY(ogrLine->getNumPoints() - 1), 1e-9);
    // The table has two rows, so the third step must find none, by whichever of the two signals.
    EXPECT_FALSE(cursor->Next() && !cursor->IsAtEnd());

    // Rewound, the cursor reads the rows again from the first.
    cursor->Rewind();
    // Next is needed after Rewind as well: rewinding places the cursor before the first row, not
    // on it. The end reached above must also have been forgotten.
    ASSERT_TRUE(cursor->Next());
    EXPECT_FALSE(cursor->IsAtEnd());
    EXPECT_EQ(cursor->GetRowId().GetText(), SU::Utf8ToWide(std::to_string(ogrFirst->GetFID())));
    int number = 0;
    ASSERT_TRUE(cursor->GetValue(n)->GetInt(&number, 0));
    EXPECT_EQ(number, 41);
    delete cursor;
    EXPECT_TRUE(table->Close());
}

// A table expected to fit in memory is written there and copied to disk at close: its files hold
// the same bytes as those of a table written on disk. Points of the default symbol go to OGR
// without their style text (its writer gives them that symbol), others with theirs; both read
// back as written, and so does text outside ASCII in the table's character set.
TEST(TableFramework, ATableWrittenInMemoryHasTheBytesOfOneWrittenOnDisk)
{
    kxtest::ScratchFolder folder;
    const std::u16string clause = u"CoordSys Earth Projection 1, 104";
    // Styles are made outside any session here, so the test sets up the style system itself.
    // StyleUnInit at the end balances it; another test expects the count of initialisations to be
    // back at 0.
    StyleInit();
    cSymbol* red = cSymbol::Create(0);
    // The colour's leading FF stands before the red, green and blue bytes, so this is pure red and
    // reads back from OGR as #ff0000.
    red->SetColor(cColor(0xFFFF0000));
    red->SetShape(34);
    red->SetSize(9);
    cSymbol* plain = cSymbol::Create(0); // shape 35, black, 12 points
    cAllStyle* redStyle = cAllStyle::Create(*red);
    cAllStyle* plainStyle = cAllStyle::Create(*plain);
    constexpr int kRows = 3000;
    auto write = [&](const std::string& tab, bool inMemory)
    {
        Session session;
        KXTableMetadata metadata(u"NATIVE", SU::Utf8ToWide(tab), nullptr, nullptr);
        DescribePointTable(metadata, clause,
                           {KXColumnInfo(1, u"Name", ColumnChar, 12, nullptr, u"", false),
                            KXColumnInfo(2, u"Count", ColumnInteger, 0, nullptr, u"", false)});
        KXTable* table = nullptr;
        ASSERT_TRUE(metadata.updateMetadata());
        ASSERT_TRUE(session.engine->CreateTable(SU::Utf8ToWide(tab), metadata, &table));
        // This is the only difference between the two tables; everything else in the lambda must
        // stay the same for both, or the comparison of bytes loses its meaning.
        if (inMemory)
            table->ExpectRows(kRows);
        std::vector<AllType*> holders = {CreateAllType(), CreateAllType(), CreateAllType()};
        KXWriteCursor* cursor = nullptr;
        ASSERT_TRUE(table->CreateWriteCursor(&cursor, 7, &holders, nullptr));
        for (int r = 0; r < kRows; ++r)
        {
            GeoObject* point = GeoObject::Create(LongPoint{10.0 + (r % 100) * 1e-3, 50.0 + (r / 100) * 1e-3});
            // Every third point gets the red symbol and the rest the default one, so points with
            // and without a style text alternate within one table.
            point->SetStyle(r % 3 == 0 ? redStyle : plainStyle);
            ASSERT_TRUE(holders[0]->SetGeoObject(point, clause, 1));
            GeoObject::Destroy(point);
            // Odd rows get a text such as "café 2999", 9 characters within the width of 12; even
            // rows get a plain ASCII one. Both kinds of text therefore reach the file in either
            // way of writing.
            ASSERT_TRUE(holders[1]->SetString(
                r % 2 ? u"caf\u00e9 " + SU::Utf8ToWide(std::to_string(r)) : u"p", 1, 0));
            ASSERT_TRUE(holders[2]->SetInt(r));
            ASSERT_TRUE(cursor->InsertRow(0, true));
        }
        delete cursor;
        for (AllType* holder : holders)
            delete holder;
        EXPECT_TRUE(table->Close());
    };
    // Both tables are called t.tab and differ only in their folder, so a name stored inside the
    // files cannot make their bytes differ.
    const std::filesystem::path disk = folder.Path() / "disk", memory = folder.Path() / "memory";
    std::filesystem::create_directories(disk);
    std::filesystem::create_directories(memory);
    write((disk / "t.tab").string(), false);
    write((memory / "t.tab").string(), true);
    std::size_t compared = 0;
    for (const auto& e : std::filesystem::directory_iterator(disk))
    {
        SCOPED_TRACE(e.path().filename().string());
        // The partner is opened by the same name in the other folder. If it is missing, the check
        // of `b` fails instead of comparing against nothing.
        std::ifstream a(e.path(), std::ios::binary), b(memory / e.path().filename(), std::ios::binary);
        ASSERT_TRUE(b.good());
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>()) ==
                    std::string(std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>()));
        ++compared;
    }
    EXPECT_EQ(compared, 4u); // .tab, .dat, .map, .id
    // The loop walked only the disk folder, so this makes sure that the memory folder has no extra
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(memory), {}), 4);

    GDALDatasetUniquePtr back(GDALDataset::Open((memory / "t.tab").string().c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(back);
    OGRLayer* layer = back->GetLayer(0);
    ASSERT_EQ(layer->GetFeatureCount(), kRows);
    int r = 0;
    for (auto& f : *layer)
    {
        // GetStyleString may return null, which must not be turned into a std::string directly.
        const std::string style = f->GetStyleString() ? f->GetStyleString() : "";
        if (r % 3 == 0)
        {
            EXPECT_NE(style.find("id:\"" + GetTabStyleIdPrefix() + "sym-34"), std::string::npos) << style;
            EXPECT_NE(style.find("c:#ff0000"), std::string::npos) << style;
        }
        else
        {
            EXPECT_NE(style.find("id:\"" + GetTabStyleIdPrefix() + "sym-35"), std::string::npos) << style;
            EXPECT_NE(style.find("c:#000000"), std::string::npos) << style;
            EXPECT_NE(style.find("s:12pt"), std::string::npos) << style;
        }
        EXPECT_EQ(std::string(f->GetFieldAsString(0)), r % 2 ? "caf\xc3\xa9 " + std::to_string(r) : "p");
        ++r;
    }
    // Released only after both tables have been written, since every point took its style from
    // these, and before StyleUnInit ends the style system they belong to.
    redStyle->Release();
    plainStyle->Release();
    red->Release();
    plain->Release();
    StyleUnInit();
}

// Texts of a table in a Windows code page are converted to it before OGR gets them (OGR would
// open a converter for every value): the stored bytes and the declared character set are those
// OGR writes when it converts them itself, characters the code page lacks included.
TEST(TableFramework, TextsInACodePageAreStoredAsOgrStoresThem)
{
    kxtest::ScratchFolder folder;
    const std::u16string clause = u"CoordSys Earth Projection 1, 104";
    // The list mixes what each code page can and cannot hold: é is in CP1252 but not in CP1251,
    // Cyrillic letters the other way round, the euro sign in both, omega and the emoji in neither.
    // The emoji also takes two UTF-16 units. The empty text and the longest one, 14 characters of
    // 20, test the padding.
    const std::vector<std::string> texts = {"plain",
                                            "caf\xc3\xa9",
                                            "\xe2\x82\xac"
                                            "uro",
                                            "\xce\xa9mega",
                                            "\xd0\x9f\xd1\x80\xd0\xb8",
                                            "",
                                            "x\xf0\x9f\x99\x82y",
                                            "tr\xc3\xa8s l\xc3\xb4ng text"};
    // Pairs the framework's number for a character set with the name OGR takes for the same one,
    // so both writers are asked for the same encoding.
    struct Case
    {
        KXCHARSET charset;
        const char* encoding;
    } const cases[] = {{10, "CP1252"}, {12, "CP1251"}};
    auto read = [](const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.encoding);
        const std::filesystem::path ours = folder.Path() / (std::string("ours_") + c.encoding),
                                    theirs = folder.Path() / (std::string("ogr_") + c.encoding);
        std::filesystem::create_directories(ours);
        std::filesystem::create_directories(theirs);
        {
            Session session;
            KXTableMetadata metadata(u"NATIVE", SU::Utf8ToWide((ours / "t.tab").string()), nullptr, nullptr);
            ASSERT_TRUE(metadata.SetCharset(c.charset));
            DescribePointTable(metadata, clause,
                               {KXColumnInfo(1, u"Name", ColumnChar, 20, nullptr, u"", false)});
            KXTable* table = nullptr;
            ASSERT_TRUE(metadata.updateMetadata());
            ASSERT_TRUE(
                session.engine->CreateTable(SU::Utf8ToWide((ours / "t.tab").string()), metadata, &table));
            std::vector<AllType*> holders = {CreateAllType(), CreateAllType()};
            KXWriteCursor* cursor = nullptr;
            ASSERT_TRUE(table->CreateWriteCursor(&cursor, 7, &holders, nullptr));
            for (size_t r = 0; r < texts.size(); ++r)
            {
                // The points run from x = 10 to 10.07 at y = 50.5, inside the bounds given up
                // front, and OGR's table below gets the same ones.
                GeoObject* point = GeoObject::Create(LongPoint{10.0 + r * 1e-2, 50.5});
                ASSERT_TRUE(holders[0]->SetGeoObject(point, clause, 1));
                GeoObject::Destroy(point);
                ASSERT_TRUE(holders[1]->SetString(SU::Utf8ToWide(texts[r]), 1, 0));
                ASSERT_TRUE(cursor->InsertRow(0, true));
            }
            delete cursor;
            for (AllType* holder : holders)
                delete holder;
            ASSERT_TRUE(table->Close());
        }
        {
            CPLPushErrorHandler(CPLQuietErrorHandler); // OGR warns of the characters it drops
            // Uses the driver the framework itself writes with, so only the conversion of the
            // texts differs between the two tables.
            GDALDriver* driver = GDALDriver::FromHandle(Tarno::GetTabDriver());
            GDALDatasetUniquePtr out(
                driver->Create((theirs / "t.tab").string().c_str(), 0, 0, 0, GDT_Unknown, nullptr));
            const std::string encoding = std::string("ENCODING=") + c.encoding;
            const char* options[] = {encoding.c_str(), nullptr};
            OGRLayer* layer = out->CreateLayer("t", nullptr, wkbUnknown, const_cast<char**>(options));
            OGRFieldDefn name("Name", OFTString);
            // The width must equal that of the framework's column, because it sets the length of
            // each stored record and the data files are compared byte for byte.
            name.SetWidth(20);
            ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
            for (size_t r = 0; r < texts.size(); ++r)
            {
                OGRFeature feature(layer->GetLayerDefn());
                feature.SetField(0, texts[r].c_str());
                OGRPoint point(10.0 + r * 1e-2, 50.5);
                feature.SetGeometry(&point);
                ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
            }
            // Undoes the push above, so that OGR's messages are shown again for the next case. The
            // dataset is closed at the end of this scope, which completes its files before they
            // are read.
            CPLPopErrorHandler();
        }
        // The two writers give the extension of the data file in different case, hence the two
        // spellings.
        EXPECT_EQ(read(ours / "t.DAT"), read(theirs / "t.dat"));
        const std::string ourHeader = read(ours / "t.tab"), theirHeader = read(theirs / "t.tab");
        // Only the two lines that state the character set are compared, not the whole header,
        // since other entries of the two tables were described differently. Each is cut from the
        // match to the end of its line.
        for (const char* line : {"!charset ", "Charset \""})
        {
            const size_t a = ourHeader.find(line), b = theirHeader.find(line);
            ASSERT_NE(a, std::string::npos);
            ASSERT_NE(b, std::string::npos);
            EXPECT_EQ(ourHeader.substr(a, ourHeader.find('\n', a) - a),
                      theirHeader.substr(b, theirHeader.find('\n', b) - b));
        }
    }
}
