#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace VORT::Container
{

// Block sizes of the raw array. Growth runs 4, 6, 8, 12, 16, 24, 32 ... (steps of about 1.5) so
// that appends are amortised; shrinking has hysteresis so that alternating removals and additions
// near a size boundary do not reallocate every time.
namespace XMemPolicy
{
// Smallest 4 x 2^k not below n, with k at least 1 once n exceeds 4.
constexpr uint64_t PowerStep(uint64_t n)
{
    uint64_t p = 4;
    if (n > 4)
    {
        p = 8;
        while (p < n && p <= (std::numeric_limits<uint64_t>::max() >> 1))
            p <<= 1;
    }
    return p;
}

// Capacity chosen when n elements must fit and the block has to grow.
constexpr uint64_t GrowthSize(uint64_t n)
{
    const uint64_t p = PowerStep(n);
    const uint64_t threeQuarters = p / 4 * 3;
    if (p > 4 && n <= threeQuarters)
        return threeQuarters;
    return p;
}

// Capacity to shrink to when n elements remain; 0 means "keep the block".
constexpr uint64_t ShrinkTarget(uint64_t n)
{
    const uint64_t p = PowerStep(n);
    const uint64_t h = p == 4 ? 4 : p / 2;
    if (n < 5 * h / 4)
        return (p + h) / 2;
    if (n >= 7 * h / 4)
        return 0;
    return p;
}
} // namespace XMemPolicy

// Growable array of plain elements over C heap memory. Elements are moved by byte copy and are
// never constructed or destroyed; a new element's contents are undefined until written. The
// capacity is kept as a member so that the growth sequence does not depend on how much the
// allocator actually hands out.
template <typename T> class XMem
{
    static_assert(std::is_trivially_copyable_v<T>, "XMem holds plain elements moved by byte copy");

public:
    XMem() = default;
    virtual ~XMem() { std::free(m_data); }

    XMem(const XMem& other)
    {
        if (other.m_count != 0 && !Reallocate(other.m_count))
            throw std::bad_alloc();
        if (other.m_count != 0)
            std::memcpy(static_cast<void*>(m_data), other.m_data, other.m_count * sizeof(T));
        m_count = other.m_count;
    }
    XMem& operator=(const XMem& other)
    {
        if (this != &other)
        {
            XMem copy(other);
            Swap(copy);
        }
        return *this;
    }
    XMem(XMem&& other) noexcept { Swap(other); }
    XMem& operator=(XMem&& other) noexcept
    {
        if (this != &other)
        {
            XMem empty;
            Swap(empty);
            Swap(other);
        }
        return *this;
    }

    void Swap(XMem& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_count, other.m_count);
        std::swap(m_capacity, other.m_capacity);
    }

    // Removes one element, moving the tail down. False when the index is not in use.
    virtual bool RemoveAt(uint64_t index)
    {
        if (index >= m_count)
            return false;
        MoveTail(index + 1, index);
        return Resize(m_count - 1, false);
    }

    // Sets the element count. Elements below min(old count, n) keep their values. False when the
    // heap refuses; the container is then unchanged.
    bool Resize(uint64_t n, bool exact = false)
    {
        if (n == m_count)
            return true;
        if (n == 0)
        {
            std::free(m_data);
            m_data = nullptr;
            m_count = 0;
            m_capacity = 0;
            return true;
        }
        if (m_data == nullptr)
        {
            if (!Reallocate(exact ? n : XMemPolicy::GrowthSize(n)))
                return false;
            m_count = n;
            return true;
        }
        if (exact)
        {
            if (n != m_capacity && !Reallocate(n))
                return false;
            m_count = n;
            return true;
        }
        if (n > m_count)
        {
            if (n > m_capacity && !Reallocate(XMemPolicy::GrowthSize(n)))
                return false;
            m_count = n;
            return true;
        }
        // Shrinking: keep the block while at most a quarter of it is spare. A heap that refuses
        // to hand back a smaller block leaves the larger one, which still holds the elements.
        if (m_capacity - n > m_capacity / 4)
        {
            const uint64_t target = XMemPolicy::ShrinkTarget(n);
            if (target != 0 && target < m_capacity)
                Reallocate(target);
        }
        m_count = n;
        return true;
    }

    // Removes n elements from position on, moving the tail down. False when n is 0 or the range
    // reaches beyond the elements in use.
    bool RemoveRange(uint64_t position, uint64_t n)
    {
        if (n == 0 || position > m_count || n > m_count - position)
            return false;
        MoveTail(position + n, position);
        return Resize(m_count - n, false);
    }

    // Inserts n copies of fill at position (at most the count), moving the elements from there on
    // up. False when n is 0, the position lies beyond the end, or the storage cannot grow.
    bool InsertFill(uint64_t position, uint64_t n, const T& fill)
    {
        if (!OpenGap(position, n))
            return false;
        for (uint64_t i = 0; i < n; ++i)
            std::memcpy(static_cast<void*>(m_data + position + i), &fill, sizeof(T));
        return true;
    }

    // Inserts n elements copied from values at position (at most the count).
    bool InsertAt(uint64_t position, const T* values, uint64_t n)
    {
        if (n != 0 && values == nullptr)
            return false;
        if (n != 0 && values >= m_data && values < m_data + m_count)
        {
            // The source lies inside this array and may move: copy it first.
            XMem<T> copy;
            if (!copy.Resize(n, true))
                return false;
            std::memcpy(static_cast<void*>(copy.m_data), values, n * sizeof(T));
            return InsertAt(position, copy.m_data, n);
        }
        if (!OpenGap(position, n))
            return false;
        std::memcpy(static_cast<void*>(m_data + position), values, n * sizeof(T));
        return true;
    }
    bool InsertAt(uint64_t position, const T& value)
    {
        const T copy = value;
        return InsertAt(position, &copy, 1);
    }

    bool Append(const T& value) { return InsertAt(m_count, value); }
    bool Append(const T* values, uint64_t n) { return InsertAt(m_count, values, n); }

    T* GetData() { return m_data; }
    const T* GetData() const { return m_data; }
    uint64_t GetCount() const { return m_count; }
    uint64_t GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_count == 0; }

    T& operator[](uint64_t i) { return m_data[i]; }
    const T& operator[](uint64_t i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

private:
    bool Reallocate(uint64_t elements)
    {
        if (elements > std::numeric_limits<size_t>::max() / sizeof(T))
            return false;
        void* block = std::realloc(m_data, static_cast<size_t>(elements * sizeof(T)));
        if (block == nullptr)
            return false;
        m_data = static_cast<T*>(block);
        m_capacity = elements;
        return true;
    }

    void MoveTail(uint64_t from, uint64_t to)
    {
        if (from < m_count)
            std::memmove(static_cast<void*>(m_data + to), m_data + from, (m_count - from) * sizeof(T));
    }

    bool OpenGap(uint64_t position, uint64_t n)
    {
        if (n == 0 || position > m_count || n > std::numeric_limits<uint64_t>::max() - m_count)
            return false;
        const uint64_t oldCount = m_count;
        if (!Resize(oldCount + n, false))
            return false;
        if (position < oldCount)
            std::memmove(static_cast<void*>(m_data + position + n), m_data + position,
                         (oldCount - position) * sizeof(T));
        return true;
    }

    T* m_data = nullptr;
    uint64_t m_count = 0;
    uint64_t m_capacity = 0;
};

} // namespace VORT::Container
