// An output of several files is replaced as one set: a process stopped after any step of the
// commit leaves, once the folder is settled, the old set or the new one whole and nothing else;
// a step that fails rolls back to the old set; a second writer of the same folder waits; the
// side files of the replaced output that the new one does not write go with it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "test_support.h"
#include "vort/file/OutputFiles.h"

using namespace KxTest;
using VORT::File::OutputMove;

namespace
{
using Files = std::map<std::string, std::string>;

// Every file of the folder that is not one of the hidden working names, with its bytes.
Files Visible(const std::string& folder)
{
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
    {
        const std::string name = e.path().filename().string();
        if (name[0] != '.')
            files[name] = ReadAll(e.path().string());
    }
    return files;
}

bool HasWorkingNames(const std::string& folder, const char* prefix)
{
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The old raster: data, header, a mask and statistics GDAL would take for the new one's, and a
// statistics file of the format that the new output does not write.
const Files kOld = {{"out.img", "old data"},     {"out.hdr", "old header"},
                    {"out.img.msk", "old mask"}, {"out.img.aux.xml", "old stats"},
                    {"out.sta", "old sta"},      {"keep.txt", "not the output's"}};
const Files kNew = {{"out.img", "new data, longer than the old"},
                    {"out.hdr", "new header"},
                    {"keep.txt", "not the output's"}};

// Lays out the old set and the new set's finished temporary files.
std::vector<OutputMove> Prepare(const TempDir& dir, const Files& newFiles = kNew)
{
    for (const auto& [name, bytes] : kOld)
        WriteAll(dir / name, bytes);
    std::vector<OutputMove> moves;
    for (const char* name : {"out.hdr", "out.img"}) // the main file last
    {
        OutputMove m;
        m.final = dir / name;
        EXPECT_TRUE(VORT::File::CreateTemporaryBeside(m.final, m.temporary));
        WriteAll(m.temporary, newFiles.at(name));
        moves.push_back(m);
    }
    return moves;
}

// The format's own stale file, named by the writer that knows the format.
VORT::File::StaleFilesQuery StaleSta(const TempDir& dir)
{
    const std::string sta = dir / "out.sta";
    return [sta](const std::vector<std::string>&) { return std::vector<std::string>{sta}; };
}

int g_stopAt = 0;
bool ExitAtStep(int step)
{
    if (step == g_stopAt)
        ::_exit(0); // what a kill leaves: no clean-up runs
    return true;
}
bool FailAtStep(int step)
{
    return step != g_stopAt;
}

struct HookGuard
{
    ~HookGuard() { VORT::File::Testing::SetCommitStepHook(nullptr); }
};

// Commits the moves in a child process that stops for good after step k of the commit: the
// child's exit status, 0 when it stopped there, 2 when the commit ended before step k, -1 when it
// did not exit.
int CommitStoppedAfterStep(int k, const std::vector<OutputMove>& moves, const TempDir& dir)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        g_stopAt = k;
        VORT::File::Testing::SetCommitStepHook(ExitAtStep);
        VORT::File::CommitOutputSet(moves, StaleSta(dir));
        ::_exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(OutputSet, StopAfterEveryStepLeavesTheOldOrTheNewSetWhole)
{
    int kills = 0;
    for (int k = 1;; ++k)
    {
        TempDir dir;
        const int status = CommitStoppedAfterStep(k, Prepare(dir), dir);
        if (status == 2)
            break; // the commit ended before step k
        ASSERT_EQ(status, 0);
        ++kills;
        // The next reader settles the folder; or the next writer there, of another output.
        if (k % 2)
            EXPECT_TRUE(VORT::File::SettleInterruptedCommit(dir / "out.img"));
        else
        {
            OutputMove other{"", dir / "other.txt"};
            ASSERT_TRUE(VORT::File::CreateTemporaryBeside(other.final, other.temporary));
            ASSERT_TRUE(VORT::File::CommitOutputSet({other}));
            std::filesystem::remove(other.final);
        }
        // Every stop after the marker is written finishes the new set.
        EXPECT_EQ(Visible(dir.path), kNew) << "stopped after step " << k;
        EXPECT_FALSE(HasWorkingNames(dir.path, ".kxold_")) << k;
        EXPECT_FALSE(HasWorkingNames(dir.path, ".kxtmp_")) << k;
        EXPECT_FALSE(std::filesystem::exists(dir / ".kxcommit")) << k;
    }
    // Marker, five roll-back links, two moves, three removals, five link removals.
    EXPECT_GE(kills, 10);
}

// A commit killed after any step and settled only after another program changed one of its names
// is given up: every name stays as the other program left it, and the commit's own working files
// go. Where nothing changed, the new set is completed.
TEST(OutputSet, KilledCommitIsGivenUpWhereANameChangedSince)
{
    struct Change
    {
        const char* what;
        std::function<void(const TempDir&)> make; // null: nothing changes
    };
    const auto replaceFile = [](const char* name, const char* bytes)
    {
        return [=](const TempDir& dir)
        {
            std::filesystem::remove(dir / name);
            WriteAll(dir / name, bytes);
        };
    };
    const std::vector<Change> changes = {
        {"nothing", nullptr},
        {"a new header written at the name", replaceFile("out.hdr", "user's header")},
        {"a new main file written at the name", replaceFile("out.img", "user's data")},
        {"the main file written over in place",
         [](const TempDir& dir) { WriteAll(dir / "out.img", "user's data, written over the file"); }},
        {"the main file removed", [](const TempDir& dir) { std::filesystem::remove(dir / "out.img"); }},
        {"a stale file written anew", replaceFile("out.sta", "user's sta")},
        {"the header in another spelling", [](const TempDir& dir) { WriteAll(dir / "OUT.HDR", "user's"); }},
        {"another spelling of a kept file removed",
         [](const TempDir& dir) { std::filesystem::remove(dir / "Out.Img"); }},
    };
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.what);
        // After the marker (1), a roll-back link (4), a move (8), the main file's move (11) and
        // the removal of a link (14).
        for (const int k : {1, 4, 8, 11, 14})
        {
            TempDir dir;
            const std::vector<OutputMove> moves = Prepare(dir);
            WriteAll(dir / "Out.Img", "another spelling, not the output's"); // never a file of the set
            ASSERT_EQ(CommitStoppedAfterStep(k, moves, dir), 0) << "the commit ended before step " << k;
            if (change.make)
                change.make(dir);
            const Files left = Visible(dir.path);
            EXPECT_TRUE(VORT::File::SettleInterruptedCommit(dir / "out.img")) << k;
            if (change.make)
                EXPECT_EQ(Visible(dir.path), left) << "stopped after step " << k;
            else
            {
                Files expected = kNew;
                expected["Out.Img"] = "another spelling, not the output's";
                EXPECT_EQ(Visible(dir.path), expected) << "stopped after step " << k;
            }
            EXPECT_FALSE(HasWorkingNames(dir.path, ".kx")) << k;
        }
    }
}

