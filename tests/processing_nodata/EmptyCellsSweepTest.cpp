// Every command that writes a raster, run through kxraster as a user runs it over small rasters of
// every common kind of empty cell: Byte with nodata 0, Byte without nodata (every value of the type
// taken), Int16 with -32768, UInt16 with 65535, Float32 with NaN and with -9999, two Int16 bands
// whose empty cells lie in different places, Byte with an internal mask and no nodata value, and
// empty cells that GDAL's mask reads empty only through its tolerance: -9999.003 under -9999,
// the lowest Float32 and Float64 under their rounded texts "-3.40282e+38" and "-1.79769e+308".
// The valid cells hold the values a careless writer takes for empty (0 and 255 in Byte, -32767 next
// to -32768, 65534, a valid -9999 under a NaN nodata, -9998.75 and -10000 next to a -9999 nodata).
//
// Each output is read as GDAL reads it, band by band: the mask band, and the declared nodata value
// alone (what gdalinfo -stats and gdaldem look at). Against what the operation must give, computed
// here from the fixture (identities where the settings make one; window statistics, Horn's slope,
// volumes, classes, clips by the same rule written out), the sweep counts the valid cells read as
// empty, the empty cells read as valid (by the mask, or by a reader that knows the nodata value
// alone) and the changed values; every count must be 0.
#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CommandText.h"
#include "tests/support/ToolRuns.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace empty_cells_sweep
{

using KXTestSupport::Num;
using KXTestSupport::Quoted;

// The fixtures' grid: 40 x 30 cells of 30 m in UTM zone 33 north, row 0 the northern one.
constexpr int kCols = 40, kRows = 30;
constexpr double kX0 = 500000, kYTop = 4001000, kCell = 30;

struct Grid
{
    double x0 = kX0, yTop = kYTop; // north-west corner
    int cols = kCols, rows = kRows;
    double cell = kCell;
    double XOf(int c) const { return x0 + (c + 0.5) * cell; }
    double YOf(int r) const { return yTop - (r + 0.5) * cell; }
    // The cell whose centre is (x, y); false when no cell centre lies there.
    bool CellAt(double x, double y, int& c, int& r) const
    {
        const double fc = (x - x0) / cell - 0.5, fr = (yTop - y) / cell - 0.5;
        c = int(std::lround(fc));
        r = int(std::lround(fr));
        return std::fabs(fc - c) < 1e-6 && std::fabs(fr - r) < 1e-6;
    }
    // The cell that holds (x, y); false when it lies on an edge between cells (where a nearest
    // cell is not one).
    bool CellHolding(double x, double y, int& c, int& r) const
    {
        const double fc = (x - x0) / cell, fr = (yTop - y) / cell;
        c = int(std::floor(fc));
        r = int(std::floor(fr));
        return std::fabs(fc - std::round(fc)) > 1e-6 && std::fabs(fr - std::round(fr)) > 1e-6;
    }
    bool Inside(int c, int r) const { return c >= 0 && r >= 0 && c < cols && r < rows; }
};

const Grid kGrid;

struct KindSpec
{
    const char* name;
    GDALDataType type;
    int bands;
    bool hasNodata;
    double nodata;
    bool mask; // an internal mask marks the empty cells (no nodata value)
    // What the empty cells hold where it is not the nodata value itself: a value GDAL's mask
    // reads as the nodata value within its tolerance (every other empty cell, or all with
    // `allOther`). NaN: none.
    double other = NAN;
    bool allOther = false;
    // Run through the operations of kFewOperations only (kinds whose cells differ from another
    // kind's only in the path they take in).
    bool fewOperations = false;
    // The fixture is in the native multi-field format (a clip of the GeoTIFF fixture), read through
    // the host's own driver.
    bool native = false;
};

const KindSpec kKinds[] = {
    {"ByteNodata0", GDT_Byte, 1, true, 0, false},
    {"ByteNoNodata", GDT_Byte, 1, false, 0, false},
    {"Int16Nodata32768", GDT_Int16, 1, true, -32768, false},
    {"UInt16Nodata65535", GDT_UInt16, 1, true, 65535, false},
    {"Float32NodataNaN", GDT_Float32, 1, true, NAN, false},
    {"Float32Nodata9999", GDT_Float32, 1, true, -9999, false, -9999.003},
    {"Int16TwoBands", GDT_Int16, 2, true, -32768, false},
    {"ByteInternalMask", GDT_Byte, 1, false, 0, true},
    // The type's lowest value in the empty cells, the nodata value written rounded, as many
    // programs write it.
    {"Float32NodataRoundedLowest", GDT_Float32, 1, true, -3.40282e+38, false, -FLT_MAX, true},
    {"Float64NodataRoundedLowest", GDT_Float64, 1, true, -1.79769e+308, false, -DBL_MAX, true},
    // Valid cells within 2048 of the type's usual mark, where a comparison within a real
    // tolerance (about 1024 near 2^31) takes them for empty.
    {"Int32Nodata2147483648", GDT_Int32, 1, true, -2147483648.0, false, NAN, false, true},
    {"UInt32Nodata4294967295", GDT_UInt32, 1, true, 4294967295.0, false, NAN, false, true},
    {"Int32Nodata2147483648Native", GDT_Int32, 1, true, -2147483648.0, false, NAN, false, true, true},
};

// The operations the kinds with `fewOperations` run through: each reads its input by another path
// (whole tiles, windows and cells, resampling, the text grid).
const char* const kFewOperations[] = {"clip_window", "resample_20m", "filter_mean3", "exportgrid_importgrid"};

struct Patch
{
    int c0, r0, c1, r1; // inclusive
};

// Empty patches: inside, on the edges and corners, and a chequered strip where most windows are
// partly empty. The second band's lie elsewhere.
const std::vector<Patch> kPatches[2] = {
    {{8, 5, 13, 9}, {25, 18, 33, 23}, {0, 0, 0, 0}, {39, 10, 39, 12}, {0, 29, 3, 29}},
    {{15, 10, 22, 15}, {30, 2, 36, 6}, {39, 29, 39, 29}, {5, 20, 7, 26}},
};

bool InChequer(int band, int c, int r)
{
    return band == 0 && c >= 20 && c <= 23 && r >= 2 && r <= 4 && (c + r) % 2 == 0;
}

uint32_t Hash(uint32_t a)
{
    a ^= a >> 16;
    a *= 0x7feb352dU;
    a ^= a >> 15;
    a *= 0x846ca68bU;
    a ^= a >> 16;
    return a;
}

// The cells of a fixture as written: values and validity per band, row 0 northern.
struct Fixture
{
    const KindSpec* kind = nullptr;
    std::string path;
    std::vector<std::vector<double>> value;
    std::vector<std::vector<uint8_t>> valid;
    int Bands() const { return int(value.size()); }
    bool Valid(int b, int c, int r) const { return kGrid.Inside(c, r) && valid[b][size_t(r) * kCols + c]; }
    double Value(int b, int c, int r) const { return value[b][size_t(r) * kCols + c]; }
};

Fixture MakeCells(const KindSpec& kind)
{
    Fixture f;
    f.kind = &kind;
    f.value.assign(kind.bands, std::vector<double>(kCols * kRows));
    f.valid.assign(kind.bands, std::vector<uint8_t>(kCols * kRows, 1));
    const bool allBytes = kind.type == GDT_Byte && !kind.hasNodata;
    for (int b = 0; b < kind.bands; ++b)
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
            {
                const size_t i = size_t(r) * kCols + c;
                const double u = Hash(uint32_t(i * 2 + b + 1)) / 4294967296.0;
                double v = 0;
                switch (kind.type)
                {
                case GDT_Byte:
                    v = allBytes ? double((i * 7) % 256) : 1 + std::floor(u * 255);
                    break;
                case GDT_Int16:
                    v = -32767 + std::floor(u * 65535);
                    break;
                case GDT_UInt16:
                    v = std::floor(u * 65535);
                    break;
                case GDT_Int32:
                    v = -2147483647.0 + std::floor(u * 2047);
                    break;
                case GDT_UInt32:
                    v = 4294967294.0 - std::floor(u * 2047);
                    break;
                default:
                    v = std::floor(u * 80000) / 4 - 10000; // quarters in [-10000, 10000)
                    if (v == kind.nodata)
                        v += 0.25;
                }
                f.value[b][i] = v;
            }
    // The values a careless writer takes for empty, among the valid cells.
    std::vector<double> traps;
    switch (kind.type)
    {
    case GDT_Byte:
        traps = kind.hasNodata ? std::vector<double>{1, 255, 255, 1} : std::vector<double>{0, 255, 0, 255};
        break;
    case GDT_Int16:
        traps = {-32767, 32767, 0, -32767};
        break;
    case GDT_UInt16:
        traps = {0, 65534, 65534, 0};
        break;
    case GDT_Int32:
        traps = {-2147483647.0, -2147482624.0, -2147483000.0, -2147483647.0};
        break;
    case GDT_UInt32:
        traps = {4294967294.0, 4294966272.0, 4294966000.0, 4294967294.0};
        break;
    default:
        traps = std::isnan(kind.nodata) ? std::vector<double>{-9999, 0, -9999, -9999.5}
                                        : std::vector<double>{-9998.75, -10000, 0, -9999.25};
    }
    // A block of few distinct values (the traps, one more common than the others), so that
    // windows have a majority; the first band's patch above it borders it.
    for (int b = 0; b < kind.bands; ++b)
        for (int r = 10; r <= 19; ++r)
            for (int c = 0; c <= 12; ++c)
            {
                const uint32_t h = Hash(uint32_t(r * kCols + c + 7919 * (b + 1))) % 8;
                f.value[b][size_t(r) * kCols + c] = traps[h < 5 ? 0 : h < 7 ? 1 : 2];
            }
    for (int b = 0; b < kind.bands; ++b)
        for (size_t t = 0; t < traps.size(); ++t)
        {
            f.value[b][size_t(2 + 3 * t) * kCols + 3 + b] = traps[t];
            f.value[b][size_t(15 + t) * kCols + 37 - b] = traps[t];
        }
    if (kind.hasNodata || kind.mask)
        for (int b = 0; b < kind.bands; ++b)
        {
            for (const Patch& p : kPatches[b])
                for (int r = p.r0; r <= p.r1; ++r)
                    for (int c = p.c0; c <= p.c1; ++c)
                        f.valid[b][size_t(r) * kCols + c] = 0;
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c)
                    if (InChequer(b, c, r))
                        f.valid[b][size_t(r) * kCols + c] = 0;
            for (size_t i = 0; i < f.valid[b].size(); ++i)
                if (!f.valid[b][i] && kind.hasNodata)
                    f.value[b][i] =
                        !std::isnan(kind.other) && (kind.allOther || i % 2 == 1) ? kind.other : kind.nodata;
        }
    return f;
}

