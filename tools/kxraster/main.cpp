// kxraster: a command-line host of the processing library. One subcommand per product
// operation; progress on stderr from the process tracker, Ctrl-C asks the tracker to stop,
// and the result code is printed with its text. The exit status is 0 only for result 0.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <strings.h>

#include "host/rasterops/IRasterOps.h"
#include "host/utility/RasterUtility.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "processing/inspect/PolygonInspection.h"
#include "processing/surface/KXRasterVolume.h"
#include "processing/viewshed/KXRasterViewshed.h"
#include "processing/viewshed/KXRasterLineOfSight.h"
#include "processing/calculator/KXRasterCalculate.h"
#include "tools/kxraster/Operations.h"
#include "vort/container/KXRASDataType.h"
#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

namespace KXRasterTool
{
const OperationEntry* FindOperation(const char* name)
{
    if (!name)
        return nullptr;
    for (const OperationEntry& op : kOperations)
        if (strcasecmp(op.name, name) == 0)
            return &op;
    return nullptr;
}
} // namespace KXRasterTool

namespace
{
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_lastPercent{-1};
bool g_quiet = false;

void OnSignal(int)
{
    g_interrupted.store(true);
}

void OnProgress(VORT::User::TrackerCallbackRecord* record)
{
    if (g_quiet || !record || record->type != 0)
        return;
    int pct = static_cast<int>(std::floor(record->overallProgress * 100 + 0.5));
    pct = std::max(0, std::min(100, pct));
    if (pct == g_lastPercent.exchange(pct))
        return;
    char bar[41];
    const int filled = pct * 40 / 100;
    for (int i = 0; i < 40; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[40] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%", bar, pct);
    std::fflush(stderr);
}

// The warnings and errors an operation posted, in the order it posted them, one line each on
// stderr: the kind, the message's code where it has one of its own, and its text.
void PrintPostedMessages(const VORT::System::CMessageLog& log)
{
    constexpr int32_t kNestedLog = 2; // a log pushed by the operation
    constexpr int32_t kWarningOrError = 0x600;
    constexpr int32_t kTextOnlyMessage = 40501; // the message id of a bare posted text
    for (std::size_t i = 0; i < log.GetCount(); ++i)
    {
        const VORT::System::CMessageLogItem* item = log.GetItem(i);
        if (!item)
            continue;
        if (item->GetKind() == kNestedLog)
        {
            PrintPostedMessages(*static_cast<const VORT::System::CMessageLog*>(item));
            continue;
        }
        if (!(item->GetKind() & kWarningOrError))
            continue;
        const int32_t code = item->GetCode() == kTextOnlyMessage ? 0 : item->GetCode();
        std::u16string text = item->GetText();
        // A text that only adds a detail (a field's number) follows the code's own text.
        const std::u16string own = code != 0 ? RasterGetMsg(code) : std::u16string();
        if (text.empty())
            text = own;
        else if (!own.empty() && own != text)
            text = own + u" (" + text + u")";
        std::string line = "kxraster: " + VORT::StringUtils::WideToUtf8(item->GetKindName());
        if (code != 0)
            line += " " + std::to_string(code);
        line += ": " + VORT::StringUtils::WideToUtf8(text);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

struct Argument
{
    const char* name;
    const char* help;
};

struct Command
{
    const char* name;
    const char* operation; // the product operation it runs
    const char* summary;
    std::vector<Argument> positional;
    std::vector<Argument> flags;
    bool variadic; // the last positional argument repeats
    std::function<unsigned(IRasterProcessing&, const std::vector<std::u16string>&,
                           const std::map<std::string, bool>&, int32_t)>
        run;
    // Options that take a value (--name=value or --name value); read from OptionValues().
    std::vector<Argument> valueOptions = {};
    // Set for an operation of the analysis product, which then runs instead of `run`.
    std::function<unsigned(IRasterAnalysis&, const std::vector<std::u16string>&,
                           const std::map<std::string, bool>&, int32_t)>
        runAnalysis = {};
    // Further text of the command's help, after its arguments and options.
    const char* details = nullptr;
};

// A band data type given as a code or a name: GDAL's names (Byte, Int16, Float32 ...) or the
// system's own (UInt8, Real32 ...), in any case; false for anything else.
bool ParseDataType(const std::string& text, uint32_t& type)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const unsigned long code = std::strtoul(text.c_str(), &end, 10);
    if (std::isdigit(static_cast<unsigned char>(text[0])) && !*end)
    {
        if (code > 1000)
            return false;
        type = static_cast<uint32_t>(code);
        return true;
    }
    static const std::map<std::string, uint32_t> gdalNames = {
        {"byte", 30},  {"int8", 40},   {"uint16", 31}, {"int16", 41},   {"uint32", 32},
        {"int32", 42}, {"uint64", 33}, {"int64", 43},  {"float32", 51}, {"float64", 52}};
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto it = gdalNames.find(lower); it != gdalNames.end())
    {
        type = it->second;
        return true;
    }
    for (int32_t c = 1; c < 256; ++c)
        if (const char* name = GetRasterDataTypeName(c); name && *name && !strcasecmp(name, text.c_str()))
        {
            type = static_cast<uint32_t>(c);
            return true;
        }
    return false;
}

// The values of the current command's value options.
std::map<std::string, std::string>& OptionValues()
{
    static std::map<std::string, std::string> values;
    return values;
}

// Every value of each value option, in command-line order (for options that may repeat).
std::map<std::string, std::vector<std::string>>& OptionLists()
{
    static std::map<std::string, std::vector<std::string>> values;
    return values;
}

// NAME=VALUE of a calculator constant: NAME a word (letter or underscore first, then letters,
// digits, underscores), VALUE a finite number read the same whatever the user's locale (a dot
// for the decimals) and kept at full double precision.
bool ParseNamedConstant(const std::string& text, std::u16string& name, double& value)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    for (size_t k = 0; k < eq; ++k)
    {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (!(std::isalpha(c) || c == '_' || (k > 0 && std::isdigit(c))))
            return false;
    }
    const char* first = text.c_str() + eq + 1;
    const char* last = text.c_str() + text.size();
    if (first != last && *first == '+')
        ++first;
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value))
        return false;
    name = VORT::StringUtils::Utf8ToWide(text.substr(0, eq));
    return true;
}

bool ParseDouble(const std::u16string& text, double& out)
{
    const std::string s = VORT::StringUtils::WideToUtf8(text);
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == 0 && std::isfinite(out);
}

int32_t MethodCode(const std::u16string& text)
{
    static const std::map<std::string, int32_t> names = {{"nearest", 0},     {"bilinear", 1}, {"cubic", 2},
                                                         {"cubicspline", 3}, {"lanczos", 4},  {"average", 5},
                                                         {"mode", 6}};
    const std::string s = VORT::StringUtils::WideToUtf8(text);
    const auto it = names.find(s);
    if (it != names.end())
        return it->second;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    return (!s.empty() && end && *end == 0 && v >= 0 && v <= 6) ? static_cast<int32_t>(v) : -1;
}

bool ParseIndex(const std::string& text, uint32_t& out)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || !end || *end || v == 0 || v > 65536)
        return false;
    out = static_cast<uint32_t>(v - 1);
    return true;
}

// path, path#band or path#field:band, numbers counted from 1.
bool ParseBandSource(const std::u16string& text, CombineBandSource& band)
{
    std::u16string path = text;
    const size_t hash = text.find_last_of(u'#');
    if (hash != std::u16string::npos)
    {
        const std::string spec = VORT::StringUtils::WideToUtf8(text.substr(hash + 1));
        const size_t colon = spec.find(':');
        bool ok = colon == std::string::npos ? ParseIndex(spec, band.bandIndex)
                                             : ParseIndex(spec.substr(0, colon), band.fieldIndex) &&
                                                   ParseIndex(spec.substr(colon + 1), band.bandIndex);
        if (ok)
            path = text.substr(0, hash);
        else
            band.fieldIndex = band.bandIndex = 0;
    }
    if (path.empty() || path.size() >= 256)
        return false;
    std::copy(path.begin(), path.end(), band.path);
    band.path[path.size()] = 0;
    return true;
}

// FIELD:BAND or BAND, from 1.
bool ParseFieldBand(const std::string& text, int32_t& field, int32_t& band)
{
    uint32_t f = 0, b = 0;
    const size_t colon = text.find(':');
    if (colon == std::string::npos
            ? !ParseIndex(text, b)
            : !ParseIndex(text.substr(0, colon), f) || !ParseIndex(text.substr(colon + 1), b))
        return false;
    field = static_cast<int32_t>(f);
    band = static_cast<int32_t>(b);
    return true;
}

// An earth-curvature mode by name or number: none, the earth's radius, 4/3 or 2/3 of it.
bool ParseCurvatureMode(const std::string& text, int32_t& mode)
{
    static const std::map<std::string, int32_t> modes = {{"none", 0}, {"earth", 1}, {"4/3", 2}, {"2/3", 3},
                                                         {"0", 0},    {"1", 1},     {"2", 2},   {"3", 3}};
    const auto it = modes.find(text);
    if (it == modes.end())
        return false;
    mode = it->second;
    return true;
}

// A unit code, or the abbreviation of a length unit.
bool ParseUnit(const std::string& text, int32_t& code)
{
    static const std::map<std::string, int32_t> names = {
        {"mi", 0}, {"km", 1},   {"in", 2},  {"ft", 3},  {"yd", 4},  {"mm", 5},  {"cm", 6},
        {"m", 7},  {"usft", 8}, {"nmi", 9}, {"li", 30}, {"ch", 31}, {"rd", 32}, {"deg", 64}};
    const auto it = names.find(text);
    if (it != names.end())
    {
        code = it->second;
        return true;
    }
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || !end || *end || v < -1 || v > 100000)
        return false;
    code = static_cast<int32_t>(v);
    return true;
}

unsigned RunVolumeCommand(IRasterAnalysis& analysis, const std::u16string& surface, int32_t tracker)
{
    const auto& v = OptionValues();
    const auto value = [&](const char* name) -> const std::string*
    {
        const auto it = v.find(name);
        return it == v.end() ? nullptr : &it->second;
    };
    VolumeInput input{};
    VolumeParams params{};
    params.verticalUnit = params.outputUnit = -1;
    if (surface.size() >= 256)
        return RESULT_INVALID_ARGUMENT;
    std::copy(surface.begin(), surface.end(), input.surfacePath);
    if (const auto* s = value("--band"); s && !ParseFieldBand(*s, input.fieldIndex, input.bandIndex))
        return RESULT_INVALID_ARGUMENT;
    const std::string* second = value("--second");
    params.mode = second ? VolumeMode::SurfacesMode : VolumeMode::PlaneMode;
    params.side = 1; // above the plane; where the first surface is higher
    if (second)
    {
        const std::u16string path = VORT::StringUtils::FileNameToWide(*second);
        if (path.size() >= 256)
            return RESULT_INVALID_ARGUMENT;
        std::copy(path.begin(), path.end(), params.secondPath);
        if (const auto* s = value("--second-band");
            s && !ParseFieldBand(*s, params.secondFieldIndex, params.secondBandIndex))
            return RESULT_INVALID_ARGUMENT;
    }
    if (const auto* s = value("--plane"))
    {
        if (second || !ParseDouble(VORT::StringUtils::Utf8ToWide(*s), params.planeHeight))
            return RESULT_INVALID_ARGUMENT;
    }
    if (const auto* s = value("--side"))
    {
        static const std::map<std::string, int32_t> plane = {{"below", 0}, {"above", 1}};
        static const std::map<std::string, int32_t> surfaces = {{"second", 0}, {"first", 1}, {"both", 2}};
        const auto& names = second ? surfaces : plane;
        const auto it = names.find(*s);
        char* end = nullptr;
        const long n = std::strtol(s->c_str(), &end, 10);
        if (it != names.end())
            params.side = it->second;
        else if (!s->empty() && end && !*end && n >= INT32_MIN && n <= INT32_MAX)
            params.side = static_cast<int32_t>(n);
        else
            return RESULT_INVALID_ARGUMENT;
    }
    if (const auto* s = value("--vertical-unit"); s && !ParseUnit(*s, params.verticalUnit))
        return RESULT_INVALID_ARGUMENT;
    if (const auto* s = value("--output-unit"); s && !ParseUnit(*s, params.outputUnit))
        return RESULT_INVALID_ARGUMENT;
    std::u16string outputPath, driver = u"GTiff";
    if (const auto* s = value("--output"))
        outputPath = VORT::StringUtils::FileNameToWide(*s);
    if (const auto* s = value("--driver"))
        driver = VORT::StringUtils::Utf8ToWide(*s);
    VolumeOutputRecord output;
    output.outputPath = outputPath.c_str();
    output.driver = driver.c_str();

    VolumeResult result{};
    const unsigned code =
        analysis.Volume(&input, &params, &result, outputPath.empty() ? nullptr : &output, tracker);
    if (code == 0)
        std::printf("volume %.17g cells %llu unit %d\n", result.volume,
                    static_cast<unsigned long long>(result.cellCount), result.unitCode);
    return code;
}

