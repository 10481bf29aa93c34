// Empty cells marked by a value that no valid cell holds. An output whose empty cells live in a
// per-dataset mask (every value of the type may be a real value) marks them with a value too,
// declared its nodata value at close when no valid cell took it, else a free value found by
// scanning the cells (MarkEmptyCellsAtClose). A format without masks, into which such an output
// is copied, needs the mark: where every value of the type is taken, the copy is made in a wider
// type (FillEmptyCellsForCopy).
#include <gdal_utils.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "host/rasterops/Drivers.h"
#include "host/rasterops/HostInternal.h"

namespace KXHost
{
namespace
{

// Candidate nodata values of a type, numbered from the end where the type's usual nodata value
// lies: unsigned integers count down from their maximum, signed integers and reals up from
// their lowest value. Reals number their finite values in order (NaN and infinities are never
// candidates, and never collide with one).
struct ValueDomain
{
    GDALDataType type = GDT_Unknown;
    bool signedByte = false; // a Byte band holding signed values (PIXELTYPE=SIGNEDBYTE)
    uint64_t size = 0;       // number of candidates

    static uint32_t OrderedBits(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
    }
    static uint64_t OrderedBits(double d)
    {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        return (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
    }
    static float FloatFromOrdered(uint32_t o)
    {
        uint32_t u = (o & 0x80000000u) ? (o & 0x7fffffffu) : ~o;
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    static double DoubleFromOrdered(uint64_t o)
    {
        uint64_t u = (o & 0x8000000000000000ull) ? (o & 0x7fffffffffffffffull) : ~o;
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }

    bool Init(GDALDataType t, bool isSignedByte)
    {
        type = t;
        signedByte = isSignedByte && t == GDT_Byte;
        switch (t)
        {
        case GDT_Byte:
            size = 256;
            return true;
        case GDT_UInt16:
        case GDT_Int16:
            size = 65536;
            return true;
        case GDT_UInt32:
        case GDT_Int32:
            size = uint64_t(1) << 32;
            return true;
        case GDT_UInt64:
        case GDT_Int64:
            size = std::numeric_limits<uint64_t>::max();
            return true;
        case GDT_Float32:
            size = uint64_t(OrderedBits(FLT_MAX)) - OrderedBits(-FLT_MAX) + 1;
            return true;
        case GDT_Float64:
            size = OrderedBits(DBL_MAX) - OrderedBits(-DBL_MAX);
            return true;
        default:
            return false;
        }
    }

    // The candidate number of the cell at p; false for a value that is no candidate.
    bool Index(const uint8_t* p, uint64_t& index) const
    {
        switch (type)
        {
        case GDT_Byte:
            index = signedByte ? uint64_t(int(int8_t(*p)) + 128) : uint64_t(255 - *p);
            return true;
        case GDT_UInt16:
        {
            uint16_t v;
            std::memcpy(&v, p, 2);
            index = 65535u - v;
            return true;
        }
        case GDT_Int16:
        {
            int16_t v;
            std::memcpy(&v, p, 2);
            index = uint64_t(int32_t(v) + 32768);
            return true;
        }
        case GDT_UInt32:
        {
            uint32_t v;
            std::memcpy(&v, p, 4);
            index = 0xffffffffull - v;
            return true;
        }
        case GDT_Int32:
        {
            int32_t v;
            std::memcpy(&v, p, 4);
            index = uint64_t(int64_t(v) + 2147483648ll);
            return true;
        }
        case GDT_UInt64:
        {
            uint64_t v;
            std::memcpy(&v, p, 8);
            index = std::numeric_limits<uint64_t>::max() - v;
            return true;
        }
        case GDT_Int64:
        {
            int64_t v;
            std::memcpy(&v, p, 8);
            index = uint64_t(v) ^ 0x8000000000000000ull;
            return true;
        }
        case GDT_Float32:
        {
            float v;
            std::memcpy(&v, p, 4);
            if (!std::isfinite(v))
                return false;
            index = OrderedBits(v) - OrderedBits(-FLT_MAX);
            return true;
        }
        case GDT_Float64:
        {
            double v;
            std::memcpy(&v, p, 8);
            if (!std::isfinite(v))
                return false;
            index = OrderedBits(v) - OrderedBits(-DBL_MAX);
            return true;
        }
        default:
            return false;
        }
    }

    // The value of a candidate, and whether a nodata value (a double) names it exactly.
    bool Value(uint64_t index, double& value) const
    {
        switch (type)
        {
        case GDT_Byte:
            value = signedByte ? double(int(index) - 128) : double(255 - int(index));
            return true;
        case GDT_UInt16:
            value = double(65535 - int(index));
            return true;
        case GDT_Int16:
            value = double(int(index) - 32768);
            return true;
        case GDT_UInt32:
            value = double(0xffffffffull - index);
            return true;
        case GDT_Int32:
            value = double(int64_t(index) - 2147483648ll);
            return true;
        case GDT_UInt64:
        {
            const uint64_t v = std::numeric_limits<uint64_t>::max() - index;
            value = double(v);
            return value < 18446744073709551616.0 && uint64_t(value) == v;
        }
        case GDT_Int64:
        {
            const int64_t v = int64_t(index ^ 0x8000000000000000ull);
            value = double(v);
            return value < 9223372036854775808.0 && int64_t(value) == v;
        }
        case GDT_Float32:
            value = double(FloatFromOrdered(uint32_t(index + OrderedBits(-FLT_MAX))));
            return true;
        case GDT_Float64:
            value = DoubleFromOrdered(index + OrderedBits(-DBL_MAX));
            return true;
        default:
            return false;
        }
    }
};

// The wider types whose usual nodata value no cell of the narrow type can hold, among those the
// driver stores, in the order they are tried: integers first, then the real type that holds
// every value of the narrow one exactly.
struct Wider
{
    GDALDataType type;
    double nodata;
};
std::vector<Wider> WiderTypes(GDALDataType type, bool signedByte, const DriverEntry& driver)
{
    std::vector<Wider> options;
    if (type == GDT_Byte && signedByte)
        options = {{GDT_Int16, -32768.0}, {GDT_Float32, -FLT_MAX}};
    else if (type == GDT_Byte)
        options = {{GDT_Int16, -32768.0}, {GDT_UInt16, 65535.0}, {GDT_Float32, -FLT_MAX}};
    else if (type == GDT_UInt16)
        options = {{GDT_Int32, -2147483648.0}, {GDT_UInt32, 4294967295.0}, {GDT_Float32, -FLT_MAX}};
    else if (type == GDT_Int16)
        options = {{GDT_Int32, -2147483648.0}, {GDT_Float32, -FLT_MAX}};
    else if (type == GDT_Int32 || type == GDT_UInt32 || type == GDT_Float32)
        options = {{GDT_Float64, -DBL_MAX}};
    std::vector<Wider> stored;
    for (const Wider& w : options)
        if (DriverStoresType(driver, w.type))
            stored.push_back(w);
    return stored;
}

// Visits the staging file tile by tile: for every window, each band's mask and cells in the
// band's own type; with `masks`, each band's validity is band b of that dataset
// (0 empty) instead. False when a read fails.
template <class Visit> bool ForEachWindow(GDALDataset* ds, Visit&& visit, GDALDataset* masks = nullptr)
{
    const int W = ds->GetRasterXSize(), H = ds->GetRasterYSize(), bands = ds->GetRasterCount();
    if (bands < 1)
        return true;
    GDALRasterBand* first = ds->GetRasterBand(1);
    const GDALDataType type = first->GetRasterDataType();
    const int cellBytes = GDALGetDataTypeSizeBytes(type);
    int bw = 0, bh = 0;
    first->GetBlockSize(&bw, &bh);
    bw = std::clamp(bw, 64, 1024);
    bh = std::clamp(bh, 64, 1024);
    std::vector<uint8_t> mask(std::size_t(bw) * bh), cells(std::size_t(bw) * bh * cellBytes);
    for (int y = 0; y < H; y += bh)
        for (int x = 0; x < W; x += bw)
        {
            const int w = std::min(bw, W - x), h = std::min(bh, H - y);
            for (int b = 1; b <= bands; ++b)
            {
                // Each band's own mask (one per-dataset mask is read once).
                if (!masks && (b == 1 || !(first->GetMaskFlags() & GMF_PER_DATASET)) &&
                    ds->GetRasterBand(b)->GetMaskBand()->RasterIO(GF_Read, x, y, w, h, mask.data(), w, h,
                                                                  GDT_Byte, 0, 0, nullptr) != CE_None)
                    return false;
                if (masks && masks->GetRasterBand(b)->RasterIO(GF_Read, x, y, w, h, mask.data(), w, h,
                                                               GDT_Byte, 0, 0, nullptr) != CE_None)
                    return false;
                if (ds->GetRasterBand(b)->RasterIO(GF_Read, x, y, w, h, cells.data(), w, h, type, 0, 0,
                                                   nullptr) != CE_None)
                    return false;
                if (!visit(x, y, w, h, b, mask.data(), cells.data(), cellBytes))
                    return false;
            }
        }
    return true;
}

// Writes into every empty cell of each band of `ds` (empty by its per-dataset mask, or by band b
// of `masks`) that band's mark, `marks(b)` (null: the band is left as it is), window by window;
// windows without an empty cell are left as they are.
bool WriteMarksIntoEmptyCells(GDALDataset* ds, const std::function<const double*(int)>& marks,
                              GDALDataset* masks = nullptr)
{
    const GDALDataType type = ds->GetRasterBand(1)->GetRasterDataType();
    const int cellBytes = GDALGetDataTypeSizeBytes(type);
    std::vector<uint8_t> mark(static_cast<std::size_t>(cellBytes));
    std::vector<uint8_t> cells;
    return ForEachWindow(
        ds,
        [&](int x, int y, int w, int h, int b, const uint8_t* valid, const uint8_t* read, int)
        {
            const double* value = marks(b);
            if (!value)
                return true;
            GDALCopyWords(value, GDT_Float64, 0, mark.data(), type, 0, 1);
            const std::size_t n = std::size_t(w) * h;
            cells.assign(read, read + n * cellBytes);
            bool any = false;
            for (std::size_t i = 0; i < n; ++i)
                if (!valid[i])
                {
                    std::memcpy(cells.data() + i * cellBytes, mark.data(), std::size_t(cellBytes));
                    any = true;
                }
            return !any || ds->GetRasterBand(b)->RasterIO(GF_Write, x, y, w, h, cells.data(), w, h, type, 0,
                                                          0, nullptr) == CE_None;
        },
        masks);
}

// The same with one value for every band.
bool WriteMarkIntoEmptyCells(GDALDataset* ds, double value, GDALDataset* masks = nullptr)
{
    return WriteMarksIntoEmptyCells(
        ds, [&](int) { return &value; }, masks);
}

// A visit of every window of cells: (x, y, width, height, band, validity, cells, cell bytes).
using WindowVisit = std::function<bool(int, int, int, int, int, const uint8_t*, const uint8_t*, int)>;
using WindowScan = std::function<bool(const WindowVisit&)>;

// GDAL's mask reads a real cell as the nodata value also within its tolerance (two steps of
// single precision relative to their size): a value that no valid cell holds may still take
// valid cells near it for empty ones. Moves `value` up past each valid cell read as it (down
// from the type's top) until none is; `found` false when no such value turns up in a few
// rounds. 0, or 21009 when the cells cannot be read.
int MoveClearOfValidCells(GDALDataType type, const WindowScan& scan, bool& found, double& value)
{
    const int cellBytes = GDALGetDataTypeSizeBytes(type);
    for (int round = 0; round < 64; ++round)
    {
        uint8_t mark[8] = {};
        GDALCopyWords(&value, GDT_Float64, 0, mark, type, 0, 1);
        // The valid cell read as the mark that lies farthest the way the mark moves.
        bool clash = false;
        uint8_t farthest[8] = {};
        double far = 0;
        const uint8_t one = 1;
        const bool upwards = value < (type == GDT_Float32 ? double(FLT_MAX) : DBL_MAX);
        const bool read = scan(
            [&](int, int, int w, int h, int, const uint8_t* valid, const uint8_t* cells, int)
            {
                const std::size_t n = std::size_t(w) * h;
                for (std::size_t i = 0; i < n; ++i)
                {
                    const uint8_t* cell = cells + i * cellBytes;
                    if (!valid[i] ||
                        !Types::MoveOffNodata(const_cast<uint8_t*>(cell), type, &one, 1, mark, false))
                        continue;
                    double v = 0;
                    GDALCopyWords(cell, type, 0, &v, GDT_Float64, 0, 1);
                    if (!clash || (upwards ? v > far : v < far))
                    {
                        far = v;
                        std::memcpy(farthest, cell, std::size_t(cellBytes));
                    }
                    clash = true;
                }
                return true;
            });
        if (!read)
            return HostResult::CommitFailed;
        if (!clash)
            return 0;
        // The first value past that cell's tolerance (GDAL's warper moves its results so).
        Types::MoveOffNodata(farthest, type, &one, 1, farthest, true);
        GDALCopyWords(farthest, type, 0, &value, GDT_Float64, 0, 1);
    }
    found = false;
    return 0;
}

// Looks for a value of `type` that no valid cell that `scan` shows holds and `acceptable` takes,
// the type's usual nodata value first; `anyEmpty` tells whether some cell is empty at all (when
// none is, nothing is looked for). 0, or 21009 when the cells cannot be read.
int FindFreeValueIn(GDALDataType type, bool signedByte, const WindowScan& scan,
                    const std::function<bool(double)>& acceptable, bool& anyEmpty, bool& found, double& value,
                    bool evenWithoutEmpty = false)
{
    anyEmpty = found = false;
    ValueDomain domain;
    if (!domain.Init(type, signedByte))
        return HostResult::CommitFailed;
    // Candidates are marked window by window (a million values each, the first window holds the
    // type's usual nodata value); a window with an unmarked candidate ends the search. Every cell
    // is read once per window searched, which is once unless the data crowd the type's end.
    constexpr uint64_t kWindow = uint64_t(1) << 23;
    constexpr int kMaxWindows = 64;
    std::vector<uint8_t> seen(kWindow / 8);
    for (int window = 0; window < kMaxWindows && !found; ++window)
    {
        const uint64_t start = uint64_t(window) * kWindow;
        if (start >= domain.size)
            break;
        std::fill(seen.begin(), seen.end(), 0);
        const bool read = scan(
            [&](int, int, int w, int h, int, const uint8_t* mask, const uint8_t* cells, int cellBytes)
            {
                const std::size_t n = std::size_t(w) * h;
                for (std::size_t i = 0; i < n; ++i)
                {
                    if (!mask[i])
                    {
                        anyEmpty = true;
                        continue;
                    }
                    uint64_t index;
                    if (domain.Index(cells + i * cellBytes, index) && index >= start &&
                        index - start < kWindow)
                    {
                        const uint64_t k = index - start;
                        seen[k >> 3] |= uint8_t(1u << (k & 7));
                    }
                }
                return true;
            });
        if (!read)
            return HostResult::CommitFailed;
        if (!anyEmpty && !evenWithoutEmpty)
            return 0; // nothing to mark
        const uint64_t end = std::min(kWindow, domain.size - start);
        for (uint64_t k = 0; k < end && !found; ++k)
            if (!(seen[k >> 3] & (1u << (k & 7))) && domain.Value(start + k, value) && acceptable(value))
                found = true;
    }
    if (found && (type == GDT_Float32 || type == GDT_Float64))
        return MoveClearOfValidCells(type, scan, found, value);
    return 0;
}

// The same over every band of a dataset, valid by its per-dataset mask or by band b of `masks`.
int FindFreeValue(GDALDataset* ds, bool signedByte, const std::function<bool(double)>& acceptable,
                  bool& anyEmpty, bool& found, double& value, GDALDataset* masks = nullptr,
                  bool evenWithoutEmpty = false)
{
    return FindFreeValueIn(
        ds->GetRasterBand(1)->GetRasterDataType(), signedByte,
        [&](const WindowVisit& visit) { return ForEachWindow(ds, visit, masks); }, acceptable, anyEmpty,
        found, value, evenWithoutEmpty);
}

} // namespace

int FillEmptyCellsForCopy(GDALDataset* staging, const DriverEntry& driver, const std::string& filledPath,
                          int plan, bool& filled, double& nodata, GDALDataType& outType, bool& exhausted)
{
    filled = exhausted = false;
    nodata = 0;
    outType = GDT_Unknown;
    if (!staging || staging->GetRasterCount() < 1)
        return 0;
    GDALRasterBand* first = staging->GetRasterBand(1);
    const GDALDataType type = first->GetRasterDataType();
    outType = type;
    const char* pixelType = first->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
    const bool signedByte = pixelType && EQUAL(pixelType, "SIGNEDBYTE");
    // GDAL's mask of a Byte band takes a nodata value of 0 to 255 alone, signed or not: a
    // negative mark on signed bytes would mark no cell.
    const auto acceptable = [signedByte](double v) { return !signedByte || v >= 0; };
    bool anyEmpty = false, found = false;
    if (plan == 0)
    {
        if (first->GetMaskFlags() != GMF_PER_DATASET)
            return 0; // validity is a nodata value (or every cell is valid): the copy keeps it
        int marked = 0;
        first->GetNoDataValue(&marked);
        if (marked)
            return 0; // the empty cells hold a value no valid cell holds (MarkEmptyCellsAtClose)
        if (const int rc = FindFreeValue(staging, signedByte, acceptable, anyEmpty, found, nodata))
            return rc;
        if (!anyEmpty)
            return 0; // nothing to mark
        if (!found)
        {
            // Every value of the type is a real value somewhere: a wider type has room for the mark.
            const std::vector<Wider> wider = WiderTypes(type, signedByte, driver);
            if (wider.empty())
                return HostResult::DataTypeNotSupported;
            outType = wider[0].type;
            nodata = wider[0].nodata;
        }
    }
    else if (plan == 1)
    {
        // A writer that declares a value of its own where the source declares none: a value no
        // valid cell holds, declared even where no cell is empty, which the writer then keeps.
        if (const int rc =
                FindFreeValue(staging, signedByte, acceptable, anyEmpty, found, nodata, nullptr, true))
            return rc;
        if (!found)
            return 0;
    }
    else
    {
        const std::vector<Wider> wider = WiderTypes(type, signedByte, driver);
        if (std::size_t(plan - 2) >= wider.size())
        {
            exhausted = true;
            return 0;
        }
        outType = wider[std::size_t(plan - 2)].type;
        nodata = wider[std::size_t(plan - 2)].nodata;
    }

    // The filled copy: the staging file in the chosen type, mask and metadata included.
    GdalErrorScope errors;
    CPLStringList args;
    args.AddString("-of");
    args.AddString("GTiff");
    args.AddString("-ot");
    args.AddString(GDALGetDataTypeName(outType));
    for (const char* option : {"TILED=YES", "BIGTIFF=IF_SAFER", "@WRITE_EMPTY_TILES_SYNCHRONOUSLY=YES"})
    {
        args.AddString("-co");
        args.AddString(option);
    }
    GDALTranslateOptions* options = GDALTranslateOptionsNew(args.List(), nullptr);
    if (!options)
        return HostResult::CommitFailed;
    CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
    GDALDatasetH made = GDALTranslate(filledPath.c_str(), GDALDataset::ToHandle(staging), options, nullptr);
    CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
    GDALTranslateOptionsFree(options);
    if (!made)
        return HostResult::CommitFailed;
    GDALClose(made);
    GDALDataset* out =
        GDALDataset::Open(filledPath.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    if (!out)
        return HostResult::CommitFailed;
    const int cellBytes = GDALGetDataTypeSizeBytes(outType);
    std::vector<uint8_t> mark(static_cast<std::size_t>(cellBytes), 0);
    GDALCopyWords(&nodata, GDT_Float64, 0, mark.data(), outType, 0, 1);
    // The empty cells take the mark; the cells are read from the staging file, whose mask is
    // the one that counts.
    std::vector<uint8_t> converted;
    const bool written = ForEachWindow(
        staging,
        [&](int x, int y, int w, int h, int b, const uint8_t* mask, const uint8_t* cells, int srcBytes)
        {
            const std::size_t n = std::size_t(w) * h;
            converted.resize(n * cellBytes);
            GDALCopyWords64(cells, type, srcBytes, converted.data(), outType, cellBytes, GPtrDiff_t(n));
            if (signedByte && outType != GDT_Byte)
                for (std::size_t i = 0; i < n; ++i)
                {
                    const double v = double(int8_t(cells[i]));
                    GDALCopyWords(&v, GDT_Float64, 0, converted.data() + i * cellBytes, outType, 0, 1);
                }
            bool any = false;
            for (std::size_t i = 0; i < n; ++i)
                if (!mask[i])
                {
                    std::memcpy(converted.data() + i * cellBytes, mark.data(), std::size_t(cellBytes));
                    any = true;
                }
            if (!any && outType == type)
                return true;
            return out->GetRasterBand(b)->RasterIO(GF_Write, x, y, w, h, converted.data(), w, h, outType, 0,
                                                   0, nullptr) == CE_None;
        });
    bool ok = written;
    for (int b = 1; ok && b <= out->GetRasterCount(); ++b)
        ok = Types::SetNodata(out->GetRasterBand(b), nodata) == CE_None;
    for (int b = 1; signedByte && outType != GDT_Byte && b <= out->GetRasterCount(); ++b)
        out->GetRasterBand(b)->SetMetadataItem("PIXELTYPE", nullptr, "IMAGE_STRUCTURE");
    GDALClose(out);
    if (!ok || errors.HadFailure())
        return HostResult::CommitFailed;
    filled = true;
    return 0;
}

bool SameInType(double a, double b, GDALDataType type)
{
    uint8_t ba[16] = {}, bb[16] = {};
    GDALCopyWords(&a, GDT_Float64, 0, ba, type, 0, 1);
    GDALCopyWords(&b, GDT_Float64, 0, bb, type, 0, 1);
    double ra = 0, rb = 0;
    GDALCopyWords(ba, type, 0, &ra, GDT_Float64, 0, 1);
    GDALCopyWords(bb, type, 0, &rb, GDT_Float64, 0, 1);
    return ra == rb || (std::isnan(ra) && std::isnan(rb));
}

namespace
{

// Both datasets are there and have the same bands and grid of cells.
bool SameGrid(GDALDataset* source, GDALDataset* copy)
{
    return source && copy && copy->GetRasterCount() == source->GetRasterCount() &&
           copy->GetRasterXSize() == source->GetRasterXSize() &&
           copy->GetRasterYSize() == source->GetRasterYSize();
}

} // namespace

bool HasEmptyCells(GDALDataset* ds)
{
    const int W = ds->GetRasterXSize(), H = ds->GetRasterYSize();
    std::vector<uint8_t> mask;
    for (int b = 1; b <= ds->GetRasterCount(); ++b)
    {
        GDALRasterBand* band = ds->GetRasterBand(b);
        if (band->GetMaskFlags() & GMF_ALL_VALID)
            continue;
        const int rows = std::max(1, std::min(H, int((std::size_t(1) << 22) / std::size_t(std::max(W, 1)))));
        mask.resize(std::size_t(W) * rows);
        for (int y = 0; y < H; y += rows)
        {
            const int h = std::min(rows, H - y);
            if (band->GetMaskBand()->RasterIO(GF_Read, 0, y, W, h, mask.data(), W, h, GDT_Byte, 0, 0,
                                              nullptr) != CE_None)
                return true; // unknown counts as empty: the copy is not proved
            if (std::find(mask.begin(), mask.begin() + std::ptrdiff_t(W) * h, 0) !=
                mask.begin() + std::ptrdiff_t(W) * h)
                return true;
        }
    }
    return false;
}

namespace
{

// Whether a value read from a copy is the value its source holds: the same number (NaN for NaN)
// or, for formats that keep numbers as text, the same single-precision value for a Float32 cell.
// A Float64 value must come back whole: fewer digits change it.
inline bool SameCell(double a, double v, GDALDataType type)
{
    if (a == v || (std::isnan(a) && std::isnan(v)))
        return true;
    return type == GDT_Float32 && float(a) == float(v);
}

// Band types whose cells are compared as they are stored when source and copy share them; the
// others (complex types) are read as doubles.
bool ComparedAsStored(GDALDataType type)
{
    return Types::IsPlainNumber(type) || type == GDT_Int64 || type == GDT_UInt64;
}

// The cells of n cells stored in `type` at a and b compare as SameCell would compare them read as
// doubles, where `valid` (null: every cell) says which cells hold a value. Identical bytes need no
// look at the cells; integers are equal only as their bytes are.
bool SameStoredCells(const uint8_t* a, const uint8_t* b, const uint8_t* valid, std::size_t n,
                     GDALDataType type)
{
    const std::size_t bytes = std::size_t(GDALGetDataTypeSizeBytes(type));
    if (std::memcmp(a, b, n * bytes) == 0)
        return true;
    const bool real = type == GDT_Float32 || type == GDT_Float64;
    for (std::size_t i = 0; i < n; ++i)
    {
        if ((valid && !valid[i]) || std::memcmp(a + i * bytes, b + i * bytes, bytes) == 0)
            continue;
        if (!real)
            return false;
        double x = 0, y = 0;
        GDALCopyWords(a + i * bytes, type, 0, &x, GDT_Float64, 0, 1);
        GDALCopyWords(b + i * bytes, type, 0, &y, GDT_Float64, 0, 1);
        if (!SameCell(x, y, type))
            return false;
    }
    return true;
}

} // namespace

CopyComparison CompareCopy(GDALDataset* source, GDALDataset* copy, const CopyChecks& checks)
{
    CopyComparison result;
    if (!SameGrid(source, copy))
    {
        // Nothing is proved of a copy that is not cell for cell its source.
        if (checks.validity)
            result.validity = CopyValidity::LostOtherwise;
        result.emptyCellsLost = checks.emptyCells;
        result.cellsSurvive = !checks.cells;
        return result;
    }
    const int W = source->GetRasterXSize(), H = source->GetRasterYSize();
    const int rows = std::max(1, std::min(H, int((std::size_t(1) << 20) / std::size_t(std::max(W, 1)))));
    std::vector<uint8_t> from, to, sourceCells, copyCells;
    std::vector<double> sourceValues, copyValues;
    for (int b = 1; b <= source->GetRasterCount(); ++b)
    {
        // What this band must still show; a verdict once known needs no more reading. Once a valid
        // cell reads empty, only whether every such cell holds the declared value is still read.
        GDALRasterBand* s = source->GetRasterBand(b);
        GDALRasterBand* c = copy->GetRasterBand(b);
        const int sourceFlags = s->GetMaskFlags();
        const bool sourceMasked = !(sourceFlags & GMF_ALL_VALID);
        const bool copyMasked = !(c->GetMaskFlags() & GMF_ALL_VALID);
        const bool validity = checks.validity && copyMasked && result.validity != CopyValidity::LostOtherwise;
        // Every cell empty in the source must read empty in the copy, whatever the copy declares: a
        // writer may declare the source's nodata value and still write a value of its own into
        // the empty cells (one past the largest valid value), which then reads as a value.
        bool empty = checks.emptyCells && !result.emptyCellsLost && result.validity == CopyValidity::Kept &&
                     sourceMasked;
        // Cells the source marks empty hold no value to keep (a writer may put a value of its own
        // there in place of the mark).
        bool cells = checks.cells && result.cellsSurvive && result.validity == CopyValidity::Kept;
        int declared = 0;
        const double copyNodata = c->GetNoDataValue(&declared);
        const GDALDataType type = s->GetRasterDataType();
        // Signed bytes are compared as the values they hold: a copy that keeps the bytes but not
        // their sign reads -1 as 255.
        const bool signedSource = Types::IsSignedByteBand(s);
        const bool stored = c->GetRasterDataType() == type && ComparedAsStored(type) &&
                            signedSource == Types::IsSignedByteBand(c);
        const std::size_t cellBytes = std::size_t(GDALGetDataTypeSizeBytes(type));
        for (int y = 0; y < H && (validity || empty || cells); y += rows)
        {
            if (result.validity == CopyValidity::LostOtherwise)
                return result;
            if (result.validity != CopyValidity::Kept)
                empty = cells = false;
            const int h = std::min(rows, H - y);
            const std::size_t n = std::size_t(W) * h;
            if (validity || empty || (cells && sourceMasked))
            {
                from.resize(n);
                if (s->GetMaskBand()->RasterIO(GF_Read, 0, y, W, h, from.data(), W, h, GDT_Byte, 0, 0,
                                               nullptr) != CE_None)
                {
                    // Unknown counts against the copy: nothing is proved.
                    if (validity)
                        return result.validity = CopyValidity::LostOtherwise, result;
                    result.emptyCellsLost = result.emptyCellsLost || empty;
                    result.cellsSurvive = result.cellsSurvive && !cells;
                    break;
                }
            }
            if (validity || empty)
            {
                to.resize(n);
                if (c->GetMaskBand()->RasterIO(GF_Read, 0, y, W, h, to.data(), W, h, GDT_Byte, 0, 0,
                                               nullptr) != CE_None)
                {
                    if (validity)
                        return result.validity = CopyValidity::LostOtherwise, result;
                    result.emptyCellsLost = true;
                    break;
                }
            }
            if (validity)
            {
                bool lost = false;
                for (std::size_t i = 0; i < n && !lost; ++i)
                    lost = from[i] && !to[i];
                if (lost)
                {
                    // Whether the cells read empty hold the value the copy declares: another value
                    // declared may then keep them; else the writer reads values of its own as empty.
                    copyValues.resize(n);
                    if (!declared || c->RasterIO(GF_Read, 0, y, W, h, copyValues.data(), W, h, GDT_Float64, 0,
                                                 0, nullptr) != CE_None)
                        return result.validity = CopyValidity::LostOtherwise, result;
                    for (std::size_t i = 0; i < n; ++i)
                        if (from[i] && !to[i] &&
                            !SameInType(copyValues[i], copyNodata, c->GetRasterDataType()))
                            return result.validity = CopyValidity::LostOtherwise, result;
                    result.validity = CopyValidity::LostToDeclaredValue;
                    continue;
                }
            }
            if (empty)
                for (std::size_t i = 0; i < n && !result.emptyCellsLost; ++i)
                    result.emptyCellsLost = !from[i] && to[i];
            if (result.emptyCellsLost)
                empty = false;
            if (!cells)
                continue;
            const uint8_t* valid = sourceMasked ? from.data() : nullptr;
            bool same = true;
            if (stored)
            {
                sourceCells.resize(n * cellBytes);
                copyCells.resize(n * cellBytes);
                same = s->RasterIO(GF_Read, 0, y, W, h, sourceCells.data(), W, h, type, 0, 0, nullptr) ==
                           CE_None &&
                       c->RasterIO(GF_Read, 0, y, W, h, copyCells.data(), W, h, type, 0, 0, nullptr) ==
                           CE_None &&
                       SameStoredCells(sourceCells.data(), copyCells.data(), valid, n, type);
            }
            else
            {
                sourceValues.resize(n);
                copyValues.resize(n);
                same = Types::ReadValues(s, y, W, h, sourceValues.data()) &&
                       Types::ReadValues(c, y, W, h, copyValues.data());
                for (std::size_t i = 0; i < n && same; ++i)
                    same = (valid && !valid[i]) || SameCell(sourceValues[i], copyValues[i], type);
            }
            if (!same)
                result.cellsSurvive = cells = false;
        }
    }
    return result;
}

namespace
{
// Whether a cell of a tile that the writes covered only in part is empty by one of `masks` (0
// empty), or one cannot be read.
bool TileWrittenInPartHasEmptyCell(const RasterField& f, const std::vector<GDALRasterBand*>& masks)
{
    if (f.tilesNotWhole == 0)
        return false;
    const int64_t tw = f.tileWidth, th = f.tileHeight, across = (f.columns + tw - 1) / tw;
    std::vector<uint8_t> cells(std::size_t(tw * th));
    for (std::size_t t = 0; t < f.tilesWritten.size(); ++t)
    {
        if (f.tilesWritten[t] != kTileInPart)
            continue;
        const int64_t x = int64_t(t) % across * tw, y = int64_t(t) / across * th;
        const int w = int(std::min(tw, f.columns - x)), h = int(std::min(th, f.rows - y));
        for (GDALRasterBand* mask : masks)
            if (mask->RasterIO(GF_Read, int(x), int(y), w, h, cells.data(), w, h, GDT_Byte, 0, 0, nullptr) !=
                    CE_None ||
                std::find(cells.begin(), cells.begin() + std::ptrdiff_t(w) * h, 0) !=
                    cells.begin() + std::ptrdiff_t(w) * h)
                return true;
    }
    return false;
}

// The per-dataset mask of a field, or each band's validity (RasterField::bandMarks).
std::vector<GDALRasterBand*> ValidityBands(const RasterField& f)
{
    if (!f.validity)
        return {f.dataset->GetRasterBand(1)->GetMaskBand()};
    std::vector<GDALRasterBand*> bands;
    for (int b = 1; b <= f.validity->GetRasterCount(); ++b)
        bands.push_back(f.validity->GetRasterBand(b));
    return bands;
}
} // namespace

namespace
{
// Whether every band of the validity file says the same of every cell (false when it cannot be
// read).
bool BandsShareValidity(GDALDataset* masks)
{
    const int W = masks->GetRasterXSize(), H = masks->GetRasterYSize(), bands = masks->GetRasterCount();
    const int rows = std::max(1, std::min(H, int((std::size_t(1) << 20) / std::size_t(std::max(W, 1)))));
    std::vector<uint8_t> first(std::size_t(W) * rows), other(first.size());
    for (int y = 0; y < H; y += rows)
    {
        const int h = std::min(rows, H - y);
        const std::size_t n = std::size_t(W) * h;
        if (masks->GetRasterBand(1)->RasterIO(GF_Read, 0, y, W, h, first.data(), W, h, GDT_Byte, 0, 0,
                                              nullptr) != CE_None)
            return false;
        for (int b = 2; b <= bands; ++b)
            if (masks->GetRasterBand(b)->RasterIO(GF_Read, 0, y, W, h, other.data(), W, h, GDT_Byte, 0, 0,
                                                  nullptr) != CE_None ||
                !std::equal(first.begin(), first.begin() + std::ptrdiff_t(n), other.begin()))
                return false;
    }
    return true;
}

// Rewrites a field's file in a wider type whose usual nodata value no cell of the narrow type can
// hold, that value in every band's empty cells (by the validity file) and declared; the file keeps
// its name, tiles, codec and metadata, and the field's dataset is opened on it anew. 21008 when
// the type has no wider one that keeps every value.
int WidenForBandMarks(RasterField& f)
{
    GDALDataset* ds = f.dataset;
    const GDALDataType type = ds->GetRasterBand(1)->GetRasterDataType();
    GDALDataType wide = GDT_Unknown;
    double nodata = 0;
    if (type == GDT_Byte)
        wide = GDT_Int16, nodata = -32768.0;
    else if (type == GDT_UInt16 || type == GDT_Int16)
        wide = GDT_Int32, nodata = -2147483648.0;
    else if (type == GDT_UInt32 || type == GDT_Int32 || type == GDT_Float32)
        wide = GDT_Float64, nodata = -DBL_MAX;
    if (wide == GDT_Unknown)
        return HostResult::DataTypeNotSupported;
    const std::string path = ds->GetDescription(), widePath = path + ".kxwide.tif";
    const int W = ds->GetRasterXSize(), H = ds->GetRasterYSize(), bands = ds->GetRasterCount();
    int bw = 0, bh = 0;
    ds->GetRasterBand(1)->GetBlockSize(&bw, &bh);
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", std::to_string(bw).c_str());
    options.SetNameValue("BLOCKYSIZE", std::to_string(bh).c_str());
    options.SetNameValue("INTERLEAVE", "BAND");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    char** withCodec =
        WriteEveryTile(CompressionOptions(ds->GetDriver(), options.StealList(), f.fileCodec, f.fileLevel, 1));
    GDALDataset* out = ds->GetDriver()->Create(widePath.c_str(), W, H, bands, wide, withCodec);
    CSLDestroy(withCodec);
    if (!out)
        return HostResult::CommitFailed;
    bool ok = true;
    double gt[6];
    if (ds->GetGeoTransform(gt) == CE_None)
        out->SetGeoTransform(gt);
    if (const OGRSpatialReference* srs = ds->GetSpatialRef())
        out->SetSpatialRef(srs);
    // Every metadata domain of the dataset and its bands but the file's own structure.
    const auto copyMetadata = [](GDALMajorObject* from, GDALMajorObject* to)
    {
        CPLStringList domains(from->GetMetadataDomainList());
        for (int i = 0; i < domains.size(); ++i)
            if (!EQUAL(domains[i], "IMAGE_STRUCTURE") && !EQUAL(domains[i], "DERIVED_SUBDATASETS"))
                to->SetMetadata(from->GetMetadata(domains[i]), domains[i]);
        to->SetDescription(from->GetDescription());
    };
    CPLStringList domains(ds->GetMetadataDomainList());
    for (int i = 0; i < domains.size(); ++i)
        if (!EQUAL(domains[i], "IMAGE_STRUCTURE") && !EQUAL(domains[i], "DERIVED_SUBDATASETS"))
            out->SetMetadata(ds->GetMetadata(domains[i]), domains[i]);
    for (int b = 1; b <= bands && ok; ++b)
    {
        copyMetadata(ds->GetRasterBand(b), out->GetRasterBand(b));
        out->GetRasterBand(b)->SetColorInterpretation(ds->GetRasterBand(b)->GetColorInterpretation());
        ok = Types::SetNodata(out->GetRasterBand(b), nodata) == CE_None;
    }
    const int wideBytes = GDALGetDataTypeSizeBytes(wide);
    std::vector<uint8_t> converted, mark(static_cast<std::size_t>(wideBytes));
    GDALCopyWords(&nodata, GDT_Float64, 0, mark.data(), wide, 0, 1);
    ok = ok &&
         ForEachWindow(
             ds,
             [&](int x, int y, int w, int h, int b, const uint8_t* valid, const uint8_t* cells, int cellBytes)
             {
                 const std::size_t n = std::size_t(w) * h;
                 converted.resize(n * wideBytes);
                 GDALCopyWords64(cells, type, cellBytes, converted.data(), wide, wideBytes, GPtrDiff_t(n));
                 for (std::size_t i = 0; i < n; ++i)
                     if (!valid[i])
                         std::memcpy(converted.data() + i * wideBytes, mark.data(), std::size_t(wideBytes));
                 return out->GetRasterBand(b)->RasterIO(GF_Write, x, y, w, h, converted.data(), w, h, wide, 0,
                                                        0, nullptr) == CE_None;
             },
             f.validity);
    GDALClose(out); // a failure to finish it shows in the close's GDAL errors
    if (!ok)
    {
        VSIUnlink(widePath.c_str());
        return HostResult::CommitFailed;
    }
    GDALClose(ds);
    f.dataset = nullptr;
    if (VSIRename(widePath.c_str(), path.c_str()) != 0)
    {
        VSIUnlink(widePath.c_str());
        return HostResult::CommitFailed;
    }
    f.dataset = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    return f.dataset ? 0 : HostResult::CommitFailed;
}

// For a field copied into a format that keeps a nodata value per band (RasterField::
// marksApartOnCopy): finds for each band a value that no valid cell of that band holds (its own
// mark first), writes it into the band's empty cells (by the validity file) and leaves the
// staging file without a declared value, the marks to be declared on the copy. `settled` is
// false, and nothing is written, when some band with empty cells has no free value.
int SettleMarksApart(RasterField& f, bool& settled)
{
    settled = false;
    GDALDataset* ds = f.dataset;
    const int bands = ds->GetRasterCount();
    const GDALDataType type = ds->GetRasterBand(1)->GetRasterDataType();
    std::vector<double> marks(std::size_t(bands), 0);
    std::vector<uint8_t> marked(std::size_t(bands), 0);
    for (int b = 1; b <= bands; ++b)
    {
        const double own = std::size_t(b - 1) < f.ownMarks.size() ? f.ownMarks[std::size_t(b - 1)] : f.mark;
        uint8_t ownStored[16] = {};
        GDALCopyWords(&own, GDT_Float64, 0, ownStored, type, 0, 1);
        bool ownHeld = false, anyEmpty = false, found = false;
        double value = own;
        // The band's windows alone; whether a valid cell holds its own mark is seen on the way.
        const WindowScan scan = [&](const WindowVisit& visit)
        {
            return ForEachWindow(
                ds,
                [&](int x, int y, int w, int h, int band, const uint8_t* valid, const uint8_t* cells,
                    int bytes)
                {
                    if (band != b)
                        return true;
                    const std::size_t n = std::size_t(w) * h;
                    for (std::size_t i = 0; i < n && !ownHeld; ++i)
                        ownHeld =
                            valid[i] && std::memcmp(cells + i * bytes, ownStored, std::size_t(bytes)) == 0;
                    return visit(x, y, w, h, band, valid, cells, bytes);
                },
                f.validity);
        };
        if (const int rc = FindFreeValueIn(
                type, false, scan, [](double) { return true; }, anyEmpty, found, value))
            return rc;
        if (!anyEmpty)
            continue; // no empty cell: the band declares nothing
        if (!ownHeld)
            value = own;
        else if (!found)
            return 0; // every value of the type is a valid cell's in this band
        marks[std::size_t(b - 1)] = value;
        marked[std::size_t(b - 1)] = 1;
    }
    if (!WriteMarksIntoEmptyCells(
            ds, [&](int b) { return marked[std::size_t(b - 1)] ? &marks[std::size_t(b - 1)] : nullptr; },
            f.validity))
        return HostResult::CommitFailed;
    for (int b = 1; b <= bands; ++b)
    {
        if (ds->GetRasterBand(b)->DeleteNoDataValue() != CE_None)
            return HostResult::CommitFailed;
        if (std::size_t(b - 1) < f.hasNodata.size() && std::size_t(b - 1) < f.nodata.size())
        {
            f.hasNodata[std::size_t(b - 1)] = marked[std::size_t(b - 1)];
            f.nodata[std::size_t(b - 1)] = marks[std::size_t(b - 1)];
        }
    }
    f.apartMarks = marks;
    f.apartMarked = marked;
    settled = true;
    return 0;
}

// The close of a field whose bands keep their own empty cells (RasterField::bandMarks): each
// band's empty cells hold the mark, its declared nodata value. When a valid cell of some band
// took the mark, a value that no valid cell of any band holds replaces it in every band's empty
// cells (found from the validity file); when the type has none, an output copied into a format
// that keeps a nodata value per band gives each band a value free in it alone (SettleMarksApart);
// else, when the bands' empty cells are the same, a per-dataset mask keeps them; otherwise the
// file is rewritten in a wider type.
int SettleBandMarks(RasterField& f)
{
    GDALDataset* ds = f.dataset;
    const auto undeclare = [&]()
    {
        for (int b = 1; b <= ds->GetRasterCount(); ++b)
            if (ds->GetRasterBand(b)->DeleteNoDataValue() != CE_None)
                return static_cast<int>(HostResult::CommitFailed);
        return 0;
    };
    if (!f.validity)
        return HostResult::CommitFailed;
    if (!f.emptyWritten && f.tilesUntouched == 0 && !TileWrittenInPartHasEmptyCell(f, ValidityBands(f)))
        return undeclare();
    if (!f.markTaken)
        return 0; // the mark is every band's empty cells and nothing else
    f.validity->FlushCache(false);
    bool anyEmpty = false, found = false;
    double value = f.mark;
    if (const int rc = FindFreeValue(
            ds, false, [](double) { return true; }, anyEmpty, found, value, f.validity))
        return rc;
    if (!anyEmpty)
        return undeclare();
    if (!found && f.marksApartOnCopy)
    {
        // A format that keeps a value per band needs no value free in every band.
        bool settled = false;
        if (const int rc = SettleMarksApart(f, settled); rc || settled)
            return rc;
    }
    if (!found)
    {
        if (!BandsShareValidity(f.validity))
            return WidenForBandMarks(f);
        // One mask says it for every band: the cells keep every value of the type.
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
        const bool made = ds->CreateMaskBand(GMF_PER_DATASET) == CE_None;
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
        if (!made)
            return HostResult::CommitFailed;
        GDALRasterBand* mask = ds->GetRasterBand(1)->GetMaskBand();
        const int W = ds->GetRasterXSize(), H = ds->GetRasterYSize();
        const int rows = std::max(1, std::min(H, int((std::size_t(1) << 20) / std::size_t(std::max(W, 1)))));
        std::vector<uint8_t> m(std::size_t(W) * rows);
        for (int y = 0; y < H; y += rows)
        {
            const int h = std::min(rows, H - y);
            if (f.validity->GetRasterBand(1)->RasterIO(GF_Read, 0, y, W, h, m.data(), W, h, GDT_Byte, 0, 0,
                                                       nullptr) != CE_None)
                return HostResult::CommitFailed;
            for (std::size_t i = 0; i < std::size_t(W) * h; ++i)
                m[i] = m[i] ? 255 : 0;
            if (mask->RasterIO(GF_Write, 0, y, W, h, m.data(), W, h, GDT_Byte, 0, 0, nullptr) != CE_None)
                return HostResult::CommitFailed;
        }
        return undeclare();
    }
    if (!WriteMarkIntoEmptyCells(ds, value, f.validity))
        return HostResult::CommitFailed;
    for (int b = 1; b <= ds->GetRasterCount(); ++b)
        if (Types::SetNodata(ds->GetRasterBand(b), value) != CE_None)
            return HostResult::CommitFailed;
    return 0;
}
} // namespace

void DropTakenFile(RasterField& f)
{
    if (f.taken)
    {
        GdalErrorScope errors;
        GDALClose(f.taken);
        f.taken = nullptr;
        VSIUnlink(f.takenPath.c_str());
    }
}

int SettleImposedMarks(RasterField& f, std::vector<int>& crowded)
{
    crowded.clear();
    GDALDataset* ds = f.dataset;
    if (!ds || !f.taken)
        return 0;
    ds->FlushCache(false);
    f.taken->FlushCache(false);
    const int W = ds->GetRasterXSize(), H = ds->GetRasterYSize();
    for (int b = 0; b < f.bandCount && b < int(f.bandTaken.size()); ++b)
    {
        if (!f.bandTaken[b] || !f.markOnly[b])
            continue;
        GDALRasterBand* band = ds->GetRasterBand(b + 1);
        GDALRasterBand* takenBand = f.taken->GetRasterBand(b + 1);
        const GDALDataType type = band->GetRasterDataType();
        const int cellBytes = GDALGetDataTypeSizeBytes(type);
        int has = 0;
        const double mark = band->GetNoDataValue(&has);
        if (!has)
            continue;
        uint8_t markStored[16] = {};
        GDALCopyWords(&mark, GDT_Float64, 0, markStored, type, 0, 1);
        const int bw = std::clamp(int(f.tileWidth), 64, 1024), bh = std::clamp(int(f.tileHeight), 64, 1024);
        std::vector<uint8_t> cells(std::size_t(bw) * bh * cellBytes), valid(std::size_t(bw) * bh);
        // Every window of the band: a cell is empty when it holds the mark and no valid cell was
        // noted there. With `write`, the visit's cells (changed in place) are written back.
        const auto scan =
            [&](const std::function<bool(int, int, int, int, uint8_t*, const uint8_t*)>& visit, bool write)
        {
            const uint8_t one = 1;
            for (int y = 0; y < H; y += bh)
                for (int x = 0; x < W; x += bw)
                {
                    const int w = std::min(bw, W - x), h = std::min(bh, H - y);
                    const std::size_t n = std::size_t(w) * h;
                    if (band->RasterIO(GF_Read, x, y, w, h, cells.data(), w, h, type, 0, 0, nullptr) !=
                            CE_None ||
                        takenBand->RasterIO(GF_Read, x, y, w, h, valid.data(), w, h, GDT_Byte, 0, 0,
                                            nullptr) != CE_None)
                        return false;
                    for (std::size_t i = 0; i < n; ++i)
                        valid[i] = valid[i] || !Types::MoveOffNodata(cells.data() + i * cellBytes, type, &one,
                                                                     1, markStored, false);
                    if (!visit(x, y, w, h, cells.data(), valid.data()))
                        return false;
                    if (write && band->RasterIO(GF_Write, x, y, w, h, cells.data(), w, h, type, 0, 0,
                                                nullptr) != CE_None)
                        return false;
                }
            return true;
        };
        bool anyEmpty = false, found = false;
        double value = mark;
        if (const int rc = FindFreeValueIn(
                type, false,
                [&](const WindowVisit& visit)
                {
                    return scan([&](int x, int y, int w, int h, uint8_t* c, const uint8_t* v)
                                { return visit(x, y, w, h, b + 1, v, c, cellBytes); },
                                false);
                },
                [](double) { return true; }, anyEmpty, found, value))
            return rc;
        if (!anyEmpty)
        {
            // No cell is empty: no value marks one, and every value stays as it was written.
            if (band->DeleteNoDataValue() != CE_None)
                return HostResult::CommitFailed;
            f.hasNodata[b] = 0;
            continue;
        }
        if (!found)
        {
            // Every value is a valid cell's: none moves, the band goes to a wider type.
            crowded.push_back(b);
            continue;
        }
        uint8_t freeStored[16] = {};
        GDALCopyWords(&value, GDT_Float64, 0, freeStored, type, 0, 1);
        const bool written = scan(
            [&](int, int, int w, int h, uint8_t* c, const uint8_t* v)
            {
                const std::size_t n = std::size_t(w) * h;
                for (std::size_t i = 0; i < n; ++i)
                    if (!v[i])
                        std::memcpy(c + i * cellBytes, freeStored, std::size_t(cellBytes));
                return true;
            },
            true);
        if (!written || Types::SetNodata(band, value) != CE_None)
            return HostResult::CommitFailed;
        f.nodata[b] = value;
    }
    return 0;
}

GDALDataset* CreateWorkingByteFile(const std::string& path, const RasterField& f, int columns, int rows,
                                   int bands)
{
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!gtiff || path.empty())
        return nullptr;
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", std::to_string(f.tileWidth).c_str());
    options.SetNameValue("BLOCKYSIZE", std::to_string(f.tileHeight).c_str());
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("ZLEVEL", "1");
    options.SetNameValue("SPARSE_OK", "TRUE");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    return gtiff->Create(path.c_str(), columns, rows, bands, GDT_Byte, options.List());
}

void DropValidityFile(RasterField& f)
{
    if (f.validity)
    {
        GdalErrorScope errors;
        GDALClose(f.validity);
        f.validity = nullptr;
    }
    if (!f.validityPath.empty())
    {
        VSIUnlink(f.validityPath.c_str());
        f.validityPath.clear();
    }
}

int MarkEmptyCellsAtClose(RasterField& f)
{
    GDALDataset* ds = f.dataset;
    if (!f.markEmpty || !ds || ds->GetRasterCount() < 1)
        return 0;
    if (f.bandMarks)
        return SettleBandMarks(f);
    // The mark was the file's nodata value while it was written (so that GDAL filled what was
    // never written with it): it goes where no value is declared.
    const auto undeclare = [&]()
    {
        for (int b = 1; b <= ds->GetRasterCount(); ++b)
            if (ds->GetRasterBand(b)->DeleteNoDataValue() != CE_None)
                return static_cast<int>(HostResult::CommitFailed);
        return 0;
    };
    // Cells never written are empty too: a tile no write touched is, and of the tiles written in
    // part the mask knows.
    if (!f.emptyWritten && f.tilesUntouched == 0 && !TileWrittenInPartHasEmptyCell(f, ValidityBands(f)))
        return undeclare();
    // The cells of a field of classes are record numbers: an empty cell must name no record.
    const bool classes = f.fieldType != RasterFieldContinuous;
    const double records = double(f.classTable.records.size());
    const auto acceptable = [&](double v) { return !classes || v < 0 || v >= records; };
    double value = f.mark;
    if (f.markTaken || !acceptable(value))
    {
        bool anyEmpty = false, found = false;
        if (const int rc = FindFreeValue(ds, false, acceptable, anyEmpty, found, value))
            return rc;
        if (!anyEmpty || !found)
            return undeclare(); // every value is a cell's or a record's: the mask alone marks them
        if (!WriteMarkIntoEmptyCells(ds, value))
            return HostResult::CommitFailed;
    }
    for (int b = 1; b <= ds->GetRasterCount() && value != f.mark; ++b)
        if (Types::SetNodata(ds->GetRasterBand(b), value) != CE_None)
            return HostResult::CommitFailed;
    return 0;
}

} // namespace KXHost
