// libFuzzer target for ZIP member streams: the input is taken as the bytes of an archive, which
// is written to a scratch folder; its members are listed and read (into memory and straight from
// the archive), then one member is updated and a new one added, as the stream classes do.

#include "vort/file/FilePath.h"
#include "vort/file/ZipFileStream.h"
#include "vort/system/StringUtils.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using VORT::File::CFilePath;
using VORT::File::CZipFileStream;
using VORT::File::ZipMemberInfo;

namespace
{
std::string g_folder;

// Members claiming more than this are not read: the fuzzer's memory limit is no finding.
constexpr int32_t kMaxMemberBytes = 4 << 20;

void ReadMember(const std::u16string& path, uint32_t mode)
{
    CZipFileStream s;
    if (!s.Do_Open(path, mode))
        return;
    std::vector<char> buffer(4096);
    for (int i = 0; i < 1024 && s.Read(buffer.data(), buffer.size()) > 0; ++i)
    {
    }
    s.Do_Close(false);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/kx_zip_fuzz_XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    g_folder = folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string archive = g_folder + "/a.zip";
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const std::u16string wide = VORT::File::FromNativePath(archive);

    std::vector<ZipMemberInfo> members;
    if (VORT::File::ListZipMembers(CFilePath(wide, false), members))
    {
        int read = 0;
        for (const ZipMemberInfo& m : members)
        {
            if (m.IsFolder() || m.uncompressedSize < 0 || m.uncompressedSize > kMaxMemberBytes ||
                m.compressedSize < 0 || m.compressedSize > kMaxMemberBytes || ++read > 4)
                continue;
            const std::u16string path = wide + u"/" + m.name;
            ReadMember(path, 0x1);
            ReadMember(path, 0x10000001);
        }
        // Update the first small member: the other entries are copied with their extra fields.
        for (const ZipMemberInfo& m : members)
        {
            if (m.IsFolder() || m.uncompressedSize < 0 || m.uncompressedSize > kMaxMemberBytes ||
                m.compressedSize < 0 || m.compressedSize > kMaxMemberBytes)
                continue;
            CZipFileStream s;
            if (s.Do_Open(wide + u"/" + m.name, 0x3))
            {
                s.Write("fz", 2);
                s.Do_Close(false);
            }
            break;
        }
    }
    {
        CZipFileStream s;
        if (s.Do_Open(wide + u"/fuzz_new.txt", 0x40))
        {
            s.Do_SetLength(3);
            s.Write("new", 3);
            s.Do_Close(false);
        }
    }
    ::unlink(archive.c_str());
    return 0;
}
