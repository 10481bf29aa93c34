// Export to TAB tables end to end through the processing product: the rows against gdal2xyz.py
// -allbands (points and squares, with and without location columns, one and three bands),
// every table read back by OGR and by ogrinfo; names of value columns and of the tables of every
// field, refusals (30105, 20128, 20124), the skip rules of each perBandValidity, the character set,
// the colours from the raster's colour document, and runs that fail or stop leaving nothing.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../processing/ProcessingTestSupport.h"
#include "tests/support/AppTracker.h"
#include "host/rasterops/IRasterOps.h"
#include "processing/KXRasterProcessing.h"
#include "processing/exporttab/ExportTabNames.h"
#include "processing/exporttab/KXRasterExportToTab.h"
#include "processing/run/HostLibrary.h"
#include "support/ForwardingRasterOps.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/KillMidRun.h"
#include "tests/support/ThreeFieldRaster.h"
#include "tests/support/StopLatency.h"
#include "host/utility/RasterUtility.h"
#include "vort/colour/ColourControl.h"
#include "vort/colour/ColourSerializer.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

using namespace ptest;
namespace fs = std::filesystem;

namespace
{

constexpr int kColumns = 30, kRows = 20;
constexpr double kWest = 1000, kNorth = 9000, kCell = 10;

double CellValue(int band, int c, int r)
{
    return ((c * 7 + r * 13 + band * 5) % 400) * 0.25 - 20;
}

// Band b's cell (c, r) has no value: a pattern of its own per band, so that cells without a value
// in the first band have one in another, and a pattern of all bands.
bool CellIsNull(int band, int c, int r)
{
    return (c * 3 + r * 5 + band * 7) % 11 == 0 || (c + 2 * r) % 13 == 0;
}

// A north-up Float32 raster of kColumns x kRows cells with per-band nodata -9999, tiled 16 x 16.
void MakeBands(const std::string& path, int bands, const std::vector<std::string>& names = {})
{
    GDALAllRegister();
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", "16");
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", "16");
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), kColumns, kRows,
                                                                               bands, GDT_Float32, opts);
    CSLDestroy(opts);
    double gt[6] = {kWest, kCell, 0, kNorth, 0, -kCell};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    for (int b = 0; b < bands; ++b)
    {
        std::vector<float> v(kColumns * kRows);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c)
                v[r * kColumns + c] = CellIsNull(b, c, r) ? -9999.0f : static_cast<float>(CellValue(b, c, r));
        GDALRasterBand* band = ds->GetRasterBand(b + 1);
        band->SetNoDataValue(-9999);
        if (b < static_cast<int>(names.size()))
            band->SetDescription(names[b].c_str());
        if (band->RasterIO(GF_Write, 0, 0, kColumns, kRows, v.data(), kColumns, kRows, GDT_Float32, 0, 0) !=
            CE_None)
            std::abort();
    }
    GDALClose(ds);
}

struct TableRow
{
    double x = 0, y = 0;        // the point, or the centre of the square
    OGREnvelope box;            // the geometry's bounds
    std::vector<double> values; // every field after the location columns
    std::map<std::string, double> byName;
    std::string style;
    bool polygon = false;
};

struct Table
{
    bool opened = false;
    std::vector<std::string> fieldNames;
    std::vector<TableRow> rows;
    OGREnvelope bounds; // of the layer
};

Table ReadTable(const std::string& path)
{
    Table t;
    GDALAllRegister();
    // OGR warns that it knows no converter for a UTF-8 table's names; it reads them as they stand.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDataset* ds =
        static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    CPLPopErrorHandler();
    if (!ds)
        return t;
    t.opened = true;
    OGRLayer* layer = ds->GetLayer(0);
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i)
        t.fieldNames.push_back(defn->GetFieldDefn(i)->GetNameRef());
    if (layer->GetExtent(&t.bounds, TRUE) != OGRERR_NONE)
        t.bounds = OGREnvelope();
    layer->ResetReading();
    while (OGRFeature* f = layer->GetNextFeature())
    {
        TableRow row;
        if (const OGRGeometry* g = f->GetGeometryRef())
        {
            g->getEnvelope(&row.box);
            row.polygon = wkbFlatten(g->getGeometryType()) == wkbPolygon;
            row.x = (row.box.MinX + row.box.MaxX) / 2;
            row.y = (row.box.MinY + row.box.MaxY) / 2;
        }
        for (int i = 0; i < defn->GetFieldCount(); ++i)
        {
            row.byName[t.fieldNames[i]] = f->GetFieldAsDouble(i);
            if (t.fieldNames[i] != "XLoc" && t.fieldNames[i] != "YLoc")
                row.values.push_back(f->GetFieldAsDouble(i));
        }
        if (const char* s = f->GetStyleString())
            row.style = s;
        t.rows.push_back(row);
        OGRFeature::DestroyFeature(f);
    }
    GDALClose(ds);
    return t;
}

