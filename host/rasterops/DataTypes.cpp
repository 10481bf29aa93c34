// Cell data-type codes at the GDAL boundary: sizes, buffer and storage types, conversions.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/rasterops/HostInternal.h"

namespace KXHost::Types
{

uint32_t Bits(uint32_t t)
{
    return GetRasterDataTypeBitCount(static_cast<int32_t>(t));
}

uint32_t Bytes(uint32_t t)
{
    return (Bits(t) + 7) / 8;
}

bool IsSignedByte(uint32_t t)
{
    return t == Int8 || t == Int8A || t == Int8B;
}
bool IsSignedByteBand(GDALRasterBand* band)
{
    if (!band || band->GetRasterDataType() != GDT_Byte)
        return false;
    const char* pixelType = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
    return pixelType && EQUAL(pixelType, "SIGNEDBYTE");
}

bool ReadValues(GDALRasterBand* band, int y, int w, int h, double* values)
{
    const std::size_t n = std::size_t(w) * std::size_t(h);
    if (!IsSignedByteBand(band))
        return band->RasterIO(GF_Read, 0, y, w, h, values, w, h, GDT_Float64, 0, 0, nullptr) == CE_None;
    // The bytes go into the front of the buffer and are widened from the back, so that no byte is
    // overwritten before it is read.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(values);
    if (band->RasterIO(GF_Read, 0, y, w, h, bytes, w, h, GDT_Byte, 0, 0, nullptr) != CE_None)
        return false;
    for (std::size_t i = n; i-- > 0;)
        values[i] = double(int8_t(bytes[i]));
    return true;
}

bool IsColour(uint32_t t)
{
    return t >= RGB && t <= PackedRGBA;
}

GDALDataType BufferType(uint32_t t)
{
    switch (t)
    {
    case Bit1:
    case Bit2:
    case Bit4:
    case UInt8:
        return GDT_Byte;
    case UInt16:
        return GDT_UInt16;
    case UInt32:
        return GDT_UInt32;
    case UInt64:
        return GDT_UInt64;
    case Int16:
        return GDT_Int16;
    case Int32:
    case Int32A:
        return GDT_Int32;
    case Int64:
    case Time64:
        return GDT_Int64;
    case Real32:
        return GDT_Float32;
    case Real64:
    case Real64B:
    case Real64C:
        return GDT_Float64;
    case ComplexInt16:
        return GDT_CInt16;
    case ComplexInt32:
        return GDT_CInt32;
    case ComplexReal32:
        return GDT_CFloat32;
    case ComplexReal64:
        return GDT_CFloat64;
    default:
        break;
    }
    if ((t >= 100 && t <= 104) || (t >= 113 && t <= 121))
        return GDT_Byte;
    return GDT_Unknown;
}

GDALDataType StorageType(uint32_t t)
{
    if (IsSignedByte(t))
        return GDT_Byte; // with PIXELTYPE=SIGNEDBYTE
    if (t == Real16)
        return GDT_Float32;
    if (t == 0)
        return GDT_Float32; // an undefined type is written as 32-bit reals
    return BufferType(t);
}

uint32_t FromGdalBand(GDALRasterBand* band)
{
    GDALDataType dt = band->GetRasterDataType();
    switch (dt)
    {
    case GDT_Byte:
    {
        const char* pixelType = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
        if (pixelType && EQUAL(pixelType, "SIGNEDBYTE"))
            return Int8;
        const char* nbits = band->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
        if (nbits)
        {
            int n = atoi(nbits);
            if (n == 1)
                return Bit1;
            if (n == 2)
                return Bit2;
            if (n == 4)
                return Bit4;
        }
        return UInt8;
    }
    case GDT_UInt16:
        return UInt16;
    case GDT_Int16:
        return Int16;
    case GDT_UInt32:
        return UInt32;
    case GDT_Int32:
        return Int32;
    case GDT_UInt64:
        return UInt64;
    case GDT_Int64:
        return Int64;
    case GDT_Float32:
        return Real32;
    case GDT_Float64:
        return Real64;
    case GDT_CInt16:
        return ComplexInt16;
    case GDT_CInt32:
        return ComplexInt32;
    case GDT_CFloat32:
        return ComplexReal32;
    case GDT_CFloat64:
        return ComplexReal64;
    default:
        return Real64;
    }
}

double NodataSentinel(GDALDataType dt)
{
    switch (dt)
    {
    case GDT_Byte:
        return 255; // unsigned types use their maximum
    case GDT_UInt16:
        return 65535;
    case GDT_UInt32:
        return 4294967295.0;
    case GDT_UInt64:
        return 18446744073709549568.0;
    case GDT_Int16:
        return -32768;
    case GDT_Int32:
        return -2147483648.0;
    case GDT_Int64:
        return -9223372036854775808.0;
    case GDT_Float32:
        return -FLT_MAX;
    default:
        return -DBL_MAX;
    }
}

bool MarkingNodata(GDALRasterBand* band, double& value)
{
    int has = 0;
    value = band->GetNoDataValue(&has);
    if (!has)
        return false;
    // GDAL's mask compares the cells in a type wider than a 16-bit band's, so a value past such a
    // band's range marks nothing there either, though GDAL 3.6's own range test lets it pass.
    switch (band->GetRasterDataType())
    {
    case GDT_Byte:
        return value >= 0 && value <= 255;
    case GDT_UInt16:
        return value >= 0 && value <= 65535;
    case GDT_Int16:
        return value >= -32768 && value <= 32767;
    default:
        return GDALNoDataMaskBand::IsNoDataInRange(value, band->GetRasterDataType());
    }
}

namespace
{
// Whether GDAL's mask takes a value of a band for its nodata value: integers when equal, reals
// also within two steps of single precision relative to their size (GDAL's ARE_REAL_EQUAL).
template <class T> bool ReadAsNodata(T value, T nodata)
{
    return MaskedAsNodata(value, nodata);
}

// The first value from `nodata` towards `towards` that GDAL does not read as `nodata`, finite;
// false when there is none that way.
template <class T> bool OffNodataTowards(T nodata, T towards, T& off)
{
    T near = std::nextafter(nodata, towards);
    if (!std::isfinite(nodata) || !ReadAsNodata(near, nodata))
    {
        off = near;
        return std::isfinite(near);
    }
    // Past the tolerance for certain (eight steps of single precision), else the end of the type
    // (near the type's largest values the sum in GDAL's test overflows, and every value of that
    // size reads as the mark), then halved down to the first value outside.
    const T direction = towards > nodata ? T(1) : T(-1);
    T far = nodata + direction * T(8) * std::numeric_limits<float>::epsilon() * std::abs(nodata);
    if (!std::isfinite(far) || ReadAsNodata(far, nodata))
        far = towards;
    if (ReadAsNodata(far, nodata))
        return false;
    for (;;)
    {
        // The middle without overflow (near and far may lie far apart).
        const T middle = near / 2 + far / 2;
        if (!(direction > 0 ? (middle > near && middle < far) : (middle < near && middle > far)))
            break;
        (ReadAsNodata(middle, nodata) ? near : far) = middle;
    }
    off = far;
    return true;
}

// The nearest value of the type that GDAL does not read as `nodata`: integers one lower, the
// lowest value one higher; reals the first such value upwards, downwards from the largest (the
// other way when there is none that way), never an infinity for a finite mark.
template <class T> T OffNodata(T nodata)
{
    if constexpr (std::is_integral_v<T>)
        return nodata == std::numeric_limits<T>::lowest() ? T(nodata + 1) : T(nodata - 1);
    else
    {
        const T up = std::numeric_limits<T>::max(), down = std::numeric_limits<T>::lowest();
        const bool upwards = nodata != up;
        T off = nodata;
        if (OffNodataTowards(nodata, upwards ? up : down, off) ||
            OffNodataTowards(nodata, upwards ? down : up, off))
            return off;
        return nodata == T(0) ? T(1) : T(0);
    }
}

template <class T>
bool MoveOffNodataT(uint8_t* cells, const uint8_t* validity, int64_t n, const uint8_t* stored, bool move)
{
    T mark, v;
    std::memcpy(&mark, stored, sizeof mark);
    const T moved = move ? OffNodata(mark) : mark;
    bool any = false;
    for (int64_t i = 0; i < n; ++i)
    {
        std::memcpy(&v, cells + i * int64_t(sizeof v), sizeof v);
        if (validity[i] == 1 && ReadAsNodata(v, mark))
        {
            any = true;
            if (!move)
                return true;
            std::memcpy(cells + i * int64_t(sizeof v), &moved, sizeof v);
        }
    }
    return any;
}
} // namespace

bool MoveOffNodata(uint8_t* cells, GDALDataType storage, const uint8_t* validity, int64_t n,
                   const uint8_t* stored, bool move)
{
    switch (storage)
    {
    case GDT_Byte:
        return MoveOffNodataT<uint8_t>(cells, validity, n, stored, move);
    case GDT_UInt16:
        return MoveOffNodataT<uint16_t>(cells, validity, n, stored, move);
    case GDT_Int16:
        return MoveOffNodataT<int16_t>(cells, validity, n, stored, move);
    case GDT_UInt32:
        return MoveOffNodataT<uint32_t>(cells, validity, n, stored, move);
    case GDT_Int32:
        return MoveOffNodataT<int32_t>(cells, validity, n, stored, move);
    case GDT_Float32:
        return MoveOffNodataT<float>(cells, validity, n, stored, move);
    case GDT_Float64:
        return MoveOffNodataT<double>(cells, validity, n, stored, move);
    default:
        return false;
    }
}

bool IsPlainNumber(GDALDataType type)
{
    switch (type)
    {
    case GDT_Byte:
    case GDT_UInt16:
    case GDT_Int16:
    case GDT_UInt32:
    case GDT_Int32:
    case GDT_Float32:
    case GDT_Float64:
        return true;
    default:
        return false;
    }
}

CPLErr SetNodata(GDALRasterBand* band, double value)
{
    switch (band->GetRasterDataType())
    {
    case GDT_Int64:
        // 2^63 and beyond saturate; NaN has no place in an integer band and takes the lowest.
        return band->SetNoDataValueAsInt64(
            !(value > -9223372036854775808.0)
                ? std::numeric_limits<int64_t>::min()
                : (value >= 9223372036854775808.0 ? std::numeric_limits<int64_t>::max() : int64_t(value)));
    case GDT_UInt64:
        return band->SetNoDataValueAsUInt64(!(value > 0) ? 0
                                            : value >= 18446744073709551616.0
                                                ? std::numeric_limits<uint64_t>::max()
                                                : uint64_t(value));
    default:
        return band->SetNoDataValue(value);
    }
}

bool ExactInt64Nodata(GDALRasterBand* band, uint64_t& bits)
{
    int has = 0;
    switch (band->GetRasterDataType())
    {
    case GDT_Int64:
        bits = static_cast<uint64_t>(band->GetNoDataValueAsInt64(&has));
        return has != 0;
    case GDT_UInt64:
        bits = band->GetNoDataValueAsUInt64(&has);
        return has != 0;
    default:
        return false;
    }
}

namespace
{

bool ToDouble(uint32_t t, const uint8_t* p, uint32_t size, double& v)
{
    auto need = [&](uint32_t n) { return size >= n; };
    switch (t)
    {
    case Bit1:
    case Bit2:
    case Bit4:
    case UInt8:
        if (!need(1))
            return false;
        v = p[0];
        return true;
    case Int8:
    case Int8A:
    case Int8B:
        if (!need(1))
            return false;
        v = static_cast<int8_t>(p[0]);
        return true;
    default:
        break;
    }
    GDALDataType dt = BufferType(t);
    if (dt == GDT_Unknown || GDALDataTypeIsComplex(dt))
        return false;
    if (!need(static_cast<uint32_t>(GDALGetDataTypeSizeBytes(dt))))
        return false;
    GDALCopyWords(p, dt, 0, &v, GDT_Float64, 0, 1);
    return true;
}

bool FromDouble(double v, uint32_t t, std::vector<uint8_t>& out)
{
    if (IsSignedByte(t))
    {
        double r = std::nearbyint(std::clamp(v, -128.0, 127.0));
        out.assign(1, static_cast<uint8_t>(static_cast<int8_t>(r)));
        return true;
    }
    GDALDataType dt = BufferType(t);
    if (dt == GDT_Unknown || GDALDataTypeIsComplex(dt))
        return false;
    out.assign(GDALGetDataTypeSizeBytes(dt), 0);
    GDALCopyWords(&v, GDT_Float64, 0, out.data(), dt, 0, 1);
    return true;
}

// Colours as red, green, blue, alpha bytes.
bool ToRgba(uint32_t t, const uint8_t* p, uint32_t size, uint8_t rgba[4])
{
    rgba[3] = 255;
    switch (t)
    {
    case RGB:
        if (size < 3)
            return false;
        rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2];
        return true;
    case RGBA:
    case UInt32:
        if (size < 4)
            return false;
        rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2], rgba[3] = p[3];
        return true;
    case PackedRGB:
        if (size < 3)
            return false;
        rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0];
        return true;
    case PackedRGBA:
        if (size < 4)
            return false;
        rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0], rgba[3] = p[3];
        return true;
    default:
        return false;
    }
}