std::string ProjectedWkt()
{
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    char* wkt = nullptr;
    srs.exportToWkt(&wkt);
    std::string text = wkt ? wkt : "";
    CPLFree(wkt);
    return text;
}

GDALDriver* GeoTiffDriver()
{
    GDALAllRegister();
    return GetGDALDriverManager()->GetDriverByName("GTiff");
}

bool WriteFixture(const Fixture& f)
{
    const KindSpec& kind = *f.kind;
    GDALDatasetUniquePtr ds(
        GeoTiffDriver()->Create(f.path.c_str(), kCols, kRows, kind.bands, kind.type, nullptr));
    if (!ds)
        return false;
    double gt[6] = {kX0, kCell, 0, kYTop, 0, -kCell};
    ds->SetGeoTransform(gt);
    ds->SetProjection(ProjectedWkt().c_str());
    if (kind.mask)
    {
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
        const CPLErr made = ds->CreateMaskBand(GMF_PER_DATASET);
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
        if (made != CE_None)
            return false;
    }
    for (int b = 0; b < kind.bands; ++b)
    {
        GDALRasterBand* band = ds->GetRasterBand(b + 1);
        if (kind.hasNodata)
            band->SetNoDataValue(kind.nodata);
        std::vector<double> cells = f.value[b];
        if (band->RasterIO(GF_Write, 0, 0, kCols, kRows, cells.data(), kCols, kRows, GDT_Float64, 0, 0) !=
            CE_None)
            return false;
        if (kind.mask)
        {
            std::vector<uint8_t> mask(f.valid[b].size());
            for (size_t i = 0; i < mask.size(); ++i)
                mask[i] = f.valid[b][i] ? 255 : 0;
            if (band->GetMaskBand()->RasterIO(GF_Write, 0, 0, kCols, kRows, mask.data(), kCols, kRows,
                                              GDT_Byte, 0, 0) != CE_None)
                return false;
        }
    }
    return true;
}

// ---- what each operation must give ----