// gdal2xyz.py -allbands of the raster: x, y and every band's value per line.
std::vector<std::vector<double>> Gdal2Xyz(const TempDir& dir, const std::string& raster, bool skipNodata)
{
    const std::string out = dir / "gdal.xyz";
    fs::remove(out);
    EXPECT_EQ(RunCommand("gdal2xyz.py -allbands " + std::string(skipNodata ? "-skipnodata " : "") + raster +
                         " " + out),
              0);
    std::vector<std::vector<double>> lines;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream s(line);
        std::vector<double> v;
        double x;
        while (s >> x)
            v.push_back(x);
        if (!v.empty())
            lines.push_back(v);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Our rows as gdal2xyz lines (x, y, values), sorted, positions snapped to the nearest centre
// within the table's coordinate quantum (checked here).
std::vector<std::vector<double>> AsLines(const Table& t, double quantum, size_t& offQuantum)
{
    std::vector<std::vector<double>> lines;
    offQuantum = 0;
    for (const TableRow& row : t.rows)
    {
        // Centres lie on (k + 0.5) x cell from the raster's corner.
        const double cx = kWest + (std::floor((row.x - kWest) / kCell) + 0.5) * kCell;
        const double cy = kNorth - (std::floor((kNorth - row.y) / kCell) + 0.5) * kCell;
        if (std::fabs(cx - row.x) > quantum || std::fabs(cy - row.y) > quantum)
            ++offQuantum;
        std::vector<double> line = {cx, cy};
        line.insert(line.end(), row.values.begin(), row.values.end());
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The step of the integer coordinates of the table: its bounds over 2^32, with room to spare.
double Quantum(const Table& t)
{
    const double span = std::max(t.bounds.MaxX - t.bounds.MinX, t.bounds.MaxY - t.bounds.MinY);
    return std::max(1e-9, 4 * (span * 1.25 + 2) / 4294967296.0);
}

RasterOutputOptions AllBands()
{
    RasterOutputOptions o;
    o.fieldBands.mode = FieldBandFilterMode::AllBands;
    return o;
}

std::string FeatureCount(const std::string& table)
{
    const std::string info = CaptureOutput("ogrinfo -al -so " + table);
    const size_t at = info.find("Feature Count: ");
    return at == std::string::npos ? "unreadable" : info.substr(at + 15, info.find('\n', at) - at - 15);
}

std::string LogText(VORT::User::CProcessTracker* tracker)
{
    std::string log;
    for (size_t i = 0; i < tracker->GetLog().GetCount(); ++i)
        log += VORT::StringUtils::WideToUtf8(tracker->GetLog().GetItem(i)->GetText()) + "\n";
    return log;
}

std::vector<std::string> FilesIn(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Points and squares, with and without location columns, of one and three bands: the rows are
// gdal2xyz.py's lines (positions within the table's quantum, values exact), ogrinfo reads every
// table, and each square covers its cell.
TEST(ExportToTab, RowsEqualGdal2XyzAllBands)
{
    TempDir dir;
    CKXRasterProcessing p;
    for (int bands : {1, 3})
    {
        const std::string in = dir / ("in" + std::to_string(bands) + ".tif");
        MakeBands(in, bands);
        const auto skipped = Gdal2Xyz(dir, in, true);
        const auto everything = Gdal2Xyz(dir, in, false);
        ASSERT_EQ(everything.size(), size_t(kColumns * kRows));
        ASSERT_LT(skipped.size(), everything.size());
        for (bool squares : {false, true})
            for (bool xy : {false, true})
                for (bool nulls : {false, true})
                {
                    SCOPED_TRACE(std::to_string(bands) + " bands" + (squares ? " squares" : " points") +
                                 (xy ? " with XLoc/YLoc" : "") + (nulls ? " with null cells" : ""));
                    ExportToTabOptions e;
                    e.squareCells = squares;
                    e.addLocationColumns = xy;
                    e.includeNullCells = nulls;
                    const RasterOutputOptions o = AllBands();
                    const std::string out = dir / "out.TAB";
                    ASSERT_EQ(p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &o, 0), 0u);
                    const Table t = ReadTable(out);
                    ASSERT_TRUE(t.opened);
                    const auto& expected = nulls ? everything : skipped;
                    EXPECT_EQ(FeatureCount(out), std::to_string(expected.size()));
                    size_t off = 0;
                    const auto ours = AsLines(t, Quantum(t), off);
                    EXPECT_EQ(off, 0u) << "positions beyond the quantum " << Quantum(t);
                    EXPECT_EQ(ours, expected);
                    for (const TableRow& row : t.rows)
                    {
                        EXPECT_EQ(row.polygon, squares);
                        if (squares)
                        {
                            EXPECT_NEAR(row.box.MaxX - row.box.MinX, kCell, 2 * Quantum(t));
                            EXPECT_NEAR(row.box.MaxY - row.box.MinY, kCell, 2 * Quantum(t));
                        }
                        if (xy)
                        {
                            // The location columns hold the exact centre the geometry stands for.
                            EXPECT_NEAR(row.byName.at("XLoc"), row.x, Quantum(t));
                            EXPECT_NEAR(row.byName.at("YLoc"), row.y, Quantum(t));
                            EXPECT_EQ(std::fmod(row.byName.at("XLoc") - kWest, kCell), kCell / 2);
                        }
                    }
                    EXPECT_EQ(t.fieldNames.size(), size_t(bands + (xy ? 2 : 0)));
                    if (xy)
                    {
                        EXPECT_EQ(t.fieldNames[0], "XLoc");
                        EXPECT_EQ(t.fieldNames[1], "YLoc");
                    }
                }
    }
}

// Corner positions: a point at the cell's lower-left corner, and a square that still covers
// exactly its one cell.
TEST(ExportToTab, CornerPositions)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeBands(in, 1);
    CKXRasterProcessing p;
    const RasterOutputOptions o = AllBands();
    for (bool squares : {false, true})
    {
        ExportToTabOptions e;
        e.cellCornerPositions = true;
        e.squareCells = squares;
        e.addLocationColumns = true;
        const std::string out = dir / "corner.tab";
        ASSERT_EQ(p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &o, 0), 0u);
        const Table t = ReadTable(out);
        ASSERT_FALSE(t.rows.empty());
        const double q = Quantum(t);
        for (const TableRow& row : t.rows)
        {
            const double x = row.byName.at("XLoc"), y = row.byName.at("YLoc");
            EXPECT_EQ(std::fmod(x - kWest, kCell), 0.0);
            EXPECT_EQ(std::fmod(kNorth - y, kCell), 0.0);
            if (squares)
            {
                EXPECT_NEAR(row.box.MinX, x, q);
                EXPECT_NEAR(row.box.MinY, y, q);
                EXPECT_NEAR(row.box.MaxX, x + kCell, q);
                EXPECT_NEAR(row.box.MaxY, y + kCell, q);
            }
            else
            {
                EXPECT_NEAR(row.x, x, q);
                EXPECT_NEAR(row.y, y, q);
            }
        }
    }
}

// Without a record, or with isSet false, the defaults hold whatever the record says: null value
// -9999 and every switch off.
TEST(ExportToTab, UnsetOptionsTakeTheDefaults)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeBands(in, 3);
    CKXRasterProcessing p;
    const RasterOutputOptions o = AllBands();
    ExportToTabOptions e;
    e.nullValue = 5;
    e.includeNullCells = e.addLocationColumns = e.squareCells = e.cellCornerPositions = true;
    e.isSet = false;
    for (const ExportToTabOptions* record : std::vector<const ExportToTabOptions*>{nullptr, &e})
    {
        const std::string out = dir / "d.tab";
        ASSERT_EQ(p.ExportToTab(U(in).c_str(), U(out).c_str(), record, &o, 0), 0u);
        const Table t = ReadTable(out);
        EXPECT_EQ(t.fieldNames.size(), 3u);
        size_t off = 0;
        EXPECT_EQ(AsLines(t, Quantum(t), off), Gdal2Xyz(dir, in, true));
        for (const TableRow& row : t.rows)
            EXPECT_FALSE(row.polygon);
    }
    const std::u16string input = U(in);
    CKXRasterExportToTab task(input.c_str(), u"x.tab", &e, nullptr, &o, 0);
    EXPECT_EQ(task.ValidateInputs(), 0u);
    EXPECT_EQ(task.GetExportOptions().nullValue, -9999.0);
    EXPECT_FALSE(task.GetExportOptions().includeNullCells || task.GetExportOptions().squareCells ||
                 task.GetExportOptions().addLocationColumns || task.GetExportOptions().cellCornerPositions ||
                 task.GetExportOptions().applyColours);
}

