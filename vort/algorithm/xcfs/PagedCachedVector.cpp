/*
 * Serves records by index while keeping only some of their pages in memory. Get and At go through
 * PageOf, which takes over a victim's buffer or allocates one, fills it through LoadPage and trims
 * the vector towards its policy's limit. PickVictims chooses pages by the access stamps PageOf
 * sets, and StorePage writes a changed page before its buffer goes. A returned record pointer
 * lasts only until its page is evicted or the vector changes size, so a later access may
 * invalidate it. The stream given to Attach is borrowed and must stay usable until Detach or the
 * destructor has flushed to it.
 */
#include "vort/algorithm/xcfs/PagedCachedVector.h"

#include "vort/system/FileStream.h"

#include <algorithm>
#include <new>

namespace VORT::Container
{

uint64_t CPCVVPolicy::Limit() const
{
    // At least one user is assumed, so the divisions below never divide by zero.
    const uint64_t n = std::max<uint32_t>(users.load(), 1);
    const uint64_t resident = residentBytes.load();
    switch (mode)
    {
    case 0:
        return budget / n;
    case 1:
        if (resident > budget)
            return budget / n;
        // With a budget of 100, 60 bytes resident and 3 users this gives 100 - 60 + 20 = 60: the
        // unused part plus a third of the used part.
        return budget - resident + resident / n;
    default:
        return budget;
    }
}

CPagedCachedVector::CPagedCachedVector() : m_engine(std::random_device{}())
{
    m_policy = std::make_shared<CPCVVPolicy>();
    JoinPolicy();
}

CPagedCachedVector::~CPagedCachedVector()
{
    // Detach flushes and still needs the policy for its accounting, so it runs before LeavePolicy.
    // Without a backing, LeavePolicy itself subtracts the bytes still held.
    if (m_backing)
        Detach();
    LeavePolicy();
}

// Larger tables get larger pages to keep the page count down: 256 records make 16 pages of 16,
// while 257 make 5 pages of 64.
uint64_t CPagedCachedVector::PageSizeFor(uint64_t count)
{
    if (count <= 256)
        return 16;
    if (count <= 65536)
        return 64;
    return 1024;
}

// Brings in the bytes already held as well as the user, so a vector can change policy while pages
// are resident. LeavePolicy subtracts the same amount, which works because Account changes both
// counters together.
void CPagedCachedVector::JoinPolicy()
{
    m_policy->users.fetch_add(1);
    m_policy->residentBytes.fetch_add(m_residentBytes);
}

void CPagedCachedVector::LeavePolicy()
{
    if (!m_policy)
        return;
    m_policy->residentBytes.fetch_sub(m_residentBytes);
    m_policy->users.fetch_sub(1);
}

// A null or already joined policy is ignored. Nothing is evicted here: the new limit takes effect
// when PageOf next has to bring in a page.
void CPagedCachedVector::SetPolicy(const std::shared_ptr<CPCVVPolicy>& shared)
{
    if (!shared || shared == m_policy)
        return;
    LeavePolicy();
    m_policy = shared;
    JoinPolicy();
}

// Without a fresh policy the vector has no memory limit, because PageOf and Trim then use the
// largest 64-bit value.
void CPagedCachedVector::ResetPolicy(bool takeFresh)
{
    LeavePolicy();
    m_policy.reset();
    if (takeFresh)
    {
        m_policy = std::make_shared<CPCVVPolicy>();
        JoinPolicy();
    }
}

void CPagedCachedVector::Account(int64_t bytes)
{
    // A negative amount becomes a huge unsigned value, and the wrapping addition then subtracts
    // it: 1000 plus the converted -400 gives 600.
    m_residentBytes += static_cast<uint64_t>(bytes);
    if (m_policy)
        m_policy->residentBytes.fetch_add(static_cast<uint64_t>(bytes));
}

bool CPagedCachedVector::IsDirty(uint64_t page) const
{
    // One bit per page: page 10 is bit 2 of byte 1. Pages beyond the bitmap count as unchanged.
    return page / 8 < m_dirty.size() && (m_dirty[page / 8] >> (page % 8)) & 1;
}

void CPagedCachedVector::SetDirty(uint64_t page, bool dirty)
{
    if (page / 8 >= m_dirty.size())
        return;
    if (dirty)
        m_dirty[page / 8] |= static_cast<uint8_t>(1u << (page % 8));
    else
        m_dirty[page / 8] &= static_cast<uint8_t>(~(1u << (page % 8)));
}

uint64_t CPagedCachedVector::ResidentPages() const
{
    uint64_t n = 0;
    for (const auto& page : m_pages)
        n += page != nullptr;
    return n;
}

CPagedCachedVector::Page CPagedCachedVector::NewPage() const
{
    // Fresh records: absent runs, sizes 0, Normal, user policy, LZMA level 5.
    return Page(new (std::nothrow) CXCFS_MFTRecord[m_elementsPerPage]);
}

bool CPagedCachedVector::CanStore() const
{
    return m_backing && m_backing->IsOpen() && m_backing->IsWritable();
}

// Fills a page that already has a buffer. PageOf installs the buffer before calling, so a nested
// request for the same page finds it instead of loading again without end.
bool CPagedCachedVector::LoadPage(uint64_t page)
{
    SetDirty(page, false);
    CXCFS_MFTRecord* records = m_pages[page].get();
    if (!m_backing)
    {
        std::fill(records, records + m_elementsPerPage, CXCFS_MFTRecord());
        return true;
    }
    // The records are read aside first: reading the backing may itself need this page (the
    // backing of the file table is a sub-file described by record 0).
    std::vector<CXCFS_MFTRecord> loaded;
    try
    {
        // The new elements are default records, so whatever lies past the end of the stream reads
        // as empty records.
        loaded.resize(m_elementsPerPage);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    const int64_t length = m_backing->GetLength();
    const uint64_t position = m_base + PageBytes() * page;
    if (length > 0 && static_cast<uint64_t>(length) > position)
    {
        const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(length) - position, PageBytes());
        if (m_backing->Do_Seek(static_cast<int64_t>(position), 0) != static_cast<int64_t>(position) ||
            m_backing->Read(loaded.data(), bytes) != bytes)
            return false;
    }
    // Looked up again because the nested access described above may have replaced or dropped the
    // page's buffer.
    records = m_pages[page].get();
    if (!records)
        return false;
    std::copy(loaded.begin(), loaded.end(), records);
    return true;
}

// Writes a resident page at its place in the backing. The dirty bit is cleared only on success, so
// a failed page is tried again later; a page wholly past the stream's end counts as stored without
// a write.
bool CPagedCachedVector::StorePage(uint64_t page)
{
    if (!CanStore() || !m_pages[page])
        return false;
    const int64_t length = m_backing->GetLength();
    const uint64_t position = m_base + PageBytes() * page;
    bool ok = true;
    if (length > 0 && static_cast<uint64_t>(length) > position)
    {
        // Never extends the backing: the vector's length is set by Resize.
        const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(length) - position, PageBytes());
        ok = m_backing->Do_Seek(static_cast<int64_t>(position), 0) == static_cast<int64_t>(position) &&
             m_backing->Write(m_pages[page].get(), bytes) == bytes;
    }
    if (ok)
        SetDirty(page, false);
    return ok;
}

