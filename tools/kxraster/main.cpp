// kxraster: a command-line host of the processing library. One subcommand per product
// operation; progress on stderr from the process tracker, Ctrl-C asks the tracker to stop,
// and the result code is printed with its text. The exit status is 0 only for result 0.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>

#include "host/rasterops/IRasterOps.h"
#include "host/utility/RasterUtility.h"
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Operations.h"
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
};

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

void PrintCommandHelp(const Command& c)
{
    std::printf("usage: kxraster %s", c.name);
    for (const auto& a : c.positional)
        std::printf(" <%s>", a.name);
    if (c.variadic)
        std::printf("...");
    for (const auto& f : c.flags)
        std::printf(" [%s]", f.name);
    std::printf(" [--quiet]\n\n%s\n\n", c.summary);
    for (const auto& a : c.positional)
        std::printf("  %-14s %s\n", a.name, a.help);
    for (const auto& f : c.flags)
        std::printf("  %-14s %s\n", f.name, f.help);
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
    for (const auto& c : commands)
        if (!strcasecmp(argv[1], c.name) || (entry && !std::strcmp(entry->name, c.operation)))
            command = &c;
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

    std::atomic<bool> done{false};
    std::thread watcher(
        [&]
        {
            while (!done.load())
            {
                if (g_interrupted.exchange(false) && tracker)
                {
                    std::fprintf(stderr, "\nkxraster: stopping...\n");
                    tracker->Stop();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });

    const unsigned result = command->run(*product, positional, flags, trackerId);
    done.store(true);
    watcher.join();
    if (!g_quiet && g_lastPercent.load() >= 0)
        std::fprintf(stderr, "\n");

    const std::string text = VORT::StringUtils::WideToUtf8(RasterGetMsg(static_cast<int32_t>(result)));
    std::printf("result %u: %s\n", result, text.c_str());
    if (tracker && api)
        api->ReleaseTracker(trackerId);
    return result == 0 ? 0 : 1;
}
