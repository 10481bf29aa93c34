/*
 * Stores many numbered sub-files inside one inner stream that is divided into clusters of equal
 * size. Each sub-file has a record in a file table, and an entry in memory while it is open or
 * cached; the entry holds its chain of cluster runs and perhaps a buffer of its content. The file
 * table, the list of empty clusters and the list of free ids are sub-files themselves, so opening
 * has to bring them up in a fixed order, with the table first. A commit goes the other way:
 * ordinary sub-files, then the system lists and the table, and the root last. Internal steps
 * report failure by throwing, and the calls that open, commit, close or delete turn that into a
 * log entry and a false result.
 */
#include "vort/algorithm/xcfs/XCFS.h"

#include "vort/compress/BlockCodec.h"
#include "vort/file/StreamClassRegistry.h"
#include "vort/system/StringUtils.h"
#include "vort/system/MessageLog.h"
#include "vort/system/VORTException.h"

#include "vort/algorithm/xcfs/SortIndex.h"

#include <algorithm>
#include <new>

namespace VORT::Algorithm
{

namespace
{
// Result codes of the compound file.
constexpr int32_t RESULT_CHAIN_LIST = 20351;
constexpr int32_t RESULT_INITIAL_SIZE = 20357;
constexpr int32_t RESULT_OPEN_FILE_TABLE = 20358;
constexpr int32_t RESULT_OPEN_EMPTY_CLUSTERS = 20359;
constexpr int32_t RESULT_OPEN_FREE_IDS = 20360;
constexpr int32_t RESULT_CLOSE_UNEXPECTED = 20361;
constexpr int32_t RESULT_READ_ROOT = 20364;
constexpr int32_t RESULT_COMMIT = 20365;
constexpr int32_t RESULT_COMMIT_FILE = 20366;
constexpr int32_t RESULT_COMMIT_FILE_INDEX = 20367;
constexpr int32_t RESULT_COMMIT_EMPTY_CLUSTERS = 20368;
constexpr int32_t RESULT_COMMIT_FILE_TABLE = 20369;
constexpr int32_t RESULT_COMMIT_ROOT = 20370;

// Does not return, which callers rely on: GetRecord dereferences its pointer right after the null
// test. The line number comes from the caller, so the logged location is the check that failed and
// not this helper.
[[noreturn]] void Throw(int32_t code, const char* method, int line)
{
    System::ThrowException(code, System::CErrorLocation("XCFS", method, line));
}

// Largest decompressed size a codec can produce from n stored bytes (with some slack), so that
// a damaged size field never makes the container allocate without bound.
uint64_t MaxExpansion(int32_t codec, uint64_t stored)
{
    uint64_t ratio = 1100; // deflate
    if (codec == Compress::CODEC_LZ4)
        ratio = 256;
    else if (codec == Compress::CODEC_LZMA)
        ratio = 8192;
    // Adding 4096 before multiplying leaves room for very small files: 0 stored bytes with the
    // default ratio still allow 4096 * 1100 = 4505600 bytes. The default also serves any codec id
    // not tested above.
    return (stored + 4096) * ratio;
}
} // namespace

// The three system streams are made once and reused for each file this object opens; ReleaseAll
// only resets them.
CXCFS::CXCFS() : m_clockStart(std::chrono::steady_clock::now())
{
    m_fileTableStream = std::make_unique<CStream_XCFS>(this);
    m_freeIdStream = std::make_unique<CStream_XCFS>(this);
    m_emptyClusterStream = std::make_unique<CStream_XCFS>(this);
    m_fileIndex.freeIds.Reset(20);
    m_openTime = Now();
}

CXCFS::~CXCFS()
{
    // Closing comes first because it commits through the system streams and the free-id list,
    // which the next steps cut off.
    Do_Close(false);
    m_fileIndex.freeIds.Unbind();
    // A stream that outlives its container fails its operations instead of touching it.
    for (CStream_XCFS* stream : m_boundStreams)
        stream->m_container = nullptr;
    m_boundStreams.clear();
}

bool CXCFS::IsKindOf(const std::string& name, bool includeBases) const
{
    if (name == GetStaticClassName())
        return true;
    return includeBases && XFileStream::IsKindOf(name, true);
}

void CXCFS::RegisterStreamClass()
{
    File::GetStreamClassRegistry().Register(GetStaticClassName(),
                                            []() -> std::unique_ptr<System::IFileStream>
                                            { return std::make_unique<CXCFS>(); });
}

// Seconds since this object was constructed, from a steady clock, so a change of the system time
// cannot disturb the order of access times. Values from two containers cannot be compared.
float CXCFS::Now() const
{
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - m_clockStart).count();
}

void CXCFS::LogText(const std::u16string& text, int32_t kind)
{
    GetMessageLog().AddMessage(kind, -1, text);
}

bool CXCFS::IsContainerWritable()
{
    return innerStream && innerStream->IsOpen() && innerStream->IsWritable();
}

// Changes only the template, which Do_Open copies into the root, so a file that is already open
// keeps its geometry. If one value is out of range, none is taken over.
bool CXCFS::SetCreationGeometry(uint16_t clusterSize, uint16_t growClusters, uint32_t chunkSize,
                                uint8_t systemFileExponent)
{
    if (clusterSize < 64 || growClusters == 0 || chunkSize == 0 || chunkSize > (1u << 30) ||
        systemFileExponent > 24)
        return false;
    m_template.clusterSize = clusterSize;
    m_template.growClusters = growClusters;
    m_template.chunkSize = chunkSize;
    m_template.systemFileExponent = systemFileExponent;
    return true;
}

// Takes effect when a file is next created or opened, since only then is the policy handed to the
// file table. A null pointer turns sharing off.
void CXCFS::SetSharedPolicy(const std::shared_ptr<Container::CPCVVPolicy>& policy)
{
    m_sharedPolicy = policy;
    m_useSharedPolicy = policy != nullptr;
}

int64_t CXCFS::GetSize()
{
    // Computed from the root and not asked of the inner stream, which gets this length only in
    // Commit. The cast widens the product to 64 bits before it is formed.
    return static_cast<int64_t>(uint64_t(m_root.clusterSize) * m_root.clusterCount);
}

bool CXCFS::SetSize(int64_t length)
{
    if (length < 0 || m_root.clusterSize == 0)
        return false;
    // Rounds down to whole clusters: length 1000 with 512-byte clusters gives a count of 1. The
    // inner stream is not resized here.
    m_root.clusterCount = static_cast<uint64_t>(length) / m_root.clusterSize;
    return true;
}

// Called for each new sub-file, but does nothing for ids above the system range. CreateFile has to
// call it before allocating, because the allocation reads the policy set here.
void CXCFS::MarkSystemFile(uint64_t id)
{
    if (id > XCFS_FREE_IDS_ID)
        return;
    CXCFS_MFTRecord& record = GetRecordForWrite(id);
    record.allocationPolicy = XCFSPolicy::SystemFile;
    record.attributes |= XCFSAttr::Hidden | XCFSAttr::System;
}

// ---- entries -------------------------------------------------------------------------------