bool CPagedCachedVector::Flush()
{
    // Having nowhere to write is not a failure; the dirty bits stay set.
    if (!CanStore())
        return true;
    bool ok = true;
    // StorePage stands before ok in the condition, so the remaining dirty pages are still tried
    // after one fails.
    for (uint64_t p = 0; p < m_pages.size(); ++p)
        if (m_pages[p] && IsDirty(p))
            ok = StorePage(p) && ok;
    return ok;
}

bool CPagedCachedVector::Evictable(uint64_t page, uint64_t current) const
{
    if (page == current || !IsResident(page) || (page == 0 && m_pin0))
        return false;
    // Without a backing a page's records exist nowhere else.
    if (!m_backing)
        return false;
    // A changed page that cannot be written back is never dropped.
    return !IsDirty(page) || CanStore();
}

void CPagedCachedVector::EvictPage(uint64_t page)
{
    if (!IsResident(page))
        return;
    if (IsDirty(page))
    {
        // A page that could not be written stays resident, so memory may remain above the limit.
        if (!StorePage(page))
            return;
    }
    m_pages[page].reset();
    Account(-static_cast<int64_t>(PageBytes()));
    if (m_lastPage == static_cast<int64_t>(page))
        m_lastPage = -1;
}

// Returns up to n distinct evictable pages, fewer when there are not enough. Mode 1 takes the most
// recently used, modes 2 and 3 pick at random, mode 0 takes the least recently used, and the
// others mix age with chance.
std::vector<uint64_t> CPagedCachedVector::PickVictims(uint64_t n, uint64_t current)
{
    std::vector<uint64_t> victims;
    if (n == 0)
        return victims;
    auto chosen = [&](uint64_t page)
    { return std::find(victims.begin(), victims.end(), page) != victims.end(); };
    auto residentList = [&](bool skipPinned)
    {
        std::vector<uint64_t> list;
        for (uint64_t p = (skipPinned && m_pin0) ? 1 : 0; p < m_pages.size(); ++p)
            if (Evictable(p, current) && !chosen(p))
                list.push_back(p);
        return list;
    };
    switch (m_evictionMode)
    {
    case 1:
    {
        if (m_lastPage >= 0 && Evictable(static_cast<uint64_t>(m_lastPage), current))
        {
            victims.push_back(static_cast<uint64_t>(m_lastPage));
            m_lastPage = -1;
        }
        auto list = residentList(true);
        // Ascending stamps put the most recently used page at the back, where the loop takes it.
        std::sort(list.begin(), list.end(),
                  [&](uint64_t a, uint64_t b) { return m_stamps[a] < m_stamps[b]; });
        while (victims.size() < n && !list.empty())
        {
            victims.push_back(list.back());
            list.pop_back();
        }
        break;
    }
    case 2:
    case 3:
    {
        auto list = residentList(true);
        // Random draws with repeats rejected are cheap here: fewer than a quarter of the pages can
        // already be chosen, so over three quarters of draws succeed. Larger requests shuffle the
        // list instead, which avoids many repeated draws.
        if (n * 4 < list.size())
        {
            while (victims.size() < n)
            {
                uint64_t pick = list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(m_engine)];
                if (!chosen(pick))
                    victims.push_back(pick);
            }
        }
        else
        {
            std::shuffle(list.begin(), list.end(), m_engine);
            while (victims.size() < n && !list.empty())
            {
                victims.push_back(list.back());
                list.pop_back();
            }
        }
        break;
    }
    default:
    {
        // Candidates left from an earlier call are used first. One whose stamp has changed was
        // accessed since, so it no longer counts as old and is discarded.
        while (victims.size() < n && !m_candidates.empty())
        {
            auto [page, stamp] = m_candidates.back();
            m_candidates.pop_back();
            if (page < m_stamps.size() && Evictable(page, current) && m_stamps[page] == stamp &&
                !chosen(page))
                victims.push_back(page);
        }
        if (victims.size() < n)
        {
            auto list = residentList(true);
            m_candidates.clear();
            for (uint64_t p : list)
                m_candidates.emplace_back(p, m_stamps[p]);
            const uint64_t missing = n - victims.size();
            auto byStampDescending = [](const auto& a, const auto& b) { return a.second > b.second; };
            // Taking half or more of the list leaves little room for chance, so the oldest pages
            // are taken exactly. With 10 candidates, 5 missing pages go this way and 2 go to the
            // random branch.
            if (missing * 2 >= m_candidates.size() || m_evictionMode == 0)
            {
                std::sort(m_candidates.begin(), m_candidates.end(), byStampDescending);
                while (victims.size() < n && !m_candidates.empty())
                {
                    victims.push_back(m_candidates.back().first);
                    m_candidates.pop_back();
                }
                // With enough candidates, size plus missing is the list's length before the loop.
                // The remainder is dropped if at least half was taken; otherwise it serves later
                // calls.
                if (missing * 2 >= m_candidates.size() + missing)
                    m_candidates.clear();
            }
            else
            {
                // Random among the older half of the resident pages.
                std::sort(m_candidates.begin(), m_candidates.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; });
                // Ascending stamps put the oldest first, so this keeps the older half, rounded up:
                // 5 of 10. Those not picked remain as candidates for the next call.
                m_candidates.resize((m_candidates.size() + 1) / 2);
                std::shuffle(m_candidates.begin(), m_candidates.end(), m_engine);
                while (victims.size() < n && !m_candidates.empty())
                {
                    victims.push_back(m_candidates.back().first);
                    m_candidates.pop_back();
                }
            }
        }
        break;
    }
    }
    return victims;
}

