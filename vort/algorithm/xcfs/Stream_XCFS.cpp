/*
 * Presents one sub-file of a compound container as a file stream, with its bytes kept in runs of
 * clusters inside the container's inner stream. Open ties the stream to an id and marks the
 * container's entry for it; that entry holds the chain, the flags and the buffer shared by the
 * streams on the same id, while position and mode belong to the stream. Transfers take one of
 * three paths: plain content goes straight to the clusters, compressed content through the entry's
 * buffer, and chunked content through further sub-files whose ids fill that buffer. Changes to a
 * buffer reach the clusters in StoreContent.
 */
#include "vort/algorithm/xcfs/XCFS.h"

#include "vort/compress/BlockCodec.h"
#include "vort/file/StreamClassRegistry.h"
#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace VORT::Algorithm
{

namespace
{
constexpr int32_t RESULT_REOPEN_ACCESS = 20350;
constexpr int32_t RESULT_TRUNCATE = 20352;
constexpr int32_t RESULT_MISSING = 20353;
constexpr int32_t RESULT_READ_ONLY_CONTAINER = 20354;
constexpr int32_t RESULT_READ_ONLY_FILE = 20355;
constexpr int32_t RESULT_SHARING = 20356;

constexpr uint32_t MODE_READ = 0x01;
constexpr uint32_t MODE_WRITE = 0x02;
// Masks of several bits, so a test with & succeeds when one of them is set. MODE_TRUNCATE lacks
// the bit 0x20, so a mode that creates with that bit alone keeps the content of an existing
// sub-file.
constexpr uint32_t MODE_CREATE = 0x70;
constexpr uint32_t MODE_TRUNCATE = 0x50;

[[noreturn]] void Throw(int32_t code, int line)
{
    System::ThrowException(code, System::CErrorLocation("XCFS", "Open", line));
}
} // namespace

// Stream operations answer with a value, never an exception: a container failure is logged and
// the operation answers failed; running out of memory likewise where the operation says what it
// was doing (memoryMessage), otherwise that goes on to the caller.
template <class R, class F> R CStream_XCFS::Guarded(R failed, const char16_t* memoryMessage, F&& op)
{
    try
    {
        return op();
    }
    catch (const System::CVORTException& e)
    {
        m_container->GetMessageLog().AddException(e);
    }
    catch (const std::bad_alloc&)
    {
        if (!memoryMessage)
            throw;
        m_container->LogText(memoryMessage);
    }
    return failed;
}

CStream_XCFS::CStream_XCFS(CXCFS* container) : m_container(container)
{
    // The container tracks the streams bound to it, and the destructor must take this one out
    // again or the set would keep a dangling pointer.
    if (m_container)
        m_container->m_boundStreams.insert(this);
}

CStream_XCFS::~CStream_XCFS()
{
    if (m_container)
    {
        // Closing still works through the container, so it comes before the stream leaves the set.
        Do_Close(false);
        m_container->m_boundStreams.erase(this);
    }
}

bool CStream_XCFS::IsKindOf(const std::string& name, bool includeBases) const
{
    if (name == GetStaticClassName())
        return true;
    return includeBases && CFileStream::IsKindOf(name, true);
}

void CStream_XCFS::RegisterStreamClass()
{
    File::GetStreamClassRegistry().Register(GetStaticClassName(),
                                            []() -> std::unique_ptr<System::IFileStream>
                                            { return std::make_unique<CStream_XCFS>(); });
}

CXCFS_MFTRecordEx* CStream_XCFS::Entry() const
{
    return m_container ? m_container->GetEntry(m_id) : nullptr;
}

const CXCFS_MFTRecord& CStream_XCFS::Record()
{
    return m_container->GetRecord(m_id);
}

CXCFS_MFTRecord& CStream_XCFS::RecordForWrite()
{
    return m_container->GetRecordForWrite(m_id);
}

bool CStream_XCFS::IsCached() const
{
    // The flag alone is not enough: callers dereference the buffer once this answers true.
    const CXCFS_MFTRecordEx* entry = Entry();
    return entry && (entry->flags & XCFSEntry::Cached) && entry->buffer;
}

bool CStream_XCFS::IsOpen()
{
    // An id at or above the container's limit counts as closed, even if this stream still holds
    // it.
    if (!m_container || m_id == XCFS_NONE || m_id >= m_container->m_fileIndex.idLimit)
        return false;
    const CXCFS_MFTRecordEx* entry = Entry();
    return entry && (entry->flags & XCFSEntry::Open);
}

uint64_t CStream_XCFS::StoredLength()
{
    return Record().StoredLength();
}

uint64_t CStream_XCFS::ChunkListLength()
{
    const uint64_t chunk = m_container->m_root.chunkSize;
    const uint64_t logical = Record().logicalSize;
    // Eight bytes per chunk, with a started chunk counted as a whole one: 2500 bytes in chunks of
    // 1000 need 3 ids, so 24 bytes.
    return 8 * (logical / chunk + (logical % chunk != 0));
}

uint8_t CStream_XCFS::SizeClass(uint64_t bytes) const
{
    const uint64_t c = m_container->m_root.clusterSize;
    // Finds the smallest k for which 2^k clusters hold the bytes: 20000 bytes in clusters of 4096
    // take 5 clusters, so k is 3. A size of 0 gives 254, which keeps it apart from the 255 that
    // OpenInner passes when it has no size to ask for.
    const uint64_t clusters = (bytes + c - 1) / c;
    if (clusters == 0)
        return 254;
    uint32_t k = 0;
    while ((uint64_t(1) << k) < clusters && k < 63)
        ++k;
    return k >= 255 ? 254 : static_cast<uint8_t>(k);
}

// ---- open and close ------------------------------------------------------------------------

// The open itself; throws on failure, leaving in opened / madeEntry / reopen what Open must undo.
bool CStream_XCFS::OpenInner(uint64_t id, uint32_t flags, bool& opened, bool& madeEntry, bool& reopen)
{
    CXCFS& c = *m_container;
    // All bits set stands for a default mode: read, write, both bits of 0x0C and the creating bit
    // 0x20, without truncation.
    if (flags == 0xFFFFFFFFu)
        flags = 0x2F;
    flags |= c.IsBigEndian() ? System::StreamMode::BigEndian : System::StreamMode::LittleEndian;
    if (flags & MODE_CREATE)
        flags |= MODE_READ | MODE_WRITE;
    // 0x72 joins the creating bits with the write bit, so a read-only container refuses creation
    // as well as writing.
    if ((flags & 0x72) && c.IsReadOnly())
        Throw(RESULT_READ_ONLY_CONTAINER, __LINE__);
    if (IsOpen())
    {
        // Opening the same id again on this stream may not ask for more access than the entry
        // already grants. Another id closes the current sub-file first.
        if (id == m_id)
        {
            reopen = true;
            const CXCFS_MFTRecordEx* entry = Entry();
            if (((flags & MODE_READ) && !(entry->flags & XCFSEntry::Read)) ||
                ((flags & MODE_WRITE) && !(entry->flags & XCFSEntry::Write)))
                Throw(RESULT_REOPEN_ACCESS, __LINE__);
        }
        else
            Do_Close(false);
    }
    mode = flags;
    // Entry() and the clean-up in Open both go by m_id, so it has to name the new sub-file before
    // the checks that follow.
    m_id = id;
    const bool exists = id != XCFS_NONE && c.FileExists(id);
    // Evaluated after this stream has closed its previous sub-file, so an open found here belongs
    // to another stream.
    const bool elsewhere = exists && c.IsFileOpen(id) && !reopen;
    if (exists)
    {
        const CXCFS_MFTRecord record = c.GetRecord(id);
        if ((flags & 0x72) && (record.attributes & XCFSAttr::ReadOnly))
            Throw(RESULT_READ_ONLY_FILE, __LINE__);
        if (!c.HasEntry(id))
        {
            c.AddEntry(id);
            madeEntry = true;
        }
        if (elsewhere)
        {
            // A second stream gets only access that the entry already has and does not deny: a
            // sub-file held open for reading alone cannot be opened for writing, even if nothing
            // forbids it.
            const CXCFS_MFTRecordEx* entry = Entry();
            if (((flags & MODE_READ) && !(entry->flags & XCFSEntry::Read)) ||
                ((flags & MODE_WRITE) && !(entry->flags & XCFSEntry::Write)) ||
                ((flags & MODE_READ) && (entry->flags & XCFSEntry::DenyRead)) ||
                ((flags & MODE_WRITE) && (entry->flags & XCFSEntry::DenyWrite)))
                Throw(RESULT_SHARING, __LINE__);
        }
        // An entry that existed before already carries its chain; loading it again could discard
        // changes not yet written.
        if (madeEntry)
            c.LoadChain(id, record, Entry()->chain);
    }
    else
    {
        if (!(flags & MODE_CREATE))
            Throw(RESULT_MISSING, __LINE__);
        m_position = 0;
        // Three system sub-files start with a reserved size. With an exponent of 12 and clusters
        // of 4096 bytes, the file table asks for 262144 bytes, which is 64 clusters or size class
        // 6.
        const uint64_t base = uint64_t(1) << c.m_root.systemFileExponent;
        uint8_t sizeClass = 255;
        if (id == XCFS_FILE_TABLE_ID)
            sizeClass = SizeClass(base * 64);
        else if (id == XCFS_EMPTY_CLUSTERS_ID)
            sizeClass = SizeClass(base * 16);
        else if (id == XCFS_FREE_IDS_ID)
            sizeClass = SizeClass(base * 8);
        // The caller may pass XCFS_NONE to have an id chosen, so the id in use is the one
        // CreateFile hands back.
        uint64_t created = XCFS_NONE;
        if (!c.CreateFile(created, sizeClass, id))
            Throw(RESULT_MISSING, __LINE__);
        m_id = created;
        madeEntry = true;
        // The root names the first cluster of the file table, so it has to follow when that table
        // is created.
        if (created == XCFS_FILE_TABLE_ID && !Entry()->chain.empty())
            c.m_root.fileTableFirstCluster = Entry()->chain.front().first;
        if ((flags & 0x72) && (c.GetRecord(created).attributes & XCFSAttr::ReadOnly))
            Throw(RESULT_READ_ONLY_FILE, __LINE__);
    }
    CXCFS_MFTRecordEx* entry = Entry();
    entry->accessTime = c.Now();
    // A reopen does not raise the count, so this stream counts as one open however often it
    // reopens the same id.
    if (!reopen)
    {
        entry->opens += 1;
        entry->flags &= XCFSEntry::OpenBitsMask;
    }
    // From here on the entry counts this open, and a failure has to be undone with Do_Close
    // instead of by removing the entry.
    opened = true;
    entry->flags |= XCFSEntry::Open;
    if (flags & MODE_READ)
        entry->flags |= XCFSEntry::Read | XCFSEntry::OpenedRead;
    if (flags & MODE_WRITE)
        entry->flags |= XCFSEntry::Write | XCFSEntry::OpenedWrite;
    // These two bits are copied unshifted, so they must have the same positions in the mode and in
    // the entry flags.
    entry->flags |= static_cast<uint16_t>(flags & 0x0C);
    if (exists)
    {
        m_position = 0;
        // Truncation has to wait until the Open and Write flags are set, because Do_SetLength
        // refuses a stream without them.
        if ((flags & MODE_TRUNCATE) && !Do_SetLength(0))
            Throw(RESULT_TRUNCATE, __LINE__);
    }
    if (!reopen && !elsewhere && c.IsContainerWritable())
    {
        CXCFS_MFTRecord& record = RecordForWrite();
        record.attributes = record.attributes;
    }
    return true;
}

bool CStream_XCFS::Open(uint64_t id, uint32_t flags)
{
    if (!m_container)
        return false;
    CXCFS& c = *m_container;
    bool opened = false;
    bool madeEntry = false;
    bool reopen = false;
    if (Guarded<bool>(false, u"Error : Not enough memory to open an archive sub-file",
                      [&] { return OpenInner(id, flags, opened, madeEntry, reopen); }))
        return true;
    // A failed reopen leaves the stream on the sub-file it already had. Otherwise the stream ends
    // up closed, with a counted open undone by a close and a merely created entry removed.
    if (!reopen)
    {
        if (opened)
            Do_Close(false);
        else if (madeEntry && m_id != XCFS_NONE && c.HasEntry(m_id))
        {
            // The entry goes only if no open counts on it and no buffer hangs on it.
            const CXCFS_MFTRecordEx* entry = c.GetEntry(m_id);
            if (entry->opens == 0 && !(entry->flags & XCFSEntry::Cached))
                c.RemoveEntry(m_id);
        }
        m_id = XCFS_NONE;
        m_position = 0;
    }
    return false;
}

bool CStream_XCFS::Do_Close(bool)
{
    if (!m_container)
        return false;
    // Closing a stream that is not open still clears the id and the position, but answers false.
    if (!IsOpen())
    {
        m_id = XCFS_NONE;
        m_position = 0;
        return false;
    }
    // A failure while closing is logged and does not keep the stream bound; the answer is true all
    // the same.
    Guarded<bool>(false, nullptr,
                  [&]
                  {
                      m_container->CloseFile(m_id);
                      return true;
                  });
    m_id = XCFS_NONE;
    m_position = 0;
    return true;
}

// ---- plain path through the chain ----------------------------------------------------------

uint64_t CStream_XCFS::ReadClusters(void* buffer, uint64_t length)
{
    const uint64_t stored = StoredLength();
    if (length == 0 || m_position >= stored)
        return 0;
    // Comparing with the remaining stored bytes, instead of adding position and length, avoids
    // overflow for a very large length.
    length = std::min(length, stored - m_position);
    const CXCFS_Chain& chain = Entry()->chain;
    const uint64_t c = m_container->m_root.clusterSize;
    System::IFileStream& inner = m_container->GetInnerStream();
    uint64_t before = 0;
    size_t i = 0;
    // Skips the runs that end at or before the position; before is then the sub-file offset at
    // which run i starts. With clusters of 4096 and runs of 2 and 3 clusters, position 10000 skips
    // 8192 bytes and lands 1808 bytes into the second run.
    while (i < chain.size() && before + chain[i].Length() * c <= m_position)
        before += chain[i++].Length() * c;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < length)
    {
        if (i >= chain.size())
        {
            m_container->LogText(u"Error : Walking the cluster chain failed");
            break;
        }
        const uint64_t runBytes = chain[i].Length() * c;
        // Nonzero at most for the first run; later runs are entered at their start because
        // position and before advance together.
        const uint64_t offset = m_position - before;
        const uint64_t n = std::min(length - done, runBytes - offset);
        const int64_t at = static_cast<int64_t>(c * chain[i].first + offset);
        uint64_t got = 0;
        if (inner.Do_Seek(at, 0) == at)
            got = inner.Read(out + done, n);
        if (got < n)
        {
            // Clusters taken since the last commit lie beyond the real file's end until the
            // commit sets its length: they read as zeros. A short read inside the file fails.
            const int64_t fileLength = inner.GetLength();
            if (fileLength < 0 || static_cast<uint64_t>(fileLength) > static_cast<uint64_t>(at) + got)
            {
                m_container->LogText(u"Error : Reading the cluster chain failed");
                // The bytes that did arrive still count, and the position stops right behind them.
                done += got;
                m_position += got;
                break;
            }
            std::memset(out + done + got, 0, n - got);
        }
        done += n;
        m_position += n;
        before += runBytes;
        ++i;
    }
    return done;
}

