// A new table replaces the one at its path as one set: a writer killed at any step of moving its
// files into place leaves, once the folder is settled (by the next reader of the table or the
// next writer in the folder), the old table or the new one whole, whatever the letter case of the
// old table's files; two writers whose commits overlap each report success only with their own
// table in place.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/Geometry.h"
#include "host/framework/Tables.h"
#include "host_framework/TableTestSupport.h"
#include "vort/file/OutputFiles.h"
#include "vort/system/StringUtils.h"

using namespace Tarno;
namespace SU = VORT::StringUtils;

namespace
{

const std::u16string kClause = u"CoordSys Earth Projection 1, 104";

// A table of `rows` points whose Count column holds writer * 1000 + row.
bool WriteCountTable(const std::string& path, int writer, int rows = 20)
{
    kxtest::Session session;
    const std::u16string wide = SU::Utf8ToWide(path);
    KXTableMetadata metadata(u"NATIVE", wide, nullptr, nullptr);
    if (!metadata.SetCharset(10) || !metadata.SetVersions(950, 950, 950) || !metadata.SetTablePath(wide) ||
        !metadata.SetDataPath(MakeTableDataPath(wide)) || !metadata.SetCoordSysClause(kClause))
        return false;
    metadata.addColumn(KXColumnInfo(0, u"Obj", ColumnObject, 0, nullptr, kClause, false));
    metadata.addColumn(KXColumnInfo(1, u"Count", ColumnInteger, 0, nullptr, u"", false));
    KXTable* table = nullptr;
    if (!metadata.updateMetadata() || !session.engine->CreateTable(wide, metadata, &table) || !table)
        return false;
    std::vector<AllType*> holders = {CreateAllType(), CreateAllType()};
    KXWriteCursor* cursor = nullptr;
    bool ok = table->CreateWriteCursor(&cursor, 7, &holders, nullptr);
    for (int r = 0; ok && r < rows; ++r)
    {
        GeoObject* point = GeoObject::Create(LongPoint{10.0 + r * 0.01, 50.0 + writer * 0.1});
        ok = holders[0]->SetGeoObject(point, kClause, 1) && holders[1]->SetInt(writer * 1000 + r) &&
             cursor->InsertRow(0, true);
        GeoObject::Destroy(point);
    }
    delete cursor;
    for (AllType* holder : holders)
        delete holder;
    return table->Close() && ok;
}

// The Count values of the table as OGR reads them; empty when it cannot be read.
std::vector<long> CountsOf(const std::string& path)
{
    std::vector<long> counts;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
    if (!dataset || dataset->GetLayerCount() < 1)
        return counts;
    for (auto& feature : *dataset->GetLayer(0))
        counts.push_back(feature->GetFieldAsInteger("Count"));
    return counts;
}

std::vector<long> ExpectedCounts(int writer, int rows = 20)
{
    std::vector<long> counts;
    for (int r = 0; r < rows; ++r)
        counts.push_back(writer * 1000 + r);
    return counts;
}

using Files = std::map<std::string, std::string>;

// The folder's entries with the bytes of its files; hidden working names only when asked for.
Files Snapshot(const std::filesystem::path& folder, bool hidden = true)
{
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
    {
        const std::string name = e.path().filename().string();
        if (!hidden && name[0] == '.')
            continue;
        if (e.is_directory())
        {
            files[name] = "<folder>";
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

std::set<std::string> Names(const Files& files)
{
    std::set<std::string> names;
    for (const auto& [name, bytes] : files)
        names.insert(name);
    return names;
}

int g_exitAt = 0;
bool ExitAtStep(int step)
{
    if (step == g_exitAt)
        ::_exit(0); // what a kill leaves: nothing runs after it
    return true;
}

int ExitStatus(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(TableCommit, KillAtEveryStepLeavesTheOldTableOrTheNewOneWhole)
{
    enum class Prior
    {
        None,
        LowerCaseData, // t.tab, t.dat, t.map, t.id (as other programs write them)
        UpperCase,     // t.TAB, t.DAT, t.MAP, t.ID
    };
    for (const Prior prior : {Prior::LowerCaseData, Prior::UpperCase, Prior::None})
    {
        SCOPED_TRACE(static_cast<int>(prior));
        // The old table, written once and laid out again before every kill.
        Files old;
        if (prior != Prior::None)
        {
            kxtest::ScratchFolder folder;
            ASSERT_TRUE(WriteCountTable(folder / "t.tab", 1));
            if (prior == Prior::LowerCaseData)
                std::filesystem::rename(folder / "t.DAT", folder / "t.dat");
            else
                for (const auto& [from, to] :
                     {std::pair{"t.tab", "t.TAB"}, {"t.map", "t.MAP"}, {"t.id", "t.ID"}})
                    std::filesystem::rename(folder / from, folder / to);
            old = Snapshot(folder.Path());
        }
        int kills = 0;
        for (int k = 1; k < 200; ++k)
        {
            SCOPED_TRACE(k);
            kxtest::ScratchFolder folder;
            const std::string table = folder / "t.tab";
            for (const auto& [name, bytes] : old)
                std::ofstream(folder / name, std::ios::binary) << bytes;
            const Files before = Snapshot(folder.Path());
            ASSERT_EQ(before, old);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                g_exitAt = k;
                VORT::File::Testing::SetCommitStepHook(ExitAtStep);
                const bool written = WriteCountTable(table, 2);
                ::_exit(written ? 2 : 3);
            }
            const int status = ExitStatus(child);
            ASSERT_NE(status, 3) << "the new table was not written";
            ASSERT_TRUE(status == 0 || status == 2);
            if (status == 0)
            {
                ++kills;
                // The next reader of the table settles the folder (the killed writer's working
                // files then wait for the next writer there); or the next writer itself.
                if (k % 2)
                {
                    kxtest::Session session;
                    KXTable* opened =
                        OpenTabFile(session.processor, SU::Utf8ToWide(table).c_str(), nullptr, nullptr);
                    EXPECT_NE(opened, nullptr);
                    const Files read = Snapshot(folder.Path(), false);
                    if (read != before)
                    {
                        EXPECT_EQ(Names(read), (std::set<std::string>{"t.DAT", "t.id", "t.map", "t.tab"}));
                        EXPECT_EQ(CountsOf(table), ExpectedCounts(2));
                    }
                }
                if (k % 4 == 0)
                {
                    ASSERT_TRUE(WriteCountTable(folder / "other.tab", 3, 2));
                    for (const char* name : {"other.tab", "other.DAT", "other.map", "other.id"})
                        std::filesystem::remove(folder / name);
                }
                else
                {
                    // What any run does before it writes into the folder.
                    std::string working;
                    ASSERT_TRUE(VORT::File::CreateTemporaryBeside(folder / "other.tif", working));
                    std::filesystem::remove(working);
                }
            }
            const Files after = Snapshot(folder.Path());
            if (after == before)
                continue; // the old table, byte for byte
            // Otherwise the new table, whole, under the names it writes, and nothing else.
            EXPECT_EQ(Names(after), (std::set<std::string>{"t.DAT", "t.id", "t.map", "t.tab"}));
            EXPECT_EQ(CountsOf(table), ExpectedCounts(2));
            if (status == 2)
                break;
        }
        if (prior != Prior::None)
        {
            EXPECT_GE(kills, 8) << "the table was not moved into place as one set";
        }
    }
}

// Two writers of one table whose commits overlap: the first stops in the middle of its commit
// until the second has begun its own; each reports success, and the table in place at the end is
// the one whose commit came last, whole.
TEST(TableCommit, OverlappingWritersEachReportOnlyWhatStands)
{
    kxtest::ScratchFolder folder;
    const std::string table = folder / "t.tab";
    ASSERT_TRUE(WriteCountTable(table, 1));
    std::filesystem::rename(folder / "t.DAT", folder / "t.dat");

    int paused[2], release[2];
    ASSERT_EQ(::pipe(paused), 0);
    ASSERT_EQ(::pipe(release), 0);
    static int s_paused = -1, s_release = -1;
    s_paused = paused[1];
    s_release = release[0];
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0)
    {
        VORT::File::Testing::SetCommitStepHook(
            [](int step)
            {
                if (step == 3)
                {
                    char byte = 'p';
                    (void)!::write(s_paused, &byte, 1);
                    (void)!::read(s_release, &byte, 1);
                }
                return true;
            });
        ::_exit(WriteCountTable(table, 2) ? 0 : 1);
    }
    ::close(paused[1]);
    char byte = 0;
    const bool pausedInCommit = ::read(paused[0], &byte, 1) == 1;
    ::close(paused[0]);
    if (!pausedInCommit)
    {
        ::close(release[1]);
        ExitStatus(first);
        FAIL() << "the first writer's commit never reached its third step";
    }
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0)
        ::_exit(WriteCountTable(table, 3) ? 0 : 1);
    // The second writer comes to its commit while the first one is in the middle of its own.
    ::usleep(300 * 1000);
    (void)!::write(release[1], "r", 1);
    ::close(release[1]);
    ::close(release[0]);
    EXPECT_EQ(ExitStatus(first), 0);
    EXPECT_EQ(ExitStatus(second), 0);
    EXPECT_EQ(Names(Snapshot(folder.Path())), (std::set<std::string>{"t.DAT", "t.id", "t.map", "t.tab"}));
    EXPECT_EQ(CountsOf(table), ExpectedCounts(3));
}
