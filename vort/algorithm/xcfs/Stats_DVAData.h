#pragma once
// A small table of typed value columns that builds, per column, a sort index: the row numbers
// in the order of the column's values, ascending or descending, without moving the values.

#include "vort/container/KXRASVariantArray.h"

#include <cstdint>
#include <vector>

namespace VORT::Algorithm
{

class CStats_DVAData
{
public:
    CStats_DVAData() = default;
    virtual ~CStats_DVAData() = default;

    // Stores a column (not owned) under id (0, 1, ...); the row count becomes its value count.
    void AddColumn(Container::VariantColumn* column, int32_t id);
    bool HasSortIndex(int32_t id, int32_t descending);
    void SetSortIndexFlag(int32_t id, int32_t descending);
    // Builds the index of column id unless it exists in that direction or would exceed 2 GiB.
    void BuildSortIndex(int32_t id, int32_t descending);
    // Bisection over the index of column 1: for ascending values the first position whose value
    // is at least x, for descending values the last one; true when that value is at least x.
    bool Lookup(double x, int64_t& position);

    // Row numbers of column id in sorted order (empty when no index was built).
    const std::vector<uint32_t>& GetSortIndex(int32_t id) const;
    int32_t GetRowCount() const { return m_rowCount; }
    int32_t GetColumnCount() const { return m_columnCount; }

private:
    double ValueOf(int32_t id, uint32_t row) const;
    void GrowFlags();

    // Every per-column array is indexed by column id + 3.
    std::vector<std::vector<uint32_t>> m_sortIndex;
    std::vector<bool> m_built;
    std::vector<int32_t> m_descending;
    std::vector<Container::VariantColumn*> m_columns;
    int32_t m_reserved = 0;
    int32_t m_columnCount = 0;
    int32_t m_rowCount = 0;
};

} // namespace VORT::Algorithm