// A cell's expectation: empty, valid with a value, valid with any value, or not known (only the
// readings' agreement is judged).
struct Cell
{
    enum State
    {
        Empty,
        Value,
        AnyValue,
        Unknown
    } state = Empty;
    double value = 0;
    double tolerance = 0; // the rounding the operation's own arithmetic may add here
    static Cell None() { return {}; }
    static Cell Of(double v, double tolerance = 0) { return {Value, v, tolerance}; }
};

struct Expectation
{
    int bands = 1;
    Grid grid = kGrid; // the cells the output must cover; it holds nothing valid outside them
    std::function<Cell(int band, int c, int r)> cell; // on `grid`
    double tolerance = 0;                             // absolute, on top of `relative` x |value|
    double relative = 0;
    bool roundsToType = false;   // an integer output holds the result rounded
    bool throughClasses = false; // a cell is read as its class's value (the attribute table's Value)
    std::vector<double> domain;  // the only values a valid cell may hold, when not empty
    // The output is on cells of its own size: each takes the cell of `grid` that holds its centre
    // (cells whose centre lies on an edge of `grid` are not judged).
    double outputCell = 0;
};

// The cells of `f` band b: identity.
Cell Same(const Fixture& f, int b, int c, int r)
{
    return f.Valid(b, c, r) ? Cell::Of(f.Value(b, c, r)) : Cell::None();
}

// The valid cells of the window of (2h+1) x (2h+1) cells around (c, r), inside the raster.
std::vector<std::pair<double, double>> Window(const Fixture& f, int b, int c, int r, int h)
{
    std::vector<std::pair<double, double>> cells; // (value, squared distance in cells)
    for (int dr = -h; dr <= h; ++dr)
        for (int dc = -h; dc <= h; ++dc)
            if (f.Valid(b, c + dc, r + dr))
                cells.emplace_back(f.Value(b, c + dc, r + dr), double(dr * dr + dc * dc));
    return cells;
}

// A weighted 3 x 3 filter: the centre must have a value; the weights of the missing cells are left
// out and the others renormalised.
Cell Weighted(const Fixture& f, int b, int c, int r, const std::function<double(double)>& weightOfDistance2)
{
    if (!f.Valid(b, c, r))
        return Cell::None();
    double sum = 0, weight = 0, magnitude = 0;
    for (const auto& [v, d2] : Window(f, b, c, r, 1))
    {
        sum += v * weightOfDistance2(d2);
        weight += weightOfDistance2(d2);
        magnitude += std::fabs(v);
    }
    // Summed in single precision for bands of up to 24 bits: a few roundings of the window's
    // largest terms.
    return Cell::Of(sum / weight, 1e-6 * magnitude);
}

// Horn's slope in degrees: none on the border or next to an empty cell.
Cell HornSlope(const Fixture& f, int b, int c, int r)
{
    for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
            if (!f.Valid(b, c + dc, r + dr))
                return Cell::None();
    auto z = [&](int dc, int dr) { return f.Value(b, c + dc, r + dr); };
    // Row -1 is the northern one.
    const double dx =
        ((z(1, -1) + 2 * z(1, 0) + z(1, 1)) - (z(-1, -1) + 2 * z(-1, 0) + z(-1, 1))) / (8 * kCell);
    const double dy =
        ((z(-1, -1) + 2 * z(0, -1) + z(1, -1)) - (z(-1, 1) + 2 * z(0, 1) + z(1, 1))) / (8 * kCell);
    return Cell::Of(std::atan(std::sqrt(dx * dx + dy * dy)) * 180 / M_PI);
}

// Thresholds at a third and two thirds of the valid values of band 1 (in value order).
std::pair<double, double> Thirds(const Fixture& f)
{
    std::vector<double> v;
    for (size_t i = 0; i < f.value[0].size(); ++i)
        if (f.valid[0][i])
            v.push_back(f.value[0][i]);
    std::sort(v.begin(), v.end());
    return {v[v.size() / 3], v[2 * v.size() / 3]};
}

int RangeOf(double v, std::pair<double, double> t)
{
    return v < t.first ? 0 : v < t.second ? 1 : 2;
}

// A window aligned with the cells: columns 5 to 34, rows 4 to 25.
const Patch kWindow = {5, 4, 34, 25};
// Two rectangles of regions, edges on cell edges: columns 6-19 x rows 3-23, columns 24-31 x rows
// 8-13.
const Patch kRegions[] = {{6, 3, 19, 23}, {24, 8, 31, 13}};
// The clip raster's data: columns 3-30 x rows 2-20 but for a hole at columns 10-12 x rows 8-9.
bool ClipHasData(int c, int r)
{
    return c >= 3 && c <= 30 && r >= 2 && r <= 20 && !(c >= 10 && c <= 12 && r >= 8 && r <= 9);
}

bool InPatch(const Patch& p, int c, int r)
{
    return c >= p.c0 && c <= p.c1 && r >= p.r0 && r <= p.r1;
}

bool InRegions(int c, int r)
{
    return InPatch(kRegions[0], c, r) || InPatch(kRegions[1], c, r);
}

Grid GridOf(const Patch& p)
{
    Grid g;
    g.x0 = kX0 + p.c0 * kCell;
    g.yTop = kYTop - p.r0 * kCell;
    g.cols = p.c1 - p.c0 + 1;
    g.rows = p.r1 - p.r0 + 1;
    return g;
}

// The paths one case reads and writes.
struct Paths
{
    std::string dir, in, out, prefix, clip, regions, squares;
};

struct Operation
{
    const char* name;
    // The tool's command lines (arguments after the tool's path), run in order.
    std::function<std::vector<std::string>(const Fixture&, const Paths&)> commands;
    std::function<Expectation(const Fixture&)> expect;
    // Files the case needs before its commands run (copies of the input).
    std::function<void(const Fixture&, const Paths&)> prepare = {};
};

std::string BandList(const Fixture& f)
{
    std::string words;
    for (int b = 1; b <= f.Bands(); ++b)
        words += " " + Quoted(f.path + "#" + std::to_string(b));
    return words;
}

Expectation Identity(const Fixture& f)
{
    Expectation e;
    e.bands = f.Bands();
    e.cell = [&f](int b, int c, int r) { return Same(f, b, c, r); };
    return e;
}

// A filter over the 3 x 3 window of every band.
Operation Filter(const char* name, const std::string& arguments,
                 std::function<Cell(const Fixture&, int, int, int)> rule, double relative, bool rounds = true)
{
    return {name,
            [arguments](const Fixture& f, const Paths& p)
            {
                return std::vector<std::string>{"filter " + Quoted(f.path) + " " + Quoted(p.out) + " GTiff " +
                                                arguments};
            },
            [rule, relative, rounds](const Fixture& f)
            {
                Expectation e;
                e.bands = f.Bands();
                e.cell = [&f, rule](int b, int c, int r) { return rule(f, b, c, r); };
                e.relative = relative;
                e.tolerance = 1e-6;
                e.roundsToType = rounds;
                return e;
            }};
}

