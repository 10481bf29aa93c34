// Copy, delete and rename of rasters as the sets of files they are (companion, GDAL side,
// side-car and TAB files), compared as file sets before and after, with GDAL's gdalmanage as a
// cross-check; the companion and TAB helpers on small fixtures written here.
#include <gdal_alg.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "ProcessingTestSupport.h"
#include "host/framework/FrameworkSession.h"
#include "processing/files/CompanionFiles.h"
#include "processing/run/HostLibrary.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

using namespace ptest;
namespace fs = std::filesystem;

namespace
{
using Files = std::set<std::string>;

// A raster TAB file as the host GIS writes it beside an image: it names the image file and
// places three of its corners.
std::string RasterTab(const std::string& imageName, const std::string& charset = "WindowsLatin1",
                      const std::string& version = "300")
{
    return "!table\r\n!version " + version + "\r\n!charset " + charset +
           "\r\n\r\nDefinition Table\r\n  File \"" + imageName +
           "\"\r\n  Type \"RASTER\"\r\n  (1000,9000) (0,0) Label \"Pt 1\",\r\n"
           "  (4000,9000) (300,0) Label \"Pt 2\",\r\n  (1000,7000) (0,200) Label \"Pt 3\"\r\n"
           "  CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0\r\n  Units \"m\"\r\n";
}

// dem.tif with its world file, GDAL side file, a TAB file that registers it and its side-cars
// (dem_tif.ghx, dem_tif.perc and the side-car's own dem_tif_perc.ghx), and a projection file of
// its stem, which GDAL neither writes nor reads for a GeoTIFF: not the raster's.
void MakeRasterSet(const TempDir& dir, const std::string& title, bool sideCars = true)
{
    Grid g;
    g.columns = 40;
    g.rows = 30;
    MakeRaster(dir / (title + ".tif"), Kind::Int16, g);
    WriteFile(dir.path / (title + ".tfw"), "10\n0\n0\n-10\n1005\n8995\n");
    WriteFile(dir.path / (title + ".prj"), "PROJCS[\"WGS 84 / UTM zone 33N\"]");
    WriteFile(dir.path / (title + ".tif.aux.xml"),
              "<PAMDataset><Metadata><MDI key=\"NOTE\">" + title + "</MDI></Metadata></PAMDataset>\n");
    WriteFile(dir.path / (title + ".tab"), RasterTab(title + ".tif"));
    if (sideCars)
    {
        WriteFile(dir.path / (title + "_tif.ghx"), "<ghx/>");
        WriteFile(dir.path / (title + "_tif.perc"), "perc");
        WriteFile(dir.path / (title + "_tif_perc.ghx"), "<ghx/>");
    }
}

Files Named(const std::string& title, std::initializer_list<const char*> suffixes)
{
    Files f;
    for (const char* s : suffixes)
        f.insert(title + s);
    return f;
}

// Messages a tracker hands to its owner's callback, per callback id.
struct MessageSink
{
    static std::mutex mutex;
    static std::map<int32_t, std::vector<std::string>> texts;
    static void Callback(VORT::User::TrackerCallbackRecord* r)
    {
        if (!r || r->type != 4)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        texts[r->id].push_back(VORT::StringUtils::WideToUtf8(r->text));
    }
    static bool Contains(int32_t id, const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& t : texts[id])
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
};
std::mutex MessageSink::mutex;
std::map<int32_t, std::vector<std::string>> MessageSink::texts;
} // namespace

class FileOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
        api = factory->CreateRasterOps();
        trackerId = api->CreateApplicationTracker();
        VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
        ASSERT_NE(tracker, nullptr);
        tracker->SetCallback(&MessageSink::Callback, trackerId);
    }
    void TearDown() override
    {
        if (api)
            api->ReleaseTracker(trackerId);
    }
    bool Posted(const std::string& part) const { return MessageSink::Contains(trackerId, part); }

    CKXRasterProcessing product;
    std::shared_ptr<IRasterOpsFactory> factory;
    std::shared_ptr<IRasterOps> api;
    int32_t trackerId = 0;
};

// ---- companion and TAB helpers -----------------------------------------------------------------

