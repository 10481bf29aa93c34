#include "processing/classify/KXRasterValueBreaks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/utility/RasterUtility.h"
#include "processing/classify/ClassRanges.h"
#include "processing/classify/ClassTableOutput.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/system/VORTException.h"
#include "vort/user/ProcessStepScope.h"

CRasterCalculateValueBreaks::CRasterCalculateValueBreaks(const char16_t* input, uint32_t n, float* lower,
                                                         float* upper, uint32_t f, uint32_t b,
                                                         int32_t tracker,
                                                         std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterSingleIOProcessingTask(input, u"", u"", u"CalculateValueBreaks", tracker, std::move(fac),
                                    RasterOutputOptions{}),
      rangeCount(n), lowerBounds(lower), upperBounds(upper), field(f), band(b)
{
    // The task checks its own arguments: it has no output and no driver.
    validation = TaskValidation{.common = false};
}

uint32_t CRasterCalculateValueBreaks::ValidateInputs() const
{
    if (!inputPath)
        return RESULT_NULL_ARGUMENT;
    if (!*inputPath)
        return RESULT_INVALID_ARGUMENT;
    if (!ProcessingUtils::PathExists(inputPath))
        return RESULT_FILE_NOT_FOUND;
    if (rangeCount == 0)
        return Classify::Result::NoClasses;
    if (!lowerBounds || !upperBounds)
        return RESULT_NULL_ARGUMENT;
    return 0;
}

namespace
{

// The nearest float at or below (`down`) or at or above the value, which lies in the float range.
float RoundedOutward(double value, bool down)
{
    float f = static_cast<float>(value);
    if (down ? static_cast<double>(f) > value : static_cast<double>(f) < value)
        f = std::nextafter(f, down ? -std::numeric_limits<float>::infinity()
                                   : std::numeric_limits<float>::infinity());
    return f;
}

// The smallest and largest value of the band's cells, kept in double.
struct CMinMax
{
    double minimum = INFINITY, maximum = -INFINITY;
    bool any = false;
};

template <class T> void AddBlockRange(CMinMax& s, const BlockLoop::CBlockWork& w)
{
    const size_t cells = static_cast<size_t>(w.block.width * w.block.height);
    const T* values = w.inputs[0].Values<T>();
    const uint8_t* validity = w.inputs[0].validity;
    T low = std::numeric_limits<T>::infinity(), high = -std::numeric_limits<T>::infinity();
    bool any = false;
    for (size_t c = 0; c < cells; ++c)
        if (validity[c] && !std::isnan(values[c]))
        {
            low = std::min(low, values[c]);
            high = std::max(high, values[c]);
            any = true;
        }
    if (any)
    {
        s.minimum = std::min(s.minimum, static_cast<double>(low));
        s.maximum = std::max(s.maximum, static_cast<double>(high));
        s.any = true;
    }
}

} // namespace

void CRasterCalculateValueBreaks::EqualRangeBreaks(double minimum, double maximum, uint32_t n, float* lower,
                                                   float* upper)
{
    // The bounds are floats (the run refuses a band beyond their range): the two ends are rounded
    // outward, so that the first range starts at or below every value and the last ends at or
    // above it.
    const double low = minimum, high = maximum;
    const float first = RoundedOutward(low, true), last = RoundedOutward(high, false);
    lower[0] = first;
    if (high > low)
    {
        // Each bound from the minimum in double, never by adding a single-precision step range
        // after range: the sums drifted past the maximum (the last range came out inverted) or
        // fell short of it by thousands of steps when the ranges were many. Rounded to single
        // precision, bounds that grow in double never decrease.
        const double width = high - low;
        for (uint32_t i = 0; i < n; ++i)
        {
            if (i >= 1)
                lower[i] = upper[i - 1];
            upper[i] = i == n - 1
                           ? last
                           : std::clamp(static_cast<float>(low + static_cast<double>(i + 1) * width / n),
                                        first, last);
        }
        return;
    }
    // A constant band: every range is the constant, or the floats either side of it.
    std::fill_n(lower, n, first);
    std::fill_n(upper, n, last);
}

unsigned CRasterCalculateValueBreaks::CalcEqualRangeBreaks()
{
    return RunProtected(
        "KXRasterAnalysis", {0.2, 0.8},
        [&](VORT::User::CProcessTracker* tracker)
        {
            if (const uint32_t v = ValidateInputs())
                VORT_THROW(v);
            const uint32_t bands =
                Classify::OpenInputField(api, tracker, inputPath, trackerId, field, inputRasterId);
            if (band >= bands)
                VORT_THROW(RESULT_INVALID_BAND_INDEX);
            CMinMax range;
            {
                ProcessStepScope scope(tracker, FormatResourceMessage(40522, std::u16string(inputPath)));
                // Progress as "Processing: n %".
                BlockLoop::CLoop loop = Classify::FieldLoop(api, tracker, inputRasterId, field, 40701);
                // A band of 64-bit values is read in double: its extremes may lie beyond what a
                // float holds, or between two floats.
                uint32_t dataType = 0;
                const bool wide = api->GetRasterBandDataType(inputRasterId, field, band, &dataType) == 0 &&
                                  ProcessingUtils::IsWideDataType(dataType);
                // The range of complex cells would be that of their real parts alone.
                if (ProcessingUtils::IsComplexDataType(dataType))
                    VORT_THROW(ProcessingResult::ComplexCellsUnsupported);
                BlockLoop::CInput in;
                in.rasterId = inputRasterId;
                in.field = field;
                in.band = band;
                in.dataType = wide ? KXRASDataTypes::Real64 : KXRASDataTypes::Real32;
                // The breaks divide what the cells mean (cell x scale + offset).
                BlockLoop::TakeTransform(in, api);
                loop.inputs.push_back(in);
                range = BlockLoop::Reduce<CMinMax>(
                    loop, [] { return CMinMax{}; },
                    [wide](CMinMax& s, const BlockLoop::CBlockWork& w)
                    { wide ? AddBlockRange<double>(s, w) : AddBlockRange<float>(s, w); },
                    [](CMinMax& a, CMinMax&& b)
                    {
                        a.minimum = std::min(a.minimum, b.minimum);
                        a.maximum = std::max(a.maximum, b.maximum);
                        a.any = a.any || b.any;
                    });
                RunFrame::PostInformation(tracker, FormatResourceMessage(40536, std::u16string(inputPath)));
                RunFrame::CompletePhase(tracker);
            }
            // A band without values has no range to divide.
            if (!range.any)
                VORT_THROW(Classify::Result::BandWithoutValues);
            // The breaks are given in single precision: a band reaching beyond its range needs a
            // first or last bound no float holds, and bounds at the range's edge would leave its
            // extreme values outside every range. The caller's arrays are left as they were.
            const double most = std::numeric_limits<float>::max();
            if (range.minimum < -most || range.maximum > most)
                throw VORT::System::CVORTException(1032, static_cast<int32_t>(RESULT_INVALID_ARGUMENT),
                                                   FormatResourceMessage(41082, std::u16string(inputPath)),
                                                   VORT_ERROR_LOCATION());
            EqualRangeBreaks(range.minimum, range.maximum, rangeCount, lowerBounds, upperBounds);
            return 0u;
        });
}