// A colour as RRGGBB (or AARRGGBB) in hexadecimal, with or without '#': the colour word with
// red in the low byte.
bool ParseColour(std::string text, uint32_t& colour)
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

bool ParseFloat(const std::string& text, float& out)
{
    double d = 0;
    if (!ParseDouble(VORT::StringUtils::Utf8ToWide(text), d))
        return false;
    out = static_cast<float>(d);
    return true;
}

// Copies a label into a record's array of 256; false when it does not fit.
bool CopyLabel(const std::string& text, char16_t (&to)[256])
{
    const std::u16string w = VORT::StringUtils::Utf8ToWide(text);
    if (w.size() >= 256)
        return false;
    std::fill(std::begin(to), std::end(to), u'\0');
    std::copy(w.begin(), w.end(), to);
    return true;
}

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

unsigned RunClassifyCommand(IRasterAnalysis& analysis, const std::vector<std::u16string>& a,
                            const std::map<std::string, bool>& flags, int32_t tracker)
{
    const auto& lists = OptionLists();
    const auto& v = OptionValues();
    std::vector<ClassifyRange> ranges;
    if (const auto it = lists.find("--range"); it != lists.end())
        for (const std::string& text : it->second)
        {
            // MIN:MAX:VALUE[:COLOUR[:LABEL]]
            const std::vector<std::string> f = SplitFields(text, 5);
            ClassifyRange r{};
            if (f.size() < 3 || !ParseFloat(f[0], r.minimum) || !ParseFloat(f[1], r.maximum) ||
                !ParseFloat(f[2], r.value) ||
                (f.size() > 3 && !f[3].empty() && !ParseColour(f[3], r.colour)) ||
                (f.size() > 4 && !CopyLabel(f[4], r.label)))
                return RESULT_INVALID_ARGUMENT;
            ranges.push_back(r);
        }
    int32_t mode = flags.at("--classified") ? 1 : 0;
    if (const auto it = v.find("--mode"); it != v.end())
    {
        char* end = nullptr;
        const long n = std::strtol(it->second.c_str(), &end, 10);
        if (it->second.empty() || *end || n < INT32_MIN || n > INT32_MAX)
            return RESULT_INVALID_ARGUMENT;
        mode = static_cast<int32_t>(n);
    }
    int32_t field = 0, band = -1;
    if (const auto it = v.find("--band"); it != v.end() && it->second != "all")
        if (!ParseFieldBand(it->second, field, band))
            return RESULT_INVALID_ARGUMENT;
    if (const auto it = v.find("--field"); it != v.end())
    {
        uint32_t f = 0;
        if (!ParseIndex(it->second, f))
            return RESULT_INVALID_ARGUMENT;
        field = static_cast<int32_t>(f);
    }
    bool noOther = true;
    float otherValue = 0;
    uint32_t otherColour = 0;
    std::u16string otherLabel;
    if (const auto it = v.find("--other"); it != v.end())
    {
        // VALUE[:COLOUR[:LABEL]]
        const std::vector<std::string> f = SplitFields(it->second, 3);
        if (!ParseFloat(f[0], otherValue) ||
            (f.size() > 1 && !f[1].empty() && !ParseColour(f[1], otherColour)))
            return RESULT_INVALID_ARGUMENT;
        if (f.size() > 2)
            otherLabel = VORT::StringUtils::Utf8ToWide(f[2]);
        noOther = false;
    }
    RasterOutputOptions options;
    return analysis.ClassifyGrid(a[0].c_str(), mode, static_cast<uint32_t>(ranges.size()),
                                 ranges.empty() ? nullptr : ranges.data(), a[1].c_str(), a[2].c_str(),
                                 static_cast<uint32_t>(field), band, noOther, otherValue, otherLabel.c_str(),
                                 otherColour, flags.at("--colour-file"), &options, tracker);
}

unsigned RunReclassifyCommand(IRasterAnalysis& analysis, const std::vector<std::u16string>& a,
                              const std::map<std::string, bool>&, int32_t tracker)
{
    const auto& lists = OptionLists();
    const auto& v = OptionValues();
    std::vector<ReclassifyEntry> entries;
    const auto parseValue = [](const std::string& text, uint32_t& out)
    {
        const auto r = std::from_chars(text.data(), text.data() + text.size(), out, 10);
        return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
    };
    if (const auto it = lists.find("--entry"); it != lists.end())
        for (const std::string& text : it->second)
        {
            // SOURCE=NEW[:RRGGBB[:LABEL]]; the source class is named by its value.
            const size_t eq = text.find('=');
            if (eq == std::string::npos)
                return RESULT_INVALID_ARGUMENT;
            const std::vector<std::string> f = SplitFields(text.substr(eq + 1), 3);
            ReclassifyEntry e{};
            const std::string source = text.substr(0, eq);
            if (!parseValue(source, e.sourceValue) || !parseValue(f[0], e.newValue) ||
                (f.size() > 1 && !f[1].empty() && !ParseColour(f[1], e.colour)) ||
                !CopyLabel(f.size() > 2 ? f[2] : f[0], e.newLabel) || !CopyLabel(source, e.sourceLabel))
                return RESULT_INVALID_ARGUMENT;
            e.red = static_cast<uint8_t>(e.colour);
            e.green = static_cast<uint8_t>(e.colour >> 8);
            e.blue = static_cast<uint8_t>(e.colour >> 16);
            entries.push_back(e);
        }
    if (const auto it = lists.find("--exclude"); it != lists.end())
        for (const std::string& text : it->second)
        {
            ReclassifyEntry e{};
            if (!parseValue(text, e.sourceValue) || !CopyLabel(text, e.sourceLabel) ||
                !CopyLabel(text, e.newLabel))
                return RESULT_INVALID_ARGUMENT;
            e.excluded = 1;
            entries.push_back(e);
        }
    uint32_t field = 0;
    if (const auto it = v.find("--field"); it != v.end() && !ParseIndex(it->second, field))
        return RESULT_INVALID_ARGUMENT;
    RasterOutputOptions options;
    return analysis.ReclassifyGrid(a[0].c_str(), static_cast<uint32_t>(entries.size()),
                                   entries.empty() ? nullptr : entries.data(), a[1].c_str(), field,
                                   a[2].c_str(), &options, tracker);
}

unsigned RunValueBreaksCommand(IRasterAnalysis& analysis, const std::vector<std::u16string>& a,
                               const std::map<std::string, bool>&, int32_t tracker)
{
    const std::string count = VORT::StringUtils::WideToUtf8(a[1]);
    uint32_t n = 0;
    const auto r = std::from_chars(count.data(), count.data() + count.size(), n, 10);
    if (count.empty() || r.ec != std::errc() || r.ptr != count.data() + count.size() || n > (1u << 24))
        return RESULT_INVALID_ARGUMENT;
    int32_t field = 0, band = 0;
    if (const auto it = OptionValues().find("--band");
        it != OptionValues().end() && !ParseFieldBand(it->second, field, band))
        return RESULT_INVALID_ARGUMENT;
    std::vector<float> lower(n), upper(n);
    const unsigned code =
        analysis.CalculateValueBreaks(a[0].c_str(), n, n ? lower.data() : nullptr, n ? upper.data() : nullptr,
                                      static_cast<uint32_t>(field), static_cast<uint32_t>(band), tracker);
    if (code == 0)
        for (uint32_t i = 0; i < n; ++i)
            std::printf("%.9g %.9g\n", lower[i], upper[i]);
    return code;
}

unsigned RunPointInspectionCommand(IRasterAnalysis& analysis, const std::vector<std::u16string>& a,
                                   const std::map<std::string, bool>& flags, int32_t tracker)
{
    const auto& v = OptionValues();
    const auto& lists = OptionLists();
    FieldBandFilter filter;
    filter.mode = FieldBandFilterMode::SingleBand;
    std::vector<uint32_t> bands{0};
    if (const auto it = v.find("--field"); it != v.end() && !ParseIndex(it->second, filter.fieldIndex))
        return RESULT_INVALID_ARGUMENT;
    if (const auto it = lists.find("--band"); it != lists.end())
    {
        bands.clear();
        for (const std::string& text : it->second)
        {
            uint32_t b = 0;
            if (!ParseIndex(text, b))
                return RESULT_INVALID_ARGUMENT;
            bands.push_back(b);
        }
        filter.mode = bands.size() > 1 ? FieldBandFilterMode::BandList : FieldBandFilterMode::SingleBand;
    }
    if (flags.at("--all-bands"))
        filter.mode = FieldBandFilterMode::AllBands;
    if (flags.at("--all-fields"))
        filter.mode = FieldBandFilterMode::AllFields;
    filter.bandCount = static_cast<uint32_t>(bands.size());
    filter.bandIndices = bands.data();
    std::vector<const char16_t*> rasters;
    for (size_t i = 2; i < a.size(); ++i)
        rasters.push_back(a[i].c_str());
    return analysis.PointInspection(a[0].c_str(), static_cast<uint32_t>(rasters.size()), rasters.data(),
                                    a[1].c_str(), 1, &filter, tracker);
}

