/*
 * Keeps a table of columns it does not own and, on request, lists the rows of one column in value
 * order. Columns come first, because their number decides how many flag and index slots exist.
 * BuildSortIndex then notes the direction and sorts row numbers through ValueOf, and Lookup
 * bisects the finished index of column 1.
 */
#include "vort/algorithm/xcfs/Stats_DVAData.h"

#include "vort/algorithm/xcfs/SortIndex.h"

namespace VORT::Algorithm
{

namespace
{
// GetSortIndex returns a reference, so the empty answer needs an object that outlives the call.
const std::vector<uint32_t> kNoIndex;
}

void CStats_DVAData::AddColumn(Container::VariantColumn* column, int32_t id)
{
    // Id -3 maps to slot 0; a lower id would become a huge slot number once cast to size_t.
    if (id < -3)
        return;
    const size_t slot = static_cast<size_t>(id + 3);
    if (m_columns.size() < slot + 1)
        m_columns.resize(slot + 1, nullptr);
    m_columns[slot] = column;
    m_columnCount += 1;
    m_rowCount = column && column->values ? static_cast<int32_t>(column->values->GetCount()) : 0;
}

void CStats_DVAData::GrowFlags()
{
    const size_t slots = static_cast<size_t>(m_columnCount) + 3;
    if (m_built.size() < slots)
        m_built.resize(slots, false);
    if (m_descending.size() < slots)
        m_descending.resize(slots, 0);
}

bool CStats_DVAData::HasSortIndex(int32_t id, int32_t descending)
{
    GrowFlags();
    const int64_t slot = int64_t(id) + 3;
    return slot >= 0 && static_cast<size_t>(slot) < m_built.size() && m_built[static_cast<size_t>(slot)] &&
           m_descending[static_cast<size_t>(slot)] == descending;
}

void CStats_DVAData::SetSortIndexFlag(int32_t id, int32_t descending)
{
    GrowFlags();
    const int64_t slot = int64_t(id) + 3;
    if (slot < 0 || static_cast<size_t>(slot) >= m_built.size())
        return;
    m_built[static_cast<size_t>(slot)] = true;
    m_descending[static_cast<size_t>(slot)] = descending;
}

double CStats_DVAData::ValueOf(int32_t id, uint32_t row) const
{
    double value = 0;
    const size_t slot = static_cast<size_t>(id + 3);
    // A slot without a column or without values reads as 0.
    if (slot < m_columns.size() && m_columns[slot] && m_columns[slot]->values)
        m_columns[slot]->values->GetDouble(row, value);
    return value;
}

void CStats_DVAData::BuildSortIndex(int32_t id, int32_t descending)
{
    // A column has one index slot, so a build in the other direction replaces the earlier index.
    if (id < 0 || id >= m_columnCount || HasSortIndex(id, descending))
        return;
    // The index is refused when the table's indices would pass 2 GiB (in 32-bit arithmetic).
    const uint32_t bytes =
        static_cast<uint32_t>(m_reserved + m_columnCount) * static_cast<uint32_t>(m_rowCount) * 4u;
    // The 64-bit product catches what wraps in 32 bits: one column of 1,073,741,825 rows needs
    // 4,294,967,300 bytes, which wraps to 4 and would pass the first test.
    if (bytes > 2147483648u ||
        (m_rowCount > 0 && uint64_t(m_reserved + m_columnCount) * uint64_t(m_rowCount) * 4 > 2147483648ull))
        return;
    const size_t slots = static_cast<size_t>(m_columnCount) + 3;
    if (m_sortIndex.size() < slots)
        m_sortIndex.resize(slots);
    SetSortIndexFlag(id, descending);
    const uint32_t rows = m_rowCount > 0 ? static_cast<uint32_t>(m_rowCount) : 0;
    SortIndex::Build(m_sortIndex[static_cast<size_t>(id + 3)], rows, descending != 0,
                     [&](uint32_t row) { return ValueOf(id, row); });
}

bool CStats_DVAData::Lookup(double x, int64_t& position)
{
    const uint32_t rows = m_rowCount > 0 ? static_cast<uint32_t>(m_rowCount) : 0;
    // Column 1 sits in slot 4, so fewer than five slots means it has no index; the position is
    // then the row count.
    if (m_sortIndex.size() < 5)
    {
        position = rows;
        return false;
    }
    return SortIndex::Lookup(m_sortIndex[4], rows, x, position,
                             [&](uint32_t row) { return ValueOf(1, row); });
}

const std::vector<uint32_t>& CStats_DVAData::GetSortIndex(int32_t id) const
{
    const int64_t slot = int64_t(id) + 3;
    if (slot < 0 || static_cast<size_t>(slot) >= m_sortIndex.size())
        return kNoIndex;
    return m_sortIndex[static_cast<size_t>(slot)];
}

} // namespace VORT::Algorithm
