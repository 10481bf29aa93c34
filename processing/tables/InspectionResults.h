// Per-feature statistics of the line and polygon inspections and the result of one raster over
// all features, in the form the statistics table writer turns into columns and cells.
#pragma once

#include <string>
#include <vector>

struct FeatureStatistics
{
    enum Statistic
    {
        Min = 0,
        Max,
        Mean,
        Median,
        Mode,
        Range,
        StdDev,
        LowQuart,
        UpQuart,
        QuartRange,
        NodeSum,
        PctNullCells,
        CoeffVar,
        NumCells,
        NumNullCells,
        StartVal,
        EndVal,
        MiddleVal,
        StatisticCount
    };
    static constexpr int kValueCount = 15;
    // The value that marks a statistic that was not computed.
    static constexpr double kNotComputed = -9999.0;

    // A set flag: the statistic was asked for and is to be written.
    bool flags[StatisticCount] = {};
    double values[kValueCount];
    std::u16string startVal;
    std::u16string endVal;
    std::u16string middleVal;

    FeatureStatistics();
    // The starting value of a numeric statistic: -9999 for Min, Max, Mean, Median, Mode and the
    // quartiles, 0 for the others.
    static double DefaultValue(int statistic);
    // The text of StartVal, EndVal or MiddleVal.
    const std::u16string& Text(int statistic) const;
};

struct RasterInspectionResult
{
    std::u16string rasterName;
    // One record per kept feature, in the order the feature readers kept them.
    std::vector<FeatureStatistics> features;

    RasterInspectionResult() = default;
    RasterInspectionResult(const std::u16string& name, const std::vector<FeatureStatistics>& records)
        : rasterName(name), features(records)
    {
    }
};
