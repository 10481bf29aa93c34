#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "tools/kxraster/Operations.h"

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
void PrintHelp(std::FILE* out)
{
    using namespace KXRasterTool;
    std::fprintf(out, "usage: kxraster <operation> [arguments]\n"
                      "       kxraster --help\n\n"
                      "Runs one operation of the raster processing or analysis product and prints its\n"
                      "result code and text.\n");
    for (Product product : {Product::Processing, Product::Analysis})
    {
        std::fprintf(out, "\n%s operations:\n", product == Product::Processing ? "Processing" : "Analysis");
        for (const OperationEntry& op : kOperations)
            if (op.product == product)
                std::fprintf(out, "  %-22s %s\n", op.name, op.summary);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
    {
        PrintHelp(stdout);
        return 0;
    }
    const KXRasterTool::OperationEntry* op = KXRasterTool::FindOperation(argv[1]);
    if (!op)
    {
        std::fprintf(stderr, "kxraster: unknown operation '%s'\n\n", argv[1]);
        PrintHelp(stderr);
        return 2;
    }
    std::fprintf(stderr, "kxraster: the operation %s is not available in this build yet\n", op->name);
    return 2;
}