bool CStream_XCFS::ZeroClusters(uint64_t from, uint64_t to)
{
    // Clusters given back by other sub-files still hold their bytes: a stretch that the
    // sub-file gains without writing it reads as zeros.
    static const uint8_t zeros[4096] = {};
    // WriteClusters works at m_position, so the position is borrowed and put back. The callers
    // have already raised the stored length to cover the range, which keeps WriteClusters from
    // resizing and calling back into here.
    const uint64_t saved = m_position;
    m_position = from;
    bool ok = true;
    while (ok && m_position < to)
        ok = WriteClusters(zeros, std::min<uint64_t>(sizeof zeros, to - m_position));
    m_position = saved;
    return ok;
}

bool CStream_XCFS::WriteClusters(const void* buffer, uint64_t length)
{
    if (length == 0)
        return true;
    const uint64_t stored = StoredLength();
    // Refuses a write whose end would wrap around 64 bits.
    if (m_position + length < m_position)
        return false;
    // The chain grows first, then the gap is cleared: with 100 bytes stored, 50 bytes written at
    // position 300 resize to 350, zero 100 to 299 and fill 300 to 349.
    if (stored < m_position + length)
    {
        if (!ResizeClusters(m_position + length))
            return false;
        if (m_position > stored && !ZeroClusters(stored, m_position))
            return false;
    }
    // Fetched after the resize, so the walk covers the clusters just gained.
    const CXCFS_Chain& chain = Entry()->chain;
    const uint64_t c = m_container->m_root.clusterSize;
    System::IFileStream& inner = m_container->GetInnerStream();
    uint64_t before = 0;
    size_t i = 0;
    while (i < chain.size() && before + chain[i].Length() * c <= m_position)
        before += chain[i++].Length() * c;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < length)
    {
        if (i >= chain.size())
        {
            m_container->LogText(u"Error : Walking the cluster chain failed");
            return false;
        }
        const uint64_t runBytes = chain[i].Length() * c;
        const uint64_t offset = m_position - before;
        const uint64_t n = std::min(length - done, runBytes - offset);
        const int64_t at = static_cast<int64_t>(c * chain[i].first + offset);
        // On failure the position stays behind the last run written in full, which lets Write
        // report how much got through.
        if (inner.Do_Seek(at, 0) != at || inner.Write(in + done, n) != n)
        {
            m_container->LogText(u"Error : Writing the cluster chain failed");
            return false;
        }
        done += n;
        m_position += n;
        before += runBytes;
        ++i;
    }
    return true;
}

