/*
 * Compresses and decompresses single in-memory blocks with zlib, raw LZMA1 or LZ4, after mapping a
 * numeric codec to one of these families. In the block calls, targetSize carries the room in the
 * target buffer on entry, the bytes produced on success and 0 on failure. A codec outside the
 * three families counts as success and leaves the buffers and targetSize untouched, so the caller
 * has to recognise that case itself. Failures come back as false, with the reason written to the
 * log if one was given. Compression may retry at a lower level before giving up, while
 * decompression makes a single attempt. No state is kept between calls.
 */
#include "vort/compress/BlockCodec.h"

#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace VORT::Compress
{
namespace
{

constexpr int32_t KIND_ERROR = 1032;
constexpr int32_t KIND_WARNING = 520;

// Result codes of the LZMA one-call interface, which the block format's messages and result
// texts use; liblzma's own codes are mapped onto them.
constexpr int32_t LZMA_RES_OK = 0;
// These numbers are also the keys of the LZMA branch in GetCompressionResultText, so a value
// changed here must change there too, or messages will carry the wrong text.
constexpr int32_t LZMA_RES_DATA = 1;
constexpr int32_t LZMA_RES_MEM = 2;
constexpr int32_t LZMA_RES_UNSUPPORTED = 4;
constexpr int32_t LZMA_RES_PARAM = 5;
constexpr int32_t LZMA_RES_INPUT_EOF = 6;
constexpr int32_t LZMA_RES_OUTPUT_EOF = 7;
constexpr int32_t LZMA_RES_THREAD = 12;
constexpr int32_t LZMA_RES_FAIL = 11;

// A null log drops the message and nothing else: callers still learn of the failure from the
// return value.
void Log(System::CMessageLog* log, int32_t kind, const std::string& text)
{
    if (log)
        log->AddMessage(kind, -1, StringUtils::Utf8ToWide(text));
}

// Result texts come back as UTF-16 but messages are assembled as UTF-8, so the text is narrowed
// here and Log widens the finished message again.
std::string Narrow(const std::u16string& text)
{
    return StringUtils::WideToUtf8(text);
}

// The format must hold exactly one %d, since a single int is passed. snprintf cuts the result at
// 159 characters plus the terminator, so longer texts need a larger buffer.
std::string WithLevel(const char* format, int32_t level)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(level));
    return buffer;
}

// Two liblzma codes mean different things by direction, hence the decoding flag. The mapping also
// steers CompressLzma, which retries on the memory and output results but gives up at once on a
// parameter, data or general failure.
int32_t MapLzmaResult(lzma_ret ret, bool decoding)
{
    switch (ret)
    {
    case LZMA_OK:
    case LZMA_STREAM_END:
        return LZMA_RES_OK;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
        return LZMA_RES_MEM;
    case LZMA_BUF_ERROR:
        // Encoding: the output did not fit; decoding: the input ended early.
        return decoding ? LZMA_RES_INPUT_EOF : LZMA_RES_OUTPUT_EOF;
    case LZMA_DATA_ERROR:
    case LZMA_FORMAT_ERROR:
        return LZMA_RES_DATA;
    case LZMA_OPTIONS_ERROR:
        return decoding ? LZMA_RES_UNSUPPORTED : LZMA_RES_PARAM;
    case LZMA_PROG_ERROR:
        return LZMA_RES_PARAM;
    default:
        return LZMA_RES_FAIL;
    }
}

