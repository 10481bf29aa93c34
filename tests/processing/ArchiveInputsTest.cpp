// Rasters and TAB tables inside ZIP archives are inputs like any other, addressed through the
// archive (".../maps.zip/sub/dem.tif") or through GDAL's archive reader ("/vsizip/..."): every
// operation reads them as it reads the plain files, and nothing is ever written into an archive.
#include <gtest/gtest.h>

#include <cpl_vsi.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ProcessingTestSupport.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

namespace
{

// Writes the files into a new ZIP archive, each under its member name, through GDAL's archive
// writer.
void ZipInto(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& members)
{
    for (const auto& [member, file] : members)
    {
        const std::string bytes = ReadFile(file);
        ASSERT_FALSE(bytes.empty()) << file;
        VSILFILE* f = VSIFOpenL(("/vsizip/" + archive + "/" + member).c_str(), "wb");
        ASSERT_NE(f, nullptr) << member;
        EXPECT_EQ(VSIFWriteL(bytes.data(), 1, bytes.size(), f), bytes.size());
        VSIFCloseL(f);
    }
}

std::string Substituted(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// A sample raster and a table of points and one of regions over it, plain and inside "dem.zip"
// under "sub/" (an inspection names its columns after the title of the raster's path, which for a
// member of an archive is the archive's).
struct ArchivedInputs
{
    TempDir dir;
    std::string plain, zipped, archive;

    ArchivedInputs()
    {
        MakeRaster(dir / "dem.tif", Kind::Float32Nodata, SmallGrid());
        const bool tables =
            MakeTableOfFeatures(
                dir / "pts.tab",
                R"({"type":"Feature","properties":{"name":"p1"},"geometry":{"type":"Point","coordinates":[1105,8915]}},)"
                R"({"type":"Feature","properties":{"name":"p2"},"geometry":{"type":"Point","coordinates":[1433,8702]}})") &&
            MakeTableOfFeatures(
                dir / "reg.tab",
                R"({"type":"Feature","properties":{"id":1},"geometry":{"type":"Polygon","coordinates":[[[1050,8650],[1500,8700],[1300,8950],[1050,8650]]]}})");
        EXPECT_TRUE(tables);
        archive = dir / "dem.zip";
        std::vector<std::pair<std::string, std::string>> members{{"sub/dem.tif", dir / "dem.tif"}};
        for (const std::string table : {"pts", "reg"})
            for (const std::string extension : {".tab", ".dat", ".map", ".id"})
                if (std::filesystem::exists(dir / (table + extension)))
                    members.emplace_back("sub/" + table + extension, dir / (table + extension));
        ZipInto(archive, members);
        plain = dir.path.string();
        zipped = archive + "/sub";
    }
};

} // namespace

// The same operations over the plain files and over the same files inside the archive (both ways
// of naming it) give the same rasters, tables and printed answers, as GDAL reads them; the
// existence test used to refuse every path through an archive with 20117 before the host saw it.
TEST(ArchiveInputs, OperationsReadRastersAndTablesInsideZipArchives)
{
    ArchivedInputs in;
    enum class Output
    {
        Raster,
        Table,
        Printed,
    };
    const struct
    {
        const char* name;
        const char* command; // {in}: the folder of the inputs, {out}: the output path without extension
        Output output;
        bool throughGdalPath; // also run with the inputs named through "/vsizip/"
    } operations[] = {
        {"clip", "clip {in}/dem.tif {out}.tif GTiff 1100 8700 1400 8900", Output::Raster, true},
        {"resample", "resample {in}/dem.tif {out}.tif GTiff 7 7 nearest", Output::Raster, true},
        {"valuebreaks", "valuebreaks {in}/dem.tif 4", Output::Printed, true},
        {"calc", "calc {out}.tif GTiff 'a * 2 - b' a={in}/dem.tif b={in}/dem.tif", Output::Raster, false},
        {"merge", "merge {out}.tif GTiff {in}/dem.tif {in}/dem.tif --method=sum", Output::Raster, false},
        {"classify",
         "classify {in}/dem.tif {out}.tif GTiff --range 0:100:1:ff0000:Low --range 100:300:2:00ff00:High "
         "--classified",
         Output::Raster, false},
        {"cliptopolygons", "cliptopolygons {in}/dem.tif {out}.tif GTiff {in}/reg.tab", Output::Raster, false},
        {"pointinspection", "pointinspection {in}/pts.tab {out}.tab {in}/dem.tif", Output::Table, true},
    };
    std::filesystem::create_directory(in.dir / "plain");
    std::filesystem::create_directory(in.dir / "zipped");
    for (const auto& op : operations)
    {
        SCOPED_TRACE(op.name);
        const std::string extension = op.output == Output::Table ? ".tab" : ".tif";
        const auto run = [&](const std::string& folder, const std::string& outputFolder, std::string& printed)
        {
            const std::string out = in.dir / (outputFolder + "/" + op.name);
            return KXTestSupport::RunToolPrinting(
                Substituted(Substituted(op.command, "{in}", folder), "{out}", out), printed);
        };
        std::string expected;
        ASSERT_EQ(run(in.plain, "plain", expected), 0) << expected;
        std::vector<std::string> folders{in.zipped};
        if (op.throughGdalPath)
            folders.push_back("/vsizip/" + in.zipped);
        for (const std::string& folder : folders)
        {
            SCOPED_TRACE(folder);
            std::filesystem::remove_all(in.dir / "zipped");
            std::filesystem::create_directory(in.dir / "zipped");
            std::string printed;
            ASSERT_EQ(run(folder, "zipped", printed), 0) << printed;
            const std::string a = in.dir / ("plain/" + std::string(op.name) + extension),
                              b = in.dir / ("zipped/" + std::string(op.name) + extension);
            switch (op.output)
            {
            case Output::Printed:
                EXPECT_EQ(printed, expected);
                break;
            case Output::Table:
                // ogrinfo names each layer after its file, which both runs share.
                EXPECT_EQ(CaptureOutput("ogrinfo -al -q '" + b + "'"),
                          CaptureOutput("ogrinfo -al -q '" + a + "'"));
                EXPECT_NE(CaptureOutput("ogrinfo -al -q '" + b + "'").find("OGRFeature"), std::string::npos);
                break;
            case Output::Raster:
            {
                RasterData x, y;
                ASSERT_TRUE(ReadRaster(a, x));
                ASSERT_TRUE(ReadRaster(b, y));
                EXPECT_EQ(y.columns, x.columns);
                EXPECT_EQ(y.rows, x.rows);
                EXPECT_EQ(y.types, x.types);
                EXPECT_EQ(y.values, x.values);
                EXPECT_EQ(y.valid, x.valid);
                break;
            }
            }
        }
    }
}

// Archives are only read: an output inside one is refused with 20114 (a raster or a table), and so
// is a copy, rename or deletion of a member (which used to answer 0 having done nothing), an
// output that would replace the archive an input lives in with 20128, and the archive is left as
// it was; a member the archive lacks, and a path through the other archive kind such paths name
// (which GDAL cannot read), are missing files (20117).
TEST(ArchiveOutputs, NeverGoIntoArchivesNorReplaceThem)
{
    ArchivedInputs in;
    const std::string archiveBytes = ReadFile(in.archive);
    const std::string clipCorners = " GTiff 1100 8700 1400 8900";
    std::filesystem::copy_file(in.archive, in.dir / "dem.7z");
    const struct
    {
        std::string args;
        const char* code;
    } cases[] = {
        {"clip " + in.plain + "/dem.tif " + in.zipped + "/out.tif" + clipCorners, "20114"},
        {"clip " + in.plain + "/dem.tif /vsizip/" + in.zipped + "/out.tif" + clipCorners, "20114"},
        {"pointinspection " + in.plain + "/pts.tab " + in.zipped + "/out.tab " + in.plain + "/dem.tif",
         "20114"},
        {"copy " + in.zipped + "/dem.tif " + (in.dir / "out.tif"), "20114"},
        {"copy /vsizip/" + in.zipped + "/dem.tif " + (in.dir / "out.tif"), "20114"},
        {"rename " + in.zipped + "/dem.tif " + (in.dir / "out.tif"), "20114"},
        {"rename " + in.zipped + "/dem.tif " + in.zipped + "/out.tif", "20114"},
        {"delete " + in.zipped + "/dem.tif", "20114"},
        {"delete /vsizip/" + in.zipped + "/dem.tif", "20114"},
        {"clip " + in.zipped + "/dem.tif " + in.archive + clipCorners, "20128"},
        {"clip " + in.zipped + "/none.tif " + (in.dir / "out.tif") + clipCorners, "20117"},
        {"clip " + (in.dir / "dem.7z") + "/sub/dem.tif " + (in.dir / "out.tif") + clipCorners, "20117"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        std::string printed;
        EXPECT_NE(KXTestSupport::RunToolPrinting(c.args, printed), 0);
        EXPECT_NE(printed.find(std::string("result ") + c.code), std::string::npos) << printed;
        EXPECT_EQ(ReadFile(in.archive), archiveBytes);
        EXPECT_FALSE(std::filesystem::exists(in.dir / "out.tif"));
    }
}
