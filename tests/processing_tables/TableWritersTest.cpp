// The statistics, cross-section and vector table writers: what ogrinfo reads back of the tables
// they write, their column names, and their failure paths.
#include <atomic>
#include <cmath>
#include <thread>
#include <fstream>
#include <memory>

#include "host/framework/FrameworkSession.h"
#include "host/utility/RasterUtility.h"
#include "host_framework/TableTestSupport.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/run/HostLibrary.h"
#include "processing/tables/VectorIO.h"
#include "host/rasterops/IRasterOps.h"
#include "vort/system/VORTException.h"
#include "vort/system/StringUtils.h"
#include "tests/processing_tables/TablesTestSupport.h"
#include "tests/support/WideText.h"

namespace SU = VORT::StringUtils;
using AnalysisUtils::MakeColumnName;

namespace
{

using KXTestSupport::N;
using KXTestSupport::W;
using tablestest::LiveCheck;

// Rows: a region, a point, a polygon, a line; a text column of width 100 and an integer column.
const char* kRegionsGeoJson = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"label":"first","id":1},"geometry":{"type":"Polygon","coordinates":[[[500000,6000000],[500100,6000000],[500100,6000100],[500000,6000000]]]}},
{"type":"Feature","properties":{"label":"a point","id":2},"geometry":{"type":"Point","coordinates":[500050,6000050]}},
{"type":"Feature","properties":{"label":"second","id":3},"geometry":{"type":"Polygon","coordinates":[[[500200,6000200],[500300,6000200],[500300,6000300],[500200,6000300],[500200,6000200]]]}},
{"type":"Feature","properties":{"label":"third","id":4},"geometry":{"type":"Polygon","coordinates":[[[500400,6000400],[500500,6000400],[500500,6000500],[500400,6000400]]]}}
]})";

// Fills in just three statistics, so every raster built from it should add exactly three columns.
// Record(1.5, u"10") gives Min 1.5, Mean 2.0 and the start text "10"; the other values keep their
// defaults and their flags stay false.
FeatureStatistics Record(double min, const char16_t* start)
{
    FeatureStatistics record;
    record.flags[FeatureStatistics::Min] = true;
    record.flags[FeatureStatistics::Mean] = true;
    // StartVal is flagged in the same array as the numeric statistics, but its value is text and
    // goes into startVal, not into values.
    record.flags[FeatureStatistics::StartVal] = true;
    record.values[FeatureStatistics::Min] = min;
    record.values[FeatureStatistics::Mean] = min + 0.5;
    record.startVal = start;
    return record;
}

} // namespace

TEST(InspectionRecords, DefaultsMarkValuesNotComputed)
{
    FeatureStatistics record;
    for (bool flag : record.flags)
        EXPECT_FALSE(flag);
    // The defaults fall into two groups. These statistics start at -9999, so one that was not
    // computed can be told from a real zero; the group in the next loop starts at 0.
    for (int s : {FeatureStatistics::Min, FeatureStatistics::Max, FeatureStatistics::Mean,
                  FeatureStatistics::Median, FeatureStatistics::Mode, FeatureStatistics::LowQuart,
                  FeatureStatistics::UpQuart, FeatureStatistics::QuartRange})
        EXPECT_EQ(record.values[s], -9999.0) << s;
    for (int s : {FeatureStatistics::Range, FeatureStatistics::StdDev, FeatureStatistics::NodeSum,
                  FeatureStatistics::PctNullCells, FeatureStatistics::CoeffVar, FeatureStatistics::NumCells,
                  FeatureStatistics::NumNullCells})
        EXPECT_EQ(record.values[s], 0.0) << s;
    record.startVal = u"12";
    // The copy is taken between two assignments: if it shared its text with the original, it would
    // read "13" instead of "12" below.
    FeatureStatistics copy(record);
    record.startVal = u"13";
    EXPECT_EQ(copy.startVal, u"12");
}

