// Measures, relations, clipping and coordinate conversion of geometry objects, compared with OGR
// (GEOS), PROJ's geod and gdaltransform; update cursors and written styles, compared with ogrinfo.
#include <cmath>
#include <memory>
#include <sstream>

#include <ogr_geometry.h>

#include "host/framework/AllType.h"
#include "host/framework/CoordSys.h"
#include "host/framework/Cursors.h"
#include "host/framework/Geometry.h"
#include "host/framework/Styles.h"
#include "host/framework/TableCoordSys.h"
#include "host/framework/Tables.h"
#include "host_framework/TableTestSupport.h"
#include "vort/system/StringUtils.h"

using namespace Tarno;
namespace SU = VORT::StringUtils;

namespace
{

// This is the grid that the conversion test checks against EPSG:32633. x = 500000 lies on meridian
// 15, where the scale is 0.9996; several expected values below depend on those three numbers.
const char16_t* kUtm33 = u"CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0";
// Length of unit 13, one degree of arc on a sphere of radius 6378100 m (6378100 * pi / 180). It is
// slightly shorter than a degree of the WGS 84 equator (about 111319.49 m), so a geodesic length
// in this unit is metres divided by this constant, not a difference of longitudes.
constexpr double kMetresPerDegree = 111318.84502145034;

struct CsysDeleter
{
    // Systems go back through CSYS::Destroy, not plain delete. unique_ptr skips the deleter for a
    // null pointer, so a failed InitCSYS call held in a CsysPtr needs no extra check here.
    void operator()(CSYS* c) const { CSYS::Destroy(c); }
};
using CsysPtr = std::unique_ptr<CSYS, CsysDeleter>;
using ObjectPtr = std::unique_ptr<GeoObject>;

// Builds a line with one part per inner vector. Parts are inserted in ascending order, each
// starting at point 0, so a part number used in a test is the index in the outer vector.
ObjectPtr Polyline(const std::vector<std::vector<LongPoint>>& parts)
{
    ObjectPtr line(GeoObject::Create(GeoObject::Polyline));
    for (size_t i = 0; i < parts.size(); ++i)
        line->InsertPoints(static_cast<int>(i), 0, parts[i].data(), static_cast<int>(parts[i].size()), true,
                           nullptr, 0);
    return line;
}

// Geodesic distance in metres on WGS 84 as PROJ's geod tool gives it (to the millimetre).
double GeodDistance(double lon1, double lat1, double lon2, double lat2)
{
    std::ostringstream in;
    // Seventeen digits carry a double through text unchanged. The default of six would move a
    // computed latitude such as 5.0xxxxx by up to about half a metre, far beyond the 1e-3
    // tolerances. geod reads latitude before longitude, the reverse of this function's parameters.
    in.precision(17);
    in << lat1 << ' ' << lon1 << ' ' << lat2 << ' ' << lon2;
    // -I asks for the inverse problem: two points in, two azimuths and a distance out. -f prints
    // the azimuths as decimal numbers; in the default degree notation the first extraction would
    // stop at the letter and the distance would never be read.
    std::string out = kxtest::RunCommand("echo '" + in.str() + "' | geod +ellps=WGS84 -I -f %.6f +units=m");
    std::istringstream words(out);
    // If geod is missing or prints something else, the extraction fails and s ends as -1 or 0.
    // Callers can therefore detect failure by testing for a value above zero.
    double az1 = 0, az2 = 0, s = -1;
    words >> az1 >> az2 >> s;
    return s;
}

} // namespace