TEST(CompanionFiles, ExtensionsPerFormat)
{
    const struct
    {
        std::u16string ext;
        std::vector<std::u16string> expected;
    } cases[] = {
        // A GeoTIFF neither writes nor reads a ".prj": one beside it is another raster's.
        {u".TIF", {u".tab", u".tfw"}},
        {u".tiff", {u".tab", u".tifw"}},
        {u".png", {u".tab"}},
        {u".ers", {u".tab", u""}},
        {u".asc", {u".tab", u".prj"}},
        {u".Bil", {u".tab", u".hdr", u".blw", u".clr", u".stx", u".aux", u".rrd", u".prj"}},
        {u".flt", {u".tab", u".hdr", u".prj", u".avl"}},
        {u".grd", {u".tab", u".grd.gi", u".gdb"}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::u16string> list{u".keep"};
        ProcessingUtils::GetCompanionFileExtensions(c.ext, list);
        std::vector<std::u16string> expected{u".keep"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(list, expected) << VORT::StringUtils::WideToUtf8(c.ext);
    }
}

TEST(CompanionFiles, TabReferencesOnlyTheFileItNames)
{
    TempDir dir;
    const std::u16string raster = U(dir / "Dem.TIF");
    const struct
    {
        const char* tabName;
        std::string content;
        bool expected;
    } cases[] = {
        {"Dem.tab", RasterTab("dem.tif"), true},           {"DEM.TAB", RasterTab("DEM.tif"), true},
        {"Dem.tab", RasterTab("C:\\maps\\Dem.TIF"), true}, {"Dem.tab", RasterTab("olddem.tif"), false},
        {"Dem.tab", RasterTab("dem.tif.bak"), false},      {"Dem.tab", RasterTab("other.tif"), false},
    };
    for (const auto& c : cases)
    {
        for (const auto& e : fs::directory_iterator(dir.path))
            fs::remove(e.path());
        WriteFile(dir.path / c.tabName, c.content);
        EXPECT_EQ(ProcessingUtils::TabFileReferencesRaster(raster), c.expected)
            << c.tabName << ": " << c.content;
    }
    for (const auto& e : fs::directory_iterator(dir.path))
        fs::remove(e.path());
    EXPECT_FALSE(ProcessingUtils::TabFileReferencesRaster(raster)) << "no TAB file";
}

TEST(CompanionFiles, UpgradeTabHeaderRenamesTheImageAndKeepsTheRest)
{
    TempDir dir;
    const fs::path a = dir.path / "a.tab", b = dir.path / "b.tab";
    WriteFile(a, "!table\n!version 300\n!charset WindowsLatin1\nDefinition Table\n  File \"A.TIF\" # A.TIF\n"
                 "  Label \"Caf\xe9\"\n");
    ASSERT_TRUE(ProcessingUtils::UpgradeTabHeader(U(a.string()), U(b.string()), u".tif"));
    // First occurrence replaced, the rest of the line as it was; the Latin-1 byte kept; CR LF;
    // as many lines as the source.
    EXPECT_EQ(ReadFile(b), "!table\r\n!version 300\r\n!charset WindowsLatin1\r\nDefinition Table\r\n"
                           "  File \"b.tif\" # A.TIF\r\n  Label \"Caf\xe9\"\r\n");
}

TEST(CompanionFiles, UpgradeTabHeaderForAnExtendedName)
{
    TempDir dir;
    const fs::path a = dir.path / "a.tab";
    const std::string latin = "!table\r\n!version 300\r\n!charset WindowsLatin1\r\n  File \"a.tif\"\r\n"
                              "  Label \"Caf\xe9\"\r\n";
    WriteFile(a, latin);
    const std::u16string target = U(dir.path.string()) + u"/Z\u00fcrich.tab";
    ASSERT_TRUE(ProcessingUtils::UpgradeTabHeader(U(a.string()), target, u".tif"));
    // The file becomes UTF-8 throughout: the name, and the Latin-1 byte of another line.
    EXPECT_EQ(ReadFile(VORT::StringUtils::WideToUtf8(target)),
              "!table\r\n!version 1520\r\n!charset UTF-8\r\n  File \"Z\xc3\xbcrich.tif\"\r\n"
              "  Label \"Caf\xc3\xa9\"\r\n");

    // A charset line that already names utf-8 (any case) stays as it is.
    WriteFile(a, "!version 950\n!charset utf-8\nFile \"a.tif\"\n");
    ASSERT_TRUE(ProcessingUtils::UpgradeTabHeader(U(a.string()), target, u".tif"));
    EXPECT_EQ(ReadFile(VORT::StringUtils::WideToUtf8(target)),
              "!version 1520\r\n!charset utf-8\r\nFile \"Z\xc3\xbcrich.tif\"\r\n");

    // A set the library cannot convert is reported, not written half-converted.
    const std::string before = ReadFile(VORT::StringUtils::WideToUtf8(target));
    WriteFile(a, "!version 300\n!charset WindowsCyrillic\nFile \"a.tif\"\nLabel \"\xc4\xe5\"\n");
    EXPECT_FALSE(ProcessingUtils::UpgradeTabHeader(U(a.string()), target, u".tif"));
    EXPECT_EQ(ReadFile(VORT::StringUtils::WideToUtf8(target)), before);
}

TEST(CompanionFiles, UpgradeTabHeaderReportsAMissingSource)
{
    TempDir dir;
    EXPECT_FALSE(ProcessingUtils::UpgradeTabHeader(U(dir / "none.tab"), U(dir / "b.tab"), u".tif"));
    EXPECT_FALSE(fs::exists(dir.path / "b.tab"));
    EXPECT_FALSE(ProcessingUtils::UpgradeTabHeader(U(dir / "a.tab"), U(dir / "missing/b.tab"), u".tif"));
}

TEST(CompanionFiles, DeleteTabFileSetFindsItsFilesIgnoringCase)
{
    TempDir dir;
    for (const char* n : {"T.TAB", "t.Dat", "t.map", "t.ID", "t.ind", "t.tif", "tt.tab"})
        WriteFile(dir.path / n, "x");
    EXPECT_TRUE(ProcessingUtils::DeleteTabFileSet(U(dir / "t.tif").c_str()));
    EXPECT_EQ(FolderNames(dir.path), (Files{"t.tif", "tt.tab"}));
    EXPECT_TRUE(ProcessingUtils::DeleteTabFileSet(nullptr));
}

// ---- copy ----------------------------------------------------------------------------------------

TEST_F(FileOperations, CopyCarriesTheRastersFilesUnderTheNewName)
{
    TempDir src, out, out2;
    MakeRasterSet(src, "dem");
    WriteFile(src.path / "other.tif", "not part of dem");
    const Files before = FolderNames(src.path);

    // Without the side-car flag: the raster's own files, no side-cars, no TAB file.
    ASSERT_EQ(product.Copy(U(src / "dem.tif").c_str(), U(out / "b.img").c_str(), false, trackerId), 0u);
    EXPECT_EQ(FolderNames(out.path), Named("b", {".tif", ".tfw", ".tif.aux.xml"}));
    EXPECT_EQ(FolderNames(src.path), before);
    EXPECT_EQ(ReadFile(out.path / "b.tif"), ReadFile(src.path / "dem.tif"));

    // With it: the side-cars under the new name and a TAB file that registers b.tif.
    ASSERT_EQ(product.Copy(U(src / "dem.tif").c_str(), U(out2 / "b.tif").c_str(), true, trackerId), 0u);
    EXPECT_EQ(FolderNames(out2.path),
              Named("b", {".tif", ".tfw", ".tif.aux.xml", "_tif.ghx", "_tif.perc", "_tif_perc.ghx", ".tab"}));
    EXPECT_TRUE(ProcessingUtils::TabFileReferencesRaster(U(out2 / "b.tif")));
    EXPECT_EQ(ReadFile(out2.path / "b.tab"), RasterTab("b.tif"));
    EXPECT_EQ(FolderNames(src.path), before);

    // GDAL's own copy writes a subset of what the operation wrote.
    TempDir gd;
    ASSERT_EQ(RunCommand("gdalmanage copy " + (src / "dem.tif") + " " + (gd / "b.tif")), 0);
    for (const auto& name : FolderNames(gd.path))
        EXPECT_TRUE(FolderNames(out.path).count(name)) << name;
}

TEST_F(FileOperations, CopyKeepsNamesWithoutRenaming)
{
    TempDir src, out;
    MakeRasterSet(src, "dem");
    ASSERT_EQ(product.Copy(U(src / "dem.tif").c_str(), U(out.path.string()).c_str(), true, trackerId), 0u);
    Files expected = FolderNames(src.path);
    expected.erase("dem.prj"); // not the GeoTIFF's
    EXPECT_EQ(FolderNames(out.path), expected);
    EXPECT_EQ(ReadFile(out.path / "dem.tab"), ReadFile(src.path / "dem.tab"));
}

TEST_F(FileOperations, CopyIntoAFolderNamedAfterTheSource)
{
    TempDir src, out;
    MakeRasterSet(src, "dem", false);
    fs::create_directory(out.path / "dem");
    ASSERT_EQ(product.Copy(U(src / "dem.tif").c_str(), U(out / "dem/x.tif").c_str(), false, trackerId), 0u);
    EXPECT_EQ(FolderNames(out.path / "dem"), Named("x", {".tif", ".tfw", ".tif.aux.xml"}));
    EXPECT_EQ(FolderNames(out.path), (Files{"dem"}));
}

TEST_F(FileOperations, CopyRefusals)
{
    TempDir src;
    MakeRasterSet(src, "dem");
    const std::string original = ReadFile(src.path / "dem.tif");
    const Files before = FolderNames(src.path);

    // A missing destination folder: 20125, posted, nothing written.
    EXPECT_EQ(product.Copy(U(src / "dem.tif").c_str(), U(src / "none/b.tif").c_str(), true, trackerId),
              20125u);
    EXPECT_TRUE(Posted("destination folder does not exist"));
    EXPECT_FALSE(fs::exists(src.path / "none"));

    // Onto itself: refused before a byte is written.
    EXPECT_EQ(product.Copy(U(src / "dem.tif").c_str(), U(src / "dem.tif").c_str(), true, trackerId), 20128u);
    EXPECT_EQ(ReadFile(src.path / "dem.tif"), original);
    EXPECT_EQ(FolderNames(src.path), before);

    // A missing source and missing arguments.
    EXPECT_EQ(product.Copy(U(src / "none.tif").c_str(), U(src / "b.tif").c_str(), false, trackerId), 20117u);
    EXPECT_EQ(product.Copy(nullptr, U(src / "b.tif").c_str(), false, trackerId), 20002u);
    EXPECT_EQ(product.Copy(U(src / "dem.tif").c_str(), nullptr, false, trackerId), 20002u);
}

TEST_F(FileOperations, CopyReportsARefusedTabCopy)
{
    TempDir src, out;
    MakeRasterSet(src, "dem");
    // A folder where the TAB copy would go: the copy of the TAB file is refused.
    fs::create_directory(out.path / "b.tab");
    WriteFile(out.path / "b.tab" / "keep", "x");
    EXPECT_EQ(product.Copy(U(src / "dem.tif").c_str(), U(out / "b.tif").c_str(), true, trackerId), 30083u);
    EXPECT_TRUE(Posted("could not be copied"));
    EXPECT_TRUE(fs::exists(out.path / "b.tab" / "keep"));
}

// A copy onto a raster replaces it whole: the old raster's statistics and overviews (made by
// GDAL's own tools), its mask and its world file, which the source does not have, go with it, so
// that GDAL reads from the name what was copied and nothing of the old cells.
TEST_F(FileOperations, CopyOntoARasterLeavesNoneOfTheOldRastersFiles)
{
    TempDir dir;
    MakeRaster(dir / "byte.tif", Kind::PaletteByte, SmallGrid());
    MakeRaster(dir / "dem.tif", Kind::Float32Nodata, SmallGrid());
    const std::string c = dir / "c.tif";
    fs::copy_file(dir / "byte.tif", c);
    ASSERT_EQ(RunCommand("gdalinfo -stats " + c), 0);
    ASSERT_EQ(RunCommand("gdaladdo -ro " + c + " 2"), 0);
    ASSERT_EQ(RunCommand("gdal_translate -of GTiff -b mask " + (dir / "byte.tif") + " " + c + ".msk"), 0);
    WriteFile(dir.path / "c.tfw", "20\n0\n0\n-20\n0\n0\n");
    ASSERT_EQ(FolderNames(dir.path),
              (Files{"byte.tif", "dem.tif", "c.tif", "c.tif.aux.xml", "c.tif.ovr", "c.tif.msk", "c.tfw"}));

    ASSERT_EQ(product.Copy(U(dir / "dem.tif").c_str(), U(c).c_str(), false, trackerId), 0u);
    EXPECT_EQ(FolderNames(dir.path), (Files{"byte.tif", "dem.tif", "c.tif"}));
    EXPECT_EQ(ReadFile(c), ReadFile(dir / "dem.tif"));
    // GDAL sees the copied raster as it sees the source: its statistics, no overviews, no mask
    // of its own, its own position.
    const auto described = [](const std::string& path)
    {
        std::string text = CaptureOutput("gdalinfo -stats -nomd " + path);
        const size_t files = text.find("Files:"), size = text.find("Size is");
        if (files != std::string::npos && size != std::string::npos)
            text.erase(files, size - files); // the names differ
        return text;
    };
    const std::string copied = described(c);
    EXPECT_EQ(copied, described(dir / "dem.tif"));
    EXPECT_EQ(copied.find("Overviews"), std::string::npos);
    EXPECT_NE(copied.find("Maximum="), std::string::npos);
}

// ---- delete --------------------------------------------------------------------------------------

TEST_F(FileOperations, DeleteRemovesTheRastersFilesOnly)
{
    TempDir dir;
    MakeRasterSet(dir, "dem");
    MakeRasterSet(dir, "olddem", false);
    WriteFile(dir.path / "dem.txt", "notes");
    ASSERT_EQ(product.Delete(U(dir / "dem.tif").c_str(), trackerId), 0u);
    Files expected = Named("olddem", {".tif", ".tfw", ".prj", ".tif.aux.xml", ".tab"});
    expected.insert("dem.txt");
    expected.insert("dem.prj"); // not the GeoTIFF's
    EXPECT_EQ(FolderNames(dir.path), expected);
    EXPECT_TRUE(Posted("Delete complete"));
}

TEST_F(FileOperations, DeleteKeepsATabThatNamesAnotherFile)
{
    TempDir dir;
    MakeRasterSet(dir, "dem", false);
    WriteFile(dir.path / "dem.tab", RasterTab("olddem.tif"));
    ASSERT_EQ(product.Delete(U(dir / "dem.tif").c_str(), trackerId), 0u);
    EXPECT_EQ(FolderNames(dir.path), (Files{"dem.tab", "dem.prj"})); // the .prj is not the GeoTIFF's
}

TEST_F(FileOperations, DeleteReportsEachFileThatStays)
{
    TempDir dir;
    MakeRasterSet(dir, "dem");
    fs::remove(dir.path / "dem.tfw");
    fs::create_directory(dir.path / "dem.tfw"); // cannot be removed as a file
    WriteFile(dir.path / "dem.tfw" / "x", "x");
    EXPECT_EQ(product.Delete(U(dir / "dem.tif").c_str(), trackerId), 20117u);
    EXPECT_EQ(FolderNames(dir.path), (Files{"dem.tfw", "dem.prj"}));
    // The message names the file that stayed.
    EXPECT_TRUE(Posted((dir / "dem.tfw") + ")"));
}

TEST_F(FileOperations, DeleteOfABandInterleavedRasterLeavesTheFolder)
{
    TempDir dir;
    ASSERT_EQ(RunCommand("gdal_create -of EHdr -outsize 20 10 -bands 1 -ot Int16 -a_srs EPSG:32633 "
                         "-a_ullr 0 100 200 0 " +
                         (dir / "dem.bil")),
              0);
    ASSERT_EQ(RunCommand("gdal_create -of EHdr -outsize 20 10 -bands 1 -ot Int16 " + (dir / "dem2.bil")), 0);
    WriteFile(dir.path / "notes.txt", "x");
    WriteFile(dir.path / "dem.stx", "1 0 100\n");
    const Files other = FolderNames(dir.path);
    ASSERT_EQ(product.Delete(U(dir / "dem.bil").c_str(), trackerId), 0u);
    Files expected;
    for (const auto& n : other)
        if (n.rfind("dem.", 0) != 0)
            expected.insert(n);
    EXPECT_EQ(FolderNames(dir.path), expected);
    EXPECT_TRUE(expected.count("notes.txt"));
    EXPECT_TRUE(expected.count("dem2.bil"));
}

TEST_F(FileOperations, DeleteAgreesWithGdalmanage)
{
    TempDir ours, theirs;
    for (TempDir* d : {&ours, &theirs})
        MakeRasterSet(*d, "dem");
    ASSERT_EQ(product.Delete(U(ours / "dem.tif").c_str(), trackerId), 0u);
    ASSERT_EQ(RunCommand("gdalmanage delete " + (theirs / "dem.tif")), 0);
    // Whatever GDAL deletes is gone after ours too.
    for (const auto& name : FolderNames(ours.path))
        EXPECT_TRUE(FolderNames(theirs.path).count(name)) << name;
}

// ---- rename --------------------------------------------------------------------------------------

TEST_F(FileOperations, RenameMovesTheWholeSetAndRewritesTheTab)
{
    TempDir dir;
    MakeRasterSet(dir, "dem");
    WriteFile(dir.path / "dem.txt", "notes");
    const std::string cells = ReadFile(dir.path / "dem.tif");
    ASSERT_EQ(product.Rename(U(dir / "dem.tif").c_str(), U(dir / "relief.tif").c_str(), trackerId), 0u);
    Files expected =
        Named("relief", {".tif", ".tfw", ".tif.aux.xml", ".tab", "_tif.ghx", "_tif.perc", "_tif_perc.ghx"});
    expected.insert("dem.txt");
    expected.insert("dem.prj"); // not the GeoTIFF's: it stays
    EXPECT_EQ(FolderNames(dir.path), expected);
    EXPECT_EQ(ReadFile(dir.path / "relief.tif"), cells);
    EXPECT_EQ(ReadFile(dir.path / "relief.tab"), RasterTab("relief.tif"));
    EXPECT_TRUE(Posted("Rename complete"));

    // GDAL reads the renamed raster.
    EXPECT_EQ(RunCommand("gdalinfo " + (dir / "relief.tif")), 0);
}

TEST_F(FileOperations, RenameIntoAnotherFolder)
{
    TempDir dir, out;
    MakeRasterSet(dir, "dem");
    ASSERT_EQ(product.Rename(U(dir / "dem.tif").c_str(), U(out / "relief.tif").c_str(), trackerId), 0u);
    EXPECT_EQ(FolderNames(dir.path), (Files{"dem.prj"})); // not the GeoTIFF's: it stays
    EXPECT_EQ(FolderNames(out.path), Named("relief", {".tif", ".tfw", ".tif.aux.xml", ".tab", "_tif.ghx",
                                                      "_tif.perc", "_tif_perc.ghx"}));
}

TEST_F(FileOperations, RenameNeverReplaces)
{
    TempDir dir;
    MakeRasterSet(dir, "dem");
    MakeRasterSet(dir, "relief", false);
    std::map<std::string, std::string> contents;
    for (const auto& n : FolderNames(dir.path))
        contents[n] = ReadFile(dir.path / n);

    // Onto an existing raster: refused, both rasters as they were.
    EXPECT_EQ(product.Rename(U(dir / "dem.tif").c_str(), U(dir / "relief.tif").c_str(), trackerId), 20124u);
    // Onto a name whose companion exists: refused before anything moves.
    WriteFile(dir.path / "hill.tfw", "x");
    contents["hill.tfw"] = "x";
    EXPECT_EQ(product.Rename(U(dir / "dem.tif").c_str(), U(dir / "hill.tif").c_str(), trackerId), 20124u);
    std::map<std::string, std::string> after;
    for (const auto& n : FolderNames(dir.path))
        after[n] = ReadFile(dir.path / n);
    EXPECT_EQ(after, contents);
}

// A name where statistics, overviews or a world file of a raster of that name were left would
// give the renamed raster those files: refused like a name a file of the raster would replace.
TEST_F(FileOperations, RenameRefusesANameWithFilesOfAnotherRaster)
{
    TempDir dir;
    MakeRasterSet(dir, "dem", false);
    fs::remove(dir.path / "dem.tfw");
    for (const char* left : {"hill.tif.aux.xml", "hill.tif.ovr", "hill.tif.msk", "hill.tfw"})
    {
        SCOPED_TRACE(left);
        WriteFile(dir.path / left, "left by an earlier hill.tif");
        const Files before = FolderNames(dir.path);
        EXPECT_EQ(product.Rename(U(dir / "dem.tif").c_str(), U(dir / "hill.tif").c_str(), trackerId), 20124u);
        EXPECT_EQ(FolderNames(dir.path), before);
        fs::remove(dir.path / left);
    }
    ASSERT_EQ(product.Rename(U(dir / "dem.tif").c_str(), U(dir / "hill.tif").c_str(), trackerId), 0u);
    Files expected = Named("hill", {".tif", ".tif.aux.xml", ".tab"});
    expected.insert("dem.prj"); // not the GeoTIFF's: it stays
    EXPECT_EQ(FolderNames(dir.path), expected);
}

TEST_F(FileOperations, RenameRefusals)
{
    TempDir dir;
    MakeRasterSet(dir, "dem", false);
    WriteFile(dir.path / "maps.zip", "PK");
    WriteFile(dir.path / "hdr.adf", "x");
    const Files before = FolderNames(dir.path);
    const struct
    {
        std::string source, destination;
        unsigned expected;
    } cases[] = {
        {dir / "dem.tif", dir / "dem.img", 20001u},         // another format's extension
        {dir / "dem.tif", dir / "none/relief.tif", 20107u}, // no such folder
        {dir / "maps.zip", dir / "other.zip", 20114u},      {dir / "hdr.adf", dir / "x.adf", 20016u},
        {dir / "none.tif", dir / "x.tif", 20117u},          {dir / "dem.tif", dir / "dem.tif", 20128u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(product.Rename(U(c.source).c_str(), U(c.destination).c_str(), trackerId), c.expected)
            << c.source << " -> " << c.destination;
    EXPECT_EQ(FolderNames(dir.path), before);
    EXPECT_TRUE(Posted("could not be renamed")); // the archive case posts its error
}

// ---- another raster's files ------------------------------------------------------------------------
// Folders holding rasters of one name in other formats or letter cases, as exports from other
// programs leave them: every file of the other raster keeps every byte through copy, delete,
// rename and the operations that write a raster or a table there.

namespace
{
using Contents = std::map<std::string, std::string>;

Contents Snapshot(const fs::path& folder)
{
    Contents c;
    for (const auto& n : FolderNames(folder))
        c[n] = ReadFile(folder / n);
    return c;
}

// Every file of `before` still there with the same bytes.
void ExpectKept(const fs::path& folder, const Contents& before)
{
    for (const auto& [name, bytes] : before)
    {
        ASSERT_TRUE(fs::exists(folder / name)) << name;
        EXPECT_EQ(ReadFile(folder / name), bytes) << name;
    }
}

bool NamesTellCaseApart(const fs::path& folder)
{
    WriteFile(folder / "case_probe", "x");
    const bool apart = !fs::exists(folder / "CASE_PROBE");
    fs::remove(folder / "case_probe");
    return apart;
}

// The source raster a.tif, with a coordinate system, in its own folder.
void MakeSource(const TempDir& src)
{
    MakeRaster(src / "a.tif", Kind::Int16, SmallGrid());
}

// y.asc and the y.prj GDAL's ASCII grid writer puts beside it.
void MakeAsciiGrid(const TempDir& src, const TempDir& dir)
{
    ASSERT_EQ(RunCommand("gdal_translate -q -of AAIGrid " + (src / "a.tif") + " " + (dir / "y.asc")), 0);
    ASSERT_TRUE(fs::exists(dir.path / "y.prj"));
}

// Y.TIF with its statistics (Y.TIF.aux.xml) and world file (Y.tfw), as a baseline GeoTIFF.
void MakeUpperCaseTiff(const TempDir& src, const TempDir& dir)
{
    ASSERT_EQ(RunCommand("gdal_translate -q -co PROFILE=BASELINE -co TFW=YES " + (src / "a.tif") + " " +
                         (dir / "Y.TIF")),
              0);
    ASSERT_EQ(RunCommand("gdalinfo -stats " + (dir / "Y.TIF") + " >/dev/null"), 0);
    ASSERT_TRUE(fs::exists(dir.path / "Y.TIF.aux.xml"));
    ASSERT_TRUE(fs::exists(dir.path / "Y.tfw"));
}
} // namespace

TEST_F(FileOperations, CopyAndDeleteLeaveTheProjectionFileOfAnAsciiGrid)
{
    TempDir src, dir;
    MakeSource(src);
    MakeAsciiGrid(src, dir);
    const Contents other = Snapshot(dir.path);

    // A new name: nothing of y.asc goes.
    ASSERT_EQ(product.Copy(U(src / "a.tif").c_str(), U(dir / "y.tif").c_str(), false, trackerId), 0u);
    ExpectKept(dir.path, other);
    EXPECT_EQ(ReadFile(dir.path / "y.tif"), ReadFile(src.path / "a.tif"));
    // Onto the copy, which now has a world file and statistics of its own: those go, y.prj stays
    // (y.asc reads it as well).
    WriteFile(dir.path / "y.tfw", "20\n0\n0\n-20\n0\n0\n");
    WriteFile(dir.path / "y.tif.aux.xml", "<PAMDataset/>\n");
    ASSERT_EQ(product.Copy(U(src / "a.tif").c_str(), U(dir / "y.tif").c_str(), false, trackerId), 0u);
    ExpectKept(dir.path, other);
    EXPECT_FALSE(fs::exists(dir.path / "y.tfw"));
    EXPECT_FALSE(fs::exists(dir.path / "y.tif.aux.xml"));

    // Delete takes y.tif and its own files, nothing of y.asc.
    WriteFile(dir.path / "y.tfw", "20\n0\n0\n-20\n0\n0\n");
    ASSERT_EQ(product.Delete(U(dir / "y.tif").c_str(), trackerId), 0u);
    ExpectKept(dir.path, other);
    Files left;
    for (const auto& [name, bytes] : other)
        left.insert(name);
    EXPECT_EQ(FolderNames(dir.path), left);
    // Where no raster lies at the name, nothing goes (the raster is not found).
    EXPECT_EQ(product.Delete(U(dir / "y.tif").c_str(), trackerId), 20117u);
    EXPECT_EQ(Snapshot(dir.path), other);
    // GDAL still reads the grid's coordinate system.
    EXPECT_NE(CaptureOutput("gdalinfo " + (dir / "y.asc")).find("UTM"), std::string::npos);
}

// A ".prj" beside a GeoTIFF is not the GeoTIFF's (GDAL neither writes nor reads one for it): the
// copy leaves it, and the ASCII grid's y.prj at the destination keeps its bytes.
TEST_F(FileOperations, CopyNeverWritesOverAnotherRastersProjectionFile)
{
    TempDir src, dir;
    MakeSource(src);
    WriteFile(src.path / "a.prj", "PROJCS[\"WGS 84 / UTM zone 33N\"]");
    MakeAsciiGrid(src, dir);
    const Contents other = Snapshot(dir.path);
    EXPECT_EQ(product.Copy(U(src / "a.tif").c_str(), U(dir / "y.tif").c_str(), false, trackerId), 0u);
    ExpectKept(dir.path, other);
    EXPECT_EQ(ReadFile(dir.path / "y.tif"), ReadFile(src.path / "a.tif"));
    Files expected{"y.tif"};
    for (const auto& [name, bytes] : other)
        expected.insert(name);
    EXPECT_EQ(FolderNames(dir.path), expected);
}

TEST_F(FileOperations, CopyAndDeleteLeaveTheFilesOfARasterNamedInAnotherCase)
{
    TempDir src, dir;
    if (!NamesTellCaseApart(dir.path))
        GTEST_SKIP() << "the file system does not tell names apart by case";
    MakeSource(src);
    MakeUpperCaseTiff(src, dir);
    const Contents other = Snapshot(dir.path);

    // A new name (y.tif is not Y.TIF here).
    ASSERT_EQ(product.Copy(U(src / "a.tif").c_str(), U(dir / "y.tif").c_str(), false, trackerId), 0u);
    ExpectKept(dir.path, other);
    // Onto y.tif, with statistics of its own.
    WriteFile(dir.path / "y.tif.aux.xml", "<PAMDataset/>\n");
    ASSERT_EQ(product.Copy(U(src / "a.tif").c_str(), U(dir / "y.tif").c_str(), false, trackerId), 0u);
    ExpectKept(dir.path, other);
    EXPECT_FALSE(fs::exists(dir.path / "y.tif.aux.xml"));
    // Delete of y.tif.
    WriteFile(dir.path / "y.tif.aux.xml", "<PAMDataset/>\n");
    ASSERT_EQ(product.Delete(U(dir / "y.tif").c_str(), trackerId), 0u);
    EXPECT_EQ(Snapshot(dir.path), other);
    // Nothing at the name: nothing goes.
    EXPECT_EQ(product.Delete(U(dir / "y.tif").c_str(), trackerId), 20117u);
    EXPECT_EQ(Snapshot(dir.path), other);
    // GDAL still places Y.TIF.
    EXPECT_NE(CaptureOutput("gdalinfo " + (dir / "Y.TIF")).find("Origin = (1000"), std::string::npos);
}

// Beside Y.TIF, whose world file and statistics GDAL would read as y.tif's, a rename to y.tif is
// refused; beside y.asc and its y.prj, which a GeoTIFF neither writes nor reads, it lands and
// leaves the grid's files as they were.
TEST_F(FileOperations, RenameRefusesANameWhereAnotherRastersFilesLie)
{
    TempDir src, asc, upper;
    MakeSource(src);
    MakeAsciiGrid(src, asc);
    MakeUpperCaseTiff(src, upper);
    fs::copy_file(src / "a.tif", upper.path / "a.tif");
    const Contents before = Snapshot(upper.path);
    EXPECT_EQ(product.Rename(U(upper / "a.tif").c_str(), U(upper / "y.tif").c_str(), trackerId), 20124u);
    EXPECT_EQ(Snapshot(upper.path), before);

    const Contents grid = Snapshot(asc.path);
    fs::copy_file(src / "a.tif", asc.path / "a.tif");
    EXPECT_EQ(product.Rename(U(asc / "a.tif").c_str(), U(asc / "y.tif").c_str(), trackerId), 0u);
    ExpectKept(asc.path, grid);
    EXPECT_EQ(ReadFile(asc.path / "y.tif"), ReadFile(src.path / "a.tif"));
    EXPECT_FALSE(fs::exists(asc.path / "a.tif"));
}

// The operations that write a raster or a table, onto y.tif (a new name, then the name of a
// raster of its own with stale side files) and y.tab, beside the other raster's files.
TEST_F(FileOperations, OperationsWritingBesideAnotherRasterLeaveItsFiles)
{
    TempDir src, asc, upper;
    MakeSource(src);
    MakeAsciiGrid(src, asc);
    MakeUpperCaseTiff(src, upper);
    const std::u16string in = U(src / "a.tif");
    for (const TempDir* dir : {&asc, &upper})
    {
        const Contents other = Snapshot(dir->path);
        const std::u16string y = U(*dir / "y.tif"), table = U(*dir / "y.tab");
        const struct
        {
            const char* name;
            std::function<unsigned()> run;
        } operations[] = {
            {"clip",
             [&]
             {
                 RasterOutputOptions o;
                 return product.ClipToRectangle(in.c_str(), y.c_str(), u"GTiff", 1100, 8700, 1400, 8950, true,
                                                &o, trackerId);
             }},
            {"resample",
             [&]
             {
                 RasterOutputOptions o;
                 return product.Resample(in.c_str(), y.c_str(), u"GTiff", 20, 20, 0, false, &o, trackerId);
             }},
            {"filter",
             [&]
             {
                 RasterOutputOptions o;
                 return product.FilterMean(in.c_str(), y.c_str(), u"GTiff", 3, 3, &o, trackerId);
             }},
            {"statistic filter",
             [&]
             {
                 RasterOutputOptions o;
                 return product.FilterStatistic(in.c_str(), y.c_str(), u"GTiff", 3, 3, 1, &o, trackerId);
             }},
            {"region filter",
             [&]
             {
                 RasterOutputOptions o;
                 return product.FilterRegion(in.c_str(), y.c_str(), u"GTiff", 2, &o, trackerId);
             }},
            {"exporttab",
             [&]
             {
                 ExportToTabOptions e;
                 RasterOutputOptions o;
                 o.fieldBands.mode = FieldBandFilterMode::AllBands;
                 return product.ExportToTab(in.c_str(), table.c_str(), &e, &o, trackerId);
             }},
        };
        for (int round = 0; round < 2; ++round)
            for (const auto& op : operations)
            {
                SCOPED_TRACE(std::string(op.name) + (round ? " onto a raster of its own" : " to a new name"));
                if (round == 1)
                {
                    WriteFile(dir->path / "y.tif.aux.xml", "<PAMDataset/>\n");
                    WriteFile(dir->path / "y.tif.msk", "stale");
                }
                ASSERT_EQ(op.run(), 0u);
                ExpectKept(dir->path, other);
                if (round == 1 && std::string(op.name) != "exporttab")
                {
                    EXPECT_FALSE(fs::exists(dir->path / "y.tif.msk"));
                }
            }
    }
}

// A copy onto the raster's own files by any path that reaches them is refused before anything is
// written: a link to the file or to its folder, "..", another spelling, a hard link.
TEST_F(FileOperations, CopyOntoItselfByAnyPathChangesNothing)
{
    TempDir top;
    fs::create_directory(top.path / "real");
    fs::create_directory(top.path / "links");
    fs::create_directory(top.path / "hard");
    // The raster's position lives in its world file alone.
    ASSERT_EQ(RunCommand("gdal_create -of GTiff -outsize 40 30 -bands 1 -burn 3 " + (top / "real/y.tif")), 0);
    WriteFile(top.path / "real/y.tfw", "10\n0\n0\n-10\n1005\n8995\n");
    ASSERT_EQ(RunCommand("gdalinfo -stats " + (top / "real/y.tif")), 0);
    fs::create_symlink(top.path / "real/y.tif", top.path / "links/y.tif");
    fs::create_directory_symlink(top.path / "real", top.path / "linked");
    fs::create_hard_link(top.path / "real/y.tif", top.path / "hard/y.tif");
    const Contents before = Snapshot(top.path / "real");
    ASSERT_EQ(before.size(), 3u); // y.tif, y.tfw, y.tif.aux.xml
    for (const std::string& source : {top / "links/y.tif", top / "linked/y.tif", top / "real/../real/y.tif",
                                      top / "real/./y.tif", top / "real//y.tif", top / "hard/y.tif"})
        for (const std::string& destination : {top / "real", top / "real/y.tif", top / "linked/"})
        {
            SCOPED_TRACE(source + " -> " + destination);
            EXPECT_EQ(product.Copy(U(source).c_str(), U(destination).c_str(), true, trackerId), 20128u);
            EXPECT_EQ(Snapshot(top.path / "real"), before);
        }
    // GDAL still places the raster by its world file (which gives the centre of the first cell).
    EXPECT_NE(CaptureOutput("gdalinfo " + (top / "real/y.tif")).find("Origin = (1000.0"), std::string::npos);
}

// Rasters of one name in three formats, as exports leave them: y.tif, y.asc with its y.prj, and
// y.bil, which reads the same y.prj. Rename and delete take a raster's own files and no file
// another raster reads; where two read it, it stays, and a renamed raster that reads it gets a
// copy of it.
TEST_F(FileOperations, RenameAndDeleteLeaveAFileAnotherRasterReads)
{
    TempDir src, dir;
    MakeSource(src);
    fs::copy_file(src / "a.tif", dir / "y.tif");
    ASSERT_EQ(RunCommand("gdal_translate -q -of EHdr " + (src / "a.tif") + " " + (dir / "y.bil")), 0);
    MakeAsciiGrid(src, dir);
    const auto readsUtm = [&](const std::string& name)
    { return CaptureOutput("gdalinfo " + (dir / name)).find("UTM zone 33N") != std::string::npos; };
    ASSERT_TRUE(readsUtm("y.asc") && readsUtm("y.bil"));
    const std::string prj = ReadFile(dir.path / "y.prj");

    // y.tif does not read y.prj: it stays where it is, and no z.prj is made.
    ASSERT_EQ(product.Rename(U(dir / "y.tif").c_str(), U(dir / "z.tif").c_str(), trackerId), 0u);
    EXPECT_EQ(ReadFile(dir.path / "y.prj"), prj);
    EXPECT_FALSE(fs::exists(dir.path / "z.prj"));
    // y.asc reads it, and so does y.bil: it stays, w.asc reads a copy.
    ASSERT_EQ(product.Rename(U(dir / "y.asc").c_str(), U(dir / "w.asc").c_str(), trackerId), 0u);
    EXPECT_EQ(ReadFile(dir.path / "y.prj"), prj);
    EXPECT_EQ(ReadFile(dir.path / "w.prj"), prj);
    EXPECT_TRUE(readsUtm("w.asc") && readsUtm("y.bil"));
    // Deleting y.bil beside y.asc leaves y.prj to y.asc, takes its header.
    ASSERT_EQ(RunCommand("gdal_translate -q -of AAIGrid " + (src / "a.tif") + " " + (dir / "y.asc")), 0);
    const Contents asc = {{"y.asc", ReadFile(dir.path / "y.asc")}, {"y.prj", ReadFile(dir.path / "y.prj")}};
    ASSERT_EQ(product.Delete(U(dir / "y.bil").c_str(), trackerId), 0u);
    EXPECT_FALSE(fs::exists(dir.path / "y.hdr"));
    ExpectKept(dir.path, asc);
    EXPECT_TRUE(readsUtm("y.asc"));
}

namespace
{
// a.tif written at `path` by GDAL's writer of files of `extension`, in this process; false where
// GDAL has no such writer.
bool WriteByExtension(const std::string& extension, const std::string& source, const std::string& path)
{
    GDALAllRegister();
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        const char* ext = d->GetMetadataItem(GDAL_DMD_EXTENSION);
        if (!d->GetMetadataItem(GDAL_DCAP_RASTER) || !ext || extension != ext ||
            !(d->GetMetadataItem(GDAL_DCAP_CREATE) || d->GetMetadataItem(GDAL_DCAP_CREATECOPY)))
            continue;
        GDALDataset* src = GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        GDALDataset* out = src ? d->CreateCopy(path.c_str(), src, FALSE, nullptr, nullptr, nullptr) : nullptr;
        if (out)
            GDALClose(out);
        if (src)
            GDALClose(src);
        return out != nullptr;
    }
    return false;
}

// What GDAL reads from the raster: its grid, georeferencing, coordinate system and cells.
std::string Described(const std::string& path)
{
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds)
        return "(does not open)";
    std::ostringstream t;
    t << ds->GetRasterXSize() << "x" << ds->GetRasterYSize();
    double gt[6];
    if (ds->GetGeoTransform(gt) == CE_None)
        for (double g : gt)
            t << " " << g;
    if (const OGRSpatialReference* srs = ds->GetSpatialRef())
        t << " " << (srs->GetName() ? srs->GetName() : "unnamed");
    GDALRasterBand* band = ds->GetRasterBand(1);
    t << " cells " << GDALChecksumImage(band, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize());
    GDALClose(ds);
    return t.str();
}
} // namespace

// Files a writer leaves beside its raster that GDAL does not list for it (a coordinate system,
// a data file and georeferencing the main file names, a properties file) are the raster's: a
// copy carries them and reads as the original, delete leaves nothing.
TEST_F(FileOperations, FilesAWriterLeavesUnlistedGoWithTheirRaster)
{
    const struct
    {
        std::string extension;
        Files unlisted;
    } cases[] = {{"bt", {"y.prj"}}, {"mpr", {"y.mp#", "y.grf", "y.csy"}}, {"rda", {"y.rda.properties"}}};
    TempDir src;
    MakeSource(src);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.extension);
        TempDir dir, out;
        const std::string main = "y." + c.extension;
        if (!WriteByExtension(c.extension, src / "a.tif", dir / main))
            continue; // GDAL writes no such files here
        const Files files = FolderNames(dir.path);
        for (const std::string& f : c.unlisted)
            ASSERT_TRUE(files.count(f)) << f;
        const std::string reading = Described(dir / main);

        ASSERT_EQ(product.Copy(U(dir / main).c_str(), U(out.path.string()).c_str(), false, trackerId), 0u);
        EXPECT_EQ(Snapshot(out.path), Snapshot(dir.path));
        EXPECT_EQ(Described(out / main), reading);

        ASSERT_EQ(product.Delete(U(dir / main).c_str(), trackerId), 0u);
        EXPECT_EQ(FolderNames(dir.path), Files{});
    }
}

