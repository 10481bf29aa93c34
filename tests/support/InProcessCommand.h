// The command-line host's commands run in this process, against the real products: a sweep of
// many runs pays no process start per run. For test programs linked with the command table.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "tests/support/AppTracker.h"
#include "tools/kxraster/CommandTable.h"

namespace KXTestSupport
{

// The products of a real run, in this process; what the command prints goes to memory.
class InProcessContext : public KXRasterTool::Context
{
public:
    explicit InProcessContext(CAppTracker& app) : app(app) {}
    IRasterProcessing& Processing() override { return processing; }
    IRasterAnalysis& Analysis() override { return analysis; }
    void FreeBuffer(void* buffer) override
    {
        if (app.api)
            app.api->FreeBuffer(buffer);
    }

private:
    CAppTracker& app;
    CKXRasterProcessing processing;
    CKXRasterAnalysis analysis;
};

struct Ran
{
    unsigned rc = 0;
    std::string printed; // the command's standard output
    std::string said;    // its messages: the command's own, then what the operation posted
};

// Runs `kxraster <words>` in this process.
inline Ran RunCommand(const std::vector<std::string>& words)
{
    Ran ran;
    const char* implied = nullptr;
    const KXRasterTool::Command* command = KXRasterTool::FindCommand(words.at(0).c_str(), &implied);
    if (!command)
    {
        ran.rc = 2;
        ran.said = "no command " + words[0];
        return ran;
    }
    char *outText = nullptr, *errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    KXRasterTool::ParseResult parsed = KXRasterTool::ParseCommandLine(
        *command, std::vector<std::string>(words.begin() + 1, words.end()), implied, err);
    {
        CAppTracker app;
        if (parsed.outcome != KXRasterTool::ParseOutcome::Run)
            ran.rc = parsed.outcome == KXRasterTool::ParseOutcome::BadValue ? 20001 : 2;
        else
        {
            InProcessContext context(app);
            context.command = command->name;
            context.declaration = command;
            context.tracker = app.id;
            context.out = out;
            context.err = err;
            ran.rc = command->run(parsed.values, context);
            for (const std::string& note : context.notes)
                ran.said += note + "\n";
        }
        ran.said += app.Log();
    }
    std::fclose(out);
    std::fclose(err);
    ran.printed = outText ? outText : "";
    ran.said = std::string(errText ? errText : "") + ran.said;
    std::free(outText);
    std::free(errText);
    return ran;
}

} // namespace KXTestSupport
