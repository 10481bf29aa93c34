// What a cell means travels with it through every operation that reads cells: which cells are
// empty comes from GDAL's mask whatever gives it (a nodata value, an internal mask, a .msk file,
// an alpha band, an RGBA image's alpha); signed bytes are averaged and interpolated as signed
// values; complex cells keep both parts, or the run is refused with a message and leaves nothing.
// kxraster runs on small inputs that validity_kinds_reference.py makes; each output is read back
// from the file alone and compared with gdalwarp onto the same grid (signed bytes: gdalwarp on
// the same values as Int16), or with numpy.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "ProcessingTestSupport.h"
#include "tests/support/CommandText.h"
#include "tests/support/PythonWorker.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

// A namespace of its own: the test programs compile their sources in batches.
namespace validity_kinds
{

const std::string kReference = std::string(KX_SOURCE_DIR) + "/tests/processing/validity_kinds_reference.py";

using KXTestSupport::Words;

// What the reference script printed (its failure fails the test).
std::string Reference(const std::vector<std::string>& args)
{
    std::string out, errors;
    EXPECT_EQ(KXTestSupport::CPythonWorker::Instance().Run(kReference, args, out, errors), 0) << errors;
    return out;
}

// The driver that creates ".tif" files, by the name GDAL registers it under.
std::string TiffDriver()
{
    GDALAllRegister();
    GDALDriverManager* drivers = GetGDALDriverManager();
    for (int i = 0; i < drivers->GetDriverCount(); ++i)
    {
        GDALDriver* d = drivers->GetDriver(i);
        const char* extensions = d->GetMetadataItem(GDAL_DMD_EXTENSIONS);
        std::istringstream words(extensions ? extensions : "");
        for (std::string w; words >> w;)
            if (w == "tif" && d->GetMetadataItem(GDAL_DCAP_CREATE))
                return d->GetDescription();
    }
    return {};
}

// One run: the tool's arguments ("{}" the output, "{d}" the driver, inputs named in the folder).
struct ToolRun
{
    std::string name;
    std::string args;
};

class ValidityKinds : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new TempDir();
        driver = TiffDriver();
        Reference({"inputs", folder->path.string()});
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    // Runs the tool in the folder; the output's path. `printed` gets what it printed and `status`
    // its exit status.
    static std::string Tool(const ToolRun& run, std::string& printed, int& status)
    {
        const std::string out = *folder / (run.name + ".tif");
        std::string args = run.args;
        if (const size_t o = args.find("{}"); o != std::string::npos)
            args.replace(o, 2, out);
        if (const size_t d = args.find("{d}"); d != std::string::npos)
            args.replace(d, 3, driver);
        printed = KXTestSupport::CommandOutput("cd " + folder->path.string() + " && " +
                                                   KXTestSupport::ToolPath() + " " + args + " --quiet 2>&1",
                                               &status);
        return out;
    }

    // What a run left: its output's path, what it printed and its exit status.
    struct Outcome
    {
        std::string out, printed;
        int status = 0;
    };

    // Runs each case's `run` in the folder, three at a time: each is a process of its own, most
    // of whose time goes into its start.
    template <class Cases> static std::vector<Outcome> ToolAll(const Cases& cases)
    {
        std::vector<ToolRun> runs;
        for (const auto& c : cases)
            runs.push_back(c.run);
        std::vector<Outcome> outcomes(runs.size());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 3; ++t)
            workers.emplace_back(
                [&]
                {
                    for (std::size_t i; (i = next++) < runs.size();)
                        outcomes[i].out = Tool(runs[i], outcomes[i].printed, outcomes[i].status);
                });
        for (std::thread& w : workers)
            w.join();
        return outcomes;
    }

    // A run whose output must read as gdalwarp's warp of `source` onto its grid by `method` (into
    // `srs` when it is not empty).
    struct WarpedCase
    {
        ToolRun run;
        std::string source, method, srs;
    };

    // Each run succeeds, and its output reads as its warp: every cell's validity, and every valid
    // cell's value.
    static void ExpectWarped(const std::vector<WarpedCase>& cases)
    {
        const std::vector<Outcome> outcomes = ToolAll(cases);
        for (std::size_t i = 0; i < cases.size(); ++i)
        {
            const WarpedCase& c = cases[i];
            SCOPED_TRACE(c.run.name);
            ASSERT_EQ(outcomes[i].status, 0) << c.run.args << "\n" << outcomes[i].printed;
            std::vector<std::string> args = {"warp", outcomes[i].out, *folder / c.source, c.method};
            if (!c.srs.empty())
                args.push_back(c.srs);
            const std::string line = Reference(args);
            const auto w = Words(line);
            ASSERT_TRUE(w.count("wrong")) << line;
            EXPECT_EQ(w.at("valid_read_empty"), "0") << line;
            EXPECT_EQ(w.at("empty_read_valid"), "0") << line;
            EXPECT_EQ(w.at("wrong"), "0") << line;
            EXPECT_GT(std::stoi(w.at("cells")), 0) << line;
        }
    }

    static TempDir* folder;
    static std::string driver;
};

