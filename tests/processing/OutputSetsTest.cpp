// Outputs of several files through the command-line host: a replaced ENVI output keeps no old
// mask or statistics file and its header names the final file; an output that would write a
// file of an input (a header beside it, the kernel file) is refused with 20128 and touches
// nothing; a process stopped after any step of an ENVI output's commit leaves, once the next
// reader has settled the folder, one whole set; two writers of one output never leave a mix; a
// kill in the middle of a run and a full disk leave the caller's old ENVI set whole.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "ProcessingTestSupport.h"
#include "processing/KXRasterProcessing.h"
#include "tests/support/KillMidRun.h"
#include "tests/support/ToolRuns.h"
#include "vort/file/OutputFiles.h"

using namespace ptest;

namespace
{
// The result code the tool printed ("result N: text").
unsigned ToolResult(const std::vector<std::string>& args)
{
    std::string command = KXTestSupport::ToolPath();
    for (const auto& a : args)
        command += " '" + a + "'";
    const std::string out = CaptureOutput(command);
    const size_t at = out.rfind("result ");
    return at == std::string::npos ? ~0u : unsigned(std::stoul(out.substr(at + 7)));
}

std::vector<std::string> Clip(const std::string& in, const std::string& out, const std::string& driver,
                              int shift = 0)
{
    return {"clip", in, out, driver, std::to_string(1100 + shift), "8700", "1400", "8950"};
}

// An ENVI header with its description (the one line naming the file) left out.
std::string HeaderWithoutDescription(const std::string& path)
{
    std::string text = ReadFile(path);
    const size_t at = text.find("description = {");
    if (at != std::string::npos)
        text.erase(at, text.find('}', at) + 1 - at);
    return text;
}

size_t ValidCells(const std::string& path)
{
    RasterData data;
    if (!ReadRaster(path, data))
        return 0;
    return size_t(std::count(data.valid[0].begin(), data.valid[0].end(), 1));
}
} // namespace

TEST(OutputSets, ReplacedEnviOutputKeepsNoStaleSideFileAndNamesItsFinalFile)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.img", ref = dir / "ref.tif";
    MakeRaster(in, Kind::Float32Nodata, SmallGrid());
    ASSERT_EQ(ToolResult(Clip(in, ref, "GTiff")), 0u);
    ASSERT_EQ(ToolResult(Clip(in, out, "ENVI")), 0u);
    // An old mask that empties every cell, and old statistics, as another program left them.
    {
        GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(out.c_str(), GA_ReadOnly));
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(ds->CreateMaskBand(GMF_PER_DATASET), CE_None);
        GDALRasterBand* mask = ds->GetRasterBand(1)->GetMaskBand();
        std::vector<uint8_t> empty(size_t(ds->GetRasterXSize()) * ds->GetRasterYSize(), 0);
        ASSERT_EQ(mask->RasterIO(GF_Write, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize(), empty.data(),
                                 ds->GetRasterXSize(), ds->GetRasterYSize(), GDT_Byte, 0, 0),
                  CE_None);
        GDALClose(ds);
    }
    ASSERT_TRUE(std::filesystem::exists(out + ".msk"));
    WriteFile(out + ".aux.xml",
              "<PAMDataset><PAMRasterBand band=\"1\"><Metadata><MDI key=\"STATISTICS_MAXIMUM\">"
              "12345</MDI></Metadata></PAMRasterBand></PAMDataset>\n");
    ASSERT_EQ(ValidCells(out), 0u) << "the old mask is in force";

    ASSERT_EQ(ToolResult(Clip(in, out, "ENVI")), 0u);
    EXPECT_FALSE(std::filesystem::exists(out + ".msk"));
    EXPECT_EQ(ReadFile(out + ".aux.xml").find("12345"), std::string::npos);
    EXPECT_EQ(ValidCells(out), ValidCells(ref));
    EXPECT_GT(ValidCells(ref), 0u);
    // The header names the file the output is, not where it was made.
    const std::string header = ReadFile(dir / "out.hdr");
    EXPECT_NE(header.find("description = {\n" + out + "}"), std::string::npos) << header;
    EXPECT_EQ(header.find(".kxtmp_"), std::string::npos) << header;
    for (const std::string& name : FolderNames(dir.path))
        EXPECT_NE(name.rfind(".kx", 0), 0u) << name;
}

