#include <gtest/gtest.h>
#include <dlfcn.h>
#include <string>

// The two shared libraries must be loadable from the binary folder with no unresolved symbols.
TEST(SharedLibraries, LoadWithNoUnresolvedSymbols)
{
    for (const char* name : {"libKXRasterOperations.so", "libKXRasterProcessing.so"})
    {
        std::string path = std::string(KX_BIN_DIR) + "/" + name;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        dlclose(handle);
    }
}
