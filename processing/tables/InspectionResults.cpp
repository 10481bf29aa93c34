/*
 * Gives every new record its starting numbers, so that a statistic never filled in still has a
 * defined value, and picks one of the three texts.
 */
#include "processing/tables/InspectionResults.h"

FeatureStatistics::FeatureStatistics()
{
    for (int i = 0; i < kValueCount; ++i)
        values[i] = DefaultValue(i);
}

double FeatureStatistics::DefaultValue(int statistic)
{
    switch (statistic)
    {
    case Min:
    case Max:
    case Mean:
    case Median:
    case Mode:
    case LowQuart:
    case UpQuart:
    case QuartRange:
        return kNotComputed;
    default:
        return 0.0;
    }
}

const std::u16string& FeatureStatistics::Text(int statistic) const
{
    switch (statistic)
    {
    case StartVal:
        return startVal;
    case EndVal:
        return endVal;
    default:
        // Any other index, numeric ones included, gives the middle text.
        return middleVal;
    }
}