TEST(ExportToTabNames, ValueColumnNames)
{
    struct Case
    {
        std::vector<std::string> bands;
        bool location;
        std::vector<std::string> columns;
    };
    const std::string long40(40, 'a');
    const Case cases[] = {
        {{"1st", "1st"}, false, {"_st", "_st_"}},
        {{"Band 1", "Band-1", "band_1"}, false, {"Band_1", "Band_1_", "band_1__"}},
        {{"Obj", "obj"}, false, {"Obj_", "obj__"}},
        {{"XLoc", "yloc"}, true, {"XLoc_", "yloc_"}},
        {{"XLoc"}, false, {"XLoc"}},
        {{""}, false, {"_"}},
        {{"a/b", "a.b", "a..b"}, false, {"a_b", "a_b_", "a__b"}},
        {{long40, long40}, false, {std::string(31, 'a'), std::string(30, 'a') + "_"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::u16string> taken = {u"Obj"};
        if (c.location)
            taken.insert(taken.end(), {u"XLoc", u"YLoc"});
        std::vector<std::string> got;
        for (const std::string& b : c.bands)
            got.push_back(VORT::StringUtils::WideToUtf8(ExportTab::ValueColumnName(U(b), taken)));
        EXPECT_EQ(got, c.columns) << c.bands[0];
    }
    // Names that are taken in every shorter form are numbered.
    std::vector<std::u16string> taken;
    for (int k = 0; k < 40; ++k)
        ExportTab::ValueColumnName(u"x", taken);
    for (const std::u16string& name : taken)
        EXPECT_LE(name.size(), ExportTab::kMaxColumnName);
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(std::unique(taken.begin(), taken.end()), taken.end());
}

TEST(ExportToTabNames, TablesOfEveryField)
{
    struct Case
    {
        std::string output;
        std::vector<std::string> fields;
        std::vector<std::string> tables;
    };
    const Case cases[] = {
        {"/d/out.txt", {"A", "N", "N"}, {"/d/out.TAB", "/d/outN.TAB", "/d/outN2.TAB"}},
        {"/d/out", {"A", "B"}, {"/d/out.TAB", "/d/outB.TAB"}},
        {"/d/out.tab", {"A", "a"}, {"/d/out.TAB", "/d/outa1.TAB"}},
        // A field name never leaves the folder, never names a hidden file, never another table.
        {"/d/out.tab",
         {"A", "../../etc/x", "..", "/abs", "a\\b"},
         {"/d/out.TAB", "/d/out______etc_x.TAB", "/d/out__.TAB", "/d/out_abs.TAB", "/d/outa_b.TAB"}},
        {"/d/out.tab", {"A", "", "x y"}, {"/d/out.TAB", "/d/out1.TAB", "/d/outx_y.TAB"}},
        {"/d/out.tab", {"A", "a_b", "a/b"}, {"/d/out.TAB", "/d/outa_b.TAB", "/d/outa_b2.TAB"}},
        {"/d.x/out", {"A", "B"}, {"/d.x/out.TAB", "/d.x/outB.TAB"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::u16string> names;
        for (const std::string& f : c.fields)
            names.push_back(U(f));
        std::vector<std::string> got;
        for (const std::u16string& path : ExportTab::FieldTablePaths(U(c.output), names))
            got.push_back(VORT::StringUtils::WideToUtf8(path));
        EXPECT_EQ(got, c.tables) << c.output;
    }
    // Bytes that are no UTF-8 in a field name do not reach the file name either.
    const std::u16string odd = VORT::StringUtils::FileNameToWide("b\xff\xfe");
    const auto paths = ExportTab::FieldTablePaths(u"/d/o.tab", {u"a", odd});
    EXPECT_EQ(VORT::StringUtils::WideToUtf8(paths[1]), "/d/ob__.TAB");
    const std::u16string longName(500, u'n');
    EXPECT_LE(ExportTab::FieldTablePaths(u"/d/o.tab", {u"a", longName})[1].size(),
              std::u16string(u"/d/o.TAB").size() + ExportTab::kMaxFieldNameInFile);
}

// Outputs that would overwrite the raster's own files are refused, and nothing is written.
TEST(ExportToTab, RefusesOutputsOverTheRaster)
{
    TempDir dir;
    fs::create_directory(dir / "sub");
    const std::string in = dir / "In.tif";
    MakeBands(in, 1);
    fs::create_symlink(in, dir / "link.tab");
    struct Case
    {
        std::string output;
        unsigned code;
    };
    const Case cases[] = {
        {dir / "In.tif", 30105}, {dir / "In.tab", 30105},        {dir / "in.TAB", 30105},
        {dir / "IN", 30105},     {dir / "sub/../In.tab", 30105}, {dir / "link.tab", 20128},
        {dir / "sub/In.tab", 0}, {dir / "In2.tab", 0},
    };
    CKXRasterProcessing p;
    const RasterOutputOptions o = AllBands();
    ExportToTabOptions e;
    const auto before = fs::file_size(in);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(p.ExportToTab(U(in).c_str(), U(c.output).c_str(), &e, &o, 0), c.code);
        EXPECT_EQ(fs::file_size(in), before);
        EXPECT_TRUE(fs::is_symlink(dir / "link.tab"));
    }
    EXPECT_EQ(p.ExportToTab(nullptr, U(dir / "x.tab").c_str(), &e, &o, 0), 20002u);
    EXPECT_EQ(p.ExportToTab(u"", U(dir / "x.tab").c_str(), &e, &o, 0), 20001u);
    EXPECT_EQ(p.ExportToTab(U(in).c_str(), nullptr, &e, &o, 0), 20002u);
    EXPECT_EQ(p.ExportToTab(U(in).c_str(), u"", &e, &o, 0), 20001u);
    for (const std::string& name : FilesIn(dir))
        EXPECT_EQ(name.find(".kxtmp_"), std::string::npos) << name;
}

// The skip rules of each perBandValidity, on a three-band raster whose bands lack values in
// different cells: 0 the first band decides, 1 a cell with a value in any band is exported (its
// null bands hold the null value), any other value exports every cell.
namespace
{
class CValidityOps final : public KXTest::CForwardingRasterOps
{
public:
    CValidityOps(std::shared_ptr<IRasterOps> to, uint8_t v) : CForwardingRasterOps(std::move(to)), value(v) {}
    int GetFieldInfo(uint32_t infoId, uint32_t field, FieldInfo** info) override
    {
        const int rc = inner->GetFieldInfo(infoId, field, info);
        if (rc == 0)
            (*info)->perBandValidity = value;
        return rc;
    }
    uint8_t value;
};

class CValidityFactory final : public IRasterOpsFactory
{
public:
    CValidityFactory(std::shared_ptr<IRasterOpsFactory> real, uint8_t v) : real(std::move(real)), value(v) {}
    std::shared_ptr<IRasterOps> CreateRasterOps() override
    {
        return std::make_shared<CValidityOps>(real->CreateRasterOps(), value);
    }
    std::shared_ptr<IRasterOpsFactory> real;
    uint8_t value;
};
} // namespace

TEST(ExportToTab, PerBandValiditySkipRules)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeBands(in, 3);
    std::shared_ptr<IRasterOpsFactory> real;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, real));
    size_t firstValid = 0, anyValid = 0;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
        {
            firstValid += !CellIsNull(0, c, r);
            anyValid += !(CellIsNull(0, c, r) && CellIsNull(1, c, r) && CellIsNull(2, c, r));
        }
    ASSERT_LT(firstValid, anyValid);
    struct Case
    {
        uint8_t validity;
        bool includeNulls;
        size_t rows;
    };
    const Case cases[] = {
        {0, false, firstValid},
        {1, false, anyValid},
        {2, false, size_t(kColumns * kRows)},
        {0, true, size_t(kColumns * kRows)},
        {1, true, size_t(kColumns * kRows)},
    };
    const RasterOutputOptions o = AllBands();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.validity) + (c.includeNulls ? " with null cells" : ""));
        ExportToTabOptions e;
        e.nullValue = -1234.5;
        e.includeNullCells = c.includeNulls;
        e.addLocationColumns = true;
        const std::string out = dir / "v.tab";
        const std::u16string input = U(in), output = U(out);
        CKXRasterExportToTab task(input.c_str(), output.c_str(), &e,
                                  std::make_shared<CValidityFactory>(real, c.validity), &o, 0);
        ASSERT_EQ(task.Run(), 0u);
        const Table t = ReadTable(out);
        EXPECT_EQ(t.rows.size(), c.rows);
        for (const TableRow& row : t.rows)
        {
            const int col = static_cast<int>(std::floor((row.byName.at("XLoc") - kWest) / kCell));
            const int line = static_cast<int>(std::floor((kNorth - row.byName.at("YLoc")) / kCell));
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(row.values[b], CellIsNull(b, col, line) ? -1234.5 : CellValue(b, col, line));
        }
    }
}