bool CXCFS::HasEntry(uint64_t id) const
{
    return GetEntry(id) != nullptr;
}

// Null means that nothing is held in memory for the id, not that the sub-file does not exist. The
// pointer stays valid while other entries are added, as only the owning pointers move when m_slots
// grows, but not after RemoveEntry or DropEntries.
CXCFS_MFTRecordEx* CXCFS::GetEntry(uint64_t id) const
{
    auto it = m_idMap.find(id);
    if (it == m_idMap.end() || it->second < 0 || static_cast<uint64_t>(it->second) >= m_slots.size())
        return nullptr;
    return m_slots[static_cast<size_t>(it->second)].get();
}

// The id must not have an entry yet, or the map would turn to the new slot and leave the old one
// occupied. Freed slots are reused last in, first out: after slots 2 and then 4 are freed, the
// next entry goes into 4.
CXCFS_MFTRecordEx& CXCFS::AddEntry(uint64_t id)
{
    auto entry = std::make_unique<CXCFS_MFTRecordEx>();
    // Taken before the owning pointer is moved into m_slots; the object itself stays where it is,
    // so the reference remains good.
    CXCFS_MFTRecordEx& ref = *entry;
    int64_t slot;
    if (!m_freeSlots.empty())
    {
        slot = static_cast<int64_t>(m_freeSlots.back());
        m_freeSlots.pop_back();
        m_slots[static_cast<size_t>(slot)] = std::move(entry);
    }
    else
    {
        slot = static_cast<int64_t>(m_slots.size());
        m_slots.push_back(std::move(entry));
    }
    m_idMap[id] = slot;
    return ref;
}

// Discards a buffer without storing it, so changed content has to be committed before this call.
// An id without an entry is ignored.
void CXCFS::RemoveEntry(uint64_t id)
{
    auto it = m_idMap.find(id);
    if (it == m_idMap.end())
        return;
    const int64_t slot = it->second;
    if (slot >= 0 && static_cast<uint64_t>(slot) < m_slots.size() && m_slots[static_cast<size_t>(slot)])
    {
        CXCFS_MFTRecordEx& entry = *m_slots[static_cast<size_t>(slot)];
        if (entry.buffer)
        {
            m_cachedFiles -= 1;
            m_cachedBytes -= entry.buffer->size();
        }
        // The slot stays in the vector as a null pointer, because erasing it would shift the
        // indexes m_idMap holds for the others.
        m_slots[static_cast<size_t>(slot)].reset();
        m_freeSlots.push_back(static_cast<uint64_t>(slot));
    }
    m_idMap.erase(it);
}

// Leaves the cache totals as they are; ReleaseAll, which calls this, sets them to zero itself.
void CXCFS::DropEntries()
{
    m_slots.clear();
    m_freeSlots.clear();
    m_idMap.clear();
}

bool CXCFS::IsFileOpen(uint64_t id) const
{
    const CXCFS_MFTRecordEx* entry = GetEntry(id);
    return entry && (entry->flags & XCFSEntry::Open);
}

bool CXCFS::IsLoaded(uint64_t id)
{
    const CXCFS_MFTRecordEx* entry = GetEntry(id);
    return entry && (entry->flags & XCFSEntry::Cached);
}

// A sub-file without an entry has nobody holding it, so it counts as releasable.
bool CXCFS::IsReleasable(uint64_t id) const
{
    const CXCFS_MFTRecordEx* entry = GetEntry(id);
    return !entry || entry->opens == 0;
}

// The low ids are reserved only while the version, shifted right by 12 bits, is 0 or 1. With
// version 0x1FFF the shift gives 1 and they are system ids; with 0x2000 it gives 2 and they are
// ordinary ones.
bool CXCFS::IsSystemId(uint64_t id) const
{
    return id <= XCFS_FREE_IDS_ID && (m_root.version >> 12) <= 1;
}

// An id below the limit exists unless the free list names it. That list is asked last, so a system
// id or one with an entry needs no lookup there.
bool CXCFS::FileExists(uint64_t id)
{
    if (id >= m_fileIndex.idLimit)
        return false;
    return IsSystemId(id) || HasEntry(id) || !m_fileIndex.IsFree(id);
}

// Throws where the table has no record, so callers can use the reference unchecked but need a
// handler further up. The result code is the commit one even if the caller only reads.
const CXCFS_MFTRecord& CXCFS::GetRecord(uint64_t id)
{
    const CXCFS_MFTRecord* record = m_fileTable.Get(id);
    if (!record)
        Throw(RESULT_COMMIT_FILE, "GetRecord", __LINE__);
    return *record;
}

CXCFS_MFTRecord& CXCFS::GetRecordForWrite(uint64_t id)
{
    CXCFS_MFTRecord* record = m_fileTable.At(id);
    if (!record)
        Throw(RESULT_COMMIT_FILE, "GetRecordForWrite", __LINE__);
    return *record;
}

// Turns the exceptions of GetRecord into false and a log entry. The caller gets a copy, which
// later changes to the table do not reach, and its record is left alone when the result is false.
bool CXCFS::GetRecordCopy(uint64_t id, CXCFS_MFTRecord& record)
{
    try
    {
        if (!IsOpen() || !FileExists(id))
            return false;
        record = GetRecord(id);
        return true;
    }
    catch (const System::CVORTException& e)
    {
        GetMessageLog().AddException(e);
        return false;
    }
}

// ---- clusters and chains -------------------------------------------------------------------

void CXCFS::AllocateClusters(uint64_t after, uint64_t count, CXCFS_Chain& chain, uint8_t policy)
{
    m_clusters.AllocateClusters(after, count, chain, policy, m_root.clusterCount, m_root.growClusters);
}

void CXCFS::FreeClusters(const CXCFS_ClusterLink& run)
{
    m_clusters.FreeClusters(run);
}

