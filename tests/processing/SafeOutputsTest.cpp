// Outputs are written whole or not at all, through the command-line host as a user runs it: a
// kill in the middle of a run and a full file system leave the file that was at the output path,
// two runs writing one output path leave one whole result;
// devices, FIFOs, folders and files of /proc at the output path are refused untouched; a link is
// replaced, never written through; file names that are not UTF-8 keep every byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ProcessingTestSupport.h"
#include "tests/support/KillMidRun.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

extern char** environ;

namespace
{
const std::string kPrior = "the file that was here before the run\n";

bool HasTemporary(const std::filesystem::path& folder)
{
    for (const auto& name : FolderNames(folder))
        if (name.rfind(".kxtmp_", 0) == 0)
            return true;
    return false;
}

std::vector<std::string> ClipArgs(const std::string& in, const std::string& out)
{
    return {"clip", in, out, "GTiff", "1100", "8700", "1400", "8950"};
}

using KXTestSupport::StartTool;

int Tool(const std::vector<std::string>& args)
{
    return KXTestSupport::RunTool(args);
}

// Whether two reads of rasters hold the same cells: size, values and validity of every band.
bool SameCells(const RasterData& a, const RasterData& b)
{
    return a.columns == b.columns && a.rows == b.rows && a.values == b.values && a.valid == b.valid;
}

} // namespace

// Operations killed as soon as their output is under way: the file at the output path stays.
TEST(SafeOutputs, KillInTheMiddleOfARunLeavesThePriorFile)
{
    TempDir dir;
    const std::string in = dir / "big.tif", out = dir / "out.tif";
    Grid g;
    g.columns = 3000;
    g.rows = 3000;
    MakeRaster(in, Kind::Float32Nodata, g);

    const std::string cellSize = "3.3";
    const std::vector<std::vector<std::string>> runs = {
        {"resample", in, out, "GTiff", cellSize, cellSize, "cubic"},
        {"reproject", in, out, "GTiff", "CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0",
         cellSize, cellSize, "bilinear"},
        {"merge", out, "GTiff", in, in, "--method=median"},
        {"viewshed", in, out, "GTiff", "16000", "-6000", "40000", "10"},
        {"surface", in, out, "GTiff", "slope"},
        {"calc", out, "GTiff", "a*2+1", "a=" + in},
    };
    for (auto args : runs)
    {
        SCOPED_TRACE(args[0]);
        WriteFile(out, kPrior);
        args.insert(args.begin(), KXTestSupport::ToolPath());
        args.push_back("--quiet");
        const KXTestSupport::CKilledRun run = KXTestSupport::KillOnceWriting(args, dir.path);
        ASSERT_TRUE(run.started) << "the run never began its output";
        ASSERT_TRUE(run.signalled) << "the run ended before it was killed";
        EXPECT_EQ(ReadFile(out), kPrior);
    }
    // What the killed runs left (their working files, gigabytes for a large raster) goes with the
    // next run that writes into the folder.
    EXPECT_TRUE(HasTemporary(dir.path)) << "the killed runs left nothing behind";
    ASSERT_EQ(Tool(ClipArgs(in, dir / "next.tif")), 0);
    EXPECT_FALSE(HasTemporary(dir.path)) << "the working files of the killed runs stay";
}

// Two runs of the same operation writing one output path at once (with different results): the
// output is whole and is exactly one run's result, never a mix, and no temporary is left. Each
// run that reports success does so for a whole output of its own (checked alone beforehand).
TEST(SafeOutputs, TwoWritersOfOneOutputLeaveOneWholeResult)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    Grid g;
    g.columns = 400;
    g.rows = 300;
    MakeRaster(in, Kind::Float32Nodata, g);
    const std::string out = dir / "out.tif";
    struct Case
    {
        std::vector<std::string> first, second;
    };
    const Case cases[] = {
        {{"surface", in, out, "GTiff", "slope"}, {"surface", in, out, "GTiff", "slope", "--percent"}},
        {{"calc", out, "GTiff", "a*2+1", "a=" + in}, {"calc", out, "GTiff", "a*3-1", "a=" + in}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.first[0]);
        // Each run's result alone.
        RasterData first, second;
        ASSERT_EQ(Tool(c.first), 0);
        ASSERT_TRUE(ReadRaster(out, first));
        ASSERT_EQ(Tool(c.second), 0);
        ASSERT_TRUE(ReadRaster(out, second));
        ASSERT_FALSE(SameCells(first, second));
        for (int round = 0; round < 2; ++round)
        {
            WriteFile(out, kPrior);
            const pid_t a = StartTool(c.first), b = StartTool(c.second);
            ASSERT_GT(a, 0);
            ASSERT_GT(b, 0);
            int statusA = 0, statusB = 0;
            waitpid(a, &statusA, 0);
            waitpid(b, &statusB, 0);
            ASSERT_TRUE(WIFEXITED(statusA) && WIFEXITED(statusB));
            const bool aDone = WEXITSTATUS(statusA) == 0, bDone = WEXITSTATUS(statusB) == 0;
            EXPECT_FALSE(HasTemporary(dir.path)) << "round " << round;
            if (!aDone && !bDone)
            {
                EXPECT_EQ(ReadFile(out), kPrior) << "round " << round;
                continue;
            }
            RasterData result;
            ASSERT_TRUE(ReadRaster(out, result)) << "round " << round;
            const bool isFirst = SameCells(result, first), isSecond = SameCells(result, second);
            EXPECT_TRUE((isFirst && aDone) || (isSecond && bDone)) << "round " << round;
        }
    }
}