// A valid cell whose value is the null value would come back from the table as a cell without
// value: the export is refused with 30091, naming the band and the cell, and leaves no table; the
// tool says which option picks another. With a null value no valid cell holds, every value column
// holds the cell's value where the band has one and the null value where it has none.
TEST(ExportToTab, AValidCellHoldingTheNullValueIsRefused)
{
    TempDir dir;
    // Two bands of 4 x 3 cells, each with a nodata value of its own (HFA keeps one per band): a
    // valid -9999 in band 1, a valid 10 in band 2, and empty cells in both.
    const std::string in = dir / "two.img";
    {
        GDALAllRegister();
        GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("HFA")->Create(in.c_str(), 4, 3, 2,
                                                                                       GDT_Float32, nullptr));
        ASSERT_TRUE(ds);
        double gt[6] = {1000, 10, 0, 2030, 0, -10};
        ds->SetGeoTransform(gt);
        float first[12] = {1, -9999, 3, 4, 5, -1, 7, 8, 9, 20, 11, 12};
        float second[12] = {1, 2, 3, 4, 10, 6, 7, 7, 9, 20, 11, 12};
        ASSERT_EQ(
            ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 4, 3, first, 4, 3, GDT_Float32, 0, 0, nullptr),
            CE_None);
        ASSERT_EQ(
            ds->GetRasterBand(2)->RasterIO(GF_Write, 0, 0, 4, 3, second, 4, 3, GDT_Float32, 0, 0, nullptr),
            CE_None);
        ds->GetRasterBand(1)->SetNoDataValue(-1);
        ds->GetRasterBand(2)->SetNoDataValue(7);
    }
    KXTestSupport::CAppTracker app;
    ASSERT_NE(app.tracker, nullptr);
    CKXRasterProcessing p;
    const RasterOutputOptions o = AllBands();
    const struct
    {
        double null;
        const char* says; // "" for an export that runs
    } cases[] = {
        {-9999, "The null value -9999 is the value of band 1 of the export at column 1, row 2"},
        {10, "The null value 10 is the value of band 2 of the export at column 0, row 1"},
        {-5, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.null);
        ExportToTabOptions e;
        e.nullValue = c.null;
        e.addLocationColumns = true;
        const std::string out = dir / "t.tab";
        app.Clear();
        const unsigned code = p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &o, app.id);
        const std::string log = app.Log();
        if (*c.says)
        {
            EXPECT_EQ(code, 30091u);
            EXPECT_NE(log.find(c.says), std::string::npos) << log;
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_EQ(code, 0u) << log;
        // The table against the cells as GDAL reads them: each band's value, or the null value.
        GDALDatasetUniquePtr ds(GDALDataset::Open(in.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(ds);
        double cells[2][12];
        uint8_t valid[2][12];
        for (int b = 0; b < 2; ++b)
        {
            GDALRasterBand* band = ds->GetRasterBand(b + 1);
            ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, 4, 3, cells[b], 4, 3, GDT_Float64, 0, 0, nullptr),
                      CE_None);
            ASSERT_EQ(
                band->GetMaskBand()->RasterIO(GF_Read, 0, 0, 4, 3, valid[b], 4, 3, GDT_Byte, 0, 0, nullptr),
                CE_None);
        }
        const Table t = ReadTable(out);
        ASSERT_EQ(t.rows.size(), 12u);
        for (const TableRow& row : t.rows)
        {
            const int col = static_cast<int>(std::floor((row.byName.at("XLoc") - 1000) / 10));
            const int line = static_cast<int>(std::floor((2030 - row.byName.at("YLoc")) / 10));
            ASSERT_TRUE(col >= 0 && col < 4 && line >= 0 && line < 3);
            for (int b = 0; b < 2; ++b)
                EXPECT_EQ(row.values[size_t(b)], valid[b][line * 4 + col] ? cells[b][line * 4 + col] : -5.0)
                    << "band " << b + 1 << " at " << col << "," << line;
        }
    }
    // The command line names the option.
    int status = 0;
    const std::string printed = KXTestSupport::CommandOutput(
        std::string(KX_BIN_DIR) + "/kxraster exporttab " + in + " " + (dir / "cli.tab") + " --quiet 2>&1",
        &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(printed.find("result 30091:"), std::string::npos) << printed;
    EXPECT_NE(printed.find("--null picks another null value (this one was -9999)"), std::string::npos)
        << printed;
    EXPECT_FALSE(std::filesystem::exists(dir / "cli.tab"));
}