bool CStream_XCFS::ResizeClusters(uint64_t size)
{
    CXCFS& c = *m_container;
    // Sizes whose clusters could not be addressed in the real file are refused.
    if (size > (uint64_t(1) << 60))
    {
        c.LogText(u"Error : Sub-file size out of range");
        return false;
    }
    CXCFS_MFTRecordEx* entry = Entry();
    CXCFS_Chain& chain = entry->chain;
    const uint64_t cs = c.m_root.clusterSize;
    const uint64_t b = ChainClusters(chain);
    const uint64_t d = b * cs;
    // The spare room given on growth and tolerated on shrinking: 2^growExponent clusters, in
    // bytes.
    const uint64_t e = cs << entry->growExponent;
    const CXCFS_MFTRecord record = Record();
    if (!record.IsChunked() && !record.IsCompressed())
        ;
    else if (size > UINT32_MAX)
    {
        c.LogText(u"Error : Stored content of a sub-file exceeds 4 GiB");
        return false;
    }
    if (d < size)
    {
        // Grows by at least the spare room: with clusters of 4096, 2 clusters held and 16384
        // spare, a size of 9000 aims for 24576 bytes, so 6 clusters in total and 4 new ones.
        const uint64_t target = (std::max(size, d + e) + cs - 1) / cs;
        // Hands over the end of the present chain as the place to continue from, or XCFS_NONE when
        // there is none yet.
        const uint64_t after = chain.empty() ? XCFS_NONE : chain.back().last;
        const uint8_t policy = m_id < c.m_fileIndex.idLimit ? record.allocationPolicy : 0;
        c.AllocateClusters(after, target - b, chain, policy);
        entry->flags |= XCFSEntry::ChainDirty;
        if (!c.WriteChain(m_id))
            return false;
    }
    else if (size + e < d)
    {
        // Clusters go back only when more than the spare room is unused, and that room is kept, so
        // small changes of size do not allocate and free in turn. With 10 clusters of 4096, 16384
        // spare and a size of 5000, 6 clusters stay.
        const uint64_t keep = (size + e + cs - 1) / cs;
        uint64_t counted = 0;
        // Looks for the run that contains the last cluster to keep; counted is the number of
        // clusters in the runs before it.
        size_t i = 0;
        for (; i < chain.size(); ++i)
        {
            const uint64_t length = chain[i].Length();
            if (counted + length >= keep)
                break;
            counted += length;
        }
        if (i < chain.size())
        {
            const uint64_t stay = keep - counted;
            if (stay < chain[i].Length())
            {
                // The tail is freed before the run is shortened, because its end is read from the
                // same run.
                c.FreeClusters({chain[i].first + stay, chain[i].last});
                chain[i].last = chain[i].first + stay - 1;
            }
            for (size_t j = i + 1; j < chain.size(); ++j)
                c.FreeClusters(chain[j]);
            chain.resize(i + 1);
            if (stay == 0)
                chain.resize(i);
        }
        entry->flags |= XCFSEntry::ChainDirty;
        if (!c.WriteChain(m_id))
            return false;
    }
    // Reached even when the clusters were enough, since the byte length changes all the same.
    // Plain content uses logicalSize as its stored length, while packed content keeps its logical
    // size and records storedSize.
    CXCFS_MFTRecord& out = RecordForWrite();
    if (!out.IsChunked() && !out.IsCompressed())
        out.logicalSize = size;
    else
        out.storedSize = static_cast<uint32_t>(size);
    return true;
}

