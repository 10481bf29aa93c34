/*
 * Checks block compression with zlib, LZMA and LZ4 in both directions. Sample data is packed
 * through a shared helper that sizes its buffer from the compress bound, then unpacked by the
 * library or by outside decoders: the lz4 command, Python and liblzma. Other tests fix the bounds,
 * the level clamping, the log messages and the results for buffers that are too small or blocks
 * that are damaged. The size argument works both ways throughout: it carries the capacity in and
 * the number of bytes produced out, so it has to be set again before each call.
 */
#include "vort/compress/BlockCodec.h"
#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"

#include "XcfsTestUtil.h"

#include <gtest/gtest.h>
#include <lzma.h>

using namespace VORT::Compress;
using XcfsTest::RandomBytes;
using XcfsTest::SmoothFloatSurface;

namespace
{

struct Sample
{
    const char* name;
    std::vector<uint8_t> bytes;
};

// The inputs range from highly repetitive to incompressible and include a single byte, where the
// packed block may be larger than its content.
std::vector<Sample> Samples()
{
    std::vector<Sample> samples;
    samples.push_back({"smooth", SmoothFloatSurface(200000)});
    samples.push_back({"random", RandomBytes(150001)});
    samples.push_back({"zeros", std::vector<uint8_t>(70000, 0)});
    samples.push_back({"one", std::vector<uint8_t>(1, 42)});
    return samples;
}

// Packs data into a buffer of exactly the bound's size, so a bound that is too low shows up as a
// failure here. It uses EXPECT checks because gtest's ASSERT macros need a function that returns
// void; after a failure the result is an empty vector.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, int32_t codec, int32_t level,
                              VORT::System::CMessageLog* log = nullptr)
{
    uint64_t capacity = GetCompressBound(data.size(), codec, level);
    std::vector<uint8_t> out(capacity);
    uint64_t size = capacity;
    bool ok = CompressBlock(data.data(), data.size(), out.data(), size, codec, level, log);
    EXPECT_TRUE(ok);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, capacity);
    out.resize(ok ? size : 0);
    return out;
}

} // namespace

TEST(BlockCodec, RoundTripEveryCodecLevelAndSample)
{
    // Bare numbers are tried beside the named codecs, as a codec id need not be one of the three
    // constants. Levels -1 and 12 lie outside 0 to 9 and must work as well.
    for (const auto& sample : Samples())
        for (int32_t codec : {CODEC_ZLIB, CODEC_LZMA, CODEC_LZ4, 0, 1, 107})
            for (int32_t level : {-1, 0, 1, 5, 9, 12})
            {
                SCOPED_TRACE(std::string(sample.name) + " codec " + std::to_string(codec) + " level " +
                             std::to_string(level));
                VORT::System::CMessageLog log;
                auto packed = Compress(sample.bytes, codec, level, &log);
                std::vector<uint8_t> back(sample.bytes.size());
                // Decompression gets no spare room: the capacity is exactly the original size.
                uint64_t produced = back.size();
                ASSERT_TRUE(
                    DecompressBlock(packed.data(), packed.size(), back.data(), produced, codec, &log));
                EXPECT_EQ(produced, sample.bytes.size());
                EXPECT_EQ(back, sample.bytes);
            }
}

TEST(BlockCodec, BoundsAndLevels)
{
    for (int32_t codec : {CODEC_ZLIB, CODEC_LZMA, CODEC_LZ4, 2})
        EXPECT_EQ(GetCompressBound(0, codec, 5), 2048u);
    // LZ4's worst case is n + n/255 + 16: 1000 + 3 + 16 = 1019.
    EXPECT_EQ(GetCompressBound(1000, CODEC_LZ4, 0), 1019u);
    // An id without a codec family still gets a bound: 1000 plus the same 2048 that empty input
    // gets.
    EXPECT_EQ(GetCompressBound(1000, 2, 0), 3048u);
    // LZ4 accepts at most 0x7E000000 bytes in one block. One byte more gives a bound of 0, which
    // callers must take as "cannot be compressed" and not as a buffer size.
    EXPECT_EQ(GetCompressBound(0x7E000001ull, CODEC_LZ4, 0), 0u);
    // The LZMA bound holds incompressible data at every level: no retries, no messages.
    auto random = RandomBytes(1 << 18, 3);
    for (int32_t level = 0; level <= 9; ++level)
    {
        VORT::System::CMessageLog log;
        Compress(random, CODEC_LZMA, level, &log);
        // Every retry at a lower level logs a warning, so an empty log proves that the requested
        // level fitted at the first attempt.
        EXPECT_TRUE((log.GetCount() == 0)) << "level " << level;
    }
    // A level of -1 selects a default that depends on the codec, 3 for zlib and 5 for LZMA, while
    // levels above 9 are cut to 9.
    EXPECT_EQ(ClampLevel(CODEC_ZLIB, -1), 3);
    EXPECT_EQ(ClampLevel(CODEC_LZMA, -1), 5);
    EXPECT_EQ(ClampLevel(CODEC_ZLIB, 12), 9);
    EXPECT_EQ(ClampLevel(CODEC_LZMA, 12), 9);
}