TEST(OutputSets, OutputThatWouldWriteAFileOfAnInputIsRefused)
{
    TempDir dir;
    const std::string in = dir / "in.tif", scene = dir / "scene.dat", kernel = dir / "k.txt";
    MakeRaster(in, Kind::Float32Nodata, SmallGrid());
    ASSERT_EQ(ToolResult(Clip(in, scene, "ENVI")), 0u);
    ASSERT_TRUE(std::filesystem::exists(dir / "scene.hdr"));
    WriteFile(kernel, "Name = \"K\"\nDescription = \"k\"\nRows = 3\nColumns = 3\nScalefactor = 1.0\n"
                      "Array {\n0 1 0\n1 1 1\n0 1 0\n}\n");
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        unsigned expected;
        std::string absent; // a file the refused run must not make
    };
    const Case cases[] = {
        {"an ENVI output whose header is the input's",
         {"calc", dir / "scene.img", "ENVI", "a + 1", "a=" + scene},
         20128u,
         dir / "scene.img"},
        {"an EHdr output beside the ENVI input", Clip(scene, dir / "scene.bil", "EHdr"), 20128u,
         dir / "scene.bil"},
        {"the kernel file as the output", {"filter", in, kernel, "GTiff", "file", kernel}, 20128u, ""},
        {"an ENVI output of another name",
         {"calc", dir / "other.img", "ENVI", "a + 1", "a=" + scene},
         0u,
         ""},
    };
    const std::string header = ReadFile(dir / "scene.hdr"), data = ReadFile(scene),
                      kernelText = ReadFile(kernel);
    for (const Case& c : cases)
    {
        EXPECT_EQ(ToolResult(c.args), c.expected) << c.what;
        EXPECT_EQ(ReadFile(dir / "scene.hdr"), header) << c.what;
        EXPECT_EQ(ReadFile(scene), data) << c.what;
        EXPECT_EQ(ReadFile(kernel), kernelText) << c.what;
        if (!c.absent.empty())
        {
            EXPECT_FALSE(std::filesystem::exists(c.absent)) << c.what;
        }
        for (const std::string& name : FolderNames(dir.path))
            EXPECT_NE(name.rfind(".kx", 0), 0u) << c.what << ": " << name;
    }
}

namespace
{
// Writes an ENVI raster of Float32 cells (base + cell number) through the host linked into this
// program, whose commit the test hook reaches.
int WriteEnvi(const std::string& path, int64_t columns, int64_t rows, float base)
{
    std::shared_ptr<IRasterOpsFactory> factory;
    if (!CreateRasterOPSABSFactory(&factory))
        return 1;
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    uint32_t info = kNoId, raster = kNoId, writer = kNoId;
    std::vector<float> cells(size_t(columns * rows));
    std::vector<uint8_t> valid(cells.size(), 1);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = base + float(i);
    if (api->CreateRasterInfo(&info, 500, 600, 2, 2, columns, rows, u"", 1) ||
        api->DefineField(info, 0, RasterFieldContinuous, u"F", -1, 0, 1) ||
        api->DefineBand(info, 0, 0, u"B", 51, false) ||
        api->CreateRaster(&raster, U(path).c_str(), u"ENVI", info, 2, 0) ||
        api->OpenBlockWriter(raster, &writer, 0, false) ||
        api->WriteBlock(writer, 0, 0, 0, columns, rows, cells.data(), valid.data(), 51) ||
        api->ReleaseBlockAccessor(writer) || api->CloseRaster(raster, RasterCloseFlags(), 0))
        return 1;
    return 0;
}

// Runs `body` in a child process and answers its exit status (-1 when it did not exit). The
// host's workers start in the child, so this process never has threads that a fork would lose.
int InChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        ::alarm(120);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int g_exitAtCommitStep = 0;
bool ExitAtStep(int step)
{
    if (step == g_exitAtCommitStep)
        ::_exit(7); // what a kill leaves: nothing runs after it
    return true;
}
} // namespace