// A file a writer leaves unlisted that another raster of the folder reads is shared: it stays
// while either raster is there.
TEST_F(FileOperations, AFileAWriterLeavesUnlistedStaysWhileAnotherRasterReadsIt)
{
    TempDir src, dir;
    MakeSource(src);
    if (!WriteByExtension("bt", src / "a.tif", dir / "y.bt"))
        GTEST_SKIP() << "GDAL writes no .bt files here";
    ASSERT_TRUE(WriteByExtension("asc", src / "a.tif", dir / "y.asc"));
    const std::string prj = ReadFile(dir.path / "y.prj");
    const std::string bt = Described(dir / "y.bt");
    ASSERT_NE(bt.find("UTM"), std::string::npos);

    // Deleting the grid beside the raster that reads its projection file leaves the file.
    ASSERT_EQ(product.Delete(U(dir / "y.asc").c_str(), trackerId), 0u);
    EXPECT_FALSE(fs::exists(dir.path / "y.asc"));
    EXPECT_EQ(ReadFile(dir.path / "y.prj"), prj);
    EXPECT_EQ(Described(dir / "y.bt"), bt);

    // Renamed, the raster takes a copy of the shared file; the grid keeps its own.
    ASSERT_TRUE(WriteByExtension("asc", src / "a.tif", dir / "y.asc"));
    ASSERT_EQ(product.Rename(U(dir / "y.bt").c_str(), U(dir / "z.bt").c_str(), trackerId), 0u);
    EXPECT_EQ(ReadFile(dir.path / "y.prj"), prj);
    EXPECT_EQ(ReadFile(dir.path / "z.prj"), prj);
    EXPECT_EQ(Described(dir / "z.bt"), bt);
    // Deleted, it takes its own and leaves the grid's.
    ASSERT_EQ(product.Delete(U(dir / "z.bt").c_str(), trackerId), 0u);
    EXPECT_FALSE(fs::exists(dir.path / "z.bt"));
    EXPECT_FALSE(fs::exists(dir.path / "z.prj"));
    EXPECT_EQ(ReadFile(dir.path / "y.prj"), prj);
}

