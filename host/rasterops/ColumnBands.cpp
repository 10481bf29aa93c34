// Class-table column bands: a Classified field's columns seen as read-only bands whose cells are
// the column's values looked up by each cell's class index.
#include <cstring>
#include <vector>

#include "host/rasterops/HostInternal.h"
#include "vort/container/KXRASDataType.h"

namespace KXHost
{

bool ColumnHasBand(const RasterField& f, uint32_t column)
{
    if (f.fieldType != RasterFieldClassified || f.image || column >= f.classTable.columns.size())
        return false;
    const uint32_t type = f.classTable.columns[column].dataType;
    // Texts and byte strings are no cell values: their readers look them up by the index band.
    return !IsSizedByValueDataType(int32_t(type)) && Types::Bytes(type) > 0;
}

bool IsColumnBand(const RasterField& f, uint32_t band)
{
    return band >= uint32_t(f.bandCount) && f.bandCount > 0 && ColumnHasBand(f, band - uint32_t(f.bandCount));
}

bool BandExists(const RasterField& f, uint32_t band)
{
    return band < uint32_t(f.bandCount) || IsColumnBand(f, band);
}

uint32_t BandTypeOf(const RasterField& f, uint32_t band)
{
    if (band < uint32_t(f.bandCount))
        return f.bandTypes[band];
    return f.classTable.columns[band - uint32_t(f.bandCount)].dataType;
}

int ReadColumnBand(OpenRaster& raster, uint32_t field, int32_t level, uint32_t band, int64_t column,
                   int64_t row, int64_t width, int64_t height, uint32_t type, void* dataPtr,
                   uint8_t* validity)
{
    const RasterField& f = raster.fields[field];
    const uint32_t cellBytes = Types::Bytes(type);
    if (cellBytes == 0)
        return HostResult::DataTypeNotSupported;
    const std::size_t cells = std::size_t(width) * std::size_t(height);
    // Indices read as doubles so that a negative index of a signed band has no row, not row 0.
    std::vector<double> index(cells, -1.0);
    std::memset(validity, 0, cells);
    int rc = ReadFieldBlock(raster, field, level, 0, column, row, width, height, Types::Real64, index.data(),
                            validity);
    if (rc)
        return rc;

    // Each record's value in the caller's type, converted once; records without one stay unset.
    const uint32_t tableColumn = band - uint32_t(f.bandCount);
    const auto& records = f.classTable.records;
    std::vector<uint8_t> values(records.size() * cellBytes, 0), has(records.size(), 0), scratch;
    for (std::size_t r = 0; r < records.size(); ++r)
    {
        if (tableColumn >= records[r].size())
            continue;
        const ClassTableCell& cell = records[r][tableColumn];
        if (cell.bytes.empty() ||
            !Types::ConvertValue(cell.type, cell.bytes.data(), uint32_t(cell.bytes.size()), type, scratch) ||
            scratch.size() < cellBytes)
            continue;
        std::memcpy(values.data() + r * cellBytes, scratch.data(), cellBytes);
        has[r] = 1;
    }
    auto* data = static_cast<uint8_t*>(dataPtr);
    for (std::size_t i = 0; i < cells; ++i)
    {
        const double d = index[i];
        const bool inTable = d >= 0 && d < double(records.size());
        const std::size_t r = inTable ? std::size_t(d) : 0;
        if (validity[i] && inTable && has[r])
            std::memcpy(data + i * cellBytes, values.data() + r * cellBytes, cellBytes);
        else
        {
            validity[i] = 0;
            std::memset(data + i * cellBytes, 0, cellBytes);
        }
    }
    return 0;
}

} // namespace KXHost
