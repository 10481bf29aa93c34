#pragma once
// The XCFS compound file: numbered sub-files, plain, compressed or chunked, inside one file,
// with a paged file table, an empty-cluster list, a free-id list and a content cache. The
// container wraps the real file as the inner stream of its forwarding base; sub-files are read
// and written through CStream_XCFS streams bound to it. Failures never escape: they are logged
// in the container's message log and reported as false.

#include "vort/algorithm/xcfs/ClusterSpace.h"
#include "vort/algorithm/xcfs/PagedCachedVector.h"
#include "vort/algorithm/xcfs/Stats_DVAData.h"
#include "vort/algorithm/xcfs/StreamWindowVector.h"
#include "vort/algorithm/xcfs/XCFSFormat.h"
#include "vort/file/CFileStream.h"
#include "vort/file/XFileStream.h"

#include <chrono>
#include <map>
#include <set>
#include <memory>
#include <vector>

namespace VORT::Algorithm
{

class CStream_XCFS;

// Entry flag bits of a sub-file in use.
namespace XCFSEntry
{
inline constexpr uint16_t Read = 0x0001;
inline constexpr uint16_t Write = 0x0002;
inline constexpr uint16_t DenyRead = 0x0004;
inline constexpr uint16_t DenyWrite = 0x0008;
inline constexpr uint16_t Open = 0x0010;
inline constexpr uint16_t OpenedRead = 0x0020;
inline constexpr uint16_t OpenedWrite = 0x0040;
inline constexpr uint16_t Cached = 0x0080;
inline constexpr uint16_t Content = 0x0100;
inline constexpr uint16_t Stored = 0x0200;
// The chain changed since it was last written into the record.
inline constexpr uint16_t ChainDirty = 0x8000;
inline constexpr uint16_t OpenBitsMask = 0xFF80;
} // namespace XCFSEntry

// The in-memory entry of a sub-file that a stream uses or whose content is cached.
struct CXCFS_MFTRecordEx
{
    CXCFS_Chain chain;
    std::unique_ptr<std::vector<uint8_t>> buffer;
    uint16_t flags = 0;
    uint16_t opens = 0;
    float accessTime = 0;
    uint8_t growExponent = 0;
};

class CXCFS : public File::XFileStream
{
public:
    CXCFS();
    ~CXCFS() override;

    std::string GetClassName() const override { return GetStaticClassName(); }
    bool IsKindOf(const std::string& name, bool includeBases) const override;

    // The byte order of the container's own mode word (set from the root of an opened file).
    bool IsLittleEndian() override { return IFileStream::IsLittleEndian(); }
    bool IsBigEndian() override { return IFileStream::IsBigEndian(); }

    bool Do_Open(const std::u16string& path, uint32_t openMode) override;
    // Commits and closes. False when the commit failed (the file then keeps its closure flag 2).
    bool Do_Close(bool discard) override;
    int64_t GetSize() override;
    bool SetSize(int64_t length) override;
    virtual void MarkSystemFile(uint64_t id);

    // Stores every changed sub-file and rewrites the system files and the root. False when
    // anything could not be stored.
    bool Commit();

    // Geometry of files this object creates (cluster size, growth, chunk size, log2 of the
    // entries the system files are first sized for); every open starts from these values.
    bool SetCreationGeometry(uint16_t clusterSize, uint16_t growClusters, uint32_t chunkSize,
                             uint8_t systemFileExponent);
    const CXCFS_Root& GetRoot() const { return m_root; }
    uint64_t GetIdLimit() const { return m_fileIndex.idLimit; }
    bool FileExists(uint64_t id);
    // Deletes a sub-file that no stream has open (a chunked one with its chunks).
    bool DeleteFile(uint64_t id);
    // A copy of a sub-file's file-table record.
    bool GetRecordCopy(uint64_t id, CXCFS_MFTRecord& record);
    const CXCFS_ClusterSpace& GetEmptyClusters() const { return m_clusters; }

    void SetCacheBudget(uint64_t bytes) { m_cacheBudget = bytes; }
    uint64_t GetCacheBudget() const { return m_cacheBudget; }
    uint64_t GetCachedBytes() const { return m_cachedBytes; }
    uint64_t GetCachedFiles() const { return m_cachedFiles; }
    bool IsLoaded(uint64_t id);