// Brings the record on disk in line with the chain in memory. Up to three runs fit into the
// record; a longer chain goes into a separate run of clusters, the list run, which the record
// points to. Without an entry there is no newer chain, so that counts as success.
bool CXCFS::WriteChain(uint64_t id)
{
    CXCFS_MFTRecordEx* entry = GetEntry(id);
    if (!entry)
        return true;
    const CXCFS_Chain& chain = entry->chain;
    const uint64_t n = chain.size();
    const uint64_t c = m_root.clusterSize;
    const CXCFS_MFTRecord current = GetRecord(id);
    const bool indirectNow = current.IsIndirect();
    const bool needed = n > 3;
    // Clusters needed for the list, at 16 bytes a run plus 16 for the empty pair that ends it,
    // rounded up. With 512-byte clusters, 31 runs take 512 bytes and one cluster, while 32 runs
    // take 528 bytes and two.
    const uint64_t k = (16 * n + 16 + c - 1) / c;
    CXCFS_ClusterLink listRun;
    if (indirectNow && needed)
    {
        // The chain was indirect and stays so: the list run is kept where it is if its length
        // still fits, replaced if it is too short and trimmed if it is too long.
        listRun = current.runs[1];
        const uint64_t e = listRun.Length();
        if (k > e)
        {
            FreeClusters(listRun);
            CXCFS_Chain taken;
            AllocateClusters(XCFS_NONE, k, taken, XCFSPolicy::ChainList);
            // Only the front run is kept, so an allocation with the ChainList policy has to come
            // back as one contiguous run.
            listRun = taken.front();
        }
        else if (k < e)
        {
            // Gives back the tail: a list run 10..13 that now needs 2 clusters frees 12..13 and
            // keeps 10..11.
            FreeClusters({listRun.first + k, listRun.last});
            listRun.last = listRun.first + k - 1;
        }
    }
    else if (indirectNow)
        FreeClusters(current.runs[1]);
    else if (needed)
    {
        CXCFS_Chain taken;
        AllocateClusters(XCFS_NONE, k, taken, XCFSPolicy::ChainList);
        listRun = taken.front();
    }

    CXCFS_MFTRecord& record = GetRecordForWrite(id);
    if (!needed)
    {
        // Slots after the last run are cleared too, so that an empty chain that was indirect
        // does not keep the look of an indirect record.
        for (uint64_t i = 0; i < 3; ++i)
            record.runs[i] = i < n ? chain[i] : CXCFS_ClusterLink();
        entry->flags &= static_cast<uint16_t>(~XCFSEntry::ChainDirty);
        return true;
    }
    // An empty first slot with the second one set is what marks a record as indirect, and
    // LoadChain finds the list through runs[1].
    record.runs[0] = CXCFS_ClusterLink();
    record.runs[1] = listRun;
    std::vector<CXCFS_ClusterLink> list(chain.begin(), chain.end());
    list.push_back(CXCFS_ClusterLink());
    const int64_t offset = static_cast<int64_t>(c * listRun.first);
    const uint64_t bytes = list.size() * sizeof(CXCFS_ClusterLink);
    // The list is written straight to the inner stream, at cluster size times first cluster, for
    // example 512 * 10 = 5120. If that fails, ChainDirty is left as it was and the false result
    // keeps ResizeCachedFile from evicting the entry.
    if (innerStream->Do_Seek(offset, 0) != offset || innerStream->Write(list.data(), bytes) != bytes)
    {
        LogText(u"Error : Writing the cluster chain failed");
        return false;
    }
    entry->flags &= static_cast<uint16_t>(~XCFSEntry::ChainDirty);
    return true;
}

// Succeeds only when the empty pair that ends a list is found. On failure the chain may hold the
// runs read so far, so the caller must not use it. Cluster 0 is refused because CreateNew reserves
// it.
bool CXCFS::ReadChainList(uint64_t first, CXCFS_Chain& chain)
{
    chain.clear();
    const uint64_t c = m_root.clusterSize;
    if (first == 0 || first >= m_root.clusterCount)
        return false;
    // The list cannot reach past the end of the file.
    const uint64_t maxPairs = (m_root.clusterCount - first) * c / sizeof(CXCFS_ClusterLink);
    const int64_t offset = static_cast<int64_t>(c * first);
    if (innerStream->Do_Seek(offset, 0) != offset)
        return false;
    // The bound ends the loop on a list that lacks its closing pair: with 100 clusters of 512
    // bytes and a list at cluster 98, at most 2 * 512 / 16 = 64 pairs are read.
    for (uint64_t i = 0; i < maxPairs; ++i)
    {
        CXCFS_ClusterLink run;
        if (innerStream->Read(&run, sizeof run) != sizeof run)
            return false;
        if (run.first == XCFS_NONE && run.last == XCFS_NONE)
            return true;
        chain.push_back(run);
    }
    return false;
}

// Builds a chain from a stored record and throws if a run touches cluster 0, is reversed, ends
// past the last cluster or overlaps a run listed as empty. Writing through such a chain could
// overwrite the root or data of another sub-file. The overlap test depends on m_clusters being
// loaded already.
void CXCFS::LoadChain(uint64_t id, const CXCFS_MFTRecord& record, CXCFS_Chain& chain)
{
    chain.clear();
    const uint64_t count = m_root.clusterCount;
    auto runInFile = [&](const CXCFS_ClusterLink& run)
    { return run.first != 0 && run.first <= run.last && run.last < count; };
    bool sound = true;
    if (record.IsIndirect())
    {
        // The list run has to pass the same range test before anything is read from it. Afterwards
        // the pairs, with the closing one, must fit into it: two 512-byte clusters hold 64 pairs
        // and so at most 63 runs.
        const CXCFS_ClusterLink listRun = record.runs[1];
        if (!runInFile(listRun) || !ReadChainList(listRun.first, chain))
            Throw(RESULT_CHAIN_LIST, "Open", __LINE__);
        // The list lies inside its own run.
        sound = (chain.size() + 1) * sizeof(CXCFS_ClusterLink) <= listRun.Length() * m_root.clusterSize &&
                !m_clusters.Overlaps(listRun);
    }
    else
    {
        for (const auto& run : record.runs)
        {
            // The first empty slot ends a direct chain. A record with no runs at all gives an
            // empty chain, which is accepted if the sizes agree with it.
            if (run.first == XCFS_NONE)
                break;
            chain.push_back(run);
        }
    }
    for (const auto& run : chain)
        if (!sound || !runInFile(run) || m_clusters.Overlaps(run))
        {
            sound = false;
            break;
        }
    if (!sound)
    {
        // Emptied before throwing, so that a caller which catches the error is not left with
        // rejected runs.
        chain.clear();
        LogText(u"Error : Archive sub-file is corrupt");
        Throw(RESULT_CHAIN_LIST, "Open", __LINE__);
    }
    CheckRecordSizes(id, record, chain);
}

// Compares the sizes in a record with the clusters its chain really has, and throws if they
// disagree. It runs once the runs themselves have passed, since the capacity is computed from
// them.
void CXCFS::CheckRecordSizes(uint64_t id, const CXCFS_MFTRecord& record, const CXCFS_Chain& chain)
{
    const uint64_t capacity = ChainClusters(chain) * m_root.clusterSize;
    bool sound = record.StoredLength() <= capacity;
    if (sound && record.IsChunked())
    {
        // Rounds up without adding to logicalSize first, which could overflow. A size of 2500 with
        // chunks of 1000 gives 2 + 1 = 3 pieces.
        const uint64_t pieces =
            record.logicalSize / m_root.chunkSize + (record.logicalSize % m_root.chunkSize != 0);
        // The piece count is held to the number of ids. An uncompressed chunked sub-file stores
        // exactly 8 bytes for each piece, so 3 pieces mean 24 bytes.
        sound = pieces <= m_fileIndex.idLimit;
        if (sound && !record.IsCompressed())
            sound = record.StoredLength() == 8 * pieces;
    }
    else if (sound && record.IsCompressed())
        sound = record.logicalSize <= MaxExpansion(record.CodecId(), record.storedSize);
    else if (sound)
        sound = record.storedSize == 0; // plain content is stored as it is
    // System files have to be stored plain, as OpenExisting also demands of record 0.
    if (sound && id <= XCFS_FREE_IDS_ID)
        sound = !record.IsChunked() && !record.IsCompressed();
    if (!sound)
    {
        LogText(u"Error : Archive sub-file is corrupt");
        Throw(RESULT_CHAIN_LIST, "Open", __LINE__);
    }
}

