// libFuzzer target for the open path of the compound file: the input is taken as the bytes of
// an XCFS file, opened for reading and writing, every sub-file read, some written, and closed.
// LLVMFuzzerInitialize writes valid seed files into $XCFS_FUZZ_SEEDS when it is set.

#include "vort/algorithm/xcfs/XCFS.h"

#include "../tests/xcfs/XcfsTestStreams.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace VORT::Algorithm;
using XcfsTest::CTestMemFile;

namespace
{

void PutSubFile(CXCFS& x, size_t bytes, uint8_t attributes, uint8_t compression)
{
    std::vector<uint8_t> data(bytes);
    // A slow wave between 80 and 120, so the values fit a byte and neighbours lie close together,
    // which gives a compressor something to work on.
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(100 + 20 * std::sin(i / 37.0));
    CStream_XCFS s(&x);
    if (!s.Open(XCFS_NONE, 0x2F))
        return;
    s.SetCompressionByte(compression);
    s.SetAttributes(attributes);
    s.Write(data.data(), data.size());
    s.Do_Close(false);
}

// Builds each archive in the memory store, then copies the stored bytes to a real file in the
// folder, which must already exist.
void WriteSeeds(const char* folder)
{
    CTestMemFile::Register();
    const struct
    {
        const char* name;
        uint32_t mode;
    } seeds[] = {{"little.xcfs", 0x43}, {"big.xcfs", 0x43 | 0x1000}};
    for (const auto& seed : seeds)
    {
        // Widened one character at a time, which is enough for these ASCII names; the result is
        // also the key into the store below.
        std::u16string name(seed.name, seed.name + std::char_traits<char>::length(seed.name));
        {
            // The inner scope destroys the archive object before its bytes are taken from the
            // store.
            CXCFS x;
            x.SetInnerStreamClass("CTestMemFile");
            x.SetCreationGeometry(64, 16, 512, 4);
            if (!x.Do_Open(name, seed.mode))
                continue;
            PutSubFile(x, 700, 0x80, 0x15);
            PutSubFile(x, 1500, 0x40, 0x05);
            PutSubFile(x, 1500, 0x40, 0x15);
            PutSubFile(x, 1300, 0x20, 0x21);
            PutSubFile(x, 900, 0x60, 0x05);
            for (int i = 0; i < 4; ++i)
                PutSubFile(x, 100, 0x80, 0x15);
            x.Do_Close(false);
        }
        std::ofstream out(std::string(folder) + "/" + seed.name, std::ios::binary);
        const auto& bytes = CTestMemFile::Store()[name];
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* folder = std::getenv("XCFS_FUZZ_SEEDS"))
        WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CTestMemFile::Register();
    const std::u16string name = u"input.xcfs";
    CTestMemFile::Store()[name].assign(data, data + size);
    {
        CXCFS x;
        x.SetInnerStreamClass("CTestMemFile");
        if (x.Do_Open(name, 0x03))
        {
            const uint64_t limit = std::min<uint64_t>(x.GetIdLimit(), 32);
            for (uint64_t id = 0; id < limit; ++id)
            {
                CStream_XCFS s(&x);
                if (!s.Open(id, 0x03))
                    continue;
                const int64_t length = s.GetLength();
                if (length < 0)
                    __builtin_trap(); // a length no sub-file can have
                // At most 1 MiB is read: a claimed length of 5,000,000 gives a buffer of 1,048,576
                // bytes, so a damaged length cannot exhaust memory.
                std::vector<uint8_t> content(static_cast<size_t>(std::min<int64_t>(length, 1 << 20)));
                s.Read(content.data(), content.size());
                // Ids 0 to 2 are only read; later ones also get 100 zero bytes written once their
                // content has been read.
                if (id >= 3)
                {
                    s.Do_Seek(0, 2);
                    const uint8_t more[100] = {};
                    s.Write(more, sizeof more);
                }
                s.Do_Close(false);
            }
            // Adds a sub-file on top of whatever state the input and the writes above have left.
            PutSubFile(x, 300, 0x40, 0x21);
            x.Do_Close(false);
        }
    }
    // Erased only after the scope above has destroyed the archive object that works on these
    // bytes.
    CTestMemFile::Store().erase(name);
    return 0;
}