TempDir* ValidityKinds::folder = nullptr;
std::string ValidityKinds::driver;

// Every read path takes validity from GDAL's mask, whichever kind gives it: the cells the mask
// leaves empty stay empty (an RGBA image's transparent cells hold a colour of their own), and an
// average or interpolation leaves them out, as gdalwarp does, instead of taking the alpha band for
// one more colour. The paths: resampling, reprojection (both through the warper), merge (a
// resampler per band) and clip raster to raster (the calculator's resampled reads). Clip and the
// calculator on the input's own grid read GDAL's mask block by block, and are not run here.
TEST_F(ValidityKinds, EveryReadPathTakesGdalsMask)
{
    std::vector<WarpedCase> cases;
    for (const std::string k : {"nodata", "mask", "msk", "alpha", "rgba"})
    {
        const std::string in = k + ".tif";
        cases.push_back({{k + "_average", "resample " + in + " {} {d} 20 20 average"}, in, "average", ""});
        cases.push_back({{k + "_merge", "merge {} {d} " + in}, in, "near", ""});
        cases.push_back({{k + "_cliptoraster", "cliptoraster " + in + " full.tif {} {d}"}, in, "near", ""});
    }
    // Reprojection runs through the same warp as resampling; once, for the image.
    cases.push_back({{"rgba_reproject", "reproject rgba.tif {} {d} EPSG:32632 5 5 bilinear"},
                     "rgba.tif",
                     "bilinear",
                     "EPSG:32632"});
    ExpectWarped(cases);
}

// Signed bytes (-128 and 127 among them) are averaged and interpolated as the signed values they
// are: gdalwarp on the same values held as Int16 is the reference (the unsigned mean took -2 for
// 254).
TEST_F(ValidityKinds, SignedBytesAreResampledAsSigned)
{
    const std::string reference = "sbyte_as_int16.tif";
    ExpectWarped({
        {{"sbyte_average", "resample sbyte.tif {} {d} 20 20 average"}, reference, "average", ""},
        {{"sbyte_bilinear", "resample sbyte.tif {} {d} 5 5 bilinear"}, reference, "bilinear", ""},
        {{"sbyte_reproject", "reproject sbyte.tif {} {d} EPSG:32632 10 10 bilinear"},
         reference,
         "bilinear",
         "EPSG:32632"},
    });
}

