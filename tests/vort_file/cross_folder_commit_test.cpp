// A set that moves into another folder (a rename across folders) lands there and leaves its old
// folder in one commit: a process killed after any step leaves, once the next run in either
// folder has settled it, the files under their old names or under their new ones, never both,
// and nothing of the commit's own; a step that fails leaves both folders as they were; two such
// commits in opposite directions never wait on each other; a pointer left in the old folder
// whose commit never came is dropped there without touching anything else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "test_support.h"
#include "vort/file/OutputFiles.h"

namespace cross_folder_commit
{
using namespace KxTest;
using VORT::File::OutputMove;
using Files = std::map<std::string, std::string>;

// Every entry of the folder with its bytes (folders as "<folder>"), hidden names included.
Files Everything(const std::string& folder)
{
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files[e.path().filename().string()] =
            e.is_directory() ? std::string("<folder>") : ReadAll(e.path().string());
    return files;
}

// The entries a user sees: the hidden names of the commit (its markers and working files) left out.
Files Visible(const std::string& folder)
{
    Files files = Everything(folder);
    std::erase_if(files, [](const auto& e) { return e.first[0] == '.'; });
    return files;
}

Files Joined(Files a, const Files& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// The raster as it stands in the old folder, and what else each folder holds.
const Files kRaster = {{"e.bil", "cells of e"}, {"e.hdr", "header of e"}};
const Files kRenamed = {{"f.bil", "cells of e"}, {"f.hdr", "header of e"}};
const Files kOldFolder = {{"keep.txt", "not the raster's"}, {"e.shp", "shapes of e"}};
const Files kNewFolder = {{"other.bil", "another raster"}, {"f.txt", "not the raster's either"}};

struct Folders
{
    TempDir base;
    std::string from, to;
    Folders() : from(base / "from"), to(base / "to")
    {
        std::filesystem::create_directory(from);
        std::filesystem::create_directory(to);
        for (const auto& [name, bytes] : Joined(kRaster, kOldFolder))
            WriteAll(from + "/" + name, bytes);
        for (const auto& [name, bytes] : kNewFolder)
            WriteAll(to + "/" + name, bytes);
    }
};

// What a rename does: each file linked under a working name of the new folder, then the set
// committed with the old names removed (the main file last in both lists).
bool RenameAcross(const std::string& from, const std::string& to, const std::string& oldTitle,
                  const std::string& newTitle)
{
    std::vector<OutputMove> moves;
    std::vector<std::string> removed;
    for (const char* ext : {".hdr", ".bil"})
    {
        OutputMove m;
        m.final = to + "/" + newTitle + ext;
        m.keepsMode = true;
        const std::string old = from + "/" + oldTitle + ext;
        if (!VORT::File::CreateTemporaryBeside(m.final, m.temporary) || ::unlink(m.temporary.c_str()) != 0 ||
            ::link(old.c_str(), m.temporary.c_str()) != 0)
            return false;
        moves.push_back(m);
        removed.push_back(old);
    }
    return VORT::File::CommitOutputSetMovingFrom(moves, removed);
}

int g_stopAt = 0;

// Runs `run` in a child process that is killed after step k of its commit: 0 when it was killed
// there, 2 when it ended before step k, 3 when it failed, -1 otherwise.
int KilledAfterStep(int k, const std::function<bool()>& run)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        ::alarm(60);
        g_stopAt = k;
        VORT::File::Testing::SetCommitStepHook(
            [](int step)
            {
                if (step == g_stopAt)
                    ::kill(::getpid(), SIGKILL); // nothing runs after it
                return true;
            });
        ::_exit(run() ? 2 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : -1;
}

// The next run in a folder: a reader settles it, a writer tidies it as it makes its first
// working file there.
void NextRunIn(const std::string& folder)
{
    EXPECT_TRUE(VORT::File::SettleInterruptedCommit(folder + "/next.bil"));
    std::string working;
    ASSERT_TRUE(VORT::File::CreateTemporaryBeside(folder + "/next.bil", working));
    ::unlink(working.c_str());
}

// Whether the raster is whole under exactly one name and nothing else changed.
void ExpectWholeUnderOneName(const Folders& f, const std::string& when)
{
    const Files from = Visible(f.from), to = Visible(f.to);
    const bool old = from == Joined(kRaster, kOldFolder) && to == kNewFolder;
    const bool moved = from == kOldFolder && to == Joined(kRenamed, kNewFolder);
    EXPECT_TRUE(old || moved) << when;
}

TEST(CrossFolderCommit, KilledAfterEveryStepIsSettledFromEitherFolder)
{
    int kills = 0, moved = 0;
    for (int k = 1;; ++k)
    {
        bool ended = false;
        for (const bool fromOldFolder : {true, false})
        {
            const std::string when = "killed after step " + std::to_string(k) +
                                     (fromOldFolder ? ", the old" : ", the new") + " folder's run first";
            Folders f;
            const int status = KilledAfterStep(k, [&] { return RenameAcross(f.from, f.to, "e", "f"); });
            if (status == 2)
            {
                // The commit has fewer steps: it is done.
                ExpectWholeUnderOneName(f, "done");
                EXPECT_EQ(Everything(f.from), kOldFolder) << "done";
                ended = true;
                break;
            }
            ASSERT_EQ(status, 0) << when;
            ++kills;
            // The first run settles the commit whole, whichever folder it works in; the second
            // finds nothing of it left.
            NextRunIn(fromOldFolder ? f.from : f.to);
            ExpectWholeUnderOneName(f, when);
            moved += Visible(f.from) == kOldFolder;
            NextRunIn(fromOldFolder ? f.to : f.from);
            ExpectWholeUnderOneName(f, when + ", then the other folder's");
            for (const std::string& folder : {f.from, f.to})
                for (const auto& [name, bytes] : Everything(folder))
                    EXPECT_NE(name.rfind(".kx", 0), 0u) << when << ": " << folder << "/" << name;
        }
        if (ended)
            break;
    }
    // The pointer, the marker, two roll-back links, two moves, two removals, two links
    // dropped and the marker: a kill after each; those after the marker stood are completed.
    EXPECT_GE(kills, 2 * 11);
    EXPECT_GE(moved, 2 * 10);
}

TEST(CrossFolderCommit, AStepThatFailsLeavesBothFoldersAsTheyWere)
{
    struct HookGuard
    {
        ~HookGuard() { VORT::File::Testing::SetCommitStepHook(nullptr); }
    } guard;
    for (int k = 1; k <= 8; ++k) // up to the last removal of the old names
    {
        Folders f;
        g_stopAt = k;
        VORT::File::Testing::SetCommitStepHook([](int step) { return step != g_stopAt; });
        EXPECT_FALSE(RenameAcross(f.from, f.to, "e", "f")) << "failed at step " << k;
        VORT::File::Testing::SetCommitStepHook(nullptr);
        // This run's own working files (it goes on) aside, nothing changed and no marker is left.
        Files to = Everything(f.to);
        std::erase_if(to, [](const auto& e)
                      { return e.first.rfind(".kxtmp_" + VORT::File::Testing::OwnOwnerPart(), 0) == 0; });
        EXPECT_EQ(Everything(f.from), Joined(kRaster, kOldFolder)) << "failed at step " << k;
        EXPECT_EQ(to, kNewFolder) << "failed at step " << k;
    }
}

// Two runs rename rasters across the same two folders in opposite directions at once: both
// land, one after the other. Each round the new folder is held locked until both runs have
// reached their locks, so that a run which took the folders in its own order (the old one first)
// would hold it while the other waits for it.
TEST(CrossFolderCommit, OpposingCommitsNeverWaitOnEachOther)
{
    Folders f;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        ::alarm(30); // runs that wait on each other fail the test instead of hanging it
        for (const char* ext : {".hdr", ".bil"})
            WriteAll(f.to + "/g" + ext, std::string("g") + ext);
        bool there = true, back = true;
        // Each round, one raster goes one way and the other the other way; they change sides.
        for (int round = 0; round < 10 && there && back; ++round)
        {
            const std::string& here = round % 2 ? f.to : f.from;
            const std::string& away = round % 2 ? f.from : f.to;
            const auto title = [&](const char* stem, int n)
            { return n ? stem + std::to_string(n) : std::string(stem); };
            const int held = ::open(f.to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (held < 0 || ::flock(held, LOCK_EX) != 0)
                ::_exit(5);
            std::thread one([&]
                            { there = RenameAcross(here, away, title("e", round), title("e", round + 1)); });
            std::thread two([&]
                            { back = RenameAcross(away, here, title("g", round), title("g", round + 1)); });
            ::usleep(30000); // a while for both to reach their locks (longer only finds more)
            ::close(held);
            one.join();
            two.join();
        }
        ::_exit(there && back ? 0 : 4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the runs did not end";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "a run failed";
    // Ten crossings: each raster is back in the folder it started in.
    EXPECT_EQ(Everything(f.from),
              Joined(kOldFolder, {{"e10.hdr", "header of e"}, {"e10.bil", "cells of e"}}));
    EXPECT_EQ(Everything(f.to), Joined(kNewFolder, {{"g10.hdr", "g.hdr"}, {"g10.bil", "g.bil"}}));
}

// A run killed once its pointer stood in the old folder, before its marker came to the new one;
// then another commit in the new folder killed once its own marker stood there. The old folder's
// next run drops the pointer and touches nothing else; the new folder's completes its own commit.
TEST(CrossFolderCommit, APointerWithoutItsCommitIsDroppedLeavingTheOldFilesWhole)
{
    Folders f;
    ASSERT_EQ(KilledAfterStep(1, [&] { return RenameAcross(f.from, f.to, "e", "f"); }), 0);
    ASSERT_TRUE(std::filesystem::exists(f.from + "/.kxcommit"));
    ASSERT_FALSE(std::filesystem::exists(f.to + "/.kxcommit"));
    const Files other = {{"o.hdr", "new header of o"}, {"o.bil", "new cells of o"}};
    ASSERT_EQ(KilledAfterStep(1,
                              [&]
                              {
                                  std::vector<OutputMove> moves;
                                  for (const auto& [name, bytes] : other)
                                  {
                                      OutputMove m;
                                      m.final = f.to + "/" + name;
                                      VORT::File::CreateTemporaryBeside(m.final, m.temporary);
                                      WriteAll(m.temporary, bytes);
                                      moves.insert(name == "o.bil" ? moves.end() : moves.begin(), m);
                                  }
                                  return VORT::File::CommitOutputSet(moves);
                              }),
              0);
    const std::string markerThere = ReadAll(f.to + "/.kxcommit");
    ASSERT_FALSE(markerThere.empty());

    EXPECT_TRUE(VORT::File::SettleInterruptedCommit(f.from + "/e.bil"));
    EXPECT_EQ(Everything(f.from), Joined(kRaster, kOldFolder));
    EXPECT_EQ(ReadAll(f.to + "/.kxcommit"), markerThere) << "another commit's marker was touched";
    EXPECT_TRUE(VORT::File::SettleInterruptedCommit(f.to + "/o.bil"));
    Files to = Everything(f.to);
    EXPECT_FALSE(to.count(".kxcommit"));
    to = Visible(f.to); // the killed runs' working files aside
    EXPECT_EQ(to, Joined(kNewFolder, other));
}
} // namespace cross_folder_commit

namespace cross_folder_commit
{
// One entry of a marker as a commit writes it: its kind, then five parts, each after a NUL.
std::string MarkerEntry(char kind, const std::vector<std::string>& parts)
{
    std::string text(1, kind);
    for (const std::string& p : parts)
        text += '\0' + p;
    return text + '\0';
}

// A file or folder as a marker records it: device, inode, size and modification time (a folder:
// device and inode).
std::string MarkText(const std::string& path, bool folder)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return std::string();
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           (folder ? std::string("0:0:0")
                   : std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + ":" +
                         std::to_string(st.st_mtim.tv_nsec));
}

// Markers and pointers that name a file of another folder in any way a commit does not write
// them name nothing: the next run drops them and the file stays. The one written as a commit
// writes it removes the file, so the others are refused for what is wrong with them alone.
TEST(CrossFolderCommit, MarkersNotWrittenByACrossFolderCommitTouchNothing)
{
    struct Case
    {
        const char* what;
        bool pointer; // the text goes to the other folder as its pointer, else here as a marker
        bool removes; // the one well-formed case: the victim goes
        std::function<std::string(const std::string& other, const std::string& here)> text;
    };
    const auto marker = [](const std::string& body) { return "kxcommit 2\nF\n" + body + "end\n"; };
    const auto folderEntry = [](const std::string& other, const std::string& mark) {
        return MarkerEntry('D', {other, "commitid01", "", mark, ""});
    };
    const auto victim = [](const std::string& other, const std::string& backup) {
        return MarkerEntry('X', {"", "victim.bil", backup, MarkText(other + "/victim.bil", false), ""});
    };
    const std::vector<Case> cases = {
        {"as a commit writes it", false, true,
         [&](const std::string& other, const std::string&)
         { return marker(folderEntry(other, MarkText(other, true)) + victim(other, "")); }},
        {"a removal elsewhere without its folder", false, false,
         [&](const std::string& other, const std::string&) { return marker(victim(other, "")); }},
        {"the folder by a relative path", false, false,
         [&](const std::string& other, const std::string&)
         { return marker(folderEntry("other", MarkText(other, true)) + victim(other, "")); }},
        {"the folder named twice", false, false,
         [&](const std::string& other, const std::string&)
         {
             return marker(folderEntry(other, MarkText(other, true)) +
                           folderEntry(other, MarkText(other, true)) + victim(other, ""));
         }},
        {"the folder after the entries", false, false,
         [&](const std::string& other, const std::string&)
         { return marker(victim(other, "") + folderEntry(other, MarkText(other, true))); }},
        {"another folder at its path (another inode)", false, false,
         [&](const std::string& other, const std::string& here)
         { return marker(folderEntry(other, MarkText(here, true)) + victim(other, "")); }},
        {"a roll-back link not of the scheme", false, false,
         [&](const std::string& other, const std::string&)
         { return marker(folderEntry(other, MarkText(other, true)) + victim(other, "keep.txt")); }},
        {"a removal elsewhere in a marker of the first form", false, false,
         [&](const std::string& other, const std::string&)
         { return "kxcommit 1\nF\n" + folderEntry(other, MarkText(other, true)) + "end\n"; }},
        {"a pointer by a relative path", true, false,
         [&](const std::string&, const std::string& here)
         {
             return std::string("kxcommit elsewhere 1\n") + '\0' + "here" + '\0' + "commitid01" + '\0' +
                    MarkText(here, true) + '\0' + "end\n";
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir base;
        const std::string here = base / "here", other = base / "other";
        std::filesystem::create_directory(here);
        std::filesystem::create_directory(other);
        WriteAll(other + "/victim.bil", "the user's cells");
        WriteAll(other + "/keep.txt", "the user's note");
        WriteAll(here + "/mine.txt", "here");
        const Files before = Everything(other);
        const std::string text = c.text(other, here);
        WriteAll((c.pointer ? other : here) + "/.kxcommit", text);
        EXPECT_TRUE(VORT::File::SettleInterruptedCommit(other + "/victim.bil"));
        EXPECT_TRUE(VORT::File::SettleInterruptedCommit(here + "/mine.txt"));
        Files expected = before;
        if (c.removes)
            expected.erase("victim.bil");
        EXPECT_EQ(Everything(other), expected);
        EXPECT_EQ(Everything(here), (Files{{"mine.txt", "here"}}));
    }
}
} // namespace cross_folder_commit