// A requested id is honoured if it is free or lies at or above the limit. If it is in use, a
// different id is allocated instead of failing, so the caller has to read id back.
bool CXCFS::CreateFile(uint64_t& id, uint8_t sizeClass, uint64_t requested)
{
    if (requested != XCFS_NONE && (requested >= m_fileIndex.idLimit || m_fileIndex.IsFree(requested)))
    {
        if (!m_fileIndex.Take(requested))
            return false;
        id = requested;
    }
    else
    {
        id = m_fileIndex.Allocate();
        if (id == XCFS_NONE)
            return false;
    }
    // Taking an id can change both the limit and the free list, so the copies in the root are
    // refreshed at once.
    m_root.idLimit = m_fileIndex.idLimit;
    m_root.freeIdCount = m_fileIndex.freeIds.Count();
    // The backing always covers every record, so that a written record reaches the disk.
    if (!m_fileTable.Resize(std::max(m_fileTable.Count(), id + 1)))
        return false;
    // A reused id still has the record of the deleted sub-file, because DeleteFile does not clear
    // it.
    GetRecordForWrite(id) = CXCFS_MFTRecord();
    CXCFS_MFTRecordEx& entry = AddEntry(id);
    // The size class is an exponent: 3 gives 1 << 3 = 8 clusters at the start. The value 255 and
    // anything above 40 fall back to 0, which is one cluster.
    const uint8_t k = (sizeClass == 255 || sizeClass > 40) ? 0 : sizeClass;
    entry.growExponent = k;
    entry.chain.clear();
    MarkSystemFile(id);
    AllocateClusters(XCFS_NONE, uint64_t(1) << k, entry.chain, GetRecord(id).allocationPolicy);
    return WriteChain(id);
}

// Refuses system ids and sub-files that are open. The order matters: chunks first, while the
// sub-file can still be read, then its clusters, then the entry, and the id last, so that it
// cannot be handed out while anything still belongs to it.
bool CXCFS::DeleteFile(uint64_t id)
{
    try
    {
        if (!IsOpen() || !IsContainerWritable() || !FileExists(id) || IsSystemId(id) || IsFileOpen(id))
            return false;
        if (GetRecord(id).IsChunked())
        {
            // The chunks go with the sub-file.
            CStream_XCFS stream(this);
            if (!stream.Open(id, 0x0F) || !stream.Do_SetLength(0))
                return false;
            stream.Do_Close(false);
        }
        if (HasEntry(id))
        {
            // Settles pending changes, so that the record agrees with the chain in memory. The
            // record has to be read after this step, because WriteChain may move, trim or free the
            // list run that is released below.
            StoreCachedFile(id);
            WriteChain(id);
        }
        const CXCFS_MFTRecord record = GetRecord(id);
        CXCFS_Chain runs;
        if (CXCFS_MFTRecordEx* entry = GetEntry(id))
            runs = entry->chain;
        else
            LoadChain(id, record, runs);
        // The list run is not part of the chain it describes, so the loop over the runs would miss
        // it.
        if (record.IsIndirect())
            FreeClusters(record.runs[1]);
        for (const auto& run : runs)
            FreeClusters(run);
        if (HasEntry(id))
        {
            // With the buffer dropped here, RemoveEntry finds none and the cache totals are
            // reduced only once.
            DropBuffer(id);
            RemoveEntry(id);
        }
        // The highest id is given up by lowering the limit: with a limit of 10, deleting 9 makes
        // it 9 and adds nothing to the free list, while deleting 5 puts 5 on the list. The limit
        // falls by one even if the id below is free too.
        if (id + 1 == m_fileIndex.idLimit)
            m_fileIndex.idLimit -= 1;
        else if (!m_fileIndex.Free(id))
            return false;
        m_root.idLimit = m_fileIndex.idLimit;
        m_root.freeIdCount = m_fileIndex.freeIds.Count();
        return true;
    }
    catch (const System::CVORTException& e)
    {
        GetMessageLog().AddException(e);
        return false;
    }
}

// ---- cache ---------------------------------------------------------------------------------

void CXCFS::AttachBuffer(uint64_t id)
{
    // Counts the file but no bytes, since the new buffer is empty; ResizeCachedFile accounts for
    // the bytes as it grows. An existing buffer is kept.
    CXCFS_MFTRecordEx* entry = GetEntry(id);
    if (entry && !entry->buffer)
    {
        entry->buffer = std::make_unique<std::vector<uint8_t>>();
        m_cachedFiles += 1;
    }
}

void CXCFS::DropBuffer(uint64_t id)
{
    CXCFS_MFTRecordEx* entry = GetEntry(id);
    if (entry && entry->buffer)
    {
        m_cachedFiles -= 1;
        m_cachedBytes -= entry->buffer->size();
        entry->buffer.reset();
    }
}

void CXCFS::NewCacheTable()
{
    FreeCacheTable();
    m_snapshotIds = std::make_unique<Container::VariantColumn>();
    m_snapshotIds->values->type = KXRASDataTypes::UInt64;
    m_snapshotIds->values->bytesPerValue = 8;
    m_snapshotTimes = std::make_unique<Container::VariantColumn>();
    m_snapshotTimes->values->type = KXRASDataTypes::Real64;
    m_snapshotTimes->values->bytesPerValue = 8;
    m_snapshotTable = std::make_unique<CStats_DVAData>();
}

void CXCFS::FreeCacheTable()
{
    // The table goes first, because it was given plain pointers to the two columns. A cursor of -1
    // says that there is no snapshot.
    m_snapshotTable.reset();
    m_snapshotIds.reset();
    m_snapshotTimes.reset();
    m_cursor = -1;
}