// Every operation that writes a raster, under a full file system: each fails with a code that is
// not 0, keeps the file that was at its output path and leaves no temporary beside it.
TEST(SafeOutputs, FullFileSystemLeavesThePriorFileAndNoTemporary)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    Grid g;
    g.columns = 1200;
    g.rows = 1000;
    MakeRaster(in, Kind::Float32Nodata, g);

    // A small file system of its own where one can be mounted; else a file-size limit, which
    // fails the writes the same way (the signal it sends is ignored, so writes answer EFBIG).
    // Each output below is several megabytes.
    const std::filesystem::path small = dir.path / "small";
    std::filesystem::create_directories(small);
    const bool mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted)
        GTEST_LOG_(INFO) << "no tmpfs mount here: the full disk is a file-size limit";
    const std::string out = (small / "out.tif").string();
    const std::vector<std::vector<std::string>> runs = {
        {"resample", in, out, "GTiff", "5", "5", "nearest"},
        {"reproject", in, out, "GTiff", "CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0",
         "5", "5", "nearest"},
        {"merge", out, "GTiff", in, in, "--method=3"},
        {"calc", out, "GTiff", "a*2", "a=" + in},
        {"surface", in, out, "GTiff", "slope"},
        {"filter", in, out, "GTiff", "mean", "3"},
    };
    for (const auto& args : runs)
    {
        SCOPED_TRACE(args[0]);
        WriteFile(out, kPrior);
        int rc;
        if (mounted)
            rc = Tool(args);
        else
        {
            std::string command = "trap '' XFSZ; ulimit -f 1024; '" + KXTestSupport::ToolPath() + "'";
            for (const auto& a : args)
                command += " '" + a + "'";
            rc = RunCommand(command + " --quiet >/dev/null 2>&1");
        }
        EXPECT_NE(rc, 0);
        EXPECT_EQ(ReadFile(out), kPrior);
        EXPECT_FALSE(HasTemporary(small)) << "the failed run left its temporary file";
        EXPECT_EQ(FolderNames(small), std::set<std::string>{"out.tif"});
    }
    if (mounted)
        ::umount(small.c_str());
}

// A disk that fills at any point of an output's write, at one thread and at four: every run ends
// within its deadline with a result code, the file at the output path byte for byte and nothing
// of its own beside it. The free room of a small file system is swept from nearly none to most of
// the write. At four threads a third of the runs of the GeoTIFF case used to spin for ever in
// the close of the half-written file (its directory chain, cut short by the failed writes, was
// walked round and round), and the copy formats left the side file of their staging file.
TEST(SafeOutputs, DiskFillingAtAnyPointOfTheWriteEndsEveryRunWithThePriorFile)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    Grid g;
    g.columns = 800;
    g.rows = 800; // outputs of 0.6 to 7.6 MB, against half a megabyte of room
    MakeRaster(in, Kind::Float32Nodata, g);
    {
        // Without a nodata value the GeoTIFF output keeps its empty cells in a mask of its own,
        // a second directory in the file: the state in which the close used to spin.
        GDALDataset* ds =
            GDALDataset::Open(in.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
        ASSERT_NE(ds, nullptr);
        ds->GetRasterBand(1)->DeleteNoDataValue();
        GDALClose(ds);
    }
    const std::filesystem::path small = dir.path / "small";
    std::filesystem::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (a file-size limit does not leave the "
                        "half-written state this needs)";
    // The file system goes and the thread count is put back however the test ends.
    struct Restore
    {
        std::string mounted;
        const char* threads = std::getenv("KX_THREADS");
        std::string saved = threads ? threads : "";
        ~Restore()
        {
            ::umount(mounted.c_str());
            if (threads)
                ::setenv("KX_THREADS", saved.c_str(), 1);
            else
                ::unsetenv("KX_THREADS");
        }
    } restore{small.string()};

    std::string prior(100000, '\0');
    for (size_t i = 0; i < prior.size(); ++i)
        prior[i] = char(i * 131 + i / 977);
    struct Case
    {
        std::string output;
        std::vector<std::string> args; // "@" stands for the output path
        int runs;                      // one run in four at one thread, the others at four
    };
    const Case cases[] = {
        {"out.tif", {"resample", in, "@", "GTiff", "10", "10", "nearest"}, 20},
        {"out.img", {"classify", in, "@", "ENVI", "--range=-10000:200:1", "--range=200:1000:2"}, 8},
        {"out.mrr", {"resample", in, "@", "KX_MRR", "10", "10", "nearest"}, 6},
        {"out.asc", {"exportgrid", in, "@"}, 4},
    };
    for (const Case& c : cases)
    {
        const std::string out = (small / c.output).string(), filler = (small / "filler").string();
        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("@"), out);
        for (int run = 0; run < c.runs; ++run)
        {
            const int threads = run % 4 == 3 ? 1 : 4;
            // From about 410 KB of free room to one page (the prior file takes 25 of the 128).
            const size_t fill = size_t(run) * (408u << 10) / size_t(c.runs - 1);
            SCOPED_TRACE(c.args[0] + " " + c.output + ", " + std::to_string(threads) + " threads, " +
                         std::to_string(fill >> 10) + " KB filled");
            for (const std::string& name : FolderNames(small))
                std::filesystem::remove_all(small / name);
            WriteFile(out, prior);
            WriteFile(filler, std::string(fill, 'f'));
            ::setenv("KX_THREADS", std::to_string(threads).c_str(), 1);
            const KXTestSupport::CLimitedToolRun r =
                KXTestSupport::RunToolInAddressSpace(args, RLIM_INFINITY, std::chrono::seconds(30));
            ASSERT_TRUE(r.finished) << "the run did not end within 30 s and was killed";
            EXPECT_EQ(r.signal, 0);
            EXPECT_NE(r.status, 0);
            EXPECT_GT(r.result, 0) << "no result code was printed";
            EXPECT_EQ(ReadFile(out), prior);
            EXPECT_EQ(FolderNames(small), (std::set<std::string>{c.output, "filler"}));
        }
    }
}

