// The shared library is reached the way the products reach it: dlopen and dlsym.
#include <dlfcn.h>

#include <climits>

#include "RasterTestSupport.h"
#include "host/rasterops/HostInternal.h"

using namespace KXTest;

TEST(HostRasterOpsLibrary, ExportsTheFactoryAndWorksWhenLoaded)
{
    // This program holds a copy of the layer too, and GDAL keeps one list of drivers per process:
    // whichever copy registers the native drivers first serves them to both. This program's copy
    // goes first, so that tests after this one create through drivers whose state is their own,
    // whatever order the tests run in.
    KXHost::EnsureGdal();
    void* lib = dlopen(KX_BIN_DIR "/libKXRasterOperations.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto create = reinterpret_cast<CreateRasterOPSABSFactoryFn>(dlsym(lib, "CreateRasterOPSABSFactory"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN6KXHost9HostState8InstanceEv"), nullptr); // internals stay hidden
    {
        std::shared_ptr<IRasterOpsFactory> factory;
        ASSERT_TRUE(create(&factory));
        auto api = factory->CreateRasterOps();
        ASSERT_NE(api, nullptr);
        EXPECT_NE(api, factory->CreateRasterOps()); // a new object per call
        ScratchDir dir;
        RasterSpec s;
        MakeRaster(dir.File("in.tif"), s);
        uint32_t raster = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(dir.File("in.tif")).c_str(), &raster, 1, 0), 0);
        std::vector<std::u16string> files;
        ASSERT_EQ(api->GetRasterFileList(raster, &files), 0);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0], U16(dir.File("in.tif")));
        char16_t* colour = nullptr;
        ASSERT_EQ(api->GetColourFileName(raster, &colour), 0);
        EXPECT_EQ(std::u16string(colour), u"in_tif.ghx");
        EXPECT_EQ(api->FreeString(colour), 0);
        EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
    }
    EXPECT_FALSE(create(nullptr));
}
