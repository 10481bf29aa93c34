/*
 * Finds units of measure by code or by name and derives conversion factors from them. A name made
 * of digits is handed to the code lookup; other names are compared with the built-in rows and then
 * the registered ones. A failed lookup leaves row 0 in the record.
 */
#include "coordsys/Units.h"

#include "coordsys/TableLookup.h"
#include "vort/system/StringUtils.h"

#include <algorithm>
#include <utility>

namespace
{
// A text of decimal digits only, read as a code; values beyond the 32-bit range saturate.
bool ReadDigitsOnly(const std::string& text, std::int32_t& value)
{
    // The empty test is needed because all_of is true for an empty range. A sign is not a digit,
    // so "-1" is treated as a name.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = VORT::StringUtils::AToI(text); // saturates at the 32-bit range
    return true;
}

// Name and abbreviation are tested row by row, so an earlier row's abbreviation wins over a later
// row's name.
template <class Rows> const UnitInfo* FindByName(const Rows& rows, const std::string& text)
{
    for (const UnitInfo& row : rows)
    {
        if (VORT::StringUtils::EqualsNoCase(text, row.name) ||
            VORT::StringUtils::EqualsNoCase(text, row.abbreviation))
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
    VORT::StringUtils::RemoveChar(text, '\'');
    VORT::StringUtils::RemoveChar(text, '"');
    std::int32_t number = 0;
    // Digits are decided by code alone; an unknown code is not retried as a name.
    if (ReadDigitsOnly(text, number))
        return FromCode(number);
    const UnitInfo* found = FindByName(table, text);
    if (!found)
        found = FindByName(RegisteredUnits(), text);
    *this = found ? *found : table[0];
    return found != nullptr;
}

// Registered rows are not searched here, unlike in FromCode.
double UnitInfo::GetFactor(std::int32_t unitCode)
{
    for (const UnitInfo& row : BuiltInUnitTable())
    {
        if (row.code == unitCode)
            return row.factor;
    }
    return 1.0;
}

// From a factor of 1000 to a factor of 1 gives 1000, so 2.5 becomes 2500. An unknown code takes
// part with row 0's factor.
double UnitInfo::GetConversionFactor(std::int32_t fromCode, std::int32_t toCode)
{
    UnitInfo to;
    to.FromCode(toCode);
    UnitInfo from;
    from.FromCode(fromCode);
    return from.factor / to.factor;
}