void CPagedCachedVector::Trim(uint64_t current)
{
    const uint64_t limit = m_policy ? m_policy->Limit() : ~uint64_t(0);
    if (m_residentBytes <= limit)
        return;
    // Rounds down, so an excess of one and a half pages evicts one. Only this vector's pages are
    // dropped, even when others share the policy.
    const uint64_t n = (m_residentBytes - limit) / PageBytes();
    for (uint64_t victim : PickVictims(n, current))
        EvictPage(victim);
}

// Moves a victim's buffer to the wanted page, saving an allocation. Pages of one geometry are
// equally large, so the resident byte count does not change and Account is not called. On false,
// PageOf allocates a buffer instead.
bool CPagedCachedVector::ReusePage(uint64_t page)
{
    auto victims = PickVictims(1, page);
    if (victims.empty())
        return false;
    const uint64_t victim = victims.front();
    if (IsDirty(victim) && !StorePage(victim))
        return false;
    m_pages[page] = std::move(m_pages[victim]);
    SetDirty(victim, false);
    if (m_lastPage == static_cast<int64_t>(victim))
        m_lastPage = -1;
    return true;
}

CXCFS_MFTRecord* CPagedCachedVector::PageOf(uint64_t page)
{
    if (page >= m_pages.size())
        return nullptr;
    if (!m_pages[page])
    {
        SetDirty(page, false);
        const uint64_t limit = m_policy ? m_policy->Limit() : ~uint64_t(0);
        bool placed = false;
        if (m_residentBytes >= limit && ReusePage(page))
        {
            placed = true;
            // One page out and one in leaves the total unchanged, so any excess over the limit
            // still has to be trimmed.
            Trim(page);
        }
        if (!placed)
        {
            Page fresh = NewPage();
            if (!fresh)
                return nullptr;
            m_pages[page] = std::move(fresh);
            Account(static_cast<int64_t>(PageBytes()));
            if (m_residentBytes > limit)
                Trim(page);
        }
        if (!LoadPage(page))
        {
            // The buffer holds no valid records for this page, so it must not stay resident.
            m_pages[page].reset();
            Account(-static_cast<int64_t>(PageBytes()));
            return nullptr;
        }
    }
    // Repeated access to the newest page leaves the counter alone. From a counter of 1, the first
    // page touched gets stamp 2, touching it again changes nothing, and the next page gets 3.
    if (m_stamps[page] != m_stampCounter)
        m_stamps[page] = ++m_stampCounter;
    if (!(page == 0 && m_pin0))
        m_lastPage = static_cast<int64_t>(page);
    return m_pages[page].get();
}