// Sets the buffer length of one sub-file, then evicts others if the total exceeds the budget.
// False means that there is no buffer or no memory. Failing to get below the budget is no error,
// so the total may stay above it.
bool CXCFS::ResizeCachedFile(uint64_t id, uint64_t size)
{
    CXCFS_MFTRecordEx* entry = GetEntry(id);
    if (!entry || !entry->buffer)
        return false;
    std::vector<uint8_t>& buffer = *entry->buffer;
    const uint64_t old = buffer.size();
    if (old == size)
        return true;
    try
    {
        buffer.resize(size);
        if (size == 0)
            buffer.shrink_to_fit();
    }
    catch (const std::bad_alloc&)
    {
        // A refused allocation fails the caller's operation; the buffer keeps its length.
        LogText(u"Error : Not enough memory for the sub-file cache");
        return false;
    }
    // Works for shrinking too, because unsigned arithmetic wraps: going from 100 to 40 bytes adds
    // 2^64 - 60, which takes 60 off the total.
    m_cachedBytes += size - old;
    if (m_cachedBytes <= m_cacheBudget)
        return true;

    const auto rows = [&]() -> uint64_t
    { return m_snapshotTable ? uint64_t(m_snapshotTable->GetRowCount()) : 0; };
    // The snapshot and its cursor live on between calls, so a new one is built only when the last
    // has been used up. Eviction walks the snapshot and not m_idMap, since committing and removing
    // entries changes the map.
    if (m_cursor < 0 || static_cast<uint64_t>(m_cursor) >= rows())
    {
        NewCacheTable();
        uint64_t n = 0;
        for (const auto& [candidate, slot] : m_idMap)
        {
            const CXCFS_MFTRecordEx* e = GetEntry(candidate);
            // Only cached sub-files that nobody has open are candidates.
            if (!e || (e->flags & XCFSEntry::Open) || !(e->flags & XCFSEntry::Cached) || e->opens != 0)
                continue;
            if (!m_snapshotIds->Resize(n + 1) || !m_snapshotTimes->Resize(n + 1))
                break;
            m_snapshotIds->values->SetValue(n, static_cast<uint64_t>(candidate));
            m_snapshotTimes->values->SetDouble(n, e->accessTime);
            ++n;
        }
        m_snapshotTable->AddColumn(m_snapshotIds.get(), 0);
        m_snapshotTable->AddColumn(m_snapshotTimes.get(), 1);
        if (n > 0)
            m_snapshotTable->BuildSortIndex(1, 0);
        m_cursor = 0;
    }
    // At most one snapshot is built in a call, so the loop ends even if no candidate can be
    // evicted. It stops as soon as the total fits the budget, and the next call goes on from the
    // cursor.
    while (m_cachedBytes > m_cacheBudget && static_cast<uint64_t>(m_cursor) < rows())
    {
        const auto& order = m_snapshotTable->GetSortIndex(1);
        if (static_cast<uint64_t>(m_cursor) >= order.size())
            break;
        // If the cell yields no value, the negative start value makes the row be skipped.
        double idValue = -1;
        m_snapshotIds->values->GetDouble(order[static_cast<size_t>(m_cursor)], idValue);
        // Moved on before any of the tests, so a row that is skipped is not tried again.
        ++m_cursor;
        if (idValue < 0)
            continue;
        const uint64_t victim = static_cast<uint64_t>(idValue);
        // The snapshot may be old: since it was taken, the sub-file may have been opened, deleted
        // or evicted, so each condition is tested again. The sub-file being resized is excluded
        // because its buffer is in use by the caller.
        CXCFS_MFTRecordEx* e = GetEntry(victim);
        if (victim == id || !e || !FileExists(victim) || (e->flags & XCFSEntry::Open) ||
            !(e->flags & XCFSEntry::Cached) || e->opens != 0)
            continue;
        const bool committed = CommitFile(victim);
        // Committing opens and closes a stream on the sub-file, which may remove the entry, so the
        // earlier pointer must not be used any more.
        e = GetEntry(victim);
        if (!e)
            continue;
        // A changed buffer that could not be stored stays in memory.
        const bool unstored = (e->flags & XCFSEntry::Content) && !(e->flags & XCFSEntry::Stored);
        if (!committed || unstored || (e->flags & XCFSEntry::ChainDirty))
            continue;
        if ((e->flags & XCFSEntry::Cached) && e->opens == 0)
        {
            // DropBuffer adjusts the totals; the entry, now without a buffer, is then removed as
            // well.
            DropBuffer(victim);
            e->flags &= static_cast<uint16_t>(~XCFSEntry::Cached);
        }
        RemoveEntry(victim);
    }
    return true;
}

// ---- commit and close ----------------------------------------------------------------------

bool CXCFS::CommitRoot()
{
    // Unlike Commit, this fails on a container that cannot be written, so Do_Close tests that
    // before calling it.
    if (!IsContainerWritable())
        return false;
    m_root.idLimit = m_fileIndex.idLimit;
    m_root.freeIdCount = m_fileIndex.freeIds.Count();
    return m_root.Write(*innerStream, IsBigEndian(), Log());
}

bool CXCFS::CommitFileTable()
{
    if (!IsContainerWritable())
        return false;
    if (!m_fileTableStream->IsOpen())
        return true;
    // The table is cut or extended to the id limit, so records of ids given up at the top end are
    // not kept.
    if (!m_fileTableStream->Do_SetLength(static_cast<int64_t>(XCFS_RECORD_SIZE * m_fileIndex.idLimit)))
        return false;
    // The chain of the table goes into record 0 before the pages are written.
    if (!CommitFile(XCFS_FILE_TABLE_ID))
        return false;
    return m_fileTable.Flush();
}

bool CXCFS::CommitEmptyClusters()
{
    if (!IsContainerWritable())
        return false;
    if (!m_emptyClusterStream->IsOpen())
        return true;
    // Setting the length may take or give back clusters, which changes the list itself.
    for (int round = 0;; ++round)
    {
        // Repeats until the number of runs stays the same across a length change. If 10 runs ask
        // for 160 bytes and the growth uses up one whole run, the next round asks for 144. Runs
        // that only change their bounds need no further round, as they are written after the loop.
        const uint64_t runs = m_clusters.runs.size();
        if (!m_emptyClusterStream->Do_SetLength(static_cast<int64_t>(16 * runs)))
            return false;
        if (m_clusters.runs.size() == runs)
            break;
        if (round > 64)
            return false;
    }
    const uint64_t bytes = 16 * m_clusters.runs.size();
    if (m_emptyClusterStream->Do_Seek(0, 0) != 0)
        return false;
    if (bytes && m_emptyClusterStream->Write(m_clusters.runs.data(), bytes) != bytes)
        return false;
    return CommitFile(XCFS_EMPTY_CLUSTERS_ID);
}

bool CXCFS::CommitFileIndex()
{
    if (!IsContainerWritable())
        return false;
    if (!m_freeIdStream->IsOpen())
        return true;
    auto& list = m_fileIndex.freeIds;
    if (!m_freeIdStream->Do_SetLength(static_cast<int64_t>(8 * list.Count())))
        return false;
    // Only a window of the id list is held in memory, so that part is written back, and only after
    // the stream has been given its length of 8 bytes for each id.
    if (list.HasBacking() && !list.WindowEmpty() && !list.WriteBack(list.WindowFirst(), list.WindowLast()))
        return false;
    return CommitFile(XCFS_FREE_IDS_ID);
}

// True also covers the cases with nothing to do: a closed or read-only container, an unknown id or
// no entry. It is therefore no proof that something was written.
bool CXCFS::CommitFile(uint64_t id)
{
    if (!IsOpen() || !IsContainerWritable() || !FileExists(id) || !HasEntry(id))
        return true;
    bool ok = StoreCachedFile(id);
    // Runs even if storing failed, so that the record still names the clusters the sub-file now
    // holds.
    if (!WriteChain(id))
        ok = false;
    return ok;
}

