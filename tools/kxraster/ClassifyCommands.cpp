// classify, reclassify and valuebreaks: value ranges and classes of a grid.
#include <charconv>
#include <cmath>
#include <string_view>

#include <gdal_priv.h>

#include "processing/KXRasterAnalysis.h"
#include "tools/kxraster/Shared.h"
#include "vort/system/StringUtils.h"

namespace KXRasterTool
{
namespace
{

// Splits "a:b:c" into at most `parts` pieces; the last piece keeps any further ':'.
std::vector<std::string> SplitFields(const std::string& text, size_t parts)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < parts)
    {
        const size_t colon = text.find(':', start);
        if (colon == std::string::npos)
            break;
        out.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

// A colour as RRGGBB (or AARRGGBB) in hexadecimal, with or without '#': the colour word with red
// in the low byte.
bool ReadColour(std::string text, uint32_t& colour)
{
    if (!text.empty() && text[0] == '#')
        text.erase(0, 1);
    if (text.size() != 6 && text.size() != 8)
        return false;
    uint32_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return false;
    colour = ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16) | (v & 0xFF000000u);
    return true;
}

bool ReadFloat(const std::string& text, float& out)
{
    double x = 0;
    if (!ReadNumber(text, x))
        return false;
    out = static_cast<float>(x);
    return true;
}

// Whether the bound written as `text` is held exactly by the single-precision bound the operation
// compares with, where that matters. Cells of 32- and 64-bit integer bands are compared exactly
// with it, so a typed bound past 2^24 that single precision rounds (16777217, 2^53 + 1) would put
// the integer cells between the typed and the rounded bound in the other range without a word.
// Nearer zero every such cell is held, and past 2^64 no integer cell lies: there the bound is the
// nearest single-precision value, as ever.
// Cells compared as doubles (`doubleCells`: 64-bit reals, or cells taken to what they mean through a
// band's scale and offset) lie between any two single-precision neighbours, so there every bound
// single precision does not hold exactly would move some of them.
bool BoundHeld(const std::string& text, float bound, bool doubleCells)
{
    long double typed = 0;
    double asDouble = 0;
    const char* first = text.data() + (!text.empty() && text.front() == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    if (std::from_chars(first, last, typed).ec != std::errc() ||
        std::from_chars(first, last, asDouble).ec != std::errc())
        return true;
    const long double magnitude = std::fabs(typed);
    if (magnitude > 0x1p64L)
        return true;
    const bool integersHeld = magnitude < 0x1p24L || static_cast<long double>(bound) == typed;
    // Doubles are compared with the bound as the double it was typed as.
    return integersHeld && (!doubleCells || static_cast<double>(bound) == asDouble);
}

// Whether classify compares the cells of `path` (band `band` of its first field, -1 for every band)
// as doubles: a band of 64-bit reals, or one with a scale or offset. A raster GDAL does not open
// here is left to the operation, which says what is wrong with it.
bool ComparesDoubles(const std::u16string& path, int32_t band)
{
    GDALAllRegister();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(VORT::StringUtils::WideToUtf8(path).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    CPLPopErrorHandler();
    CPLErrorReset();
    if (!ds)
        return false;
    for (int b = 1; b <= ds->GetRasterCount(); ++b)
    {
        if (band >= 0 && b != band + 1)
            continue;
        GDALRasterBand* rb = ds->GetRasterBand(b);
        int hasScale = 0, hasOffset = 0;
        const double scale = rb->GetScale(&hasScale), offset = rb->GetOffset(&hasOffset);
        if (rb->GetRasterDataType() == GDT_Float64 || (hasScale && scale != 1.0) ||
            (hasOffset && offset != 0.0))
            return true;
    }
    return false;
}

// A class value: a whole number of 32 bits without sign.
bool ReadClassValue(const std::string& text, uint32_t& out)
{
    int64_t v = 0;
    if (!ReadWhole(text, v) || v < 0 || v > int64_t(UINT32_MAX))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool CopyLabel(const std::string& text, char16_t (&to)[256])
{
    return CopyInto(VORT::StringUtils::Utf8ToWide(text), to);
}

// The band classify reads: --band's, or every band (-1).
int32_t SelectedBand(const Values& v)
{
    if (const Value* b = v.Last("--band"); b && !b->named)
        return static_cast<int32_t>(b->band);
    return -1;
}

unsigned RunClassify(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    std::vector<ClassifyRange> ranges;
    int doubleCells = -1; // asked of the raster once a bound needs it
    for (const Value* given : v.All("--range"))
    {
        const std::vector<std::string> f = SplitFields(given->text, 5);
        ClassifyRange r{};
        if (f.size() < 3 || !ReadFloat(f[0], r.minimum) || !ReadFloat(f[1], r.maximum) ||
            !ReadFloat(f[2], r.value) || (f.size() > 3 && !f[3].empty() && !ReadColour(f[3], r.colour)) ||
            (f.size() > 4 && !CopyLabel(f[4], r.label)))
            return context.Refuse("--range: '%s' is not MIN:MAX:VALUE[:RRGGBB[:LABEL]]", given->text.c_str());
        for (int i = 0; i < 2; ++i)
        {
            const float bound = i == 0 ? r.minimum : r.maximum;
            if (BoundHeld(f[i], bound, true))
                continue;
            if (doubleCells < 0 && BoundHeld(f[i], bound, false))
                doubleCells = ComparesDoubles(v.Arg(0).wide, SelectedBand(v)) ? 1 : 0;
            if (!BoundHeld(f[i], bound, doubleCells == 1))
                return context.Refuse(
                    "--range: the bound %s is not held exactly in single precision, in which "
                    "ranges are given (the nearest is %.9g); cells between the two would "
                    "fall in the wrong range",
                    f[i].c_str(), double(bound));
        }
        ranges.push_back(r);
    }
    int32_t mode = v.Has("--classified") ? 1 : 0;
    mode = static_cast<int32_t>(v.Integer("--mode", mode));
    uint32_t field = 0;
    const int32_t band = SelectedBand(v);
    if (const Value* b = v.Last("--band"); b && !b->named)
        field = b->field;
    field = static_cast<uint32_t>(v.Integer("--field", field));
    bool noOther = true;
    float otherValue = 0;
    uint32_t otherColour = 0;
    std::u16string otherLabel;
    if (const Value* other = v.Last("--other"))
    {
        const std::vector<std::string> f = SplitFields(other->text, 3);
        if (!ReadFloat(f[0], otherValue) || (f.size() > 1 && !f[1].empty() && !ReadColour(f[1], otherColour)))
            return context.Refuse("--other: '%s' is not VALUE[:RRGGBB[:LABEL]]", other->text.c_str());
        if (f.size() > 2)
            otherLabel = VORT::StringUtils::Utf8ToWide(f[2]);
        noOther = false;
    }
    return context.Analysis().ClassifyGrid(v.Arg(0).wide.c_str(), mode, static_cast<uint32_t>(ranges.size()),
                                           ranges.empty() ? nullptr : ranges.data(), v.Arg(1).wide.c_str(),
                                           v.Arg(2).wide.c_str(), field, band, noOther, otherValue,
                                           otherLabel.c_str(), otherColour, v.Has("--colour-file"),
                                           output.Get(), context.tracker);
}

// SOURCE[:SOURCELABEL]=NEW[:RRGGBB[:LABEL]]; the source class is named by its value, and its label
// and the new label are the numbers' texts unless given.
bool ReadEntry(const std::string& text, ReclassifyEntry& e)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    const std::vector<std::string> source = SplitFields(text.substr(0, eq), 2);
    const std::vector<std::string> f = SplitFields(text.substr(eq + 1), 3);
    if (!ReadClassValue(source[0], e.sourceValue) || !ReadClassValue(f[0], e.newValue) ||
        (f.size() > 1 && !f[1].empty() && !ReadColour(f[1], e.colour)) ||
        !CopyLabel(f.size() > 2 ? f[2] : f[0], e.newLabel) ||
        !CopyLabel(source.size() > 1 ? source[1] : source[0], e.sourceLabel))
        return false;
    e.red = static_cast<uint8_t>(e.colour);
    e.green = static_cast<uint8_t>(e.colour >> 8);
    e.blue = static_cast<uint8_t>(e.colour >> 16);
    return true;
}

// SOURCE[:SOURCELABEL] of an excluded entry.
bool ReadExclusion(const std::string& text, ReclassifyEntry& e)
{
    const std::vector<std::string> source = SplitFields(text, 2);
    const std::string& label = source.size() > 1 ? source[1] : source[0];
    e.excluded = 1;
    return ReadClassValue(source[0], e.sourceValue) && CopyLabel(label, e.sourceLabel) &&
           CopyLabel(source[0], e.newLabel);
}

unsigned RunReclassify(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    // Entries in command-line order, --entry and --exclude mixed: the order is the operation's.
    std::vector<ReclassifyEntry> entries;
    for (const Value& given : v.Options())
    {
        const std::string name = given.param ? given.param->name : "";
        if (name != "--entry" && name != "--exclude")
            continue;
        ReclassifyEntry e{};
        const bool read = name == "--entry" ? ReadEntry(given.text, e) : ReadExclusion(given.text, e);
        if (!read)
            return context.Refuse("%s: '%s' is not %s", name.c_str(), given.text.c_str(),
                                  name == "--entry" ? "SOURCE[:SOURCELABEL]=NEW[:RRGGBB[:LABEL]]"
                                                    : "SOURCE[:SOURCELABEL]");
        entries.push_back(e);
    }
    return context.Analysis().ReclassifyGrid(
        v.Arg(0).wide.c_str(), static_cast<uint32_t>(entries.size()),
        entries.empty() ? nullptr : entries.data(), v.Arg(1).wide.c_str(),
        static_cast<uint32_t>(v.Integer("--field", 0)), v.Arg(2).wide.c_str(), output.Get(), context.tracker);
}

// The breaks are written into arrays of the caller: a count beyond this would ask for gigabytes.
constexpr int64_t kMostBreaks = 1 << 24;

unsigned RunValueBreaks(const Values& v, Context& context)
{
    const uint32_t n = static_cast<uint32_t>(v.Arg(1).integer);
    const Value* band = v.Last("--band");
    std::vector<float> lower(n), upper(n);
    const unsigned code = context.Analysis().CalculateValueBreaks(
        v.Arg(0).wide.c_str(), n, n ? lower.data() : nullptr, n ? upper.data() : nullptr,
        band ? band->field : 0, band ? band->band : 0, context.tracker);
    if (code == 0)
        for (uint32_t i = 0; i < n; ++i)
            std::fprintf(context.out, "%.9g %.9g\n", lower[i], upper[i]);
    return code;
}

} // namespace

void AddClassifyCommands(std::vector<Command>& commands)
{
    commands.push_back({
        .name = "classify",
        .entries = {"ClassifyGrid"},
        .summary = "Classify the cells of a raster field into value ranges: each range [MIN, MAX) gives its "
                   "cells its class value (numeric output, every band by default) or its class number with a "
                   "class table of labels and colours (--classified, one band).",
        .arguments = {InputArgument(), OutputArgument(), DriverArgument()},
        .options =
            {
                {.name = "--classified",
                 .kind = Kind::Flag,
                 .help =
                     "classified output: class numbers and a class table; every --range then needs its "
                     "LABEL (MIN:MAX:VALUE:RRGGBB:LABEL, or MIN:MAX:VALUE::LABEL without a colour), and so "
                     "does --other (VALUE:RRGGBB:LABEL)"},
                {.name = "--colour-file",
                 .kind = Kind::Flag,
                 .help = "numeric output: also write the class colours into the output's colour document"},
                {.name = "--range",
                 .kind = Kind::Text,
                 .help = "one value range [MIN, MAX), in class order (a LABEL is needed with --classified)",
                 .syntax = "MIN:MAX:VALUE[:RRGGBB[:LABEL]]",
                 .repeatable = true,
                 .example = "0:10:1:ff0000:Low"},
                {.name = "--other",
                 .kind = Kind::Text,
                 .help = "the class of values in no range",
                 .defaultText = "such values get no value",
                 .syntax = "VALUE[:RRGGBB[:LABEL]]",
                 .example = "9:00ff00:Other"},
                {.name = "--band",
                 .kind = Kind::FieldBand,
                 .help = "the band, from 1, or all",
                 .defaultText = "every band of the field",
                 .choices = {{"all", -1}},
                 .syntax = "[FIELD:]BAND|all",
                 .example = "2:3"},
                {.name = "--field",
                 .kind = Kind::Index,
                 .help = "field from 1",
                 .defaultText = "1",
                 .example = "2"},
                {.name = "--mode",
                 .kind = Kind::Choice,
                 .help = "the output",
                 .defaultText = "numeric, or classified with --classified",
                 .choices = {{"numeric", 0}, {"classified", 1}},
                 .example = "7"},
            },
        .groups = kCompression | kCloseFlags,
        .run = &RunClassify,
    });
    commands.push_back({
        .name = "reclassify",
        .entries = {"ReclassifyGrid"},
        .summary =
            "Reclassify the classes of a Classified field: each entry names a source class by its value "
            "and gives its new value (several sources may share one); classes no entry names get no "
            "value. Entries reach the operation in command-line order, --entry and --exclude mixed.",
        .arguments = {InputArgument(), OutputArgument(), DriverArgument()},
        .options =
            {
                {.name = "--entry",
                 .kind = Kind::Text,
                 .help =
                     "the class of value SOURCE becomes NEW (SOURCELABEL and LABEL default to the numbers)",
                 .syntax = "SOURCE[:SOURCELABEL]=NEW[:RRGGBB[:LABEL]]",
                 .repeatable = true,
                 .example = "1:Forest=10:ff0000:Low"},
                {.name = "--exclude",
                 .kind = Kind::Text,
                 .help = "an excluded entry: the class gets no value",
                 .syntax = "SOURCE[:SOURCELABEL]",
                 .repeatable = true,
                 .example = "3"},
                {.name = "--field",
                 .kind = Kind::Index,
                 .help = "field from 1",
                 .defaultText = "1",
                 .example = "2"},
            },
        .groups = kCompression | kCloseFlags,
        .run = &RunReclassify,
    });
}

void AddValueBreaksCommand(std::vector<Command>& commands)
{
    commands.push_back({
        .name = "valuebreaks",
        .entries = {"CalculateValueBreaks"},
        .summary = "Divide the value range of a band into COUNT ranges of equal width; prints the lower and "
                   "upper bound of each range, one range a line.",
        .arguments = {InputArgument(),
                      {.name = "count",
                       .kind = Kind::Integer,
                       .help = "number of ranges",
                       .minimum = 0,
                       .maximum = kMostBreaks}},
        .options = {{.name = "--band",
                     .kind = Kind::FieldBand,
                     .help = "the band, from 1",
                     .defaultText = "1",
                     .example = "2:3"}},
        .run = &RunValueBreaks,
    });
}

} // namespace KXRasterTool
