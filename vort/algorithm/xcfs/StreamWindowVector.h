#pragma once
// A vector of u64 values over a stream that keeps at most a window of 2^k elements in memory,
// and the file index of a compound file built on it (the id limit and the free-id list).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VORT::System
{
class IFileStream;
}

namespace VORT::Container
{

class CStreamWindowVector
{
public:
    CStreamWindowVector();
    ~CStreamWindowVector();
    CStreamWindowVector(const CStreamWindowVector&) = delete;
    CStreamWindowVector& operator=(const CStreamWindowVector&) = delete;

    // Empties the vector (an owned backing is deleted, a borrowed one truncated to 0); then a
    // window of 2^k elements (a negative k keeps the old size).
    void Reset(int k);
    bool Resize(uint64_t n);
    bool RemoveAt(uint64_t index);
    // Binds a backing that belongs to someone else holding n elements (-1: as many as it holds).
    bool Attach(System::IFileStream* stream, uint64_t n);
    // Forgets a borrowed backing without touching it.
    void Unbind();
    bool MoveWindow(uint64_t index);
    bool WriteBack(uint64_t a, uint64_t b);

    // Element access; false when the index is out of range or the backing failed.
    bool Get(uint64_t index, uint64_t& value);
    bool Set(uint64_t index, uint64_t value);
    bool PushBack(uint64_t value);

    uint64_t Count() const { return m_count; }
    uint64_t Allocated() const { return m_allocated; }
    uint64_t Capacity() const { return m_capacity; }
    uint64_t WindowFirst() const { return m_first; }
    uint64_t WindowLast() const { return m_last; }
    bool WindowEmpty() const { return m_first > m_last; }
    bool HasBacking() const { return m_backing != nullptr; }
    void SetGrowthQuantum(uint64_t quantum) { m_quantum = quantum ? quantum : 1; }
    void SetTemporary(bool temporary) { m_temporary = temporary; }
    void SetSpillFileName(const std::u16string& name) { m_spillName = name; }

private:
    bool ReadRange(uint64_t a, uint64_t b);
    bool Fit();
    void DropBacking();
    void EmptyWindow();

    uint64_t m_count = 0;
    uint64_t m_allocated = 0;
    uint64_t m_first = 1;
    uint64_t m_last = 0;
    uint64_t m_capacity = 0;
    uint64_t m_quantum = 0;
    std::vector<uint64_t> m_window; // element i of the window at m_window[i - m_first]
    System::IFileStream* m_backing = nullptr;
    std::unique_ptr<System::IFileStream> m_owned;
    std::u16string m_spillName;
    bool m_temporary = true;
    bool m_borrowed = false;
};

} // namespace VORT::Container

namespace VORT::Algorithm
{

// Sub-file ids of a container: every id below the limit exists or is listed free.
class CXCFS_FileIndex
{
public:
    uint64_t idLimit = 0;
    Container::CStreamWindowVector freeIds;

    // The last freed id, or the limit (raised by one) when none is free. XCFS_NONE when the
    // free-id list cannot be read.
    uint64_t Allocate();
    // Takes a given id: a free one leaves the list, one at or above the limit lists the ids
    // skipped over as free. False when the id exists.
    bool Take(uint64_t id);
    bool IsFree(uint64_t id);
    // Appends a freed id.
    bool Free(uint64_t id);
    void Reset();
};

} // namespace VORT::Algorithm
