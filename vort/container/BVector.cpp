#include "vort/container/BVector.h"

namespace VORT::Container
{

void bvector::Clear()
{
    m_bitCount = 0;
    std::vector<uint8_t>().swap(m_bytes);
}

bool bvector::Resize(uint64_t n, bool fill)
{
    if (n > m_bitCount)
    {
        const uint64_t first = m_bitCount;
        m_bytes.resize(n / 8 + 1, 0);
        // Growing with FillRange's rules, which whole-byte writes make cheap for long runs.
        FillRange(first, n - 1, fill);
    }
    m_bitCount = n;
    return true;
}

void bvector::FillRange(uint64_t first, uint64_t last, bool value)
{
    if (first > last || (last >> 3) >= m_bytes.size())
        return;
    const uint64_t w = (first + 7) / 8; // first whole byte
    const uint64_t e = (last + 1) / 8;  // byte after the last whole byte
    if (w >= e)
    {
        for (uint64_t i = first; i <= last; ++i)
            Set(i, value);
        return;
    }
    for (uint64_t i = first; i < 8 * w; ++i)
        Set(i, value);
    for (uint64_t b = w; b < e; ++b)
        m_bytes[b] = value ? 0xFF : 0x00;
    for (uint64_t i = 8 * e; i <= last; ++i)
        Set(i, value);
}

void bvector::Append(bool value)
{
    Resize(m_bitCount + 1, value);
}

} // namespace VORT::Container
