// What a cell means travels with it: rasters whose cells mean cell x scale + offset (an Int16 DEM of
// centimetres above -10 m, a UInt16 DEM of decimetres, Float32 cells doubled and raised by 100)
// and a palette whose entries are named go through the operations the way a user runs them (the
// command table, in this process). numpy and GDAL make the inputs and judge every output from the
// file alone (band_transform_reference.py): an operation whose cells are its input's keeps the raw
// cells and the scale, offset and unit that gdal_translate keeps; one that computes from the
// values computes from what they mean and writes results that carry no transform; where neither
// can be done the run is refused with the code of the transform it cannot keep and leaves nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/rasterops/Drivers.h"
#include "host/rasterops/IRasterOps.h"
#include "tests/support/AppTracker.h"
#include "tests/support/InProcessCommand.h"
#include "tests/support/PythonWorker.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace band_transform
{

const char* const kScript = KX_SOURCE_DIR "/tests/processing_types/band_transform_reference.py";

using KXTestSupport::FolderEntries;
using KXTestSupport::GeoTiffWriter;

class BandTransforms : public ::testing::Test
{
protected:
    static std::filesystem::path dir;
    static std::string setupError;

    static void SetUpTestSuite()
    {
        // The host library's native drivers registered before this program's reads.
        KXTestSupport::CAppTracker loaded;
        char pattern[] = "/tmp/kx_band_transform_XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        std::string out, err;
        if (KXTestSupport::CPythonWorker::Instance().Run(kScript, {"make", dir.string()}, out, err) != 0)
            setupError = "the reference did not make the inputs: " + out + err;
    }
    static void TearDownTestSuite()
    {
        std::error_code error;
        std::filesystem::remove_all(dir, error);
    }

    static std::string Input(const std::string& name) { return (dir / (name + ".tif")).string(); }

    // Runs the command into a new folder of its own and has the reference judge the output by
    // `check`: what the reference found ("" when all agree).
    static std::string RunAndJudge(const std::string& label, const std::vector<std::string>& words,
                                   const std::string& check, const std::string& input)
    {
        const std::filesystem::path folder = dir / (input + "_" + label);
        std::filesystem::create_directories(folder);
        const std::string out = (folder / "out.tif").string();
        const KXTestSupport::Ran ran = KXTestSupport::RunCommand(Words(words, input, out));
        if (ran.rc != 0)
            return "refused with " + std::to_string(ran.rc) + ":\n" + ran.said;
        std::string problems, errors;
        if (KXTestSupport::CPythonWorker::Instance().Run(kScript, {"check", dir.string(), check, input, out},
                                                         problems, errors) != 0)
            return "the reference failed: " + errors;
        return problems;
    }

    // The words with IN (the input's file), EAST (its eastern neighbour), OUT and DRV put in.
    static std::vector<std::string> Words(std::vector<std::string> words, const std::string& input,
                                          const std::string& out)
    {
        const std::map<std::string, std::string> with = {{"IN", Input(input)},
                                                         {"EAST", Input(input + "_east")},
                                                         {"OUT", out},
                                                         {"DRV", GeoTiffWriter()}};
        // Whole words, or the path of a calculator's input after its alias ("a=IN").
        for (std::string& w : words)
        {
            const size_t name = w.rfind('=') == std::string::npos ? 0 : w.rfind('=') + 1;
            if (const auto it = with.find(w.substr(name)); it != with.end())
                w = w.substr(0, name) + it->second;
        }
        return words;
    }
};
std::filesystem::path BandTransforms::dir;
std::string BandTransforms::setupError;

struct Case
{
    const char* operation;
    std::vector<std::string> words;
    const char* check; // what band_transform_reference.py checks (see there)
};

// Operations whose cells are their input's, and operations that compute from what the cells mean.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"copy", {"copy", "IN", "OUT"}, "keep"},
        {"clip", {"clip", "IN", "OUT", "DRV", "500000", "4000000", "500100", "4000060"}, "keep"},
        {"cliptoraster", {"cliptoraster", "IN", "IN", "OUT", "DRV"}, "keep"},
        {"combine", {"combine", "OUT", "DRV", "IN"}, "keep"},
        {"merge", {"merge", "OUT", "DRV", "IN"}, "keep"},
        {"resample_nearest", {"resample", "IN", "OUT", "DRV", "10", "10", "nearest"}, "keep"},
        {"resample_coarser", {"resample", "IN", "OUT", "DRV", "20", "20", "nearest"}, "subset"},
        {"reproject",
         {"reproject", "IN", "OUT", "DRV", "CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0",
          "10", "10", "nearest"},
         "subset"},
        {"filter_min", {"filter", "IN", "OUT", "DRV", "min", "1"}, "keep"},
        {"filter_max", {"filter", "IN", "OUT", "DRV", "max", "1"}, "keep"},
        {"filter_majority", {"filter", "IN", "OUT", "DRV", "majority", "1"}, "keep"},
        {"filter_mean", {"filter", "IN", "OUT", "DRV", "mean", "1"}, "keep"},
        {"filter_max3", {"filter", "IN", "OUT", "DRV", "max", "3"}, "max3"},
        {"filter_stddev3", {"filter", "IN", "OUT", "DRV", "stddev", "3"}, "stddev3"},
        {"slope", {"surface", "IN", "OUT", "DRV", "slope"}, "slope"},
        {"calc", {"calc", "OUT", "DRV", "a+1", "a=IN"}, "plus1"},
    };
    return cases;
}