std::string ClassRanges(const Fixture& f, bool classes)
{
    const auto t = Thirds(f);
    const std::string lo = "-1000000", hi = "1000000", a = Num(t.first), b = Num(t.second);
    if (classes)
        return " --classified --range=" + lo + ":" + a + ":1::low --range=" + a + ":" + b +
               ":2::middle --range=" + b + ":" + hi + ":3::high";
    // Class values that are the Byte type's ends.
    return " --range=" + lo + ":" + a + ":0 --range=" + a + ":" + b + ":255 --range=" + b + ":" + hi + ":7";
}

const std::vector<Operation>& Operations()
{
    static const std::vector<Operation> ops = {
        {"copy",
         [](const Fixture& f, const Paths& p)
         { return std::vector<std::string>{"copy " + Quoted(f.path) + " " + Quoted(p.out)}; },
         Identity},
        {"rename",
         [](const Fixture&, const Paths& p) {
             return std::vector<std::string>{"rename " + Quoted(p.prefix + "source.tif") + " " +
                                             Quoted(p.out)};
         },
         Identity,
         [](const Fixture& f, const Paths& p)
         { std::filesystem::copy_file(f.path, p.prefix + "source.tif"); }},
        {"clip_window",
         [](const Fixture& f, const Paths& p)
         {
             const Grid g = GridOf(kWindow);
             return std::vector<std::string>{"clip " + Quoted(f.path) + " " + Quoted(p.out) + " GTiff " +
                                             Num(g.x0) + " " + Num(g.yTop - g.rows * kCell) + " " +
                                             Num(g.x0 + g.cols * kCell) + " " + Num(g.yTop)};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             e.grid = GridOf(kWindow);
             e.cell = [&f](int b, int c, int r) { return Same(f, b, c + kWindow.c0, r + kWindow.r0); };
             return e;
         }},
        {"clip_keep_extent",
         [](const Fixture& f, const Paths& p)
         {
             const Grid g = GridOf(kWindow);
             return std::vector<std::string>{"clip " + Quoted(f.path) + " " + Quoted(p.out) + " GTiff " +
                                             Num(g.x0) + " " + Num(g.yTop - g.rows * kCell) + " " +
                                             Num(g.x0 + g.cols * kCell) + " " + Num(g.yTop) +
                                             " --keep-extent"};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             e.cell = [&f](int b, int c, int r)
             { return InPatch(kWindow, c, r) ? Cell::None() : Same(f, b, c, r); };
             return e;
         }},
        {"resample_same_grid",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"resample " + Quoted(f.path) + " " + Quoted(p.out) +
                                             " GTiff 30 30 nearest"};
         },
         Identity},
        // Nearest cells onto 20 m cells: each output cell takes the input cell under its centre.
        {"resample_20m",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"resample " + Quoted(f.path) + " " + Quoted(p.out) +
                                             " GTiff 20 20 nearest"};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             e.outputCell = 20;
             return e;
         }},
        // A reprojection's grid starts half a cell beyond the input's outline, so on 30 m cells
        // every output centre would fall on an input corner, where nearest is a tie: 20 m cells.
        {"reproject_20m",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"reproject " + Quoted(f.path) + " " + Quoted(p.out) +
                                             " GTiff EPSG:32633 20 20 nearest"};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             e.outputCell = 20;
             return e;
         }},
        {"calc_a",
         [](const Fixture& f, const Paths& p)
         { return std::vector<std::string>{"calc " + Quoted(p.out) + " GTiff a a=" + Quoted(f.path)}; },
         Identity},
        {"combine_bands",
         [](const Fixture& f, const Paths& p)
         { return std::vector<std::string>{"combine " + Quoted(p.out) + " GTiff" + BandList(f)}; },
         Identity},
        {"merge_two_equal",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"merge " + Quoted(p.out) + " GTiff " + Quoted(f.path) + " " +
                                             Quoted(p.prefix + "second.tif")};
         },
         Identity,
         [](const Fixture& f, const Paths& p)
         { std::filesystem::copy_file(f.path, p.prefix + "second.tif"); }},
        Filter(
            "filter_mean3", "mean 3",
            [](const Fixture& f, int b, int c, int r)
            { return Weighted(f, b, c, r, [](double) { return 1.0; }); },
            1e-6),
        Filter(
            "filter_gaussian3", "gaussian 3 1",
            [](const Fixture& f, int b, int c, int r)
            { return Weighted(f, b, c, r, [](double d2) { return std::exp(-d2 / 2); }); },
            1e-6),
        // Half weight at a quarter of the side.
        Filter(
            "filter_bell3", "bell 3",
            [](const Fixture& f, int b, int c, int r)
            { return Weighted(f, b, c, r, [](double d2) { return std::exp2(-d2 / (0.75 * 0.75)); }); },
            1e-6),
        Filter(
            "filter_kernel_identity3", "kernel 3 0 0 0 0 1 0 0 0 0",
            [](const Fixture& f, int b, int c, int r) { return Same(f, b, c, r); }, 0, false),
        Filter(
            "filter_min3", "min 3",
            [](const Fixture& f, int b, int c, int r)
            {
                const auto w = Window(f, b, c, r, 1);
                if (w.empty())
                    return Cell::None();
                return Cell::Of(std::min_element(w.begin(), w.end())->first);
            },
            0, false),
        Filter(
            "filter_max3", "max 3",
            [](const Fixture& f, int b, int c, int r)
            {
                const auto w = Window(f, b, c, r, 1);
                if (w.empty())
                    return Cell::None();
                return Cell::Of(std::max_element(w.begin(), w.end())->first);
            },
            0, false),
        Filter(
            "filter_stddev3", "stddev 3",
            [](const Fixture& f, int b, int c, int r)
            {
                const auto w = Window(f, b, c, r, 1);
                if (w.empty())
                    return Cell::None();
                double mean = 0, squares = 0;
                for (const auto& cell : w)
                    mean += cell.first / double(w.size());
                for (const auto& cell : w)
                    squares += (cell.first - mean) * (cell.first - mean);
                return Cell::Of(std::sqrt(squares / double(w.size())));
            },
            1e-6),
        // The most frequent value of the window; none when several share the largest count.
        Filter(
            "filter_majority3", "majority 3",
            [](const Fixture& f, int b, int c, int r)
            {
                std::map<double, int> counts;
                for (const auto& cell : Window(f, b, c, r, 1))
                    ++counts[cell.first];
                int best = 0, ties = 0;
                double value = 0;
                for (const auto& [v, n] : counts)
                    if (n > best)
                        best = n, ties = 1, value = v;
                    else if (n == best)
                        ++ties;
                return ties == 1 ? Cell::Of(value) : Cell::None();
            },
            0, false),
        // A threshold of 0 merges nothing: the values truncated to integers.
        {"regionfilter_0",
         [](const Fixture& f, const Paths& p) {
             return std::vector<std::string>{"regionfilter " + Quoted(f.path) + " " + Quoted(p.out) +
                                             " GTiff 0"};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             e.cell = [&f](int b, int c, int r)
             { return f.Valid(b, c, r) ? Cell::Of(std::trunc(f.Value(b, c, r))) : Cell::None(); };
             return e;
         }},
        {"surface_slope",
         [](const Fixture& f, const Paths& p) {
             return std::vector<std::string>{"surface " + Quoted(f.path) + " " + Quoted(p.out) +
                                             " GTiff slope"};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             e.cell = [&f](int b, int c, int r) { return HornSlope(f, b, c, r); };
             e.tolerance = 1e-4;
             return e;
         }},
        // Cells above a plane below every value: (value - plane) x the cell's area.
        {"volume_output",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"volume " + Quoted(f.path) +
                                             " --plane=-100000 --side=above --output=" + Quoted(p.out)};
         },
         [](const Fixture& f)
         {
             Expectation e;
             e.cell = [&f](int, int c, int r) {
                 return f.Valid(0, c, r) ? Cell::Of((f.Value(0, c, r) + 100000) * kCell * kCell)
                                         : Cell::None();
             };
             e.relative = 1e-6;
             return e;
         }},
        {"classify_numeric",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"classify " + Quoted(f.path) + " " + Quoted(p.out) + " GTiff" +
                                             ClassRanges(f, false)};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             const auto t = Thirds(f);
             e.cell = [&f, t](int b, int c, int r)
             {
                 const double values[] = {0, 255, 7};
                 return f.Valid(b, c, r) ? Cell::Of(values[RangeOf(f.Value(b, c, r), t)]) : Cell::None();
             };
             return e;
         }},
        {"classify_classes",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"classify " + Quoted(f.path) + " " + Quoted(p.out) + " GTiff" +
                                             ClassRanges(f, true)};
         },
         [](const Fixture& f)
         {
             Expectation e;
             const auto t = Thirds(f);
             e.cell = [&f, t](int, int c, int r)
             { return f.Valid(0, c, r) ? Cell::Of(1 + RangeOf(f.Value(0, c, r), t)) : Cell::None(); };
             e.throughClasses = true;
             return e;
         }},
        // Class 1 becomes 10, class 2 becomes 0 and class 3 is left out.
        {"reclassify",
         [](const Fixture& f, const Paths& p)
         {
             const std::string classes = Quoted(p.prefix + "classes.tif");
             return std::vector<std::string>{"classify " + Quoted(f.path) + " " + classes + " GTiff" +
                                                 ClassRanges(f, true),
                                             "reclassify " + classes + " " + Quoted(p.out) +
                                                 " GTiff --entry=1=10 --entry=2=0 --exclude=3"};
         },
         [](const Fixture& f)
         {
             Expectation e;
             const auto t = Thirds(f);
             e.cell = [&f, t](int, int c, int r)
             {
                 if (!f.Valid(0, c, r))
                     return Cell::None();
                 const int k = RangeOf(f.Value(0, c, r), t);
                 return k == 0 ? Cell::Of(10) : k == 1 ? Cell::Of(0) : Cell::None();
             };
             e.throughClasses = true;
             return e;
         }},
        {"cliptoraster",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"cliptoraster " + Quoted(f.path) + " " + Quoted(p.clip) + " " +
                                             Quoted(p.out) + " GTiff"};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             e.cell = [&f](int b, int c, int r)
             { return ClipHasData(c, r) ? Same(f, b, c, r) : Cell::None(); };
             return e;
         }},
        {"cliptoraster_outside",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"cliptoraster " + Quoted(f.path) + " " + Quoted(p.clip) + " " +
                                             Quoted(p.out) + " GTiff --outside"};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             e.cell = [&f](int b, int c, int r)
             { return ClipHasData(c, r) ? Cell::None() : Same(f, b, c, r); };
             return e;
         }},
        {"cliptopolygons",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"cliptopolygons " + Quoted(f.path) + " " + Quoted(p.out) +
                                             " GTiff " + Quoted(p.regions)};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             const Patch extent = {kRegions[0].c0, kRegions[0].r0, kRegions[1].c1, kRegions[0].r1};
             e.grid = GridOf(extent);
             e.cell = [&f, extent](int b, int c, int r)
             {
                 c += extent.c0;
                 r += extent.r0;
                 return InRegions(c, r) ? Same(f, b, c, r) : Cell::None();
             };
             return e;
         }},
        {"cliptopolygons_keep_outside",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"cliptopolygons " + Quoted(f.path) + " " + Quoted(p.out) +
                                             " GTiff " + Quoted(p.regions) + " --keep-outside"};
         },
         [](const Fixture& f)
         {
             Expectation e = Identity(f);
             e.cell = [&f](int b, int c, int r) { return InRegions(c, r) ? Cell::None() : Same(f, b, c, r); };
             return e;
         }},
        // The text grid of every band, read back.
        {"exportgrid_importgrid",
         [](const Fixture& f, const Paths& p)
         {
             const std::string text = Quoted(p.prefix + "grid.txt");
             // A null value no valid cell holds (-9999, the default, is a valid cell of some
             // kinds, which the export refuses).
             return std::vector<std::string>{"exportgrid " + Quoted(f.path) + " " + text + " --null=-123456",
                                             "importgrid " + text + " " + Quoted(p.out) + " GTiff"};
         },
         Identity},
        // What is visible cannot be worked out here independently: only that the mask and the
        // nodata value agree and the values are 0 and 1.
        {"viewshed",
         [](const Fixture& f, const Paths& p)
         {
             return std::vector<std::string>{"viewshed " + Quoted(f.path) + " " + Quoted(p.out) + " GTiff " +
                                             Num(kGrid.XOf(16)) + " " + Num(kGrid.YOf(12)) + " 3000 10"};
         },
         [](const Fixture&)
         {
             Expectation e;
             e.cell = [](int, int, int) { return Cell{Cell::Unknown}; };
             e.domain = {0, 1};
             return e;
         }},
    };
    return ops;
}