TEST(ColumnNames, CleanedCutAndMadeUnique)
{
    // The map's keys are the names already in use. The test adds each name itself before asking
    // for the next one, and the last argument is the number to put on a name that is taken.
    std::map<std::u16string, int> taken;
    EXPECT_EQ(MakeColumnName(u"dem", u"Min", taken, 1), u"dem_Min");
    taken[u"dem_Min"] = 1;
    // The plain name is taken, so the given number is appended: 2 here gives dem_Min_2, and 1 in
    // the next call gives dem_Min_1.
    EXPECT_EQ(MakeColumnName(u"dem", u"Min", taken, 2), u"dem_Min_2");
    EXPECT_EQ(MakeColumnName(u"dem", u"Min", taken, 1), u"dem_Min_1");
    // A name may not begin with a digit, so an underscore is put in front, and the space becomes
    // one too. In the next case the leading '-' is itself replaced by an underscore, and no second
    // one is added.
    EXPECT_EQ(MakeColumnName(u"2011 survey", u"Mean", {}, 1), u"_2011_survey_Mean");
    EXPECT_EQ(MakeColumnName(u"-x.y", u"Max", {}, 1), u"_x_y_Max");
    const std::u16string forty(40, u'a');
    std::u16string name = MakeColumnName(forty, u"NumNullCells", {}, 1);
    EXPECT_EQ(name.size(), 31u);
    // The limit is 31 characters and the statistic's name is kept whole: "_NumNullCells" takes 13,
    // which leaves 18 of the 40 letters of the raster name.
    EXPECT_EQ(name, std::u16string(18, u'a') + u"_NumNullCells");
    // Both the raster suffix and the counter are made room for by cutting the raster part.
    taken = {{name, 1}};
    std::u16string second = MakeColumnName(forty, u"NumNullCells", taken, 7);
    EXPECT_EQ(second, std::u16string(16, u'a') + u"_NumNullCells_7");
    taken[second] = 1;
    // With the plain name and the one ending in _7 both taken, a further counter follows the
    // first: 14 letters + 13 + "_7_1" (4) is again 31, so the raster part gives up two more
    // letters.
    std::u16string third = MakeColumnName(forty, u"NumNullCells", taken, 7);
    EXPECT_EQ(third, std::u16string(14, u'a') + u"_NumNullCells_7_1");
    taken = {{u"dem_Min", 1}};
    // A number of 0 is not appended as it stands: the name that comes back ends in _1.
    EXPECT_EQ(MakeColumnName(u"dem", u"Min", taken, 0), u"dem_Min_1");
    // A letter outside ASCII is kept, not replaced by an underscore, which is why the table
    // writers need a character set able to hold such a column name.
    EXPECT_EQ(MakeColumnName(u"Höhe", u"Min", {}, 1), u"Höhe_Min");
}