// Each operation over each kind of transform, judged by numpy and GDAL.
TEST_F(BandTransforms, OperationsKeepOrComputeWhatTheCellsMean)
{
    ASSERT_TRUE(setupError.empty()) << setupError;
    ASSERT_FALSE(GeoTiffWriter().empty());
    for (const char* input : {"i16", "u16", "f32"})
        for (const Case& c : Cases())
            EXPECT_EQ(RunAndJudge(c.operation, c.words, c.check, input), "")
                << c.operation << " of " << input;
}

// Two inputs under one transform merge into a band that keeps it; a palette's named entries keep
// their names (GDAL's category names) through a copy and a clip.
TEST_F(BandTransforms, MergesOfOneTransformAndNamedPalettesKeepThem)
{
    ASSERT_TRUE(setupError.empty()) << setupError;
    const struct
    {
        const char* name;
        std::vector<std::string> words;
        const char* check;
        const char* input;
    } cases[] = {
        {"merge_of_neighbours", {"merge", "OUT", "DRV", "IN", "EAST"}, "merge", "i16"},
        {"copy_of_a_palette", {"copy", "IN", "OUT"}, "palette", "palette"},
        {"clip_of_a_palette",
         {"clip", "IN", "OUT", "DRV", "500000", "4000000", "500100", "4000060"},
         "palette",
         "palette"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunAndJudge(c.name, c.words, c.check, c.input), "") << c.name;
}

// Every writer the host offers, found at run time: a clip into it keeps the scale and offset in the
// file itself, or is refused with a message and leaves nothing. The refusal allowed: the one the
// writer gives the same cells without a transform (its own, for the type or the grid), else 21009
// saying that the format keeps no scale and offset in its file (a format that keeps them only in
// GDAL's ".aux.xml" beside it, or nowhere), or for a native writer 118 before anything is made.
TEST_F(BandTransforms, EveryWriterKeepsTheTransformInItsFileOrRefuses)
{
    ASSERT_TRUE(setupError.empty()) << setupError;
    int kept = 0, refused = 0;
    const auto clip = [](const KXHost::DriverEntry& d, const std::string& input, const std::string& name)
    {
        const std::filesystem::path folder = dir / ("writer_" + name + "_" + d.name);
        std::filesystem::create_directories(folder);
        const std::string out = (folder / ("out" + d.extension)).string();
        return std::make_pair(KXTestSupport::RunCommand({"clip", Input(input), out, d.name, "500000",
                                                                  "4000000", "500100", "4000060"}),
                              folder);
    };
    for (const KXHost::DriverEntry& d : KXHost::WritableDrivers())
    {
        if (d.write == KXHost::DriverWrite::Direct || d.extension.empty())
            continue;
        const auto [ran, folder] = clip(d, "i16", "scaled");
        if (ran.rc != 0)
        {
            ++refused;
            EXPECT_TRUE(!ran.said.empty() && FolderEntries(folder).empty())
                << d.name << ": refused with " << ran.rc << " leaving [" << FolderEntries(folder)
                << "], saying:\n"
                << ran.said;
            const bool native = d.write == KXHost::DriverWrite::Native;
            const bool forTransform =
                native ? ran.rc == unsigned(HostResult::TransformScaleNotHonoured)
                       : ran.rc == unsigned(HostResult::CommitFailed) &&
                             ran.said.find("does not keep the bands' scale and offset") != std::string::npos;
            if (!forTransform)
            {
                const unsigned bare = clip(d, "i16_bare", "bare").first.rc;
                EXPECT_EQ(ran.rc, bare) << d.name << ": refused with " << ran.rc
                                        << " where the cells without a transform give " << bare << ":\n"
                                        << ran.said;
            }
            continue;
        }
        ASSERT_NE(d.write, KXHost::DriverWrite::Native) << d.name << " wrote a transform it keeps nowhere";
        std::string problems, errors;
        ASSERT_EQ(KXTestSupport::CPythonWorker::Instance().Run(
                      kScript,
                      {"check", dir.string(), "transform", "i16", (folder / ("out" + d.extension)).string()},
                      problems, errors),
                  0)
            << d.name << ": " << errors;
        EXPECT_EQ(problems, "") << d.name;
        ++kept;
    }
    std::printf("%d writers kept the transform, %d refused\n", kept, refused);
    EXPECT_GT(kept, 0);
}

// Where the cells' meaning cannot be kept the run is refused with the code of what is lost, says
// why, and leaves nothing: inputs of different scales merged into one band (one band holds one
// transform), and an output in the native format, which keeps no transform.
TEST_F(BandTransforms, WhatCannotKeepTheTransformIsRefused)
{
    ASSERT_TRUE(setupError.empty()) << setupError;
    const struct
    {
        const char* label;
        std::vector<std::string> words;
        const char* file;
        unsigned code;
    } cases[] = {
        {"merge of centimetres and decimetres",
         {"merge", "OUT", "DRV", "IN", Input("i16_decimetres")},
         "out.tif",
         unsigned(HostResult::TransformScaleNotHonoured)},
        {"clip into the native format",
         {"clip", "IN", "OUT", "KX_MRR", "500000", "4000000", "500100", "4000060"},
         "out.mrr",
         unsigned(HostResult::TransformScaleNotHonoured)},
    };
    for (const auto& c : cases)
    {
        const std::filesystem::path folder = dir / (std::string("refused_") + c.file);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const KXTestSupport::Ran ran =
            KXTestSupport::RunCommand(Words(c.words, "i16", (folder / c.file).string()));
        EXPECT_EQ(ran.rc, c.code) << c.label << ":\n" << ran.said;
        EXPECT_FALSE(ran.said.empty()) << c.label;
        EXPECT_EQ(FolderEntries(folder), "") << c.label;
    }
}

} // namespace band_transform
