// Block codec against direct calls of zlib, LZ4 and liblzma on the same 1 MiB blocks of
// raster-like data (a smooth Float32 surface and random bytes). Usage: bench_xcfs_codec [MiB]
#include "vort/compress/BlockCodec.h"

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace VORT::Compress;

namespace
{
// One block is 1048576 bytes, which fits the int and uInt lengths that LZ4 and zlib take.
constexpr size_t kBlock = 1 << 20;

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double Once(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of several runs (as many as fit in about half a second), so that other load on the
// machine does not decide the ratio.
double Seconds(const std::function<void()>& work)
{
    double best = Once(work);
    // The first run sets the number of repeats: 0.125 s gives 4 more, and anything above 0.5 s
    // gives none. The lower limit of 1e-6 keeps the division finite for work too short to measure,
    // and the cap of 20 bounds the total.
    const int repeats = best > 0.5 ? 0 : std::min(20, static_cast<int>(0.5 / std::max(best, 1e-6)));
    for (int i = 0; i < repeats; ++i)
        best = std::min(best, Once(work));
    return best;
}

// Starts from the liblzma preset for the level, then replaces its dictionary size with one fitted
// to the block, since a window larger than the input finds no further matches.
lzma_options_lzma DirectLzmaOptions(int level, size_t block)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, static_cast<uint32_t>(level));
    // Doubles from 4096 until the block fits, up to 16 MiB. A 1 MiB block takes eight doublings
    // and ends at exactly 1 MiB.
    uint32_t dictionary = 4096;
    while (dictionary < block && dictionary < (1u << 24))
        dictionary <<= 1;
    options.dict_size = dictionary;
    options.ext_flags = 0;
    // Both halves at their maximum form the 64-bit value that liblzma takes as an unknown size.
    options.ext_size_low = options.ext_size_high = UINT32_MAX;
    return options;
}

// family: 0 zlib, 1 LZ4, 2 LZMA.
bool DirectCompress(int family, int level, const uint8_t* in, size_t n, uint8_t* out, size_t& size)
{
    if (family == 0)
    {
        // Zeroing the stream leaves the allocator pointers null, which makes zlib use its own
        // allocation functions.
        z_stream z{};
        deflateInit(&z, level);
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(n);
        z.next_out = out;
        // On entry size is the capacity of out, on return the number of bytes written. Callers
        // have to set it again before each call.
        z.avail_out = static_cast<uInt>(size);
        // With Z_FINISH in a single call, Z_STREAM_END is returned only when the whole stream
        // fitted into the output.
        bool ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
        size = z.total_out;
        deflateEnd(&z);
        return ok;
    }
    if (family == 1)
    {
        // LZ4 returns 0 when the output does not fit, which gives size 0 and a false result. The
        // level is not used in this branch.
        int got = LZ4_compress_default(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                       static_cast<int>(n), static_cast<int>(size));
        size = static_cast<size_t>(got);
        return got > 0;
    }
    lzma_options_lzma options = DirectLzmaOptions(level, n);
    // The raw encoder writes no header, so the filter settings are not stored with the data and
    // DirectDecompress has to supply matching ones. LZMA_VLI_UNKNOWN ends the filter list.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    size_t pos = 0;
    bool ok = lzma_raw_buffer_encode(filters, nullptr, in, n, out, &pos, size) == LZMA_OK;
    size = pos;
    return ok;
}

