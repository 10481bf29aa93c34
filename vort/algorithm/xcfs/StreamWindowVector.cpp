/*
 * Keeps a long list of 64-bit values of which one bounded stretch, the window, is in memory while
 * the rest lies in a stream at 8 bytes per element. Get and Set call MoveWindow when an index
 * falls outside the window; it writes back what leaves and reads what enters. Resize prepares the
 * window for the new count and leaves it to Fit to open, size or drop the stream. The file index
 * at the end uses such a list as a stack of freed ids beside a limit that marks the first id not
 * yet handed out.
 */
#include "vort/algorithm/xcfs/StreamWindowVector.h"

#include "vort/algorithm/xcfs/XCFSFormat.h"
#include "vort/file/StreamClassRegistry.h"
#include "vort/system/FileStream.h"

#include <algorithm>
#include <new>

namespace VORT::Container
{

CStreamWindowVector::CStreamWindowVector()
{
    // The window starts at 2^20 elements, which is 8 MiB when full, and the stream grows in steps
    // of the same number of elements. A later Reset changes the capacity but not this step.
    Reset(20);
    m_quantum = m_capacity;
}

CStreamWindowVector::~CStreamWindowVector()
{
    // A borrowed stream still bound here is cut to length 0 if it is open and writable, so an
    // owner that wants to keep its content has to call Unbind first.
    Reset(-1);
}

void CStreamWindowVector::EmptyWindow()
{
    // First above last is the mark of an empty window; with unsigned indices, 0 and 0 would mean
    // that element 0 is held.
    m_first = 1;
    m_last = 0;
    m_window.clear();
    m_window.shrink_to_fit();
}

void CStreamWindowVector::DropBacking()
{
    if (m_borrowed)
    {
        // A borrowed stream is emptied but stays open and bound, since closing it is up to its
        // owner.
        if (m_backing && m_backing->IsOpen() && m_backing->IsWritable())
            m_backing->Do_SetLength(0);
    }
    else
    {
        if (m_owned)
            m_owned->Do_Close(true);
        m_owned.reset();
        m_backing = nullptr;
    }
}

void CStreamWindowVector::Reset(int k)
{
    EmptyWindow();
    m_count = 0;
    m_allocated = 0;
    DropBacking();
    // The shift is capped at 40, so a large k cannot shift past the width of the type.
    if (k >= 0)
        m_capacity = uint64_t(1) << std::min(k, 40);
}

void CStreamWindowVector::Unbind()
{
    if (m_borrowed)
    {
        m_backing = nullptr;
        m_borrowed = false;
    }
    EmptyWindow();
    m_count = 0;
    m_allocated = 0;
}

bool CStreamWindowVector::ReadRange(uint64_t a, uint64_t b)
{
    // Elements a..b of the window from the backing.
    if (b < a)
        return true;
    // Both ends are inclusive, and the window must already cover them, because the target position
    // is counted from m_first.
    const uint64_t bytes = 8 * (b - a + 1);
    if (m_backing->Do_Seek(static_cast<int64_t>(8 * a), 0) != static_cast<int64_t>(8 * a))
        return false;
    return m_backing->Read(&m_window[a - m_first], bytes) == bytes;
}

bool CStreamWindowVector::WriteBack(uint64_t a, uint64_t b)
{
    if (!m_backing || WindowEmpty() || m_count == 0)
        return true;
    // The range is cut to what the window holds and to the element count, so spare elements past
    // the end are not written.
    a = std::max(a, m_first);
    b = std::min(std::min(b, m_count - 1), m_last);
    if (b < a || b == ~uint64_t(0))
        return true;
    const uint64_t bytes = 8 * (b - a + 1);
    if (m_backing->Do_Seek(static_cast<int64_t>(8 * a), 0) != static_cast<int64_t>(8 * a))
        return false;
    return m_backing->Write(&m_window[a - m_first], bytes) == bytes;
}

bool CStreamWindowVector::MoveWindow(uint64_t i)
{
    if (!m_backing || m_count == 0 || m_allocated == 0)
        return false;
    // The window is centred on i: with a capacity of 8 and 100 elements, i = 50 gives 46 to 53.
    uint64_t newFirst = i < m_capacity / 2 ? 0 : i - m_capacity / 2;
    uint64_t newLast = newFirst + m_capacity - 1;
    if (newLast >= m_count)
    {
        // Near the end the window reaches up to an eighth of its capacity past the last element,
        // as far as the stream has room. With capacity 8, 100 elements and 104 allocated, i = 98
        // gives 93 to 100.
        newLast = std::min(m_count - 1 + m_capacity / 8, m_allocated - 1);
        newFirst = newLast < m_capacity ? 0 : newLast - m_capacity + 1;
    }
    if (i < newFirst || i > newLast)
        return false;
    if (!WindowEmpty())
    {
        // Elements about to leave are written before a member changes, so a failed write or a
        // failed allocation below leaves the old window in place.
        if (newFirst > m_first && !WriteBack(m_first, newFirst - 1))
            return false;
        if (newLast < m_last && !WriteBack(newLast + 1, m_last))
            return false;
    }
    std::vector<uint64_t> window;
    try
    {
        window.assign(newLast - newFirst + 1, 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // Elements both windows hold keep their values.
    if (!WindowEmpty())
    {
        const uint64_t a = std::max(newFirst, m_first), b = std::min(newLast, m_last);
        for (uint64_t k = a; k <= b && a <= b; ++k)
            window[k - newFirst] = m_window[k - m_first];
    }
    const uint64_t oldFirst = m_first, oldLast = m_last;
    const bool wasEmpty = WindowEmpty();
    // The new bounds must be set before the reads below, because ReadRange places elements
    // relative to m_first.
    m_window.swap(window);
    m_first = newFirst;
    m_last = newLast;
    // The part the old window did not hold comes from the backing.
    const uint64_t readLimit = std::min(m_count - 1, m_allocated - 1);
    auto readPart = [&](uint64_t a, uint64_t b) { return ReadRange(a, std::min(b, readLimit)); };
    bool ok = true;
    if (wasEmpty || oldLast < newFirst || oldFirst > newLast)
        ok = readPart(newFirst, newLast);
    else
    {
        if (newFirst < oldFirst)
            ok = readPart(newFirst, oldFirst - 1) && ok;
        if (newLast > oldLast)
            ok = readPart(oldLast + 1, newLast) && ok;
    }
    // A window that was only partly read is given up, so the next access loads it again instead of
    // returning zeros as values.
    if (!ok)
        EmptyWindow();
    return ok;
}

bool CStreamWindowVector::Fit()
{
    // A stream is needed only once the elements no longer fit into one window.
    if (m_count > m_capacity)
    {
        if (!m_backing)
        {
            m_owned = File::CreateStreamByClassName("CCFileStream");
            if (!m_owned)
                return false;
            m_backing = m_owned.get();
            m_borrowed = false;
        }
        if (!m_backing->IsOpen())
        {
            if (m_temporary)
            {
                // An empty name makes the file stream choose a fresh temporary file.
                if (!m_backing->Do_Open(m_spillName, 0xC000004Fu))
                    return false;
            }
            else if (!m_backing->Do_Open(m_spillName, 0x4F))
                return false;
        }
        // Rounds up to whole growth steps: 1,048,577 elements with a step of 1,048,576 ask for
        // room for 2,097,152, so appending rarely has to resize the stream.
        const uint64_t wanted = (m_count + m_quantum - 1) / m_quantum * m_quantum;
        if (wanted != m_allocated)
        {
            if (!m_backing->Do_SetLength(static_cast<int64_t>(8 * wanted)))
            {
                // After a refused resize, the room is taken from the length the stream really has.
                m_allocated = static_cast<uint64_t>(std::max<int64_t>(m_backing->GetLength(), 0)) / 8;
                return false;
            }
            m_allocated = wanted;
        }
    }
    else
    {
        // Dropping the owned stream loses what it holds, so Resize loads the window from element 0
        // before it gets here.
        if (m_owned && m_allocated > m_capacity)
        {
            m_owned->Do_Close(true);
            m_owned.reset();
            m_backing = nullptr;
        }
        m_allocated = m_count;
        if (m_borrowed && m_backing && m_backing->IsOpen())
            m_allocated = static_cast<uint64_t>(std::max<int64_t>(m_backing->GetLength(), 0)) / 8;
    }
    if (!WindowEmpty() && m_count > 0 && m_last > m_count - 1)
    {
        m_last = std::max(m_count - 1, m_first);
        if (m_last < m_first)
            EmptyWindow();
        else
            m_window.resize(m_last - m_first + 1);
    }
    else if (m_count == 0)
        EmptyWindow();
    return true;
}

bool CStreamWindowVector::Resize(uint64_t n)
{
    if (n == 0)
    {
        EmptyWindow();
        m_count = 0;
        m_allocated = 0;
        DropBacking();
        return true;
    }
    try
    {
        if (n > m_count)
        {
            // Values still in the backing are read before the window is widened over them.
            if (m_backing && WindowEmpty() && m_count > 0 && !MoveWindow(0))
                return false;
            uint64_t first = WindowEmpty() ? 0 : m_first;
            uint64_t last;
            // Past the capacity the window keeps its start and is widened; up to it the window
            // starts at 0. Growing from 5 to 12 elements with capacity 8 gives a window of 0 to 7,
            // and Fit then provides the stream for the rest.
            if (m_count > m_capacity)
                last = std::min(first + m_capacity - 1, n - 1);
            else
            {
                first = 0;
                last = std::min(m_capacity, n) - 1;
            }
            // Elements gained by growing start as 0.
            std::vector<uint64_t> window(last - first + 1, 0);
            if (!WindowEmpty())
                for (uint64_t k = std::max(first, m_first); k <= std::min(last, m_last); ++k)
                    window[k - first] = m_window[k - m_first];
            m_window.swap(window);
            m_first = first;
            m_last = last;
        }
        else if (n < m_count)
        {
            if (m_count > m_capacity && n <= m_capacity && m_backing && !MoveWindow(0))
                return false;
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    m_count = n;
    return Fit();
}

bool CStreamWindowVector::Get(uint64_t index, uint64_t& value)
{
    if (index >= m_count)
        return false;
    if ((WindowEmpty() || index < m_first || index > m_last) && !MoveWindow(index))
        return false;
    value = m_window[index - m_first];
    return true;
}

bool CStreamWindowVector::Set(uint64_t index, uint64_t value)
{
    if (index >= m_count)
        return false;
    if ((WindowEmpty() || index < m_first || index > m_last) && !MoveWindow(index))
        return false;
    m_window[index - m_first] = value;
    return true;
}

bool CStreamWindowVector::PushBack(uint64_t value)
{
    if (!Resize(m_count + 1))
        return false;
    return Set(m_count - 1, value);
}

bool CStreamWindowVector::RemoveAt(uint64_t index)
{
    if (index + 1 > m_count)
        return false;
    // Later elements move down by one, which keeps their order but costs time in proportion to
    // their number.
    for (uint64_t k = index + 1; k < m_count; ++k)
    {
        uint64_t value = 0;
        if (!Get(k, value) || !Set(k - 1, value))
            return false;
    }
    return Resize(m_count - 1);
}

bool CStreamWindowVector::Attach(System::IFileStream* stream, uint64_t n)
{
    // An owned stream has to be closed before m_backing is overwritten with the borrowed one.
    if (m_owned)
    {
        m_owned->Do_Close(true);
        m_owned.reset();
    }
    EmptyWindow();
    m_backing = stream;
    m_borrowed = true;
    m_count = 0;
    m_allocated = 0;
    // A null or closed stream is accepted and bound as a list without elements.
    if (!stream || !stream->IsOpen())
        return true;
    m_allocated = static_cast<uint64_t>(std::max<int64_t>(stream->GetLength(), 0)) / 8;
    const uint64_t wanted = n == ~uint64_t(0) ? m_allocated : n;
    // The elements come from the backing, read when first used.
    m_count = wanted;
    bool ok = Fit();
    // Fit may have sized the stream; the window stays empty so that the first access reads from
    // it.
    EmptyWindow();
    return ok;
}

} // namespace VORT::Container

namespace VORT::Algorithm
{

// The free list works as a stack: with limit 10 and free ids 3 and 7, successive calls return 7, 3
// and 10.
uint64_t CXCFS_FileIndex::Allocate()
{
    const uint64_t n = freeIds.Count();
    if (n == 0)
        return idLimit++;
    uint64_t id = 0;
    // The id is checked against the limit before the list is shortened, so a damaged entry is
    // reported and stays listed.
    if (!freeIds.Get(n - 1, id) || id >= idLimit || !freeIds.Resize(n - 1))
        return XCFS_NONE;
    return id;
}

bool CXCFS_FileIndex::IsFree(uint64_t id)
{
    const uint64_t n = freeIds.Count();
    for (uint64_t k = 0; k < n; ++k)
    {
        uint64_t value = 0;
        if (!freeIds.Get(k, value))
            return false;
        if (value == id)
            return true;
    }
    return false;
}

bool CXCFS_FileIndex::Take(uint64_t id)
{
    if (id < idLimit)
    {
        const uint64_t n = freeIds.Count();
        for (uint64_t k = 0; k < n; ++k)
        {
            uint64_t value = 0;
            if (!freeIds.Get(k, value))
                return false;
            if (value == id)
                return freeIds.RemoveAt(k);
        }
        return false;
    }
    // With limit 5 and id 8, the ids 5, 6 and 7 are listed free and the limit becomes 9. Raising
    // the limit together with each listed id keeps both in step if an append fails midway.
    while (idLimit < id)
    {
        if (!freeIds.PushBack(idLimit))
            return false;
        ++idLimit;
    }
    idLimit = id + 1;
    return true;
}

bool CXCFS_FileIndex::Free(uint64_t id)
{
    // The list is not searched for duplicates, so the caller must not free an id that is already
    // free.
    return freeIds.PushBack(id);
}

void CXCFS_FileIndex::Reset()
{
    idLimit = 0;
    freeIds.Resize(0);
}

} // namespace VORT::Algorithm
