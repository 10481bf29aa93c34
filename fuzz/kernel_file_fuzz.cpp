// libFuzzer target for the filter kernel file reader: the input is the file's text. A file the
// reader accepts must give exactly rows x columns weights.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "processing/filters/KernelFile.h"

namespace
{
std::string g_file;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/kx_kernel_file_fuzz_XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    g_file = std::string(folder) + "/kernel.txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(g_file.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    FilterKernel* kernel = nullptr;
    if (ReadFilterKernelFile(g_file.c_str(), &kernel))
    {
        if (kernel->rows < 1 || kernel->columns < 1 ||
            KernelWeights(*kernel).size() != size_t(kernel->rows) * size_t(kernel->columns))
            std::abort();
    }
    FreeFilterKernel(kernel);
    return 0;
}