// Raw LZMA1 options for one block. The dictionary never exceeds the fixed decoding dictionary;
// a block smaller than it gets a dictionary just large enough to hold it, which cannot change
// what decodes (no match can reach further back than the block's start) and spares the match
// finder the set-up of a 16 MiB window for every small block.
bool LzmaOptions(lzma_options_lzma& options, int32_t level, uint64_t blockSize)
{
    // The preset call returns true when it does not support the level. It also fills the whole
    // structure, so the fields set below must come after it or they would be overwritten.
    if (lzma_lzma_preset(&options, static_cast<uint32_t>(level)))
        return false;
    uint64_t dictionary = LZMA_DICTIONARY_SIZE;
    if (blockSize < dictionary)
    {
        // Doubles from 4096 until the block fits: 10000 bytes give 4096, 8192, then 16384. A block
        // of exactly 16384 bytes also stops at 16384.
        dictionary = 4096;
        while (dictionary < blockSize)
            dictionary <<= 1;
    }
    options.dict_size = static_cast<uint32_t>(dictionary);
    // A raw stream has no header to record lc, lp and pb, so these values must equal the ones in
    // LzmaDecode. Changing them on one side makes existing blocks undecodable.
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.ext_flags = 0; // no end-of-payload marker: the size is known to the reader
    // All ones in both halves form the 64-bit value that liblzma reads as "size unknown".
    options.ext_size_low = UINT32_MAX;
    options.ext_size_high = UINT32_MAX;
    return true;
}

// On success targetSize becomes the number of bytes written; on failure it keeps the capacity. The
// output holds neither its properties nor its uncompressed size, so the caller has to store that
// size for LzmaDecode.
int32_t LzmaEncode(const void* source, uint64_t sourceSize, void* target, uint64_t& targetSize, int32_t level)
{
    lzma_options_lzma options;
    if (!LzmaOptions(options, level, sourceSize))
        return LZMA_RES_PARAM;
    // LZMA1EXT is used instead of plain LZMA1 because it lets ext_flags leave out the end marker.
    // The LZMA_VLI_UNKNOWN entry terminates the chain, and the chain points at the local options,
    // which must therefore outlive the encode call.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    size_t written = 0;
    lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, static_cast<const uint8_t*>(source),
                                          static_cast<size_t>(sourceSize), static_cast<uint8_t*>(target),
                                          &written, static_cast<size_t>(targetSize));
    if (ret == LZMA_OK)
        targetSize = written;
    return MapLzmaResult(ret, false);
}

// targetSize must arrive as the exact uncompressed size, not merely as a large enough buffer: a
// stream without an end marker does not say where it stops, so the decoder is told through this
// value.
int32_t LzmaDecode(const void* source, uint64_t sourceSize, void* target, uint64_t& targetSize)
{
    lzma_options_lzma options;
    // Zeroing matters for the fields not set below, such as the preset dictionary pointer, which
    // must be null for a block that was encoded without one.
    std::memset(&options, 0, sizeof options);
    // The declared dictionary is 16 MiB; the decoder's window need not be larger than the
    // block it produces, since no match can reach before the block's start. A small block then
    // does not pay for a 16 MiB window, and what decodes is the same.
    options.dict_size = static_cast<uint32_t>(std::clamp<uint64_t>(targetSize, 4096, LZMA_DICTIONARY_SIZE));
    // Must match the values chosen in LzmaOptions.
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    // A block written with an end marker decodes too, as with the one-call interface.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // Splits the 64-bit size over the two 32-bit ext_size fields.
    lzma_set_ext_size(options, targetSize);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    size_t consumed = 0;
    size_t produced = 0;
    lzma_ret ret = lzma_raw_buffer_decode(filters, nullptr, static_cast<const uint8_t*>(source), &consumed,
                                          static_cast<size_t>(sourceSize), static_cast<uint8_t*>(target),
                                          &produced, static_cast<size_t>(targetSize));
    if (ret == LZMA_OK)
        targetSize = produced;
    return MapLzmaResult(ret, true);
}

