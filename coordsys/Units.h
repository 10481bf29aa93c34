#pragma once
// Units of measure of coordinate systems and of operation results: the fixed unit table and its
// lookups by code and by name.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One row of the unit table, and the record every unit lookup fills. A default record holds the
// "Undefined" row (code -1), which is also what a failed lookup leaves behind.
struct UnitInfo
{
    std::int32_t code = -1;
    std::string name = "Undefined";
    std::string abbreviation = "raw";
    // 0 other, 1 metric length, 2 imperial length, 3 angle, 4 time
    std::int32_t category = 0;
    // How many of the category's smallest unit (mm, inch, milliarcsecond, microsecond) make one unit.
    std::int64_t subUnitCount = 1;
    // Metres per unit for lengths (arc length for angles); 1.0 where no length applies.
    double factor = 1.0;

    UnitInfo() = default;
    UnitInfo(std::int32_t code, std::string name, std::string abbreviation, std::int32_t category,
             std::int64_t subUnitCount, double factor);

    // First row with this code (built-in rows, then registered rows); row 0 and false when none.
    bool FromCode(std::int32_t code);
    // Unit named by a name, an abbreviation (both case-blind) or a decimal code; apostrophes and
    // double quotes are ignored so that quoted clause fields are accepted.
    bool FromName(std::string text);
    // Factor of the first built-in row with the code; 1.0 when no built-in row has it.
    static double GetFactor(std::int32_t code);
    // factor(from) / factor(to): multiplies a value in the "from" unit into the "to" unit.
    static double GetConversionFactor(std::int32_t fromCode, std::int32_t toCode);
    std::string GetName() const { return name; }
};

// The 68 built-in rows in their fixed order (row 0 is "Undefined").
std::span<const UnitInfo> BuiltInUnitTable();
// Rows registered at run time, searched after the built-in rows. The system registers none.
std::vector<UnitInfo>& RegisteredUnits();
