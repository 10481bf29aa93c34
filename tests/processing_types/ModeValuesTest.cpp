// A part of a source holding 2^24 or more different values is more than the mode tells apart (it
// ranks them in single precision): resampling and the calculator under the mode (reprojection
// reads through the same resampler) refuse it as a block not read (20204, as before), say why
// instead of calling the file damaged, and leave nothing. The smallest such source is 4096 x 4096 Int32 cells, each a value of its own
// past 2^24 (mode_values_reference.py makes it and numpy counts them); one output cell over the
// whole source makes that part the whole raster.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/InProcessCommand.h"
#include "tests/support/PythonWorker.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace mode_values
{

const char* const kScript = KX_SOURCE_DIR "/tests/processing_types/mode_values_reference.py";

TEST(ModeValues, MoreThanOnePartTellsApartAreRefusedSayingWhy)
{
    char pattern[] = "/tmp/kx_mode_values_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::string counted, errors;
    ASSERT_EQ(KXTestSupport::CPythonWorker::Instance().Run(kScript, {"make", dir.string()}, counted, errors),
              0)
        << errors;
    unsigned long long distinct = 0, held = 0;
    ASSERT_EQ(std::sscanf(counted.c_str(), "%llu %llu", &distinct, &held), 2) << counted;
    // More values than single precision ranks, and not all of them singles (the mode would take
    // those as they are).
    ASSERT_GE(distinct, 1ull << 24);
    ASSERT_LT(held, distinct);
    const std::string in = (dir / "distinct.tif").string(), grid = (dir / "one_cell.tif").string();
    const std::string side = std::to_string(4096 * 10);
    const struct
    {
        const char* label;
        std::vector<std::string> words;
    } cases[] = {
        {"resample", {"resample", in, "OUT", "DRV", side, side, "mode"}},
        {"calc", {"calc", "OUT", "DRV", "b", "g=" + grid, "b=" + in, "--method=mode"}},
    };
    for (const auto& c : cases)
    {
        const std::filesystem::path folder = dir / c.label;
        std::filesystem::create_directories(folder);
        const KXTestSupport::Ran ran = KXTestSupport::RunCommand(KXTestSupport::ReplaceWords(
            c.words, {{"OUT", (folder / "out.tif").string()}, {"DRV", KXTestSupport::GeoTiffWriter()}}));
        EXPECT_EQ(ran.rc, 20204u) << c.label << ":\n" << ran.said;
        EXPECT_NE(ran.said.find("2^24 or more different values"), std::string::npos) << c.label << ":\n"
                                                                                     << ran.said;
        EXPECT_EQ(ran.said.find("damaged"), std::string::npos) << c.label << ":\n" << ran.said;
        EXPECT_EQ(KXTestSupport::FolderEntries(folder), "") << c.label;
    }
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}

} // namespace mode_values