// A TAB file registers the raster it names, in whatever case its own name is written; where two
// rasters of the folder have that name in different cases, it is the one it names exactly, or
// it stays.
TEST_F(FileOperations, DeleteTakesTheTableThatRegistersTheRaster)
{
    TempDir src, dir;
    MakeSource(src);
    if (!NamesTellCaseApart(dir.path))
        GTEST_SKIP() << "the file system does not tell names apart by case";
    fs::copy_file(src / "a.tif", dir / "y.tif");
    WriteFile(dir.path / "Y.TAB", RasterTab("y.tif"));
    ASSERT_EQ(product.Delete(U(dir / "y.tif").c_str(), trackerId), 0u);
    EXPECT_TRUE(FolderNames(dir.path).empty());

    fs::copy_file(src / "a.tif", dir / "y.tif");
    fs::copy_file(src / "a.tif", dir / "Y.TIF");
    WriteFile(dir.path / "Y.TAB", RasterTab("Y.TIF"));
    WriteFile(dir.path / "y.tab", RasterTab("y.tif"));
    ASSERT_EQ(product.Delete(U(dir / "y.tif").c_str(), trackerId), 0u);
    EXPECT_EQ(FolderNames(dir.path), (Files{"Y.TIF", "Y.TAB"}));
}

// ---- native containers beside files of their stem --------------------------------------------------