// ---- stream operations ---------------------------------------------------------------------

// Start of a read or write: stamps the access and brings packed content into memory; false
// when that content cannot be loaded.
bool CStream_XCFS::BeginTransfer(bool& chunked)
{
    Entry()->accessTime = m_container->Now();
    const CXCFS_MFTRecord record = Record();
    chunked = record.IsChunked();
    // Plain content and content already in memory need no load.
    return !((record.IsChunked() || record.IsCompressed()) && !IsCached() && !LoadContent());
}

uint64_t CStream_XCFS::Read(void* buffer, uint64_t length)
{
    if (!IsOpen() || !(Entry()->flags & XCFSEntry::Read) || length == 0 || !buffer)
        return 0;
    return Guarded<uint64_t>(0, u"Error : Not enough memory to read an archive sub-file",
                             [&]() -> uint64_t
                             {
                                 bool chunked = false;
                                 if (!BeginTransfer(chunked))
                                     return 0;
                                 // Tested before the cache, because a chunked sub-file is cached
                                 // too: its buffer holds the list of ids, not the data.
                                 if (chunked)
                                     return ChunkedRead(static_cast<uint8_t*>(buffer), length);
                                 if (!IsCached())
                                     return ReadClusters(buffer, length);
                                 return CachedRead(static_cast<uint8_t*>(buffer), length);
                             });
}