// ---- the cases ----

struct SweepCase
{
    const Operation* op = nullptr; // null: vector to grid
    const KindSpec* kind = nullptr;
    std::string Name() const
    {
        return op ? std::string(op->name) + "_" + kind->name : "vectortogrid_presence_burn0_table";
    }
};

std::vector<SweepCase> AllCases()
{
    std::vector<SweepCase> cases;
    for (const Operation& op : Operations())
        for (const KindSpec& kind : kKinds)
            if (!kind.fewOperations || std::find_if(std::begin(kFewOperations), std::end(kFewOperations),
                                                    [&](const char* name) {
                                                        return std::string(name) == op.name;
                                                    }) != std::end(kFewOperations))
                cases.push_back({&op, &kind});
    cases.push_back({});
    return cases;
}

// Vector to grid: two squares burnt with 0 over their extent (30 x 30 cells of 30 m), nothing
// outside them.
const Patch kSquares[] = {{0, 20, 9, 29}, {20, 0, 29, 14}};
Expectation SquaresExpectation()
{
    Expectation e;
    e.grid.x0 = kX0;
    e.grid.yTop = kYTop - kRows * kCell + 30 * kCell;
    e.grid.cols = e.grid.rows = 30;
    e.cell = [](int, int c, int r)
    { return InPatch(kSquares[0], c, r) || InPatch(kSquares[1], c, r) ? Cell::Of(0) : Cell::None(); };
    return e;
}

