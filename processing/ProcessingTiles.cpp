// Tile counts, the raster-data copy and the sequential read iterator.
#include "processing/ProcessingUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "coordsys/CoordSysDef.h"
#include "host/utility/RasterUtility.h"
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
    // The description is created only to read two numbers, so it has to be released on the failing
    // path as well as on the normal one. A zero width or height is replaced by 1024 separately: 0
    // by 512 becomes 1024 by 512.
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

// Counts by stepping the iterator to its end, so the cost grows with the number of tiles. A failed
// open gives 0, the same answer as a raster without tiles, whereas KXSeqReadIterator::GetTileCount
// throws.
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

// Copies one band from each source to the output and reports failure through the return value,
// with 0 for success. The writer and the output raster belong to the caller and stay open.
uint32_t CopyRasterData(const RasterOpsPtr& api, uint32_t sourceCount, const RasterBandSource* sources,
                        uint32_t writerId, uint32_t outputRasterId, uint32_t, uint32_t outputField, uint32_t,
                        uint32_t, const char16_t* driver, int32_t trackerId)
{
    VORT::User::CProcessTracker* tracker = GetTaskTracker(trackerId, api);
    // Each slot starts as kNoId, so the cleanup at the end sees either a real id or this marker
    // when opening stops halfway.
    std::vector<uint32_t> rasters(sourceCount, kNoId), infos(sourceCount, kNoId);
    std::vector<KXSeqReadIterator> iterators(sourceCount);
    uint32_t result = 0;
    try
    {
        for (uint32_t i = 0; i < sourceCount; ++i)
        {
            KX_CHECK(api->OpenRaster(sources[i].path, &rasters[i], 1, trackerId));
            KX_CHECK(iterators[i].Open(api, rasters[i], sources[i].fieldIndex));
        }
        // Each band moves in its own source's data type (an image as packed colour), so that no
        // source is squeezed through the first one's type.
        std::vector<uint32_t> dataTypes(sourceCount, 32);
        for (uint32_t k = 0; k < sourceCount; ++k)
        {
            int32_t type = RasterFieldContinuous;
            api->GetRasterFieldType(rasters[k], sources[k].fieldIndex, &type);
            if (type != RasterFieldImage)
                api->GetRasterBandDataType(rasters[k], sources[k].fieldIndex, sources[k].bandIndex,
                                           &dataTypes[k]);
        }
        int32_t fieldType = RasterFieldContinuous;
        // Class records are taken from the first source only, before any tile is written. The
        // count is tested first because index 0 does not exist for an empty source list.
        if (sourceCount > 0)
        {
            api->GetRasterFieldType(rasters[0], sources[0].fieldIndex, &fieldType);
            if (IsClassLike(fieldType))
            {
                KX_CHECK(api->CreateRasterInfoFromRaster(rasters[0], &infos[0], 0));
                KX_CHECK(CopyFieldTableRecordsForDriver(api, rasters[0], outputRasterId, infos[0], 0, driver,
                                                        sources[0].fieldIndex, outputField));
            }
        }
        // Each round moves every iterator on by one tile and then copies those tiles. With sources
        // of 3 and 5 tiles, rounds 4 and 5 copy from the second alone, and round 6 finds nothing
        // and ends the loop.
        for (;;)
        {
            std::vector<bool> active(sourceCount);
            bool any = false;
            for (uint32_t k = 0; k < sourceCount; ++k)
                any |= (active[k] = api->NextSeqReadTile(iterators[k].iteratorId) == 0);
            if (!any)
                break;
            for (uint32_t k = 0; k < sourceCount; ++k)
            {
                if (!active[k])
                    continue;
                uint32_t tw = 0, th = 0;
                int64_t tc = 0, tr = 0;
                KX_CHECK(api->GetSeqReadTileSize(iterators[k].iteratorId, &tw, &th));
                KX_CHECK(api->GetSeqReadTileIndex(iterators[k].iteratorId, &tc, &tr));
                // A tile that could not be read is never written from an old or empty buffer.
                if (!iterators[k].ReadTile(dataTypes[k], sources[k].bandIndex))
                    VORT::System::ThrowException(iterators[k].lastResult ? iterators[k].lastResult
                                                                         : FrameworkResult::TileReadFailed,
                                                 VORT_ERROR_LOCATION());
                // The tile index times the tile size gives the tile's first source cell, which is
                // then mapped to the output field. A tile 256 cells wide in tile column 3 starts
                // at cell 768.
                int64_t oc = 0, orow = 0;
                // Without a mapped position the tile would land in the wrong place.
                KX_CHECK(api->ConvertCell(rasters[k], sources[k].fieldIndex, outputRasterId, outputField,
                                          static_cast<int64_t>(tw) * tc, static_cast<int64_t>(th) * tr, &oc,
                                          &orow));
                KX_CHECK(api->WriteBlock(writerId, k, oc, orow, tw, th, iterators[k].data,
                                         iterators[k].validity, dataTypes[k]));
                // Cancelling is noticed after each written tile and leaves both loops by
                // exception, so the cleanup below still runs.
                if (tracker && !tracker->CanContinue())
                    VORT_THROW(RESULT_CANCELLED);
            }
        }
    }
    catch (const CVORTException& e)
    {
        result = static_cast<uint32_t>(e.code);
        if (tracker)
            tracker->Post(1032, RasterGetMsg(e.code), 0);
    }
    catch (...)
    {
        result = RESULT_UNEXPECTED_ERROR;
        if (tracker)
        {
            tracker->Post(1032, RasterGetMsg(RESULT_UNEXPECTED_ERROR), 0);
            tracker->PostMessage(66568, RESULT_UNEXPECTED_ERROR, std::u16string(), VORT_ERROR_LOCATION(), 0);
        }
    }
    // Iterators go before their rasters: the host may refuse to close a raster still iterated.
    for (auto& it : iterators)
        it.Close();
    // This runs after success and failure alike, since the catch blocks above only record a
    // result.
    for (uint32_t i = 0; i < sourceCount; ++i)
    {
        api->ReleaseInfo(infos[i]);
        api->CloseRaster(rasters[i], RasterCloseFlags::kInput, 0);
    }
    return result;
}

} // namespace ProcessingUtils

