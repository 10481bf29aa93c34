// The calculator when the host refuses one of its calls mid-run: a final close that fails, a
// statistics query that fails, and resampled reads that fail. Each ends the run with its code and
// leaves no output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/rasterops/FaultInjection.h"
#include "processing/ProcessingTestSupport.h"
#include "processing/calculator/KXRasterCalculate.h"

using namespace ptest;

namespace
{

unsigned Calculate(const std::shared_ptr<IRasterOpsFactory>& factory, const std::vector<std::string>& paths,
                   const std::u16string& expression, const std::string& out)
{
    std::vector<std::u16string> p, aliases;
    std::vector<CalculatorInput> inputs;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        p.push_back(U(paths[i]));
        aliases.push_back(i == 0 ? u"a" : u"b");
    }
    for (size_t i = 0; i < paths.size(); ++i)
        inputs.push_back({p[i].c_str(), aliases[i].c_str(), 0});
    const std::u16string output = U(out);
    const char16_t* e = expression.c_str();
    const CalculatorTarget target{nullptr, true, kNoId};
    const RasterCompressionOptions compression;
    const RasterOutputExtent extent;
    return CKXRasterCalculate::Run(&target, static_cast<uint32_t>(inputs.size()), inputs.data(), 0,
                                   output.c_str(), u"GTiff", 1, &e, u'.', u',', 0, nullptr, nullptr, false,
                                   false, 3, false, false, 0, 0, true, false, factory, &compression, &extent,
                                   RasterCloseFlags(RasterCloseFlags::kDefault), 0);
}

// No file of the output's name, final or temporary, is left in the folder.
void ExpectNoOutput(const TempDir& dir, const std::string& stem)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename().string().find(stem), std::string::npos) << entry.path();
}

struct Fault
{
    const char* label;
    RasterOpsSlot slot;
    int code;
    std::u16string expression;
};

} // namespace

TEST(CalculatorHostFaults, RefusedCloseOrStatisticsFailTheRunAndLeaveNoOutput)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    Grid g;
    g.columns = 120;
    g.rows = 90;
    MakeRaster(in, Kind::Float32Nodata, g);
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(CreateRasterOPSABSFactory(&factory));
    const Fault faults[] = {
        {"final close fails", RasterOpsSlot::CloseRaster, HostResult::CommitFailed, u"a * 2"},
        {"statistics query fails", RasterOpsSlot::GetBandStatistics, HostResult::ReadFailed, u"a - Rmean(a)"},
    };
    for (const Fault& f : faults)
    {
        SCOPED_TRACE(f.label);
        const std::string good = dir / "good.tif";
        ASSERT_EQ(Calculate(factory, {in}, f.expression, good), 0u) << "unhindered, the run succeeds";
        ASSERT_TRUE(std::filesystem::exists(good));
        std::filesystem::remove(good);
        KXHost::Testing::InjectFailure(f.slot, f.code, 0, 1);
        const unsigned result = Calculate(factory, {in}, f.expression, dir / "out.tif");
        KXHost::Testing::ClearInjectedFailures();
        EXPECT_EQ(result, unsigned(f.code));
        ExpectNoOutput(dir, "out");
    }
}

// A resampled read that fails is a damaged input (cells outside an input's extent read as having
// no value without failing): the run ends with the loop's code and leaves no output, where it
// used to answer 0 over an output whose blocks had lost their values.
TEST(CalculatorHostFaults, FailedResampledReadsFailTheRunAndLeaveNoOutput)
{
    TempDir dir;
    const std::string a = dir / "a.tif", b = dir / "b.tif";
    Grid ga;
    ga.columns = 300;
    ga.rows = 200;
    Grid gb = ga; // another grid: finer cells, so b is read resampled onto a's grid
    gb.cellSize = 5;
    gb.columns = 600;
    gb.rows = 400;
    MakeRaster(a, Kind::Float32Nodata, ga);
    MakeRaster(b, Kind::Int16, gb);
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(CreateRasterOPSABSFactory(&factory));
    const std::string clean = dir / "clean.tif";
    ASSERT_EQ(Calculate(factory, {a, b}, u"a + b", clean), 0u);
    const struct
    {
        const char* label;
        int skip;
        int times;
    } cases[] = {{"every read fails", 0, -1}, {"some reads fail", 2, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        KXHost::Testing::InjectFailure(RasterOpsSlot::ReadResampledBlock, HostResult::ResamplerFailed, c.skip,
                                       c.times);
        const unsigned result = Calculate(factory, {a, b}, u"a + b", dir / "out.tif");
        KXHost::Testing::ClearInjectedFailures();
        EXPECT_EQ(result, 20204u);
        ExpectNoOutput(dir, "out");
    }
}