TEST(BlockCodec, ZlibOutputEqualsPythonZlib)
{
    auto dir = XcfsTest::ScratchDir("zlib");
    auto data = SmoothFloatSurface(300000);
    XcfsTest::WriteFile(dir / "in.bin", data);
    // Level -1 clamps to 3 and 12 to 9; Python is given the clamped level.
    const std::pair<int, int> levels[] = {{1, 1}, {5, 5}, {9, 9}, {-1, 3}, {12, 9}};
    for (auto [ours, python] : levels)
    {
        std::string out = (dir / ("py" + std::to_string(python) + ".bin")).string();
        std::string cmd = "/usr/bin/python3 -c \"import zlib,sys; d=open(sys.argv[1],'rb').read(); "
                          "open(sys.argv[2],'wb').write(zlib.compress(d," +
                          std::to_string(python) + "))\" " + (dir / "in.bin").string() + " " + out;
        ASSERT_EQ(XcfsTest::Run(cmd), 0);
        // The deflate format allows many valid encodings of the same data, so equal bytes require
        // the same compressor behaviour and settings, not just a readable stream.
        EXPECT_EQ(Compress(data, CODEC_ZLIB, ours), XcfsTest::ReadFile(out)) << "level " << ours;
    }
    std::filesystem::remove_all(dir);
}

TEST(BlockCodec, Lz4BlocksDecodeWithTheLz4Command)
{
    auto dir = XcfsTest::ScratchDir("lz4");
    for (const auto& sample : Samples())
    {
        // A legacy block holds up to 8 MiB of content, so each sample fits into a single one.
        auto packed = Compress(sample.bytes, CODEC_LZ4, 0);
        // The legacy frame of the lz4 command is a magic number followed by raw blocks, each
        // behind its little-endian compressed size.
        std::vector<uint8_t> frame = {0x02, 0x21, 0x4C, 0x18};
        uint32_t size = static_cast<uint32_t>(packed.size());
        // The lowest byte goes first: a size of 300, or 0x12C, is stored as 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            frame.push_back(static_cast<uint8_t>(size >> (8 * i)));
        frame.insert(frame.end(), packed.begin(), packed.end());
        XcfsTest::WriteFile(dir / "block.lz4", frame);
        ASSERT_EQ(
            XcfsTest::Run("lz4 -d -q -f " + (dir / "block.lz4").string() + " " + (dir / "out.bin").string()),
            0);
        EXPECT_EQ(XcfsTest::ReadFile(dir / "out.bin"), sample.bytes) << sample.name;
    }
    std::filesystem::remove_all(dir);
}

TEST(BlockCodec, LzmaBlocksDecodeWithFixedPropertiesElsewhere)
{
    auto dir = XcfsTest::ScratchDir("lzma");
    auto data = SmoothFloatSurface(400000);
    XcfsTest::WriteFile(dir / "expected.bin", data);
    for (int32_t level : {0, 5, 9})
    {
        auto packed = Compress(data, CODEC_LZMA, level);
        // Python's raw LZMA1 decoder with lc 3, lp 0, pb 2 and a 16 MiB dictionary. The block has
        // no end marker, so a reader that is not told the size may decode past it: only the
        // first bytes, as many as the block holds, are compared.
        XcfsTest::WriteFile(dir / "block.lzma", packed);
        std::string cmd = "/usr/bin/python3 -c \"import lzma,sys; "
                          "f=[{'id':lzma.FILTER_LZMA1,'dict_size':1<<24,'lc':3,'lp':0,'pb':2}]; "
                          "d=lzma.LZMADecompressor(format=lzma.FORMAT_RAW,filters=f).decompress("
                          "open(sys.argv[1],'rb').read()); "
                          "e=open(sys.argv[2],'rb').read(); sys.exit(0 if d[:len(e)]==e else 3)\" " +
                          (dir / "block.lzma").string() + " " + (dir / "expected.bin").string();
        // The script exits with 3 when the decoded start differs from the expected file; an
        // exception in the decoder gives a nonzero status as well.
        EXPECT_EQ(XcfsTest::Run(cmd), 0) << "level " << level;

        // liblzma given the five fixed property bytes 5D 00 00 00 01.
        const uint8_t props[5] = {0x5D, 0x00, 0x00, 0x00, 0x01};
        lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
        // With no allocator given, liblzma allocates the options with malloc, so they are released
        // with free at the end of the pass.
        ASSERT_EQ(lzma_properties_decode(&filter, nullptr, props, 5), LZMA_OK);
        auto* options = static_cast<lzma_options_lzma*>(filter.options);
        EXPECT_EQ(options->dict_size, 1u << 24);
        // The stored block carries no end marker: the reader supplies the size.
        filter.id = LZMA_FILTER_LZMA1EXT;
        options->ext_flags = 0;
        lzma_set_ext_size(*options, data.size());
        // liblzma finds the end of a filter chain by the LZMA_VLI_UNKNOWN entry, so the array
        // needs this second element.
        lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
        std::vector<uint8_t> back(data.size());
        size_t inPos = 0, outPos = 0;
        EXPECT_EQ(lzma_raw_buffer_decode(filters, nullptr, packed.data(), &inPos, packed.size(), back.data(),
                                         &outPos, back.size()),
                  LZMA_OK);
        EXPECT_EQ(back, data);
        free(filter.options);
    }
    std::filesystem::remove_all(dir);
}

