#include "processing/classify/KXRasterValueBreaks.h"

#include <algorithm>
#include <cmath>

#include "host/utility/RasterUtility.h"
#include "processing/classify/ClassRanges.h"
#include "processing/classify/ClassTableOutput.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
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

void CRasterCalculateValueBreaks::EqualRangeBreaks(double minimum, double maximum, uint32_t n, float* lower,
                                                   float* upper)
{
    lower[0] = static_cast<float>(minimum);
    if (maximum > minimum)
    {
        // Each bound from the minimum in double, never by adding a single-precision step range
        // after range: the sums drifted past the maximum (the last range came out inverted) or
        // fell short of it by thousands of steps when the ranges were many. Rounded to single
        // precision, bounds that grow in double never decrease.
        const double width = maximum - minimum;
        for (uint32_t i = 0; i < n; ++i)
        {
            if (i >= 1)
                lower[i] = upper[i - 1];
            upper[i] = i == n - 1 ? static_cast<float>(maximum)
                                  : static_cast<float>(minimum + static_cast<double>(i + 1) * width / n);
        }
        return;
    }
    // A constant band (or a range too narrow for a step): every range is the constant.
    std::fill_n(lower, n, static_cast<float>(minimum));
    std::fill_n(upper, n, static_cast<float>(maximum));
}

namespace
{
struct CMinMax
{
    float minimum = INFINITY, maximum = -INFINITY;
    bool any = false;
};
} // namespace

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
                BlockLoop::CInput in;
                in.rasterId = inputRasterId;
                in.field = field;
                in.band = band;
                in.dataType = KXRASDataTypes::Real32;
                loop.inputs.push_back(in);
                range = BlockLoop::Reduce<CMinMax>(
                    loop, [] { return CMinMax{}; },
                    [](CMinMax& s, const BlockLoop::CBlockWork& w)
                    {
                        const size_t cells = static_cast<size_t>(w.block.width * w.block.height);
                        const float* values = w.inputs[0].Values<float>();
                        const uint8_t* validity = w.inputs[0].validity;
                        for (size_t c = 0; c < cells; ++c)
                            if (validity[c] && !std::isnan(values[c]))
                            {
                                s.minimum = std::min(s.minimum, values[c]);
                                s.maximum = std::max(s.maximum, values[c]);
                                s.any = true;
                            }
                    },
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
            EqualRangeBreaks(range.minimum, range.maximum, rangeCount, lowerBounds, upperBounds);
            return 0u;
        });
}