TEST(OutputSets, StopAfterEveryStepOfAnEnviCommitLeavesOneWholeSet)
{
    TempDir dir;
    const std::string out = dir / "out.img", hdr = dir / "out.hdr";
    // The old set and, made elsewhere, the new one (other cells, another size).
    ASSERT_EQ(InChild([&] { return WriteEnvi(out, 30, 20, 1); }), 0);
    const std::string oldData = ReadFile(out), oldHeader = ReadFile(hdr);
    ASSERT_EQ(InChild([&] { return WriteEnvi(dir / "new.img", 40, 25, 7); }), 0);
    const std::string newData = ReadFile(dir / "new.img"),
                      newHeader = HeaderWithoutDescription(dir / "new.hdr");
    ASSERT_NE(oldData.size(), newData.size());

    int stops = 0;
    for (int k = 1; k < 100; ++k)
    {
        WriteFile(out, oldData);
        WriteFile(hdr, oldHeader);
        // The run stops for good after step k of its commit.
        const int status = InChild(
            [&]
            {
                g_exitAtCommitStep = k;
                VORT::File::Testing::SetCommitStepHook(ExitAtStep);
                return WriteEnvi(out, 40, 25, 7);
            });
        ASSERT_TRUE(status == 0 || status == 7) << "the run failed at step " << k;
        if (status == 0)
            break; // the commit has fewer steps
        ++stops;
        // The next reader settles the folder before it opens the raster: the host as it opens
        // one (the tool, now and then), or the next commit there.
        if (k % 4 == 1)
            EXPECT_EQ(ToolResult({"exportgrid", out, dir / "cells.txt"}), 0u) << k;
        else
            EXPECT_TRUE(VORT::File::SettleInterruptedCommit(out)) << k;
        const std::string data = ReadFile(out), header = HeaderWithoutDescription(hdr);
        const bool isOld = data == oldData && ReadFile(hdr) == oldHeader;
        const bool isNew = data == newData && header == newHeader;
        EXPECT_TRUE(isOld || isNew) << "stopped after step " << k << ": a mix of old and new";
        for (const std::string& name : FolderNames(dir.path))
            EXPECT_TRUE(name.rfind(".kxold_", 0) != 0 && name != ".kxcommit") << k << ": " << name;
    }
    EXPECT_GE(stops, 5) << "marker, two links, two moves";
}

TEST(OutputSets, TwoWritersOfOneOutputNeverLeaveAMix)
{
    TempDir dir;
    const std::string a = dir / "a.tif", b = dir / "b.tif", out = dir / "out.img", hdr = dir / "out.hdr";
    MakeRaster(a, Kind::Float32Nodata, SmallGrid());
    MakeRaster(b, Kind::Int16, SmallGrid());
    ASSERT_EQ(ToolResult(Clip(a, dir / "ra.img", "ENVI")), 0u);
    ASSERT_EQ(ToolResult(Clip(b, dir / "rb.img", "ENVI", 50)), 0u);
    const std::string dataA = ReadFile(dir / "ra.img"), dataB = ReadFile(dir / "rb.img");
    const std::string headerA = HeaderWithoutDescription(dir / "ra.hdr"),
                      headerB = HeaderWithoutDescription(dir / "rb.hdr");
    for (int round = 0; round < 4; ++round)
    {
        unsigned ra = ~0u, rb = ~0u;
        std::thread ta([&] { ra = ToolResult(Clip(a, out, "ENVI")); });
        std::thread tb([&] { rb = ToolResult(Clip(b, out, "ENVI", 50)); });
        ta.join();
        tb.join();
        EXPECT_EQ(ra, 0u);
        EXPECT_EQ(rb, 0u);
        const std::string data = ReadFile(out), header = HeaderWithoutDescription(hdr);
        EXPECT_TRUE((data == dataA && header == headerA) || (data == dataB && header == headerB))
            << "round " << round << ": one run's header with the other's data";
    }
    for (const std::string& name : FolderNames(dir.path))
        EXPECT_NE(name.rfind(".kx", 0), 0u) << name;
}