TEST(GeometryMeasure, ConvertsBetweenDistanceUnits)
{
    struct Case
    {
        double value;
        int from, to;
        double expected;
    } cases[] = {
        {1, 1, 7, 1000},                  // km -> m
        {1, 0, 3, 5280},                  // mile -> feet
        {3, 3, 4, 1},                     // feet -> yard
        {1, 13, 7, kMetresPerDegree},     // degree of arc -> m
        {kMetresPerDegree * 2, 7, 13, 2}, // m -> degrees
        {1852, 7, 9, 1},                  // m -> nautical mile
        {1, 31, 30, 100},                 // chain -> links
        {2.5, 8, 8, 2.5},                 // same unit
    };
    // The tolerance is relative for large results and absolute for small ones: about 1.1e-4 for
    // 111318.8 m, but 1e-9 when the expected value is 1.
    for (const Case& c : cases)
        EXPECT_NEAR(ConvertUnits(c.value, c.from, c.to), c.expected, 1e-9 * std::max(1.0, c.expected))
            << c.from << " -> " << c.to;
    // An unknown unit yields NaN whether it is the source or the target. Code 10 lies between the
    // working codes 9 and 13, so a plain range check on the code would not be enough.
    EXPECT_TRUE(std::isnan(ConvertUnits(1, 10, 7)));
    EXPECT_TRUE(std::isnan(ConvertUnits(1, 7, -1)));
    EXPECT_TRUE(std::isnan(ConvertUnits(1, 64, 7))); // the unit table's code is not a framework unit
}

TEST(GeometryMeasure, PlanarLengthsMatchOgr)
{
    CsysPtr utm(InitCSYSFromPRJString(kUtm33, true));
    ASSERT_TRUE(utm);
    // The first part is a 300-400-500 triangle side plus 1000 m, so 1500 m; the second is 250 m.
    // The total is 1750 m.
    ObjectPtr line = Polyline(
        {{{500000, 6000000}, {500300, 6000400}, {501300, 6000400}}, {{400000, 6100000}, {400000, 6100250}}});
    // ToOgr hands over a new geometry that the caller must free. The cast on the next line holds
    // because a line of two parts becomes a multi-line string.
    std::unique_ptr<OGRGeometry> ogr(line->ToOgr());
    double ogrLength = ogr->toMultiLineString()->get_Length();
    EXPECT_NEAR(line->GetLength(utm.get(), 7, true), ogrLength, 1e-9);
    EXPECT_NEAR(line->GetLength(utm.get(), 1, true), ogrLength / 1000, 1e-12);
    EXPECT_NEAR(line->GetPartLength(0, utm.get(), 7, true), 1500, 1e-9);
    EXPECT_NEAR(line->GetPartLength(1, utm.get(), 3, true), 250 / 0.3048, 1e-9);
    // Part numbers count from 0, so 2 is one past the end. A bad part and a bad unit both answer
    // NaN, which cannot be mistaken for a real length of zero.
    EXPECT_TRUE(std::isnan(line->GetPartLength(2, utm.get(), 7, true)));
    EXPECT_TRUE(std::isnan(line->GetLength(utm.get(), 99, true)));

    // A geographic system measured flat counts its degrees as degrees of arc.
    CsysPtr ll(InitCSYSAsDefaultLL());
    // Flat measurement applies Pythagoras to the degrees: 3 east and 4 north give 5. Unit 13
    // returns that 5 directly, and metres multiply it by kMetresPerDegree.
    ObjectPtr diagonal = Polyline({{{0, 0}, {3, 4}}});
    EXPECT_NEAR(diagonal->GetLength(ll.get(), 13, true), 5, 1e-12);
    EXPECT_NEAR(diagonal->GetLength(ll.get(), 7, true), 5 * kMetresPerDegree, 1e-6);

    // Shapes measure their outline.
    LongRect r;
    SetRect(r, 0, 0, 30, 40);
    // The outline is 2 * (30 + 40) = 140. With no coordinate system the coordinates count as
    // metres.
    ObjectPtr rect(GeoObject::Create(GeoObject::Rect, r, 0, 0));
    EXPECT_NEAR(rect->GetLength(nullptr, 7, true), 140, 1e-9);
}

