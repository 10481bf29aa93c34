// A host that refuses part of a class-table definition (its reset, or one of its columns) while
// an operation copies it to the output's description: the operation ends with the host's code
// and leaves no output, rather than writing an output that has lost the classes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "ProcessingTestSupport.h"
#include "host/rasterops/FaultInjection.h"
#include "processing/combine/KXRasterCombine.h"
#include "processing/resample/KXRasterResample.h"
#include "processing/calculator/KXRasterCalculate.h"

using namespace ptest;

namespace
{

// The code serves twice: it is what the injected failure answers and what the operation must
// return, so it has to differ from 0, the result of a successful run.
struct Fault
{
    const char* label;
    RasterOpsSlot slot;
    int code;
};

// Wraps each operation in one signature, so that the test can run it first unhindered and then
// under each fault with the same factory and input.
struct Operation
{
    const char* label;
    std::function<unsigned(const std::shared_ptr<IRasterOpsFactory>&, const std::string& in,
                           const std::string& out)>
        run;
};

unsigned Resample(const std::shared_ptr<IRasterOpsFactory>& factory, const std::string& in,
                  const std::string& out)
{
    // Named locals keep the pointers from c_str() valid until Run returns; temporaries would be
    // gone once the task is constructed.
    const std::u16string input = U(in), output = U(out);
    CKXRasterResample task(input.c_str(), output.c_str(), u"GTiff", 20, 20, 0, false, factory,
                           RasterOutputOptions(), 0);
    return task.Run();
}

unsigned Combine(const std::shared_ptr<IRasterOpsFactory>& factory, const std::string& in,
                 const std::string& out)
{
    CombineBandSource band{};
    const std::u16string path = U(in);
    // The + 1 takes the terminating zero along: a path of 20 characters copies 21 units, 42 bytes.
    // The path has to fit in band.path.
    std::memcpy(band.path, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    CombineFieldSpec field;
    field.bandCount = 1;
    // The field points at the local band, which therefore has to outlive the run.
    field.bands = &band;
    const std::u16string output = U(out);
    CKXRasterCombine task(1, &field, output.c_str(), u"GTiff", factory, RasterOutputOptions(), 0);
    return task.Run();
}

unsigned Calculate(const std::shared_ptr<IRasterOpsFactory>& factory, const std::string& in,
                   const std::string& out)
{
    const std::u16string path = U(in), output = U(out);
    CalculatorInput input;
    input.path = path.c_str();
    input.alias = u"a";
    // The expression is just the alias of the only input, so the calculator has that input's
    // classes to carry over.
    const char16_t* expression = u"a";
    const CalculatorTarget target{nullptr, true, kNoId};
    const RasterCompressionOptions compression;
    const RasterOutputExtent extent;
    return CKXRasterCalculate::Run(&target, 1, &input, 0, output.c_str(), u"GTiff", 1, &expression, u'.',
                                   u',', 0, nullptr, nullptr, false, false, 0, false, false, 0, 0, false,
                                   false, factory, &compression, &extent,
                                   RasterCloseFlags(RasterCloseFlags::kDefault), 0);
}

TEST(ClassTableCopyFaults, ARefusedDefinitionFailsTheOperationAndLeavesNoOutput)
{
    TempDir dir;
    const std::string in = dir / "palette.tif";
    // The input needs classes, or no definition would be copied and neither fault would be met.
    MakeRaster(in, Kind::PaletteByte, Grid{});
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(CreateRasterOPSABSFactory(&factory));

    // The two codes differ, so a result also tells which refusal ended the run.
    const Fault faults[] = {
        {"reset refused", RasterOpsSlot::ResetClassTable, 21014},
        {"column refused", RasterOpsSlot::AddClassTableColumn, 21013},
    };
    // The operations that copy a class-table definition into a description of their own (a clip
    // takes the input's description whole).
    const Operation operations[] = {{"resample", Resample}, {"combine", Combine}, {"calculator", Calculate}};
    for (const Operation& op : operations)
    {
        SCOPED_TRACE(op.label);
        // Unhindered, the operation copies the classes.
        const std::string good = dir / (std::string(op.label) + "_good.tif");
        // This run comes before any injection and shows that the arguments work, so a later
        // failure can be put down to the fault.
        ASSERT_EQ(op.run(factory, in, good), 0u);
        ASSERT_TRUE(std::filesystem::exists(good));
        for (const Fault& fault : faults)
        {
            SCOPED_TRACE(fault.label);
            const std::string out = dir / (std::string(op.label) + "_out.tif");
            KXHost::Testing::InjectFailure(fault.slot, fault.code);
            const unsigned result = op.run(factory, in, out);
            // Cleared before the checks, so that a fault cannot reach the next operation's
            // unhindered run.
            KXHost::Testing::ClearInjectedFailures();
            EXPECT_EQ(result, unsigned(fault.code));
            EXPECT_FALSE(std::filesystem::exists(out)) << "no output is left";
            // Looks for the name anywhere in each entry, which also catches leftovers with
            // something added, such as "resample_out.tif.aux.xml"; "resample_good.tif" does not
            // match.
            for (const auto& entry : std::filesystem::directory_iterator(dir.path))
                EXPECT_EQ(entry.path().filename().string().find(op.label + std::string("_out")),
                          std::string::npos)
                    << entry.path();
        }
    }
}

} // namespace
