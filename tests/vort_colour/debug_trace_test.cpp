#include <gtest/gtest.h>

#include "vort/colour/ColourControl.h"
#include "vort/colour/DebugTrace.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

using namespace VORT::Colour;

namespace
{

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
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "tessary");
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

} // namespace

TEST_F(DebugTraceTest, NothingIsWrittenWithoutASetting)
{
    char buffer[1024];
    EXPECT_FALSE(GetDebugLogFile(buffer));
    DataMapping m;
    m.CreateNonLinearTable({0, 1}, {0, 1}, 1);
    DebugLogText("text");
    // Nothing was created in the folder besides the settings folder.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 0u);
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
    std::filesystem::remove(log);
    DebugLogNumber(0.1);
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
    EXPECT_EQ(
        text.rfind("ColourTableSize: 4\n MapUserMap: \n vdVal: 1 vdIndex: 0\n vdVal: 3 vdIndex: 2\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("CreateNonLinearTable: \n"), std::string::npos);

    // A failed custom mapping leaves its note.
    CColourControl failing;
    CustomMapping percent;
    percent.valueKind = 1;
    EXPECT_FALSE(failing.LoadGhxCustomMapping(percent).succeeded);
    EXPECT_NE(ReadAll(log).find("Not able to read custom mapping from GHX file"), std::string::npos);
}

TEST_F(DebugTraceTest, AnUnwritableFileIsIgnored)
{
    setenv(kDebugLogEnvironment, (folder / "no" / "such" / "folder" / "x.log").c_str(), 1);
    DataMapping m;
    m.CreateNonLinearTable({0, 1}, {0, 1}, 0);
    EXPECT_EQ(m.kind, static_cast<int32_t>(DataMappingKind::Step));
}
