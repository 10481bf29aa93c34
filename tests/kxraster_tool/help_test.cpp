/*
 * Runs the kxraster command as a child process and checks its help and error text against the
 * operation table in Operations.h. What counts as built is read from the product sources at test
 * time, so an operation moves from the "not available" branch to the help branch once its slot
 * body loses the KX_NOT_IMPLEMENTED marker. The tests share no state; each starts the tool afresh
 * through RunTool.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/CommandOutput.h"
#include "tests/support/ToolRuns.h"
#include "tools/kxraster/Operations.h"

namespace
{
std::string RunTool(const std::string& args, int& status)
{
    // Folding stderr into stdout lets the tests match error messages as well as normal output.
    return KXTestSupport::CommandOutput(KXTestSupport::ToolPath() + " " + args + " 2>&1", &status);
}

// The operations whose product slot runs them: every slot of the two products whose body does
// not answer "not part of this build".
std::set<std::string> BuiltOperations()
{
    std::set<std::string> built;
    for (const char* file : {"processing/KXRasterProcessing.cpp", "processing/KXRasterAnalysis.cpp"})
    {
        std::ifstream in(std::string(KX_SOURCE_DIR) + "/" + file);
        EXPECT_TRUE(in) << file;
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        // The leading newline restricts matches to definitions whose return type starts a line;
        // capture 1 is the method name, which must equal the table's op.name.
        const std::regex slot(R"(\nunsigned\s+C\w+::(\w+)\()");
        for (auto it = std::sregex_iterator(source.begin(), source.end(), slot); it != std::sregex_iterator();
             ++it)
        {
            const size_t begin = size_t(it->position(0));
            // A body ends at the first closing brace alone in column zero, so indented inner
            // braces do not cut it short.
            const size_t end = source.find("\n}\n", begin);
            if (source.substr(begin, end - begin).find("KX_NOT_IMPLEMENTED") == std::string::npos)
                built.insert((*it)[1]);
        }
    }
    return built;
}
} // namespace

// Every operation that the products run reaches its subcommand under its own name (filters and
// the second export version included), and its help exits 0; one still to come says so.
TEST(KXRasterTool, EveryBuiltOperationNameReachesItsSubcommand)
{
    const std::set<std::string> built = BuiltOperations();
    // Guards against a pattern that stops matching, which would leave the set nearly empty.
    EXPECT_GE(built.size(), 20u);
    for (const auto& op : KXRasterTool::kOperations)
    {
        SCOPED_TRACE(op.name);
        int status = -1;
        const std::string out = RunTool(std::string(op.name) + " --help", status);
        if (built.count(op.name))
        {
            EXPECT_EQ(status, 0) << out;
            // Searching backwards from position 0 can only match at the start, making this a
            // prefix test.
            EXPECT_EQ(out.rfind("usage: kxraster ", 0), 0u) << out;
        }
        else
        {
            EXPECT_NE(status, 0);
            EXPECT_NE(out.find("not available in this build"), std::string::npos) << out;
        }
    }
}

TEST(KXRasterTool, HelpListsEveryProductOperation)
{
    int status = -1;
    std::string out = RunTool("--help", status);
    EXPECT_EQ(status, 0);
    int processing = 0, analysis = 0;
    for (const auto& op : KXRasterTool::kOperations)
    {
        // The surrounding spaces stop a name from matching inside a longer one.
        EXPECT_NE(out.find(std::string("  ") + op.name + " "), std::string::npos) << op.name;
        (op.product == KXRasterTool::Product::Processing ? processing : analysis)++;
    }
    // Exact totals, so adding or removing a table entry means updating these numbers.
    EXPECT_EQ(processing, 25);
    EXPECT_EQ(analysis, 11);
    EXPECT_NE(out.find("Processing operations:"), std::string::npos);
    EXPECT_NE(out.find("Analysis operations:"), std::string::npos);
}

TEST(KXRasterTool, UnknownOperationIsRefused)
{
    int status = -1;
    std::string out = RunTool("NoSuchOperation", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("unknown operation"), std::string::npos);
}
