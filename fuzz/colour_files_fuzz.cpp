// Fuzz target: the colour-table readers and the colour-control text block. The first byte picks
// the reader (RCP, LEG, LUT, CLR, TBL or a text block), the rest is the file.
#include "host/rasterops/IRasterOps.h"
#include "vort/colour/ColourControl.h"
#include "vort/file/TextFile.h"
#include "vort/system/FileStream.h"
#include "vort/system/StringUtils.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

// Takes the lines the control writes, keeping only a running total of their characters, and
// reports success for each one.
class NullSink : public VORT::System::CMemFileStream
{
public:
    bool WriteLineA(const std::string& text) override
    {
        size += text.size();
        return true;
    }
    size_t size = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* const extensions[] = {".rcp", ".leg", ".lut", ".clr", ".tbl", ".txt"};
    // The remainder keeps the index inside the six extensions: a first byte of 8 gives 2, so the
    // rest is loaded as .lut. Kind 5 goes through the text reader instead.
    const size_t kind = data[0] % 6;
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    const std::string path =
        "/tmp/kx_colour_fuzz_" + std::to_string(static_cast<long>(getpid())) + extensions[kind];
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    // The control is given only a pointer to these statistics, and they point to the local bins,
    // so both are declared before it and outlive it.
    BandStatistics stats{};
    stats.minimum = -10;
    stats.maximum = 250;
    StatisticsBin bins[3] = {{0, 1, 0, 1, 1, 0.2}, {1, 2, 1, 2, 1, 0.2}, {2, 3, 2, 3, 1, 1.0}};
    stats.binCount = 3;
    stats.bins = bins;

    VORT::Colour::CColourControl control;
    control.statistics = &stats;
    const std::u16string widePath = VORT::StringUtils::Utf8ToWide(path);
    if (kind == 5)
    {
        VORT::File::CTextFile text(widePath);
        std::string error;
        control.Read(text, error);
    }
    else
        control.LoadColourTableFile(widePath);
    // Runs even after a refused file. The values fall below, inside and above the -10 to 250
    // range.
    for (double x : {-1e300, -5.0, 0.0, 0.5, 3.0, 100.0, 1e9})
        control.MapValue(x);
    NullSink sink;
    control.Write(sink);
    std::remove(path.c_str());
    return 0;
}
