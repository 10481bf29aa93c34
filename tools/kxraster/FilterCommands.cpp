// filter and regionfilter: every cell from the window around it.
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Shared.h"
#include "vort/system/StringUtils.h"

namespace KXRasterTool
{
namespace
{

// Turns filter command lines into calls of the raster filter operations. AddFilterCommands
// declares the commands, and its choices map each kind name to an enumerator that RunFilter
// receives as an integer. RunFilter reads the shared output settings, then interprets the trailing
// text arguments according to the kind, refusing a wrong number or form before it calls an
// operation. RunRegionFilter has a fixed argument list and goes straight from the settings to its
// operation. Both return the operation's code.
enum FilterKind : int64_t
{
    Mean,
    Gaussian,
    Bell,
    Kernel,
    File,
    // Minimum to Majority must stay together and in this order, since RunFilter computes a
    // statistic mode from the distance to Minimum.
    Minimum,
    Maximum,
    StdDev,
    Majority,
    Statistic,
};

// Reads into 64 bits first so that a number too large for 32 bits is refused instead of wrapping:
// 2147483648 is one above INT32_MAX and gives false. The output is written only on success.
bool ReadInt32(const std::string& text, int32_t& out)
{
    int64_t v = 0;
    if (!ReadWhole(text, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// The window: R x C, or one number for a square.
bool ReadWindow(const std::string& text, int32_t& rows, int32_t& columns)
{
    // Splits at the first x of either case, so "3X5" gives 3 rows and 5 columns; everything after
    // that x is the column text.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos)
    {
        columns = rows;
        // The whole text is read into both sides, so "5" means a window of 5 x 5.
        return ReadInt32(text, rows) && ReadInt32(text, columns);
    }
    // Rows may already be stored when the columns turn out unreadable, so a caller must use
    // neither value after false. Only the 32-bit range is checked; whether the size suits a filter
    // is left to the operation.
    return ReadInt32(text.substr(0, x), rows) && ReadInt32(text.substr(x + 1), columns);
}

// The first four arguments are input, output, driver and kind. What follows depends on the kind,
// which is why it is declared as text and converted here.
unsigned RunFilter(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    IRasterProcessing& p = context.Processing();
    // c_str() makes no copy, so these pointers rely on the strings held by the values staying in
    // place until the operation returns.
    const char16_t* in = v.Arg(0).wide.c_str();
    const char16_t* out = v.Arg(1).wide.c_str();
    const char16_t* driver = v.Arg(2).wide.c_str();
    const int64_t kind = v.Arg(3).integer;
    std::vector<std::string> rest;
    for (size_t i = 4; i < v.ArgCount(); ++i)
        rest.push_back(v.Arg(i).text);
    // Must come before the window is read: the argument of this kind is a path, which ReadWindow
    // would take for a malformed window.
    if (kind == File)
    {
        if (rest.size() != 1)
            return context.Refuse("file takes one argument, the kernel file");
        // Arg(4) is the same argument as rest[0], taken in its wide form because the operation
        // works with char16_t paths.
        return p.FilterKernelFile(in, out, driver, v.Arg(4).wide.c_str(), output.Get(), context.tracker);
    }
    int32_t rows = 0, columns = 0;
    // Relies on at least one argument after the kind; the declaration lists it as the fifth.
    if (!ReadWindow(rest[0], rows, columns))
        return context.Refuse("'%s' is not a window RxC (rows x columns) or one number", rest[0].c_str());
    // Counts what follows the window: "gaussian 5x5 1.5" leaves 1, "mean 3x3" leaves 0.
    const size_t extra = rest.size() - 1;
    switch (kind)
    {
    case Mean:
    case Bell:
    case Minimum:
    case Maximum:
    case StdDev:
    case Majority:
        if (extra != 0)
            return context.Refuse("%s takes one argument, the window RxC", v.Arg(3).text.c_str());
        if (kind == Mean)
            return p.FilterMean(in, out, driver, rows, columns, output.Get(), context.tracker);
        // The bell shares the Gaussian operation and passes false with a sigma of 0, where the
        // gaussian kind passes true with the sigma it was given.
        if (kind == Bell)
            return p.FilterGaussian(in, out, driver, rows, columns, false, 0, output.Get(), context.tracker);
        // Minimum is 5 in the enumeration, so min gives mode 1, max 2, stddev 3 and majority 8 - 5
        // + 1 = 4.
        return p.FilterStatistic(in, out, driver, rows, columns, static_cast<int32_t>(kind - Minimum + 1),
                                 output.Get(), context.tracker);
    case Gaussian:
    {
        double sigma = 0;
        // The count is tested first, so rest[1] is touched only when it exists.
        if (extra != 1 || !ReadNumber(rest[1], sigma))
            return context.Refuse("gaussian takes the window RxC and SIGMA, a number");
        return p.FilterGaussian(in, out, driver, rows, columns, true, sigma, output.Get(), context.tracker);
    }
    case Statistic:
    {
        // The mode goes to the operation as given, so "statistic 3x3 3" makes the same call as
        // "stddev 3x3".
        int32_t mode = 0;
        if (extra != 1 || !ReadInt32(rest[1], mode))
            return context.Refuse("statistic takes the window RxC and MODE, a whole number");
        return p.FilterStatistic(in, out, driver, rows, columns, mode, output.Get(), context.tracker);
    }
    case Kernel:
    {
        // A window the operation refuses takes no weights: its code says what is wrong.
        const size_t wanted = rows < 1 || columns < 1 ? 0 : size_t(rows) * size_t(columns);
        // A 3x3 window needs exactly nine weights. Both sides are widened to size_t before the
        // multiplication, since a product such as 50000 x 50000 does not fit in 32 bits.
        if (extra != wanted)
            return context.Refuse(
                "kernel takes the window RxC and R x C weights, first row the northern one");
        // The weights are stored row after row in the order given, so in a 3x3 kernel index 3 is
        // the first weight of the second row.
        std::vector<double> weights(extra);
        for (size_t i = 0; i < extra; ++i)
            if (!ReadNumber(rest[1 + i], weights[i]))
                return context.Refuse("'%s' is not a number", rest[1 + i].c_str());
        // For a window with a side below 1 the vector is empty and data() may be null; this relies
        // on the operation rejecting the size before it reads a weight.
        return p.FilterKernel(in, out, driver, rows, columns, weights.data(), output.Get(), context.tracker);
    }
    }
    // Reached only with a kind that matches no case, because each case above returns.
    return RESULT_INVALID_ARGUMENT;
}

unsigned RunRegionFilter(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    return context.Processing().FilterRegion(v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(),
                                             v.Arg(2).wide.c_str(), static_cast<int32_t>(v.Arg(3).integer),
                                             output.Get(), context.tracker);
}

} // namespace

// A new kind needs an enumerator, a choice here and a case in RunFilter; a choice alone would end
// in RESULT_INVALID_ARGUMENT.
void AddFilterCommands(std::vector<Command>& commands)
{
    // The last argument repeats, which is how kernel weights arrive: "kernel 3x3" is followed by
    // nine more arguments, ten with the window.
    commands.push_back({
        .name = "filter",
        .entries = {"FilterKernel", "FilterMean", "FilterGaussian", "FilterKernelFile", "FilterStatistic"},
        .summary =
            "Filter every cell from the window around it. KIND and its arguments: mean RxC; gaussian RxC "
            "SIGMA; bell RxC (half weight at a quarter of the side); kernel RxC W... (R x C weights, "
            "first row the northern one); file KERNELFILE; min, max, stddev or majority RxC; statistic "
            "RxC MODE (mode number). RxC is rows x columns (or one number for a square).",
        .arguments = {InputArgument(),
                      OutputArgument(),
                      DriverArgument(),
                      {.name = "kind",
                       .kind = Kind::Choice,
                       .help = "the filter",
                       .choices = {{"mean", Mean},
                                   {"gaussian", Gaussian},
                                   {"bell", Bell},
                                   {"kernel", Kernel},
                                   {"file", File},
                                   {"min", Minimum},
                                   {"max", Maximum},
                                   {"stddev", StdDev},
                                   {"majority", Majority},
                                   {"statistic", Statistic}},
                       .integers = false},
                      {.name = "argument", .kind = Kind::Text, .help = "the kind's arguments"}},
        .variadic = true,
        .groups = kCompression | kCloseFlags | kFieldBands,
        .run = &RunFilter,
        .details = "Windows: R and C odd (2 x 2 also for the weighted filters: mean, gaussian, bell, kernel\n"
                   "and file). Missing cells are left out of a window and the weights of the others\n"
                   "renormalised. Continuous fields are filtered; majority also takes classified ones.\n\n"
                   "Kernel file (file KERNELFILE): a text file of one key a line, the weights between\n"
                   "Array { and }, first row the northern one:\n\n"
                   "  Name = \"Sharpen\"\n"
                   "  Description = \"3 x 3 sharpening\"\n"
                   "  Rows = 3\n"
                   "  Columns = 3\n"
                   "  Scalefactor = 1.0\n"
                   "  Array {\n"
                   "    0 -1 0\n"
                   "    -1 5 -1\n"
                   "    0 -1 0\n"
                   "  }\n\n"
                   "Keys are case-sensitive; Name and Description take their text in double quotes,\n"
                   "Rows and Columns a whole number after '='. A row may span several lines and several\n"
                   "rows may share one; a line of the array that starts with '#' is a comment. Scalefactor\n"
                   "is read but not applied (the weights are renormalised anyway). A file that is missing\n"
                   "or cannot be read answers 30036 with what is wrong (the line and the key).",
    });
    commands.push_back({
        .name = "regionfilter",
        .entries = {"FilterRegion"},
        .summary =
            "Merge every patch of fewer than THRESHOLD cells of equal integer value (four-connected) "
            "into the largest patch that borders it; a patch with no neighbour becomes missing. Values "
            "are truncated to integers.",
        .arguments = {InputArgument(),
                      OutputArgument(),
                      DriverArgument(),
                      {.name = "threshold",
                       .kind = Kind::Integer,
                       .help = "size threshold in cells, 0 to 1000"}},
        .groups = kCompression | kCloseFlags | kFieldBands,
        .run = &RunRegionFilter,
    });
}

} // namespace KXRasterTool