struct ToolRun
{
    int status = -1;
    std::string printed;
};

struct Sweep
{
    std::filesystem::path dir;
    std::map<std::string, Fixture> fixtures; // by kind
    std::map<std::string, ToolRun> runs;     // by case
    std::string setupError;
};

Sweep* g_sweep = nullptr;

// A TAB table of rectangles (GeoJSON through ogr2ogr) in the fixtures' system.
bool WriteRectangles(const std::string& tab, const std::vector<std::array<double, 4>>& rectangles)
{
    std::string features;
    for (const auto& [x0, y0, x1, y1] : rectangles)
    {
        if (!features.empty())
            features += ",";
        features +=
            R"({"type":"Feature","properties":{"ID":1},"geometry":{"type":"Polygon","coordinates":[[)";
        features += "[" + Num(x0) + "," + Num(y0) + "],[" + Num(x1) + "," + Num(y0) + "],[" + Num(x1) + "," +
                    Num(y1) + "],[" + Num(x0) + "," + Num(y1) + "],[" + Num(x0) + "," + Num(y0) + "]]]}}";
    }
    const std::string json = tab + ".geojson";
    std::ofstream(json) << R"({"type":"FeatureCollection","features":[)" + features + "]}";
    int status = -1;
    KXTestSupport::CommandOutput("ogr2ogr -a_srs EPSG:32633 " + Quoted(tab) + " " + Quoted(json) + " 2>&1",
                                 &status);
    std::filesystem::remove(json);
    return status == 0;
}

std::array<double, 4> RectangleOf(const Patch& p)
{
    return {kX0 + p.c0 * kCell, kYTop - (p.r1 + 1) * kCell, kX0 + (p.c1 + 1) * kCell, kYTop - p.r0 * kCell};
}

bool WriteClipRaster(const std::string& path)
{
    Fixture clip;
    static const KindSpec kClipKind = {"clip", GDT_Byte, 1, true, 0, false};
    clip.kind = &kClipKind;
    clip.path = path;
    clip.value.assign(1, std::vector<double>(kCols * kRows));
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            clip.value[0][size_t(r) * kCols + c] = ClipHasData(c, r) ? 1 + (r * kCols + c) % 255 : 0;
    return WriteFixture(clip);
}

Paths PathsOf(const SweepCase& sc)
{
    Paths p;
    p.dir = g_sweep->dir.string();
    p.prefix = p.dir + "/" + sc.Name() + "_";
    p.out = p.prefix + "out.tif";
    p.clip = p.dir + "/clip.tif";
    p.regions = p.dir + "/regions.tab";
    p.squares = p.dir + "/squares.tab";
    if (sc.kind)
        p.in = g_sweep->fixtures.at(sc.kind->name).path;
    return p;
}

void PrintTo(const SweepCase& sc, std::ostream* os)
{
    *os << sc.Name();
}

class EmptyCellsSweep : public ::testing::TestWithParam<SweepCase>
{
public:
    // The fixtures, then every case's runs of the tool, a few at a time.
    static void SetUpTestSuite()
    {
        g_sweep = new Sweep;
        char tmpl[] = "/tmp/kxsweep_XXXXXX";
        g_sweep->dir = mkdtemp(tmpl);
        for (const KindSpec& kind : kKinds)
        {
            Fixture f = MakeCells(kind);
            f.path = (g_sweep->dir / (std::string(kind.name) + ".tif")).string();
            if (!WriteFixture(f))
                g_sweep->setupError += std::string("fixture ") + kind.name + " not written; ";
            if (kind.native)
            {
                // The same cells in the native format: a clip of the whole GeoTIFF.
                const std::string native = (g_sweep->dir / (std::string(kind.name) + ".mrr")).string();
                std::string printed;
                if (KXTestSupport::RunToolPrinting(
                        "clip " + Quoted(f.path) + " " + Quoted(native) + " KX_MRR " + Num(kX0) + " " +
                            Num(kYTop - kRows * kCell) + " " + Num(kX0 + kCols * kCell) + " " + Num(kYTop),
                        printed) != 0)
                    g_sweep->setupError +=
                        std::string("native fixture ") + kind.name + " not written: " + printed;
                f.path = native;
            }
            g_sweep->fixtures.emplace(kind.name, std::move(f));
        }
        const std::string dir = g_sweep->dir.string();
        if (!WriteClipRaster(dir + "/clip.tif"))
            g_sweep->setupError += "clip raster not written; ";
        if (!WriteRectangles(dir + "/regions.tab", {RectangleOf(kRegions[0]), RectangleOf(kRegions[1])}))
            g_sweep->setupError += "regions table not written; ";
        const double bottom = kYTop - kRows * kCell;
        if (!WriteRectangles(dir + "/squares.tab", {{kX0, bottom, kX0 + 300, bottom + 300},
                                                    {kX0 + 600, bottom + 450, kX0 + 900, bottom + 900}}))
            g_sweep->setupError += "squares table not written; ";

        const std::vector<SweepCase> cases = AllCases();
        std::vector<std::vector<std::string>> lines(cases.size());
        for (size_t i = 0; i < cases.size(); ++i)
        {
            const SweepCase& sc = cases[i];
            const Paths p = PathsOf(sc);
            if (!sc.op)
            {
                lines[i] = {"vectortogrid " + Quoted(p.squares) + " " + Quoted(p.out) +
                            " GTiff 30 30 presence --burn=0 --null-outside"};
                continue;
            }
            const Fixture& f = g_sweep->fixtures.at(sc.kind->name);
            if (sc.op->prepare)
                sc.op->prepare(f, p);
            lines[i] = sc.op->commands(f, p);
        }
        std::vector<ToolRun> results(cases.size());
        std::atomic<size_t> next{0};
        auto worker = [&]
        {
            for (size_t i; (i = next++) < cases.size();)
                for (const std::string& line : lines[i])
                {
                    ToolRun& run = results[i];
                    std::string printed;
                    run.status = KXTestSupport::RunToolPrinting(line, printed);
                    run.printed += "$ kxraster " + line + "\n" + printed;
                    if (run.status != 0)
                        break;
                }
        };
        const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w)
            pool.emplace_back(worker);
        for (std::thread& t : pool)
            t.join();
        for (size_t i = 0; i < cases.size(); ++i)
            g_sweep->runs[cases[i].Name()] = results[i];
    }

    static void TearDownTestSuite()
    {
        std::error_code ec;
        std::filesystem::remove_all(g_sweep->dir, ec);
        delete g_sweep;
        g_sweep = nullptr;
    }
};