uint64_t CStream_XCFS::Write(const void* buffer, uint64_t length)
{
    if (!IsOpen() || length == 0 || !buffer || !(Entry()->flags & XCFSEntry::Write))
        return 0;
    return Guarded<uint64_t>(0, u"Error : Not enough memory to write an archive sub-file",
                             [&]() -> uint64_t
                             {
                                 bool chunked = false;
                                 if (!BeginTransfer(chunked))
                                     return 0;
                                 if (chunked)
                                     return ChunkedWrite(static_cast<const uint8_t*>(buffer), length);
                                 if (!IsCached())
                                 {
                                     // WriteClusters moves the position run by run, so after a
                                     // failure the distance from the start is the number of bytes
                                     // written.
                                     const uint64_t start = m_position;
                                     if (!WriteClusters(buffer, length))
                                         return m_position > start ? m_position - start : 0;
                                     return length;
                                 }
                                 return CachedWrite(static_cast<const uint8_t*>(buffer), length);
                             });
}

bool CStream_XCFS::SetLengthInner(uint64_t size)
{
    CXCFS& c = *m_container;
    Entry()->accessTime = c.Now();
    const CXCFS_MFTRecord record = Record();
    if ((record.IsChunked() || record.IsCompressed()) && !IsCached())
    {
        if (size == 0 && !record.IsChunked())
        {
            // Emptying needs nothing of the old content, which may not even be readable.
            c.AttachBuffer(m_id);
            // The empty buffer counts as loaded content, and with Stored cleared StoreContent will
            // replace what the clusters still hold.
            Entry()->flags |= XCFSEntry::Cached | XCFSEntry::Content;
            Entry()->flags &= static_cast<uint16_t>(~XCFSEntry::Stored);
        }
        else if (!LoadContent())
            return false;
    }
    if (!record.IsChunked() && !IsCached())
    {
        const uint64_t old = StoredLength();
        // Bytes gained are cleared, since newly taken clusters may carry old data; a shrink skips
        // that step.
        return ResizeClusters(size) && (size <= old || ZeroClusters(old, size));
    }
    if (!record.IsChunked())
    {
        if (!c.ResizeCachedFile(m_id, size))
            return false;
        RecordForWrite().logicalSize = size;
        // Only the buffer has changed so far; clearing Stored is what makes StoreContent write it
        // out.
        Entry()->flags &= static_cast<uint16_t>(~XCFSEntry::Stored);
        return true;
    }
    return ChunkedSetLength(size);
}

bool CStream_XCFS::Do_SetLength(int64_t length)
{
    if (!IsOpen() || length < 0 || !(Entry()->flags & XCFSEntry::Write))
        return false;
    return Guarded<bool>(false, u"Error : Not enough memory to size an archive sub-file",
                         [&]() -> bool { return SetLengthInner(static_cast<uint64_t>(length)); });
}

int64_t CStream_XCFS::Do_Seek(int64_t offset, int origin)
{
    if (!IsOpen())
        return -1;
    int64_t base = 0;
    switch (origin)
    {
    case 0:
        base = 0;
        break;
    case 1:
        base = static_cast<int64_t>(m_position);
        break;
    case 2:
        base = GetLength();
        break;
    default:
        // An unknown origin leaves the position alone and returns it.
        return static_cast<int64_t>(m_position);
    }
    // A target past the end is allowed; on plain content a later write there clears the gap. A
    // negative target leaves the position unchanged.
    const int64_t target = base + offset;
    if (target < 0)
        return -1;
    m_position = static_cast<uint64_t>(target);
    return target;
}

int64_t CStream_XCFS::GetLength()
{
    if (!IsOpen())
        return 0;
    return Guarded<int64_t>(0, nullptr,
                            [&]() -> int64_t { return static_cast<int64_t>(Record().logicalSize); });
}

bool CStream_XCFS::GetStatus(System::StreamStatus& status)
{
    if (!IsOpen())
        return false;
    return Guarded<bool>(false, nullptr,
                         [&]() -> bool
                         {
                             const CXCFS_MFTRecord& record = Record();
                             status.size = static_cast<int64_t>(record.logicalSize);
                             status.flags = record.attributes;
                             return true;
                         });
}

