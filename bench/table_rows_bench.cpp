// New TAB tables written through the table framework, in bounded memory: the peak resident memory
// of a table of 50,000 point rows and of one of 5,000,000 (each written by a child of its own,
// measured by /usr/bin/time), against ogr2ogr turning a CSV of the same rows into a TAB table and
// against the floor, OGR writing the same finished rows from memory with the bounds known before
// the first row. ogrinfo -al -so reads every table back.
//
//   bench_table_rows [folder]            both sizes, the figures and the read-backs
//   bench_table_rows framework N path    writes N rows through the framework (a child run)
//   bench_table_rows floor N path        writes N rows straight through OGR (a child run)
//   bench_table_rows csv N path          the N rows as CSV text, for ogr2ogr
//
// KX_TABLE_ROWS="50000 5000000" chooses the sizes.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "bench/BenchSupport.h"
#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/FrameworkSession.h"
#include "host/framework/Geometry.h"
#include "host/framework/Styles.h"
#include "host/framework/TabDriver.h"
#include "host/framework/Tables.h"
#include "vort/system/StringUtils.h"

using namespace Tarno;

namespace
{

const char16_t* const kClause = u"CoordSys Earth Projection 1, 104";

// Row r: a point on a 2000-column lattice of 1e-4 degrees, its number and a value from it.
double RowX(int64_t r)
{
    return 10.0 + static_cast<double>(r % 2000) * 1e-4;
}
double RowY(int64_t r)
{
    return 50.0 + static_cast<double>(r / 2000) * 1e-4;
}
double RowValue(int64_t r)
{
    return static_cast<double>(r) * 0.25;
}

// The layer option that gives OGR's TAB writer the bounds of the rows before the first one.
std::string BoundsOption(int64_t rows)
{
    char text[256];
    std::snprintf(text, sizeof text, "BOUNDS=%.17g,%.17g,%.17g,%.17g", RowX(0) - 1, RowY(0) - 1,
                  RowX(1999) + 1, RowY(rows) + 1);
    return text;
}

int WriteThroughFramework(int64_t rows, const std::string& path)
{
    StyleInit();
    KXChangeManager* manager = KXChangeManager::Create();
    KXDataAccessEngine* engine = nullptr;
    if (!manager || !KXDataAccessEngine::MDAInitializeEngine(&engine, manager))
        return 2;
    CommandProcessor* processor = CommandProcessor::CreateCommandProcessor(engine, nullptr, false);
    AppProcessor* metadataProcessor = processor ? CreateAppMetadataProcessor(processor) : nullptr;
    AppProcessor* expressionProcessor = processor ? CreateAppExpressionProcessor(processor) : nullptr;
    if (!metadataProcessor || !expressionProcessor)
        return 2;
    engine->SetMetadataProcessor(metadataProcessor);
    engine->SetExpressionProcessor(expressionProcessor);

    const std::u16string tablePath = VORT::StringUtils::Utf8ToWide(path);
    KXTableMetadata metadata(u"NATIVE", tablePath, nullptr, nullptr);
    metadata.SetCoordSysClause(kClause);
    metadata.addColumn(KXColumnInfo(0, u"Obj", ColumnObject, 0, nullptr, kClause, false));
    metadata.addColumn(KXColumnInfo(1, u"Row", ColumnInteger, 0, nullptr, u"", false));
    metadata.addColumn(KXColumnInfo(2, u"Value", ColumnFloat, 0, nullptr, u"", false));
    KXTable* table = nullptr;
    if (!metadata.updateMetadata() || !engine->CreateTable(tablePath, metadata, &table) || !table)
        return 3;
    std::vector<AllType*> holders = {CreateAllType(), CreateAllType(), CreateAllType()};
    KXWriteCursor* cursor = nullptr;
    bool ok = table->CreateWriteCursor(&cursor, KXWriteCursor::kInsert, &holders, nullptr);
    for (int64_t r = 0; ok && r < rows; ++r)
    {
        GeoObject* point = GeoObject::Create(LongPoint{RowX(r), RowY(r)});
        ok = holders[0]->SetGeoObject(point, kClause, 1) && holders[1]->SetInt(static_cast<int>(r)) &&
             holders[2]->SetDouble(RowValue(r), 4) && cursor->InsertRow(0, true);
        GeoObject::Destroy(point);
    }
    delete cursor;
    for (AllType* holder : holders)
        delete holder;
    ok = table->Close() && ok;
    delete processor;
    KXDataAccessEngine::MDADeInitializeEngine(&engine);
    delete manager;
    StyleUnInit();
    return ok ? 0 : 4;
}

// The floor: the same rows straight into OGR's TAB writer, which is given the bounds up front.
int WriteFloor(int64_t rows, const std::string& path)
{
    GDALAllRegister();
    GDALDriver* driver = GDALDriver::FromHandle(Tarno::GetTabDriver());
    if (!driver)
        return 2;
    GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        return 3;
    OGRSpatialReference srs;
    srs.importFromEPSG(4326);
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const std::string bounds = BoundsOption(rows);
    const char* options[] = {bounds.c_str(), nullptr};
    OGRLayer* layer = dataset->CreateLayer("rows", &srs, wkbPoint, const_cast<char**>(options));
    if (!layer)
        return 3;
    OGRFieldDefn row("Row", OFTInteger), value("Value", OFTReal);
    if (layer->CreateField(&row) != OGRERR_NONE || layer->CreateField(&value) != OGRERR_NONE)
        return 3;
    for (int64_t r = 0; r < rows; ++r)
    {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetGeometryDirectly(new OGRPoint(RowX(r), RowY(r)));
        feature.SetField(0, static_cast<int>(r));
        feature.SetField(1, RowValue(r));
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            return 4;
    }
    return 0;
}

int WriteCsv(int64_t rows, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return 2;
    std::fprintf(file, "WKT,Row,Value\n");
    for (int64_t r = 0; r < rows; ++r)
        std::fprintf(file, "\"POINT (%.17g %.17g)\",%" PRId64 ",%.17g\n", RowX(r), RowY(r), r, RowValue(r));
    return std::fclose(file) == 0 ? 0 : 3;
}

// The feature count ogrinfo -al -so reports, or -1.
long OgrinfoCount(const std::string& path)
{
    const std::string report = KXBench::Capture("ogrinfo -al -so '" + path + "' 2>&1");
    const size_t at = report.find("Feature Count: ");
    return at == std::string::npos ? -1 : std::atol(report.c_str() + at + 15);
}

struct Figures
{
    int64_t rows = 0;
    KXBench::ChildRun framework, floor, ogr2ogr;
    bool readBack = true;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4)
    {
        const std::string mode = argv[1];
        const int64_t rows = std::atoll(argv[2]);
        if (mode == "framework")
            return WriteThroughFramework(rows, argv[3]);
        if (mode == "floor")
            return WriteFloor(rows, argv[3]);
        if (mode == "csv")
            return WriteCsv(rows, argv[3]);
        return 1;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "kx_table_rows";
    std::filesystem::create_directories(folder);

    std::vector<int64_t> sizes = {50000, 5000000};
    if (const char* text = std::getenv("KX_TABLE_ROWS"))
    {
        sizes.clear();
        std::istringstream in(text);
        for (int64_t n; in >> n;)
            sizes.push_back(n);
    }
    std::vector<Figures> all;
    bool ok = true;
    for (int64_t rows : sizes)
    {
        Figures f;
        f.rows = rows;
        const std::string stem = (folder / ("rows_" + std::to_string(rows))).string();
        const std::string ours = stem + ".tab", floor = stem + "_floor.tab", gdal = stem + "_ogr2ogr.tab",
                          csv = stem + ".csv";
        f.framework = KXBench::RunChild({self, "framework", std::to_string(rows), ours});
        f.floor = KXBench::RunChild({self, "floor", std::to_string(rows), floor});
        std::filesystem::remove(gdal);
        // ogr2ogr in its best setting: the same bounds the floor gives (with the driver's default
        // bounds it gives up on a table of millions of points).
        if (WriteCsv(rows, csv) == 0)
            f.ogr2ogr = KXBench::RunChild({"/usr/bin/ogr2ogr", "-a_srs", "EPSG:4326", "-lco",
                                           BoundsOption(rows), gdal, csv, "-oo", "GEOM_POSSIBLE_NAMES=WKT",
                                           "-oo", "KEEP_GEOM_COLUMNS=NO"});
        std::filesystem::remove(csv);
        for (const std::string& table : {ours, floor, gdal})
        {
            const long count = OgrinfoCount(table);
            std::printf("ogrinfo -al -so %s: %ld features\n", table.c_str(), count);
            if (table == ours)
                f.readBack = count == rows;
        }
        ok = ok && f.readBack && f.framework.status == 0;
        all.push_back(f);
    }

    std::printf("\n%10s  %-10s %9s %9s  %11s %9s\n", "rows", "writer", "seconds", "peak MiB", "vs ogr2ogr",
                "vs floor");
    for (const Figures& f : all)
    {
        const struct
        {
            const char* name;
            const KXBench::ChildRun& run;
        } lines[] = {{"framework", f.framework}, {"floor", f.floor}, {"ogr2ogr", f.ogr2ogr}};
        for (const auto& line : lines)
            std::printf("%10" PRId64 "  %-10s %9.2f %9.1f  %10.2fx %8.2fx%s\n", f.rows, line.name,
                        line.run.seconds, line.run.peakMiB, line.run.seconds / f.ogr2ogr.seconds,
                        line.run.seconds / f.floor.seconds, line.run.status == 0 ? "" : "  (failed)");
    }
    if (all.size() >= 2)
    {
        const double growth = all.back().framework.peakMiB - all.front().framework.peakMiB;
        const bool flat = growth <= 50.0;
        std::printf("\nframework peak growth from %" PRId64 " to %" PRId64 " rows: %.1f MiB (%s 50 MiB)\n",
                    all.front().rows, all.back().rows, growth, flat ? "within" : "OVER");
        ok = ok && flat;
    }
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
