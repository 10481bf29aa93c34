// Tile counts, the raster-data copy and the sequential read iterator.
#include "processing/run/ProcessingUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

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

namespace
{
// Whether a band of `dataType` holds the 64-bit integer exactly (long double, whose 64-bit
// significand holds every 64-bit integer, compares it with its double or float). False for a type
// of no number.
template <class Integer> bool HeldByType(Integer v, uint32_t dataType)
{
    static_assert(std::numeric_limits<long double>::digits >= 64, "long double holds 64-bit integers");
    const long double exact = static_cast<long double>(v);
    const auto within = [exact](long double low, long double high) { return exact >= low && exact <= high; };
    switch (dataType)
    {
    case KXRASDataTypes::Int64:
        return within(-0x1p63L, 0x1p63L - 1);
    case KXRASDataTypes::UInt64:
        return within(0, 0x1p64L - 1);
    case KXRASDataTypes::Real64:
    case KXRASDataTypes::Real64B:
        return static_cast<long double>(static_cast<double>(v)) == exact;
    case KXRASDataTypes::Real32:
        return static_cast<long double>(static_cast<float>(v)) == exact;
    case KXRASDataTypes::Int32:
        return within(-2147483648.0L, 2147483647.0L);
    case KXRASDataTypes::UInt32:
        return within(0, 4294967295.0L);
    case KXRASDataTypes::Int16:
        return within(-32768.0L, 32767.0L);
    case KXRASDataTypes::UInt16:
        return within(0, 65535.0L);
    case KXRASDataTypes::Int8:
        return within(-128.0L, 127.0L);
    case KXRASDataTypes::UInt8:
        return within(0, 255.0L);
    default:
        return false;
    }
}

// The type a band of `dataType` (a 64-bit integer type) of an output field is stored in: its own
// in the native containers (the drivers that write several fields), else the one type a GDAL
// dataset holds all its bands in, the union of theirs as GDAL makes it (Int64 beside a UInt64 or
// a real band, UInt64 beside a signed one: Float64).
uint32_t StoredType(const RasterOpsPtr& api, uint32_t rasterId, uint32_t field, uint32_t dataType,
                    const char16_t* driverName)
{
    DriverInfo driver;
    std::memset(&driver, 0, sizeof driver);
    if (driverName &&
        api->GetDriverInfo(VORT::StringUtils::WideToUtf8(driverName).substr(0, 256).c_str(), &driver) == 0 &&
        (driver.capabilities & DriverCapability::SeveralFields))
        return dataType;
    uint32_t bands = 0;
    if (api->GetRasterBandCount(rasterId, field, &bands) != 0)
        return KXRASDataTypes::Real64;
    bool real = false, signedBand = false, unsignedWide = false;
    for (uint32_t b = 0; b < bands; ++b)
    {
        uint32_t t = 0;
        if (api->GetRasterBandDataType(rasterId, field, b, &t) != 0)
            return KXRASDataTypes::Real64;
        real = real || t == KXRASDataTypes::Real32 || t == KXRASDataTypes::Real64 || t == KXRASDataTypes::Real64B;
        signedBand = signedBand || t == KXRASDataTypes::Int8 || t == KXRASDataTypes::Int16 ||
                     t == KXRASDataTypes::Int32 || t == KXRASDataTypes::Int64;
        unsignedWide = unsignedWide || t == KXRASDataTypes::UInt64;
    }
    if (real || (signedBand && unsignedWide))
        return KXRASDataTypes::Real64;
    return dataType;
}

} // namespace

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
        // A band of 64-bit integers written into a band of another type (bands of several types
        // sharing one): a cell that type does not hold exactly is refused, not moved.
        const uint32_t written = WideIntegers::IsWideIntegerType(dataTypes[k])
                                     ? StoredType(api, outputRasterId, outputField, dataTypes[k], driver)
                                     : dataTypes[k];
        if (written != dataTypes[k])
        {
            const uint32_t source = dataTypes[k];
            BlockLoop::Run(loop,
                           [source, written](BlockLoop::CBlockWork& w)
                           {
                               const BlockLoop::CBlock& b = w.inputs[0];
                               const size_t cells = static_cast<size_t>(b.width * b.height);
                               for (size_t c = 0; c < cells; ++c)
                                   if (b.validity[c] == 1 &&
                                       !(source == KXRASDataTypes::Int64
                                             ? HeldByType(b.Values<int64_t>()[c], written)
                                             : HeldByType(b.Values<uint64_t>()[c], written)))
                                   {
                                       w.outputs[0].data = nullptr;
                                       w.failure = static_cast<int32_t>(ProcessingResult::WideIntegersInexact);
                                       return;
                                   }
                               BlockLoop::PassInputs(w);
                           });
            continue;
        }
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
