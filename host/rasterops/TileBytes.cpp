// Slabs for the buffers of decoded tiles (TakeTileBytes, GiveTileBytes in HostInternal.h).
//
// A slab is 2 MiB-aligned and a whole number of 2 MiB pages, marked for transparent huge pages,
// and cut into slots of one size (a tile's buffer rounded up to 4 KiB): two 1 MiB tiles share a
// page, so the pages cost no more memory than the tiles, up to one partly used slab per size. A
// free slot goes to the next buffer of its size; a slab whose slots are all free goes back to the
// system, so that memory follows the stores as before. Where the system refuses a slab, buffers
// come from the heap.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "host/rasterops/HostInternal.h"

namespace KXHost
{

namespace
{

constexpr std::size_t kSmallest = std::size_t(256) << 10; // below: the heap
constexpr std::size_t kPage = std::size_t(2) << 20;       // a huge page
constexpr std::size_t kSlotAlign = std::size_t(4) << 10;

std::size_t SlotBytes(std::size_t bytes)
{
    return (bytes + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
}

class Slabs
{
public:
    void* Take(std::size_t bytes)
    {
        const std::size_t slot = SlotBytes(bytes);
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t*>& free = free_[slot];
        if (free.empty() && !Grow(slot, free))
            return nullptr;
        uint8_t* p = free.back();
        free.pop_back();
        ++SlabOf(p)->second.used;
        return p;
    }

    // False when `buffer` is no slot of a slab.
    bool Give(void* buffer)
    {
        auto* p = static_cast<uint8_t*>(buffer);
        std::lock_guard<std::mutex> lock(mutex_);
        const auto slab = SlabOf(p);
        if (slab == slabs_.end())
            return false;
        Slab& s = slab->second;
        std::vector<uint8_t*>& free = free_[s.slot];
        if (--s.used > 0)
        {
            free.push_back(p);
            return true;
        }
        // Every slot of the slab is free: its others leave the free list with it.
        uint8_t* const base = slab->first;
        free.erase(std::remove_if(free.begin(), free.end(),
                                  [&](const uint8_t* q) { return q >= base && q < base + s.bytes; }),
                   free.end());
        munmap(base, s.bytes);
        slabs_.erase(slab);
        return true;
    }

private:
    struct Slab
    {
        std::size_t bytes = 0, slot = 0;
        std::size_t used = 0;
    };

    // The slab holding p, or end().
    std::map<uint8_t*, Slab>::iterator SlabOf(uint8_t* p)
    {
        auto it = slabs_.upper_bound(p);
        if (it == slabs_.begin())
            return slabs_.end();
        --it;
        return p < it->first + it->second.bytes ? it : slabs_.end();
    }

    // A new slab of slots of `slot` bytes, its slots put on `free`.
    bool Grow(std::size_t slot, std::vector<uint8_t*>& free)
    {
        const std::size_t bytes = (slot + kPage - 1) / kPage * kPage;
        // Mapped with a page to spare, then cut to a 2 MiB boundary.
        void* mapped =
            mmap(nullptr, bytes + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return false;
        auto* raw = static_cast<uint8_t*>(mapped);
        uint8_t* base =
            reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kPage - 1) & ~(kPage - 1));
        if (base > raw)
            munmap(raw, std::size_t(base - raw));
        if (raw + bytes + kPage > base + bytes)
            munmap(base + bytes, std::size_t(raw + bytes + kPage - (base + bytes)));
#ifdef MADV_HUGEPAGE
        madvise(base, bytes, MADV_HUGEPAGE);
#endif
        try
        {
            slabs_[base] = Slab{bytes, slot, 0};
            const std::size_t slots = bytes / slot;
            for (std::size_t i = slots; i-- > 0;)
                free.push_back(base + i * slot);
        }
        catch (const std::bad_alloc&)
        {
            slabs_.erase(base);
            munmap(base, bytes);
            return false;
        }
        return true;
    }

    std::mutex mutex_;
    std::map<uint8_t*, Slab> slabs_;
    std::map<std::size_t, std::vector<uint8_t*>> free_; // per slot size
};

Slabs& TheSlabs()
{
    // Never destroyed: tiles of stores that outlive static destruction still give their bytes back.
    static Slabs* slabs = new Slabs;
    return *slabs;
}

} // namespace

void* TakeTileBytes(std::size_t bytes)
{
    if (bytes >= kSmallest)
        if (void* p = TheSlabs().Take(bytes))
            return p;
    return ::operator new(bytes);
}

void GiveTileBytes(void* buffer, std::size_t bytes)
{
    if (!buffer)
        return;
    if (bytes >= kSmallest && TheSlabs().Give(buffer))
        return;
    ::operator delete(buffer);
}

} // namespace KXHost