// One deflate pass; returns the zlib result of the pass (Z_STREAM_END on success).
int ZlibDeflate(const void* source, uint64_t sourceSize, void* target, uint64_t capacity, int level,
                uint64_t& produced, System::CMessageLog* log, bool& initFailed)
{
    z_stream stream;
    // Null allocator fields make zlib use its default allocation functions.
    std::memset(&stream, 0, sizeof stream);
    int ret = deflateInit(&stream, level);
    if (ret != Z_OK)
    {
        // Despite its name, the flag means "already logged, do not retry": CompressZlib then
        // returns without a second attempt or a second message.
        initFailed = true;
        Log(log, KIND_ERROR,
            "Error : Compression failed to initialise. " + Narrow(GetCompressionResultText(CODEC_ZLIB, ret)));
        return ret;
    }
    stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source));
    stream.avail_in = static_cast<uInt>(sourceSize);
    stream.next_out = static_cast<Bytef*>(target);
    // zlib counts in 32 bits. Spare capacity above UINT_MAX is simply not offered, whereas an
    // oversized source was already refused by CompressZlib, so the cast of sourceSize loses
    // nothing.
    stream.avail_out = static_cast<uInt>(std::min<uint64_t>(capacity, UINT_MAX));
    // All input is supplied at once with Z_FINISH, so Z_STREAM_END means the whole block fitted.
    // Any other result means the output is incomplete.
    ret = deflate(&stream, Z_FINISH);
    produced = stream.total_out;
    int endRet = deflateEnd(&stream);
    // deflateEnd reports a data error when it discards an unfinished stream, so its result counts
    // only after a complete pass. Otherwise a plain lack of room would look like a hard failure
    // and block the retry.
    if (ret == Z_STREAM_END && endRet != Z_OK)
    {
        Log(log, KIND_ERROR,
            "Error : Compression failed to end. " + Narrow(GetCompressionResultText(CODEC_ZLIB, endRet)));
        initFailed = true; // reported; no retry
        return endRet;
    }
    return ret;
}

// Tries the requested level and then level 1 once, rather than stepping through the levels
// between. Clearing targetSize first means every failing path already reports 0.
bool CompressZlib(const void* source, uint64_t sourceSize, void* target, uint64_t& targetSize, int32_t level,
                  System::CMessageLog* log)
{
    uint64_t capacity = targetSize;
    targetSize = 0;
    if (sourceSize > UINT_MAX)
    {
        Log(log, KIND_ERROR, "Error : Compression failed. The block is too large for the codec.");
        return false;
    }
    bool hardFailure = false;
    uint64_t produced = 0;
    if (ZlibDeflate(source, sourceSize, target, capacity, level, produced, log, hardFailure) == Z_STREAM_END)
    {
        targetSize = produced;
        return true;
    }
    if (hardFailure)
        return false;
    // A request for level 1 has just failed at that very level, so repeating it would be
    // pointless. Level 0 does get the retry, because it stores data without compressing it and
    // level 1 may produce less.
    if (level != 1)
    {
        if (ZlibDeflate(source, sourceSize, target, capacity, 1, produced, log, hardFailure) == Z_STREAM_END)
        {
            targetSize = produced;
            return true;
        }
        if (hardFailure)
            return false;
    }
    Log(log, KIND_ERROR, "Error : Compression failed.");
    return false;
}

