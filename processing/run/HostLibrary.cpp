#include "processing/run/HostLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "vort/file/OutputFiles.h"

std::string GetOwnModuleFolder()
{
    Dl_info info{};
    std::string path;
    if (dladdr(reinterpret_cast<void*>(&GetOwnModuleFolder), &info) != 0 && info.dli_fname && *info.dli_fname)
        path = info.dli_fname;
    // The main program may be reported by a relative name; resolve it to an absolute path.
    char resolved[PATH_MAX];
    if (path.empty() || path[0] != '/')
    {
        const char* probe = path.empty() ? "/proc/self/exe" : path.c_str();
        if (realpath(probe, resolved))
            path = resolved;
        else if (realpath("/proc/self/exe", resolved))
            path = resolved;
        else
            return std::string();
    }
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* LoadLibraryFromModuleDirectory(const char* fileName)
{
    if (!fileName || !*fileName)
        return nullptr;
    const std::string folder = GetOwnModuleFolder();
    if (folder.empty())
        return nullptr;
    const std::string full = folder + fileName;
    return dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
}

bool LoadRasterOpsFactory(const char* fileName, std::shared_ptr<IRasterOpsFactory>& out)
{
    out.reset();
    void* handle = LoadLibraryFromModuleDirectory(fileName);
    if (!handle)
        return false;
    void* symbol = dlsym(handle, "CreateRasterOPSABSFactory");
    if (!symbol)
        return false;
    // The text grids and tables this library's writers commit themselves are checked by the
    // same rule as the host's raster outputs, through the host's own check.
    if (void* admission = dlsym(handle, "KXHostAdmitOutputFiles"))
        VORT::File::SetOutputAdmission(reinterpret_cast<VORT::File::OutputAdmission>(admission));
    auto create = reinterpret_cast<CreateRasterOPSABSFactoryFn>(symbol);
    std::shared_ptr<IRasterOpsFactory> factory;
    if (!create(&factory) || !factory)
        return false;
    out = std::move(factory);
    return true;
}