TEST(GeometryMeasure, GeodesicLengthsMatchGeod)
{
    CsysPtr ll(InitCSYSAsDefaultLL());
    ASSERT_TRUE(ll);
    // The cases are an equator segment, a meridian segment, a long southern line and a short hop
    // over the 180th meridian. The last two must take the short way round: 179.5 to -179.5 is one
    // degree of longitude, not 359.
    const double segments[][4] = {
        {0, 0, 1, 0}, {10, 0, 10, 10}, {-70.5, -33.4, 151.2, -33.9}, {179.5, 60, -179.5, 61}};
    for (const auto& s : segments)
    {
        ObjectPtr line = Polyline({{{s[0], s[1]}, {s[2], s[3]}}});
        double geod = GeodDistance(s[0], s[1], s[2], s[3]);
        ASSERT_GT(geod, 0) << "geod did not answer";
        EXPECT_NEAR(line->GetLength(ll.get(), 7, false), geod, 1e-3);
        // The tolerance is divided by the same factor as the length, so both units are held to one
        // millimetre on the ground.
        EXPECT_NEAR(line->GetLength(ll.get(), 13, false), geod / kMetresPerDegree, 1e-3 / kMetresPerDegree);
    }

    // A projected line measured on the ellipsoid: on the central meridian the scale is 0.9996.
    CsysPtr utm(InitCSYSFromPRJString(kUtm33, true));
    // 1000 m of grid northing at scale 0.9996 is about 1000.4 m on the ellipsoid. Measuring flat
    // would give 1000 and miss the tolerance.
    ObjectPtr north = Polyline({{{500000, 5000000}, {500000, 5001000}}});
    EXPECT_NEAR(north->GetLength(utm.get(), 7, false), 1000 / 0.9996, 1e-3);
}

TEST(GeometryMeasure, PointsAtADistanceAlongAPart)
{
    // The first part is 20 long and the second 10. Distance 15 uses up the 10 of the first segment
    // and goes 5 up the next, giving (10, 5). Distances outside the part are clamped: -3 gives the
    // start and 25 gives the end.
    ObjectPtr line = Polyline({{{0, 0}, {10, 0}, {10, 10}}, {{100, 100}, {100, 90}}});
    struct Case
    {
        int part;
        double distance;
        int unit;
        double x, y;
    } cases[] = {
        {0, 15, 7, 10, 5},  {0, 0.015, 1, 10, 5}, {0, 0, 7, 0, 0},        {0, -3, 7, 0, 0},
        {0, 25, 7, 10, 10}, {0, 10, 7, 10, 0},    {1, 2.5, 7, 100, 97.5},
    };
    for (const Case& c : cases)
    {
        LongPoint p;
        ASSERT_TRUE(line->GetPointAtDistance(c.part, nullptr, c.distance, c.unit, true, &p)) << c.distance;
        EXPECT_NEAR(p.x, c.x, 1e-9) << c.distance;
        EXPECT_NEAR(p.y, c.y, 1e-9) << c.distance;
    }
    LongPoint p;
    // Unlike a distance that is too long or negative, a missing part, a NaN distance and an
    // unknown unit are refused. NaN needs its own check, because ordered comparisons with it are
    // false and clamping would let it through.
    EXPECT_FALSE(line->GetPointAtDistance(2, nullptr, 1, 7, true, &p));
    EXPECT_FALSE(line->GetPointAtDistance(0, nullptr, NAN, 7, true, &p));
    EXPECT_FALSE(line->GetPointAtDistance(0, nullptr, 1, 11, true, &p));

    // Geodesic: half way along a meridian lies where geod measures half the length.
    CsysPtr ll(InitCSYSAsDefaultLL());
    ObjectPtr meridian = Polyline({{{10, 0}, {10, 10}}});
    // The midpoint lies a little north of latitude 5, since degrees of latitude grow longer
    // towards the pole on the ellipsoid. The test therefore compares the two measured halves with
    // geod and does not expect a fixed latitude.
    double half = meridian->GetLength(ll.get(), 13, false) / 2;
    ASSERT_TRUE(meridian->GetPointAtDistance(0, ll.get(), half, 13, false, &p));
    EXPECT_NEAR(p.x, 10, 1e-9);
    EXPECT_NEAR(GeodDistance(10, 0, p.x, p.y), half * kMetresPerDegree, 1e-3);
    EXPECT_NEAR(GeodDistance(p.x, p.y, 10, 10), half * kMetresPerDegree, 1e-3);
}