// Steps down one level at a time while the failure is one that a lower level might avoid. Starting
// at 5 with the output never fitting, it tries 5, 4, 3, 2, 1 and 0, logging five warnings and then
// one error. The level must already be clamped to 0 through 9.
bool CompressLzma(const void* source, uint64_t sourceSize, void* target, uint64_t& targetSize, int32_t level,
                  System::CMessageLog* log)
{
    const uint64_t capacity = targetSize;
    for (int32_t current = level;; --current)
    {
        // targetSize is both capacity and result, so each attempt starts again from the full
        // buffer.
        targetSize = capacity;
        int32_t result = LzmaEncode(source, sourceSize, target, targetSize, current);
        if (result == LZMA_RES_OK)
            return true;
        targetSize = capacity;
        // The cases that can be retried set both texts and the others return inside the switch, so
        // neither pointer is null after it. A new retryable case must set both.
        const char* warning = nullptr;
        const char* error = nullptr;
        switch (result)
        {
        case LZMA_RES_MEM:
            warning = "Warning : Compression at level %d failed due to a failed memory allocation.";
            error = "Error : Compression failed due to a failed memory allocation.";
            break;
        case LZMA_RES_OUTPUT_EOF:
            warning = "Warning : Compression at level %d failed due to a buffer overrun.";
            error = "Error : Compression failed due to a buffer overrun.";
            break;
        case LZMA_RES_THREAD:
            warning = "Warning : Compression at level %d failed due to thread issue.";
            error = "Error : Compression failed due to a thread issue.";
            break;
        case LZMA_RES_PARAM:
            Log(log, KIND_ERROR, "Error : Compression failed due to a parameter error.");
            targetSize = 0;
            return false;
        default:
            Log(log, KIND_ERROR,
                "Error : Compression failed. " + Narrow(GetCompressionResultText(CODEC_LZMA, result)));
            targetSize = 0;
            return false;
        }
        // Level 0 is the last attempt, which ends the loop. Only the warning text takes the level;
        // the error text is logged as it stands.
        if (current >= 1)
        {
            Log(log, KIND_WARNING, WithLevel(warning, current));
            continue;
        }
        Log(log, KIND_ERROR, error);
        targetSize = 0;
        return false;
    }
}

} // namespace

// The numbers follow no usable range: 605 is LZMA and 607 is LZ4, but 606 is unlisted and gives
// None. A new codec has to be added here, or CompressBlock and DecompressBlock will report success
// without doing anything.
CodecFamily GetCodecFamily(int32_t codec)
{
    switch (codec)
    {
    case 0:
    case 104:
    case 404:
    case 604:
    case 804:
    case 1017:
    case 1019:
        return CodecFamily::Zlib;
    case 1:
    case 105:
    case 405:
    case 605:
    case 1022:
        return CodecFamily::Lzma;
    case 106:
    case 107:
    case 406:
    case 407:
    case 607:
    case 608:
        return CodecFamily::Lz4;
    default:
        return CodecFamily::None;
    }
}

// A negative level asks for the default, 3 for zlib and 5 for LZMA, and anything above 9 becomes
// 9; 0 is kept as a real level. Other codecs get the level back unchanged, and the LZ4 call takes
// none.
int32_t ClampLevel(int32_t codec, int32_t level)
{
    switch (GetCodecFamily(codec))
    {
    case CodecFamily::Zlib:
        return level < 0 ? 3 : std::min(level, 9);
    case CodecFamily::Lzma:
        return level < 0 ? 5 : std::min(level, 9);
    default:
        return level;
    }
}

// Gives the buffer size to allocate before CompressBlock. An empty block gets 2048 whatever the
// codec, since even empty input can produce some output bytes.
uint64_t GetCompressBound(uint64_t size, int32_t codec, int32_t level)
{
    if (size == 0)
        return 2048;
    switch (GetCodecFamily(codec))
    {
    case CodecFamily::Zlib:
    {
        z_stream stream;
        std::memset(&stream, 0, sizeof stream);
        // deflateBound depends on the stream's settings, so a temporary stream is opened at the
        // same clamped level that CompressBlock will use. If that fails, a flat margin of 2048 is
        // used instead.
        if (deflateInit(&stream, ClampLevel(codec, level)) != Z_OK)
            return size + 2048;
        uint64_t bound = deflateBound(&stream, static_cast<uLong>(size));
        deflateEnd(&stream);
        return bound;
    }
    case CodecFamily::Lz4:
        // LZ4's own worst-case formula in 64 bits: 1000 bytes give 1000 + 3 + 16 = 1019. A result
        // of 0 means the block is too large for LZ4, and CompressBlock refuses such a block as
        // well.
        return size <= static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE) ? size + size / 255 + 16 : 0;
    case CodecFamily::Lzma:
        // Incompressible data grows under LZMA; a third more is what the one-call interface
        // advises, so a block of any content fits at the first level tried.
        return size + size / 3 + 2048;
    default:
        return size + 2048;
    }
}

