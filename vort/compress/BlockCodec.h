#pragma once
// One-call compression and decompression of a block of bytes, dispatched by codec id over
// zlib (deflate with zlib header), raw LZMA1 (no property header stored) and LZ4 blocks.

#include <cstdint>
#include <string>

namespace VORT::System
{
class CMessageLog;
}

namespace VORT::Compress
{

// Codec ids the compound file maps its compression byte to.
inline constexpr int32_t CODEC_ZLIB = 104;
inline constexpr int32_t CODEC_LZMA = 105;
inline constexpr int32_t CODEC_LZ4 = 106;

enum class CodecFamily
{
    None,
    Zlib,
    Lzma,
    Lz4
};

// The family a codec id belongs to; None for ids that name no codec.
CodecFamily GetCodecFamily(int32_t codec);

// The dictionary every LZMA block is decoded with (and that compression never exceeds), and
// the fixed property byte lc 3, lp 0, pb 2.
inline constexpr uint32_t LZMA_DICTIONARY_SIZE = 0x01000000;
inline constexpr uint8_t LZMA_PROPERTY_BYTE = 0x5D;

// The output buffer size that compressing size bytes with this codec needs (0 when the block
// is too large for the codec).
uint64_t GetCompressBound(uint64_t size, int32_t codec, int32_t level);

// Compresses sourceSize bytes of source into target. targetSize holds the target's capacity on
// entry and the compressed size on return (0 on failure). A block that cannot be compressed
// into the capacity is a failure for every codec. Messages go to log when it is not null.
// An id that names no codec does nothing and succeeds (targetSize keeps the capacity).
bool CompressBlock(const void* source, uint64_t sourceSize, void* target, uint64_t& targetSize, int32_t codec,
                   int32_t level, System::CMessageLog* log);

// Decompresses sourceSize bytes of source into target. targetSize holds the target's capacity
// on entry (for LZMA the exact decompressed size, which the stored block does not carry) and
// the number of bytes produced on return. Malformed or truncated input fails.
bool DecompressBlock(const void* source, uint64_t sourceSize, void* target, uint64_t& targetSize,
                     int32_t codec, System::CMessageLog* log);

// The text of a zlib or LZMA result code ("Data error (-3)."); empty for other codecs.
std::u16string GetCompressionResultText(int32_t codec, int32_t result);

// Level clamping of the codec: negative levels take the codec's default.
int32_t ClampLevel(int32_t codec, int32_t level);

} // namespace VORT::Compress