// ---- sequential read iterator -------------------------------------------------------------------

KXSeqReadIterator::KXSeqReadIterator(KXSeqReadIterator&& other) noexcept
    : lastResult(other.lastResult), iteratorId(other.iteratorId), api(std::move(other.api)),
      level(other.level), data(other.data), validity(other.validity)
{
    // The moved-from object must give up the id and both buffers, or its Close could release what
    // now belongs to the new object.
    other.iteratorId = kNoId;
    other.data = nullptr;
    other.validity = nullptr;
}

// Opens over the full event range and returns the host's code, also kept in lastResult. An earlier
// id or buffer is not released here, so an object in use has to be closed first.
int KXSeqReadIterator::Open(RasterOpsPtr newApi, uint32_t rasterId, uint32_t field)
{
    level = 0;
    firstEvent = INT64_MIN;
    lastEvent = INT64_MAX;
    api = std::move(newApi);
    lastResult = api->OpenSeqReadIterator(rasterId, &iteratorId, field, firstEvent, lastEvent, 0, false);
    return lastResult;
}

// The host allocated these buffers, so they go back through the same api. Clearing the pointers
// makes a second call do nothing.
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

// Reads the tile the iterator stands on, so NextSeqReadTile has to succeed first. Pointers from
// the previous tile become invalid, even when this read fails.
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

// Buffers and iterator are released while api is still held, because both releases go through it.
// Dropping api last makes a repeated Close return at once.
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

// Uses its own short-lived iterator, so no open KXSeqReadIterator is moved by the count.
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
