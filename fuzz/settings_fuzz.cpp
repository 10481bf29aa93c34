// libFuzzer target for the settings key file: the input is the text of a file, searched for the
// values the system reads; the file itself also goes through the reader that checks its kind.

#include "host/utility/Settings.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
std::string g_file;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/kx_settings_fuzz_XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    g_file = std::string(folder) + "/raster.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char16_t* name : {u"LogFile", u"DataCodec", u"Charset", u"ColourPaletteDir"})
    {
        (void)KXHost::FindSettingInText(text, KXHost::kRasterKeyPath, name);
        (void)KXHost::FindSettingInText(text, KXHost::kPreferencesKeyPath, name);
    }
    FILE* f = std::fopen(g_file.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string read;
    if (!KXHost::ReadSettingsFile(g_file, read) || read != text)
        std::abort(); // a small regular file is always read whole
    (void)KXHost::ReadSettingFrom({g_file}, KXHost::kPreferencesKeyPath, u"DataCodec");
    ::unlink(g_file.c_str());
    return 0;
}