bool CStream_XCFS::SetRecordByte(uint8_t CXCFS_MFTRecord::*field, uint8_t value, uint8_t fixedWhileFilled,
                                 const char16_t* refusal)
{
    if (!IsOpen() || !m_container->IsContainerWritable())
        return false;
    return Guarded<bool>(false, nullptr,
                         [&]() -> bool
                         {
                             const CXCFS_MFTRecord& record = Record();
                             // Stored bytes of one form or codec read as another would be garbage.
                             if (((record.*field ^ value) & fixedWhileFilled) &&
                                 (record.logicalSize != 0 || record.storedSize != 0))
                             {
                                 m_container->LogText(refusal);
                                 return false;
                             }
                             RecordForWrite().*field = value;
                             return true;
                         });
}

bool CStream_XCFS::SetAttributes(uint8_t attributes)
{
    // Attribute bits outside this mask may change while the sub-file holds data.
    return SetRecordByte(&CXCFS_MFTRecord::attributes, attributes, XCFSAttr::Chunked | XCFSAttr::Compressed,
                         u"Error : The content form of a sub-file that holds data cannot change");
}

bool CStream_XCFS::SetCompressionByte(uint8_t compressionByte)
{
    return SetRecordByte(&CXCFS_MFTRecord::compressionByte, compressionByte, 0xFF,
                         u"Error : The codec of a sub-file that holds data cannot change");
}

// ---- cached content ------------------------------------------------------------------------

bool CStream_XCFS::LoadContent()
{
    // Judged by the mode this stream was opened with, not by the flags of the shared entry.
    if (!IsOpen() || !(mode & (MODE_READ | MODE_WRITE)))
        return false;
    CXCFS& c = *m_container;
    const uint64_t saved = m_position;
    CXCFS_MFTRecordEx* entry = Entry();
    if (!IsCached())
    {
        // The buffer and its flag must be in place before the content is read, as
        // DecompressContent refuses to work without them.
        c.AttachBuffer(m_id);
        entry->flags |= XCFSEntry::Cached;
    }
    const CXCFS_MFTRecord record = Record();
    const uint64_t stored = StoredLength();
    bool ok = true;
    if (stored > 0)
    {
        // ReadClusters reads from m_position, so the load starts at 0 and the caller's position is
        // put back afterwards.
        m_position = 0;
        if (record.IsCompressed())
        {
            // The unpacked size: the id list for a chunked sub-file, the data itself otherwise.
            // The buffer gets this size first, because DecompressContent takes it as the size to
            // expect.
            const uint64_t target = record.IsChunked() ? ChunkListLength() : record.logicalSize;
            std::vector<uint8_t> packed;
            ok = c.ResizeCachedFile(m_id, target);
            if (ok)
            {
                packed.resize(stored);
                ok = ReadClusters(packed.data(), stored) == stored && DecompressContent(packed.data());
                if (!ok)
                    c.LogText(u"Warning : Decompression failed in file " +
                              StringUtils::Utf8ToWide(std::to_string(m_id)) + u". Data corrupt.");
            }
        }
        else
        {
            ok = c.ResizeCachedFile(m_id, stored) && ReadClusters(Entry()->buffer->data(), stored) == stored;
            if (!ok)
                c.LogText(u"Error : Archive sub-file is corrupt");
        }
        m_position = saved;
    }
    entry = Entry();
    if (!ok)
    {
        // Nothing of a failed load is taken for the content.
        c.DropBuffer(m_id);
        entry->flags &= static_cast<uint16_t>(~(XCFSEntry::Cached | XCFSEntry::Content | XCFSEntry::Stored));
        return false;
    }
    // Stored says that buffer and clusters agree, so nothing is written back until a change clears
    // it. Content without stored bytes skips the reading and counts as loaded too.
    entry->flags |= XCFSEntry::Content | XCFSEntry::Stored;
    return true;
}

bool CStream_XCFS::CompressContent(uint8_t* destination, uint64_t& length, int32_t codec)
{
    if (!IsOpen() || !IsCached())
        return false;
    // On entry length is the room at the destination, on return the packed size. An empty buffer
    // gives 0 without calling the codec.
    const std::vector<uint8_t>& buffer = *Entry()->buffer;
    if (buffer.empty())
    {
        length = 0;
        return true;
    }
    return Compress::CompressBlock(buffer.data(), buffer.size(), destination, length, codec, Record().Level(),
                                   m_container->Log());
}

bool CStream_XCFS::DecompressContent(const uint8_t* source)
{
    if (!IsOpen() || !IsCached())
        return false;
    const uint64_t stored = StoredLength();
    if (stored == 0)
        return true;
    std::vector<uint8_t>& buffer = *Entry()->buffer;
    uint64_t produced = buffer.size();
    // The content must come out at exactly the recorded size.
    return Compress::DecompressBlock(source, stored, buffer.data(), produced, Record().CodecId(),
                                     m_container->Log()) &&
           produced == buffer.size();
}