// Writes the buffer of a cached sub-file through a temporary stream. It does nothing unless the
// content has changed and is not stored yet. The entry may be open elsewhere, so its flags and
// open count are set aside and put back afterwards.
bool CXCFS::StoreCachedFile(uint64_t id)
{
    CXCFS_MFTRecordEx* entry = GetEntry(id);
    if (!entry || !(entry->flags & XCFSEntry::Cached) || !(entry->flags & XCFSEntry::Content) ||
        (entry->flags & XCFSEntry::Stored))
        return true;
    const uint16_t flags = entry->flags;
    const uint16_t opens = entry->opens;
    entry->opens = 0;
    // While the temporary stream works, bits 2 and 3 are clear and bits 0 and 1 set; flags of
    // 0x000C become 0x0003.
    entry->flags = static_cast<uint16_t>((flags & 0xFFF3) | 0x0003);
    bool ok = false;
    {
        CStream_XCFS stream(this);
        if (stream.Open(id, 0x0F))
        {
            ok = stream.StoreContent();
            stream.Do_Close(false);
        }
    }
    // Looked up again, because the stream's close may have removed the entry.
    entry = GetEntry(id);
    if (entry)
    {
        // Content and Stored are taken as the store left them. ChainDirty ends up set if it was
        // set before or is set now, so a chain that still has to be written is not forgotten. The
        // other flags return to their saved values.
        const uint16_t keep = entry->flags & (XCFSEntry::Content | XCFSEntry::Stored | XCFSEntry::ChainDirty);
        entry->flags = static_cast<uint16_t>((flags & ~(XCFSEntry::Content | XCFSEntry::Stored)) | keep);
        entry->opens = opens;
    }
    if (!ok)
        LogText(u"Error : Sub-file " + StringUtils::Utf8ToWide(std::to_string(id)) + u" could not be stored");
    return ok;
}

// Takes back one open. Calls for an id that is not open are ignored, so the count cannot fall
// below zero.
void CXCFS::CloseFile(uint64_t id)
{
    CXCFS_MFTRecordEx* entry = GetEntry(id);
    if (id >= m_fileIndex.idLimit || !entry || !(entry->flags & XCFSEntry::Open) || entry->opens == 0)
        return;
    // Only the last close commits, and only for a sub-file that is not cached; the content of a
    // cached one waits for Commit or for eviction.
    if (entry->opens == 1 && !(entry->flags & XCFSEntry::Cached) &&
        (entry->flags & (XCFSEntry::OpenedWrite | XCFSEntry::ChainDirty)))
    {
        CommitFile(id);
        entry = GetEntry(id);
        if (!entry)
            return;
    }
    entry->opens -= 1;
    if (entry->opens == 0)
    {
        // Do_Close repeats CloseFile until the Open flag is gone, so this mask has to drop that
        // flag.
        entry->flags &= XCFSEntry::OpenBitsMask;
        // A cached entry stays with its buffer, ready for the next open.
        if (!(entry->flags & XCFSEntry::Cached))
            RemoveEntry(id);
    }
}

bool CXCFS::Commit()
{
    if (!IsOpen() || !IsContainerWritable())
        return true;
    try
    {
        bool stored = true;
        // The ids are collected first, because CommitFile may add or remove entries, which would
        // upset a loop over m_idMap. System files are left out, as the steps below write them in
        // their own order.
        std::vector<uint64_t> ids;
        for (const auto& [id, slot] : m_idMap)
            if (HasEntry(id) && !IsSystemId(id))
                ids.push_back(id);
        for (uint64_t id : ids)
            if (!CommitFile(id))
            {
                // Each sub-file that could not be stored is named; the commit goes on with
                // the others and then fails.
                GetMessageLog().AddException(System::CVORTException(
                    1032, RESULT_COMMIT_FILE, System::CErrorLocation("XCFS", "Commit", __LINE__)));
                stored = false;
            }
        // Resizing the free-id list can take or give back clusters, so it comes before the list of
        // empty clusters is written.
        if (!CommitFileIndex())
            Throw(RESULT_COMMIT_FILE_INDEX, "Commit", __LINE__);
        // The empty-cluster list and the file table are written until writing them takes or
        // frees no cluster: the stored list then names exactly the clusters no chain holds.
        for (int round = 0;; ++round)
        {
            if (!CommitEmptyClusters())
                Throw(RESULT_COMMIT_EMPTY_CLUSTERS, "Commit", __LINE__);
            // Kept for a comparison of the runs themselves, not just their number: a run 20..29
            // that shrinks to 21..29 also calls for another round.
            const CXCFS_Chain written = m_clusters.runs;
            if (!CommitFileTable())
                Throw(RESULT_COMMIT_FILE_TABLE, "Commit", __LINE__);
            if (m_clusters.runs == written)
                break;
            if (round > 64)
                Throw(RESULT_COMMIT_EMPTY_CLUSTERS, "Commit", __LINE__);
        }
        if (!innerStream->Do_SetLength(GetSize()))
            Throw(RESULT_COMMIT, "Commit", __LINE__);
        // Written after all it refers to, when the limits and the cluster count have reached their
        // final values.
        if (!CommitRoot())
            Throw(RESULT_COMMIT_ROOT, "Commit", __LINE__);
        innerStream->Flush();
        // Reported only now, so the sub-files that could be stored are on disk with a matching
        // table and root, although the result is false.
        if (!stored)
            Throw(RESULT_COMMIT_FILE, "Commit", __LINE__);
        return true;
    }
    catch (const System::CVORTException& e)
    {
        GetMessageLog().AddException(e);
        return false;
    }
}

// Puts the object back into its closed state without storing cached content, so whatever should
// last must be committed before.
void CXCFS::ReleaseAll()
{
    if (m_fileTable.HasBacking())
        m_fileTable.Detach();
    m_fileTable.Clear();
    m_fileTable.SetPinPage0(false);
    m_fileIndex.freeIds.Unbind();
    for (auto* stream : {m_fileTableStream.get(), m_emptyClusterStream.get(), m_freeIdStream.get()})
    {
        // Reset by hand, because a failed commit makes Do_Close skip the closing of these streams.
        stream->m_id = XCFS_NONE;
        stream->m_position = 0;
    }
    DropEntries();
    m_cachedFiles = 0;
    m_cachedBytes = 0;
    FreeCacheTable();
    m_fileIndex.Reset();
    m_clusters.Clear();
}

// May be called when nothing is open; then only the state in memory is reset, which Do_Open relies
// on. After an error the inner stream is closed and the state released all the same, and the
// result is false.
bool CXCFS::Do_Close(bool discard)
{
    bool ok = true;
    if (innerStream && innerStream->IsOpen())
    {
        try
        {
            std::vector<uint64_t> ids;
            for (const auto& [id, slot] : m_idMap)
                if (HasEntry(id) && !IsSystemId(id))
                    ids.push_back(id);
            // One call takes back one open, so a sub-file opened three times needs three rounds.
            for (uint64_t id : ids)
                while (IsFileOpen(id))
                    CloseFile(id);
            if (!Commit())
                Throw(RESULT_COMMIT, "Do_Close", __LINE__);
            // Commit has just written the root with the flag of an open container. It is cleared
            // and written again only after that commit succeeded, so a file whose closing failed
            // before this point keeps the nonzero flag.
            m_root.closureFlag = 0;
            if (IsContainerWritable())
            {
                if (!CommitRoot())
                    Throw(RESULT_COMMIT_ROOT, "Do_Close", __LINE__);
                innerStream->Flush();
            }
            for (auto* stream : {m_fileTableStream.get(), m_emptyClusterStream.get(), m_freeIdStream.get()})
                if (stream->IsOpen())
                    stream->Do_Close(false);
            innerStream->Do_Close(false);
        }
        catch (const System::CVORTException& e)
        {
            GetMessageLog().AddException(e);
            innerStream->Do_Close(false);
            ok = false;
        }
        catch (...)
        {
            // Nothing may escape, as the destructor calls this method too and an exception leaving
            // it would end the program.
            GetMessageLog().AddMessage(1032, RESULT_CLOSE_UNEXPECTED, std::u16string());
            innerStream->Do_Close(false);
            ok = false;
        }
        if (m_useSharedPolicy && m_sharedPolicy)
            m_fileTable.ResetPolicy(true);
    }
    ReleaseAll();
    return ok;
}

