/*
 * Pairs each data band of an output field with the source band it is read from, and adds the pair
 * to a copy loop. No cell is read or written here; that happens when the caller runs the loop.
 */
#include "processing/clip/ClipBands.h"

#include <algorithm>

#include "processing/run/ProcessingUtils.h"

namespace ClipBands
{

bool AddCopiedBands(const std::shared_ptr<IRasterOps>& api, BlockLoop::CLoop& loop, uint32_t outputInfoId,
                    uint32_t outputRasterId, uint32_t field, uint32_t inputRasterId, uint32_t sourceField,
                    const FieldBandFilter& filter, int64_t inColumn, int64_t inRow, int64_t dColumn,
                    int64_t dRow)
{
    // In these two modes an output band's number is a position in the filter's list: with {4, 2},
    // output band 1 reads source band 2. In the other modes band b reads band b.
    const bool listed =
        filter.mode == FieldBandFilterMode::SingleBand || filter.mode == FieldBandFilterMode::BandList;
    bool complete = true;
    uint32_t bands = 0;
    KX_CHECK(api->GetBandCount(outputInfoId, field, &bands));
    for (uint32_t b = 0; b < bands; ++b)
    {
        BandInfo* band = nullptr;
        if (api->GetBandInfo(outputInfoId, field, b, &band) != 0 || !band)
        {
            complete = false;
            continue;
        }
        if (band->flag != 0)
            continue;
        uint32_t sourceBand = b;
        if (listed)
        {
            // The listed index of an output band that the filter does not cover would be read
            // past the caller's list.
            if (!filter.bandIndices || b >= std::max<uint32_t>(filter.bandCount, 1))
            {
                // A count of 0 is taken as 1, so band 0 still gets the first listed index and band
                // 1 ends here.
                complete = false;
                continue;
            }
            sourceBand = filter.bandIndices[b];
        }
        BlockLoop::CInput in;
        in.rasterId = inputRasterId;
        in.field = sourceField;
        in.band = sourceBand;
        in.dataType = band->dataType;
        in.columnOffset = inColumn;
        in.rowOffset = inRow;
        // With inColumn 10 and dColumn -10, loop column 3 is read at 13 and written at 3.
        loop.inputs.push_back(in);
        loop.outputs.push_back(
            BlockLoop::COutput{outputRasterId, field, b, band->dataType, inColumn + dColumn, inRow + dRow});
    }
    return complete;
}

} // namespace ClipBands