// A native container is opened by the native drivers whatever lies beside it: GDAL's ENVI reader
// takes a file with a header of its stem for raw cells, which would read the container's own
// header as values.
TEST_F(FileOperations, NativeContainerIsReadAsItselfWhateverLiesBesideIt)
{
    TempDir src, dir, out;
    MakeSource(src);
    const std::string mrr = dir / "a.mrr";
    // Written by the tool: a test that ran earlier in this process may have registered the native
    // drivers from its own copy of the host layer.
    ASSERT_EQ(RunCommand(std::string(KX_BIN_DIR) + "/kxraster clip --quiet " + (src / "a.tif") + " " + mrr +
                         " KX_MRR 1100 8700 1400 8950"),
              0);
    RasterOutputOptions o;
    CKXRasterAnalysis analysis;
    const auto breaks = [&](const std::string& path)
    {
        std::vector<float> lower(2), upper(2);
        EXPECT_EQ(analysis.CalculateValueBreaks(U(path).c_str(), 2, lower.data(), upper.data(), 0, 0, 0), 0u);
        return std::make_pair(lower, upper);
    };
    const auto own = breaks(mrr);
    // GDAL's ENVI writer puts its header at a.hdr.
    ASSERT_EQ(product.ClipToRectangle(U(mrr).c_str(), U(dir / "a.envi").c_str(), u"ENVI", 1100, 8700, 1400,
                                      8950, true, &o, trackerId),
              0u);
    ASSERT_TRUE(fs::exists(dir.path / "a.hdr"));
    EXPECT_EQ(breaks(mrr), own);
    // Statistics, a projection and world files of its stem change nothing either.
    WriteFile(
        dir.path / "a.mrr.aux.xml",
        "<PAMDataset><PAMRasterBand band=\"1\"><NoDataValue>0</NoDataValue></PAMRasterBand></PAMDataset>\n");
    WriteFile(dir.path / "a.prj", "GEOGCS[\"WGS 84\"]");
    WriteFile(dir.path / "a.wld", "1\n0\n0\n-1\n0\n0\n");
    WriteFile(dir.path / "a.mrw", "1\n0\n0\n-1\n0\n0\n");
    EXPECT_EQ(breaks(mrr), own);
    // Its copy carries its own file only.
    fs::remove(dir.path / "a.mrr.aux.xml");
    ASSERT_EQ(product.Copy(U(mrr).c_str(), U(out / "b.mrr").c_str(), false, trackerId), 0u);
    EXPECT_EQ(FolderNames(out.path), (Files{"b.mrr"}));
    EXPECT_EQ(ReadFile(out.path / "b.mrr"), ReadFile(mrr));
}

