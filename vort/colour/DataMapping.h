#pragma once

#include "vort/container/XMap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VORT::Colour
{

// Kinds of a data mapping and what Map makes of a value x.
enum class DataMappingKind : int32_t
{
    Identity = 0,       // x
    Linear = 1,         // (x - minimum) / range
    Log = 2,            // (LogTransform(x) - minimum) / range
    Table = 3,          // table interpolated at the position of x over count equal steps
    Step = 4,           // table value of the break interval that holds x
    Interpolated = 5,   // table interpolated between the break values around x
    Text = 6,           // no numeric output: texts are looked up in textMap
    ClosedRanges = 7,   // table value of the first range with low <= x <= high
    HalfOpenRanges = 8, // table value of the first range with low <= x < high
    Unstretched = 9,    // marker only: Map produces nothing
};

// Turns a data value into a number that a colour control turns into a position in its table.
// One record covers every kind; copies are deep but do not carry the name.
struct DataMapping
{
    DataMapping();
    DataMapping(const DataMapping& other);
    DataMapping& operator=(const DataMapping& other);
    ~DataMapping() = default;

    // Identity over 0..1 with empty vectors and text map; the name stays.
    void Reset();
    void SetName(const std::u16string& path) { name = path; }
    // Symmetric logarithm with the given base and linear threshold over LogTransform(min) ..
    // LogTransform(max).
    void SetLog(double min, double max, double logBase, double logThreshold);
    void SetTable(double min, double max, const std::vector<double>& values);
    // Interpolated when interpolate is 1, else Step; both vectors non-empty and of equal length.
    void CreateNonLinearTable(const std::vector<double>& breakValues, const std::vector<double>& tableValues,
                              int32_t interpolateFlag);
    // Text kind: upper-cased texts[i] -> values[i] (a repeated key keeps the last value).
    void SetTextMap(const std::vector<std::string>& texts, const std::vector<double>& values);
    void SetClosedRanges(const std::vector<double>& lowValues, const std::vector<double>& highValues,
                         const std::vector<double>& values);
    void SetHalfOpenRanges(const std::vector<double>& lowValues, const std::vector<double>& highValues,
                           const std::vector<double>& values);

    // Maps x by the given kind into out. Returns defaultResult for kinds 0 to 6, whether a range
    // matched for kinds 7 and 8, and false for any other kind. out is left unchanged for Text, for
    // ranges that do not match, for other kinds and for a table kind without entries.
    bool Map(double x, double& out, bool defaultResult, int32_t mappingKind) const;

    double LogTransform(double x) const;
    double InverseLogTransform(double y) const;
    // The input bounds of the mapping in data values (0..1 for Identity, Text and other kinds).
    double GetMinimum() const;
    double GetMaximum() const;

    int32_t kind = static_cast<int32_t>(DataMappingKind::Linear);
    double minimum = 0.0;
    double maximum = 1.0;
    double range = 1.0;
    std::vector<double> table;
    int32_t count = 0;
    int32_t lastIndex = -1;
    std::vector<double> breaks;
    std::vector<double> lows;
    std::vector<double> highs;
    // Path of the file the mapping was read from.
    std::u16string name;
    double base = 10.0;
    double threshold = 1.0;
    Container::XMap<std::string, double> textMap;
    bool interpolate = true;

private:
    void SetRanges(int32_t rangesKind, const std::vector<double>& lowValues,
                   const std::vector<double>& highValues, const std::vector<double>& values);
    void SetTableValues(const std::vector<double>& values);
    bool MapBreaks(double x, double& out) const;
    double BoundInData(double stored, double fallback) const;
};

} // namespace VORT::Colour
