/*
 * Converts the 57-byte root header between its struct fields and its bytes at file offset 0, and
 * tests whether the stored sizes and counts can fit the file. Writing passes through Serialise,
 * where a small byte cursor orders each multi-byte field by the byte-order flag. Reading has to
 * learn that flag first, so Read decodes the single-byte fields at the front before any wider one.
 * Read checks the signature, closure flag and version but not the geometry: CheckGeometry is a
 * separate call, to be made before the numbers are used.
 */
#include "vort/algorithm/xcfs/XCFSFormat.h"

#include "vort/compress/BlockCodec.h"
#include "vort/system/FileStream.h"
#include "vort/system/MessageLog.h"

#include <cstring>

namespace VORT::Algorithm
{
namespace
{

void LogError(System::CMessageLog* log, const char16_t* text)
{
    if (log)
        log->AddMessage(1032, -1, text);
}

// Byte writer and reader of the root: multi-byte fields follow the byte-order flag.
class RootBytes
{
public:
    // Borrows the buffer and starts at byte 0. No call tests for the end, so the buffer must cover
    // every byte the calls move over.
    RootBytes(uint8_t* bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) {}

    template <typename T> void Put(T value)
    {
        for (size_t i = 0; i < sizeof(T); ++i)
        {
            // For the 16-bit value 0x1000 the big-endian shifts are 8 then 0, giving bytes 10 00;
            // the little-endian shifts are 0 then 8, giving 00 10.
            size_t shift = 8 * (m_big ? sizeof(T) - 1 - i : i);
            m_bytes[m_pos++] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> shift);
        }
    }
    template <typename T> T Get()
    {
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
        {
            size_t shift = 8 * (m_big ? sizeof(T) - 1 - i : i);
            // The byte is widened before shifting because a 64-bit field needs shifts up to 56,
            // more than a promoted int can take.
            value |= static_cast<uint64_t>(m_bytes[m_pos++]) << shift;
        }
        return static_cast<T>(value);
    }
    void PutChars(const char* chars, size_t n)
    {
        std::memcpy(m_bytes + m_pos, chars, n);
        m_pos += n;
    }
    void GetChars(char* chars, size_t n)
    {
        std::memcpy(chars, m_bytes + m_pos, n);
        m_pos += n;
    }
    void Skip(size_t n) { m_pos += n; }

private:
    uint8_t* m_bytes;
    bool m_big;
    size_t m_pos = 0;
};

} // namespace

int32_t CXCFS_MFTRecord::CodecId() const
{
    // The high four bits choose the codec and the low four are the level, so the default 0x15
    // means LZMA at level 5. A high half of 0, or of 3 and above, falls back to zlib.
    switch (compressionByte >> 4)
    {
    case 1:
        return Compress::CODEC_LZMA;
    case 2:
        return Compress::CODEC_LZ4;
    default:
        return Compress::CODEC_ZLIB;
    }
}

void CXCFS_Root::SetDefaults()
{
    std::memcpy(magic, "XCFS", 4);
    std::memcpy(tag1, "    ", 4);
    std::memcpy(tag2, "    ", 4);
    closureFlag = 0;
    byteOrder = 0;
    version = XCFS_CURRENT_VERSION;
    // A root with these defaults does not pass CheckGeometry until clusterCount has been raised to
    // at least 2.
    clusterCount = 0;
    fileTableFirstCluster = 1;
    idLimit = 0;
    freeIdCount = 0;
    chunkSize = 0x10000;
    clusterSize = 64;
    growClusters = 64;
    systemFileExponent = 10;
}

void CXCFS_Root::Serialise(uint8_t out[XCFS_ROOT_SIZE]) const
{
    RootBytes bytes(out, byteOrder != 0);
    // The literal is written rather than the magic field, so a changed field cannot alter the
    // signature. The order of the calls below is the file layout and must stay in step with Read.
    bytes.PutChars("XCFS", 4);
    bytes.PutChars(tag1, 4);
    bytes.PutChars(tag2, 4);
    bytes.Put<uint8_t>(closureFlag);
    bytes.Put<uint8_t>(byteOrder);
    bytes.Put<uint16_t>(version);
    bytes.Put<uint64_t>(clusterCount);
    bytes.Put<uint64_t>(fileTableFirstCluster);
    bytes.Put<uint64_t>(idLimit);
    bytes.Put<uint64_t>(freeIdCount);
    bytes.Put<uint32_t>(chunkSize);
    bytes.Put<uint16_t>(clusterSize);
    bytes.Put<uint16_t>(growClusters);
    bytes.Put<uint8_t>(systemFileExponent);
}