TEST(BlockCodec, LzmaRetriesLowerLevelsThenFails)
{
    // 5000 random bytes cannot shrink to 100 at any level, so every attempt overruns the buffer.
    auto data = RandomBytes(5000);
    std::vector<uint8_t> out(100);
    uint64_t size = out.size();
    VORT::System::CMessageLog log;
    EXPECT_FALSE(CompressBlock(data.data(), data.size(), out.data(), size, CODEC_LZMA, 9, &log));
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(log.GetCount(), 10u);
    // The warnings count down from the requested level: entry 0 names level 9 and entry 8 names
    // level 1. The tenth entry is the final error.
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(log.GetItem(i)->GetKind(), 520);
        EXPECT_EQ(log.GetItem(i)->GetText(), u"Warning : Compression at level " +
                                                 VORT::StringUtils::Utf8ToWide(std::to_string(9 - i)) +
                                                 u" failed due to a buffer overrun.");
    }
    EXPECT_EQ(log.GetItem(9)->GetKind(), 1032);
    EXPECT_EQ(log.GetItem(9)->GetText(), u"Error : Compression failed due to a buffer overrun.");
}

TEST(BlockCodec, FailuresAreReportedForEveryCodec)
{
    auto data = RandomBytes(20000);
    for (int32_t codec : {CODEC_ZLIB, CODEC_LZMA, CODEC_LZ4})
    {
        SCOPED_TRACE(codec);
        // Output that does not fit: a failure with size 0, never a silent empty block.
        std::vector<uint8_t> small(64);
        // The capacity of 64 goes in and must come back as 0, so a caller that looks only at the
        // size does not take the partial output for a block.
        uint64_t size = small.size();
        VORT::System::CMessageLog log;
        EXPECT_FALSE(CompressBlock(data.data(), data.size(), small.data(), size, codec, 5, &log));
        EXPECT_EQ(size, 0u);
        EXPECT_FALSE((log.GetCount() == 0));

        auto packed = Compress(data, codec, 5);
        std::vector<uint8_t> back(data.size());
        // A truncated block fails.
        uint64_t produced = back.size();
        VORT::System::CMessageLog log2;
        EXPECT_FALSE(DecompressBlock(packed.data(), packed.size() / 2, back.data(), produced, codec, &log2));
        EXPECT_FALSE((log2.GetCount() == 0));
        // A target shorter than the content fails.
        produced = back.size() - 1;
        EXPECT_FALSE(DecompressBlock(packed.data(), packed.size(), back.data(), produced, codec, nullptr));
        // Garbage fails, without touching memory outside the buffers.
        auto garbage = RandomBytes(1000, 99);
        produced = back.size();
        EXPECT_FALSE(DecompressBlock(garbage.data(), garbage.size(), back.data(), produced, codec, nullptr));
    }
}

TEST(BlockCodec, UnknownCodecDoesNothingAndResultTexts)
{
    uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
    uint64_t size = 4;
    // For an id without a codec the call succeeds but copies nothing: the size stays 4 and the
    // output keeps its zeros. A true result alone therefore does not mean that the output was
    // filled.
    EXPECT_TRUE(CompressBlock(in, 4, out, size, 2, 5, nullptr));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(out[0], 0);
    // Result codes are read per codec, since zlib and LZMA number their errors differently.
    EXPECT_EQ(GetCompressionResultText(CODEC_ZLIB, -3), u"Data error (-3).");
    EXPECT_EQ(GetCompressionResultText(CODEC_LZMA, 7), u"Output buffer error (7).");
    EXPECT_EQ(GetCompressionResultText(CODEC_LZMA, 13), u"");
    EXPECT_EQ(GetCompressionResultText(CODEC_LZ4, 0), u"");
    // Several numeric ids can belong to one family, and an id that is not recognised falls back to
    // None.
    EXPECT_EQ(GetCodecFamily(1019), CodecFamily::Zlib);
    EXPECT_EQ(GetCodecFamily(1022), CodecFamily::Lzma);
    EXPECT_EQ(GetCodecFamily(608), CodecFamily::Lz4);
    EXPECT_EQ(GetCodecFamily(2), CodecFamily::None);
}