// Operations writing an ENVI output (data, header and side files) over an older one: killed while
// they write, or stopped by a full disk (a file-size limit), they leave the older set byte for
// byte once the folder is settled; the full disk answers a non-zero code.
TEST(OutputSets, KillAndFullDiskKeepTheOldEnviSetWhole)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif", regions = dir / "regions.tab";
    Grid g;
    g.columns = g.rows = 1500;
    MakeRaster(dem, Kind::Float32Nodata, g);
    {
        std::ofstream(dir / "regions.geojson")
            << "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{\"v\":1},"
               "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[1000,-6000],[16000,-6000],[16000,9000],"
               "[1000,9000],[1000,-6000]]]}}]}";
        ASSERT_EQ(RunCommand("ogr2ogr " + regions + " " + dir / "regions.geojson" + " -a_srs EPSG:32633"), 0);
    }
    struct Case
    {
        const char* what;
        // The run, and one writing the older output; "{}" stands for the output path.
        std::vector<std::string> args, older;
    };
    const std::vector<Case> cases = {
        {"viewshed",
         {"viewshed", dem, "{}", "ENVI", "8505", "1495", "9000", "10"},
         {"viewshed", dem, "{}", "ENVI", "3005", "4005", "2000", "5"}},
        {"classify",
         {"classify", dem, "{}", "ENVI", "--range", "0:120:1", "--range", "120:400:2"},
         {"classify", dem, "{}", "ENVI", "--range", "0:100:7"}},
        {"vector to grid",
         {"vectortogrid", regions, "{}", "ENVI", "5", "5", "presence"},
         {"vectortogrid", regions, "{}", "ENVI", "100", "100", "presence"}},
    };
    // The tool's arguments with the output path in place.
    const auto command = [&](std::vector<std::string> args, const std::string& out)
    {
        for (std::string& a : args)
            if (a == "{}")
                a = out;
        args.insert(args.begin(), KXTestSupport::ToolPath());
        args.push_back("--quiet");
        return args;
    };
    const auto shell = [](const std::vector<std::string>& args)
    {
        std::string line;
        for (const std::string& a : args)
            line += "'" + a + "' ";
        return line;
    };
    // The files of the folder the caller sees (the commit's hidden files left out), with their bytes.
    const auto visible = [](const std::filesystem::path& folder)
    {
        std::map<std::string, std::string> files;
        for (const std::string& name : FolderNames(folder))
            if (name.rfind(".kx", 0) != 0)
                files[name] = ReadFile((folder / name).string());
        return files;
    };
    for (const Case& k : cases)
        for (const bool kill : {true, false})
        {
            SCOPED_TRACE(std::string(k.what) + (kill ? ", killed" : ", full disk"));
            const std::filesystem::path folder =
                dir.path / (std::string(k.what) + (kill ? " killed" : " full"));
            std::filesystem::create_directories(folder);
            const std::string out = (folder / "out.img").string();
            ASSERT_EQ(RunCommand(shell(command(k.older, out))), 0);
            const auto before = visible(folder);
            ASSERT_TRUE(before.count("out.hdr"));
            if (kill)
            {
                const KXTestSupport::CKilledRun run =
                    KXTestSupport::KillOnceWriting(command(k.args, out), folder);
                ASSERT_TRUE(run.spawned);
                EXPECT_TRUE(run.started) << "the run never began its output";
                EXPECT_TRUE(run.signalled) << "the run ended before the kill";
            }
            else
                EXPECT_NE(RunCommand("trap '' XFSZ; ulimit -f 16; " + shell(command(k.args, out))), 0);
            VORT::File::SettleInterruptedCommit(out);
            EXPECT_TRUE(visible(folder) == before) << "the older set changed";
        }
}