// ---- open ----------------------------------------------------------------------------------

void CXCFS::CreateNew(uint32_t systemMode)
{
    // The file starts with exactly growClusters clusters; SetSize turns the byte length back into
    // that count.
    if (!SetSize(int64_t(m_root.clusterSize) * m_root.growClusters) || m_root.clusterCount < 1)
        Throw(RESULT_INITIAL_SIZE, "Do_Open", __LINE__);
    // The flag is 1 while the file is being built and 2 once its system files stand. The root goes
    // out with 1 first, so a creation that breaks off leaves that mark behind.
    m_root.closureFlag = 1;
    if (innerStream->IsOpen() && innerStream->IsWritable())
    {
        m_root.idLimit = m_fileIndex.idLimit;
        m_root.freeIdCount = m_fileIndex.freeIds.Count();
        if (!m_root.Write(*innerStream, IsBigEndian(), Log()))
            Throw(RESULT_INITIAL_SIZE, "Do_Open", __LINE__);
    }
    m_fileTable.Clear();
    m_clusters.Clear();
    m_fileIndex.freeIds.Reset(18);
    m_fileIndex.freeIds.SetGrowthQuantum(1024);
    // All clusters begin as one empty run, from which cluster 0 is then reserved: with 8 clusters,
    // 0..7 leaves 1..7. This has to happen before the system files are opened, since they allocate
    // from it.
    m_clusters.runs.push_back({0, uint64_t(m_root.growClusters) - 1});
    m_clusters.ReserveClusters({0, 0});

    // The table describes itself: its stream is opened while the table exists in memory only, and
    // afterwards that same stream becomes the table's backing.
    if (!m_fileTableStream->Open(XCFS_FILE_TABLE_ID, systemMode) ||
        !m_fileTableStream->Do_SetLength(XCFS_RECORD_SIZE))
        Throw(RESULT_OPEN_FILE_TABLE, "Do_Open", __LINE__);
    if (m_useSharedPolicy && m_sharedPolicy)
        m_fileTable.SetPolicy(m_sharedPolicy);
    if (!m_fileTable.HasBacking() && !m_fileTable.Attach(m_fileTableStream.get(), 0))
        Throw(RESULT_OPEN_FILE_TABLE, "Do_Open", __LINE__);
    // The reference is not used; the call makes sure that record 0 can be had, and throws if not,
    // before page 0 is pinned.
    GetRecordForWrite(XCFS_FILE_TABLE_ID);
    m_fileTable.SetPinPage0(true);

    if (!m_emptyClusterStream->Open(XCFS_EMPTY_CLUSTERS_ID, systemMode))
        Throw(RESULT_OPEN_EMPTY_CLUSTERS, "Do_Open", __LINE__);
    if (!m_freeIdStream->Open(XCFS_FREE_IDS_ID, systemMode))
        Throw(RESULT_OPEN_FREE_IDS, "Do_Open", __LINE__);
    if (!m_fileIndex.freeIds.Attach(m_freeIdStream.get(), 0))
        Throw(RESULT_OPEN_FREE_IDS, "Do_Open", __LINE__);
    m_root.closureFlag = 2;
    if (!Commit())
        Throw(RESULT_COMMIT, "Do_Open", __LINE__);
}

