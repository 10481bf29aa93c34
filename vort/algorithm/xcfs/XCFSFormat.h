#pragma once
// The on-disk records of an XCFS compound file: the root header, the 64-byte file-table record
// and the cluster run, with their byte-exact serialisation.

#include <bit>
#include <cstdint>
#include <string>

namespace VORT::System
{
class IFileStream;
class CMessageLog;
} // namespace VORT::System

namespace VORT::Algorithm
{

static_assert(std::endian::native == std::endian::little,
              "file-table records and runs are kept in memory in their little-endian file form");

// All bits set: an absent run, the end of a chain list, an unopened sub-file id.
inline constexpr uint64_t XCFS_NONE = ~uint64_t(0);

inline constexpr uint64_t XCFS_FILE_TABLE_ID = 0;
inline constexpr uint64_t XCFS_EMPTY_CLUSTERS_ID = 1;
inline constexpr uint64_t XCFS_FREE_IDS_ID = 2;
inline constexpr uint64_t XCFS_FIRST_USER_ID = 3;

inline constexpr uint16_t XCFS_CURRENT_VERSION = 0x1000;
inline constexpr size_t XCFS_ROOT_SIZE = 57;
inline constexpr size_t XCFS_RECORD_SIZE = 64;

// Attribute bits of a file-table record.
namespace XCFSAttr
{
inline constexpr uint8_t ReadOnly = 0x01;
inline constexpr uint8_t Hidden = 0x02;
inline constexpr uint8_t System = 0x04;
inline constexpr uint8_t Chunked = 0x20;
inline constexpr uint8_t Compressed = 0x40;
inline constexpr uint8_t Normal = 0x80;
} // namespace XCFSAttr

// Allocation-policy bits of a file-table record.
namespace XCFSPolicy
{
inline constexpr uint8_t SingleRun = 0x01;
inline constexpr uint8_t SizeOrdered = 0x02;
inline constexpr uint8_t FirstFit = 0x04;
inline constexpr uint8_t Backwards = 0x08;
inline constexpr uint8_t AfterChain = 0x10;
inline constexpr uint8_t BestFit = 0x20;
inline constexpr uint8_t InPlace = 0x40;
inline constexpr uint8_t User = 0x42;
inline constexpr uint8_t SystemFile = 0x51;
inline constexpr uint8_t ChainList = 0x05;
} // namespace XCFSPolicy

// An inclusive run of clusters.
struct CXCFS_ClusterLink
{
    uint64_t first = XCFS_NONE;
    uint64_t last = XCFS_NONE;

    uint64_t Length() const { return last - first + 1; }
    bool IsNone() const { return first == XCFS_NONE; }
    bool operator==(const CXCFS_ClusterLink&) const = default;
};
static_assert(sizeof(CXCFS_ClusterLink) == 16);

// One record of the file table (system file 0); its memory layout is its file layout.
struct CXCFS_MFTRecord
{
    CXCFS_ClusterLink runs[3];
    uint64_t logicalSize = 0;
    uint32_t storedSize = 0;
    uint8_t attributes = XCFSAttr::Normal;
    uint8_t reserved = 0;
    uint8_t allocationPolicy = XCFSPolicy::User;
    uint8_t compressionByte = 0x15;

    // Indirect: the chain lives in a chain list held by run 1.
    bool IsIndirect() const { return runs[0].first == XCFS_NONE && runs[1].first != XCFS_NONE; }
    bool IsCompressed() const { return (attributes & XCFSAttr::Compressed) != 0; }
    bool IsChunked() const { return (attributes & XCFSAttr::Chunked) != 0; }
    // Stored bytes: storedSize, or logicalSize when storedSize is 0.
    uint64_t StoredLength() const { return storedSize != 0 ? storedSize : logicalSize; }
    // Codec id of the block codec and the level, from the compression byte.
    int32_t CodecId() const;
    int32_t Level() const { return compressionByte & 0x0F; }
};
static_assert(sizeof(CXCFS_MFTRecord) == XCFS_RECORD_SIZE);

// The root header in cluster 0.
struct CXCFS_Root
{
    char magic[4];
    char tag1[4];
    char tag2[4];
    uint8_t closureFlag;
    uint8_t byteOrder;
    uint16_t version;
    uint64_t clusterCount;
    uint64_t fileTableFirstCluster;
    uint64_t idLimit;
    uint64_t freeIdCount;
    uint32_t chunkSize;
    uint16_t clusterSize;
    uint16_t growClusters;
    uint8_t systemFileExponent;

    CXCFS_Root() { SetDefaults(); }
    void SetDefaults();

    // The 57 header bytes, multi-byte fields in the order of the byte-order flag.
    void Serialise(uint8_t out[XCFS_ROOT_SIZE]) const;

    // Reads the root from offset 0; acceptedVersion is the highest version this reader takes.
    // Sets byteOrder from the file. Failures are logged (kind 1032, code -1) and return false.
    bool Read(System::IFileStream& stream, System::CMessageLog* log);
    // Writes the root at offset 0 with the byte-order flag given (stored back into the root).
    bool Write(System::IFileStream& stream, bool bigEndian, System::CMessageLog* log);

    // Checks the geometry read from a file against the file's length before anything is used:
    // cluster size, cluster count, file-table start, id limit and chunk size. Empty when sound,
    // else the reason.
    std::string CheckGeometry(uint64_t fileLength) const;
};

// Acceptance rule of a file's version for a reader of version current.
inline bool IsAcceptedVersion(uint16_t fileVersion, uint16_t current)
{
    return fileVersion <= current && (fileVersion >> 12) <= 1;
}

} // namespace VORT::Algorithm
