// The analysis tables tried as a user would: the point, polygon and line inspections and the
// cross-section table, each killed while its table is being written and each on a full disk,
// through the command-line host. The table that stood at the output keeps every byte, nothing of
// the run is left under the output's name, and a failed run ends with a code that is not 0.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../processing/ProcessingTestSupport.h"
#include "host/framework/TabDriver.h"
#include "tests/support/KillMidRun.h"
#include "tests/support/ToolRuns.h"

namespace
{

namespace fs = std::filesystem;

constexpr double kWest = 500000, kNorth = 4000000, kCell = 10;
constexpr int kSize = 300;

void MakeTrialDem(const std::string& path)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr ds(driver->Create(path.c_str(), kSize, kSize, 1, GDT_Float32, nullptr));
    ASSERT_TRUE(ds);
    double gt[6] = {kWest, kCell, 0, kNorth, 0, -kCell};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    std::vector<float> v(size_t(kSize) * kSize);
    for (int r = 0; r < kSize; ++r)
        for (int c = 0; c < kSize; ++c)
            v[size_t(r) * kSize + c] = static_cast<float>(100 + 0.5 * c - 0.25 * r + 9 * std::sin(0.1 * c));
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kSize, kSize, v.data(), kSize, kSize,
                                             GDT_Float32, 0, 0),
              CE_None);
}

// A TAB table of `count` objects made by `make` (given the row number), with an id column.
void MakeTable(const std::string& path, OGRwkbGeometryType type, int count,
               const std::function<OGRGeometry*(int)>& make)
{
    GDALDriver* driver = GDALDriver::FromHandle(Tarno::GetTabDriver());
    GDALDatasetUniquePtr ds(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(ds);
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    OGRLayer* layer = ds->CreateLayer("t", &srs, type, nullptr);
    ASSERT_TRUE(layer);
    OGRFieldDefn id("id", OFTInteger);
    ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
    for (int i = 0; i < count; ++i)
    {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i + 1);
        feature.SetGeometryDirectly(make(i));
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
    {
        if (!e.is_regular_file())
        {
            files[e.path().filename().string()] = "<not a file>";
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        files[e.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// What a user sees: the names that are not hidden.
std::map<std::string, std::string> Visible(const std::map<std::string, std::string>& files)
{
    std::map<std::string, std::string> visible;
    for (const auto& [name, bytes] : files)
        if (name.rfind('.', 0) != 0)
            visible[name] = bytes;
    return visible;
}

struct Trial
{
    const char* name;
    std::function<std::vector<std::string>(const std::string& out)> args;
};

} // namespace

TEST(TableOutputTrials, KillAndFullDiskKeepTheOldTable)
{
    ptest::TempDir dir;
    const fs::path in = dir.path / "in", outFolder = dir.path / "out";
    fs::create_directories(in);
    fs::create_directories(outFolder);
    const std::string dem = (in / "dem.tif").string();
    MakeTrialDem(dem);
    const double span = kSize * kCell;
    uint64_t seed = 5;
    auto next = [&]
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    // Tables big enough that writing the result takes a while: 12,000 points, 5,000 small regions,
    // 5,000 short lines, and 20 long lines of 600 samples each.
    const std::string points = (in / "points.tab").string(), regions = (in / "regions.tab").string(),
                      shortLines = (in / "short.tab").string(), longLines = (in / "long.tab").string();
    MakeTable(points, wkbPoint, 12000,
              [&](int) { return new OGRPoint(kWest + next() * span, kNorth - next() * span); });
    MakeTable(regions, wkbPolygon, 5000,
              [&](int)
              {
                  const double x = kWest + next() * (span - 40), y = kNorth - 40 - next() * (span - 40);
                  auto* ring = new OGRLinearRing();
                  ring->addPoint(x, y);
                  ring->addPoint(x + 25, y);
                  ring->addPoint(x + 25, y + 25);
                  ring->addPoint(x, y + 25);
                  ring->closeRings();
                  auto* polygon = new OGRPolygon();
                  polygon->addRingDirectly(ring);
                  return polygon;
              });
    MakeTable(shortLines, wkbLineString, 5000,
              [&](int)
              {
                  const double x = kWest + 20 + next() * (span - 60), y = kNorth - 20 - next() * (span - 60);
                  auto* line = new OGRLineString();
                  line->addPoint(x, y);
                  line->addPoint(x + 30, y - 20);
                  return line;
              });
    MakeTable(longLines, wkbLineString, 20,
              [&](int i)
              {
                  auto* line = new OGRLineString();
                  line->addPoint(kWest + 5, kNorth - 5 - i * 140);
                  line->addPoint(kWest + span - 5, kNorth - span + 5 + i * 140);
                  return line;
              });
    // The table that stands at the output before every run.
    const std::string prior = (in / "prior.tab").string();
    MakeTable(prior, wkbPoint, 3, [&](int i) { return new OGRPoint(kWest + i, kNorth - i); });

    const std::vector<Trial> trials = {
        {"point inspection",
         [&](const std::string& out) -> std::vector<std::string> {
             return {"pointinspection", points, out, dem};
         }},
        {"polygon inspection",
         [&](const std::string& out) -> std::vector<std::string> {
             return {"polygoninspection", regions, out, dem};
         }},
        {"line inspection",
         [&](const std::string& out) -> std::vector<std::string> {
             return {"lineinspection", shortLines, out, dem, "--samples=2"};
         }},
        {"cross-section table",
         [&](const std::string& out) -> std::vector<std::string> {
             return {"xsectiontable", longLines, dem, out, "--samples=600"};
         }},
    };
    const std::string out = (outFolder / "result.tab").string();
    auto putPrior = [&]
    {
        for (const auto& e : fs::directory_iterator(outFolder))
            fs::remove_all(e.path());
        for (const char* ext : {".tab", ".dat", ".map", ".id"})
            fs::copy_file(in / (std::string("prior") + ext), outFolder / (std::string("result") + ext));
        return Snapshot(outFolder);
    };
    for (const Trial& trial : trials)
    {
        SCOPED_TRACE(trial.name);
        // A whole run replaces the prior table (so the runs below would have changed it).
        const auto before = putPrior();
        ASSERT_EQ(KXTestSupport::RunTool(trial.args(out)), 0);
        EXPECT_NE(Snapshot(outFolder), before);

        // Killed while its table is being written (its hidden folder stands).
        {
            const auto prior = putPrior();
            std::vector<std::string> args = trial.args(out);
            args.insert(args.begin(), KXTestSupport::ToolPath());
            args.emplace_back("--quiet");
            const KXTestSupport::CKilledRun run = KXTestSupport::KillOnceWriting(args, outFolder);
            EXPECT_TRUE(run.started) << "the table was never begun";
            EXPECT_TRUE(run.signalled) << "the run ended before it was killed";
            EXPECT_TRUE(Visible(Snapshot(outFolder)) == Visible(prior))
                << "the killed run changed the output";
        }
        // On a full disk (files cannot grow past 64 KiB): a code, the old table, nothing left.
        {
            const auto prior = putPrior();
            EXPECT_NE(KXTestSupport::RunToolOnFullDisk(trial.args(out), 64 * 1024), 0);
            EXPECT_TRUE(Snapshot(outFolder) == prior) << "the failed run changed the output's folder";
        }
    }
}