unsigned RunPolygonInspectionCommand(IRasterAnalysis& analysis, const std::vector<std::u16string>& a,
                                     const std::map<std::string, bool>&, int32_t tracker)
{
    const auto& v = OptionValues();
    static const char* const words[] = {"min",   "max",     "mean",     "median",  "mode",
                                        "range", "stddev",  "lowquart", "upquart", "quartrange",
                                        "sum",   "pctnull", "coeffvar", "cells",   "nullcells"};
    PolygonStatisticFlags statistics;
    if (const auto it = v.find("--statistics"); it != v.end())
    {
        std::vector<std::string> list;
        for (size_t start = 0;;)
        {
            const size_t comma = it->second.find(',', start);
            list.push_back(
                it->second.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        for (const std::string& word : list)
        {
            const std::string* found = nullptr;
            for (size_t k = 0; k < std::size(words); ++k)
                if (strcasecmp(words[k], word.c_str()) == 0)
                {
                    statistics.flags[k] = true;
                    found = &word;
                }
            if (!found)
            {
                std::fprintf(stderr, "kxraster polygoninspection: '%s' is no statistic\n", word.c_str());
                return RESULT_INVALID_ARGUMENT;
            }
        }
    }
    else
        std::fill(std::begin(statistics.flags), std::end(statistics.flags), true);
    uint32_t field = 0, band = 0;
    if (const auto it = v.find("--field"); it != v.end() && !ParseIndex(it->second, field))
        return RESULT_INVALID_ARGUMENT;
    if (const auto it = v.find("--band"); it != v.end() && !ParseIndex(it->second, band))
        return RESULT_INVALID_ARGUMENT;
    std::vector<const char16_t*> rasters;
    for (size_t i = 2; i < a.size(); ++i)
        rasters.push_back(a[i].c_str());
    return analysis.PolygonInspection(a[0].c_str(), static_cast<uint32_t>(rasters.size()), rasters.data(),
                                      field, &statistics, a[1].c_str(), band, tracker);
}

// Line inspection: rasters after the two tables; the statistics chosen by flags (all of them
// when none is given).
unsigned RunLineInspectionCommand(IRasterAnalysis& analysis, const std::vector<std::u16string>& a,
                                  const std::map<std::string, bool>& f, int32_t tracker)
{
    LineStatisticsSelection selection{f.at("--min"),   f.at("--max"), f.at("--mean"),  f.at("--range"),
                                      f.at("--start"), f.at("--end"), f.at("--middle")};
    if (!(selection.min || selection.max || selection.mean || selection.range || selection.startVal ||
          selection.endVal || selection.middleVal))
        selection = LineStatisticsSelection{true, true, true, true, true, true, true};
    int32_t field = 0, band = 0;
    if (const auto it = OptionValues().find("--band");
        it != OptionValues().end() && !ParseFieldBand(it->second, field, band))
        return RESULT_INVALID_ARGUMENT;
    uint32_t samples = 100;
    if (const auto it = OptionValues().find("--samples"); it != OptionValues().end())
    {
        const auto r = std::from_chars(it->second.data(), it->second.data() + it->second.size(), samples, 10);
        if (it->second.empty() || r.ec != std::errc() || r.ptr != it->second.data() + it->second.size())
            return RESULT_INVALID_ARGUMENT;
    }
    std::vector<const char16_t*> rasters;
    for (size_t i = 2; i < a.size(); ++i)
        rasters.push_back(a[i].c_str());
    return analysis.LineInspection(a[0].c_str(), static_cast<uint32_t>(rasters.size()), rasters.data(),
                                   a[1].c_str(), &selection, static_cast<uint32_t>(field),
                                   static_cast<uint32_t>(band), samples, tracker);
}

// Options shared by the two cross-section commands: N, the distance unit, the band.
bool ParseSectionOptions(uint32_t& n, int32_t& unit, int32_t& field, int32_t& band)
{
    n = 100;
    unit = 7;
    field = band = 0;
    if (const auto it = OptionValues().find("--samples"); it != OptionValues().end())
    {
        const auto r = std::from_chars(it->second.data(), it->second.data() + it->second.size(), n, 10);
        if (it->second.empty() || r.ec != std::errc() || r.ptr != it->second.data() + it->second.size() ||
            n > (1u << 30))
            return false;
    }
    if (const auto it = OptionValues().find("--unit");
        it != OptionValues().end() && !ParseUnit(it->second, unit))
        return false;
    if (const auto it = OptionValues().find("--band");
        it != OptionValues().end() && !ParseFieldBand(it->second, field, band))
        return false;
    return true;
}

// Cross-section along the line through the given points; prints one sample a line.
unsigned RunXSectionCommand(IRasterAnalysis& analysis, const std::vector<std::u16string>& a,
                            const std::map<std::string, bool>& f, int32_t tracker)
{
    uint32_t n = 0;
    int32_t unit = 7, field = 0, band = 0;
    if (!ParseSectionOptions(n, unit, field, band) || a.size() % 2 == 0)
        return RESULT_INVALID_ARGUMENT;
    std::vector<XSectionInputPoint> points;
    for (size_t i = 1; i + 1 < a.size(); i += 2)
    {
        XSectionInputPoint p;
        if (!ParseDouble(a[i], p.x) || !ParseDouble(a[i + 1], p.y))
            return RESULT_INVALID_ARGUMENT;
        points.push_back(p);
    }
    const uint32_t bands[1] = {static_cast<uint32_t>(band)};
    FieldBandFilter filter;
    filter.fieldIndex = static_cast<uint32_t>(field);
    if (f.at("--all-bands"))
        filter.mode = FieldBandFilterMode::AllBands;
    else
    {
        filter.mode = FieldBandFilterMode::SingleBand;
        filter.bandCount = 1;
        filter.bandIndices = bands;
    }
    uint32_t count = 0;
    XSectionBandResult* records = nullptr;
    const unsigned code = analysis.XSection(static_cast<uint32_t>(points.size()), points.data(), a[0].c_str(),
                                            &filter, &n, unit, &count, &records, f.at("--snap"), tracker);
    if (code != 0)
        return code;
    std::printf("field band x y value distance status\n");
    for (uint32_t r = 0; r < count; ++r)
        for (uint32_t k = 0; k < records[r].pointCount; ++k)
        {
            const XSectionPoint& p = records[r].points[k];
            std::printf("%u %u %.17g %.17g %.9g %.17g %d\n", records[r].field + 1, records[r].band + 1, p.x,
                        p.y, p.value, p.distance, p.status);
        }
    // The records are the caller's: freed through the host that allocated them.
    std::shared_ptr<IRasterOpsFactory> factory;
    if (CreateRasterOPSABSFactory(&factory) && factory)
        if (std::shared_ptr<IRasterOps> api = factory->CreateRasterOps())
        {
            for (uint32_t r = 0; r < count; ++r)
                api->FreeBuffer(records[r].points);
            api->FreeBuffer(records);
        }
    return 0;
}

unsigned RunXSectionTableCommand(IRasterAnalysis& analysis, const std::vector<std::u16string>& a,
                                 const std::map<std::string, bool>& f, int32_t tracker)
{
    uint32_t n = 0;
    int32_t unit = 7, field = 0, band = 0;
    if (!ParseSectionOptions(n, unit, field, band))
        return RESULT_INVALID_ARGUMENT;
    const int32_t samples = static_cast<int32_t>(n);
    return analysis.XSectionIO(a[0].c_str(), a[1].c_str(), static_cast<uint32_t>(field),
                               static_cast<uint32_t>(band), &samples, unit, a[2].c_str(), f.at("--snap"),
                               tracker);
}

// Operations that a command runs under its own name: the filter's kind argument chooses the
// mean, Gaussian, kernel-file and statistic filters, and --v2 the second export version, which
// reaching the command by that operation's name sets.
struct ServedBy
{
    const char* operation;
    const char* command;
    const char* impliedFlag;
};
const ServedBy kServedBy[] = {
    {"FilterMean", "filter", nullptr},       {"FilterGaussian", "filter", nullptr},
    {"FilterKernelFile", "filter", nullptr}, {"FilterStatistic", "filter", nullptr},
    {"ExportGridEx", "exportgrid", "--v2"},
};

// The settings every viewshed subcommand shares, from its options.
bool ParseViewshedSettings(const std::map<std::string, bool>& f, ViewshedSettings& settings,
                           RasterOutputOptions& options, std::vector<uint32_t>& band)
{
    const auto& v = OptionValues();
    const auto value = [&](const char* name) -> const std::string*
    {
        const auto it = v.find(name);
        return it == v.end() ? nullptr : &it->second;
    };
    if (const auto* s = value("--target-height");
        s && !ParseDouble(VORT::StringUtils::Utf8ToWide(*s), settings.targetHeight))
        return false;
    if (const auto* s = value("--curvature"); s && !ParseCurvatureMode(*s, settings.curvatureMode))
        return false;
    if (const auto* s = value("--units"))
    {
        if (!ParseUnit(*s, settings.parameterUnitCode))
            return false;
        settings.parameterUnitsGiven = true;
    }
    if (const auto* s = value("--surface-units"))
    {
        if (!ParseUnit(*s, settings.surfaceUnitCode))
            return false;
        settings.surfaceUnitsGiven = true;
    }
    if (const auto* s = value("--smooth"))
    {
        char* end = nullptr;
        const long w = std::strtol(s->c_str(), &end, 10);
        if (s->empty() || *end || w < INT32_MIN || w > INT32_MAX)
            return false;
        settings.smoothing = true;
        settings.smoothingWindow = static_cast<int32_t>(w);
    }
    if (const auto* s = value("--smooth-mode"))
    {
        static const std::map<std::string, int32_t> modes = {{"share", 0}, {"two", 1}, {"three", 2},
                                                             {"0", 0},     {"1", 1},   {"2", 2}};
        const auto it = modes.find(*s);
        if (it == modes.end())
            return false;
        settings.smoothingMode = it->second;
    }
    settings.classifiedOutput = f.at("--classified");
    settings.nullWhereUnreached = f.at("--null-unreached");
    settings.clipToObservers = f.at("--clip");
    if (const auto* s = value("--band"))
    {
        int32_t fi = 0, bi = 0;
        if (!ParseFieldBand(*s, fi, bi))
            return false;
        band = {static_cast<uint32_t>(bi)};
        options.fieldBands.mode = FieldBandFilterMode::SingleBand;
        options.fieldBands.fieldIndex = static_cast<uint32_t>(fi);
        options.fieldBands.bandCount = 1;
        options.fieldBands.bandIndices = band.data();
    }
    return true;
}

// A parameter of the table's observers: a number, or col:K for the K-th column (from 1) that is
// not the object column.
bool ParseObserverParameter(const std::string& text, ViewshedObserverParameter& p)
{
    if (text.rfind("col:", 0) == 0)
    {
        uint32_t k = 0;
        if (!ParseIndex(text.substr(4), k))
            return false;
        p = {false, 0, static_cast<int32_t>(k)};
        return true;
    }
    p.isConstant = true;
    p.column = -1;
    return ParseDouble(VORT::StringUtils::Utf8ToWide(text), p.constant);
}

const std::vector<Argument> kViewshedFlags = {
    {"--classified", "classified output: class numbers with a class table of labels and colours"},
    {"--null-unreached", "cells no observer's ray reaches get no value (instead of 0)"},
    {"--clip", "the output covers only the observers' radius squares"}};
const std::vector<Argument> kViewshedOptions = {
    {"--target-height", "height above the surface of the point to be seen (default 0)"},
    {"--curvature", "earth curvature: none (default), earth, 4/3 or 2/3 of the earth radius (or 0-3)"},
    {"--units", "unit of radius and heights (code, or m, km, ft, mi ...; default: the raster's unit)"},
    {"--surface-units", "unit of the surface values (default: the raster's unit)"},
    {"--smooth", "smoothing window side in cells (odd, at least 3): smooth the result"},
    {"--smooth-mode", "share (default), two or three classes (or 0-2)"},
    {"--band", "band of the surface, BAND or FIELD:BAND from 1 (default: band 1 of the first "
               "continuous field)"}};
const char* const kViewshedDetails =
    "Units: radius and heights are in the raster's horizontal unit unless --units names one; on a\n"
    "longitude/latitude raster they are metres, distances are measured on the ellipsoid and the\n"
    "surface values are taken as metres (or --surface-units). Output: 0 not visible, 1 visible\n"
    "(numeric, Float32) or the class numbers of the class table (--classified, UInt16); with\n"
    "--count the number of observers that see a cell. Prints the share of visible cells.";

// The options of a viewshed subcommand: the shared ones and its two sector options.
std::vector<Argument> ViewshedOptionList(const char* azimuthHelp, const char* widthHelp)
{
    std::vector<Argument> o = kViewshedOptions;
    o.push_back({"--azimuth", azimuthHelp});
    o.push_back({"--sector-width", widthHelp});
    return o;
}

// The sector of a viewshed subcommand: only rays within it when --azimuth or --sector-width is
// given, the width then the full circle unless given. False when a given value does not read.
template <class T, class Parse>
bool ParseSectorOptions(bool& sectorOnly, T& azimuth, T& width, const T& fullWidth, const Parse& parse)
{
    const auto& v = OptionValues();
    const auto given = [&](const char* name) { return v.count(name) != 0; };
    if (!given("--azimuth") && !given("--sector-width"))
        return true;
    sectorOnly = true;
    width = fullWidth;
    return (!given("--azimuth") || parse(v.at("--azimuth"), azimuth)) &&
           (!given("--sector-width") || parse(v.at("--sector-width"), width));
}

// Prints the share of visible cells of a run that succeeded; the run's code.
unsigned ReportVisibleShare(unsigned code, double percent)
{
    if (code == 0)
        std::printf("visible %.6f%%\n", percent);
    return code;
}

unsigned RunLineOfSightCommand(IRasterAnalysis& analysis, const std::vector<std::u16string>& a,
                               const std::map<std::string, bool>& f, int32_t tracker)
{
    const auto& v = OptionValues();
    const auto value = [&](const char* name) -> const std::string*
    {
        const auto it = v.find(name);
        return it == v.end() ? nullptr : &it->second;
    };
    LineOfSightInput input{};
    if (a[0].size() >= 256)
        return RESULT_INVALID_ARGUMENT;
    std::copy(a[0].begin(), a[0].end(), input.surfacePath);
    LineOfSightParameters params{};
    params.heightUnit = params.surfaceUnit = params.distanceUnit = -1;
    params.curvatureMode = 0;
    if (!ParseDouble(a[1], params.observerX) || !ParseDouble(a[2], params.observerY) ||
        !ParseDouble(a[3], params.observerHeight) || !ParseDouble(a[4], params.targetX) ||
        !ParseDouble(a[5], params.targetY) || !ParseDouble(a[6], params.targetHeight))
        return RESULT_INVALID_ARGUMENT;
    if (const auto* s = value("--band"))
    {
        int32_t fi = 0, bi = 0;
        if (!ParseFieldBand(*s, fi, bi))
            return RESULT_INVALID_ARGUMENT;
        input.fieldIndex = static_cast<uint32_t>(fi);
        input.bandIndex = static_cast<uint32_t>(bi);
    }
    if (const auto* s = value("--curvature"); s && !ParseCurvatureMode(*s, params.curvatureMode))
        return RESULT_INVALID_ARGUMENT;
    if (const auto* s = value("--height-unit"); s && !ParseUnit(*s, params.heightUnit))
        return RESULT_INVALID_ARGUMENT;
    if (const auto* s = value("--surface-unit"); s && !ParseUnit(*s, params.surfaceUnit))
        return RESULT_INVALID_ARGUMENT;
    if (const auto* s = value("--distance-unit"); s && !ParseUnit(*s, params.distanceUnit))
        return RESULT_INVALID_ARGUMENT;
    if (const auto* s = value("--samples"))
    {
        char* end = nullptr;
        const unsigned long n = std::strtoul(s->c_str(), &end, 10);
        if (s->empty() || *end || n > 100000000UL)
            return RESULT_INVALID_ARGUMENT;
        params.sampleCount = static_cast<uint32_t>(n);
    }
    params.pointOutput = f.at("--lines") ? 0 : 1;
    std::u16string table;
    if (const auto* s = value("--output"))
        table = VORT::StringUtils::FileNameToWide(*s);
    LineOfSightSample* samples = nullptr;
    LineOfSightResult result{};
    result.samplesOut = &samples;
    const unsigned code =
        analysis.LineOfSight(&input, table.empty() ? nullptr : table.c_str(), &params, &result, tracker);
    if (code == 0)
    {
        std::printf("target %s\n", result.targetVisible ? "visible" : "hidden");
        if (f.at("--print"))
            for (uint32_t i = 0; i < result.sampleCount; ++i)
                std::printf("%.10g %.10g %.10g %.10g %d %d %.10g\n", samples[i].x, samples[i].y, samples[i].z,
                            samples[i].distance, samples[i].status, samples[i].visible ? 1 : 0,
                            samples[i].neededHeight);
    }
    if (samples)
    {
        std::shared_ptr<IRasterOpsFactory> factory;
        if (CreateRasterOPSABSFactory(&factory) && factory)
            factory->CreateRasterOps()->FreeBuffer(samples);
    }
    return code;
}

std::vector<Command> MakeCommands()
{
    std::vector<Command> commands;
    commands.push_back(Command{
        "clip",
        "ClipToRectangle",
        "Copy the part of a raster inside a world rectangle (or, with --keep-extent, everything but it).",
        {{"input", "input raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"},
         {"x1", "first corner x (lower left)"},
         {"y1", "first corner y (lower left)"},
         {"x2", "second corner x (upper right)"},
         {"y2", "second corner y (upper right)"}},
        {{"--keep-extent", "keep the input's extent and leave the rectangle out"}},
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            double x1, y1, x2, y2;
            if (!ParseDouble(a[3], x1) || !ParseDouble(a[4], y1) || !ParseDouble(a[5], x2) ||
                !ParseDouble(a[6], y2))
                return RESULT_INVALID_ARGUMENT;
            RasterOutputOptions options;
            return p.ClipToRectangle(a[0].c_str(), a[1].c_str(), a[2].c_str(), x1, y1, x2, y2,
                                     !f.at("--keep-extent"), &options, tracker);
        }});
    commands.push_back(
        Command{"resample",
                "Resample",
                "Write the raster on a grid of new cell sizes.",
                {{"input", "input raster path"},
                 {"output", "output raster path"},
                 {"driver", "output driver (e.g. GTiff)"},
                 {"cellSizeX", "output cell width in the input's units"},
                 {"cellSizeY", "output cell height in the input's units"},
                 {"method", "nearest, bilinear, cubic, cubicspline, lanczos, average, mode (or 0-6)"}},
                {{"--flag", "the operation's flag (the resampler is created with its inverse)"}},
                false,
                [](IRasterProcessing& p, const std::vector<std::u16string>& a,
                   const std::map<std::string, bool>& f, int32_t tracker) -> unsigned
                {
                    double sx, sy;
                    const int32_t method = MethodCode(a[5]);
                    if (!ParseDouble(a[3], sx) || !ParseDouble(a[4], sy) || method < 0)
                        return RESULT_INVALID_ARGUMENT;
                    RasterOutputOptions options;
                    return p.Resample(a[0].c_str(), a[1].c_str(), a[2].c_str(), sx, sy, method,
                                      f.at("--flag"), &options, tracker);
                }});
    commands.push_back(Command{
        "cliptopolygons",
        "ClipToPolygon",
        "Keep the cells whose centres lie inside the regions of a TAB table, cut to the regions' extent (or, "
        "with --keep-outside, keep the extent and lose the cells inside the regions).",
        {{"input", "input raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"},
         {"table", "TAB table of regions (in any coordinate system)"}},
        {{"--keep-outside", "keep the input's extent and mask the cells inside the regions"}},
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            RasterOutputOptions options;
            return p.ClipToPolygon(a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(),
                                   !f.at("--keep-outside"), &options, tracker);
        }});
    commands.push_back(Command{
        "vectortogrid",
        "VectorToGrid",
        "Burn the regions of a TAB table (rectangles, rounded rectangles and ellipses as regions; points and "
        "lines are left out) into a new one-band raster over the table's extent: a cell is covered when a "
        "region contains its centre.",
        {{"table", "TAB table of regions"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"},
         {"cellSizeX", "cell width in the output's units"},
         {"cellSizeY", "cell height in the output's units"},
         {"mode", "holemask (covered cells without value), presence (covered cells take --burn) or attribute "
                  "(covered cells take the --method of the --column values), or 0-2"}},
        {{"--classified",
          "attribute mode: a classified output, one class per value with the feature's fill colour"},
         {"--null-outside", "uncovered cells stay without value (else they take --background)"}},
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            static const std::map<std::string, int32_t> modes = {
                {"holemask", 0}, {"presence", 1}, {"attribute", 2}};
            static const std::map<std::string, int32_t> methods = {
                {"first", 0}, {"highest", 1}, {"minimum", 2}, {"maximum", 3},
                {"mean", 4},  {"sum", 5},     {"median", 6},  {"range", 7}};
            // A name of the list, or a number that the operation itself judges.
            auto code = [](const std::map<std::string, int32_t>& names, const std::string& text, int32_t& out)
            {
                std::string lower = text;
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (const auto it = names.find(lower); it != names.end())
                {
                    out = it->second;
                    return true;
                }
                char* end = nullptr;
                const long v = std::strtol(text.c_str(), &end, 10);
                if (text.empty() || *end || v < INT32_MIN || v > INT32_MAX)
                    return false;
                out = static_cast<int32_t>(v);
                return true;
            };
            const auto& v = OptionValues();
            auto option = [&](const char* name) -> const std::string*
            {
                const auto it = v.find(name);
                return it == v.end() ? nullptr : &it->second;
            };
            double sx, sy, burn = 1, background = 0;
            int32_t mode = 0, method = 0, column = 0, unit = -1;
            if (!ParseDouble(a[3], sx) || !ParseDouble(a[4], sy) ||
                !code(modes, VORT::StringUtils::WideToUtf8(a[5]), mode))
                return RESULT_INVALID_ARGUMENT;
            if (const std::string* t = option("--burn");
                t && !ParseDouble(VORT::StringUtils::Utf8ToWide(*t), burn))
                return RESULT_INVALID_ARGUMENT;
            if (const std::string* t = option("--background");
                t && !ParseDouble(VORT::StringUtils::Utf8ToWide(*t), background))
                return RESULT_INVALID_ARGUMENT;
            if (const std::string* t = option("--method"); t && !code(methods, *t, method))
                return RESULT_INVALID_ARGUMENT;
            if (const std::string* t = option("--column"); t && !code({}, *t, column))
                return RESULT_INVALID_ARGUMENT;
            if (const std::string* t = option("--unit"); t && !code({}, *t, unit))
                return RESULT_INVALID_ARGUMENT;
            const std::string* coordSys = option("--coordsys");
            const std::u16string clause =
                coordSys ? VORT::StringUtils::Utf8ToWide(*coordSys) : std::u16string();
            RasterOutputOptions options;
            return p.VectorToGrid(a[0].c_str(), a[1].c_str(), a[2].c_str(), f.at("--classified"),
                                  coordSys ? clause.c_str() : nullptr, unit, sx, sy, mode, burn, column,
                                  method, f.at("--null-outside"), background, &options, tracker);
        },
        {{"--burn", "value of covered cells in the presence mode (1)"},
         {"--column", "value column, counted from 1 among the columns that are not the object column"},
         {"--method", "first, highest (the feature last in the table), minimum, maximum, mean, sum, median, "
                      "range (or 0-7); attribute mode"},
         {"--background", "value of uncovered cells without --null-outside (0)"},
         {"--coordsys",
          "CoordSys clause of the output; the regions are carried into it (default: the table's)"},
         {"--unit", "unit code of the output band (-1 none)"}}});
    commands.push_back(Command{
        "reproject",
        "Reproject",
        "Write the raster in another coordinate system on a grid of square cells (the smaller of the two "
        "sizes); output tiles the input does not reach stay without value.",
        {{"input", "input raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"},
         {"coordsys", "destination CoordSys clause (e.g. \"CoordSys Earth Projection 1, 104\")"},
         {"cellSizeX", "output cell width in the destination's units"},
         {"cellSizeY", "output cell height in the destination's units"},
         {"method", "nearest, bilinear, cubic, cubicspline, lanczos, average, mode (or 0-6)"}},
        {},
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>&,
           int32_t tracker) -> unsigned
        {
            double sx, sy;
            const int32_t method = MethodCode(a[6]);
            if (!ParseDouble(a[4], sx) || !ParseDouble(a[5], sy) || method < 0)
                return RESULT_INVALID_ARGUMENT;
            const auto& v = OptionValues();
            const auto source = v.find("--source");
            const std::u16string sourceClause =
                source == v.end() ? std::u16string() : VORT::StringUtils::Utf8ToWide(source->second);
            RasterOutputOptions options;
            return p.Reproject(a[0].c_str(), a[1].c_str(), a[2].c_str(),
                               source == v.end() ? nullptr : sourceClause.c_str(), a[3].c_str(), sx, sy,
                               method, &options, tracker);
        },
        {{"--source", "CoordSys clause of the input, used when the input carries none"}}});
    commands.push_back(Command{
        "suggestrange",
        "SuggestRange",
        "Suggest a destination cell size for reprojecting a field (about as many cells across as in its own "
        "system) and the range 5 % either side; prints \"cell C minimum A maximum B\".",
        {{"input", "input raster path"},
         {"coordsys", "destination CoordSys clause (e.g. \"CoordSys Earth Projection 1, 104\")"}},
        {},
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>&,
           int32_t tracker) -> unsigned
        {
            const auto& v = OptionValues();
            const auto source = v.find("--source");
            const std::u16string sourceClause =
                source == v.end() ? std::u16string() : VORT::StringUtils::Utf8ToWide(source->second);
            uint32_t field = 0;
            if (const auto it = v.find("--field"); it != v.end() && !ParseIndex(it->second, field))
                return RESULT_INVALID_ARGUMENT;
            double cell = 0, minimum = 0, maximum = 0;
            const unsigned code =
                p.SuggestRange(a[0].c_str(), source == v.end() ? nullptr : sourceClause.c_str(), a[1].c_str(),
                               &cell, &minimum, &maximum, field, tracker);
            if (code == 0)
                std::printf("cell %.17g minimum %.17g maximum %.17g\n", cell, minimum, maximum);
            return code;
        },
        {{"--source", "CoordSys clause of the input, used when the input carries none"},
         {"--field", "the field whose outline is used, from 1 (default 1)"}}});
    commands.push_back(Command{
        "filter",
        "FilterKernel",
        "Filter every cell from the window around it. KIND and its arguments: mean RxC; gaussian RxC SIGMA; "
        "bell RxC (half weight at a quarter of the side); kernel RxC W... (R x C weights, first row the "
        "northern one); file KERNELFILE; min, max, stddev or majority RxC; statistic RxC MODE (mode number). "
        "RxC is rows x columns (or one odd number for a square).",
        {{"input", "input raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"},
         {"kind", "mean, gaussian, bell, kernel, file, min, max, stddev, majority or statistic"},
         {"argument", "the kind's arguments"}},
        {},
        true,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>&,
           int32_t tracker) -> unsigned
        {
            const std::string kind = VORT::StringUtils::WideToUtf8(a[3]);
            RasterOutputOptions options;
            if (kind == "file")
                return a.size() == 5 ? p.FilterKernelFile(a[0].c_str(), a[1].c_str(), a[2].c_str(),
                                                          a[4].c_str(), &options, tracker)
                                     : RESULT_INVALID_ARGUMENT;
            // The window: R x C, or one number for a square.
            const std::string size = VORT::StringUtils::WideToUtf8(a[4]);
            char* end = nullptr;
            const long rows = std::strtol(size.c_str(), &end, 10);
            long columns = rows;
            if (end && (*end == 'x' || *end == 'X'))
                columns = std::strtol(end + 1, &end, 10);
            if (size.empty() || !end || *end || rows < 1 || columns < 1 || rows > 100000 || columns > 100000)
                return RESULT_INVALID_ARGUMENT;
            const int32_t r = static_cast<int32_t>(rows), c = static_cast<int32_t>(columns);
            static const std::map<std::string, int32_t> statistics = {
                {"min", 1}, {"max", 2}, {"stddev", 3}, {"majority", 4}};
            if (kind == "mean" && a.size() == 5)
                return p.FilterMean(a[0].c_str(), a[1].c_str(), a[2].c_str(), r, c, &options, tracker);
            if (kind == "bell" && a.size() == 5)
                return p.FilterGaussian(a[0].c_str(), a[1].c_str(), a[2].c_str(), r, c, false, 0, &options,
                                        tracker);
            double sigma = 0;
            if (kind == "gaussian" && a.size() == 6 && ParseDouble(a[5], sigma))
                return p.FilterGaussian(a[0].c_str(), a[1].c_str(), a[2].c_str(), r, c, true, sigma, &options,
                                        tracker);
            if (statistics.count(kind) && a.size() == 5)
                return p.FilterStatistic(a[0].c_str(), a[1].c_str(), a[2].c_str(), r, c, statistics.at(kind),
                                         &options, tracker);
            if (kind == "statistic" && a.size() == 6)
            {
                const std::string m = VORT::StringUtils::WideToUtf8(a[5]);
                const long mode = std::strtol(m.c_str(), &end, 10);
                if (m.empty() || *end || mode < INT32_MIN || mode > INT32_MAX)
                    return RESULT_INVALID_ARGUMENT;
                return p.FilterStatistic(a[0].c_str(), a[1].c_str(), a[2].c_str(), r, c,
                                         static_cast<int32_t>(mode), &options, tracker);
            }
            if (kind == "kernel" && a.size() == 5 + size_t(rows) * size_t(columns))
            {
                std::vector<double> weights(a.size() - 5);
                for (size_t i = 0; i < weights.size(); ++i)
                    if (!ParseDouble(a[5 + i], weights[i]))
                        return RESULT_INVALID_ARGUMENT;
                return p.FilterKernel(a[0].c_str(), a[1].c_str(), a[2].c_str(), r, c, weights.data(),
                                      &options, tracker);
            }
            return RESULT_INVALID_ARGUMENT;
        }});
    commands.push_back(Command{
        "regionfilter",
        "FilterRegion",
        "Merge every patch of fewer than THRESHOLD cells of equal integer value (four-connected) into "
        "the largest patch that borders it; a patch with no neighbour becomes missing. Values are "
        "truncated to integers.",
        {{"input", "input raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"},
         {"threshold", "size threshold in cells, 0 to 1000"}},
        {},
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>&,
           int32_t tracker) -> unsigned
        {
            const std::string text = VORT::StringUtils::WideToUtf8(a[3]);
            char* end = nullptr;
            errno = 0;
            const long t = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end || errno == ERANGE || t < INT32_MIN || t > INT32_MAX)
                return RESULT_INVALID_ARGUMENT;
            RasterOutputOptions options;
            return p.FilterRegion(a[0].c_str(), a[1].c_str(), a[2].c_str(), static_cast<int32_t>(t), &options,
                                  tracker);
        }});
    commands.push_back(
        Command{"copy",
                "Copy",
                "Copy a raster with its companion files to another folder, optionally under a new "
                "name.",
                {{"source", "raster path"}, {"destination", "new raster path, or a folder"}},
                {{"--side-cars", "also copy the side-car files and the TAB file that registers it"}},
                false,
                [](IRasterProcessing& p, const std::vector<std::u16string>& a,
                   const std::map<std::string, bool>& f, int32_t tracker) -> unsigned
                { return p.Copy(a[0].c_str(), a[1].c_str(), f.at("--side-cars"), tracker); }});
    commands.push_back(Command{"delete",
                               "Delete",
                               "Delete a raster with its companion, side-car and registering TAB files.",
                               {{"path", "raster path"}},
                               {},
                               false,
                               [](IRasterProcessing& p, const std::vector<std::u16string>& a,
                                  const std::map<std::string, bool>&, int32_t tracker) -> unsigned
                               { return p.Delete(a[0].c_str(), tracker); }});
    commands.push_back(Command{
        "exportgrid",
        "ExportGrid",
        "Write the cells of a raster as an ASCII grid text file (version 1.0, or 2.0 with --v2). Without "
        "--bands or --all-fields every band of the field is written.",
        {{"input", "input raster path"}, {"output", "output text file"}},
        {{"--v2", "write version 2.0 (one file per field with --all-fields: out.txt, out1.txt ...)"},
         {"--xy", "start every line with the cell's x and y"},
         {"--edge", "x and y of the cell's corner instead of its centre"},
         {"--top-left", "write the rows from the top down"},
         {"--all-fields", "every continuous field (others are left out with a warning)"},
         {"--no-overwrite", "refuse an existing output (version 1.0)"}},
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            const auto& v = OptionValues();
            const auto number = [&](const char* name, double fallback, double& out)
            {
                out = fallback;
                return !v.count(name) || ParseDouble(VORT::StringUtils::Utf8ToWide(v.at(name)), out);
            };
            const auto list = [&](const char* name, std::vector<double>& out, size_t count)
            {
                if (!v.count(name))
                    return true;
                std::string rest = v.at(name);
                for (size_t k = 0; k < count; ++k)
                {
                    const size_t comma = rest.find(',');
                    double x = 0;
                    if ((k + 1 < count) == (comma == std::string::npos) ||
                        !ParseDouble(VORT::StringUtils::Utf8ToWide(rest.substr(0, comma)), x))
                        return false;
                    out.push_back(x);
                    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
                }
                return true;
            };
            double precision = 0, nullValue = 0, level = 0, field = 1;
            std::vector<double> rows, columns, extent;
            if (!number("--precision", f.at("--v2") ? 16 : 6, precision) ||
                !number("--null", -9999, nullValue) || !number("--level", 0, level) ||
                !number("--field", 1, field) || field < 1 || !list("--rows", rows, 2) ||
                !list("--columns", columns, 2) || !list("--extent", extent, 4))
                return RESULT_INVALID_ARGUMENT;
            char16_t delimiter = u' ';
            if (v.count("--delimiter"))
            {
                const std::string d = v.at("--delimiter");
                delimiter = d == "tab" || d == "\\t" ? u'\t' : d.size() == 1 ? char16_t(d[0]) : 0;
                if (!delimiter)
                    return RESULT_INVALID_ARGUMENT;
            }
            FieldBandFilter filter;
            filter.fieldIndex = static_cast<uint32_t>(field - 1);
            filter.mode =
                f.at("--all-fields") ? FieldBandFilterMode::AllFields : FieldBandFilterMode::AllBands;
            std::vector<uint32_t> bands;
            if (v.count("--bands"))
            {
                std::string rest = v.at("--bands");
                while (!rest.empty())
                {
                    const size_t comma = rest.find(',');
                    uint32_t b = 0;
                    if (!ParseIndex(rest.substr(0, comma), b))
                        return RESULT_INVALID_ARGUMENT;
                    bands.push_back(b);
                    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
                }
                if (bands.empty() || f.at("--all-fields"))
                    return RESULT_INVALID_ARGUMENT;
                filter.mode =
                    bands.size() == 1 ? FieldBandFilterMode::SingleBand : FieldBandFilterMode::BandList;
                filter.bandCount = static_cast<uint32_t>(bands.size());
                filter.bandIndices = bands.data();
            }
            if (f.at("--v2"))
            {
                AsciiGridExOptions grid;
                grid.nullValue = nullValue;
                grid.precision = static_cast<uint32_t>(precision);
                grid.xyCoordinates = f.at("--xy");
                grid.cellOriginEdge = f.at("--edge");
                grid.gridOriginTopLeft = f.at("--top-left");
                grid.delimiter = delimiter;
                RasterOutputOptions options;
                options.fieldBands = filter;
                if (extent.size() == 4)
                    options.extent = RasterOutputExtent{extent[0], extent[1], extent[2], extent[3], 1};
                return p.ExportGridEx(a[0].c_str(), a[1].c_str(), &grid, &options, tracker);
            }
            const int64_t r0 = rows.empty() ? INT64_MIN : static_cast<int64_t>(rows[0]);
            const int64_t r1 = rows.empty() ? INT64_MAX : static_cast<int64_t>(rows[1]);
            const int64_t c0 = columns.empty() ? INT64_MIN : static_cast<int64_t>(columns[0]);
            const int64_t c1 = columns.empty() ? INT64_MAX : static_cast<int64_t>(columns[1]);
            return p.ExportGrid(a[0].c_str(), a[1].c_str(), delimiter, static_cast<int32_t>(precision),
                                &filter, !f.at("--no-overwrite"), f.at("--edge"), nullValue,
                                static_cast<int32_t>(level), f.at("--top-left"), f.at("--xy"), r0, r1, c0, c1,
                                tracker);
        },
        {{"--precision", "decimals of real values and coordinates, 1-16 (6; 16 with --v2)"},
         {"--null", "the value written for cells without a value (-9999)"},
         {"--delimiter", "the character between values (a blank; \"tab\" for a tab)"},
         {"--level", "overview level to read (0, full resolution; version 1.0)"},
         {"--field", "the field to write, from 1"},
         {"--bands", "bands to write, from 1, comma-separated"},
         {"--rows", "first,last: rows of the window, from 0 at the bottom (version 1.0)"},
         {"--columns", "first,last: columns of the window (version 1.0)"},
         {"--extent", "x1,y1,x2,y2: world rectangle to write (version 2.0)"}}});
    commands.push_back(Command{
        "exporttab",
        "ExportToTab",
        "Write the cells of a raster as the rows of a TAB table: a point at each cell (or a square covering "
        "it), one value column per band, optionally the cell's X and Y and a colour from the raster's colour "
        "settings. Cells without a value in the first band are left out unless --nulls is given.",
        {{"input", "input raster path"}, {"output", "output table (.TAB)"}},
        {{"--squares", "a square covering each cell instead of a point"},
         {"--xy", "add the columns XLoc and YLoc"},
         {"--corner", "positions at the cell's lower-left corner instead of its centre"},
         {"--nulls", "export every cell, also those without a value"},
         {"--colours",
          "colour each row from the raster's colour settings (or its red, green and blue bands)"},
         {"--all-fields", "one table per field: out.TAB, then out<field name>.TAB"}},
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            const auto& v = OptionValues();
            ExportToTabOptions table;
            table.includeNullCells = f.at("--nulls");
            table.applyColours = f.at("--colours");
            table.addLocationColumns = f.at("--xy");
            table.cellCornerPositions = f.at("--corner");
            table.squareCells = f.at("--squares");
            if (v.count("--null") &&
                !ParseDouble(VORT::StringUtils::Utf8ToWide(v.at("--null")), table.nullValue))
                return RESULT_INVALID_ARGUMENT;
            RasterOutputOptions options;
            options.fieldBands.mode =
                f.at("--all-fields") ? FieldBandFilterMode::AllFields : FieldBandFilterMode::AllBands;
            if (v.count("--field") &&
                (f.at("--all-fields") || !ParseIndex(v.at("--field"), options.fieldBands.fieldIndex)))
                return RESULT_INVALID_ARGUMENT;
            std::vector<uint32_t> bands;
            if (v.count("--bands"))
            {
                std::string rest = v.at("--bands");
                for (;;)
                {
                    const size_t comma = rest.find(',');
                    uint32_t b = 0;
                    if (!ParseIndex(rest.substr(0, comma), b))
                        return RESULT_INVALID_ARGUMENT;
                    bands.push_back(b);
                    if (comma == std::string::npos)
                        break;
                    rest = rest.substr(comma + 1);
                }
                if (f.at("--all-fields"))
                    return RESULT_INVALID_ARGUMENT;
                options.fieldBands.mode =
                    bands.size() == 1 ? FieldBandFilterMode::SingleBand : FieldBandFilterMode::BandList;
                options.fieldBands.bandCount = static_cast<uint32_t>(bands.size());
                options.fieldBands.bandIndices = bands.data();
            }
            if (v.count("--extent"))
            {
                double e[4] = {};
                std::string rest = v.at("--extent");
                for (int k = 0; k < 4; ++k)
                {
                    const size_t comma = rest.find(',');
                    if ((k < 3) == (comma == std::string::npos) ||
                        !ParseDouble(VORT::StringUtils::Utf8ToWide(rest.substr(0, comma)), e[k]))
                        return RESULT_INVALID_ARGUMENT;
                    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
                }
                options.extent = RasterOutputExtent{e[0], e[1], e[2], e[3], 1};
            }
            return p.ExportToTab(a[0].c_str(), a[1].c_str(), &table, &options, tracker);
        },
        {{"--null", "the value written for a band whose cell has none (-9999)"},
         {"--field", "the field to export, from 1"},
         {"--bands", "bands to export, from 1, comma-separated (default: every band)"},
         {"--extent", "x1,y1,x2,y2: world rectangle to export"}}});
    commands.push_back(Command{"importgrid",
                               "ImportGrid",
                               "Make a raster from an ASCII grid text file (version 1.0 or 2.0).",
                               {{"grid", "ASCII grid file"},
                                {"output", "output raster path"},
                                {"driver", "output driver (e.g. GTiff, KX_MRR for several fields)"}},
                               {},
                               false,
                               [](IRasterProcessing& p, const std::vector<std::u16string>& a,
                                  const std::map<std::string, bool>&, int32_t tracker) -> unsigned
                               {
                                   RasterOutputOptions options;
                                   return p.ImportGrid(a[0].c_str(), a[1].c_str(), a[2].c_str(), &options,
                                                       tracker);
                               }});
    commands.push_back(Command{
        "rename",
        "Rename",
        "Give a raster and its companion, side-car and registering TAB files a new name; "
        "an existing target is never replaced.",
        {{"source", "raster path"}, {"destination", "new raster path (same extension)"}},
        {},
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>&,
           int32_t tracker) -> unsigned { return p.Rename(a[0].c_str(), a[1].c_str(), tracker); }});
    commands.push_back(Command{
        "combine",
        "CombineRaster",
        "Build one raster from bands of other rasters. Each band is path, path#band or path#field:band "
        "(numbers from 1); a lone + starts the next output field.",
        {{"output", "output raster path"}, {"driver", "output driver (e.g. GTiff)"}, {"band", "band source"}},
        {},
        true,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>&,
           int32_t tracker) -> unsigned
        {
            std::vector<std::vector<CombineBandSource>> groups(1);
            for (size_t i = 2; i < a.size(); ++i)
            {
                if (a[i] == u"+")
                {
                    groups.emplace_back();
                    continue;
                }
                CombineBandSource band{};
                if (!ParseBandSource(a[i], band))
                    return RESULT_INVALID_ARGUMENT;
                groups.back().push_back(band);
            }
            std::vector<CombineFieldSpec> fields(groups.size());
            for (size_t k = 0; k < groups.size(); ++k)
            {
                if (groups[k].empty())
                    return RESULT_INVALID_ARGUMENT;
                fields[k].bandCount = static_cast<uint32_t>(groups[k].size());
                fields[k].bands = groups[k].data();
            }
            RasterOutputOptions options;
            return p.CombineRaster(static_cast<uint32_t>(fields.size()), fields.data(), a[0].c_str(),
                                   a[1].c_str(), &options, tracker);
        }});
    commands.push_back(Command{
        "merge",
        "Merge",
        "Merge field 0 of several rasters onto the grid of one of them (the reference). Where inputs "
        "overlap, the cell rule decides: priority (the last input in the list with a value wins), minimum, "
        "maximum, mean, sum, median, midrange or count. Classified and palette inputs are merged by "
        "priority with one merged class table.",
        {{"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff, KX_MRR)"},
         {"input", "input raster"}},
        {{"--multi-resolution", "write each tile at the resolution of the inputs that cover it (KX_MRR)"}},
        true,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            const auto& v = OptionValues();
            const auto value = [&](const char* name) -> const std::string*
            {
                const auto it = v.find(name);
                return it == v.end() ? nullptr : &it->second;
            };
            // Comma-separated numbers, exactly `count` of them (any count when 0).
            const auto numbers = [](const std::string& text, size_t count, std::vector<double>& out)
            {
                std::string rest = text;
                for (;;)
                {
                    const size_t comma = rest.find(',');
                    double x = 0;
                    if (!ParseDouble(VORT::StringUtils::Utf8ToWide(rest.substr(0, comma)), x))
                        return false;
                    out.push_back(x);
                    if (comma == std::string::npos)
                        break;
                    rest = rest.substr(comma + 1);
                }
                return count == 0 || out.size() == count;
            };
            const std::vector<std::u16string> paths(a.begin() + 2, a.end());
            std::vector<const char16_t*> inputs;
            for (const auto& path : paths)
                inputs.push_back(path.c_str());
            int32_t method = 0, rule = 0;
            if (const auto* s = value("--method"))
            {
                static const std::map<std::string, int32_t> names = {
                    {"priority", 0}, {"minimum", 1}, {"min", 1},    {"maximum", 2},  {"max", 2},
                    {"mean", 3},     {"sum", 4},     {"median", 5}, {"midrange", 6}, {"count", 7}};
                const auto it = names.find(*s);
                char* end = nullptr;
                const long n = std::strtol(s->c_str(), &end, 10);
                if (it != names.end())
                    method = it->second;
                else if (!s->empty() && end && !*end && n >= INT32_MIN && n <= INT32_MAX)
                    method = static_cast<int32_t>(n); // the operation refuses a number without a rule
                else
                    return RESULT_INVALID_ARGUMENT;
            }
            if (const auto* s = value("--cell-size-rule"))
            {
                static const std::map<std::string, int32_t> names = {
                    {"smallest", 0}, {"largest", 1}, {"last", 2}};
                const auto it = names.find(*s);
                if (it == names.end())
                    return RESULT_INVALID_ARGUMENT;
                rule = it->second;
            }
            uint32_t reference = 0;
            if (const auto* s = value("--reference"); s && !ParseIndex(*s, reference))
                return RESULT_INVALID_ARGUMENT;
            std::vector<float> offsets;
            if (const auto* s = value("--offsets"))
            {
                std::vector<double> list;
                if (!numbers(*s, inputs.size(), list))
                    return RESULT_INVALID_ARGUMENT;
                for (double x : list)
                    offsets.push_back(static_cast<float>(x));
            }
            std::vector<double> extent;
            if (const auto* s = value("--extent"); s && !numbers(*s, 4, extent))
                return RESULT_INVALID_ARGUMENT;
            if (extent.empty())
                extent.assign(4, 0.0);
            RasterCompressionOptions compression;
            RasterCloseFlags closeFlags;
            return p.Merge(inputs.data(), static_cast<uint32_t>(inputs.size()), reference, a[0].c_str(),
                           a[1].c_str(), offsets.empty() ? nullptr : offsets.data(), method,
                           value("--extent") ? 1 : 0, 0, f.at("--multi-resolution"), rule, extent[0],
                           extent[1], extent[2], extent[3], &compression, closeFlags, tracker);
        },
        {{"--method", "cell rule: priority, minimum, maximum, mean, sum, median, midrange or count (or 0-7)"},
         {"--reference", "the input whose grid and coordinate system the output takes, from 1 (default 1)"},
         {"--offsets", "one number per input, comma-separated, added to its values"},
         {"--extent", "x1,y1,x2,y2: clip the output to this rectangle in the reference's coordinates"},
         {"--cell-size-rule", "multi-resolution: smallest, largest or last cell size of a tile's inputs"}}});
    commands.push_back(Command{
        "cliptoraster",
        "ClipRasterToRaster",
        "Keep the cells of a raster where a band of another raster (the clip raster) has data, or with "
        "--outside where it has none.",
        {{"input", "input raster path"},
         {"clip", "clip raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"}},
        {{"--outside", "keep the cells where the clip band has no data, over the input's whole extent"}},
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            const auto& v = OptionValues();
            int32_t inputField = 0, inputBand = 0, clipField = 0, clipBand = 0;
            if (v.count("--field") && !ParseFieldBand(v.at("--field") + ":1", inputField, inputBand))
                return RESULT_INVALID_ARGUMENT;
            if (v.count("--clip-band") && !ParseFieldBand(v.at("--clip-band"), clipField, clipBand))
                return RESULT_INVALID_ARGUMENT;
            RasterCompressionOptions compression;
            RasterOutputExtent extent;
            RasterCloseFlags closeFlags;
            return p.ClipRasterToRaster(a[0].c_str(), static_cast<uint32_t>(inputField), a[1].c_str(),
                                        static_cast<uint32_t>(clipField), clipBand, !f.at("--outside"),
                                        a[2].c_str(), a[3].c_str(), &compression, &extent, closeFlags,
                                        tracker);
        },
        {{"--field", "the field of the input to keep, from 1 (default 1)"},
         {"--clip-band", "band of the clip raster, BAND or FIELD:BAND from 1 (default 1)"}}});
    commands.push_back(Command{
        "calc",
        "Calculate",
        "Evaluate raster calculator expressions cell by cell over named inputs and write the result. "
        "Each input is ALIAS=PATH or ALIAS=PATH#FIELD (field from 1); the first input is the reference "
        "unless --reference says otherwise. Cells without a value read as null. Every --expr adds an "
        "expression: expression k then fills output band k (the reference needs as many bands). Every "
        "--const NAME=VALUE names a number the expressions may use.",
        {{"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"},
         {"expression",
          "calculator expression, e.g. \"(a - b) / (a + b)\" or \"if a > 100 then 1 else 0 endif\""},
         {"input", "ALIAS=PATH[#FIELD]"}},
        {{"--union", "extend the output grid to the union of all input extents"},
         {"--check", "check only: open the inputs, translate and compile, create nothing"},
         {"--keep-types", "a continuous output keeps the reference bands' data types"}},
        true,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            const auto& v = OptionValues();
            std::vector<std::u16string> aliases, paths;
            std::vector<CalculatorInput> inputs;
            for (size_t i = 3; i < a.size(); ++i)
            {
                const size_t eq = a[i].find(u'=');
                if (eq == std::u16string::npos || eq == 0 || eq + 1 == a[i].size())
                    return RESULT_INVALID_ARGUMENT;
                aliases.push_back(a[i].substr(0, eq));
                std::u16string path = a[i].substr(eq + 1);
                uint32_t field = 0;
                const size_t hash = path.find_last_of(u'#');
                if (hash != std::u16string::npos)
                {
                    if (!ParseIndex(VORT::StringUtils::WideToUtf8(path.substr(hash + 1)), field))
                        return RESULT_INVALID_ARGUMENT;
                    path.resize(hash);
                }
                paths.push_back(path);
                inputs.push_back(CalculatorInput{nullptr, nullptr, field});
            }
            for (size_t i = 0; i < inputs.size(); ++i)
            {
                inputs[i].path = paths[i].c_str();
                inputs[i].alias = aliases[i].c_str();
            }
            uint32_t reference = 0;
            if (v.count("--reference") && !ParseIndex(v.at("--reference"), reference))
                return RESULT_INVALID_ARGUMENT;
            bool explicitType = false;
            uint32_t fieldType = 3;
            if (v.count("--type"))
            {
                static const std::map<std::string, uint32_t> types = {
                    {"classified", 0}, {"image", 1}, {"palette", 2}, {"continuous", 3}};
                const auto it = types.find(v.at("--type"));
                if (it == types.end())
                    return RESULT_INVALID_ARGUMENT;
                explicitType = true;
                fieldType = it->second;
            }
            bool explicitDataType = false;
            uint32_t dataType = 0;
            if (v.count("--data-type"))
            {
                if (!ParseDataType(v.at("--data-type"), dataType))
                {
                    std::fprintf(stderr, "kxraster calc: '%s' is no data type\n",
                                 v.at("--data-type").c_str());
                    return RESULT_INVALID_ARGUMENT;
                }
                explicitDataType = true;
            }
            int32_t method = 0;
            if (v.count("--method") &&
                (method = MethodCode(VORT::StringUtils::Utf8ToWide(v.at("--method")))) < 0)
                return RESULT_INVALID_ARGUMENT;
            RasterOutputExtent extent;
            if (v.count("--window"))
            {
                double w[4];
                std::string rest = v.at("--window");
                for (int k = 0; k < 4; ++k)
                {
                    const size_t comma = rest.find(',');
                    if ((k < 3) == (comma == std::string::npos) ||
                        !ParseDouble(VORT::StringUtils::Utf8ToWide(rest.substr(0, comma)), w[k]))
                        return RESULT_INVALID_ARGUMENT;
                    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
                }
                extent = RasterOutputExtent{w[0], w[1], w[2], w[3], 1};
            }
            const auto& lists = OptionLists();
            std::vector<std::u16string> expressionTexts{a[2]};
            if (lists.count("--expr"))
                for (const std::string& e : lists.at("--expr"))
                    expressionTexts.push_back(VORT::StringUtils::Utf8ToWide(e));
            std::vector<const char16_t*> expressions;
            for (const auto& e : expressionTexts)
                expressions.push_back(e.c_str());
            std::vector<std::u16string> constantNames;
            std::vector<double> constantValues;
            if (lists.count("--const"))
                for (const std::string& c : lists.at("--const"))
                {
                    std::u16string name;
                    double value = 0;
                    if (!ParseNamedConstant(c, name, value))
                    {
                        std::fprintf(stderr, "kxraster calc: '%s' is not NAME=NUMBER\n", c.c_str());
                        return RESULT_INVALID_ARGUMENT;
                    }
                    // Names are matched without regard to case, as the expressions use them.
                    const std::string plain = c.substr(0, c.find('='));
                    for (const auto& earlier : constantNames)
                        if (strcasecmp(VORT::StringUtils::WideToUtf8(earlier).c_str(), plain.c_str()) == 0)
                        {
                            std::fprintf(stderr, "kxraster calc: the constant '%s' is named twice\n",
                                         plain.c_str());
                            return RESULT_INVALID_ARGUMENT;
                        }
                    // An input's name would hide the constant in the expressions.
                    for (const auto& alias : aliases)
                        if (strcasecmp(VORT::StringUtils::WideToUtf8(alias).c_str(), plain.c_str()) == 0)
                        {
                            std::fprintf(stderr, "kxraster calc: the constant '%s' has an input's name\n",
                                         plain.c_str());
                            return RESULT_INVALID_ARGUMENT;
                        }
                    constantNames.push_back(name);
                    constantValues.push_back(value);
                }
            std::vector<const char16_t*> names;
            for (const auto& n : constantNames)
                names.push_back(n.c_str());
            RasterCompressionOptions compression;
            return p.Calculate(
                static_cast<uint32_t>(inputs.size()), inputs.data(), reference, a[0].c_str(), a[1].c_str(),
                static_cast<uint32_t>(expressions.size()), expressions.data(), u'.', u',',
                static_cast<uint32_t>(names.size()), names.empty() ? nullptr : names.data(),
                constantValues.empty() ? nullptr : constantValues.data(), f.at("--check"), explicitType,
                fieldType, f.at("--keep-types"), explicitDataType, dataType, static_cast<uint32_t>(method),
                true, f.at("--union"), &compression, &extent, RasterCloseFlags(), tracker);
        },
        {{"--type", "output field type: continuous (default: the reference's), classified (two classes "
                    "0/1 from a continuous reference), image, palette"},
         {"--data-type", "output band data type: a name (Byte, Int16, UInt16, Int32, Float32, Float64 ...) "
                         "or a code (30 Byte, 41 Int16, 31 UInt16, 42 Int32, 51 Float32, 52 Float64 ...)"},
         {"--reference", "the input (from 1) whose grid, field and description the output takes"},
         {"--window", "x1,y1,x2,y2: world window of the output, cut from the reference grid"},
         {"--method", "resampling of inputs on another grid: nearest (default), bilinear, cubic, ..."},
         {"--expr", "another expression (repeatable): one output band per expression, in order"},
         {"--const", "NAME=VALUE (repeatable): a named constant, e.g. --const k=0.125 (a dot for decimals)"}},
        {},
        "Counting: a[k] is band k of input a counted from 0 (a[0] is its first band); #FIELD and\n"
        "--reference count from 1. An alias without a band stands for band k of output band k.\n\n"
        "Operators: + - * / ^ (power); comparisons = == <> < <= > >= (1 true, 0 false);\n"
        "and (&, &&), or (|, ||); brackets. if C then A else B endif chooses per cell.\n"
        "Words: pi; null (a cell without value); ANY(a, 1, 3..5) is 1 where a is 1 or in\n"
        "[3, 5); Rmin(a) Rmax(a) Rmean(a) Rvariance(a) Rstddev(a) are whole-raster statistics\n"
        "(a[k] for a band of a several-band input); GetXOrigin() GetYOrigin() GetCellSizeX()\n"
        "GetCellSizeY() GetCols() GetRows() are the reference grid's values (brackets needed).\n\n"
        "Functions: abs sqrt exp ln log alog aln pow(x, y) sin cos tan asin acos atan\n"
        "atan2(y, x) sinh cosh tanh degtorad radtodeg int round ceil floor mod(x, y) min(x, y)\n"
        "max(x, y) diff(x, y) xor(x, y) not(x) cond(c, a, b) isnull(x) rand() getx() gety()\n"
        "getcol() getrow(); colours rgb rgba rgb2rgba rgba2rgb red green blue alpha hsi2rgb\n"
        "hue saturation intensity.\n\n"
        "Nulls: a cell without value reads as null. Arithmetic, comparisons, and/or and the\n"
        "functions give null when an operand is null (cond and isnull test it: isnull(a) is 1\n"
        "where a has no value); = and <> compare null as a number. A null, NaN or infinite\n"
        "result leaves the output cell without value; a value the output type cannot hold\n"
        "is brought to its nearest end (Byte: 0..255)."});
    commands.push_back(Command{
        "viewshed",
        "Viewshed",
        "The cells of a surface that an observer at (x, y), eye height above the ground, can see within "
        "the radius (and the sector given by --azimuth and --sector-width).",
        {{"input", "surface raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"},
         {"x", "observer x in the raster's coordinates"},
         {"y", "observer y"},
         {"radius", "largest distance seen"},
         {"height", "eye height above the surface"}},
        kViewshedFlags,
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            ViewshedSettings settings;
            RasterOutputOptions options;
            std::vector<uint32_t> band;
            ViewshedObserver observer;
            if (!ParseViewshedSettings(f, settings, options, band) || !ParseDouble(a[3], observer.x) ||
                !ParseDouble(a[4], observer.y) || !ParseDouble(a[5], observer.radius) ||
                !ParseDouble(a[6], observer.observerHeight))
                return RESULT_INVALID_ARGUMENT;
            if (!ParseSectorOptions(observer.sectorOnly, observer.azimuth, observer.sectorWidth, 360.0,
                                    [](const std::string& text, double& value)
                                    { return ParseDouble(VORT::StringUtils::Utf8ToWide(text), value); }))
                return RESULT_INVALID_ARGUMENT;
            double percent = 0;
            const unsigned code = p.Viewshed(a[0].c_str(), a[1].c_str(), a[2].c_str(), &settings, &observer,
                                             &percent, &options, tracker);
            return ReportVisibleShare(code, percent);
        },
        ViewshedOptionList("sector centre in degrees clockwise from north (0-360)",
                           "full opening of the sector in degrees (0-360; default 360)"),
        {},
        kViewshedDetails});
    commands.push_back(Command{
        "viewshedtable",
        "ViewshedFromTable",
        "The viewshed of every point of a TAB table (the observers); parameters are numbers or col:K, "
        "the K-th column (from 1) after the object column, read per observer.",
        {{"input", "surface raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"},
         {"table", "TAB table of observer points"},
         {"radius", "radius: a number or col:K"},
         {"height", "eye height: a number or col:K"}},
        []
        {
            std::vector<Argument> flags = kViewshedFlags;
            flags.push_back({"--count", "count the observers that see each cell"});
            return flags;
        }(),
        false,
        [](IRasterProcessing& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            ViewshedSettings settings;
            RasterOutputOptions options;
            std::vector<uint32_t> band;
            ViewshedObserverTable table;
            table.tablePath = a[3].c_str();
            table.countObservers = f.at("--count");
            if (!ParseViewshedSettings(f, settings, options, band) ||
                !ParseObserverParameter(VORT::StringUtils::WideToUtf8(a[4]), table.radius) ||
                !ParseObserverParameter(VORT::StringUtils::WideToUtf8(a[5]), table.observerHeight))
                return RESULT_INVALID_ARGUMENT;
            if (!ParseSectorOptions(table.sectorOnly, table.azimuth, table.sectorWidth,
                                    ViewshedObserverParameter{true, 360, -1}, ParseObserverParameter))
                return RESULT_INVALID_ARGUMENT;
            double percent = 0;
            const unsigned code = p.ViewshedFromTable(a[0].c_str(), a[1].c_str(), a[2].c_str(), &settings,
                                                      &table, &percent, &options, tracker);
            return ReportVisibleShare(code, percent);
        },
        ViewshedOptionList("sector centre in degrees clockwise from north: a number or col:K",
                           "full opening of the sector in degrees: a number or col:K"),
        {},
        kViewshedDetails});
    commands.push_back(Command{
        "surface",
        "SurfaceAnalysis",
        "Slope, aspect or curvature of every cell of the Continuous fields of a raster read as "
        "heights (Float32 output; cells on the border or next to a cell without value have none).",
        {{"input", "input raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"},
         {"analysis", "slope, aspect or curvature (or 0-2)"}},
        {{"--percent", "slope in percent instead of degrees"}},
        false,
        nullptr,
        {{"--z-factor", "multiplier of the heights (default 1)"},
         {"--curvature", "total (default), profile or plan"}},
        [](IRasterAnalysis& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>& f,
           int32_t tracker) -> unsigned
        {
            const auto& v = OptionValues();
            static const std::map<std::string, int32_t> analyses = {
                {"slope", 0}, {"aspect", 1}, {"curvature", 2}};
            const std::string name = VORT::StringUtils::WideToUtf8(a[3]);
            int32_t type = 0;
            if (const auto it = analyses.find(name); it != analyses.end())
                type = it->second;
            else
            {
                // Numbers pass through as they are: the operation itself answers one it does not know.
                char* end = nullptr;
                const long n = std::strtol(name.c_str(), &end, 10);
                if (name.empty() || *end || n < INT32_MIN || n > INT32_MAX)
                    return RESULT_INVALID_ARGUMENT;
                type = static_cast<int32_t>(n);
            }
            double z = 1;
            if (v.count("--z-factor") && !ParseDouble(VORT::StringUtils::Utf8ToWide(v.at("--z-factor")), z))
                return RESULT_INVALID_ARGUMENT;
            SurfaceAnalysisOptionPair options;
            if (v.count("--curvature"))
            {
                static const std::map<std::string, uint32_t> kinds = {
                    {"total", 0}, {"profile", 1}, {"plan", 2}};
                const auto it = kinds.find(v.at("--curvature"));
                if (it == kinds.end())
                    return RESULT_INVALID_ARGUMENT;
                options.curvatureKind = it->second;
            }
            options.slopeInPercent = f.at("--percent") ? 1 : 0;
            RasterOutputOptions output;
            return p.SurfaceAnalysis(a[0].c_str(), a[1].c_str(), a[2].c_str(), z, type, options, &output,
                                     tracker);
        },
        "Units: the cell spacings are the raster's own coordinate units, and the heights must be in\n"
        "the same unit. On a longitude/latitude raster the spacings are degrees: heights in metres\n"
        "give slopes near 90 degrees unless --z-factor turns them into degrees, about 1/111320\n"
        "(0.00000898) near the equator, 1/(111320 cos(latitude)) elsewhere. For exact metres,\n"
        "project the raster first (for example to its UTM zone)."});
    commands.push_back(Command{
        "lineofsight",
        "LineOfSight",
        "Which points of the line from an observer to a target over a surface the observer can see, with "
        "the height a hidden point would need; prints whether the target is visible.",
        {{"surface", "surface raster path"},
         {"ox", "observer x"},
         {"oy", "observer y"},
         {"oh", "observer height above the surface"},
         {"tx", "target x"},
         {"ty", "target y"},
         {"th", "target height above the surface"}},
        {{"--lines", "write one line per run of equal visibility instead of one point per sample"},
         {"--print", "print every sample: x y z distance status visible needed-height"}},
        false,
        nullptr,
        {{"--output", "TAB table of the samples (points) or of the runs (--lines)"},
         {"--samples", "samples with both ends (default: one per cell the line crosses)"},
         {"--band", "band of the surface, BAND or FIELD:BAND from 1 (default 1)"},
         {"--curvature", "earth curvature: none (default), earth, 4/3 or 2/3 of the earth radius"},
         {"--height-unit", "unit of the two heights (default: the raster's unit)"},
         {"--surface-unit", "unit of the surface values (default: the raster's unit)"},
         {"--distance-unit", "linear unit of the distances (default: the raster's unit)"}},
        &RunLineOfSightCommand,
        "Units: on a longitude/latitude raster distances are metres on the ellipsoid and heights are\n"
        "metres; elsewhere both are in the raster's unit unless a unit option names another."});
    commands.push_back(Command{
        "volume",
        "Volume",
        "Volume between a surface and a horizontal plane (--plane) or a second surface (--second); "
        "prints the volume, the number of cells that contributed and the result's unit code. With "
        "--output the per-cell volumes are also written as a raster.",
        {{"surface", "surface raster path"}},
        {},
        false,
        nullptr,
        {{"--plane", "plane height in the unit of the surface values (default 0)"},
         {"--second", "second surface raster path (the surfaces form)"},
         {"--side", "plane: above (default) or below; surfaces: first (first higher, default), "
                    "second (second higher) or both (absolute difference); or the side's code"},
         {"--band", "band of the surface, BAND or FIELD:BAND from 1 (default 1)"},
         {"--second-band", "band of the second surface, BAND or FIELD:BAND from 1 (default 1)"},
         {"--vertical-unit",
          "unit of the surface values (code, or m, km, ft, mi ...; default: the band's unit)"},
         {"--output-unit",
          "linear unit of the result (code, or m, km, ft, mi ...; default: the raster's unit)"},
         {"--output", "raster of the per-cell volumes"},
         {"--driver", "driver of that raster (default GTiff)"}},
        [](IRasterAnalysis& p, const std::vector<std::u16string>& a, const std::map<std::string, bool>&,
           int32_t tracker) -> unsigned { return RunVolumeCommand(p, a[0], tracker); },
        "Units: the volume is cell area x height difference, in the raster's horizontal unit unless\n"
        "--output-unit names a linear unit. On a longitude/latitude raster the cells are measured in\n"
        "degrees: the run refuses (40022) unless --output-unit gives a linear unit, such as\n"
        "--output-unit=m for cubic metres; each row then takes the area of its own zone of the\n"
        "ellipsoid. Heights are in the band's unit (or --vertical-unit) and are converted to the\n"
        "result's unit. Two surfaces that share no cell with a value give 0 with a warning."});
    commands.push_back(Command{
        "classify",
        "ClassifyGrid",
        "Classify the cells of a raster field into value ranges: each range [MIN, MAX) gives its cells its "
        "class value (numeric output, every band by default) or its class number with a class table of "
        "labels and colours (--classified, one band).",
        {{"input", "input raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"}},
        {{"--classified", "classified output: class numbers and a class table"},
         {"--colour-file", "numeric output: also write the class colours into the output's colour document"}},
        false,
        nullptr,
        {{"--range", "MIN:MAX:VALUE[:RRGGBB[:LABEL]] (repeatable, in class order): one value range"},
         {"--other", "VALUE[:RRGGBB[:LABEL]]: the class of values in no range (default: they get no value)"},
         {"--band", "BAND or FIELD:BAND from 1, or all (default: every band of field 1)"},
         {"--field", "field from 1 (default 1)"},
         {"--mode", "the mode's code (0 numeric, 1 classified)"}},
        &RunClassifyCommand});
    commands.push_back(Command{
        "reclassify",
        "ReclassifyGrid",
        "Reclassify the classes of a Classified field: each entry names a source class by its value and "
        "gives its new value (several sources may share one); classes no entry names get no value.",
        {{"input", "input raster path"},
         {"output", "output raster path"},
         {"driver", "output driver (e.g. GTiff)"}},
        {},
        false,
        nullptr,
        {{"--entry", "SOURCE=NEW[:RRGGBB[:LABEL]] (repeatable): the class of value SOURCE becomes NEW"},
         {"--exclude", "SOURCE (repeatable): an excluded entry; the class gets no value"},
         {"--field", "field from 1 (default 1)"}},
        &RunReclassifyCommand});
    commands.push_back(Command{
        "pointinspection",
        "PointInspection",
        "Write a copy of a TAB table of points with one more character column per raster, field and band: "
        "the cell under each point as \"%.4f\", the class label of a Classified field, or Null, Outside or "
        "Unreadable.",
        {{"table", "TAB table of points"}, {"output", "output TAB table"}, {"raster", "raster to inspect"}},
        {{"--all-bands", "every band of the field"}, {"--all-fields", "every band of every field"}},
        true,
        nullptr,
        {{"--field", "field from 1 (default 1)"},
         {"--band", "band from 1 (repeatable: a list of bands; default 1)"}},
        &RunPointInspectionCommand});
    commands.push_back(Command{
        "polygoninspection",
        "PolygonInspection",
        "Write a copy of a TAB table of regions with the statistics of the cells under each region (cells "
        "whose "
        "centres lie inside it; a cell under overlapping regions counts for each) of every raster: one float "
        "column per raster and statistic, named after the raster. -9999 marks a statistic without value.",
        {{"table", "TAB table of regions (in any coordinate system)"},
         {"output", "output TAB table"},
         {"raster", "raster to inspect (a Continuous field)"}},
        {},
        true,
        nullptr,
        {{"--statistics", "comma-separated list of min, max, mean, median, mode, range, stddev, lowquart, "
                          "upquart, quartrange, sum, pctnull, coeffvar, cells, nullcells (default: all)"},
         {"--field", "field from 1 (default 1)"},
         {"--band", "band from 1 (default 1)"}},
        &RunPolygonInspectionCommand});
    commands.push_back(Command{
        "lineinspection",
        "LineInspection",
        "Sample one band of every raster along each line of a TAB table and write, per line and raster, the "
        "minimum, maximum, mean and range of the samples and the values at the line's start, end and middle "
        "into a new table (the input's rows and columns, then the statistics).",
        {{"table", "TAB table of lines"}, {"output", "output TAB table"}, {"raster", "raster path"}},
        {{"--min", "the minimum"},
         {"--max", "the maximum"},
         {"--mean", "the mean"},
         {"--range", "the range"},
         {"--start", "the value at the start"},
         {"--end", "the value at the end"},
         {"--middle", "the value at the middle"}},
        true,
        nullptr,
        {{"--band", "BAND or FIELD:BAND from 1 (default 1)"},
         {"--samples", "most samples a line (default 100; below 2 is 2)"}},
        &RunLineInspectionCommand,
        "Without a statistic flag every statistic is written. A line is sampled once per smallest cell\n"
        "size of the part inside the raster, or at --samples points evenly spaced when that is fewer.\n"
        "Cells without value are left out; a failing raster keeps -9999 and the table is still written."});
    commands.push_back(Command{
        "xsection",
        "XSection",
        "Sample a raster at N equally spaced points along the line through the given points (in the "
        "raster's coordinate system); prints field, band, x, y, value, distance and status (0 a value, "
        "1 no value, 2 off the raster) of every sample.",
        {{"raster", "raster path"}, {"x y", "the line's vertices, two or more"}},
        {{"--snap", "never sample closer than the cell size"},
         {"--all-bands", "every band of the field instead of one"}},
        true,
        nullptr,
        {{"--samples", "N, the number of samples (default 100)"},
         {"--unit", "unit of the distances (code, or m, km, ft, mi ...; default m)"},
         {"--band", "BAND or FIELD:BAND from 1 (default 1)"}},
        &RunXSectionCommand,
        "Spacings finer than a quarter cell become a quarter cell (more or fewer samples than N follow),\n"
        "or, with --snap, spacings finer than a cell become a cell. On a longitude/latitude raster the\n"
        "line is a geodesic."});
    commands.push_back(Command{
        "xsectiontable",
        "XSectionIO",
        "One cross-section along every line of a TAB table, all written as point rows (XLoc, YLoc, Value, "
        "Distance_<unit>, ObjectID = the section's number from 1) into a new TAB table.",
        {{"table", "TAB table of lines"}, {"raster", "raster path"}, {"output", "output TAB table"}},
        {{"--snap", "never sample closer than the cell size"}},
        false,
        nullptr,
        {{"--samples", "N, the number of samples of each line (default 100)"},
         {"--unit", "unit of the distances (code, or m, km, ft, mi ...; default m)"},
         {"--band", "BAND or FIELD:BAND from 1 (default 1)"}},
        &RunXSectionTableCommand,
        "A line whose section fails is left out (its failure is reported); the run fails only when no\n"
        "line gives a section."});
    commands.push_back(Command{
        "valuebreaks",
        "CalculateValueBreaks",
        "Divide the value range of a band into COUNT ranges of equal width; prints the lower and upper bound "
        "of each range, one range a line.",
        {{"input", "input raster path"}, {"count", "number of ranges"}},
        {},
        false,
        nullptr,
        {{"--band", "BAND or FIELD:BAND from 1 (default 1)"}},
        &RunValueBreaksCommand});
    return commands;
}

