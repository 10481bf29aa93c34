#include "host/framework/TabDriver.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include <cpl_string.h>

#include "host/framework/FailFastFiles.h"

namespace Tarno
{

GDALDriverH GetTabDriver()
{
    // A function's static, not std::call_once: an exception out of GDAL's registration (memory that
    // ran out) reaches the caller instead of aborting inside the C library's pthread_once.
    static const GDALDriverH driver = []() -> GDALDriverH
    {
        GDALAllRegister();
        InstallFailFastLocalFiles();
        for (int i = 0; i < GDALGetDriverCount(); ++i)
        {
            GDALDriverH candidate = GDALGetDriver(i);
            if (!GDALGetMetadataItem(candidate, GDAL_DCAP_VECTOR, nullptr))
                continue;
            const char* extensions = GDALGetMetadataItem(candidate, GDAL_DMD_EXTENSIONS, nullptr);
            if (!extensions)
                extensions = GDALGetMetadataItem(candidate, GDAL_DMD_EXTENSION, nullptr);
            if (!extensions)
                continue;
            char** list = CSLTokenizeString2(extensions, " ", 0);
            bool found = false;
            for (char** item = list; item && *item; ++item)
                if (EQUAL(*item, "tab"))
                    found = true;
            CSLDestroy(list);
            if (found)
                return candidate;
        }
        return nullptr;
    }();
    return driver;
}

std::string GetTabStyleIdPrefix()
{
    // Every style of every row is written with it: worked out once.
    static const std::string prefix = []
    {
        GDALDriverH driver = GetTabDriver();
        if (!driver)
            return std::string("ogr-");
        std::string name = GDALGetDriverShortName(driver);
        std::string lower;
        for (char c : name)
        {
            if (c == ' ')
                break;
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return lower + "-";
    }();
    return prefix;
}

} // namespace Tarno