// The character set and version of the table: what the preferences and the names ask for, as OGR
// can write it (an extended table is UTF-8, a native one the preferred code page).
TEST(ExportToTab, CharacterSetChoice)
{
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    fs::create_directories(dir / "config/tessary");
    struct Case
    {
        std::string settings;
        std::string bandName;
        std::string charset;
        std::string version;
    };
    const Case cases[] = {
        {"", "height", "WindowsLatin1", "950"},
        {"ForceNativeX=1\n", "height", "UTF-8", "1520"},
        {"ForceNativeX=0\n", "H\xc3\xb6he", "UTF-8", "1520"},
        {"Charset=20\n", "height", "ISO8859_1", "950"},
        {"Charset=20\n", "Z\xc3\xa9ro", "UTF-8", "1520"},
    };
    CKXRasterProcessing p;
    const RasterOutputOptions o = AllBands();
    ExportToTabOptions e;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.settings + c.bandName);
        std::ofstream(dir / "config/tessary/raster.ini")
            << "[Software\\Tessary\\Tessary\\Raster\\300\\Preferences]\n"
            << c.settings;
        const std::string in = dir / "cs.tif", out = dir / "table.tab";
        MakeBands(in, 1, {c.bandName});
        ASSERT_EQ(p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &o, 0), 0u);
        std::ifstream tab(out);
        std::string header((std::istreambuf_iterator<char>(tab)), std::istreambuf_iterator<char>());
        EXPECT_NE(header.find("!charset " + c.charset), std::string::npos) << header;
        EXPECT_NE(header.find("!version " + c.version), std::string::npos) << header;
        const Table t = ReadTable(out);
        ASSERT_EQ(t.fieldNames.size(), 1u);
        EXPECT_EQ(FeatureCount(out), std::to_string(t.rows.size()));
    }
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// ---- colours ------------------------------------------------------------------------------------

namespace
{
// The colour of a style string's symbol or brush ("c:#rrggbb" / "fc:#rrggbb") as 0xRRGGBB; -1
// when it has none.
int64_t StyleColour(const std::string& style)
{
    size_t at = style.find("fc:#");
    at = at == std::string::npos ? style.find("c:#") : at;
    if (at == std::string::npos)
        return -1;
    at = style.find('#', at) + 1;
    return std::stoll(style.substr(at, 6), nullptr, 16);
}

// Settings of a test: the user's configuration folder (palettes, preferences) under `dir`.
class ConfigHome
{
public:
    explicit ConfigHome(const std::string& dir)
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        saved_ = old ? old : "";
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        fs::create_directories(dir + "/tessary/palettes");
    }
    ~ConfigHome()
    {
        if (had_)
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

private:
    bool had_ = false;
    std::string saved_;
};

void WriteColourDocument(const std::string& path, const std::u16string& palette, int32_t dataMapping = 0)
{
    using namespace VORT::Colour;
    ColourInfo style;
    style.kind = static_cast<uint8_t>(RenderStyleKind::Pseudo);
    style.name = "Heights";
    ASSERT_TRUE(ColourSerializer::SerializeRenderStyle(U(path), style).succeeded);
    TransformInfo t;
    t.paletteName = palette;
    t.dataMapping = dataMapping;
    ASSERT_TRUE(ColourSerializer::SerializeColourInfo(U(path), "Heights", t).succeeded);
}
} // namespace