// ---- the product mutex -----------------------------------------------------------------------------

namespace
{
struct Timeline
{
    static std::atomic<int32_t> renameId, copyId;
    static std::atomic<bool> renameStarted;
    static std::mutex mutex;
    static std::vector<std::pair<int32_t, std::string>> events;
    static void Callback(VORT::User::TrackerCallbackRecord* r)
    {
        if (!r || r->type != 4)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back(r->id, VORT::StringUtils::WideToUtf8(r->text));
        }
        // The rename lingers at its start so that the copy is asked for while it runs.
        if (r->id == renameId.load() && !renameStarted.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
};
std::atomic<int32_t> Timeline::renameId{0}, Timeline::copyId{0};
std::atomic<bool> Timeline::renameStarted{false};
std::mutex Timeline::mutex;
std::vector<std::pair<int32_t, std::string>> Timeline::events;
} // namespace

TEST_F(FileOperations, CopyWaitsForARenameOfTheSameProduct)
{
    TempDir dir, out;
    MakeRasterSet(dir, "a");
    MakeRasterSet(dir, "b");
    const int32_t renameTracker = api->CreateApplicationTracker();
    const int32_t copyTracker = api->CreateApplicationTracker();
    Timeline::renameId = renameTracker;
    Timeline::copyId = copyTracker;
    api->GetTracker(renameTracker)->SetCallback(&Timeline::Callback, renameTracker);
    api->GetTracker(copyTracker)->SetCallback(&Timeline::Callback, copyTracker);

    unsigned renamed = 99, copied = 99;
    std::thread renamer(
        [&] { renamed = product.Rename(U(dir / "b.tif").c_str(), U(dir / "c.tif").c_str(), renameTracker); });
    while (!Timeline::renameStarted.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread copier(
        [&]
        { copied = product.Copy(U(dir / "a.tif").c_str(), U(out / "a.tif").c_str(), true, copyTracker); });
    renamer.join();
    copier.join();
    EXPECT_EQ(renamed, 0u);
    EXPECT_EQ(copied, 0u);
    // Every message of the rename comes before the first of the copy.
    size_t lastRename = 0, firstCopy = SIZE_MAX;
    for (size_t i = 0; i < Timeline::events.size(); ++i)
    {
        if (Timeline::events[i].first == renameTracker)
            lastRename = i;
        else if (Timeline::events[i].first == copyTracker)
            firstCopy = std::min(firstCopy, i);
    }
    ASSERT_NE(firstCopy, SIZE_MAX);
    EXPECT_LT(lastRename, firstCopy);
    EXPECT_EQ(Timeline::events[lastRename].second, "Rename complete.");
    api->ReleaseTracker(renameTracker);
    api->ReleaseTracker(copyTracker);
}

// ---- TAB bounds through a table session ------------------------------------------------------------

TEST(CompanionFiles, TabBoundsAndCoordSysAgreeWithOgrinfo)
{
    TempDir dir;
    WriteFile(dir.path / "pts.csv", "id,x,y\n1,500100.5,4100200.25\n2,501000,4100050\n3,500500,4102000.75\n");
    ASSERT_EQ(RunCommand("ogr2ogr " + (dir / "pts.tab") + " " + (dir / "pts.csv") +
                         " -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y -a_srs EPSG:32633"),
              0);
    const uint32_t live = Tarno::InstanceData::GetLiveObjectCount();
    std::u16string clause;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int64_t rows = 0;
    ASSERT_EQ(ProcessingUtils::GetTabBoundsAndCoordSys(U(dir / "pts.tab").c_str(), clause, x1, y1, x2, y2,
                                                       &rows, Tarno::KXChangeManager::Create()),
              0u);
    EXPECT_EQ(rows, 3);
    // ogrinfo's extent of the same table (the TAB file keeps coordinates on its own grid).
    std::string info;
    {
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("ogrinfo -al -so " + (dir / "pts.tab")).c_str(), "r"),
                                                pclose);
        char buffer[4096];
        size_t n = 0;
        while (p && (n = fread(buffer, 1, sizeof buffer, p.get())) > 0)
            info.append(buffer, n);
    }
    double ex1 = 0, ey1 = 0, ex2 = 0, ey2 = 0;
    const size_t at = info.find("Extent: ");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Extent: (%lf, %lf) - (%lf, %lf)", &ex1, &ey1, &ex2, &ey2), 4);
    EXPECT_NEAR(x1, ex1, 1e-6);
    EXPECT_NEAR(y1, ey1, 1e-6);
    EXPECT_NEAR(x2, ex2, 1e-6);
    EXPECT_NEAR(y2, ey2, 1e-6);
    EXPECT_EQ(VORT::StringUtils::WideToUtf8(clause).rfind("CoordSys Earth Projection 8, 104", 0), 0u)
        << VORT::StringUtils::WideToUtf8(clause);
    EXPECT_EQ(Tarno::InstanceData::GetLiveObjectCount(), live);

