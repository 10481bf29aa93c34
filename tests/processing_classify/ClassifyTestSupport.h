// The fixtures and the numpy reference of the classify tests (classify_reference.py), and the
// tool they run.
#pragma once

#include <string>

#include "../processing/ProcessingTestSupport.h"
#include "tests/support/PythonWorker.h"

namespace classifytest
{
inline const std::string kTool = std::string(KX_BIN_DIR) + "/kxraster";
inline const std::string kScript =
    std::string(KX_SOURCE_DIR) + "/tests/processing_classify/classify_reference.py";

// The rasters the reference makes, once per test program.
inline const ptest::TempDir& Fixtures()
{
    static ptest::TempDir dir;
    static bool made = false;
    if (!made)
    {
        int status = -1;
        KXTestSupport::PythonScriptOutput(kScript, "make '" + dir.path.string() + "'", &status);
        made = status == 0;
    }
    return dir;
}

// What the reference prints for the arguments (a command line's words, quoted as the shell takes
// them).
inline std::string Reference(const std::string& args)
{
    return KXTestSupport::PythonScriptOutput(kScript, args);
}

// The exit status of `kxraster <args> --quiet`.
inline int Kx(const std::string& args)
{
    return ptest::RunCommand(kTool + " " + args + " --quiet");
}
} // namespace classifytest
