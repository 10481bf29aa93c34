#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "tools/kxraster/Operations.h"

namespace
{
std::string RunTool(const std::string& args, int& status)
{
    std::string out;
    FILE* p = popen((std::string(KX_BIN_DIR) + "/kxraster " + args + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    status = pclose(p);
    return out;
}
} // namespace

TEST(KXRasterTool, HelpListsEveryProductOperation)
{
    int status = -1;
    std::string out = RunTool("--help", status);
    EXPECT_EQ(status, 0);
    int processing = 0, analysis = 0;
    for (const auto& op : KXRasterTool::kOperations)
    {
        EXPECT_NE(out.find(std::string("  ") + op.name + " "), std::string::npos) << op.name;
        (op.product == KXRasterTool::Product::Processing ? processing : analysis)++;
    }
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