TEST(OutputSet, FailedStepRollsBackToTheOldSet)
{
    HookGuard guard;
    for (int k = 1;; ++k)
    {
        TempDir dir;
        const std::vector<OutputMove> moves = Prepare(dir);
        g_stopAt = k;
        VORT::File::Testing::SetCommitStepHook(FailAtStep);
        const bool committed = VORT::File::CommitOutputSet(moves, StaleSta(dir));
        VORT::File::Testing::SetCommitStepHook(nullptr);
        for (const OutputMove& m : moves)
            ::unlink(m.temporary.c_str()); // what a caller does when the commit fails
        if (committed)
        {
            // The step failed only after the new set stood (removing the roll-back links).
            EXPECT_EQ(Visible(dir.path), kNew) << k;
            if (!HasWorkingNames(dir.path, ".kxold_"))
                break;
            continue;
        }
        EXPECT_EQ(Visible(dir.path), kOld) << "failed at step " << k;
        EXPECT_FALSE(HasWorkingNames(dir.path, ".kxold_")) << k;
        EXPECT_FALSE(std::filesystem::exists(dir / ".kxcommit")) << k;
        ASSERT_LT(k, 100);
    }
}

TEST(OutputSet, SecondWriterOfTheFolderWaitsForTheFirst)
{
    HookGuard guard;
    TempDir dir;
    const std::vector<OutputMove> first = Prepare(dir);
    Files second = kNew;
    second["out.img"] = "second writer's data";
    second["out.hdr"] = "second writer's header";
    std::vector<OutputMove> other;
    for (const char* name : {"out.hdr", "out.img"})
    {
        OutputMove m;
        m.final = dir / name;
        ASSERT_TRUE(VORT::File::CreateTemporaryBeside(m.final, m.temporary));
        WriteAll(m.temporary, second.at(name));
        other.push_back(m);
    }

    // The first writer stops half way through its moves until released.
    static std::atomic<bool> release{false}, paused{false};
    static std::thread::id firstWriter;
    release = paused = false;
    VORT::File::Testing::SetCommitStepHook(
        [](int step)
        {
            if (std::this_thread::get_id() == firstWriter && step == 7)
            {
                paused = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return true;
        });
    std::thread a(
        [&]
        {
            firstWriter = std::this_thread::get_id();
            EXPECT_TRUE(VORT::File::CommitOutputSet(first, StaleSta(dir)));
        });
    while (!paused)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> secondDone{false};
    std::thread b(
        [&]
        {
            EXPECT_TRUE(VORT::File::CommitOutputSet(other));
            secondDone = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondDone) << "the second writer moved files while the first was half way";
    release = true;
    a.join();
    b.join();
    // The second set, whole, over the first.
    EXPECT_EQ(Visible(dir.path), second);
    EXPECT_FALSE(HasWorkingNames(dir.path, ".kx"));
}

TEST(OutputSet, SingleFileReplacesItsStaleSideFilesAsASet)
{
    TempDir dir;
    WriteAll(dir / "a.tif", "old");
    WriteAll(dir / "a.tif.aux.xml", "old statistics");
    WriteAll(dir / "a.tif.ovr", "old overviews");
    OutputMove m{"", dir / "a.tif"};
    ASSERT_TRUE(VORT::File::CreateTemporaryBeside(m.final, m.temporary));
    WriteAll(m.temporary, "new");
    ASSERT_TRUE(VORT::File::CommitOutputSet({m}));
    EXPECT_EQ(Visible(dir.path), (Files{{"a.tif", "new"}}));
    EXPECT_FALSE(HasWorkingNames(dir.path, ".kx"));
}

TEST(OutputSet, MarkerNotWrittenByACommitTouchesNothing)
{
    TempDir dir;
    WriteAll(dir / "victim.txt", "the user's");
    // Names outside the scheme's own: a file to move that is not a temporary file of a writer.
    std::string text = "kxcommit 1\nF\n";
    text += std::string("M") + '\0' + "victim.txt" + '\0' + "other.txt" + '\0' + '\0';
    text += "end\n";
    WriteAll(dir / ".kxcommit", text);
    EXPECT_TRUE(VORT::File::SettleInterruptedCommit(dir / "victim.txt"));
    EXPECT_EQ(Visible(dir.path), (Files{{"victim.txt", "the user's"}}));
}

TEST(OutputSet, SetsSpanningFoldersAreRefused)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    OutputMove a{"", dir / "a.txt"}, b{"", dir / "sub/b.txt"};
    ASSERT_TRUE(VORT::File::CreateTemporaryBeside(a.final, a.temporary));
    ASSERT_TRUE(VORT::File::CreateTemporaryBeside(b.final, b.temporary));
    EXPECT_FALSE(VORT::File::CommitOutputSet({a, b}));
    EXPECT_FALSE(std::filesystem::exists(a.final));
    EXPECT_FALSE(std::filesystem::exists(b.final));
}

namespace
{
// A hook that puts another program's file at `g_appearing` during the first step of a commit:
// after the folder was locked and looked at, before any file moves.
std::string g_appearing;
bool FileAppearsAtFirstStep(int step)
{
    if (step == 1)
        WriteAll(g_appearing, "another program's");
    return true;
}
} // namespace

TEST(OutputSet, NameTakenDuringTheCommitIsNeverReplaced)
{
    HookGuard guard;
    // A set with a name that was free when the commit began, and a single file alone.
    for (const bool single : {false, true})
    {
        SCOPED_TRACE(single ? "single file" : "set");
        TempDir dir;
        std::vector<OutputMove> moves;
        Files before;
        if (!single)
        {
            moves = Prepare(dir);
            before = Visible(dir.path);
        }
        OutputMove fresh;
        fresh.final = dir / "out.new";
        ASSERT_TRUE(VORT::File::CreateTemporaryBeside(fresh.final, fresh.temporary));
        WriteAll(fresh.temporary, "new");
        moves.insert(moves.begin(), fresh);
        g_appearing = fresh.final;
        VORT::File::Testing::SetCommitStepHook(FileAppearsAtFirstStep);
        const bool committed = VORT::File::CommitOutputSet(moves);
        VORT::File::Testing::SetCommitStepHook(nullptr);
        EXPECT_FALSE(committed);
        for (const OutputMove& m : moves)
            ::unlink(m.temporary.c_str());
        before["out.new"] = "another program's";
        EXPECT_EQ(Visible(dir.path), before);
        EXPECT_FALSE(HasWorkingNames(dir.path, ".kxold_"));
    }
}

TEST(OutputSet, RefusedLandingTouchesNothing)
{
    TempDir dir;
    const std::vector<OutputMove> moves = Prepare(dir);
    const Files before = Visible(dir.path);
    std::vector<std::string> asked;
    errno = 0;
    const bool committed = VORT::File::CommitOutputSet(moves, StaleSta(dir),
                                                       [&](const std::vector<std::string>& finals)
                                                       {
                                                           asked = finals;
                                                           return false;
                                                       });
    EXPECT_FALSE(committed);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(asked, (std::vector<std::string>{moves[0].final, moves[1].final}));
    EXPECT_EQ(Visible(dir.path), before);
    EXPECT_FALSE(std::filesystem::exists(dir / ".kxcommit"));
}

// A raster's files removed as one set (delete): a process stopped after any step leaves, once the
// folder is settled, every file or none of them, the main file never gone before the others; a
// step that fails puts every file back; a file of another dataset is never touched.
TEST(OutputSet, RemovalStoppedAfterEveryStepLeavesTheSetWholeOrGone)
{
    const Files raster = {
        {"e.bil", "cells"}, {"e.hdr", "header"}, {"e.prj", "system"}, {"e.bil.aux.xml", "stats"}};
    const Files other = {{"e.shp", "shapes"}, {"e.dbf", "records"}, {"keep.txt", "not the raster's"}};
    Files all = raster;
    all.insert(other.begin(), other.end());
    const auto lay = [&](const TempDir& dir)
    {
        for (const auto& [name, bytes] : all)
            WriteAll(dir / name, bytes);
        return std::vector<std::string>{dir / "e.hdr", dir / "e.prj", dir / "e.bil.aux.xml", dir / "e.bil"};
    };
    int kills = 0;
    for (int k = 1;; ++k)
    {
        TempDir dir;
        const std::vector<std::string> files = lay(dir);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            g_stopAt = k;
            VORT::File::Testing::SetCommitStepHook(ExitAtStep);
            VORT::File::RemoveFileSet(files);
            ::_exit(2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2)
            break; // the removal ended before step k
        ++kills;
        // Until the folder is settled, the main file stands while any other file of the set does.
        const Files killed = Visible(dir.path);
        if (!killed.count("e.bil"))
        {
            for (const auto& [name, bytes] : raster)
                EXPECT_FALSE(killed.count(name)) << "stopped after step " << k << ": " << name;
        }
        EXPECT_TRUE(VORT::File::SettleInterruptedCommit(dir / "e.bil"));
        const Files left = Visible(dir.path);
        EXPECT_TRUE(left == all || left == other) << "stopped after step " << k;
        EXPECT_FALSE(HasWorkingNames(dir.path, ".kxold_")) << k;
        EXPECT_FALSE(std::filesystem::exists(dir / ".kxcommit")) << k;
    }
    // Marker, four roll-back links, four removals.
    EXPECT_GE(kills, 9);

    // A step that fails: every file back where it was.
    for (int k = 1; k <= 9; ++k)
    {
        TempDir dir;
        const std::vector<std::string> files = lay(dir);
        HookGuard guard;
        g_stopAt = k;
        VORT::File::Testing::SetCommitStepHook(FailAtStep);
        EXPECT_FALSE(VORT::File::RemoveFileSet(files)) << k;
        EXPECT_EQ(Visible(dir.path), all) << "failed at step " << k;
        EXPECT_FALSE(std::filesystem::exists(dir / ".kxcommit")) << k;
    }
    // A check that refuses: nothing goes.
    {
        TempDir dir;
        const std::vector<std::string> files = lay(dir);
        EXPECT_FALSE(VORT::File::RemoveFileSet(files, [] { return false; }));
        EXPECT_EQ(errno, ECANCELED);
        EXPECT_EQ(Visible(dir.path), all);
        EXPECT_TRUE(VORT::File::RemoveFileSet(files));
        EXPECT_EQ(Visible(dir.path), other);
    }
}