TEST(StatisticsTable, CopiesRowsAndWritesEachFeaturesStatistics)
{
    kxtest::ScratchFolder folder;
    const std::string input = folder / "regions.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kRegionsGeoJson, input,
                                  "-a_srs EPSG:32633 -lco ENCODING=CP1252"));
    const std::string output = folder / "stats.tab";
    // Declared after the folder, so it is destroyed before the folder is removed, and after the
    // results and reports declared below it are gone.
    LiveCheck live;
    // Two rasters named dem; three regions but two records: the third region's statistics were
    // not computed.
    std::vector<RasterInspectionResult> results = {
        RasterInspectionResult(u"dem", {Record(1.5, u"10"), Record(2.5, u"20")}),
        RasterInspectionResult(u"dem", {Record(3.5, u"30"), Record(4.5, u"40")})};
    ASSERT_TRUE(AnalysisUtils::WriteStatisticsTable(W(input).c_str(), W(output).c_str(), results,
                                                    AnalysisUtils::PolygonTable));
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
    ASSERT_EQ(report.features.size(), 4u);
    // The input's own columns come first, then the flagged statistics raster by raster. Both
    // rasters are named dem, so all the columns of the second one end in _2.
    EXPECT_EQ(report.features[0].fieldOrder,
              (std::vector<std::string>{"label", "id", "dem_Min", "dem_Mean", "dem_StartVal", "dem_Min_2",
                                        "dem_Mean_2", "dem_StartVal_2"}));
    const auto& first = report.features[0].fields;
    EXPECT_EQ(first.at("label").value, "first");
    EXPECT_EQ(first.at("dem_Min").value, "1.5");
    EXPECT_EQ(first.at("dem_Mean").value, "2");
    EXPECT_EQ(first.at("dem_StartVal").value, "10");
    // The same region in the second raster: its first record starts at 3.5, so the two rasters'
    // columns are not mixed up.
    EXPECT_EQ(first.at("dem_Min_2").value, "3.5");
    const auto& point = report.features[1].fields;
    EXPECT_EQ(point.at("label").value, "a point");
    // A point is no region, so it has no statistics: its numeric cell reads back as -inf and its
    // text cell as empty. The row itself is still copied.
    EXPECT_EQ(point.at("dem_Min").value, "-inf");
    EXPECT_EQ(point.at("dem_StartVal").value, "");
    const auto& second = report.features[2].fields;
    // The point before this row uses up no record. The second region therefore gets the second
    // record of each raster, 2.5 from the first and "40" from the second, although it is the third
    // row.
    EXPECT_EQ(second.at("dem_Min").value, "2.5");
    EXPECT_EQ(second.at("dem_StartVal_2").value, "40");
    const auto& third = report.features[3].fields;
    // A region beyond the last record gets the -9999 default, unlike the -inf of a row that is not
    // a region.
    EXPECT_EQ(third.at("dem_Min").value, "-9999");
    EXPECT_EQ(third.at("dem_Min_2").value, "-9999");
    EXPECT_EQ(third.at("dem_StartVal").value, "");
    // rfind with position 0 can match only at the start of the string, so this tests that the
    // geometry text begins with POINT.
    EXPECT_EQ(report.features[1].geometry.rfind("POINT", 0), 0u);
    // The extension is checked in capitals, which matters on a file system that tells cases apart.
    EXPECT_TRUE(std::filesystem::exists(folder / "stats.DAT"));
    kxtest::ExpectSameSystem(output, 32633, 500000.0, 6000000.0);
}

TEST(StatisticsTable, AHighCharacterInARasterNameMakesAnExtendedTableWithWiderTextColumns)
{
    kxtest::ScratchFolder folder;
    const std::string input = folder / "regions.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kRegionsGeoJson, input,
                                  "-a_srs EPSG:32633 -lco ENCODING=CP1252"));
    {
        // The text column is made 100 wide.
        std::string text;
        {
            std::ifstream in(input);
            std::stringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        // The table made from the GeoJSON starts with a text column 254 wide, the same width as is
        // expected of the output, so it cannot show any widening by itself.
        ASSERT_NE(text.find("label Char (254)"), std::string::npos);
    }
    const std::string narrow = folder / "narrow.tab";
    // Casts the column down to 100 characters, so that a width of 254 in the output can only come
    // from the statistics writer. The paths are quoted because the command goes through a shell.
    kxtest::RunCommand(
        "ogr2ogr -nlt GEOMETRY -lco ENCODING=CP1252 -sql \"SELECT CAST(label AS character(100)) AS "
        "label, id FROM regions\" '" +
        narrow + "' '" + input + "' 2>&1");
    ASSERT_TRUE(std::filesystem::exists(narrow));
    const std::string output = folder / "wide.tab";
    LiveCheck live;
    // The raster's name is the only text outside ASCII here, so it alone must bring about the
    // extended version, the UTF-8 character set and the wider column.
    std::vector<RasterInspectionResult> results = {
        RasterInspectionResult(u"Höhe", {Record(1, u"1"), Record(2, u"2"), Record(3, u"3")})};
    ASSERT_TRUE(AnalysisUtils::WriteStatisticsTable(W(narrow).c_str(), W(output).c_str(), results,
                                                    AnalysisUtils::PolygonTable));
    // The .tab file is a plain text header, so its version, character set and column widths can be
    // searched for directly.
    std::ifstream header(output);
    std::stringstream all;
    all << header.rdbuf();
    const std::string text = all.str();
    EXPECT_NE(text.find("!version 1520"), std::string::npos);
    EXPECT_NE(text.find("!charset UTF-8"), std::string::npos);
    EXPECT_NE(text.find("label Char (254)"), std::string::npos) << text;
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
    ASSERT_EQ(report.features.size(), 4u);
    EXPECT_EQ(report.features[0].fields["Höhe_Min"].value, "1");
    EXPECT_EQ(report.features[0].fields["label"].value, "first");
}

