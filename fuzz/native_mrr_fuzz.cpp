// libFuzzer target for the native raster container (.mrr): the input is taken as the bytes of a
// file, opened for reading, and every field's description, class table and (up to a bound) tiles
// are read. A damaged file must be refused with a code, never crash or read out of bounds.
// LLVMFuzzerInitialize writes small valid containers into $MRR_FUZZ_SEEDS when it is set.

#include "host/rasterops/native/NativeContainer.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace KXHost::Native;

namespace
{

// Fixed on the first call, so each input replaces the last one's file, while the process id
// separates parallel runs.
std::string ScratchFile()
{
    static const std::string path = "/tmp/kx_mrr_fuzz_" + std::to_string(::getpid()) + ".mrr";
    return path;
}

// Builds a directory, creates the container from it and stores a few tiles. When Create fails it
// returns without a report, and that seed is simply absent.
void WriteSeed(const std::string& folder, const char* name, TileCodec codec, bool twoFields)
{
    NativeDirectory d;
    d.title = u"seed";
    d.clause = u"CoordSys Earth Projection 1, 104";
    NativeField f;
    f.name = u"Heights";
    f.codec = codec;
    // Neither side of the 40 by 20 grid is a multiple of 16, so the full-size level needs 3 by 2
    // tiles, with partly filled ones at the right and in the last row.
    f.tileWidth = f.tileHeight = 16;
    f.columns = 40;
    f.rows = 20;
    f.levelCount = 2;
    f.bands.push_back({u"Height", 51, 6, 4, -1, 1, -9999.0});
    d.fields.push_back(f);
    if (twoFields)
    {
        // Starts as a copy, so the codec, tile size and grid carry over and only the differences
        // are set.
        NativeField c = f;
        c.fieldType = 0;
        c.mask = 1;
        c.levelCount = 1;
        c.bands = {{u"Index", 31, 2, 2, -1, 0, 0.0}};
        c.classTable.name = u"classes";
        c.classTable.columns = {{u"Value", 0, 31}, {u"Label", 3, 82}};
        // Each cell repeats its column's type code, 31 or 82, ahead of its bytes. The two labels
        // differ in length, one byte and two.
        c.classTable.records = {{{31, {1, 0}}, {82, {'A'}}}, {{31, {2, 0}}, {82, {'B', 'C'}}}};
        d.fields.push_back(c);
    }
    const std::string path = folder + "/" + name;
    std::remove(path.c_str());
    std::unique_ptr<CNativeContainer> container;
    if (CNativeContainer::Create(path, d, container) != 0)
        return;
    // 1024 bytes hold 256 four-byte floats, one for each cell of a 16 by 16 tile. The values swing
    // between 90 and 110.
    std::vector<uint8_t> tile(16 * 16 * 4);
    for (size_t i = 0; i < tile.size() / 4; ++i)
    {
        const float v = static_cast<float>(100 + 10 * std::sin(i / 7.0));
        std::memcpy(&tile[4 * i], &v, 4);
    }
    // Two writes cannot cover the field's six full-size tiles, so the seed also has tiles that
    // were never written.
    container->WriteTile(0, 0, 0, 1, 0, tile.data());
    container->WriteTile(0, 1, 0, 0, 0, tile.data());
    if (twoFields)
    {
        container->WriteTile(1, 0, 0, 2, 1, tile.data());
        container->WriteTile(1, 0, 1, 2, 1, tile.data());
    }
    container->Close(false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* folder = std::getenv("MRR_FUZZ_SEEDS"))
    {
        WriteSeed(folder, "one_zlib.mrr", TileCodec::Zlib, false);
        WriteSeed(folder, "two_lz4.mrr", TileCodec::Lz4, true);
        WriteSeed(folder, "two_lzma.mrr", TileCodec::Lzma, true);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = ScratchFile();
    {
        // The inner scope closes the stream, so all bytes are in the file before Open reads it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::unique_ptr<CNativeContainer> c;
    if (CNativeContainer::Open(path, false, c) == 0)
    {
        const NativeDirectory& d = c->Directory();
        // Counts across all fields, levels and planes, so one input costs at most 64 tile reads
        // whatever its directory declares.
        int reads = 0;
        for (uint32_t f = 0; f < d.fields.size(); ++f)
            for (uint32_t level = 0; level < d.fields[f].levelCount; ++level)
            {
                int64_t across = 0, down = 0;
                if (!c->TileCount(f, level, across, down))
                    __builtin_trap(); // a level the directory itself declares
                for (uint32_t plane = 0; plane < c->PlaneCount(f); ++plane)
                {
                    // Tested before the buffer is allocated: a plane whose tiles exceed 4 MiB is
                    // skipped, so a damaged size cannot demand a huge vector.
                    if (c->TileBytes(f, plane) > (4u << 20))
                        continue;
                    std::vector<uint8_t> tile(c->TileBytes(f, plane));
                    // The limit is repeated in the row loop because a very large row count would
                    // otherwise keep spinning after the 64th read.
                    for (int64_t row = 0; row < down && reads < 64; ++row)
                        for (int64_t column = 0; column < across && reads < 64; ++column, ++reads)
                        {
                            bool present = false;
                            // The result is ignored, since refusing a damaged tile is a valid
                            // outcome.
                            c->ReadTile(f, level, plane, column, row, tile.data(), present);
                        }
                }
            }
        c->Close(true);
    }
    std::remove(path.c_str());
    return 0;
}