bool FromRgba(const uint8_t rgba[4], uint32_t t, std::vector<uint8_t>& out)
{
    switch (t)
    {
    case RGB:
        out = {rgba[0], rgba[1], rgba[2]};
        return true;
    case RGBA:
    case UInt32:
        out = {rgba[0], rgba[1], rgba[2], rgba[3]};
        return true;
    case PackedRGB:
        out = {rgba[2], rgba[1], rgba[0]};
        return true;
    case PackedRGBA:
        out = {rgba[2], rgba[1], rgba[0], rgba[3]};
        return true;
    default:
        return false;
    }
}

} // namespace

bool ConvertValue(uint32_t srcType, const uint8_t* src, uint32_t srcSize, uint32_t dstType,
                  std::vector<uint8_t>& dst)
{
    if (srcType == dstType)
    {
        dst.assign(src, src + srcSize);
        return true;
    }
    // A packed colour may arrive as an unsigned 32-bit number (red in the low byte).
    bool srcColour = IsColour(srcType) || (srcType == UInt32 && IsColour(dstType));
    bool dstColour = IsColour(dstType) || (dstType == UInt32 && IsColour(srcType));
    if (srcColour && dstColour)
    {
        uint8_t rgba[4];
        return ToRgba(srcType, src, srcSize, rgba) && FromRgba(rgba, dstType, dst);
    }
    double v;
    if (ToDouble(srcType, src, srcSize, v))
        return FromDouble(v, dstType, dst);
    return false;
}

} // namespace KXHost::Types