bool CStream_XCFS::StoreContent()
{
    if (!IsOpen() || !IsCached())
        return true;
    CXCFS_MFTRecordEx* entry = Entry();
    // Nothing loaded or nothing changed counts as success, so callers may ask for a store at will.
    if (!(entry->flags & XCFSEntry::Content) || (entry->flags & XCFSEntry::Stored))
        return true;
    // Changes are waiting, but this stream may not write them; the buffer keeps them.
    if (!(mode & MODE_WRITE))
        return false;
    CXCFS& c = *m_container;
    const uint64_t saved = m_position;
    m_position = 0;
    const CXCFS_MFTRecord record = Record();
    const std::vector<uint8_t>& buffer = *entry->buffer;
    bool ok = true;
    if (record.IsCompressed())
    {
        const int32_t codec = record.CodecId();
        // The output buffer is sized for the codec's worst case, so incompressible content fits as
        // well.
        const uint64_t bound = Compress::GetCompressBound(buffer.size(), codec, record.Level());
        std::vector<uint8_t> packed(bound);
        uint64_t packedLength = bound;
        if (bound == 0 || !CompressContent(packed.data(), packedLength, codec) || packedLength > UINT32_MAX)
        {
            // The content stays in the cache, unchanged and unstored; the caller is told.
            c.LogText(u"Warning : Compression failed in file " +
                      StringUtils::Utf8ToWide(std::to_string(m_id)) + u". Data corrupt.");
            ok = false;
        }
        else
        {
            // The resize comes first because WriteClusters only ever lengthens the stored content;
            // without it, a smaller result would leave the old length on record.
            ok = ResizeClusters(packedLength) && WriteClusters(packed.data(), packedLength);
            if (ok)
                RecordForWrite().storedSize = static_cast<uint32_t>(packedLength);
        }
    }
    else if (record.IsChunked())
    {
        // For chunked content without compression the buffer is the id list, so storedSize is the
        // length of that list and logicalSize is left alone.
        ok = buffer.size() <= UINT32_MAX && ResizeClusters(buffer.size()) &&
             WriteClusters(buffer.data(), buffer.size());
        if (ok)
            RecordForWrite().storedSize = static_cast<uint32_t>(buffer.size());
    }
    else
        ok = ResizeClusters(record.logicalSize) && WriteClusters(buffer.data(), record.logicalSize);
    m_position = saved;
    entry = Entry();
    if (ok)
        entry->flags |= XCFSEntry::Content | XCFSEntry::Stored;
    return ok;
}

bool CStream_XCFS::FlushContent(bool load)
{
    if (!IsOpen())
        return false;
    return Guarded<bool>(false, nullptr,
                         [&]() -> bool
                         {
                             // With load set the content is brought in; otherwise a releasable
                             // buffer is stored and then dropped.
                             if (load)
                                 return IsCached() || LoadContent();
                             if (IsCached() && m_container->IsReleasable(m_id))
                             {
                                 // The buffer is kept when storing fails, since it may hold the
                                 // only copy of the changes.
                                 if (!StoreContent())
                                     return false;
                                 // Asked again because storing works through the container and may
                                 // have changed the state of the entry.
                                 if (IsCached() && m_container->IsReleasable(m_id))
                                 {
                                     m_container->DropBuffer(m_id);
                                     Entry()->flags &= static_cast<uint16_t>(~XCFSEntry::Cached);
                                 }
                             }
                             return true;
                         });
}

uint64_t CStream_XCFS::CachedRead(uint8_t* buffer, uint64_t length)
{
    const uint64_t logical = Record().logicalSize;
    if (m_position >= logical)
        return 0;
    const uint64_t n = std::min(length, logical - m_position);
    // Brings the buffer to the recorded length before the copy, so that the range clipped above
    // lies inside it.
    if (!m_container->ResizeCachedFile(m_id, logical))
        return 0;
    std::memcpy(buffer, Entry()->buffer->data() + m_position, n);
    m_position += n;
    return n;
}

uint64_t CStream_XCFS::CachedWrite(const uint8_t* buffer, uint64_t length)
{
    // Growth goes through SetLengthInner, which also records the new logical size; after that the
    // whole length fits and is copied in one piece.
    if (Record().logicalSize < m_position + length && !SetLengthInner(m_position + length))
        return 0;
    const uint64_t logical = Record().logicalSize;
    if (!m_container->ResizeCachedFile(m_id, logical))
        return 0;
    std::memcpy(Entry()->buffer->data() + m_position, buffer, length);
    m_position += length;
    Entry()->flags &= static_cast<uint16_t>(~XCFSEntry::Stored);
    return length;
}

// ---- chunked content -----------------------------------------------------------------------

bool CStream_XCFS::ChunkId(uint64_t index, uint64_t& id)
{
    const std::vector<uint8_t>& list = *Entry()->buffer;
    // Entry k takes bytes 8k to 8k + 7 of the list; an index past the end is refused instead of
    // read.
    if (8 * index + 8 > list.size())
        return false;
    std::memcpy(&id, list.data() + 8 * index, 8);
    // A chunk is an ordinary user sub-file other than this one.
    return id >= XCFS_FIRST_USER_ID && id < m_container->m_fileIndex.idLimit && id != m_id;
}

