// A command of the command-line host run in this process, as `kxraster <words>` would run it,
// with what it prints kept in memory: the type sweeps run hundreds of small operations, where a
// process apiece would spend most of the time loading.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "host/rasterops/Drivers.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "tests/support/AppTracker.h"
#include "tests/support/PythonWorker.h"
#include "tools/kxraster/CommandTable.h"

namespace KXTestSupport
{

// GDAL's drivers, the native ones registered by the host library the products load, before any
// test of the program runs: the program's own copy of the host then finds them there, so that the
// native outputs written by a run and the reads of the test meet in one driver.
class HostLibraryDriversFirst : public ::testing::Environment
{
public:
    void SetUp() override { CAppTracker loaded; }
};
inline ::testing::Environment* const kHostLibraryDriversFirst =
    ::testing::AddGlobalTestEnvironment(new HostLibraryDriversFirst);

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

// Every entry of a folder, as a list of names ("" when empty).
inline std::string FolderEntries(const std::filesystem::path& folder)
{
    std::string names;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        names += e.path().filename().string() + " ";
    return names;
}

// A new folder under /tmp (its name starting with `prefix`) with the inputs a reference script
// makes there (`script make FOLDER`), removed with the object; `setupError` says what went wrong.
struct ReferenceFolder
{
    std::filesystem::path dir;
    std::string setupError;

    ReferenceFolder(const std::string& prefix, const std::string& script)
    {
        std::string pattern = prefix + "XXXXXX";
        dir = mkdtemp(pattern.data()) ? pattern : "";
        std::string out, err;
        if (dir.empty())
            setupError = "no folder " + pattern;
        else if (CPythonWorker::Instance().Run(script, {"make", dir.string()}, out, err) != 0)
            setupError = "the reference did not make the inputs: " + out + err;
    }
    ~ReferenceFolder()
    {
        std::error_code error;
        if (!dir.empty())
            std::filesystem::remove_all(dir, error);
    }
    ReferenceFolder(const ReferenceFolder&) = delete;
    ReferenceFolder& operator=(const ReferenceFolder&) = delete;
};

// The words of a command: the keys replaced (whole words, or a folder's name before a slash: a path
// put in is never read again), and each word @ARGS by the lines of the file `args`.
inline std::vector<std::string> ReplaceWords(const std::vector<std::string>& command,
                                             const std::map<std::string, std::string>& with,
                                             const std::string& args = "")
{
    std::vector<std::string> words;
    for (const std::string& w : command)
        if (w != "@ARGS")
            words.push_back(w);
        else
        {
            std::ifstream in(args);
            for (std::string line; std::getline(in, line);)
                words.push_back(line);
        }
    for (std::string& w : words)
        for (const auto& [key, value] : with)
            if (w == key || w.rfind(key + "/", 0) == 0)
            {
                w = value + w.substr(key.size());
                break;
            }
    return words;
}

// The GeoTIFF writer's name as the host lists it: the one writer that writes in place.
inline std::string GeoTiffWriter()
{
    for (const KXHost::DriverEntry& d : KXHost::WritableDrivers())
        if (d.write == KXHost::DriverWrite::Direct)
            return d.name;
    return "";
}

} // namespace KXTestSupport