TEST(GeometryMeasure, RelationsMatchGeos)
{
    LongRect r;
    SetRect(r, 0, 0, 10, 10);
    ObjectPtr extent(GeoObject::Create(GeoObject::Rect, r, 0, 0));
    ObjectPtr crossing = Polyline({{{-5, 5}, {15, 5}}});
    ObjectPtr inside = Polyline({{{1, 1}, {9, 9}}});
    ObjectPtr apart = Polyline({{{20, 20}, {30, 30}}});
    // The result is seen from the object the method is called on: 0 means apart, 1 partly
    // overlapping, 2 lying within the argument and 3 containing it. Swapping the two objects turns
    // 2 into 3.
    EXPECT_EQ(crossing->Relate(*extent), 1);
    EXPECT_EQ(inside->Relate(*extent), 2);
    EXPECT_EQ(extent->Relate(*inside), 3);
    EXPECT_EQ(apart->Relate(*extent), 0);
    // A line without points relates to nothing, even though it has no bounds that could be
    // compared with the extent.
    ObjectPtr empty(GeoObject::Create(GeoObject::Polyline));
    EXPECT_EQ(empty->Relate(*extent), 0);
}

TEST(GeometryMeasure, ClippingALineToARectangleKeepsItsDirection)
{
    LongRect r;
    SetRect(r, 0, 0, 10, 10);
    ObjectPtr extent(GeoObject::Create(GeoObject::Rect, r, 0, 0));
    // In from the right, out at the top, back in through the top, out at the left.
    ObjectPtr line = Polyline({{{15, 5}, {5, 5}, {5, 15}, {3, 15}, {3, 5}, {-5, 5}}});
    ObjectPtr clipped(OverlapObjects(*line, *extent, nullptr, 100));
    ASSERT_TRUE(clipped);
    ASSERT_EQ(clipped->GetPartCount(), 2);
    // The first piece must be (10, 5), (5, 5), (5, 10) and the second (3, 10), (3, 5), (0, 5).
    // Points are checked by position, so a reversed piece or swapped pieces would fail. The
    // stretch at y = 15 is outside and splits the line in two.
    LongPoint first[3], second[3];
    ASSERT_EQ(clipped->GetPoints(0, 0, first, 3), 3);
    EXPECT_EQ(first[0].x, 10);
    EXPECT_EQ(first[1].x, 5);
    EXPECT_EQ(first[2].y, 10);
    ASSERT_EQ(clipped->GetPoints(1, 0, second, 3), 3);
    EXPECT_EQ(second[0].x, 3);
    EXPECT_EQ(second[0].y, 10);
    EXPECT_EQ(second[2].x, 0);

    // The same length as GEOS's intersection.
    std::unique_ptr<OGRGeometry> a(line->ToOgr()), b(extent->ToOgr());
    // GEOS need not keep direction or order of pieces, so only the total is compared: 5 + 5 for
    // the first piece and 5 + 3 for the second, 18 in all.
    std::unique_ptr<OGRGeometry> inter(a->Intersection(b.get()));
    // An intersection may come back as one line or as several, and each cast is valid only for its
    // own type. wkbFlatten drops the Z and M flags before the comparison.
    double geos = wkbFlatten(inter->getGeometryType()) == wkbMultiLineString
                      ? inter->toMultiLineString()->get_Length()
                      : inter->toLineString()->get_Length();
    EXPECT_NEAR(clipped->GetLength(nullptr, 7, true), geos, 1e-9);

    // Against an ellipse GEOS does the work.
    ObjectPtr ellipse(GeoObject::Create(GeoObject::Ellipse, r, 0, 0));
    // The temporary line lives until the end of the full statement, so dereferencing it for the
    // call is valid. The chord passes through the centre (5, 5), so its length is the ellipse's
    // full width of 10.
    ObjectPtr chord(OverlapObjects(*Polyline({{{-5, 5}, {15, 5}}}), *ellipse, nullptr, 100));
    ASSERT_TRUE(chord);
    EXPECT_NEAR(chord->GetLength(nullptr, 7, true), 10, 1e-9);

    // Without any overlap the result is a null pointer, not an empty object, so callers must test
    // it before use.
    ObjectPtr outside = Polyline({{{20, 20}, {30, 30}}});
    EXPECT_EQ(OverlapObjects(*outside, *extent, nullptr, 100), nullptr);
}

