// Support for table tests: a scratch folder, running the GDAL command-line tools, and what
// `ogrinfo -al` reports of a table, feature by feature.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/CommandOutput.h"

#include <memory>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include "host/framework/Tables.h"

namespace kxtest
{

// The objects of one session, torn down in the framework's order.
struct Session
{
    // The three pointers depend on each other in this order: the engine is made with the manager,
    // the processor with the engine.
    Tarno::KXChangeManager* manager = nullptr;
    Tarno::KXDataAccessEngine* engine = nullptr;
    CommandProcessor* processor = nullptr;
    bool ok = false;

    // Any step that fails returns early with ok still false; what was made so far stays in the
    // members for the destructor to release. Callers test ok before they use the rest.
    Session()
    {
        Tarno::StyleInit();
        manager = Tarno::KXChangeManager::Create();
        if (!manager || !Tarno::KXDataAccessEngine::MDAInitializeEngine(&engine, manager))
            return;
        processor = CommandProcessor::CreateCommandProcessor(engine, nullptr, false);
        if (!processor)
            return;
        Tarno::AppProcessor* metadata = CreateAppMetadataProcessor(processor);
        Tarno::AppProcessor* expression = CreateAppExpressionProcessor(processor);
        if (!metadata || !expression)
            return;
        engine->SetMetadataProcessor(metadata);
        engine->SetExpressionProcessor(expression);
        ok = true;
    }
    // Teardown runs against the order of construction: the processor before the engine it was made
    // from, the engine before its manager. It also runs after a constructor that returned early,
    // so the engine is tested for null, while delete accepts a null pointer as it is.
    ~Session()
    {
        delete processor;
        if (engine)
            Tarno::KXDataAccessEngine::MDADeInitializeEngine(&engine);
        delete manager;
        Tarno::StyleUnInit();
    }
};

inline std::string RunCommand(const std::string& command)
{
    return KXTestSupport::CommandOutput(command);
}

// The folder's name joins suite, test and process id, so tests running in parallel processes do
// not share one.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        // Outside a running test current_test_info() is null, and "t" stands in for both names.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kxtab_") + (info ? info->test_suite_name() : "t") + "_" +
                           (info ? info->name() : "t") + "_" + std::to_string(::getpid());
        // Parameterized tests have a slash in their names, which would otherwise make nested
        // folders.
        for (char& c : name)
            if (c == '/')
                c = '_';
        path_ = std::filesystem::temp_directory_path() / name;
        // A crashed run with the same process id may have left files; removing a missing folder is
        // no error.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct OgrField
{
    std::string type;
    std::string value;
};

struct OgrFeature
{
    long fid = 0;
    // The map sorts by name, so the order in which ogrinfo printed the fields is kept apart in
    // fieldOrder.
    std::map<std::string, OgrField> fields;
    std::vector<std::string> fieldOrder;
    std::string style;
    std::string geometry;
};

struct OgrLayerReport
{
    std::vector<OgrFeature> features;
};

// Writes a GeoJSON file and converts it into a TAB table with ogr2ogr (extra options appended).
inline bool MakeTable(const std::string& geojsonPath, const std::string& geojson, const std::string& tabPath,
                      const std::string& options = "")
{
    FILE* f = std::fopen(geojsonPath.c_str(), "wb");
    if (!f)
        return false;
    std::fwrite(geojson.data(), 1, geojson.size(), f);
    std::fclose(f);
    // The GEOMETRY layer type lets one table take features of mixed geometry types.
    RunCommand("ogr2ogr -nlt GEOMETRY " + options + " '" + tabPath + "' '" + geojsonPath + "' 2>&1");
    return std::filesystem::exists(tabPath);
}

// Goes through the text line by line: an "OGRFeature(" line starts a feature, and the indented
// lines after it fill that feature. The layer's heading lines come before the first feature and
// are skipped.
inline OgrLayerReport ReadWithOgrInfo(const std::string& path)
{
    OgrLayerReport report;
    std::string text = RunCommand("ogrinfo -al -ro '" + path + "' 2>/dev/null");
    size_t pos = 0;
    // Points into report.features, which may move its elements as it grows, so it is set anew
    // after each emplace_back.
    OgrFeature* current = nullptr;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then passes the size and
        // the loop ends.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("OGRFeature(", 0) == 0)
        {
            report.features.emplace_back();
            current = &report.features.back();
            // The id follows "):", so "OGRFeature(roads):7" gives 7.
            current->fid = std::stol(line.substr(line.find("):") + 2));
            continue;
        }
        if (!current || line.size() < 3 || line[0] != ' ' || line[1] != ' ')
            continue;
        std::string body = line.substr(2);
        if (body.rfind("Style = ", 0) == 0)
        {
            current->style = body.substr(8);
            continue;
        }
        size_t open = body.find(" (");
        size_t eq = body.find(") = ");
        // "Name (String) = Rome" has open 4 and eq 12, which gives the type "String" and the value
        // "Rome". A geometry such as "POINT (1 2)" has no ") = " and falls through.
        if (open != std::string::npos && eq != std::string::npos && open < eq && body.find('(') == open + 1)
        {
            std::string name = body.substr(0, open);
            current->fields[name] = {body.substr(open + 2, eq - open - 2), body.substr(eq + 4)};
            current->fieldOrder.push_back(name);
            continue;
        }
        // An indented line that is neither style nor field is taken as the geometry; a later one
        // replaces it.
        current->geometry = body;
    }
    return report;
}

// Projects (x, y) from the table's reference and from EPSG code `epsg` into WGS 84 degrees.
inline void ExpectSameSystem(const std::string& tab, int epsg, double x, double y)
{
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // An ASSERT returns from the middle of the function, so the destructor takes the quiet error
    // handler off on each way out.
    struct Pop
    {
        ~Pop() { CPLPopErrorHandler(); }
    } pop;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(tab.c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    const OGRSpatialReference* tableSrs = dataset->GetLayer(0)->GetSpatialRef();
    ASSERT_NE(tableSrs, nullptr);
    OGRSpatialReference expected, wgs84;
    expected.importFromEPSG(epsg);
    wgs84.importFromEPSG(4326);
    // EPSG 4326 officially puts latitude first. With x first in all three systems, the same (x, y)
    // can go into both transformations.
    for (OGRSpatialReference* s : {&expected, &wgs84})
        s->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // The layer hands out a const reference, so the axis order is set on a copy.
    OGRSpatialReference table(*tableSrs);
    table.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> a(OGRCreateCoordinateTransformation(&table, &wgs84));
    std::unique_ptr<OGRCoordinateTransformation> b(OGRCreateCoordinateTransformation(&expected, &wgs84));
    ASSERT_TRUE(a && b);
    double ax = x, ay = y, bx = x, by = y;
    ASSERT_TRUE(a->Transform(1, &ax, &ay));
    ASSERT_TRUE(b->Transform(1, &bx, &by));
    // The results are in degrees; 1e-8 of a degree is about a millimetre on the ground.
    EXPECT_NEAR(ax, bx, 1e-8);
    EXPECT_NEAR(ay, by, 1e-8);
}

} // namespace kxtest