// A pseudo-colour document with a linear mapping: every row takes the colour that MapValue gives
// for its value over the band's range; without a document (or with one whose palette cannot be
// loaded) 41003 is posted and no row is coloured.
TEST(ExportToTabColours, PseudoColourLinearMapping)
{
    TempDir dir;
    ConfigHome config(dir / "config");
    const std::string palette = dir / "config/tessary/palettes/ramp.clr";
    {
        std::ofstream clr(palette);
        for (int k = 0; k < 8; ++k)
            clr << k << " " << 30 * k << " " << 255 - 30 * k << " " << (k * 70) % 256 << "\n";
    }
    const std::string in = dir / "in.tif";
    MakeBands(in, 1);
    double min = 1e300, max = -1e300;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            if (!CellIsNull(0, c, r))
            {
                min = std::min(min, CellValue(0, c, r));
                max = std::max(max, CellValue(0, c, r));
            }
    VORT::Colour::CColourControl reference;
    ASSERT_TRUE(reference.LoadColourTableFile(U(palette)).succeeded);
    reference.SetLinearMapping(min, max, false, 0, 0, 1);

    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int32_t trackerId = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    CKXRasterProcessing p;
    const RasterOutputOptions o = AllBands();
    const std::string notApplied = VORT::StringUtils::WideToUtf8(RasterGetProgressMsg(41003));
    struct Case
    {
        const char* what;
        std::u16string palette; // empty: no document
        bool coloured;
    };
    const Case cases[] = {
        {"palette by name", u"ramp.clr", true},
        {"palette named with a folder: its bare name in the palette folder", u"../../elsewhere/ramp.clr",
         true},
        {"palette that is not there", u"missing.clr", false},
        {"no document", u"", false},
    };
    for (bool squares : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (squares ? ", squares" : ", points"));
            fs::remove(dir / "in_tif.ghx");
            if (!c.palette.empty())
                WriteColourDocument(dir / "in_tif.ghx", c.palette);
            ExportToTabOptions e;
            e.applyColours = true;
            e.squareCells = squares;
            const std::string out = dir / "c.tab";
            tracker->GetLog().ClearItems();
            ASSERT_EQ(p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &o, trackerId), 0u);
            EXPECT_EQ(LogText(tracker).find(notApplied) != std::string::npos, !c.coloured)
                << LogText(tracker);
            const Table t = ReadTable(out);
            ASSERT_FALSE(t.rows.empty());
            std::map<int64_t, int> seen;
            for (const TableRow& row : t.rows)
            {
                const uint32_t mapped = reference.MapValue(row.values[0]);
                const int64_t expected =
                    c.coloured ? int64_t(CKXRasterExportToTab::StyleColourOf(mapped) & 0xFFFFFF) : 0;
                const int64_t got = StyleColour(row.style);
                if (c.coloured || !squares)
                {
                    EXPECT_EQ(got, expected) << row.style << " value " << row.values[0];
                }
                ++seen[got];
            }
            EXPECT_EQ(seen.size() > 4, c.coloured);
        }
    api->ReleaseTracker(trackerId);
}

TEST(ExportToTabColours, EqualisationTableAndBreakpoints)
{
    auto statistics = [](size_t bins, std::vector<StatisticsBin>& storage)
    {
        storage.resize(bins);
        for (size_t i = 0; i < bins; ++i)
        {
            const double lower = 10.0 * i, upper = 10.0 * (i + 1);
            storage[i] = {lower, upper, lower, upper, 1.0, double(i + 1) / bins};
        }
        BandStatistics s{};
        s.minimum = 0;
        s.maximum = 10.0 * bins;
        s.binCount = static_cast<uint32_t>(bins);
        s.bins = storage.data();
        return s;
    };
    std::vector<StatisticsBin> storage;
    std::vector<double> table;
    CKXRasterExportToTab::BuildEqualisationTable(statistics(100, storage), table);
    ASSERT_EQ(table.size(), 8193u);
    EXPECT_EQ(table.front(), 0.0);
    EXPECT_EQ(table.back(), 1.0);
    // Uniform bins: the cumulative share grows straight with the value.
    for (size_t j = 0; j < table.size(); j += 512)
        EXPECT_NEAR(table[j], double(j) / 8192, 1e-12);
    CKXRasterExportToTab::BuildEqualisationTable(statistics(10000, storage), table);
    EXPECT_EQ(table.size(), 10001u);
    EXPECT_EQ(table.back(), 1.0);
    CKXRasterExportToTab::BuildEqualisationTable(statistics(0, storage), table);
    EXPECT_EQ(table.size(), 8193u);

    VORT::Colour::MappingPairs pairs;
    EXPECT_FALSE(CKXRasterExportToTab::BuildHistogramBreakpoints(statistics(0, storage), pairs));
    ASSERT_TRUE(CKXRasterExportToTab::BuildHistogramBreakpoints(statistics(1, storage), pairs));
    EXPECT_EQ(pairs, (VORT::Colour::MappingPairs{{0, 0}, {10, 1}}));
    ASSERT_TRUE(CKXRasterExportToTab::BuildHistogramBreakpoints(statistics(4, storage), pairs));
    EXPECT_EQ(pairs, (VORT::Colour::MappingPairs{{0, 0}, {10, 0.25}, {20, 0.5}, {30, 0.75}, {40, 1}}));
    // An image cell of red 255, green 128 and blue 0 is opaque 0xFFFF8000.
    EXPECT_EQ(CKXRasterExportToTab::StyleColourOf(0x000080FFu), 0xFFFF8000u);
}

// ---- every field, and runs that fail -----------------------------------------------------------

namespace
{
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool HasTemporary(const TempDir& dir)
{
    for (const std::string& name : FilesIn(dir))
        if (name.find(".kxtmp_") != std::string::npos)
            return true;
    return false;
}
} // namespace

