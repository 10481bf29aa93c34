// Class-table column bands: the columns of a Classified or ImagePalette field seen as read-only
// bands whose cells are the column's values looked up by each cell's class index; a packed
// colour column is seen as one band per channel.
#include <cstring>
#include <vector>

#include "host/rasterops/HostInternal.h"
#include "vort/container/KXRASDataType.h"

namespace KXHost
{

namespace
{

// A packed colour column shows its channels as bands of their own, in this order.
constexpr uint32_t kChannelTypes[4] = {Types::Red, Types::Green, Types::Blue, Types::Alpha};

bool HasColumnBands(const RasterField& f)
{
    return (f.fieldType == RasterFieldClassified || f.fieldType == RasterFieldImagePalette) && !f.image &&
           f.bandCount > 0;
}

} // namespace

const std::vector<ColumnBand>& ColumnBands(const RasterField& f)
{
    // Columns are only ever added (when a raster is created or opened): their count tells
    // whether the bands derived last still hold.
    const std::size_t columns = HasColumnBands(f) ? f.classTable.columns.size() : 0;
    if (f.columnBandsFor == columns)
        return f.columnBands;
    std::vector<ColumnBand>& out = f.columnBands;
    out.clear();
    f.columnBandsFor = columns;
    for (uint32_t c = 0; c < columns; ++c)
    {
        const uint32_t type = f.classTable.columns[c].dataType;
        if (Types::IsColour(type))
        {
            // Red, green, blue and, where the colour has one, alpha.
            const int channels = (type == Types::RGB || type == Types::PackedRGB) ? 3 : 4;
            for (int k = 0; k < channels; ++k)
                out.push_back(ColumnBand{c, k, kChannelTypes[k]});
        }
        // Texts and byte strings are no cell values: their readers look them up by the index band.
        else if (!IsSizedByValueDataType(int32_t(type)) && Types::Bytes(type) > 0)
            out.push_back(ColumnBand{c, -1, type});
    }
    return out;
}

bool ColumnBandOf(const RasterField& f, uint32_t column, uint32_t& band)
{
    const std::vector<ColumnBand>& bands = ColumnBands(f);
    for (std::size_t k = 0; k < bands.size(); ++k)
        if (bands[k].column == column)
        {
            band = uint32_t(f.bandCount) + uint32_t(k);
            return true;
        }
    return false;
}

uint32_t FieldBandCount(const RasterField& f)
{
    return uint32_t(f.bandCount) + uint32_t(ColumnBands(f).size());
}

bool IsColumnBand(const RasterField& f, uint32_t band)
{
    return band >= uint32_t(f.bandCount) && band < FieldBandCount(f);
}

bool BandExists(const RasterField& f, uint32_t band)
{
    return band < FieldBandCount(f);
}

uint32_t BandTypeOf(const RasterField& f, uint32_t band)
{
    if (band < uint32_t(f.bandCount))
        return f.bandTypes[band];
    const std::vector<ColumnBand>& bands = ColumnBands(f);
    const std::size_t k = band - uint32_t(f.bandCount);
    return k < bands.size() ? bands[k].type : 0;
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
    const std::vector<ColumnBand> bands = ColumnBands(f);
    const std::size_t k = band - uint32_t(f.bandCount);
    if (k >= bands.size())
        return HostResult::InvalidArgument;
    const uint32_t tableColumn = bands[k].column;
    const int channel = bands[k].channel;
    const auto& records = f.classTable.records;
    std::vector<uint8_t> values(records.size() * cellBytes, 0), has(records.size(), 0), scratch;
    for (std::size_t r = 0; r < records.size(); ++r)
    {
        if (tableColumn >= records[r].size())
            continue;
        const ClassTableCell& cell = records[r][tableColumn];
        if (cell.bytes.empty())
            continue;
        if (channel >= 0)
        {
            // One channel of the colour, as a number of the channel's type.
            std::vector<uint8_t> rgba;
            if (!Types::ConvertValue(cell.type, cell.bytes.data(), uint32_t(cell.bytes.size()), Types::RGBA,
                                     rgba) ||
                rgba.size() < 4 ||
                !Types::ConvertValue(bands[k].type, &rgba[std::size_t(channel)], 1, type, scratch))
                continue;
        }
        else if (!Types::ConvertValue(cell.type, cell.bytes.data(), uint32_t(cell.bytes.size()), type,
                                      scratch))
            continue;
        if (scratch.size() < cellBytes)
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