TEST(GeometryMeasure, ConvertsObjectsBetweenSystemsAsGdaltransformDoes)
{
    CsysPtr ll(InitCSYSAsDefaultLL());
    CsysPtr utm(InitCSYSFromPRJString(kUtm33, true));
    // A second object built from the same clause shows that IsEqual compares the definitions and
    // not the addresses. A null argument is answered with false.
    CsysPtr utmAgain(InitCSYSFromPRJString(kUtm33, true));
    ASSERT_TRUE(ll && utm);
    EXPECT_TRUE(utm->IsEqual(utmAgain.get()));
    EXPECT_FALSE(utm->IsEqual(ll.get()));
    EXPECT_FALSE(utm->IsEqual(nullptr));

    ObjectPtr line = Polyline({{{15.0, 52.0}, {15.5, 52.25}, {16.0, 52.5}}});
    ASSERT_TRUE(line->ConvertCoordSys(ll.get(), utm.get()));
    // The doubled backslashes leave \n for printf to expand, giving one longitude-latitude pair
    // per line. -output_xy leaves out the height, so the loop below can read exactly two numbers
    // per point.
    std::string out = kxtest::RunCommand("printf '15 52\\n15.5 52.25\\n16 52.5\\n' | gdaltransform -s_srs "
                                         "EPSG:4326 -t_srs EPSG:32633 -output_xy");
    std::istringstream expected(out);
    LongPoint points[3];
    ASSERT_EQ(line->GetPoints(0, 0, points, 3), 3);
    for (const LongPoint& p : points)
    {
        double x = 0, y = 0;
        ASSERT_TRUE(expected >> x >> y) << out;
        EXPECT_NEAR(p.x, x, 1e-3);
        EXPECT_NEAR(p.y, y, 1e-3);
    }
    // A rectangle becomes the region of its outline; no transform leaves the object alone.
    LongRect r;
    SetRect(r, 15, 52, 16, 53);
    ObjectPtr rect(GeoObject::Create(GeoObject::Rect, r, 0, 0));
    ASSERT_TRUE(rect->ConvertCoordSys(ll.get(), utm.get()));
    EXPECT_EQ(rect->GetType(), GeoObject::Region);
    // Longitudes 15 to 16 lie at x = 500000 or more in this grid, so a left edge above 400000
    // shows that the bounds were recomputed in metres and no longer hold degrees.
    EXPECT_GT(rect->GetBounds().x1, 400000);
    ObjectPtr kept = Polyline({{{1, 2}, {3, 4}}});
    EXPECT_FALSE(kept->ConvertCoordSys(ll.get(), nullptr));
    EXPECT_EQ(kept->GetLineEnd().x, 3);
}

