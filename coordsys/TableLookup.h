#pragma once
// Lookup by code shared by the reference tables: first matching built-in row, then first matching
// registered row; row 0 of the built-in table when none matches.

#include <cstdint>
#include <span>
#include <vector>

namespace CoordSysTables
{
template <class Row>
bool FromCode(Row& out, std::span<const Row> builtIn, const std::vector<Row>& registered, std::int32_t code)
{
    for (const Row& row : builtIn)
    {
        if (row.code == code)
        {
            out = row;
            return true;
        }
    }
    for (const Row& row : registered)
    {
        if (row.code == code)
        {
            out = row;
            return true;
        }
    }
    out = builtIn[0];
    return false;
}
} // namespace CoordSysTables