void PrintUsage(std::FILE* out, const std::vector<Command>& commands)
{
    using namespace KXRasterTool;
    std::fprintf(out, "usage: kxraster <operation> <arguments...> [options]\n"
                      "       kxraster <operation> --help\n"
                      "       kxraster --help\n\n"
                      "Runs one operation of the raster processing or analysis product and prints its\n"
                      "result code and text. Available in this build:\n");
    for (const auto& c : commands)
        std::fprintf(out, "  %-10s (%s) %s\n", c.name, c.operation, c.summary);
    std::fprintf(out, "\ncommon options:\n  --quiet    no progress bar\n");
    for (Product product : {Product::Processing, Product::Analysis})
    {
        std::fprintf(out, "\n%s operations:\n", product == Product::Processing ? "Processing" : "Analysis");
        for (const OperationEntry& op : kOperations)
            if (op.product == product)
                std::fprintf(out, "  %-22s %s\n", op.name, op.summary);
    }
}

// The value option that the argument names (--name or --name=value), or null.
const Argument* FindValueOption(const Command& c, const std::string& a)
{
    const std::string name = a.substr(0, a.find('='));
    for (const auto& o : c.valueOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

void PrintCommandHelp(const Command& c)
{
    std::printf("usage: kxraster %s", c.name);
    for (const auto& a : c.positional)
        std::printf(" <%s>", a.name);
    if (c.variadic)
        std::printf("...");
    for (const auto& f : c.flags)
        std::printf(" [%s]", f.name);
    for (const auto& o : c.valueOptions)
        std::printf(" [%s=VALUE]", o.name);
    std::printf(" [--quiet]\n\n%s\n\n", c.summary);
    for (const auto& a : c.positional)
        std::printf("  %-14s %s\n", a.name, a.help);
    for (const auto& f : c.flags)
        std::printf("  %-14s %s\n", f.name, f.help);
    for (const auto& o : c.valueOptions)
        std::printf("  %-14s %s\n", o.name, o.help);
    if (c.details)
        std::printf("\n%s\n", c.details);
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<Command> commands = MakeCommands();
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))
    {
        PrintUsage(stdout, commands);
        return 0;
    }
    const Command* command = nullptr;
    const KXRasterTool::OperationEntry* entry = KXRasterTool::FindOperation(argv[1]);
    const char* impliedFlag = nullptr;
    for (const auto& c : commands)
        if (!strcasecmp(argv[1], c.name) || (entry && !std::strcmp(entry->name, c.operation)))
            command = &c;
    if (!command && entry)
        for (const auto& served : kServedBy)
            if (!std::strcmp(entry->name, served.operation))
                for (const auto& c : commands)
                    if (!std::strcmp(c.name, served.command))
                    {
                        command = &c;
                        impliedFlag = served.impliedFlag;
                    }
    if (!command && entry)
    {
        std::fprintf(stderr, "kxraster: the operation %s is not available in this build yet\n", entry->name);
        return 2;
    }
    if (!command)
    {
        std::fprintf(stderr, "kxraster: unknown operation '%s'\n\n", argv[1]);
        PrintUsage(stderr, commands);
        return 2;
    }
    std::vector<std::u16string> positional;
    std::map<std::string, bool> flags;
    for (const auto& f : command->flags)
        flags[f.name] = false;
    if (impliedFlag)
        flags[impliedFlag] = true;
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            PrintCommandHelp(*command);
            return 0;
        }
        if (a == "--quiet")
            g_quiet = true;
        else if (flags.count(a))
            flags[a] = true;
        else if (const auto* option = FindValueOption(*command, a))
        {
            const size_t eq = a.find('=');
            if (eq != std::string::npos)
                OptionLists()[option->name].push_back(OptionValues()[option->name] = a.substr(eq + 1));
            else if (i + 1 < argc)
                OptionLists()[option->name].push_back(OptionValues()[option->name] = argv[++i]);
            else
            {
                std::fprintf(stderr, "kxraster %s: option '%s' needs a value\n", command->name, a.c_str());
                return 2;
            }
        }
        else if (a.size() > 2 && a.compare(0, 2, "--") == 0)
        {
            std::fprintf(stderr, "kxraster %s: unknown option '%s'\n", command->name, a.c_str());
            return 2;
        }
        else
            // Arguments are mostly file names, and those are bytes: keep every one of them.
            positional.push_back(VORT::StringUtils::FileNameToWide(a));
    }
    if (command->variadic ? positional.size() < command->positional.size()
                          : positional.size() != command->positional.size())
    {
        PrintCommandHelp(*command);
        return 2;
    }

    std::shared_ptr<IRasterProcessing> product;
    CreateRasterProcessingProduct(&product);

    // The application's own tracker: the operation finds it by id.
    std::shared_ptr<IRasterOpsFactory> factory;
    std::shared_ptr<IRasterOps> api;
    int32_t trackerId = 0;
    VORT::User::CProcessTracker* tracker = nullptr;
    if (CreateRasterOPSABSFactory(&factory) && factory && (api = factory->CreateRasterOps()))
    {
        trackerId = api->CreateApplicationTracker();
        tracker = trackerId ? api->GetTracker(trackerId) : nullptr;
        if (tracker)
            tracker->SetCallback(&OnProgress, trackerId);
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = &OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // The watcher looks for a signal every 50 ms and is woken at once when the run ends, so that
    // no run waits for its last look.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::thread watcher;
    try
    {
        watcher = std::thread(
            [&]
            {
                std::unique_lock<std::mutex> lock(doneMutex);
                while (!done)
                {
                    if (g_interrupted.exchange(false) && tracker)
                    {
                        std::fprintf(stderr, "\nkxraster: stopping...\n");
                        tracker->Stop();
                    }
                    doneSignal.wait_for(lock, std::chrono::milliseconds(50));
                }
            });
    }
    catch (const std::system_error&)
    {
        // No thread to spare (a tight memory limit): the run goes on, and a signal ends the
        // process as it would without this tool's handling (its output never takes its name).
        sa.sa_handler = SIG_DFL;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }

    unsigned result = 0;
    if (command->runAnalysis)
    {
        std::shared_ptr<IRasterAnalysis> analysis;
        CreateRasterAnalysisProduct(&analysis);
        result = command->runAnalysis(*analysis, positional, flags, trackerId);
    }
    else
        result = command->run(*product, positional, flags, trackerId);
    {
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
    }
    doneSignal.notify_all();
    if (watcher.joinable())
        watcher.join();
    if (!g_quiet && g_lastPercent.load() >= 0)
        std::fprintf(stderr, "\n");
    if (tracker)
        PrintPostedMessages(tracker->GetLog());
    std::fflush(stderr);

    const std::string text = VORT::StringUtils::WideToUtf8(RasterGetMsg(static_cast<int32_t>(result)));
    std::printf("result %u: %s\n", result, text.c_str());
    if (tracker && api)
        api->ReleaseTracker(trackerId);
    return result == 0 ? 0 : 1;
}