    // A shared memory policy for the file table, taken at the next open.
    void SetSharedPolicy(const std::shared_ptr<Container::CPCVVPolicy>& policy);

    static std::string GetStaticClassName() { return "CXCFS"; }
    static void RegisterStreamClass();

private:
    friend class CStream_XCFS;

    // Entries.
    bool HasEntry(uint64_t id) const;
    CXCFS_MFTRecordEx* GetEntry(uint64_t id) const;
    CXCFS_MFTRecordEx& AddEntry(uint64_t id);
    void RemoveEntry(uint64_t id);
    void DropEntries();
    bool IsFileOpen(uint64_t id) const;
    bool IsReleasable(uint64_t id) const;
    bool IsSystemId(uint64_t id) const;
    // File-table records; both throw when the record cannot be reached.
    const CXCFS_MFTRecord& GetRecord(uint64_t id);
    CXCFS_MFTRecord& GetRecordForWrite(uint64_t id);
    float Now() const;
    bool IsContainerWritable();
    System::CMessageLog* Log() { return &GetMessageLog(); }
    void LogText(const std::u16string& text, int32_t kind = 1032);

    // Clusters and chains.
    void AllocateClusters(uint64_t after, uint64_t count, CXCFS_Chain& chain, uint8_t policy);
    void FreeClusters(const CXCFS_ClusterLink& run);
    bool WriteChain(uint64_t id);
    bool ReadChainList(uint64_t first, CXCFS_Chain& chain);
    // The chain a record describes, checked against the file; throws 20351 when it is damaged.
    void LoadChain(uint64_t id, const CXCFS_MFTRecord& record, CXCFS_Chain& chain);
    void CheckRecordSizes(uint64_t id, const CXCFS_MFTRecord& record, const CXCFS_Chain& chain);
    bool CreateFile(uint64_t& id, uint8_t sizeClass, uint64_t requested);

    // Cache.
    void AttachBuffer(uint64_t id);
    void DropBuffer(uint64_t id);
    bool ResizeCachedFile(uint64_t id, uint64_t size);
    void NewCacheTable();
    void FreeCacheTable();

    // Commit and close.
    bool CommitRoot();
    bool CommitFileTable();
    bool CommitEmptyClusters();
    bool CommitFileIndex();
    bool CommitFile(uint64_t id);
    bool StoreCachedFile(uint64_t id);
    void CloseFile(uint64_t id);
    void OpenExisting(uint32_t systemMode);
    void CreateNew(uint32_t systemMode);
    void ReleaseAll();

    CXCFS_Root m_root;
    CXCFS_Root m_template;
    std::unique_ptr<CStream_XCFS> m_fileTableStream;
    Container::CPagedCachedVector m_fileTable;
    std::vector<std::unique_ptr<CXCFS_MFTRecordEx>> m_slots;
    std::vector<uint64_t> m_freeSlots;
    std::map<uint64_t, int64_t> m_idMap;
    CXCFS_FileIndex m_fileIndex;
    std::unique_ptr<CStream_XCFS> m_freeIdStream;
    CXCFS_ClusterSpace m_clusters;
    std::unique_ptr<CStream_XCFS> m_emptyClusterStream;

    uint64_t m_cacheBudget = 0x1000000;
    uint64_t m_cachedFiles = 0;
    uint64_t m_cachedBytes = 0;
    // Eviction snapshot: cached sub-files that no stream holds, by access time.
    std::unique_ptr<Container::VariantColumn> m_snapshotIds;
    std::unique_ptr<Container::VariantColumn> m_snapshotTimes;
    std::unique_ptr<CStats_DVAData> m_snapshotTable;
    int64_t m_cursor = -1;

    std::chrono::steady_clock::time_point m_clockStart;
    float m_openTime = 0;
    std::shared_ptr<Container::CPCVVPolicy> m_sharedPolicy;
    bool m_useSharedPolicy = false;
    // Streams bound to this container; they are unbound when it is destroyed.
    std::set<CStream_XCFS*> m_boundStreams;
};

class CStream_XCFS : public File::CFileStream
{
public:
    explicit CStream_XCFS(CXCFS* container = nullptr);
    ~CStream_XCFS() override;