TEST(SafeOutputs, OnlyFilesAndLinksAtTheOutputPathAreReplaced)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeRaster(in, Kind::Int16, SmallGrid());

    // A FIFO (a write would block for good), a folder, a device node, a file of /proc.
    const std::string fifo = dir / "fifo.tif";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir / "folder.tif";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/inside.txt", "x");
    std::vector<std::string> refused = {fifo, folder, "/proc/kx_output.tif", "/proc/self/status"};
    const std::string device = dir / "null.tif";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        refused.push_back(device);
    else
        GTEST_LOG_(INFO) << "no device node can be made here: only the other kinds are checked";
    for (const std::string& path : refused)
    {
        struct stat before, after;
        ASSERT_EQ(::lstat(path.c_str(), &before) == 0, path != "/proc/kx_output.tif") << path;
        EXPECT_NE(Tool(ClipArgs(in, path)), 0) << path;
        if (path != "/proc/kx_output.tif")
        {
            ASSERT_EQ(::lstat(path.c_str(), &after), 0) << path;
            // A /proc entry gets a new inode whenever the kernel drops and rebuilds it (memory
            // pressure), so only its kind is compared there.
            if (path.rfind("/proc/", 0) != 0)
            {
                EXPECT_EQ(before.st_ino, after.st_ino) << path;
            }
            EXPECT_EQ(before.st_mode, after.st_mode) << path;
        }
    }
    EXPECT_EQ(ReadFile(folder + "/inside.txt"), "x");
    EXPECT_FALSE(HasTemporary(dir.path));

    // A link is replaced by the output; what it pointed to stays as it was.
    const std::string target = dir / "target.txt", link = dir / "link.tif";
    WriteFile(target, kPrior);
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(Tool(ClipArgs(in, link)), 0);
    EXPECT_EQ(ReadFile(target), kPrior);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    RasterData data;
    EXPECT_TRUE(ReadRaster(link, data));
    EXPECT_EQ(data.columns, 30);

    // A regular file is replaced and keeps its permission bits.
    const std::string plain = dir / "plain.tif";
    WriteFile(plain, kPrior);
    ::chmod(plain.c_str(), 0640);
    ASSERT_EQ(Tool(ClipArgs(in, plain)), 0);
    EXPECT_TRUE(ReadRaster(plain, data));
    struct stat st;
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(HasTemporary(dir.path));
}

TEST(SafeOutputs, NamesThatAreNotUtf8KeepEveryByte)
{
    TempDir dir;
    // A Latin-1 input name and an output name with a stray byte in its middle: cutting it at
    // the bad byte would write "out" instead.
    const std::string in = dir / "d\xe9m.tif", out = dir / "out\xff_1.tif";
    MakeRaster(in, Kind::Int16, SmallGrid());
    WriteFile(dir / "out", kPrior);
    ASSERT_EQ(Tool(ClipArgs(in, out)), 0);
    RasterData data;
    EXPECT_TRUE(ReadRaster(out, data));
    EXPECT_EQ(ReadFile(dir / "out"), kPrior);
    EXPECT_EQ(FolderNames(dir.path), (std::set<std::string>{"d\xe9m.tif", "out\xff_1.tif", "out"}));

    // Copy, rename and delete reach exactly the files named.
    ASSERT_EQ(Tool({"copy", out, dir / "c\xe9.tif"}), 0);
    ASSERT_EQ(Tool({"rename", dir / "c\xe9.tif", dir / "r\xe9\xe9.tif"}), 0);
    ASSERT_EQ(Tool({"delete", out}), 0);
    EXPECT_EQ(FolderNames(dir.path), (std::set<std::string>{"d\xe9m.tif", "r\xe9\xe9.tif", "out"}));
    EXPECT_EQ(ReadFile(dir / "out"), kPrior);
}