bool CompressBlock(const void* source, uint64_t sourceSize, void* target, uint64_t& targetSize, int32_t codec,
                   int32_t level, System::CMessageLog* log)
{
    const CodecFamily family = GetCodecFamily(codec);
    // This comes before the pointer checks, so with such a codec even null buffers succeed and
    // targetSize keeps its value.
    if (family == CodecFamily::None)
        return true;
    // A null source is accepted for an empty block, but a target is required even then, because
    // the codecs write a few bytes for empty input.
    if ((sourceSize > 0 && !source) || !target)
    {
        Log(log, KIND_ERROR, "Error : Compression failed due to a parameter error.");
        targetSize = 0;
        return false;
    }
    level = ClampLevel(codec, level);
    switch (family)
    {
    case CodecFamily::Lz4:
    {
        // LZ4 reports a block that does not fit as 0 bytes written: that is a failure here, so
        // that nobody stores an empty block in place of data.
        if (sourceSize > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE))
        {
            Log(log, KIND_ERROR, "Error : Compression failed. The block is too large for the codec.");
            targetSize = 0;
            return false;
        }
        // LZ4 takes int sizes. Capping the capacity at INT_MAX only hides room it could not use,
        // and the source size was checked against a limit below INT_MAX.
        int capacity = static_cast<int>(std::min<uint64_t>(targetSize, INT_MAX));
        int written = LZ4_compress_default(static_cast<const char*>(source), static_cast<char*>(target),
                                           static_cast<int>(sourceSize), capacity);
        if (written <= 0)
        {
            Log(log, KIND_ERROR, "Error : Compression failed.");
            targetSize = 0;
            return false;
        }
        targetSize = static_cast<uint64_t>(written);
        return true;
    }
    case CodecFamily::Zlib:
        return CompressZlib(source, sourceSize, target, targetSize, level, log);
    case CodecFamily::Lzma:
        return CompressLzma(source, sourceSize, target, targetSize, level, log);
    default:
        return true;
    }
}

// What targetSize must hold on entry depends on the codec. For zlib and LZ4 it is a capacity: a
// 5000-byte block with 8192 passed in succeeds and returns 5000. For LZMA it must be 5000 exactly,
// as LzmaDecode uses it as the stream's length. After a failure the target may hold partial
// output.
bool DecompressBlock(const void* source, uint64_t sourceSize, void* target, uint64_t& targetSize,
                     int32_t codec, System::CMessageLog* log)
{
    const CodecFamily family = GetCodecFamily(codec);
    if (family == CodecFamily::None)
        return true;
    // Unlike in CompressBlock, a null target is allowed when no output is expected.
    if ((sourceSize > 0 && !source) || (targetSize > 0 && !target))
    {
        Log(log, KIND_ERROR, "Error : Decompression failed. ");
        targetSize = 0;
        return false;
    }
    switch (family)
    {
    case CodecFamily::Lz4:
    {
        if (sourceSize > INT_MAX)
        {
            Log(log, KIND_ERROR, "Error : Decompression failed. ");
            targetSize = 0;
            return false;
        }
        int capacity = static_cast<int>(std::min<uint64_t>(targetSize, INT_MAX));
        int produced = LZ4_decompress_safe(static_cast<const char*>(source), static_cast<char*>(target),
                                           static_cast<int>(sourceSize), capacity);
        // Zero is a valid result here, the content of an empty block, whereas in compression it
        // signals failure. Negative values mean malformed input or a target that is too small.
        if (produced < 0)
        {
            Log(log, KIND_ERROR, "Error : Decompression failed. ");
            targetSize = 0;
            return false;
        }
        targetSize = static_cast<uint64_t>(produced);
        return true;
    }
    case CodecFamily::Zlib:
    {
        // Both sizes must fit zlib's 32-bit counters. An oversized target is refused here, not
        // capped as it is in ZlibDeflate.
        if (sourceSize > UINT_MAX || targetSize > UINT_MAX)
        {
            Log(log, KIND_ERROR, "Error : Decompression failed. The block is too large for the codec.");
            targetSize = 0;
            return false;
        }
        z_stream stream;
        std::memset(&stream, 0, sizeof stream);
        int ret = inflateInit(&stream);
        if (ret != Z_OK)
        {
            Log(log, KIND_ERROR,
                "Error : Decompression failed to initialise. " +
                    Narrow(GetCompressionResultText(codec, ret)));
            targetSize = 0;
            return false;
        }
        stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source));
        stream.avail_in = static_cast<uInt>(sourceSize);
        stream.next_out = static_cast<Bytef*>(target);
        stream.avail_out = static_cast<uInt>(targetSize);
        ret = inflate(&stream, Z_FINISH);
        uint64_t produced = stream.total_out;
        inflateEnd(&stream);
        // The whole block must decode in one call. Truncated input, too small a target or a stream
        // asking for a preset dictionary all end in something other than Z_STREAM_END, and zlib
        // returns that only once the checksum has matched.
        if (ret != Z_STREAM_END)
        {
            Log(log, KIND_ERROR,
                "Error : Decompression failed. " + Narrow(GetCompressionResultText(codec, ret)));
            targetSize = 0;
            return false;
        }
        targetSize = produced;
        return true;
    }
    case CodecFamily::Lzma:
    {
        // LzmaDecode updates targetSize only on success, so the failure branch has to clear it.
        int32_t result = LzmaDecode(source, sourceSize, target, targetSize);
        if (result != LZMA_RES_OK)
        {
            Log(log, KIND_ERROR,
                "Error : Decompression failed. " + Narrow(GetCompressionResultText(codec, result)));
            targetSize = 0;
            return false;
        }
        return true;
    }
    default:
        return true;
    }
}