    std::string GetClassName() const override { return GetStaticClassName(); }
    bool IsKindOf(const std::string& name, bool includeBases) const override;

    // Opens sub-file id (XCFS_NONE with a create bit: a new sub-file whose id GetId gives).
    bool Open(uint64_t id, uint32_t flags);
    uint64_t GetId() const { return m_id; }
    CXCFS* GetContainer() const { return m_container; }

    bool Initialise() override { return true; }
    bool IsClosed() override { return !IsOpen(); }
    bool IsOpen() override;
    bool Do_Open(const std::u16string&, uint32_t) override { return false; }
    void Flush() override {}
    bool Do_Close(bool discard) override;
    uint64_t Read(void* buffer, uint64_t length) override;
    uint64_t Write(const void* buffer, uint64_t length) override;
    int64_t Do_Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override { return static_cast<int64_t>(m_position); }
    int64_t GetLength() override;
    bool Do_SetLength(int64_t length) override;
    bool GetStatus(System::StreamStatus& status) override;
    bool Do_Rename(const File::CFilePath&, const File::CFilePath&) override { return false; }

    // Sets the record's attributes byte. The content form (Compressed, Chunked) may change only
    // while the sub-file is empty.
    virtual bool SetAttributes(uint8_t attributes);
    // Sets the codec (high four bits: 0 zlib, 1 LZMA, 2 LZ4) and level (low four bits) of a
    // sub-file; only while it is empty.
    virtual bool SetCompressionByte(uint8_t compressionByte);
    virtual bool FlushContent(bool load);
    virtual bool StoreContent();
    virtual bool LoadContent();
    virtual bool CompressContent(uint8_t* destination, uint64_t& length, int32_t codec);
    virtual bool DecompressContent(const uint8_t* source);

    static std::string GetStaticClassName() { return "CStream_XCFS"; }
    static void RegisterStreamClass();

private:
    friend class CXCFS;

    bool Bound() const { return m_container != nullptr; }
    // Runs op, turning the container's exceptions into a logged failure answer.
    template <class R, class F> R Guarded(R failed, const char16_t* memoryMessage, F&& op);
    // Sets one byte of the record; the bits in fixedWhileFilled may change only while the
    // sub-file is empty (else the refusal is logged and nothing changes).
    bool SetRecordByte(uint8_t CXCFS_MFTRecord::*field, uint8_t value, uint8_t fixedWhileFilled,
                       const char16_t* refusal);
    CXCFS_MFTRecordEx* Entry() const;
    const CXCFS_MFTRecord& Record();
    CXCFS_MFTRecord& RecordForWrite();
    bool IsCached() const;
    uint64_t StoredLength();
    uint64_t ChunkListLength();
    uint8_t SizeClass(uint64_t bytes) const;

    uint64_t ReadClusters(void* buffer, uint64_t length);
    bool WriteClusters(const void* buffer, uint64_t length);
    bool ZeroClusters(uint64_t from, uint64_t to);
    bool ResizeClusters(uint64_t size);
    bool SetLengthInner(uint64_t size);
    bool BeginTransfer(bool& chunked);
    bool OpenInner(uint64_t id, uint32_t flags, bool& opened, bool& madeEntry, bool& reopen);
    uint64_t CachedRead(uint8_t* buffer, uint64_t length);
    uint64_t CachedWrite(const uint8_t* buffer, uint64_t length);
    uint64_t ChunkedRead(uint8_t* buffer, uint64_t length);
    uint64_t ChunkedWrite(const uint8_t* buffer, uint64_t length);
    uint64_t ChunkedTransfer(uint8_t* readInto, const uint8_t* writeFrom, uint64_t length);
    bool ChunkedSetLength(uint64_t size);
    bool ChunkId(uint64_t index, uint64_t& id);

    CXCFS* m_container = nullptr;
    uint64_t m_position = 0;
    uint64_t m_id = XCFS_NONE;
};

} // namespace VORT::Algorithm
