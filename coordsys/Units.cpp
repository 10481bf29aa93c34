#include "coordsys/Units.h"

#include "coordsys/TableLookup.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace
{
bool EqualsAsciiNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A text of decimal digits only, read as a code; values beyond the 32-bit range saturate.
bool ReadDigitsOnly(const std::string& text, std::int32_t& value)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    long long v = 0;
    for (char c : text)
    {
        v = v * 10 + (c - '0');
        if (v > INT_MAX)
        {
            v = INT_MAX;
            break;
        }
    }
    value = static_cast<std::int32_t>(v);
    return true;
}

template <class Rows> const UnitInfo* FindByName(const Rows& rows, const std::string& text)
{
    for (const UnitInfo& row : rows)
    {
        if (EqualsAsciiNoCase(text, row.name) || EqualsAsciiNoCase(text, row.abbreviation))
            return &row;
    }
    return nullptr;
}
} // namespace

UnitInfo::UnitInfo(std::int32_t code, std::string name, std::string abbreviation, std::int32_t category,
                   std::int64_t subUnitCount, double factor)
    : code(code), name(std::move(name)), abbreviation(std::move(abbreviation)), category(category),
      subUnitCount(subUnitCount), factor(factor)
{
}

bool UnitInfo::FromCode(std::int32_t unitCode)
{
    return CoordSysTables::FromCode(*this, BuiltInUnitTable(), RegisteredUnits(), unitCode);
}

bool UnitInfo::FromName(std::string text)
{
    const auto table = BuiltInUnitTable();
    if (text.empty())
    {
        *this = table[0];
        return false;
    }
    std::erase(text, '\'');
    std::erase(text, '"');
    std::int32_t number = 0;
    if (ReadDigitsOnly(text, number))
        return FromCode(number);
    const UnitInfo* found = FindByName(table, text);
    if (!found)
        found = FindByName(RegisteredUnits(), text);
    *this = found ? *found : table[0];
    return found != nullptr;
}

double UnitInfo::GetFactor(std::int32_t unitCode)
{
    for (const UnitInfo& row : BuiltInUnitTable())
    {
        if (row.code == unitCode)
            return row.factor;
    }
    return 1.0;
}

double UnitInfo::GetConversionFactor(std::int32_t fromCode, std::int32_t toCode)
{
    UnitInfo to;
    to.FromCode(toCode);
    UnitInfo from;
    from.FromCode(fromCode);
    return from.factor / to.factor;
}
