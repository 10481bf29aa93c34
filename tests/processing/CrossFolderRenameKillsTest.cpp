// A raster of several files renamed into another folder, the run killed after each step of the
// commit that moves it: once the next run in the old folder, or in the new one, has settled the
// folders, the raster is whole under exactly one name (its files byte for byte as GDAL made them,
// under the old names or under the names GDAL's own rename gives them), nothing of the killed
// run is left in either folder and every other file keeps its bytes.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ProcessingTestSupport.h"
#include "processing/KXRasterProcessing.h"
#include "tests/support/QuietGdalErrors.h"
#include "tests/support/Utm33Grid.h"
#include "vort/file/OutputFiles.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace cross_folder_rename_kills
{
using namespace ptest;
namespace fs = std::filesystem;
using Contents = std::map<std::string, std::string>; // file name -> bytes

// The folder's entries with their bytes; `hidden` whether names starting with '.' (the commit's
// markers and working names) are taken too.
Contents Snapshot(const fs::path& folder, bool hidden)
{
    Contents c;
    for (const auto& e : fs::directory_iterator(folder))
    {
        const std::string name = e.path().filename().string();
        if (hidden || name[0] != '.')
            c[name] = e.is_directory() ? std::string("<folder>") : ReadFile(e.path());
    }
    return c;
}

Contents Joined(Contents a, const Contents& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

std::string Names(const Contents& c)
{
    std::string names;
    for (const auto& [name, bytes] : c)
        names += " " + name;
    return names;
}

// The writer GDAL registers for files of the extension.
GDALDriver* WriterOf(const std::string& extension)
{
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        const char* ext = d->GetMetadataItem(GDAL_DMD_EXTENSION);
        if (d->GetMetadataItem(GDAL_DCAP_RASTER) && d->GetMetadataItem(GDAL_DCAP_CREATE) && ext &&
            extension == ext)
            return d;
    }
    return nullptr;
}

// A raster of 8 x 6 cells made by GDAL; with `sideFiles`, a mask file, overviews and statistics
// of its own beside it.
bool MakeRaster(GDALDriver* driver, const std::string& path, bool sideFiles)
{
    KXTestSupport::QuietGdalErrors quiet;
    {
        GDALDatasetUniquePtr ds(driver->Create(path.c_str(), 8, 6, 1, GDT_Int16, nullptr));
        if (!ds)
            return false;
        KXTestSupport::PlaceOnUtm33Grid(ds.get(), 4001000);
        std::vector<int16_t> cells(48);
        for (size_t i = 0; i < cells.size(); ++i)
            cells[i] = int16_t(i * 7 % 50);
        if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 8, 6, cells.data(), 8, 6, GDT_Int16, 0, 0) !=
            CE_None)
            return false;
    }
    if (!sideFiles)
        return true;
    CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "NO");
    bool ok;
    {
        GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ok = ds && ds->CreateMaskBand(GMF_PER_DATASET) == CE_None;
        std::vector<uint8_t> mask(48, 255);
        mask[5] = mask[17] = 0;
        ok = ok && ds->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Write, 0, 0, 8, 6, mask.data(), 8, 6,
                                                                 GDT_Byte, 0, 0) == CE_None;
    }
    CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
    {
        // Opened to read: the overviews go to a file of their own, the statistics to the side file.
        GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        const int levels[] = {2};
        ok = ok && ds && ds->BuildOverviews("NEAREST", 1, levels, 0, nullptr, nullptr, nullptr) == CE_None;
        double min, max, mean, sd;
        ok = ok && ds->GetRasterBand(1)->ComputeStatistics(false, &min, &max, &mean, &sd, nullptr, nullptr) ==
                       CE_None;
    }
    return ok;
}

int g_killAt = 0;
bool KillAtStep(int step)
{
    if (step == g_killAt)
        ::kill(::getpid(), SIGKILL); // nothing runs after it
    return true;
}

// The next run in a folder: a reader settles it as it opens a raster there, a writer tidies it
// as it makes its first working file.
void NextRunIn(const fs::path& folder)
{
    EXPECT_TRUE(VORT::File::SettleInterruptedCommit((folder / "next.tif").string()));
    std::string working;
    ASSERT_TRUE(VORT::File::CreateTemporaryBeside((folder / "next.tif").string(), working));
    ::unlink(working.c_str());
}

class CrossFolderRenameKills : public ::testing::Test
{
protected:
    void SetUp() override { GDALAllRegister(); }
    CKXRasterProcessing product;
};

