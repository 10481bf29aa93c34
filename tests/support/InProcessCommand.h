// Runs a `kxraster` command line through the command table in the test process, against the real
// products: what the command prints goes to memory, what it and the operation posted is kept.
// For test programs linked with the command table (kxraster_commands) and the host layer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/rasterops/Drivers.h"

#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "tests/support/AppTracker.h"
#include "tools/kxraster/CommandTable.h"

namespace KXTestSupport
{

// The products of a real run, in this process.
class CInProcessContext : public KXRasterTool::Context
{
public:
    explicit CInProcessContext(CAppTracker& app) : app(app) {}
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

struct CCommandRun
{
    unsigned rc = 0;
    std::string printed; // the command's standard output
    std::string said;    // its messages: the command's own, then what the operation posted
};

// Runs `kxraster <words>` in this process.
inline CCommandRun RunCommandInProcess(const std::vector<std::string>& words)
{
    CCommandRun ran;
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
            CInProcessContext context(app);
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

// The GeoTIFF writer's name as the host lists it: the one writer that writes in place.
inline std::string GeoTiffWriterName()
{
    for (const KXHost::DriverEntry& d : KXHost::WritableDrivers())
        if (d.write == KXHost::DriverWrite::Direct)
            return d.name;
    return "";
}

// Every entry of a folder, as a list of names ("" when empty): what a refused run left.
inline std::string FolderEntries(const std::filesystem::path& folder)
{
    std::string names;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        names += e.path().filename().string() + " ";
    return names;
}

} // namespace KXTestSupport