bool CXCFS_Root::Read(System::IFileStream& stream, System::CMessageLog* log)
{
    if (!stream.IsOpen())
    {
        LogError(log, u"Error : CXCFS_Root::Read() : File is not open for reading");
        return false;
    }
    uint8_t raw[XCFS_ROOT_SIZE] = {};
    uint64_t got = 0;
    if (stream.Do_Seek(0, 0) == 0)
        got = stream.Read(raw, XCFS_ROOT_SIZE);
    // A failed seek leaves got at 0 and so ends here too.
    if (got < 4 || std::memcmp(raw, "XCFS", 4) != 0)
    {
        LogError(log, u"Error : CXCFS_Root::Read() : Not a valid XCFS file");
        return false;
    }
    // Fourteen bytes reach through the byte-order flag at offset 13. The full size is tested only
    // later, so a truncated root with its closure flag set is reported as an improper shutdown.
    if (got < 14)
    {
        LogError(log, u"Error : CXCFS_Root::Read() : Not a valid XCFS file");
        return false;
    }
    RootBytes head(raw, false);
    head.GetChars(magic, 4);
    head.GetChars(tag1, 4);
    head.GetChars(tag2, 4);
    closureFlag = head.Get<uint8_t>();
    if (closureFlag != 0)
    {
        LogError(
            log,
            u"Error : CXCFS_Root::Read() : Closure flag is set indicating improper shut down. XCFS may be "
            u"corrupt.");
        return false;
    }
    // Any non-zero flag is stored as 1 and means big-endian.
    byteOrder = head.Get<uint8_t>() != 0 ? 1 : 0;
    if (got < XCFS_ROOT_SIZE)
    {
        LogError(log, u"Error : CXCFS_Root::Read() : Not a valid XCFS file");
        return false;
    }
    // A second cursor is needed because the byte order is fixed at construction; it skips the 14
    // bytes already decoded.
    RootBytes bytes(raw, byteOrder != 0);
    bytes.Skip(14);
    const uint16_t fileVersion = bytes.Get<uint16_t>();
    // The version held before the call is the highest one accepted, 0x1000 after SetDefaults. It
    // must be saved before the field takes the file's version, which stays there even when it is
    // refused.
    const uint16_t current = version;
    version = fileVersion;
    if (!IsAcceptedVersion(fileVersion, current))
    {
        LogError(log, u"Error : CXCFS_Root::Read() : XCFS file version is not supported");
        return false;
    }
    clusterCount = bytes.Get<uint64_t>();
    fileTableFirstCluster = bytes.Get<uint64_t>();
    idLimit = bytes.Get<uint64_t>();
    freeIdCount = bytes.Get<uint64_t>();
    chunkSize = bytes.Get<uint32_t>();
    clusterSize = bytes.Get<uint16_t>();
    growClusters = bytes.Get<uint16_t>();
    systemFileExponent = bytes.Get<uint8_t>();
    return true;
}

bool CXCFS_Root::Write(System::IFileStream& stream, bool bigEndian, System::CMessageLog* log)
{
    if (!stream.IsOpen())
    {
        LogError(log, u"Error : CXCFS_Root::Write() : File is not open for writing");
        return false;
    }
    // Must precede Serialise, which takes its byte order from this field.
    byteOrder = bigEndian ? 1 : 0;
    uint8_t raw[XCFS_ROOT_SIZE];
    Serialise(raw);
    if (stream.Do_Seek(0, 0) != 0 || stream.Write(raw, XCFS_ROOT_SIZE) != XCFS_ROOT_SIZE)
    {
        LogError(log, u"Error : CXCFS_Root::Write() : File is not open for writing");
        return false;
    }
    return true;
}

std::string CXCFS_Root::CheckGeometry(uint64_t fileLength) const
{
    // Tested first because clusterSize is a divisor further down.
    if (clusterSize < 64)
        return "cluster size below 64 bytes";
    if (growClusters == 0)
        return "growth of zero clusters";
    if (chunkSize == 0 || chunkSize > (1u << 30))
        return "chunk size out of range";
    // Dividing the length avoids the overflow that clusterCount * clusterSize could give. A file
    // of 6400 bytes with 64-byte clusters allows at most 100.
    if (clusterCount < 2 || clusterCount > fileLength / clusterSize)
        return "cluster count beyond the file's length";
    if (fileTableFirstCluster == 0 || fileTableFirstCluster >= clusterCount)
        return "file table outside the file";
    // Each id needs a 64-byte record, so 6400 bytes allow an idLimit of at most 100.
    if (idLimit < XCFS_FIRST_USER_ID || idLimit > fileLength / XCFS_RECORD_SIZE)
        return "id limit beyond what the file can hold";
    if (freeIdCount >= idLimit || freeIdCount > fileLength / 8)
        return "free-id count beyond the id limit";
    // The exponent sizes the system files as a power of two: creation allows at most 24, and a
    // larger stored value would shift past 64 bits when a system file is made.
    if (systemFileExponent > 24)
        return "system-file exponent out of range";
    return std::string();
}

} // namespace VORT::Algorithm