// Complex cells: the operations that only move cells (clip, combine, the nearest rule of resample
// and reproject, merge's priority rule) keep both parts, as gdalwarp's nearest rule puts them on
// the output's grid (numpy compares); those that compute with one number a cell (window rules,
// expressions, class ranges, averaging and interpolating rules, merge's mean) refuse the input
// with 30092 and its text, and leave no file, where they used to keep the real part alone.
TEST_F(ValidityKinds, ComplexCellsKeepBothPartsOrAreRefused)
{
    const std::string kernel = *folder / "identity.txt";
    std::ofstream(kernel) << "Name = \"identity\"\nRows = 3\nColumns = 3\nArray {\n0 0 0\n0 1 0\n0 0 0\n}\n";
    // Result 0: the output reads as the reference says (the reference script's mode and inputs;
    // "complex": both parts of every cell); 30092: refused, nothing left.
    struct Case
    {
        ToolRun run;
        int result;
        std::string reference;
    };
    std::vector<Case> cases = {
        {{"cfloat32_clip", "clip cfloat32.tif {} {d} 500000 5000000 500060 5000060"},
         0,
         "complex cfloat32.tif"},
        {{"cint16_combine", "combine {} {d} cint16.tif"}, 0, "complex cint16.tif"},
        {{"cfloat32_merge", "merge {} {d} cfloat32.tif"}, 0, "complex cfloat32.tif"},
        {{"cint16_mergetwo", "merge {} {d} cint16.tif cint16_masked.tif"},
         0,
         "priority cint16.tif cint16_masked.tif"},
        {{"cint16_mergemean", "merge {} {d} cint16.tif cint16.tif --method=mean"}, 30092, ""},
        // Only the clip raster's validity counts, whatever its cells hold.
        {{"cfloat32_cliptoraster", "cliptoraster cfloat32.tif full.tif {} {d}"}, 0, "complex cfloat32.tif"},
        {{"cfloat32_cliptocomplex", "cliptoraster cfloat32.tif cint16_masked.tif {} {d}"},
         0,
         "complex cfloat32.tif cint16_masked.tif"},
        {{"cfloat32_cliptooutside", "cliptoraster cfloat32.tif cint16_masked.tif {} {d} --outside"},
         0,
         "complex cfloat32.tif cint16_masked.tif outside"},
        {{"nodata_cliptocomplex", "cliptoraster nodata.tif cint16_masked.tif {} {d}"},
         0,
         "warp nodata.tif near"},
        {{"cfloat32_kernelfile", "filter cfloat32.tif {} {d} file identity.txt"}, 30092, ""},
        {{"cint16_mean", "filter cint16.tif {} {d} mean 3"}, 30092, ""},
        {{"cfloat32_calc", "calc {} {d} a*2 a=cfloat32.tif"}, 30092, ""},
        {{"cfloat32_classify", "classify cfloat32.tif {} {d} --range=-100:0:1 --range=0:100:2"}, 30092, ""},
        {{"cfloat32_resample", "resample cfloat32.tif {} {d} 10 10 nearest"}, 0, "complex cfloat32.tif"},
        // Averaging and interpolating rules weigh the cells as one number each.
        {{"cfloat32_resampleaverage", "resample cfloat32.tif {} {d} 20 20 average"}, 30092, ""},
        {{"cint16_reproject", "reproject cint16.tif {} {d} EPSG:32632 10 10 nearest"},
         0,
         "complex cint16.tif"},
        {{"cint16_reprojectbilinear", "reproject cint16.tif {} {d} EPSG:32632 10 10 bilinear"}, 30092, ""},
        // Value breaks report bounds rather than write a raster.
        {{"cint16_valuebreaks", "valuebreaks cint16.tif 4"}, 30092, ""},
    };
    // The rules that only move cells, over the other complex types.
    for (const std::string t : {"cint32", "cfloat64"})
    {
        const std::string in = t + ".tif";
        cases.push_back({{t + "_resample", "resample " + in + " {} {d} 10 10 nearest"}, 0, "complex " + in});
        cases.push_back(
            {{t + "_reproject", "reproject " + in + " {} {d} EPSG:32632 10 10 nearest"}, 0, "complex " + in});
        cases.push_back({{t + "_merge", "merge {} {d} " + in}, 0, "complex " + in});
        cases.push_back({{t + "_cliptoraster", "cliptoraster " + in + " cint16_masked.tif {} {d}"},
                         0,
                         "complex " + in + " cint16_masked.tif"});
    }
    const std::vector<Outcome> outcomes = ToolAll(cases);
    for (std::size_t i = 0; i < outcomes.size(); ++i)
    {
        const auto& c = cases[i];
        const std::string &out = outcomes[i].out, &printed = outcomes[i].printed;
        const int status = outcomes[i].status;
        SCOPED_TRACE(c.run.name);
        EXPECT_NE(printed.find("result " + std::to_string(c.result) + ":"), std::string::npos) << printed;
        if (c.result == 0)
        {
            ASSERT_EQ(status, 0) << printed;
            // The reference's mode, the output, then its inputs (files of the folder).
            std::istringstream words(c.reference);
            std::vector<std::string> args(1);
            words >> args[0];
            args.push_back(out);
            for (std::string word; words >> word;)
                args.push_back(word.ends_with(".tif") ? std::string(*folder / word) : word);
            const std::string line = Reference(args);
            const auto w = Words(line);
            ASSERT_TRUE(w.count("wrong")) << line;
            EXPECT_EQ(w.at("wrong"), "0") << line;
            for (const char* key : {"valid_read_empty", "empty_read_valid"})
                if (w.count(key))
                    EXPECT_EQ(w.at(key), "0") << line;
            // Some cell has a value (a grid of empty cells would compare equal to an empty one).
            EXPECT_GT(std::stoi(w.at("cells")) - (w.count("empty") ? std::stoi(w.at("empty")) : 0), 0)
                << line;
            if (w.count("valid"))
                EXPECT_GT(std::stoi(w.at("valid")), 0) << line;
            continue;
        }
        EXPECT_NE(status, 0);
        EXPECT_NE(printed.find("complex cells"), std::string::npos) << printed;
        for (const auto& entry : std::filesystem::directory_iterator(folder->path))
            EXPECT_NE(entry.path().filename().string().rfind(c.run.name, 0), 0u) << entry.path();
    }
}

} // namespace validity_kinds