// What GDAL reads of one band of an output.
struct BandReading
{
    GDALDataType type = GDT_Unknown;
    bool hasNodata = false;
    double nodata = 0;
    int maskFlags = 0;
    std::vector<double> values;
    std::vector<uint8_t> mask;
    std::map<double, double> classValue; // cell -> the attribute table's Value
};

bool IsInteger(GDALDataType t)
{
    return GDALDataTypeIsInteger(t) && !GDALDataTypeIsComplex(t);
}

// The value of every class as GDAL reads the band's attribute table: the row's "Value" column, at
// the row its "Index" column names (else the row's number).
std::map<double, double> ClassValues(GDALRasterBand* band)
{
    std::map<double, double> classes;
    const GDALRasterAttributeTable* rat = band->GetDefaultRAT();
    if (!rat)
        return classes;
    int valueColumn = -1, indexColumn = -1;
    for (int k = 0; k < rat->GetColumnCount(); ++k)
    {
        const std::string name = rat->GetNameOfCol(k);
        if (EQUAL(name.c_str(), "Value"))
            valueColumn = k;
        else if (EQUAL(name.c_str(), "Index"))
            indexColumn = k;
    }
    if (valueColumn < 0)
        return classes;
    for (int row = 0; row < rat->GetRowCount(); ++row)
        classes[indexColumn >= 0 ? rat->GetValueAsDouble(row, indexColumn) : row] =
            rat->GetValueAsDouble(row, valueColumn);
    return classes;
}

// Every value of the type among the cells a reading takes as valid (a Byte band can have no free
// value left for nodata, and then its mask alone marks the empty cells).
bool EveryValueTaken(const BandReading& band, const std::vector<uint8_t>& validByMask)
{
    if (band.type != GDT_Byte)
        return false;
    std::set<double> seen;
    for (size_t i = 0; i < band.values.size(); ++i)
        if (validByMask[i])
            seen.insert(band.values[i]);
    return seen.size() == 256;
}

// Whether GDAL's nodata mask reads a value of the band as its nodata value: GDALNoDataMaskBand
// compares reals in the band's type (single precision for Float32) within two steps of single
// precision, so a rounded nodata value of the lowest float still takes the lowest float.
bool GdalReadsAsNodata(const BandReading& band, double v)
{
    if (band.type == GDT_Float32)
        return ARE_REAL_EQUAL(float(v), float(band.nodata));
    if (band.type == GDT_Float64)
        return ARE_REAL_EQUAL(v, band.nodata);
    return v == band.nodata;
}

std::string Describe(double v)
{
    return std::isnan(v) ? "nan" : Num(v);
}