// Fits the page tables to count records, re-cutting the pages when PageSizeFor gives another size.
// It leaves m_count alone, since carrying records over still needs the old count; callers set it
// afterwards.
bool CPagedCachedVector::SetGeometry(uint64_t count)
{
    const uint64_t e = PageSizeFor(count);
    if (e == m_elementsPerPage)
    {
        const uint64_t pages = (count + e - 1) / e;
        // Pages past the new end are dropped without being stored, as their records no longer
        // exist.
        for (uint64_t p = pages; p < m_pages.size(); ++p)
            if (m_pages[p])
            {
                m_pages[p].reset();
                Account(-static_cast<int64_t>(PageBytes()));
            }
        try
        {
            m_pages.resize(pages);
            m_stamps.resize(pages, 0);
            m_dirty.resize((pages + 7) / 8, 0);
            // Bits of pages beyond the end are cleared so that a later growth starts clean.
            if (pages % 8 && !m_dirty.empty())
                m_dirty.back() &= static_cast<uint8_t>((1u << (pages % 8)) - 1);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        if (m_lastPage >= static_cast<int64_t>(pages))
            m_lastPage = -1;
        return true;
    }

    Flush();
    // Elements that exist only in memory move into pages of the new size; elements whose pages
    // can be read back from the backing do not need to.
    const bool keepAll = !CanStore();
    // With a writable backing only the pinned first page is carried, at its new size; other pages
    // are read back when needed.
    const uint64_t carry = keepAll ? std::min(count, m_count) : (m_pin0 ? std::min(count, e) : 0);
    std::vector<CXCFS_MFTRecord> carried;
    std::vector<bool> carriedDirty;
    try
    {
        carried.reserve(carry);
        for (uint64_t i = 0; i < carry; ++i)
        {
            const uint64_t oldPage = i / m_elementsPerPage;
            if (!keepAll || IsResident(oldPage))
            {
                const CXCFS_MFTRecord* record = Get(i);
                carried.push_back(record ? *record : CXCFS_MFTRecord());
                carriedDirty.push_back(IsDirty(oldPage));
            }
            else
            {
                // A placeholder keeps positions in carried equal to record indices. The copy loop
                // below skips it, so it never overwrites a record.
                carried.push_back(CXCFS_MFTRecord());
                carriedDirty.push_back(false);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    std::vector<bool> residentOld;
    for (uint64_t p = 0; p < m_pages.size(); ++p)
        residentOld.push_back(m_pages[p] != nullptr);
    const uint64_t oldE = m_elementsPerPage;
    // Must come before m_elementsPerPage changes, because PageBytes would otherwise subtract the
    // wrong size.
    for (auto& page : m_pages)
        if (page)
        {
            page.reset();
            Account(-static_cast<int64_t>(PageBytes()));
        }
    m_elementsPerPage = e;
    m_stampCounter = 1;
    m_lastPage = -1;
    m_candidates.clear();
    const uint64_t pages = (count + e - 1) / e;
    try
    {
        m_pages.clear();
        m_pages.resize(pages);
        m_stamps.assign(pages, 0);
        m_dirty.assign((pages + 7) / 8, 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    for (uint64_t i = 0; i < carried.size(); ++i)
    {
        const uint64_t p = i / e;
        if (keepAll && !residentOld[i / oldE])
            continue;
        if (!m_pages[p])
        {
            Page fresh = NewPage();
            if (!fresh)
                return false;
            m_pages[p] = std::move(fresh);
            Account(static_cast<int64_t>(PageBytes()));
            if (m_backing)
            {
                // The rest of the page comes from the backing.
                if (!LoadPage(p))
                    return false;
            }
        }
        // Written after LoadPage, which would otherwise overwrite the carried record and clear the
        // dirty bit set next.
        m_pages[p][i % e] = carried[i];
        if (carriedDirty[i] || keepAll)
            SetDirty(p, true);
    }
    return true;
}

bool CPagedCachedVector::Resize(uint64_t count)
{
    const uint64_t oldCount = m_count;
    if (!SetGeometry(count))
        return false;
    // The length is set before any grown page is stored, because StorePage writes nothing past the
    // stream's end.
    if (CanStore())
    {
        if (!m_backing->Do_SetLength(static_cast<int64_t>(m_base + count * sizeof(CXCFS_MFTRecord))))
            return false;
    }
    m_count = count;
    if (count > oldCount && m_backing)
    {
        const uint64_t e = m_elementsPerPage;
        // Starts at the page of the old last record, which may have been only partly used. Growing
        // from 20 to 40 records at 16 per page touches pages 1 and 2; marking them dirty gets the
        // new records written later.
        const uint64_t from = oldCount == 0 ? 0 : (oldCount - 1) / e;
        const uint64_t to = (count - 1) / e;
        for (uint64_t p = from; p <= to; ++p)
        {
            if (!PageOf(p))
                return false;
            SetDirty(p, true);
        }
    }
    return true;
}

void CPagedCachedVector::Clear()
{
    // Resizing to zero also cuts a writable backing down to m_base; the stream stays attached.
    if (m_count > 0)
        Resize(0);
    m_stamps.clear();
    m_dirty.clear();
}

// Growing by one may re-cut the pages, as when the 257th record moves the vector from 16 to 64
// records per page.
bool CPagedCachedVector::PushBack(const CXCFS_MFTRecord& record)
{
    if (!Resize(m_count + 1))
        return false;
    CXCFS_MFTRecord* slot = At(m_count - 1);
    if (!slot)
        return false;
    *slot = record;
    return true;
}

const CXCFS_MFTRecord* CPagedCachedVector::Get(uint64_t index)
{
    if (index >= m_count)
        return nullptr;
    CXCFS_MFTRecord* page = PageOf(index / m_elementsPerPage);
    return page ? page + index % m_elementsPerPage : nullptr;
}

CXCFS_MFTRecord* CPagedCachedVector::At(uint64_t index)
{
    if (index >= m_count)
        return nullptr;
    const uint64_t p = index / m_elementsPerPage;
    CXCFS_MFTRecord* page = PageOf(p);
    if (!page)
        return nullptr;
    // Marked when the pointer is handed out, before the caller writes. After a flush the mark is
    // gone, so further changes need a new call to At.
    SetDirty(p, true);
    return page + index % m_elementsPerPage;
}

// Discards unsaved changes to page 0, since LoadPage replaces its records and clears its dirty
// bit.
bool CPagedCachedVector::ReloadPage0()
{
    if (!m_backing || !IsResident(0))
        return false;
    return LoadPage(0);
}

bool CPagedCachedVector::Attach(System::IFileStream* stream, uint64_t baseOffset)
{
    if (!stream || !stream->IsOpen())
        return false;
    m_backing = stream;
    m_base = baseOffset;
    m_stampCounter = 1;
    const int64_t length = stream->GetLength();
    // Only whole records count; trailing bytes too few for one are ignored.
    const uint64_t c = length > 0 && static_cast<uint64_t>(length) > baseOffset
                           ? (length - baseOffset) / sizeof(CXCFS_MFTRecord)
                           : 0;
    if (m_count == 0 || m_count == c)
    {
        if (!SetGeometry(c))
            return false;
        m_count = c;
    }
    else if (!Resize(c))
        return false;
    // Comes last because Resize marks the pages it grows as dirty.
    std::fill(m_dirty.begin(), m_dirty.end(), 0);
    return true;
}

bool CPagedCachedVector::Detach()
{
    if (!m_backing)
        return false;
    // Needs m_backing, so it precedes the reset below. Policy, pinning and eviction mode survive
    // for a later Attach.
    Flush();
    for (auto& page : m_pages)
        if (page)
        {
            page.reset();
            Account(-static_cast<int64_t>(PageBytes()));
        }
    m_count = 0;
    m_stamps.clear();
    m_dirty.clear();
    m_pages.clear();
    m_candidates.clear();
    m_elementsPerPage = 16;
    m_backing = nullptr;
    m_base = 0;
    m_stampCounter = 1;
    m_lastPage = -1;
    return true;
}

} // namespace VORT::Container