// Edits go through two kinds of update cursor, one bound to a single column and one to the whole
// row. The inner block ends the session and closes the table before ogrinfo reads the files, so
// the checks see what reached the disk.
TEST(TableUpdate, RowsUpdatedByRowIdShowInOgrinfo)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "points.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "points.json", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"a","v":""},"geometry":{"type":"Point","coordinates":[1,1]}},
{"type":"Feature","properties":{"name":"b","v":""},"geometry":{"type":"Point","coordinates":[2,2]}},
{"type":"Feature","properties":{"name":"c","v":""},"geometry":{"type":"Point","coordinates":[3,3]}}]})",
                                  tab, "-a_srs EPSG:4326"));
    {
        kxtest::Session session;
        ASSERT_TRUE(session.ok);
        KXTable* table = OpenTabFile(session.processor, SU::Utf8ToWide(tab).c_str(), nullptr, nullptr);
        ASSERT_NE(table, nullptr);
        int valueColumn = table->FindColumn(u"v");
        // Column 0 is the object, so the attributes start at 1: name is 1 and v is 2. The
        // whole-row update further down relies on the same numbering.
        ASSERT_EQ(valueColumn, 2);
        AllType holder;
        // The list has one holder for the one column named in the cursor's column list. The cursor
        // takes the value from the holder at each UpdateRow, so the loop only has to change the
        // holder's content.
        std::vector<AllType*> holders = {&holder};
        KXWriteCursor* update = nullptr;
        ASSERT_TRUE(table->CreateUpdateCursor(&update, &holders, {valueColumn}));
        KXTableCursor* rows = nullptr;
        ASSERT_TRUE(table->CreateRowCursor(&rows));
        KXRowId* rowId = nullptr;
        ASSERT_TRUE(table->CreateRowId(&rowId));
        // Row 3 is edited before row 1, so the update has to follow the row id and not the order
        // of the calls.
        const std::pair<const char16_t*, const char16_t*> edits[] = {{u"3", u"3.1416"}, {u"1", u"-2.5000"}};
        for (const auto& [id, text] : edits)
        {
            ASSERT_TRUE(rows->Seek(id));
            // The row cursor loads the old value into the very holder the update cursor writes
            // from, so the new text must be set after this call or it would be overwritten.
            ASSERT_TRUE(rows->GetValueInto(valueColumn, holder));
            ASSERT_TRUE(holder.SetString(text, 1, 0));
            EXPECT_TRUE(update->UpdateRow(rows->GetRowId(), true));
        }
        // An id past the last of the three rows is refused, and an update cursor does not insert.
        // The feature count of 3 checked later confirms that neither call added a row.
        EXPECT_FALSE(update->UpdateRow(KXRowId(99), true));
        EXPECT_FALSE(update->InsertRow(0, true));
        delete rowId;
        delete rows;
        delete update;

        // Mode 2 over every column: null holders leave their columns alone.
        AllType name;
        name.SetString(u"B", 1, 0);
        // Here the position in the list is the column number, so there must be one entry per
        // column. Only entry 1 is filled; row 2 gets the name B and keeps its empty v.
        std::vector<AllType*> all(static_cast<size_t>(table->GetColumnCount()), nullptr);
        all[1] = &name;
        KXWriteCursor* every = nullptr;
        ASSERT_TRUE(table->CreateWriteCursor(&every, KXWriteCursor::kUpdate, &all, nullptr));
        EXPECT_TRUE(every->UpdateRow(KXRowId(2), true));
        delete every;
        EXPECT_TRUE(table->Close());
    }
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(tab);
    ASSERT_EQ(report.features.size(), 3u);
    EXPECT_EQ(report.features[0].fields["name"].value, "a");
    // The trailing zeros survive because v is a text column; a numeric column would not keep them.
    EXPECT_EQ(report.features[0].fields["v"].value, "-2.5000");
    EXPECT_EQ(report.features[1].fields["name"].value, "B");
    EXPECT_EQ(report.features[1].fields["v"].value, "");
    EXPECT_EQ(report.features[2].fields["v"].value, "3.1416");
    // The row's geometry must come through an update of one attribute unchanged.
    EXPECT_EQ(report.features[2].geometry, "POINT (3 3)");
}