// The same number means different things by family: 1 is "Success, at end" for zlib but "Data
// error" for LZMA, so the codec must be the one that produced the result. LZ4, unlisted codecs and
// unknown results give an empty string.
std::u16string GetCompressionResultText(int32_t codec, int32_t result)
{
    const char* format = nullptr;
    switch (GetCodecFamily(codec))
    {
    case CodecFamily::Zlib:
        switch (result)
        {
        case 0:
            format = "Success (%d).";
            break;
        case 1:
            format = "Success, at end (%d).";
            break;
        case 2:
            format = "Success, require dictionary (%d).";
            break;
        case -1:
            format = "Error (%d).";
            break;
        case -2:
            format = "Stream error (%d).";
            break;
        case -3:
            format = "Data error (%d).";
            break;
        case -4:
            format = "Memory error (%d).";
            break;
        case -5:
            format = "Buffer error (%d).";
            break;
        case -6:
            format = "Version error (%d).";
            break;
        default:
            break;
        }
        break;
    case CodecFamily::Lzma:
        switch (result)
        {
        case 0:
            format = "Success (%d).";
            break;
        case 1:
            format = "Data error (%d).";
            break;
        case 2:
            format = "Memory error (%d).";
            break;
        case 3:
            format = "Checksum error (%d).";
            break;
        case 4:
            format = "Unsupported properties error (%d).";
            break;
        case 5:
            format = "Parameter error (%d).";
            break;
        case 6:
            format = "Input buffer error (%d).";
            break;
        case 7:
            format = "Output buffer error (%d).";
            break;
        case 8:
            format = "Read error (%d).";
            break;
        case 9:
            format = "Write error (%d).";
            break;
        case 10:
            format = "Progress error (%d).";
            break;
        case 11:
            format = "Failure error (%d).";
            break;
        case 12:
            format = "Thread error (%d).";
            break;
        case 16:
            format = "Archive error (%d).";
            break;
        case 17:
            format = "No archive error (%d).";
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    if (!format)
        return std::u16string();
    // Each format has one %d for the result itself, so zlib's -5 becomes "Buffer error (-5).".
    return StringUtils::Utf8ToWide(WithLevel(format, result));
}

} // namespace VORT::Compress