// Here size is the exact length of the original block, not just a capacity: LZ4 is checked against
// it and the LZMA decoder is told to expect it.
bool DirectDecompress(int family, const uint8_t* in, size_t n, uint8_t* out, size_t size)
{
    if (family == 0)
    {
        uLongf length = static_cast<uLongf>(size);
        return uncompress(out, &length, in, static_cast<uLong>(n)) == Z_OK;
    }
    if (family == 1)
        return LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                   static_cast<int>(n), static_cast<int>(size)) == static_cast<int>(size);
    lzma_options_lzma options{};
    // For a 1 MiB block this is the encoder's dictionary size. For other sizes it may be smaller,
    // for example 5000 against 8192, which suffices because no match can reach back further than
    // the output itself.
    options.dict_size = static_cast<uint32_t>(std::clamp<size_t>(size, 4096, 1u << 24));
    // These values, with lp left at 0, are the ones the liblzma presets use. Changing them on one
    // side only would make the raw data undecodable.
    options.lc = 3;
    options.pb = 2;
    // An end marker is accepted although the size is given.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    size_t inPos = 0, outPos = 0;
    return lzma_raw_buffer_decode(filters, nullptr, in, &inPos, n, out, &outPos, size) == LZMA_OK;
}
} // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    // At least two blocks, so that there is one of each kind. An odd count makes the middle block
    // mixed: with 3 MiB the random bytes begin halfway through the second block.
    const size_t total = std::max<size_t>(mib, 2) << 20;
    std::vector<uint8_t> data(total);
    // First half: a smooth Float32 surface; second half: random bytes.
    for (size_t i = 0; i < total / 8; ++i)
    {
        // The index is laid out as rows of 2048 values: i = 5000 is column 904 of row 2. Each
        // value fills four bytes, so total / 8 of them cover half the buffer.
        const double x = static_cast<double>(i % 2048), y = static_cast<double>(i / 2048);
        const float v =
            static_cast<float>(500 + 80 * std::sin(x / 97.0) * std::cos(y / 61.0) + 0.003 * x * y);
        std::memcpy(&data[4 * i], &v, 4);
    }
    // The fixed seed gives the same random bytes in every run, so results can be compared between
    // runs.
    std::mt19937 engine(1);
    for (size_t i = total / 2; i < total; ++i)
        data[i] = static_cast<uint8_t>(engine());
    const size_t blocks = total / kBlock;
    // Codecs, names and the family number of the direct functions share one order; a new entry has
    // to go into the same place in each.
    const int32_t codecs[] = {CODEC_ZLIB, CODEC_LZ4, CODEC_LZMA};
    const char* names[] = {"zlib", "lz4", "lzma"};
    std::printf("%zu MiB in %zu blocks of 1 MiB\n", total >> 20, blocks);
    std::printf("%-5s %5s %12s %12s %12s %12s %8s %8s\n", "codec", "level", "codec MB/s", "direct MB/s",
                "codec dMB/s", "direct dMB/s", "c ratio", "d ratio");
    bool within = true;
    for (int family = 0; family < 3; ++family)
        for (int level : {1, 5, 9})
        {
            if (family == 1 && level != 1)
                continue; // LZ4 has no levels
            const int32_t codec = codecs[family];
            const uint64_t bound = GetCompressBound(kBlock, codec, level);
            // Every block keeps its own output buffer, because the decompression timings below
            // read what the compression runs left here. The direct calls get the same capacity as
            // the codec.
            std::vector<std::vector<uint8_t>> ours(blocks, std::vector<uint8_t>(bound)),
                direct(blocks, std::vector<uint8_t>(bound));
            std::vector<uint64_t> ourSizes(blocks);
            std::vector<size_t> directSizes(blocks);
            std::vector<uint8_t> back(kBlock);
            const double directCompress = Seconds(
                [&]
                {
                    for (size_t b = 0; b < blocks; ++b)
                    {
                        // Reset on every repeat, because the previous run replaced the capacity
                        // with the compressed size.
                        directSizes[b] = bound;
                        DirectCompress(family, level, &data[b * kBlock], kBlock, direct[b].data(),
                                       directSizes[b]);
                    }
                });
            const double ourCompress = Seconds(
                [&]
                {
                    for (size_t b = 0; b < blocks; ++b)
                    {
                        ourSizes[b] = bound;
                        CompressBlock(&data[b * kBlock], kBlock, ours[b].data(), ourSizes[b], codec, level,
                                      nullptr);
                    }
                });
            const double directDecompress = Seconds(
                [&]
                {
                    for (size_t b = 0; b < blocks; ++b)
                        DirectDecompress(family, direct[b].data(), directSizes[b], back.data(), kBlock);
                });
            // Collects the results of all repeats. One failed call or wrong length keeps it false,
            // and the content check below is then skipped.
            bool correct = true;
            const double ourDecompress = Seconds(
                [&]
                {
                    for (size_t b = 0; b < blocks; ++b)
                    {
                        uint64_t size = kBlock;
                        correct &=
                            DecompressBlock(ours[b].data(), ourSizes[b], back.data(), size, codec, nullptr) &&
                            size == kBlock;
                    }
                });
            // The output is checked outside the timed runs.
            for (size_t b = 0; b < blocks && correct; ++b)
            {
                uint64_t size = kBlock;
                correct = DecompressBlock(ours[b].data(), ourSizes[b], back.data(), size, codec, nullptr) &&
                          std::memcmp(back.data(), &data[b * kBlock], kBlock) == 0;
            }
            // Megabytes of 10^6 bytes, so 64 MiB count as 67.1 MB.
            const double mb = static_cast<double>(total) / 1e6;
            // Ratios of time, ours over direct: 1.05 means the codec took 5 % longer, and a value
            // below 1 means it was faster.
            const double cRatio = ourCompress / directCompress, dRatio = ourDecompress / directDecompress;
            std::printf("%-5s %5d %12.1f %12.1f %12.1f %12.1f %8.3f %8.3f%s\n", names[family], level,
                        mb / ourCompress, mb / directCompress, mb / ourDecompress, mb / directDecompress,
                        cRatio, dRatio, correct ? "" : "  WRONG OUTPUT");
            // A single wrong output or a ratio above the limit, in either direction and at any
            // level, turns the final verdict to no.
            within &= correct && cRatio <= 1.05 && dRatio <= 1.05;
        }
    std::printf("codec overhead within 5%%: %s\n", within ? "yes" : "no");
    return 0;
}
