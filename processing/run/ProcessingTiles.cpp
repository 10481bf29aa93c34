// Tile counts, the raster-data copy and the sequential read iterator.
#include "processing/run/ProcessingUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "coordsys/CoordSysDef.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/HostHandles.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

using VORT::System::CVORTException;

namespace ProcessingUtils
{

// ---- tiles --------------------------------------------------------------------------------------

int GetBlockItrParams(uint32_t rasterId, uint32_t* width, uint32_t* height, const RasterOpsPtr& api)
{
    uint32_t infoId = kNoId;
    KX_CHECK(api->CreateRasterInfoFromRaster(rasterId, &infoId, 0));
    RasterInfo* info = nullptr;
    const int r = api->GetRasterInfo(infoId, &info);
    if (r != 0)
    {
        api->ReleaseInfo(infoId);
        VORT::System::ThrowException(r, VORT_ERROR_LOCATION());
    }
    *width = info->blockWidth ? info->blockWidth : 1024;
    *height = info->blockHeight ? info->blockHeight : 1024;
    KX_CHECK(api->ReleaseInfo(infoId));
    return 0;
}

uint64_t GetRandomTileCount(const RasterOpsPtr& api, uint32_t rasterId, uint32_t field)
{
    uint32_t it = kNoId;
    if (api->OpenRandomTileIterator(rasterId, &it, field, INT64_MIN, INT64_MAX, 0) != 0)
        return 0;
    uint64_t count = 0;
    while (api->NextRandomTile(it) == 0)
        ++count;
    api->ReleaseRandomTileIterator(it);
    return count;
}

uint32_t CopyRasterData(const RasterOpsPtr& api, uint32_t sourceCount, const RasterBandSource* sources,
                        uint32_t writerId, uint32_t outputRasterId, uint32_t, uint32_t outputField, uint32_t,
                        uint32_t, const char16_t* driver, int32_t trackerId)
{
    VORT::User::CProcessTracker* tracker = GetTaskTracker(trackerId, api);
    // Declared before the descriptions, so that the descriptions go first.
    std::vector<HostHandles::CRasterHandle> rasters;
    for (uint32_t i = 0; i < sourceCount; ++i)
    {
        rasters.emplace_back(api);
        KX_CHECK(api->OpenRaster(sources[i].path, rasters[i].Out(), 1, trackerId));
    }
    // Each source moves in its own tiles: the size its sequential reader would hand out.
    std::vector<uint32_t> tileWidths(sourceCount), tileHeights(sourceCount);
    for (uint32_t k = 0; k < sourceCount; ++k)
    {
        HostHandles::CSeqReadHandle it(api);
        KX_CHECK(api->OpenSeqReadIterator(rasters[k].Get(), it.Out(), sources[k].fieldIndex, INT64_MIN,
                                          INT64_MAX, 0, false));
        KX_CHECK(api->GetSeqReadTileSize(it.Get(), &tileWidths[k], &tileHeights[k]));
    }
    // Each band moves in its own source's data type (an image as packed colour), so that no
    // source is squeezed through the first one's type. A type that cannot be asked for keeps the
    // packed colour: the source's reads then fail with the host's own code.
    std::vector<uint32_t> dataTypes(sourceCount, 32);
    for (uint32_t k = 0; k < sourceCount; ++k)
    {
        int32_t type = RasterFieldContinuous;
        api->GetRasterFieldType(rasters[k].Get(), sources[k].fieldIndex, &type);
        if (type != RasterFieldImage)
            api->GetRasterBandDataType(rasters[k].Get(), sources[k].fieldIndex, sources[k].bandIndex,
                                       &dataTypes[k]);
    }
    if (sourceCount > 0)
    {
        int32_t fieldType = RasterFieldContinuous;
        KX_CHECK(api->GetRasterFieldType(rasters[0].Get(), sources[0].fieldIndex, &fieldType));
        if (IsClassLike(fieldType))
        {
            HostHandles::CInfoHandle info(api);
            KX_CHECK(api->CreateRasterInfoFromRaster(rasters[0].Get(), info.Out(), 0));
            KX_CHECK(CopyFieldTableRecordsForDriver(api, rasters[0].Get(), outputRasterId, info.Get(), 0,
                                                    driver, sources[0].fieldIndex, outputField));
        }
    }
    for (uint32_t k = 0; k < sourceCount; ++k)
    {
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = tracker;
        KX_CHECK(api->GetRasterSize(rasters[k].Get(), sources[k].fieldIndex, 0, &loop.columns, &loop.rows));
        loop.blockWidth = tileWidths[k];
        loop.blockHeight = tileHeights[k];
        loop.fullBlocks = true;
        BlockLoop::CInput in;
        in.rasterId = rasters[k].Get();
        in.field = sources[k].fieldIndex;
        in.band = sources[k].bandIndex;
        in.dataType = dataTypes[k];
        loop.inputs.push_back(in);
        BlockLoop::COutput out;
        out.rasterId = outputRasterId;
        out.field = outputField;
        out.band = k;
        out.dataType = dataTypes[k];
        out.writerId = writerId;
        // Without a mapped position the tiles would land in the wrong place.
        KX_CHECK(api->ConvertCell(rasters[k].Get(), sources[k].fieldIndex, outputRasterId, outputField, 0, 0,
                                  &out.columnOffset, &out.rowOffset));
        loop.outputs.push_back(out);
        BlockLoop::Run(loop, BlockLoop::PassInputs);
    }
    return 0;
}

} // namespace ProcessingUtils