// Every field: the output's table, then one named after each further field; a second run finds
// the fields' tables and replaces none of them (20124), leaving every table as it was.
TEST(ExportToTab, EveryFieldOfAMultiFieldRaster)
{
    TempDir dir;
    const std::string mrr = dir / "three.mrr";
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    const int64_t cols = 40, rows = 30;
    KXTestSupport::MakeThreeFieldRaster(factory->CreateRasterOps(), mrr, cols, rows);
    CKXRasterProcessing p;
    RasterOutputOptions all; // AllFields
    ExportToTabOptions e;
    e.addLocationColumns = true;
    ASSERT_EQ(p.ExportToTab(U(mrr).c_str(), U(dir / "all.txt").c_str(), &e, &all, 0), 0u);
    const size_t valid = static_cast<size_t>(cols * rows) - static_cast<size_t>((cols * rows + 16) / 17);
    const std::map<std::string, std::vector<std::string>> expected = {
        {"all.TAB", {"XLoc", "YLoc", "H"}},
        {"allCover.TAB", {"XLoc", "YLoc", "Index"}},
        {"allDepth.TAB", {"XLoc", "YLoc", "D1", "D2"}}};
    for (const auto& [name, columns] : expected)
    {
        SCOPED_TRACE(name);
        const Table t = ReadTable(dir / name);
        ASSERT_TRUE(t.opened);
        EXPECT_EQ(t.fieldNames, columns);
        EXPECT_EQ(t.rows.size(), valid);
        EXPECT_EQ(FeatureCount(dir / name), std::to_string(valid));
    }
    EXPECT_FALSE(fs::exists(dir / "all.txt"));
    const std::string before = ReadBytes(dir / "all.TAB") + ReadBytes(dir / "allCover.DAT");
    EXPECT_EQ(p.ExportToTab(U(mrr).c_str(), U(dir / "all.txt").c_str(), &e, &all, 0), 20124u);
    EXPECT_EQ(ReadBytes(dir / "all.TAB") + ReadBytes(dir / "allCover.DAT"), before);
    EXPECT_FALSE(HasTemporary(dir));
}

// A full disk, a stop, a damaged input: the run fails with a code, the table that stood at the
// output path is kept whole, and nothing of the run is left.
TEST(ExportToTab, FailedRunsKeepTheOldTable)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tab";
    MakeBands(in, 3);
    CKXRasterProcessing p;
    const RasterOutputOptions o = AllBands();
    ExportToTabOptions e;
    ASSERT_EQ(p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &o, 0), 0u);
    const auto files = FilesIn(dir);
    const std::string old = ReadBytes(out) + ReadBytes(dir / "out.DAT") + ReadBytes(dir / "out.MAP");
    e.squareCells = e.addLocationColumns = true;
    {
        // Every write past 64 KiB fails as on a full disk.
        struct sigaction ignore = {}, previous = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous);
        rlimit saved{}, small{};
        getrlimit(RLIMIT_FSIZE, &saved);
        small = saved;
        small.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        const unsigned code = p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &o, 0);
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &previous, nullptr);
        EXPECT_NE(code, 0u);
    }
    EXPECT_EQ(ReadBytes(out) + ReadBytes(dir / "out.DAT") + ReadBytes(dir / "out.MAP"), old);
    EXPECT_EQ(FilesIn(dir), files);

    // A damaged input: the cells of its tiles are cut off.
    const std::string damaged = dir / "damaged.tif";
    fs::copy_file(in, damaged);
    fs::resize_file(damaged, fs::file_size(in) / 2);
    EXPECT_NE(p.ExportToTab(U(damaged).c_str(), U(out).c_str(), &e, &o, 0), 0u);
    EXPECT_EQ(ReadBytes(out) + ReadBytes(dir / "out.DAT") + ReadBytes(dir / "out.MAP"), old);
    fs::remove(damaged);
    EXPECT_EQ(FilesIn(dir), files);
}

TEST(ExportToTab, AStopIsSeenAndLeavesTheOldTable)
{
    TempDir dir;
    const std::string in = dir / "big.tif", out = dir / "out.tab";
    Grid g;
    g.columns = 700;
    g.rows = 600;
    MakeRaster(in, Kind::Float32Nodata, g);
    std::ofstream(out) << "old";
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int32_t trackerId = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    CKXRasterProcessing p;
    const RasterOutputOptions o = AllBands();
    ExportToTabOptions e;
    e.squareCells = true;
    const KXTestSupport::CStoppedRun r = KXTestSupport::RunAndStop(
        tracker, std::chrono::milliseconds(100),
        [&] { return p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &o, trackerId); });
    EXPECT_EQ(r.code, 20003u);
    EXPECT_EQ(ReadBytes(out), "old");
    EXPECT_FALSE(HasTemporary(dir));
    api->ReleaseTracker(trackerId);
}

// Killed in the middle of a run (the tool, by SIGKILL): the old table stands whole.
TEST(ExportToTab, KillInTheMiddleLeavesTheOldTable)
{
    TempDir dir;
    const std::string in = dir / "big.tif", out = dir / "out.tab";
    Grid g;
    g.columns = 700;
    g.rows = 600;
    MakeRaster(in, Kind::Float32Nodata, g);
    std::ofstream(out) << "old";
    const std::string tool = std::string(KX_BIN_DIR) + "/kxraster";
    const KXTestSupport::CKilledRun run = KXTestSupport::KillOnceWriting(
        {tool, "exporttab", in, out, "--squares", "--quiet"}, dir.path, std::chrono::milliseconds(50));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.signalled) << "the run ended before it was killed";
    EXPECT_EQ(ReadBytes(out), "old");
    EXPECT_FALSE(fs::exists(dir / "out.DAT"));
}

// Names are bytes: a table whose name is not UTF-8 is written under exactly that name.
TEST(ExportToTab, NameThatIsNotUtf8)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeBands(in, 1);
    const std::string out = dir / "t\xff\xfe.tab";
    CKXRasterProcessing p;
    const RasterOutputOptions o = AllBands();
    ExportToTabOptions e;
    ASSERT_EQ(p.ExportToTab(U(in).c_str(), VORT::StringUtils::FileNameToWide(out).c_str(), &e, &o, 0), 0u);
    EXPECT_TRUE(fs::exists(out));
    EXPECT_TRUE(fs::exists(dir / "t\xff\xfe.DAT"));
    EXPECT_TRUE(ReadTable(out).opened);
    EXPECT_FALSE(HasTemporary(dir));
}