TEST(StatisticsTable, FailuresReturnFalseAndLeaveNothingOpen)
{
    kxtest::ScratchFolder folder;
    const std::string input = folder / "regions.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kRegionsGeoJson, input));
    // Covers every refusal in this test at once: a framework object left behind by any of the
    // failing runs below makes the final count differ.
    LiveCheck live;
    std::vector<RasterInspectionResult> results = {RasterInspectionResult(u"dem", {Record(1, u"1")})};
    EXPECT_FALSE(AnalysisUtils::WriteStatisticsTable(nullptr, W(folder / "o.tab").c_str(), results, 2));
    EXPECT_FALSE(AnalysisUtils::WriteStatisticsTable(W(folder / "missing.tab").c_str(),
                                                     W(folder / "o.tab").c_str(), results, 2));
    // The steps of a session at which the writer can be stopped, from starting the engine to
    // closing the table. Each must come back as false from the writer.
    const Tarno::SessionStep steps[] = {
        Tarno::SessionStep::Engine,      Tarno::SessionStep::OpenTable,
        Tarno::SessionStep::CreateTable, Tarno::SessionStep::CreateWriteCursor,
        Tarno::SessionStep::CopyValue,   Tarno::SessionStep::SetValue,
        Tarno::SessionStep::InsertRow,   Tarno::SessionStep::CloseTable};
    for (Tarno::SessionStep step : steps)
    {
        // A later row refused fails the writer too, not only the last row's answer.
        Tarno::FailSessionStepForTesting(step, step == Tarno::SessionStep::InsertRow ? 2 : 1);
        EXPECT_FALSE(
            AnalysisUtils::WriteStatisticsTable(W(input).c_str(), W(folder / "o.tab").c_str(), results, 2))
            << static_cast<int>(step);
        // Clears the fault so that the next round is stopped by its own step alone. All rounds
        // write to the same o.tab, so an attempt that failed must not depend on a fresh path.
        Tarno::ClearSessionFaults();
    }
}