uint64_t CStream_XCFS::ChunkedTransfer(uint8_t* readInto, const uint8_t* writeFrom, uint64_t length)
{
    // Piece by piece through the chunk sub-files, each opened on a temporary stream.
    const bool reading = readInto != nullptr;
    const uint64_t chunk = m_container->m_root.chunkSize;
    uint64_t done = 0;
    while (done < length)
    {
        // The position splits into chunk number and offset: with chunks of 1000, 800 bytes at
        // position 2500 become 500 bytes in chunk 2 from offset 500 and 300 bytes in chunk 3 from
        // offset 0.
        const uint64_t k = m_position / chunk, offset = m_position % chunk;
        uint64_t id = 0;
        if (!ChunkId(k, id))
        {
            m_container->LogText(reading ? u"Error : Archive sub-file is corrupt"
                                         : u"Error : Archive sub-file list is corrupt");
            break;
        }
        // A new stream per piece; its destructor closes it if the loop is left early.
        CStream_XCFS piece(m_container);
        // Neither mode has a creating bit, so a listed chunk that is missing fails to open instead
        // of being made anew.
        if (!piece.Open(id, reading ? 0x09 : 0x0F))
        {
            m_container->LogText(reading ? u"Error : Archive sub-file could not be opened"
                                         : u"Error : Archive sub-file could not be opened for write");
            break;
        }
        const uint64_t want = std::min(chunk - offset, length - done);
        piece.Do_Seek(static_cast<int64_t>(offset), 0);
        const uint64_t moved =
            reading ? piece.Read(readInto + done, want) : piece.Write(writeFrom + done, want);
        piece.Do_Close(false);
        done += moved;
        m_position += moved;
        // A short piece ends the transfer, with position and result covering just the bytes that
        // moved.
        if (moved != want)
        {
            if (reading)
                m_container->LogText(u"Error : Archive sub-file is corrupt");
            break;
        }
    }
    return done;
}

uint64_t CStream_XCFS::ChunkedRead(uint8_t* buffer, uint64_t length)
{
    const uint64_t logical = Record().logicalSize;
    if (m_position >= logical)
        return 0;
    // Clipped to the logical size, so the list is not asked for chunks behind the end.
    return ChunkedTransfer(buffer, nullptr, std::min(length, logical - m_position));
}

uint64_t CStream_XCFS::ChunkedWrite(const uint8_t* buffer, uint64_t length)
{
    // Chunks the write will need are created here first, because ChunkedTransfer only fills chunks
    // already listed.
    if (Record().logicalSize < m_position + length && !SetLengthInner(m_position + length))
        return 0;
    return ChunkedTransfer(nullptr, buffer, length);
}

bool CStream_XCFS::ChunkedSetLength(uint64_t size)
{
    CXCFS& c = *m_container;
    const uint64_t logical = Record().logicalSize;
    if (size == logical)
        return true;
    const uint64_t chunk = c.m_root.chunkSize;
    // n is the number of chunks wanted, m the number listed now. With chunks of 1000, going from
    // 1500 to 3200 bytes takes m from 2 to n = 4: chunk 1 is filled up to 1000, chunk 2 gets 1000
    // and chunk 3 gets 200.
    const uint64_t n = size / chunk + (size % chunk != 0);
    const uint64_t m = Entry()->buffer->size() / 8;
    auto sizeChunk = [&](uint64_t k, uint64_t bytes)
    {
        uint64_t id = 0;
        CStream_XCFS piece(m_container);
        if (!ChunkId(k, id) || !piece.Open(id, 0x0F) || !piece.Do_SetLength(static_cast<int64_t>(bytes)))
        {
            c.LogText(u"Error : Archive sub-file could not be opened for write");
            return false;
        }
        piece.Do_Close(false);
        return true;
    };
    const uint8_t compressionByte = Record().compressionByte;
    if (m < n)
    {
        // The old last chunk may be partly filled. It must reach full size before others follow,
        // because positions are mapped to chunks by plain division.
        if (m > 0 && !sizeChunk(m - 1, chunk))
            return false;
        for (uint64_t k = m; k < n; ++k)
        {
            CStream_XCFS piece(m_container);
            if (!piece.Open(XCFS_NONE, 0x2F))
            {
                c.LogText(u"Error : Archive sub-file could not be created");
                return false;
            }
            const uint64_t id = piece.GetId();
            // Chunks take the codec of the sub-file they belong to.
            piece.SetCompressionByte(compressionByte);
            // Codec and attributes are set while the chunk is empty; SetRecordByte refuses to
            // change them once it has a size.
            piece.SetAttributes(XCFSAttr::Compressed | XCFSAttr::Hidden);
            // If the list cannot grow, the new chunk is deleted again, since no list would refer
            // to it.
            if (!c.ResizeCachedFile(m_id, 8 * (k + 1)))
            {
                piece.Do_Close(false);
                c.DeleteFile(id);
                return false;
            }
            std::memcpy(Entry()->buffer->data() + 8 * k, &id, 8);
            Entry()->flags &= static_cast<uint16_t>(~XCFSEntry::Stored);
            // The last chunk takes what remains, the others a full chunk.
            const uint64_t bytes = k + 1 == n ? size - (n - 1) * chunk : chunk;
            if (!piece.Do_SetLength(static_cast<int64_t>(bytes)))
            {
                c.LogText(u"Error : Archive sub-file could not be opened for write");
                return false;
            }
            piece.Do_Close(false);
        }
    }
    else if (m > n)
    {
        // Surplus chunks are deleted while the list still names them; shortening it first would
        // lose their ids.
        for (uint64_t k = n; k < m; ++k)
        {
            uint64_t id = 0;
            if (ChunkId(k, id))
                c.DeleteFile(id);
        }
        if (!c.ResizeCachedFile(m_id, 8 * n))
            return false;
        Entry()->flags &= static_cast<uint16_t>(~XCFSEntry::Stored);
        // The chunk that is now last is cut to the remainder; with a size of 0 there is none left
        // to cut.
        if (n > 0 && !sizeChunk(n - 1, size - (n - 1) * chunk))
            return false;
    }
    else if (n > 0 && !sizeChunk(n - 1, size - (n - 1) * chunk))
        return false;
    // Recorded last, so an early return above leaves the old logical size in force.
    RecordForWrite().logicalSize = size;
    return true;
}

} // namespace VORT::Algorithm
