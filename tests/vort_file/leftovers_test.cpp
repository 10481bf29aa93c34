// Working files of killed runs do not stay for ever: the next run that makes a working name in the
// folder removes those of runs that ended (and only those), after completing a commit such a run
// left there half done.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "test_support.h"
#include "vort/file/OutputFiles.h"

using namespace KxTest;
using VORT::File::OutputMove;

namespace
{

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

std::string NameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

uint64_t StartTicksOfThisProcess()
{
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');
    for (int field = 2; field < 22; ++field)
        at = text.find(' ', at + 1);
    return std::stoull(text.substr(at + 1));
}

// A child that makes a working file and a working folder (with a file in it) beside `final`,
// writes their names to `report` and then waits to be killed.
pid_t StartWorkingChild(const std::string& final, int report)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    std::string file, folder;
    if (!VORT::File::CreateTemporaryBeside(final, file) ||
        !VORT::File::CreateTemporaryFolderBeside(final, folder))
        ::_exit(1);
    WriteAll(file, std::string(1 << 16, 'x'));
    WriteAll(folder + "/part.dat", "a part of the output");
    const std::string names = NameOf(file) + "\n" + NameOf(folder) + "\n";
    (void)!::write(report, names.data(), names.size());
    ::close(report);
    for (;;)
        ::pause();
}

// The two names the child reported.
std::vector<std::string> ReadNames(int from)
{
    std::string text;
    char buffer[512];
    ssize_t n;
    // Two lines, not the end of the pipe: the other child holds its writing end as well.
    while (std::count(text.begin(), text.end(), '\n') < 2 && (n = ::read(from, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    std::vector<std::string> names;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        names.push_back(text.substr(at, end - at));
    return names;
}

} // namespace

TEST(Leftovers, NextRunInTheFolderRemovesThoseOfEndedRunsOnly)
{
    TempDir dir;
    // A run that is killed, and one that still runs.
    int killedPipe[2], livePipe[2];
    ASSERT_EQ(::pipe(killedPipe), 0);
    ASSERT_EQ(::pipe(livePipe), 0);
    const pid_t killed = StartWorkingChild(dir / "out.tif", killedPipe[1]);
    ::close(killedPipe[1]);
    const std::vector<std::string> killedNames = ReadNames(killedPipe[0]);
    ::close(killedPipe[0]);
    const pid_t live = StartWorkingChild(dir / "other.tif", livePipe[1]);
    ::close(livePipe[1]);
    const std::vector<std::string> liveNames = ReadNames(livePipe[0]);
    ::close(livePipe[0]);
    ASSERT_EQ(killedNames.size(), 2u);
    ASSERT_EQ(liveNames.size(), 2u);
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);

    // A name of this process's id but of a process that started at another time: the id was
    // taken over, its run ended. This process's own names, a name of another system (a shared
    // folder) and names outside the scheme stay.
    const std::string reused = ".kxtmp_" +
                               VORT::File::Testing::OwnerPartFor(::getpid(), StartTicksOfThisProcess() + 1) +
                               "Ab12Cd_out.tif";
    const std::string own = ".kxtmp_" + VORT::File::Testing::OwnOwnerPart() + "Ab12Cd_mine.tif";
    const std::string foreign =
        ".kxtmp_zzzzzz" + VORT::File::Testing::OwnOwnerPart().substr(6) + "Ab12Cd_x.tif";
    const std::string legacy = ".kxtmp_Ab12Cd_out.tif";
    for (const std::string& name : {reused, own, foreign, legacy, std::string("user.txt")})
        WriteAll(dir / name, "bytes");
    const std::set<std::string> before = Entries(dir.path);
    for (const std::string& name : killedNames)
        ASSERT_TRUE(before.count(name)) << name;

    // The next run that writes into the folder.
    std::string working;
    ASSERT_TRUE(VORT::File::CreateTemporaryBeside(dir / "next.tif", working));
    std::set<std::string> expected = before;
    for (const std::string& name : killedNames)
        expected.erase(name);
    expected.erase(reused);
    expected.insert(NameOf(working));
    EXPECT_EQ(Entries(dir.path), expected);

    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
}

// A run killed after its commit marker stood left working files the marker still names: the next
// run in the folder completes that commit (the new set) before it removes what is left over.
TEST(Leftovers, KilledCommitIsCompletedBeforeItsWorkingFilesGo)
{
    int kills = 0;
    for (int k = 1; k < 100; ++k)
    {
        TempDir dir;
        WriteAll(dir / "out.img", "old data");
        WriteAll(dir / "out.hdr", "old header");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            // The child's own working files: a kill makes them a dead run's.
            std::vector<OutputMove> moves;
            for (const char* name : {"out.hdr", "out.img"})
            {
                OutputMove m;
                m.final = dir / name;
                if (!VORT::File::CreateTemporaryBeside(m.final, m.temporary))
                    ::_exit(3);
                WriteAll(m.temporary, std::string("new ") + name);
                moves.push_back(m);
            }
            static int stopAt;
            stopAt = k;
            VORT::File::Testing::SetCommitStepHook(
                [](int step)
                {
                    if (step == stopAt)
                        ::kill(::getpid(), SIGKILL);
                    return true;
                });
            VORT::File::CommitOutputSet(moves);
            ::_exit(2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status))
        {
            ASSERT_EQ(WEXITSTATUS(status), 2);
            break;
        }
        ++kills;
        std::string working;
        ASSERT_TRUE(VORT::File::CreateTemporaryBeside(dir / "next.tif", working));
        std::filesystem::remove(working);
        EXPECT_EQ(ReadAll(dir / "out.img"), "new out.img") << k;
        EXPECT_EQ(ReadAll(dir / "out.hdr"), "new out.hdr") << k;
        EXPECT_EQ(Entries(dir.path), (std::set<std::string>{"out.hdr", "out.img"})) << k;
    }
    EXPECT_GE(kills, 4);
}

// On a file system that ignores the case of names, or where the old set was written in another
// case, a file of the old set is replaced or removed, never the new file under the other spelling.
TEST(Leftovers, StaleFileOfAnotherCaseIsRemovedAndTheSameFileIsKept)
{
    TempDir dir;
    WriteAll(dir / "t.tab", "old tab");
    WriteAll(dir / "t.dat", "old data");
    std::vector<OutputMove> moves;
    for (const char* name : {"t.DAT", "t.tab"})
    {
        OutputMove m;
        m.final = dir / name;
        ASSERT_TRUE(VORT::File::CreateTemporaryBeside(m.final, m.temporary));
        WriteAll(m.temporary, std::string("new ") + name);
        moves.push_back(m);
    }
    // "t.dat" is stale here; a link of "t.tab" under another name stands for a final name that
    // the file system would have found ignoring case: it is the replaced file, not a stale one.
    ASSERT_EQ(::link((dir / "t.tab").c_str(), (dir / "T.TAB").c_str()), 0);
    const std::string tab = dir / "T.TAB", data = dir / "t.dat";
    ASSERT_TRUE(VORT::File::CommitOutputSet(moves,
                                            [&](const std::vector<std::string>&) {
                                                return std::vector<std::string>{data, tab};
                                            }));
    EXPECT_EQ(Entries(dir.path), (std::set<std::string>{"T.TAB", "t.DAT", "t.tab"}));
    EXPECT_EQ(ReadAll(dir / "t.DAT"), "new t.DAT");
    EXPECT_EQ(ReadAll(dir / "t.tab"), "new t.tab");
}
