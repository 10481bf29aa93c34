// kxraster: a command-line host of the processing library. One subcommand per product
// operation, declared in the command table (CommandTable.h and one file per command family);
// progress on stderr from the process tracker, Ctrl-C asks the tracker to stop, and the result
// code is printed with its text. The exit status is 0 only for result 0.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "host/utility/RasterUtility.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/CommandTable.h"
#include "tools/kxraster/Operations.h"
#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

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
// stderr: the kind, the message's code where it has one of its own, and its text. With
// `passedCheck` (a check that passed posts its verdict as an error) errors are printed as plain
// lines.
void PrintPostedMessages(const VORT::System::CMessageLog& log, bool passedCheck)
{
    constexpr int32_t kNestedLog = 2; // a log pushed by the operation
    constexpr int32_t kWarningOrError = 0x600;
    constexpr int32_t kError = 0x400;
    constexpr int32_t kTextOnlyMessage = 40501; // the message id of a bare posted text
    for (std::size_t i = 0; i < log.GetCount(); ++i)
    {
        const VORT::System::CMessageLogItem* item = log.GetItem(i);
        if (!item)
            continue;
        if (item->GetKind() == kNestedLog)
        {
            PrintPostedMessages(*static_cast<const VORT::System::CMessageLog*>(item), passedCheck);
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
        std::string line = "kxraster: ";
        if (!(passedCheck && (item->GetKind() & kError)))
        {
            line += VORT::StringUtils::WideToUtf8(item->GetKindName());
            if (code != 0)
                line += " " + std::to_string(code);
            line += ": ";
        }
        line += VORT::StringUtils::WideToUtf8(text);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// The products and the host library of a real run; each product is made when a command first
// asks for it.
class ProductContext : public KXRasterTool::Context
{
public:
    explicit ProductContext(std::shared_ptr<IRasterOps> hostApi) : api(std::move(hostApi)) {}

    // A product that cannot be made (memory ran out) ends the run with 20300 (see main).
    IRasterProcessing& Processing() override
    {
        if (!processing && !CreateRasterProcessingProduct(&processing))
            throw std::bad_alloc();
        return *processing;
    }
    IRasterAnalysis& Analysis() override
    {
        if (!analysis && !CreateRasterAnalysisProduct(&analysis))
            throw std::bad_alloc();
        return *analysis;
    }
    void FreeBuffer(void* buffer) override
    {
        if (api)
            api->FreeBuffer(buffer);
    }

private:
    std::shared_ptr<IRasterOps> api;
    std::shared_ptr<IRasterProcessing> processing;
    std::shared_ptr<IRasterAnalysis> analysis;
};

void PrintResult(unsigned result)
{
    const std::string text = VORT::StringUtils::WideToUtf8(RasterGetMsg(static_cast<int32_t>(result)));
    std::printf("result %u: %s\n", result, text.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    using namespace KXRasterTool;
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))
    {
        PrintUsage(stdout);
        return 0;
    }
    const char* impliedFlag = nullptr;
    const Command* command = FindCommand(argv[1], &impliedFlag);
    if (!command)
    {
        if (const OperationEntry* entry = FindOperation(argv[1]))
        {
            std::fprintf(stderr, "kxraster: the operation %s is not available in this build yet\n",
                         entry->name);
            return 2;
        }
        std::fprintf(stderr, "kxraster: unknown operation '%s'\n\n", argv[1]);
        PrintUsage(stderr);
        return 2;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    ParseResult parsed = ParseCommandLine(*command, args, impliedFlag, stderr);
    switch (parsed.outcome)
    {
    case ParseOutcome::Help:
        PrintCommandHelp(stdout, *command);
        return 0;
    case ParseOutcome::UsageError:
        return 2;
    case ParseOutcome::BadValue:
        PrintResult(RESULT_INVALID_ARGUMENT);
        return 1;
    case ParseOutcome::Run:
        break;
    }
    g_quiet = parsed.quiet;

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
    std::vector<std::string> notes;
    bool verdictPosted = false;
    {
        ProductContext context(api);
        context.command = command->name;
        context.declaration = command;
        context.tracker = trackerId;
        // The operations answer memory that runs out with their code; what the command itself
        // cannot have (a product, its arguments' texts) ends the run the same way.
        try
        {
            result = command->run(parsed.values, context);
        }
        catch (const std::bad_alloc&)
        {
            result = RESULT_OUT_OF_MEMORY;
        }
        notes = std::move(context.notes);
        verdictPosted = context.verdictPosted;
    }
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
        PrintPostedMessages(tracker->GetLog(), verdictPosted && result == 0);
    for (const std::string& note : notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    std::fflush(stderr);

    PrintResult(result);
    if (tracker && api)
        api->ReleaseTracker(trackerId);
    return result == 0 ? 0 : 1;
}