TEST(TableWrite, SymbolAndAreaStylesShowInOgrinfo)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "styled.tab";
    {
        kxtest::Session session;
        ASSERT_TRUE(session.ok);
        KXTableMetadata metadata(DataAccessMetadataConstants::msk_tagDatasourceTypeNative,
                                 SU::Utf8ToWide(tab), nullptr, nullptr);
        ASSERT_TRUE(metadata.SetCharset(10));
        ASSERT_TRUE(metadata.SetTablePath(SU::Utf8ToWide(tab)));
        ASSERT_TRUE(metadata.SetDataPath(MakeTableDataPath(SU::Utf8ToWide(tab))));
        ASSERT_TRUE(metadata.SetCoordSysClause(kUtm33));
        ASSERT_TRUE(metadata.addColumn(KXColumnInfo(0, u"Obj", ColumnObject, 0, nullptr, kUtm33, false)));
        ASSERT_TRUE(metadata.addColumn(KXColumnInfo(1, u"Value", ColumnFloat, 0, nullptr, u"", false)));
        ASSERT_TRUE(metadata.updateMetadata());
        KXTable* table = nullptr;
        ASSERT_TRUE(session.engine->CreateTable(SU::Utf8ToWide(tab), metadata, &table));
        ASSERT_TRUE(WriteTabFile(table));
        AllType object, value;
        // One pair of holders serves both rows. Their order matches the columns added above, and
        // each InsertRow writes whatever they hold at that moment.
        std::vector<AllType*> holders = {&object, &value};
        KXWriteCursor* cursor = nullptr;
        ASSERT_TRUE(table->CreateWriteCursor(&cursor, KXWriteCursor::kInsert, &holders, nullptr));

        cSymbol* symbol = cSymbol::Create(0);
        symbol->SetSize(8);
        symbol->SetShape(34);
        // FromBGR keeps red in the lowest byte, while OGR style strings put red first. 0x0000FF is
        // therefore expected below as c:#ff0000.
        symbol->SetColor(cColor::FromBGR(0x0000FF)); // red
        cAllStyle* pointStyle = cAllStyle::Create(*symbol);
        GeoObject* point = GeoObject::CreatePointWithStyle({500010, 6000010}, pointStyle);
        ASSERT_TRUE(object.SetGeoObject(point, kUtm33, 1));
        value.SetDouble(1.5, 4);
        ASSERT_TRUE(cursor->InsertRow(0, true));

        cAreaStyle* area = cAreaStyle::Create();
        area->SetForeColor(cColor::FromBGR(0xFF8000)); // blue 0xFF, green 0x80
        area->SetBackColor(cColor::FromBGR(0xFFFFFF));
        cAllStyle* areaStyle = cAllStyle::Create(*area);
        LongRect r;
        SetRect(r, 500000, 6000000, 500030, 6000030);
        GeoObject* square = GeoObject::Create(GeoObject::Rect, r, 0, 0);
        square->SetStyle(areaStyle);
        ASSERT_TRUE(object.SetGeoObject(square, kUtm33, 1));
        value.SetDouble(2.5, 4);
        ASSERT_TRUE(cursor->InsertRow(0, true));
        // The cursor goes first, then the shapes, then the styles. Shapes are given up with
        // Destroy and styles with Release, and nothing is given up before both rows are written.
        delete cursor;
        GeoObject::Destroy(point);
        GeoObject::Destroy(square);
        pointStyle->Release();
        areaStyle->Release();
        symbol->Release();
        area->Release();
        EXPECT_TRUE(table->Close());
    }
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(tab);
    ASSERT_EQ(report.features.size(), 2u);
    EXPECT_NE(report.features[0].style.find("SYMBOL("), std::string::npos) << report.features[0].style;
    EXPECT_NE(report.features[0].style.find("c:#ff0000"), std::string::npos) << report.features[0].style;
    EXPECT_NE(report.features[0].style.find("s:8pt"), std::string::npos) << report.features[0].style;
    EXPECT_NE(report.features[1].style.find("BRUSH("), std::string::npos) << report.features[1].style;
    EXPECT_NE(report.features[1].style.find("fc:#0080ff"), std::string::npos) << report.features[1].style;
    // rfind with position 0 matches only at the start, so this checks that the text begins with
    // POLYGON: the rectangle is read by OGR as a polygon.
    EXPECT_EQ(report.features[1].geometry.rfind("POLYGON", 0), 0u) << report.features[1].geometry;
}