TEST(XSectionTable, OneRowPerSampleWithItsSectionNumber)
{
    kxtest::ScratchFolder folder;
    const std::string input = folder / "lines.tab";
    // A table without a coordinate system: the samples are written in longitude/latitude.
    ASSERT_TRUE(kxtest::MakeTable(
        folder / "in.geojson",
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},"geometry":{"type":"LineString","coordinates":[[10,50],[11,51]]}}]})",
        input));
    const std::string output = folder / "xs.TAB";
    LiveCheck live;
    using AnalysisUtils::XSectionSample;
    // Each sample holds x, y, value, distance and a code that decides what the Value column shows.
    // With code 0 the number is printed; 1 and 2 give a message in its place, and 9 gives an empty
    // text, even though that sample's value is 3.
    std::vector<std::vector<XSectionSample>> sections = {
        {{10.0, 50.0, 12.5, 0.0, 0}, {10.1, 50.1, 0.0, 10.0, 1}, {10.2, 50.2, 0.0, 20.0, 2}},
        {{10.3, 50.3, 1e300, 0.0, 0}, {10.4, 50.4, -7.25, 5.5, 0}, {10.5, 50.5, 3, 11.0, 9}}};
    // The unit passed last becomes part of a column name: "m" gives Distance_m.
    ASSERT_TRUE(AnalysisUtils::WriteXSectionTable(W(input).c_str(), W(output).c_str(), sections, u"m"));
    EXPECT_TRUE(std::filesystem::exists(folder / "xs.DAT"));
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
    ASSERT_EQ(report.features.size(), 6u);
    EXPECT_EQ(report.features[0].fieldOrder,
              (std::vector<std::string>{"XLoc", "YLoc", "Value", "Distance_m", "ObjectID"}));
    // Ordinary numbers are printed with six decimals, so 12.5 reads 12.500000, while 1e300 must
    // switch to exponent form instead of a run of some three hundred digits. The two messages are
    // looked up, so the test holds whatever their wording.
    const std::string values[] = {
        "12.500000", N(RasterGetResourceMsg(1005)), N(RasterGetResourceMsg(1006)), "1e+300", "-7.250000", ""};
    // ObjectID is the section's place in the list counted from 1, repeated for each of its
    // samples. It is not taken from the input table's columns.
    const char* ids[] = {"1", "1", "1", "2", "2", "2"};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(report.features[i].fields["Value"].value, values[i]) << i;
        EXPECT_EQ(report.features[i].fields["ObjectID"].value, ids[i]) << i;
    }
    EXPECT_EQ(report.features[4].fields["Distance_m"].value, "5.5");
    GDALDatasetUniquePtr dataset(GDALDataset::Open(output.c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    // Feature numbers in a TAB file start at 1, so feature 5 is the row the report holds at index
    // 4, the sample at 10.4, 50.4.
    std::unique_ptr<OGRFeature> feature(dataset->GetLayer(0)->GetFeature(5));
    ASSERT_TRUE(feature);
    // The tolerance allows for the rounding of coordinates when they are stored in the table's map
    // file.
    EXPECT_NEAR(feature->GetGeometryRef()->toPoint()->getX(), 10.4, 1e-4);
    EXPECT_NEAR(feature->GetGeometryRef()->toPoint()->getY(), 50.4, 1e-4);
    // Closes the table before the next check opens it again.
    dataset.reset();
    kxtest::ExpectSameSystem(output, 4326, 10.4, 50.4);

    for (Tarno::SessionStep step :
         {Tarno::SessionStep::CommandProcessor, Tarno::SessionStep::SetValue, Tarno::SessionStep::InsertRow})
    {
        // The third row is the last sample of the first section, so a row refused there must not
        // be hidden by the second section succeeding after it.
        Tarno::FailSessionStepForTesting(step, step == Tarno::SessionStep::InsertRow ? 3 : 1);
        EXPECT_FALSE(
            AnalysisUtils::WriteXSectionTable(W(input).c_str(), W(folder / "o.tab").c_str(), sections, u"m"))
            << static_cast<int>(step);
        Tarno::ClearSessionFaults();
    }
}

TEST(VectorTable, PointsAndLinesWithTheirColoursAndCells)
{
    kxtest::ScratchFolder folder;
    const std::string output = folder / "los.tab";
    LiveCheck live;
    // The number beside each name is the column's kind. Kind 0 stands for the map object and kind
    // 3 is left out, so just Label and Height become fields, and each row of cells below holds two
    // entries, not four.
    std::vector<VectorIO::ColumnDef> columns = {
        {u"whatever", 0}, {u"Label", 1}, {u"Height", 2}, {u"Skip", 3}};
    VectorIO::PointGeoObject point(500000.123456, 6000000.654321, 0x0000FF);       // red
    VectorIO::LineGeoObject line(500000, 6000000, 500250.5, 6000100.25, 0xFF0000); // blue
    VectorIO::StringColumn a(u"seen"), b(u"hidden");
    VectorIO::DoubleTypeColumn h1(12.5), h2(-3.25);
    // The lists hold plain pointers to objects on this test's stack, which must outlive the call
    // that writes them.
    std::vector<VectorIO::GeoObjectBase*> features = {&point, &line};
    std::vector<std::vector<VectorIO::ColumnBase*>> cells = {{&a, &h1}, {&b, &h2}};
    // This coordinate system text has to read back as EPSG:32633, which the last check of the test
    // confirms from the file.
    ASSERT_TRUE(VectorIO::WriteTabTable(W(output).c_str(), columns, features, cells,
                                        u"8, 104, 7, 15, 0, 0.9996, 500000, 0", false));
    std::ifstream header(output);
    std::stringstream all;
    all << header.rdbuf();
    // Plain text throughout, so the table stays at the older version with the WindowsLatin1
    // character set. Compare the extended table in the next test.
    EXPECT_NE(all.str().find("!version 950"), std::string::npos);
    EXPECT_NE(all.str().find("!charset WindowsLatin1"), std::string::npos);
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
    ASSERT_EQ(report.features.size(), 2u);
    EXPECT_EQ(report.features[0].fieldOrder, (std::vector<std::string>{"Label", "Height"}));
    EXPECT_EQ(report.features[0].fields["Label"].value, "seen");
    EXPECT_EQ(report.features[1].fields["Height"].value, "-3.25");
    // The colours are passed with red in the lowest byte, while the style text is written as red,
    // green, blue. So 0x0000FF reads back as #ff0000, and the line's 0xFF0000 as #0000ff.
    EXPECT_NE(report.features[0].style.find("#ff0000"), std::string::npos) << report.features[0].style;
    EXPECT_NE(report.features[1].style.find("#0000ff"), std::string::npos) << report.features[1].style;
    EXPECT_EQ(report.features[1].geometry.rfind("LINESTRING", 0), 0u);
    GDALDatasetUniquePtr dataset(GDALDataset::Open(output.c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    std::unique_ptr<OGRFeature> first(dataset->GetLayer(0)->GetFeature(1));
    EXPECT_NEAR(first->GetGeometryRef()->toPoint()->getX(), 500000.123456, 1e-4);
    EXPECT_NEAR(first->GetGeometryRef()->toPoint()->getY(), 6000000.654321, 1e-4);
    dataset.reset();
    kxtest::ExpectSameSystem(output, 32633, 500000.0, 6000000.0);
}

TEST(VectorTable, ExtendedTablesDefaultSystemAndRefusals)
{
    kxtest::ScratchFolder folder;
    LiveCheck live;
    VectorIO::PointGeoObject point(10.5, 50.5, 0x00FF00);
    VectorIO::StringColumn text(u"Grün");
    std::vector<VectorIO::GeoObjectBase*> features = {&point};
    std::vector<std::vector<VectorIO::ColumnBase*>> cells = {{&text}};
    const std::string wide = folder / "wide.tab";
    // A coordinate system text that cannot be read does not fail the write: the table falls back
    // to longitude/latitude, checked below as EPSG:4326. The names outside ASCII make it an
    // extended table.
    ASSERT_TRUE(VectorIO::WriteTabTable(W(wide).c_str(), {{u"Obj", 0}, {u"Straße", 1}}, features, cells,
                                        u"not a system", false));
    std::ifstream header(wide);
    std::stringstream all;
    all << header.rdbuf();
    EXPECT_NE(all.str().find("!version 1520"), std::string::npos);
    EXPECT_NE(all.str().find("!charset UTF-8"), std::string::npos);
    kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(wide);
    ASSERT_EQ(report.features.size(), 1u);
    EXPECT_EQ(report.features[0].fields["Straße"].value, "Grün");
    kxtest::ExpectSameSystem(wide, 4326, 10.5, 50.5);

    // The data file name is made from the file name, not from a dot in a folder.
    EXPECT_EQ(VectorIO::MakeDataFileName(u"/a.b/name"), u"/a.b/name.DAT");
    // An extension already there is replaced, not added to.
    EXPECT_EQ(VectorIO::MakeDataFileName(u"/a/name.tab"), u"/a/name.DAT");

    EXPECT_FALSE(VectorIO::WriteTabTable(nullptr, {{u"Obj", 0}}, features, cells, u"", false));
    // A table without a single feature is refused, just like a missing output path.
    EXPECT_FALSE(VectorIO::WriteTabTable(W(folder / "e.tab").c_str(), {{u"Obj", 0}}, {}, {}, u"", false));
    for (Tarno::SessionStep step :
         {Tarno::SessionStep::ChangeManager, Tarno::SessionStep::ExpressionProcessor,
          Tarno::SessionStep::SetTag, Tarno::SessionStep::SetCoordSys, Tarno::SessionStep::CreateTable,
          Tarno::SessionStep::WriteTabFile, Tarno::SessionStep::CreateWriteCursor,
          Tarno::SessionStep::SetValue, Tarno::SessionStep::InsertRow, Tarno::SessionStep::CloseTable})
    {
        // A refused character-set or version tag is not a failure; a refused path is.
        Tarno::FailSessionStepForTesting(step, 1, step == Tarno::SessionStep::SetTag);
        EXPECT_FALSE(VectorIO::WriteTabTable(W(folder / "f.tab").c_str(), {{u"Obj", 0}, {u"T", 1}}, features,
                                             cells, u"", false))
            << static_cast<int>(step);
        Tarno::ClearSessionFaults();
    }
}

TEST(ClassTableColumns, AFailedColumnCountIsThrownAndNoHostGivesNone)
{
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    try
    {
        // The number stands for no open raster, so asking for its columns must end in an exception
        // and not in an index that looks usable.
        AnalysisUtils::GetClassTblFieldID(12345678, 0, api, AnalysisUtils::ClassValue);
        // Reached only when the call returns normally; otherwise the test would pass without any
        // exception having been checked.
        ADD_FAILURE() << "an unknown raster must throw";
    }
    catch (const VORT::System::CVORTException& error)
    {
        // The kind tells which operation failed, and the code beside it must carry an actual
        // error, so zero is not accepted.
        EXPECT_EQ(error.kind, 1032);
        EXPECT_NE(error.code, 0);
    }
    // Without a raster interface there is nothing to ask, and the answer is the all-ones value
    // instead of an exception.
    EXPECT_EQ(AnalysisUtils::GetClassTblFieldID(0, 0, nullptr, AnalysisUtils::ClassLabel), 0xFFFFFFFFu);
}

TEST(StatisticsTable, AnOutputThatIsTheInputTableIsRefusedAndTheInputKept)
{
    kxtest::ScratchFolder folder;
    const std::string input = folder / "regions.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "in.geojson", kRegionsGeoJson, input));
    LiveCheck live;
    std::vector<RasterInspectionResult> results = {RasterInspectionResult(u"dem", {Record(1, u"1")})};
    // The output differs from the input only in the case of its letters. It must still count as
    // the same table, even where the file system would treat the two as separate files.
    EXPECT_FALSE(
        AnalysisUtils::WriteStatisticsTable(W(input).c_str(), W(folder / "REGIONS.TAB").c_str(), results, 2));
    // The refusal has to come before anything is created or emptied: all four rows are still
    // there.
    EXPECT_EQ(kxtest::ReadWithOgrInfo(input).features.size(), 4u);
    // The cross-section writer takes just the input's path and not its rows, yet it must refuse to
    // write over that table as well.
    EXPECT_FALSE(
        AnalysisUtils::WriteXSectionTable(W(input).c_str(), W(input).c_str(), {{{1, 2, 3, 4, 0}}}, u"m"));
    EXPECT_EQ(kxtest::ReadWithOgrInfo(input).features.size(), 4u);
}

TEST(VectorTable, SessionsOnSeveralThreadsAtOnce)
{
    kxtest::ScratchFolder folder;
    // The count is taken before the threads start and compared after they have all been joined, so
    // objects of sessions still running cannot upset it.
    LiveCheck live;
    std::vector<std::thread> threads;
    // Atomic because the four threads raise it at the same time.
    std::atomic<int> written{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                std::vector<VectorIO::PointGeoObject> points;
                for (int i = 0; i < 50; ++i)
                    points.emplace_back(10.0 + i * 0.01, 50.0 + t, 0xFF);
                // Pointers are collected only once the points are complete: adding a point can
                // move the vector's storage and leave earlier pointers dangling.
                std::vector<VectorIO::GeoObjectBase*> features;
                for (auto& p : points)
                    features.push_back(&p);
                // With the map object as the only column there are no values to write, so an empty
                // list of cells is accepted. Each thread writes a file of its own, named after its
                // number, which the lambda copies because the loop variable changes.
                if (VectorIO::WriteTabTable(W(folder / ("t" + std::to_string(t) + ".tab")).c_str(),
                                            {{u"Obj", 0}}, features, {}, u"1, 104", false))
                    ++written;
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(written.load(), 4);
    // Fifty rows in each file show that no thread's rows were lost or ended up in another thread's
    // table.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(kxtest::ReadWithOgrInfo(folder / ("t" + std::to_string(t) + ".tab")).features.size(), 50u);
}