TEST_F(CrossFolderRenameKills, AKillAtEveryStepLeavesTheRasterWholeUnderOneName)
{
    struct Case
    {
        const char* extension;
        bool sideFiles;
        bool oldFolderFirst; // which folder's run comes first after a kill at an odd step
        size_t files;        // as GDAL made them
    };
    const Case cases[] = {{"bil", false, true, 3}, {"tif", true, false, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extension);
        GDALDriver* driver = WriterOf(c.extension);
        ASSERT_NE(driver, nullptr) << "no writer of ." << c.extension << " files";
        const TempDir dir;
        const fs::path made = dir.path / "made", renamed = dir.path / "renamed", from = dir.path / "from",
                       to = dir.path / "to";
        for (const fs::path& p : {made, renamed})
            fs::create_directory(p);
        const std::string oldName = std::string("e.") + c.extension,
                          newName = std::string("f.") + c.extension;
        ASSERT_TRUE(MakeRaster(driver, (made / oldName).string(), c.sideFiles));
        // The raster as GDAL made it, and renamed by GDAL itself.
        const Contents raster = Snapshot(made, true);
        ASSERT_EQ(raster.size(), c.files) << Names(raster);
        for (const auto& [name, bytes] : raster)
            WriteFile(renamed / name, bytes);
        ASSERT_EQ(GDALRenameDataset(driver, (renamed / newName).string().c_str(),
                                    (renamed / oldName).string().c_str()),
                  CE_None);
        const Contents moved = Snapshot(renamed, true);
        ASSERT_EQ(moved.size(), raster.size()) << Names(moved);
        // Beside them, files of no raster that keep their bytes (none of the raster's stem: GDAL
        // reads any file beside a ".hdr" of its stem as a raster with it).
        const Contents oldFolder = {{"keep.txt", "not the raster's"}, {"notes.txt", "a note on e"}},
                       newFolder = {{"other.txt", "another file"}, {"g.dat", "data of g"}};
        const Contents before = Joined(raster, oldFolder), after = Joined(moved, newFolder);

        int kills = 0, completed = 0;
        for (int k = 1;; ++k)
        {
            const std::string when = "killed after step " + std::to_string(k);
            fs::remove_all(from);
            fs::remove_all(to);
            fs::create_directory(from);
            fs::create_directory(to);
            for (const auto& [name, bytes] : before)
                WriteFile(from / name, bytes);
            for (const auto& [name, bytes] : newFolder)
                WriteFile(to / name, bytes);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
            {
                ::alarm(120);
                g_killAt = k;
                VORT::File::Testing::SetCommitStepHook(KillAtStep);
                const uint32_t code = product.Rename(U((from / oldName).string()).c_str(),
                                                     U((to / newName).string()).c_str(), 0);
                ::_exit(code == 0 ? 2 : 3);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (WIFEXITED(status))
            {
                // The commit has fewer steps: the rename is done.
                ASSERT_EQ(WEXITSTATUS(status), 2) << "the rename failed";
                EXPECT_EQ(Snapshot(from, true), oldFolder);
                EXPECT_EQ(Snapshot(to, true), after);
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << when;
            ++kills;
            const bool oldFirst = (k % 2 == 1) == c.oldFolderFirst;
            const fs::path first = oldFirst ? from : to, second = oldFirst ? to : from;
            const std::string order =
                oldFirst ? ", the old folder's run first" : ", the new folder's run first";
            NextRunIn(first);
            const Contents a = Snapshot(from, false), b = Snapshot(to, false);
            const bool asBefore = a == before && b == newFolder, asAfter = a == oldFolder && b == after;
            EXPECT_TRUE(asBefore || asAfter) << when << order << ":" << Names(a) << " |" << Names(b);
            completed += asAfter;
            // The other folder's next run finds the raster as it is and nothing of the commit.
            NextRunIn(second);
            EXPECT_EQ(Snapshot(from, true), asAfter ? oldFolder : before) << when << order;
            EXPECT_EQ(Snapshot(to, true), asAfter ? after : newFolder) << when << order;
        }
        // The pointer, the marker, a roll-back link, a move and a removal of each file, the links
        // dropped and the marker: a kill after each, those once the marker stood completed.
        EXPECT_GE(kills, int(4 * c.files + 3));
        EXPECT_EQ(completed, kills - 1);
    }
}
} // namespace cross_folder_rename_kills