TEST_P(EmptyCellsSweep, GdalReadsWhatTheOperationMeant)
{
    ASSERT_TRUE(g_sweep->setupError.empty()) << g_sweep->setupError;
    const SweepCase& sc = GetParam();
    const ToolRun& run = g_sweep->runs.at(sc.Name());
    ASSERT_EQ(run.status, 0) << run.printed;
    const Paths p = PathsOf(sc);
    const Expectation e = sc.op ? sc.op->expect(g_sweep->fixtures.at(sc.kind->name)) : SquaresExpectation();

    GDALDatasetUniquePtr ds(GDALDataset::Open(p.out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(ds) << "GDAL does not open " << p.out;
    ASSERT_EQ(ds->GetRasterCount(), e.bands);
    double gt[6];
    ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
    const double cell = e.outputCell > 0 ? e.outputCell : kCell;
    ASSERT_TRUE(gt[2] == 0 && gt[4] == 0 && std::fabs(gt[1] - cell) < 1e-6 && std::fabs(gt[5] + cell) < 1e-6)
        << "not on 30 m cells: " << gt[1] << " x " << gt[5];
    const int cols = ds->GetRasterXSize(), rows = ds->GetRasterYSize();
    Grid out;
    out.x0 = gt[0];
    out.yTop = gt[3];
    out.cols = cols;
    out.rows = rows;
    out.cell = cell;

    for (int b = 0; b < e.bands; ++b)
    {
        SCOPED_TRACE("band " + std::to_string(b + 1));
        GDALRasterBand* band = ds->GetRasterBand(b + 1);
        BandReading read;
        read.type = band->GetRasterDataType();
        int has = 0;
        read.nodata = band->GetNoDataValue(&has);
        read.hasNodata = has != 0;
        read.maskFlags = band->GetMaskFlags();
        read.values.resize(size_t(cols) * rows);
        read.mask.resize(read.values.size());
        ASSERT_EQ(
            band->RasterIO(GF_Read, 0, 0, cols, rows, read.values.data(), cols, rows, GDT_Float64, 0, 0),
            CE_None);
        ASSERT_EQ(band->GetMaskBand()->RasterIO(GF_Read, 0, 0, cols, rows, read.mask.data(), cols, rows,
                                                GDT_Byte, 0, 0),
                  CE_None);
        if (e.throughClasses)
            read.classValue = ClassValues(band);

        std::vector<uint8_t> byMask(read.values.size()), byNodata(read.values.size());
        for (size_t i = 0; i < read.values.size(); ++i)
        {
            const double v = read.values[i];
            byMask[i] = read.mask[i] != 0;
            // As GDAL compares real cells with the nodata value (its mask and statistics): within two
            // single-precision steps, in the band's type.
            const bool isNodata = std::isnan(read.nodata) ? std::isnan(v) : GdalReadsAsNodata(read, v);
            byNodata[i] = !(read.hasNodata && isNodata);
        }
        const bool maskAloneAllowed = !read.hasNodata && EveryValueTaken(read, byMask);

        size_t disagree = 0, validReadEmpty = 0, validEmptyByMask = 0, validHoldsNodata = 0,
               emptyReadValid = 0, emptyUnmarkedByNodata = 0, changed = 0, missing = 0, offGrid = 0,
               outOfDomain = 0, expectedValid = 0, expectedEmpty = 0;
        std::ostringstream examples;
        int shown = 0;
        auto example = [&](const std::string& what, int c, int r, const std::string& detail)
        {
            if (shown++ < 6)
                examples << "  " << what << " at column " << c << " row " << r << detail << "\n";
        };
        // Every output cell against the expectation; cells outside the expected grid are empty.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
            {
                const size_t i = size_t(r) * cols + c;
                int ec = 0, er = 0;
                Cell want;
                if (e.outputCell > 0)
                {
                    if (!e.grid.CellHolding(out.XOf(c), out.YOf(r), ec, er))
                        continue;
                    if (e.grid.Inside(ec, er))
                        want = e.cell(b, ec, er);
                }
                else if (!e.grid.CellAt(out.XOf(c), out.YOf(r), ec, er))
                {
                    ++offGrid;
                    want = Cell::None();
                }
                else if (e.grid.Inside(ec, er))
                    want = e.cell(b, ec, er);
                const bool validMask = byMask[i], validNodata = byNodata[i];
                if (want.state == Cell::Unknown)
                {
                    // The readings must agree: an empty cell holds the nodata value, a valid one not.
                    if (validMask && !validNodata)
                        ++disagree, example("masked-in cell holds nodata", c, r, "");
                    else if (!validMask && validNodata && !maskAloneAllowed)
                        ++disagree, example("masked-out cell does not hold nodata", c, r, "");
                    if (validMask && !e.domain.empty() &&
                        std::find(e.domain.begin(), e.domain.end(), read.values[i]) == e.domain.end())
                        ++outOfDomain,
                            example("value outside its domain", c, r, " read " + Describe(read.values[i]));
                    continue;
                }
                if (want.state == Cell::Empty)
                {
                    ++expectedEmpty;
                    if (validMask)
                        ++emptyReadValid, example("empty cell read valid", c, r,
                                                  " (holds " + Describe(read.values[i]) + ")");
                    else if (validNodata && !maskAloneAllowed)
                        ++emptyUnmarkedByNodata, example("empty cell not holding nodata", c, r,
                                                         " (holds " + Describe(read.values[i]) + ")");
                    continue;
                }
                ++expectedValid;
                if (!validMask || !validNodata)
                {
                    ++validReadEmpty;
                    validEmptyByMask += !validMask;
                    validHoldsNodata += !validNodata;
                    example("valid cell read empty", c, r,
                            " (holds " + Describe(read.values[i]) + ", expected " + Describe(want.value) +
                                ")");
                    continue;
                }
                double got = read.values[i];
                if (e.throughClasses)
                {
                    const auto it = read.classValue.find(got);
                    got = it == read.classValue.end() ? NAN : it->second;
                }
                double tolerance = e.tolerance + want.tolerance + e.relative * std::fabs(want.value);
                if (e.roundsToType && IsInteger(read.type))
                    tolerance += 0.5;
                // A result stored as the nodata value is written one step off it (for reals, past
                // the margin within which GDAL takes a cell for the nodata value).
                if (read.hasNodata && !std::isnan(read.nodata) &&
                    (GDALDataTypeIsFloating(read.type) ? GdalReadsAsNodata(read, want.value)
                                                       : std::fabs(want.value - read.nodata) <= tolerance))
                    tolerance += GDALDataTypeIsFloating(read.type)
                                     ? 8 * std::numeric_limits<float>::epsilon() * std::fabs(read.nodata)
                                     : 1;
                if (!(std::fabs(got - want.value) <= tolerance))
                    ++changed, example("value changed", c, r,
                                       ": read " + Describe(got) + ", expected " + Describe(want.value));
            }
        // The valid cells the output should hold but does not cover.
        for (int r = 0; r < e.grid.rows; ++r)
            for (int c = 0; c < e.grid.cols; ++c)
            {
                int oc = 0, orow = 0;
                // On cells of another size, a cell is covered when its centre lies in the output.
                const bool centred = e.outputCell > 0
                                         ? (out.CellHolding(e.grid.XOf(c), e.grid.YOf(r), oc, orow), true)
                                         : out.CellAt(e.grid.XOf(c), e.grid.YOf(r), oc, orow);
                if (centred && out.Inside(oc, orow))
                    continue;
                const Cell want = e.cell(b, c, r);
                if (want.state == Cell::Value || want.state == Cell::AnyValue)
                    ++missing, example("valid cell outside the output", c, r, "");
            }
        std::ostringstream summary;
        summary << sc.Name() << " band " << b + 1 << ": " << GDALGetDataTypeName(read.type) << ", nodata "
                << (read.hasNodata ? Describe(read.nodata) : std::string("none")) << ", mask flags "
                << read.maskFlags << ", " << cols << " x " << rows << " cells; expected valid "
                << expectedValid << ", expected empty " << expectedEmpty << "; valid read empty "
                << validReadEmpty << " (by the mask " << validEmptyByMask << ", holding nodata "
                << validHoldsNodata << "), empty read valid " << emptyReadValid
                << ", empty not holding nodata " << emptyUnmarkedByNodata << ", changed " << changed
                << ", missing " << missing << ", off the grid " << offGrid << ", outside the domain "
                << outOfDomain << ", mask and nodata disagree " << disagree << "\n"
                << examples.str();
        EXPECT_EQ(validReadEmpty + emptyReadValid + emptyUnmarkedByNodata + changed + missing + offGrid +
                      outOfDomain + disagree,
                  0u)
            << summary.str();
        if (!e.domain.size())
        {
            EXPECT_GT(expectedValid, 0u) << "nothing judged: " << summary.str();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOperationAndKind, EmptyCellsSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.Name(); });

} // namespace empty_cells_sweep