TEST(TableWrite, EveryWriterColumnTypeAndReadBackFillColour)
{
    kxtest::ScratchFolder folder;
    const std::string tab = folder / "types.tab";
    const std::u16string path = SU::Utf8ToWide(tab);
    {
        kxtest::Session session;
        ASSERT_TRUE(session.ok);
        KXTableMetadata metadata(DataAccessMetadataConstants::msk_tagDatasourceTypeNative, path, nullptr,
                                 nullptr);
        ASSERT_TRUE(metadata.SetCharset(10));
        ASSERT_TRUE(metadata.SetTablePath(path));
        ASSERT_TRUE(metadata.SetDataPath(MakeTableDataPath(path)));
        ASSERT_TRUE(metadata.SetCoordSysClause(kUtm33));
        // Only the character column needs a width. The first entry is the object column, and the
        // loop gives the coordinate system clause to that one alone.
        const struct
        {
            const char16_t* name;
            int type, width;
        } columns[] = {{u"Obj", ColumnObject, 0},
                       {u"Label", ColumnChar, 12},
                       {u"Count", ColumnInteger, 0},
                       {u"Small", ColumnSmallInt, 0},
                       {u"Value", ColumnFloat, 0}};
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(
                metadata.addColumn(KXColumnInfo(i, columns[i].name, columns[i].type, columns[i].width,
                                                nullptr, i == 0 ? kUtm33 : u"", columns[i].type == 1)));
        ASSERT_TRUE(metadata.updateMetadata());
        KXTable* table = nullptr;
        ASSERT_TRUE(session.engine->CreateTable(path, metadata, &table));
        // The vector gets its final size before the addresses of its elements are taken. Growing
        // it later could move the elements and leave the holders pointing at freed memory.
        std::vector<AllType> values(5);
        std::vector<AllType*> holders;
        for (AllType& v : values)
            holders.push_back(&v);
        KXWriteCursor* cursor = nullptr;
        ASSERT_TRUE(table->CreateWriteCursor(&cursor, KXWriteCursor::kInsert, &holders, nullptr));
        cAreaStyle* area = cAreaStyle::Create();
        // The bytes are blue 0x33, green 0x66 and red 0x99, all different, so any mix-up of the
        // channel order shows. OGR must report #996633.
        area->SetForeColor(cColor::FromBGR(0x336699));
        cAllStyle* style = cAllStyle::Create(*area);
        LongRect r;
        SetRect(r, 500000, 6000000, 500010, 6000010);
        GeoObject* square = GeoObject::Create(GeoObject::Rect, r, 0, 0);
        square->SetStyle(style);
        ASSERT_TRUE(values[0].SetGeoObject(square, kUtm33, 1));
        ASSERT_TRUE(values[1].SetString(u"Zone A", 1, 0));
        ASSERT_TRUE(values[2].SetInt(-123456));
        ASSERT_TRUE(values[3].SetInt(42));
        // 3.25 is exact in binary, so the text read back can be compared without a tolerance.
        ASSERT_TRUE(values[4].SetDouble(3.25, 16));
        ASSERT_TRUE(cursor->InsertRow(0, true));
        delete cursor;
        GeoObject::Destroy(square);
        style->Release();
        area->Release();
        EXPECT_TRUE(table->Close());
    }
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(tab);
    ASSERT_EQ(report.features.size(), 1u);
    auto& f = report.features[0].fields;
    EXPECT_EQ(f["Label"].type, "String");
    EXPECT_EQ(f["Label"].value, "Zone A");
    EXPECT_EQ(f["Count"].type, "Integer");
    EXPECT_EQ(f["Count"].value, "-123456");
    EXPECT_EQ(f["Small"].value, "42");
    EXPECT_EQ(f["Value"].type, "Real");
    EXPECT_EQ(f["Value"].value, "3.25");
    EXPECT_NE(report.features[0].style.find("fc:#996633"), std::string::npos) << report.features[0].style;

    // The framework reads the fill colour back as the writer gave it.
    kxtest::Session session;
    KXTable* table = OpenTabFile(session.processor, path.c_str(), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    KXTableCursor* rows = nullptr;
    ASSERT_TRUE(table->CreateCursor(&rows, 0, 0, nullptr, 0, 0));
    // A new cursor stands before the first row, so Next must succeed before a value is read.
    ASSERT_TRUE(rows->Next());
    AllType object;
    ASSERT_TRUE(rows->GetValueInto(0, object));
    const GeoObject* read = object.GetGeoObject(0);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->GetStyle(), nullptr);
    // The kind is checked before the area style is asked for. ASSERT stops the test here, so the
    // next line is not reached with a style of another kind.
    ASSERT_EQ(read->GetStyle()->GetKind(), cAllStyle::Area);
    EXPECT_EQ(read->GetStyle()->GetAreaStyle()->GetBrush().ToBGR(), 0x336699u);
    delete rows;
}