// An RGB (or RGBA) GeoTIFF, kColumns x kRows on the grid of MakeBands: channel b of cell (c, r)
// is (7 c + 3 r) (b + 1) + 40 b modulo 256, alpha never 0; the first cell is 254, 254, 252.
void MakeImage(const std::string& path, int channels)
{
    GDALAllRegister();
    char** opts = CSLSetNameValue(nullptr, "PHOTOMETRIC", "RGB");
    if (channels == 4)
        opts = CSLSetNameValue(opts, "ALPHA", "YES");
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), kColumns, kRows,
                                                                               channels, GDT_Byte, opts);
    CSLDestroy(opts);
    double gt[6] = {kWest, kCell, 0, kNorth, 0, -kCell};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    for (int b = 0; b < channels; ++b)
    {
        std::vector<uint8_t> v(kColumns * kRows);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c)
                v[r * kColumns + c] = static_cast<uint8_t>(
                    b == 3 ? 1 + (c * 5 + r) % 255 : ((7 * c + 3 * r) * (b + 1) + 40 * b) % 256);
        if (b < 3)
            v[0] = static_cast<uint8_t>(b == 2 ? 252 : 254);
        if (ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, kColumns, kRows, v.data(), kColumns, kRows,
                                               GDT_Byte, 0, 0) != CE_None)
            std::abort();
    }
    GDALClose(ds);
}

// The cells of an RGB or RGBA image go out as their channels, one integer column each (red,
// green, blue, and alpha when the raster has it), equal to gdal2xyz.py -allbands; a band list
// names channels as the bands they stand for. The packed colour is never written as a number.
TEST(ExportToTab, ImageCellsGoOutAsTheirChannels)
{
    TempDir dir;
    CKXRasterProcessing p;
    for (int channels : {3, 4})
    {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::string in = dir / ("image" + std::to_string(channels) + ".tif");
        MakeImage(in, channels);
        const auto expected = Gdal2Xyz(dir, in, false);
        ASSERT_EQ(expected.size(), size_t(kColumns * kRows));
        const std::string out = dir / "channels.TAB";
        ExportToTabOptions e;
        const RasterOutputOptions all = AllBands();
        ASSERT_EQ(p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &all, 0), 0u);
        Table t = ReadTable(out);
        ASSERT_TRUE(t.opened);
        std::vector<std::string> names = {"red", "green", "blue"};
        if (channels == 4)
            names.push_back("alpha");
        EXPECT_EQ(t.fieldNames, names);
        size_t off = 0;
        EXPECT_EQ(AsLines(t, Quantum(t), off), expected);
        EXPECT_EQ(off, 0u);

        // The blue and the red channel, in that order (the tool's --bands=3,1).
        uint32_t listed[2] = {2, 0};
        RasterOutputOptions some;
        some.fieldBands.mode = FieldBandFilterMode::BandList;
        some.fieldBands.bandCount = 2;
        some.fieldBands.bandIndices = listed;
        ASSERT_EQ(p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &some, 0), 0u);
        t = ReadTable(out);
        EXPECT_EQ(t.fieldNames, (std::vector<std::string>{"blue", "red"}));
        std::vector<std::vector<double>> blueRed;
        for (const auto& line : expected)
            blueRed.push_back({line[0], line[1], line[4], line[2]});
        std::sort(blueRed.begin(), blueRed.end());
        EXPECT_EQ(AsLines(t, Quantum(t), off), blueRed);
        // A channel the image does not have is refused.
        uint32_t beyond[1] = {static_cast<uint32_t>(channels)};
        some.fieldBands.mode = FieldBandFilterMode::SingleBand;
        some.fieldBands.bandCount = 1;
        some.fieldBands.bandIndices = beyond;
        EXPECT_EQ(p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &some, 0), 20010u);
    }
}

// Fields of other types take their colours from the cell's red, green and blue: the channel
// bands of a palette's class table, or the channels of an image's one band of colours. A table
// holds at most 255 styles: once they are used, a further colour is written as the nearest one
// the table has.
TEST(ExportToTabColours, ImageAndPaletteCellsTakeTheirChannels)
{
    TempDir dir;
    Grid g;
    g.columns = 30;
    g.rows = 20;
    const std::string rgb = dir / "rgb.tif", palette = dir / "pal.tif";
    MakeRaster(rgb, Kind::Rgb, g);
    MakeRaster(palette, Kind::PaletteByte, g);
    const uint32_t paletteColours[6] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF};
    CKXRasterProcessing p;
    const RasterOutputOptions o = AllBands();
    for (bool squares : {false, true})
        for (const std::string& in : {rgb, palette})
        {
            SCOPED_TRACE(in + (squares ? " squares" : " points"));
            ExportToTabOptions e;
            e.applyColours = true;
            e.squareCells = squares;
            const std::string out = dir / "colours.tab";
            ASSERT_EQ(p.ExportToTab(U(in).c_str(), U(out).c_str(), &e, &o, 0), 0u);
            const Table t = ReadTable(out);
            ASSERT_EQ(t.rows.size(), size_t(g.columns * g.rows));
            std::map<int64_t, int> used;
            for (const TableRow& row : t.rows)
                ++used[StyleColour(row.style)];
            EXPECT_LE(used.size(), 255u);
            size_t exact = 0, wrong = 0;
            for (const TableRow& row : t.rows)
            {
                const int c = static_cast<int>(std::floor((row.x - g.originX) / g.cellSize));
                const int r = static_cast<int>(std::floor((g.topY - row.y) / g.cellSize));
                uint32_t expected = 0;
                if (in == rgb)
                    for (int b = 1; b <= 3; ++b)
                        expected = (expected << 8) | uint32_t((c * (b + 1) + r * (4 - b)) % 256);
                else
                    expected = paletteColours[((c / 7) + (r / 5)) % 6];
                const int64_t got = StyleColour(row.style);
                if (got == int64_t(expected))
                {
                    ++exact;
                    continue;
                }
                // Not exact: the nearest colour the table has.
                auto distance = [&](int64_t colour)
                {
                    int64_t d = 0;
                    for (int shift : {0, 8, 16})
                    {
                        const int64_t a = (colour >> shift) & 0xFF, b = (int64_t(expected) >> shift) & 0xFF;
                        d += (a - b) * (a - b);
                    }
                    return d;
                };
                for (const auto& [colour, count] : used)
                    if (distance(colour) < distance(got))
                        ++wrong;
            }
            EXPECT_EQ(wrong, 0u);
            EXPECT_EQ(exact == t.rows.size(), in == palette);
            EXPECT_GT(exact, 250u);
        }
}
