// The viewshed and the line of sight tried as a user would: a full disk (a file-size limit) while
// the viewshed raster or the line-of-sight tables are written leaves the old output byte for
// byte, or nothing where there was none, and answers a non-zero code; the command-line host
// prints the visible share of its run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../processing/ProcessingTestSupport.h"
#include "ViewshedTestSupport.h"
#include "processing/KXRasterProcessing.h"
#include "processing/viewshed/KXRasterViewshed.h"

using namespace ptest;
using namespace vtest;

namespace
{
const std::string kTool = std::string(KX_BIN_DIR) + "/kxraster";
// The file-size limit in KiB; every output of the cases below is larger.
constexpr int kLimitKiB = 4;

// Every file of the folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
    {
        std::ifstream in(e.path(), std::ios::binary);
        files[e.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

uintmax_t Bytes(const std::map<std::string, std::string>& files)
{
    uintmax_t n = 0;
    for (const auto& f : files)
        n += f.second.size();
    return n;
}

// Hills with a grain of noise, so that what is seen changes from cell to cell and the outputs do
// not compress below the limit.
double Rough(int c, int r)
{
    const uint32_t hash = static_cast<uint32_t>(c * 73856093u ^ r * 19349663u) % 1000u;
    return 200 + 40 * std::sin(0.05 * c) * std::cos(0.04 * r) + 0.006 * hash;
}
} // namespace

TEST(ViewshedTrials, FullDiskKeepsTheOldOutputOrLeavesNone)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif";
    constexpr int kSize = 400;
    MakeSurface(dem, kSize, kSize, Rough);
    const std::string ox = Num(CentreX(20)), oy = Num(CentreY(20)), tx = Num(CentreX(380)),
                      ty = Num(CentreY(390));
    struct Case
    {
        const char* what;
        const char* output; // the path given to the run; its set is every file of the folder
        // The command with the output path after it, and one writing an older output there.
        std::string args, older;
    };
    const std::vector<Case> cases = {
        {"viewshed raster", "vs.tif", "viewshed " + dem + " {} GTiff " + ox + " " + oy + " 5000 2",
         "viewshed " + dem + " {} GTiff " + tx + " " + ty + " 3000 5"},
        {"line-of-sight points", "points.tab",
         "lineofsight " + dem + " " + ox + " " + oy + " 2 " + tx + " " + ty + " 0 --output {}",
         "lineofsight " + dem + " " + tx + " " + ty + " 8 " + ox + " " + oy + " 1 --output {}"},
        {"line-of-sight lines", "lines.tab",
         "lineofsight " + dem + " " + ox + " " + oy + " 2 " + tx + " " + ty + " 0 --lines --output {}",
         "lineofsight " + dem + " " + tx + " " + ty + " 8 " + ox + " " + oy + " 1 --output {}"},
    };
    const auto command = [&](const std::string& args, const std::string& out)
    {
        std::string c = args;
        c.replace(c.find("{}"), 2, "'" + out + "'");
        return kTool + " " + c + " --quiet";
    };
    for (const Case& k : cases)
        for (const bool withOld : {false, true})
        {
            SCOPED_TRACE(std::string(k.what) + (withOld ? ", over an older output" : ", no older output"));
            const std::filesystem::path folder =
                dir.path / (std::string(k.output) + (withOld ? ".old" : ".new"));
            std::filesystem::create_directories(folder);
            const std::string out = (folder / k.output).string();
            // Unlimited, the run writes more than the limit allows.
            {
                TempDir probe;
                ASSERT_EQ(RunCommand(command(k.args, probe / k.output)), 0);
                ASSERT_GT(Bytes(Snapshot(probe.path)), uintmax_t(kLimitKiB) * 1024 * 2);
            }
            if (withOld)
            {
                ASSERT_EQ(RunCommand(command(k.older, out)), 0);
            }
            const auto before = Snapshot(folder);
            EXPECT_NE(RunCommand("trap '' XFSZ; ulimit -f " + std::to_string(kLimitKiB) + "; " +
                                 command(k.args, out)),
                      0);
            const auto after = Snapshot(folder);
            EXPECT_EQ(after.size(), before.size());
            for (const auto& [name, bytes] : before)
            {
                const auto it = after.find(name);
                ASSERT_NE(it, after.end()) << name << " is gone";
                EXPECT_TRUE(it->second == bytes) << name << " changed";
            }
            for (const auto& [name, bytes] : after)
                EXPECT_TRUE(before.count(name)) << name << " was left behind";
        }
}

// The command-line host prints the visible share the run itself gives, for one observer and for
// the observers of a table.
TEST(ViewshedTrials, ToolPrintsTheShareOfItsRun)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif", tab = dir / "obs.tab";
    MakeSurface(dem, 120, 90, Rough);
    {
        std::ofstream f(dir / "obs.csv");
        f << "x,y,radius\n";
        for (int k = 0; k < 3; ++k)
            f << Num(CentreX(20 + 35 * k)) << "," << Num(CentreY(40)) << ",400\n";
    }
    ASSERT_EQ(RunCommand(
                  "ogr2ogr " + tab + " " + dir / "obs.csv" +
                  " -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y -oo AUTODETECT_TYPE=YES -a_srs EPSG:32633"),
              0);
    CKXRasterProcessing p;
    RasterOutputOptions options;
    ViewshedSettings settings;
    ViewshedObserver observer;
    observer.x = CentreX(60);
    observer.y = CentreY(45);
    observer.radius = 500;
    observer.observerHeight = 3;
    double one = -1, many = -1;
    ASSERT_EQ(p.Viewshed(U(dem).c_str(), U(dir / "one.tif").c_str(), u"GTiff", &settings, &observer, &one,
                         &options, 0),
              0u);
    ViewshedObserverTable table;
    const std::u16string tablePath = U(tab);
    table.tablePath = tablePath.c_str();
    table.countObservers = true;
    table.radius = {false, 0, 2};
    table.observerHeight = {true, 3, -1};
    ASSERT_EQ(p.ViewshedFromTable(U(dem).c_str(), U(dir / "many.tif").c_str(), u"GTiff", &settings, &table,
                                  &many, &options, 0),
              0u);
    ASSERT_GT(one, 0.0);
    ASSERT_GT(many, 0.0);
    const auto share = [](double percent)
    {
        char text[64];
        std::snprintf(text, sizeof text, "visible %.6f%%", percent);
        return std::string(text);
    };
    EXPECT_NE(CaptureOutput(kTool + " viewshed " + dem + " " + dir / "one2.tif" + " GTiff " +
                            Num(observer.x) + " " + Num(observer.y) + " 500 3")
                  .find(share(one)),
              std::string::npos);
    EXPECT_NE(CaptureOutput(kTool + " viewshedtable " + dem + " " + dir / "many2.tif" + " GTiff " + tab +
                            " col:3 3 --count")
                  .find(share(many)),
              std::string::npos);
}