void CXCFS::OpenExisting(uint32_t systemMode)
{
    if (!m_root.Read(*innerStream, Log()))
        Throw(RESULT_READ_ROOT, "Do_Open", __LINE__);
    m_root.closureFlag = 0;
    // The byte order found in the root replaces the one the caller asked for.
    mode = (mode & ~(System::StreamMode::LittleEndian | System::StreamMode::BigEndian)) |
           (m_root.byteOrder ? System::StreamMode::BigEndian : System::StreamMode::LittleEndian);
    const int64_t length = innerStream->GetLength();
    const std::string problem = m_root.CheckGeometry(length > 0 ? static_cast<uint64_t>(length) : 0);
    if (!problem.empty())
    {
        LogText(u"Error : CXCFS_Root::Read() : XCFS file is corrupt: " + StringUtils::Utf8ToWide(problem));
        Throw(RESULT_READ_ROOT, "Do_Open", __LINE__);
    }

    // Three ids are allocated at once so that the system ids lie below the limit, which FileExists
    // and CloseFile require. The real limit is set further down, when the lists have been read.
    m_fileIndex.Reset();
    m_fileIndex.freeIds.Reset(18);
    m_fileIndex.freeIds.SetGrowthQuantum(1024);
    for (int i = 0; i < 3; ++i)
        m_fileIndex.Allocate();

    // Record 0 is found through the root before the table can be read.
    CXCFS_MFTRecord bootstrap;
    // A provisional record with one cluster and the length of one record, just enough to read the
    // real record 0.
    bootstrap.runs[0] = {m_root.fileTableFirstCluster, m_root.fileTableFirstCluster};
    bootstrap.logicalSize = XCFS_RECORD_SIZE;
    m_fileTable.Clear();
    if (!m_fileTable.PushBack(bootstrap))
        Throw(RESULT_OPEN_FILE_TABLE, "Do_Open", __LINE__);
    CXCFS_MFTRecord record0;
    // Opened with the same mode value that read-only containers use, as the record behind it is
    // only provisional.
    if (!m_fileTableStream->Open(XCFS_FILE_TABLE_ID, 0x01) ||
        m_fileTableStream->Read(&record0, sizeof record0) != sizeof record0)
        Throw(RESULT_OPEN_FILE_TABLE, "Do_Open", __LINE__);
    m_fileTableStream->Do_Close(false);
    // The entry must not stay, because its chain has just the one cluster; the next open has to
    // load the full chain from the real record.
    RemoveEntry(XCFS_FILE_TABLE_ID);
    // The table must hold whole records, cover each id below the root's limit, be no longer than
    // the file and be stored plain. Otherwise the Resize below could be driven by a false length.
    if (record0.logicalSize % XCFS_RECORD_SIZE != 0 ||
        record0.logicalSize / XCFS_RECORD_SIZE < m_root.idLimit ||
        record0.logicalSize > static_cast<uint64_t>(length) || record0.IsCompressed() || record0.IsChunked())
    {
        LogText(u"Error : Archive sub-file is corrupt");
        Throw(RESULT_OPEN_FILE_TABLE, "Do_Open", __LINE__);
    }
    m_fileTable.Clear();
    if (!m_fileTable.PushBack(record0))
        Throw(RESULT_OPEN_FILE_TABLE, "Do_Open", __LINE__);

    if (!m_fileTableStream->Open(XCFS_FILE_TABLE_ID, systemMode))
        Throw(RESULT_OPEN_FILE_TABLE, "Do_Open", __LINE__);
    const uint64_t n = static_cast<uint64_t>(m_fileTableStream->GetLength()) / XCFS_RECORD_SIZE;
    // The single record has served to open the stream with its full chain. The table is now
    // rebuilt at its real size, and record 0 is put back because clearing removed it.
    m_fileTable.Clear();
    if (m_useSharedPolicy && m_sharedPolicy)
        m_fileTable.SetPolicy(m_sharedPolicy);
    if (!m_fileTable.Resize(n))
        Throw(RESULT_OPEN_FILE_TABLE, "Do_Open", __LINE__);
    GetRecordForWrite(XCFS_FILE_TABLE_ID) = record0;
    if (!m_fileTable.HasBacking() && !m_fileTable.Attach(m_fileTableStream.get(), 0))
        Throw(RESULT_OPEN_FILE_TABLE, "Do_Open", __LINE__);
    // A page 0 already in memory is read again from the backing, unless it is dirty, as a reload
    // would lose its changes.
    if (m_fileTable.IsResident(0) && !m_fileTable.IsDirty(0) && !m_fileTable.ReloadPage0())
        Throw(RESULT_OPEN_FILE_TABLE, "Do_Open", __LINE__);
    m_fileTable.SetPinPage0(true);

    if (!m_emptyClusterStream->Open(XCFS_EMPTY_CLUSTERS_ID, systemMode))
        Throw(RESULT_OPEN_EMPTY_CLUSTERS, "Do_Open", __LINE__);
    const uint64_t listBytes = GetRecord(XCFS_EMPTY_CLUSTERS_ID).logicalSize;
    if (listBytes % 16 != 0)
        Throw(RESULT_OPEN_EMPTY_CLUSTERS, "Do_Open", __LINE__);
    // Each run takes 16 bytes, so a list of 48 bytes gives 3 runs.
    m_clusters.runs.resize(listBytes / 16);
    if (listBytes && (m_emptyClusterStream->Do_Seek(0, 0) != 0 ||
                      m_emptyClusterStream->Read(m_clusters.runs.data(), listBytes) != listBytes))
        Throw(RESULT_OPEN_EMPTY_CLUSTERS, "Do_Open", __LINE__);
    const std::string listProblem = m_clusters.Check(m_root.clusterCount);
    if (!listProblem.empty())
    {
        m_clusters.Clear();
        LogText(u"Error : The empty-cluster list is corrupt: " + StringUtils::Utf8ToWide(listProblem));
        Throw(RESULT_OPEN_EMPTY_CLUSTERS, "Do_Open", __LINE__);
    }
    // The system files' own clusters are never free.
    for (uint64_t id : {XCFS_FILE_TABLE_ID, XCFS_EMPTY_CLUSTERS_ID})
        for (const auto& run : GetEntry(id)->chain)
            if (m_clusters.Overlaps(run))
            {
                // Both chains were loaded while m_clusters was still empty, so LoadChain could not
                // notice an overlap then.
                LogText(u"Error : The empty-cluster list is corrupt");
                Throw(RESULT_OPEN_EMPTY_CLUSTERS, "Do_Open", __LINE__);
            }

    m_fileIndex.freeIds.Reset(18);
    m_fileIndex.freeIds.SetGrowthQuantum(1024);
    if (!m_freeIdStream->Open(XCFS_FREE_IDS_ID, systemMode))
        Throw(RESULT_OPEN_FREE_IDS, "Do_Open", __LINE__);
    // The stream may be longer than the list but not shorter: 5 free ids need at least 40 bytes.
    if (8 * m_root.freeIdCount > static_cast<uint64_t>(m_freeIdStream->GetLength()))
    {
        LogText(u"Error : The free-id list is corrupt");
        Throw(RESULT_OPEN_FREE_IDS, "Do_Open", __LINE__);
    }
    if (!m_fileIndex.freeIds.Attach(m_freeIdStream.get(), m_root.freeIdCount))
        Throw(RESULT_OPEN_FREE_IDS, "Do_Open", __LINE__);
    m_fileIndex.idLimit = m_root.idLimit;
    if (m_fileIndex.freeIds.Count() > 0 && !m_fileIndex.freeIds.MoveWindow(0))
        Throw(RESULT_OPEN_FREE_IDS, "Do_Open", __LINE__);

    if (innerStream->IsWritable())
    {
        // Written and flushed at once, so the file is marked as in use on disk until Do_Close
        // clears the flag. A read-only file is left untouched.
        m_root.closureFlag = 2;
        if (innerStream->IsOpen())
        {
            m_root.idLimit = m_fileIndex.idLimit;
            m_root.freeIdCount = m_fileIndex.freeIds.Count();
            if (!m_root.Write(*innerStream, IsBigEndian(), Log()))
                Throw(RESULT_READ_ROOT, "Do_Open", __LINE__);
            innerStream->Flush();
        }
    }
}

bool CXCFS::Do_Open(const std::u16string& path, uint32_t openMode)
{
    // The previous file is committed and closed even if the new one then cannot be opened.
    Do_Close(false);
    // Nothing of a previous file stays: every open starts from the creation values.
    m_root = m_template;
    filePath = File::CFilePath(path, false);
    if (!innerStream || !innerStream->Do_Open(path, openMode))
        return false;
    const uint32_t normalised = System::NormaliseOpenMode(openMode);
    mode = normalised & ~(System::StreamMode::LittleEndian | System::StreamMode::BigEndian);
    // Big-endian is chosen only if it is asked for alone; with both bits or neither the mode is
    // little-endian. An existing file overrides this with its own byte order.
    mode |= ((normalised & System::StreamMode::BigEndian) && !(normalised & System::StreamMode::LittleEndian))
                ? System::StreamMode::BigEndian
                : System::StreamMode::LittleEndian;
    try
    {
        m_openTime = Now();
        const int64_t length = innerStream->GetLength();
        // A length of zero or less selects the creation of a new file.
        uint32_t systemMode = length <= 0 ? 0x40 : 0;
        systemMode |= innerStream->IsReadOnly() ? 0x01 : 0x0F;
        if (length <= 0)
            CreateNew(systemMode);
        else
            OpenExisting(systemMode);
        return true;
    }
    catch (const System::CVORTException& e)
    {
        // The inner stream is closed first on purpose: Do_Close then skips its commit and only
        // releases the state. In the other order, a half-opened container would be committed over
        // the file.
        innerStream->Do_Close(false);
        Do_Close(false);
        GetMessageLog().AddException(e);
        return false;
    }
    catch (const std::bad_alloc&)
    {
        // The same order as above, for the same reason.
        innerStream->Do_Close(false);
        Do_Close(false);
        LogText(u"Error : Not enough memory to open the compound file");
        return false;
    }
}

} // namespace VORT::Algorithm
