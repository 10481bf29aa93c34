/*
 * Checks which file the debug trace writes to, what it writes there and that it stays silent when
 * no file is set or the file cannot be opened. The fixture gives each test a folder of its own and
 * points the settings lookup at it. A test then names a log through the environment or the
 * settings file, runs mapping calls and reads the log back. Environment variables and the working
 * directory belong to the whole process, so they are put back after use.
 */
#include <gtest/gtest.h>

#include "vort/colour/ColourControl.h"
#include "vort/colour/DebugTrace.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace VORT::Colour;

namespace
{

// Binary mode keeps the line ends as written. A file that cannot be opened gives an empty string,
// not an error.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Points the trace at a fresh folder: the environment variable and the settings file are
// restored afterwards.
class DebugTraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() /
                 ("kx_colour_trace_" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Remains of an earlier run that was cut short would otherwise be read as fresh output.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "tessary");
        // The old values have to be saved before the two variables are changed below, or the
        // teardown would restore the test's own settings.
        Save("XDG_CONFIG_HOME", savedXdg);
        Save(kDebugLogEnvironment, savedLog);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        unsetenv(kDebugLogEnvironment);
    }
    void TearDown() override
    {
        Restore("XDG_CONFIG_HOME", savedXdg);
        Restore(kDebugLogEnvironment, savedLog);
        std::filesystem::remove_all(folder);
    }
    // A variable that is not set leaves the slot empty, which Restore turns back into an unset
    // variable and not into an empty one. The text is copied because a later setenv may invalidate
    // the pointer from getenv.
    static void Save(const char* name, std::optional<std::string>& slot)
    {
        if (const char* v = std::getenv(name))
            slot = v;
    }
    static void Restore(const char* name, const std::optional<std::string>& slot)
    {
        if (slot)
            setenv(name, slot->c_str(), 1);
        else
            unsetenv(name);
    }

    std::filesystem::path folder;
    std::optional<std::string> savedXdg, savedLog;
};

TEST_F(DebugTraceTest, NothingIsWrittenWithoutASetting)
{
    // The folder is also the working directory and the home: a trace that fell back to a file
    // name of its own would land there.
    const std::filesystem::path before = std::filesystem::current_path();
    std::optional<std::string> savedHome;
    Save("HOME", savedHome);
    setenv("HOME", folder.c_str(), 1);
    std::filesystem::current_path(folder);

    // From here until the directory and HOME are restored, the checks are EXPECT and not ASSERT:
    // an early return would skip both steps, and the teardown does not cover them.
    char buffer[1024];
    EXPECT_FALSE(GetDebugLogFile(buffer));
    EXPECT_EQ(buffer[0], '\0');
    DataMapping m;
    m.CreateNonLinearTable({0, 1}, {0, 1}, 1);
    CColourControl c;
    c.CreateRamp(0, 0xFFFFFFFFFFFFull, 4, 0);
    c.MapUserMap({{1, 0}, {3, 2}}, 0);
    DebugLogText("text");
    DebugLogNumber(1.5);

    // The process has to leave the folder before the teardown deletes it, or later tests would run
    // in a directory that no longer exists.
    std::filesystem::current_path(before);
    Restore("HOME", savedHome);
    // Nothing was created besides the settings folder, which is empty.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        entries.push_back(entry.path().lexically_relative(folder).string());
    EXPECT_EQ(entries, std::vector<std::string>{"tessary"});
}

TEST_F(DebugTraceTest, EnvironmentVariableNamesTheFile)
{
    const std::filesystem::path log = folder / "env.log";
    setenv(kDebugLogEnvironment, log.c_str(), 1);
    DataMapping m;
    m.CreateNonLinearTable({0, 2.5}, {0.25, 1}, 1);
    EXPECT_EQ(ReadAll(log), "CreateNonLinearTable: \n"
                            " vdValue: 0 vdTable: 0.25\n"
                            " vdValue: 2.5 vdTable: 1\n"
                            "--------------------------------");
    // The trace appends, so the earlier block has to go before the number can be compared with the
    // whole file.
    std::filesystem::remove(log);
    DebugLogNumber(0.1);
    // Twenty digits show the double nearest to 0.1, not the rounded decimal.
    EXPECT_EQ(ReadAll(log), "0.10000000000000000555");
}

TEST_F(DebugTraceTest, SettingsFileNamesTheFile)
{
    const std::filesystem::path log = folder / "settings.log";
    std::ofstream(folder / "tessary" / "raster.ini")
        << "[Software\\Tessary\\Tessary\\Raster\\300]\nLogFile=" << log.string() << "\n";
    char buffer[1024];
    ASSERT_TRUE(GetDebugLogFile(buffer));
    EXPECT_EQ(std::string(buffer), log.string());

    CColourControl c;
    c.CreateRamp(0, 0xFFFFFFFFFFFFull, 4, 0);
    c.MapUserMap({{1, 0}, {3, 2}}, 0);
    const std::string text = ReadAll(log);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // with it the order of the entries.
    EXPECT_EQ(
        text.rfind("ColourTableSize: 4\n MapUserMap: \n vdVal: 1 vdIndex: 0\n vdVal: 3 vdIndex: 2\n", 0), 0u)
        << text;
    // MapUserMap builds its mapping through CreateNonLinearTable, which adds its own block to the
    // same log.
    EXPECT_NE(text.find("CreateNonLinearTable: \n"), std::string::npos);

    // A failed custom mapping leaves its note.
    CColourControl failing;
    CustomMapping percent;
    // The control has no statistics to turn percentages into data values, so the load is bound to
    // fail.
    percent.valueKind = 1;
    EXPECT_FALSE(failing.LoadGhxCustomMapping(percent).succeeded);
    EXPECT_NE(ReadAll(log).find("Not able to read custom mapping from GHX file"), std::string::npos);
}

TEST_F(DebugTraceTest, AnUnwritableFileIsIgnored)
{
    // A file in a folder that does not exist, and a path that is a folder: the trace writes
    // nothing, creates no folder, and the mapping is built all the same.
    const std::filesystem::path missing = folder / "no" / "such" / "folder" / "x.log";
    const std::filesystem::path aFolder = folder / "a_folder";
    std::filesystem::create_directories(aFolder);
    for (const std::filesystem::path& log : {missing, aFolder})
    {
        setenv(kDebugLogEnvironment, log.c_str(), 1);
        char buffer[1024];
        // A true result means only that a file name is set; whether it can be opened shows when
        // the trace tries to write.
        ASSERT_TRUE(GetDebugLogFile(buffer));
        DataMapping m;
        m.CreateNonLinearTable({0, 1}, {0, 1}, 0);
        EXPECT_EQ(m.kind, static_cast<int32_t>(DataMappingKind::Step));
        EXPECT_EQ(m.breaks, (std::vector<double>{0, 1}));
        DebugLogText("text");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "no"));
    EXPECT_TRUE(std::filesystem::is_empty(aFolder));
}

} // namespace