    // A missing table: 20121, the outputs untouched, the change manager deleted all the same.
    double untouched = 42;
    EXPECT_EQ(ProcessingUtils::GetTabBoundsAndCoordSys(U(dir / "none.tab").c_str(), clause, untouched, y1, x2,
                                                       y2, nullptr, Tarno::KXChangeManager::Create()),
              20121u);
    EXPECT_EQ(untouched, 42);
    EXPECT_EQ(Tarno::InstanceData::GetLiveObjectCount(), live);
}

TEST(FileOperationsTool, CopyRenameDeleteFromTheCommandLine)
{
    const std::string tool = std::string(KX_BIN_DIR) + "/kxraster";
    TempDir dir, out;
    MakeRasterSet(dir, "dem");
    ASSERT_EQ(RunCommand(tool + " copy --quiet --side-cars " + (dir / "dem.tif") + " " + (out / "b.tif")), 0);
    // A GeoTIFF neither writes nor reads a ".prj": dem.prj is no file of dem.tif's and stays.
    EXPECT_EQ(FolderNames(out.path),
              Named("b", {".tif", ".tfw", ".tif.aux.xml", "_tif.ghx", "_tif.perc", "_tif_perc.ghx", ".tab"}));
    ASSERT_EQ(RunCommand(tool + " rename --quiet " + (out / "b.tif") + " " + (out / "c.tif")), 0);
    EXPECT_EQ(FolderNames(out.path),
              Named("c", {".tif", ".tfw", ".tif.aux.xml", "_tif.ghx", "_tif.perc", "_tif_perc.ghx", ".tab"}));
    // Onto an existing raster: exit status 1, nothing changed.
    EXPECT_EQ(RunCommand(tool + " rename --quiet " + (dir / "dem.tif") + " " + (out / "c.tif")), 1);
    ASSERT_EQ(RunCommand(tool + " delete --quiet " + (out / "c.tif")), 0);
    EXPECT_TRUE(FolderNames(out.path).empty());
    EXPECT_EQ(FolderNames(dir.path).size(), 8u);
}