// ---- sequential read iterator -------------------------------------------------------------------

KXSeqReadIterator::KXSeqReadIterator(KXSeqReadIterator&& other) noexcept
    : lastResult(other.lastResult), iteratorId(other.iteratorId), api(std::move(other.api)),
      level(other.level), data(other.data), validity(other.validity)
{
    other.iteratorId = kNoId;
    other.data = nullptr;
    other.validity = nullptr;
}

int KXSeqReadIterator::Open(RasterOpsPtr newApi, uint32_t rasterId, uint32_t field)
{
    level = 0;
    firstEvent = INT64_MIN;
    lastEvent = INT64_MAX;
    api = std::move(newApi);
    lastResult = api->OpenSeqReadIterator(rasterId, &iteratorId, field, firstEvent, lastEvent, 0, false);
    return lastResult;
}

void KXSeqReadIterator::ReleaseBuffers()
{
    if (!api)
        return;
    if (data)
        api->FreeBuffer(data);
    if (validity)
        api->FreeBuffer(validity);
    data = nullptr;
    validity = nullptr;
}

bool KXSeqReadIterator::ReadTile(uint32_t dataType, uint32_t band)
{
    ReleaseBuffers();
    lastResult = api->ReadSeqTile(iteratorId, &data, &validity, dataType, band);
    if (lastResult != 0)
    {
        ReleaseBuffers();
        return false;
    }
    return true;
}

void KXSeqReadIterator::Close()
{
    if (!api)
        return;
    ReleaseBuffers();
    if (iteratorId != kNoId)
        lastResult = api->ReleaseSeqReadIterator(iteratorId);
    iteratorId = kNoId;
    api.reset();
}

uint64_t KXSeqReadIterator::GetTileCount(const RasterOpsPtr& api, uint32_t rasterId, uint32_t field)
{
    uint32_t it = kNoId;
    const int r = api->OpenSeqReadIterator(rasterId, &it, field, INT64_MIN, INT64_MAX, 0, false);
    if (r != 0)
        VORT::System::ThrowException(r, VORT_ERROR_LOCATION());
    uint64_t count = 0;
    while (api->NextSeqReadTile(it) == 0)
        ++count;
    api->ReleaseSeqReadIterator(it);
    return count;
}
