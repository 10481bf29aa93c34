#pragma once
// A vector of file-table records cut into pages: only the pages in use are in memory, the rest
// live in a backing stream, read on demand and written back when dirty. Memory is accounted in
// a policy that several vectors may share.

#include "vort/algorithm/xcfs/XCFSFormat.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace VORT::System
{
class IFileStream;
}

namespace VORT::Container
{

using Algorithm::CXCFS_MFTRecord;

// Memory budget shared by the vectors attached to it; the counters change atomically.
class CPCVVPolicy
{
public:
    // 0: budget / users; 1: budget / users once the budget is exceeded, else what is left plus
    // an even share of what is used; other: the whole budget.
    uint32_t mode = 1;
    uint64_t budget = ~uint64_t(0);
    std::atomic<uint32_t> users{0};
    std::atomic<uint64_t> residentBytes{0};

    uint64_t Limit() const;
};

class CPagedCachedVector
{
public:
    CPagedCachedVector();
    ~CPagedCachedVector();
    CPagedCachedVector(const CPagedCachedVector&) = delete;
    CPagedCachedVector& operator=(const CPagedCachedVector&) = delete;

    bool Attach(System::IFileStream* stream, uint64_t baseOffset);
    bool Detach();
    bool HasBacking() const { return m_backing != nullptr; }
    // Stores every resident dirty page when the backing is writable; false when a store failed.
    bool Flush();
    bool Resize(uint64_t count);
    void Clear();
    bool PushBack(const CXCFS_MFTRecord& record);

    // The element for reading, or null when the index is out of range or its page could not be
    // made resident.
    const CXCFS_MFTRecord* Get(uint64_t index);
    // The element for writing: its page is marked dirty. Null as for Get.
    CXCFS_MFTRecord* At(uint64_t index);

    uint64_t Count() const { return m_count; }
    uint64_t ElementsPerPage() const { return m_elementsPerPage; }
    uint64_t ResidentBytes() const { return m_residentBytes; }
    uint64_t ResidentPages() const;
    bool IsResident(uint64_t page) const { return page < m_pages.size() && m_pages[page] != nullptr; }
    bool IsDirty(uint64_t page) const;

    void SetPinPage0(bool pin) { m_pin0 = pin; }
    void SetEvictionMode(uint32_t mode) { m_evictionMode = mode; }
    // Reads page 0 again from the backing (it must be resident and the vector attached).
    bool ReloadPage0();

    void SetPolicy(const std::shared_ptr<CPCVVPolicy>& shared);
    void ResetPolicy(bool takeFresh);
    const std::shared_ptr<CPCVVPolicy>& GetPolicy() const { return m_policy; }

    // Page size by element count: 16, 64 or 1024 records.
    static uint64_t PageSizeFor(uint64_t count);

private:
    using Page = std::unique_ptr<CXCFS_MFTRecord[]>;

    CXCFS_MFTRecord* PageOf(uint64_t page);
    bool SetGeometry(uint64_t count);
    bool LoadPage(uint64_t page);
    bool StorePage(uint64_t page);
    void Trim(uint64_t current);
    bool ReusePage(uint64_t page);
    void EvictPage(uint64_t page);
    std::vector<uint64_t> PickVictims(uint64_t n, uint64_t current);
    bool CanStore() const;
    bool Evictable(uint64_t page, uint64_t current) const;
    Page NewPage() const;
    void SetDirty(uint64_t page, bool dirty);
    void Account(int64_t bytes);
    uint64_t PageBytes() const { return m_elementsPerPage * sizeof(CXCFS_MFTRecord); }
    void JoinPolicy();
    void LeavePolicy();

    System::IFileStream* m_backing = nullptr;
    uint64_t m_base = 0;
    uint64_t m_count = 0;
    uint32_t m_evictionMode = 4;
    uint64_t m_stampCounter = 1;
    int64_t m_lastPage = -1;
    bool m_pin0 = false;
    std::vector<std::pair<uint64_t, uint64_t>> m_candidates;
    std::mt19937_64 m_engine;
    std::vector<uint64_t> m_stamps;
    std::vector<uint8_t> m_dirty;
    uint64_t m_elementsPerPage = 16;
    uint64_t m_residentBytes = 0;
    std::vector<Page> m_pages;
    std::shared_ptr<CPCVVPolicy> m_policy;
};

} // namespace VORT::Container
