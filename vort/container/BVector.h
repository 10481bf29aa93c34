#pragma once

#include <cstdint>
#include <vector>

namespace VORT::Container
{

// Bit vector: bit i lives in byte i / 8 under the mask 1 << (i % 8), least significant bit first.
// Bits at and beyond the bit count that still lie in the byte storage keep whatever they held.
class bvector
{
public:
    bvector() = default;

    // Bit count 0 and the byte storage released.
    void Clear();

    // Sets the bit count to n. Growing resizes the storage to n / 8 + 1 bytes (new bytes zero)
    // and sets the new bits to fill; shrinking touches no byte. Always true.
    bool Resize(uint64_t n, bool fill);

    // Sets bits first to last, both included. A range that does not lie inside the byte storage
    // is ignored.
    void FillRange(uint64_t first, uint64_t last, bool value);

    // Appends one bit.
    void Append(bool value);

    // The bit at index k; false for an index beyond the byte storage.
    bool Test(uint64_t k) const
    {
        const uint64_t byte = k >> 3;
        return byte < m_bytes.size() && (m_bytes[byte] & (1u << (k & 7))) != 0;
    }
    bool operator[](uint64_t k) const { return Test(k); }

    // Sets or clears the bit at index k; ignored beyond the byte storage.
    void Set(uint64_t k, bool value)
    {
        const uint64_t byte = k >> 3;
        if (byte >= m_bytes.size())
            return;
        const uint8_t mask = static_cast<uint8_t>(1u << (k & 7));
        if (value)
            m_bytes[byte] |= mask;
        else
            m_bytes[byte] &= static_cast<uint8_t>(~mask);
    }

    uint64_t GetCount() const { return m_bitCount; }
    uint64_t GetByteCount() const { return m_bytes.size(); }
    const uint8_t* GetBytes() const { return m_bytes.data(); }
    uint8_t* GetBytes() { return m_bytes.data(); }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_bitCount = 0;
};

} // namespace VORT::Container
