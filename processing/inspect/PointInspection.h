// Point inspection: the cell values of one or more rasters at the points of a TAB table, written
// into a new table that copies the input's rows and columns and adds one character column per
// raster, field and band (the value as "%.4f", or with the digits that give it back exactly for a
// band of 64-bit values, the class label of a Classified field, or a status text). Tables of many rows are
// worked through in tiles of their extent so that only one tile's points are held at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "processing/run/RasterTasks.h"
#include "vort/system/OperationStatus.h"

namespace PointInspection
{

enum class PointSampleStatus : uint8_t
{
    Value = 0,
    Null = 1,
    Outside = 2,
    Unreadable = 3,
};

// One point's cell: the value (for a Classified field the class record number) and its status.
// Bands of 64-bit values (Float64, Int32, UInt32) are read in double, the others in single
// precision.
struct PointSample
{
    double value = 0;
    uint64_t bits = 0; // a cell of a band of 64-bit integers as it is (its 64 bits)
    int32_t rowId = 0;
    PointSampleStatus status = PointSampleStatus::Outside;
};

// When the points are worked through in tiles: from `threshold` rows on, about one tile per
// `rowsPerTile` rows (an even count). The points of an untiled table, and the cells under a
// tile's points, are read by one worker per `pointsPerWorker` points (as many as there are cores
// at most). Tests lower them to reach the
// tiled path and several workers with small tables.
struct TilingRule
{
    int64_t threshold = 25'000'000;
    int64_t rowsPerTile = 10'000'000;
    int64_t pointsPerWorker = 50'000;
};

// The tile grid of an extent for a table of `rows` rows: tiles across (along x) and down (along
// y). A degenerate or non-finite extent is one tile.
void ComputeTileCounts(double width, double height, int64_t rows, const TilingRule& rule, uint32_t& across,
                       uint32_t& down);

// The path with its extension (from the last dot of the file name) replaced.
std::u16string WithExtension(const std::u16string& path, const std::u16string& extension);

// 20128 (thrown) when a file of the output table's set, found ignoring case as the table
// framework finds it, is the input table's or a raster's file (as `host` lists them).
void RefuseOutputTouchingInputs(const char16_t* outputPath, const char16_t* inputPath,
                                const char16_t* const* rasterPaths, uint32_t rasterCount,
                                const std::shared_ptr<IRasterOps>& host);

// The raster's CoordSys clause, blanks trimmed; empty when it has none.
std::u16string RasterClause(const RasterInfo& info);

// The text a numeric sample is written with: "%.4f" of a value read in single precision; the
// digits that give the value back exactly (a whole number as an integer) for a band of 64-bit
// values.
std::u16string FormatSampleValue(double value, bool exact = false);
// The digits of a cell of a band of 64-bit integers (`dataType` Int64 or UInt64), from its bits.
std::u16string FormatWideInteger(uint64_t bits, uint32_t dataType);
// The longest such text: the lowest Int64, or UInt64's largest.
inline constexpr size_t kLongestWideIntegerText = 20;

// The longest text FormatSampleValue gives for any value from `low` to `high` of a band: the
// longer of the two ends' texts, for exact reals at least the longest shortest-round-trip text.
size_t LongestSampleText(double low, double high, bool exact, bool integers);

} // namespace PointInspection

class CRasterPointInspection : public CRasterInspectionAnalysisTask
{
public:
    CRasterPointInspection(const char16_t* inputTable, uint32_t rasterCount, const char16_t* const* rasters,
                           const char16_t* outputTable, uint32_t filterCount, const FieldBandFilter* filters,
                           int32_t trackerId, std::shared_ptr<IRasterOpsFactory> factory);
    ~CRasterPointInspection() override;
    unsigned Run() override;

    // The tiling rule of later runs in this process (tests only); the default when null.
    static void SetTilingRuleForTesting(const PointInspection::TilingRule* rule);

    struct OutputColumn
    {
        std::u16string rasterPath;
        uint32_t field = 0;
        uint32_t band = 0;
        std::u16string name;
        uint64_t width = 0;
        int32_t number = 0;
        bool needsNativeX = false;
        bool classified = false;
        // A band of 64-bit values: read in double and written exactly.
        bool wide = false;
        // Its values are whole numbers (an integer band).
        bool integers = false;
        // Int64 or UInt64 for a band of 64-bit integers, whose cells are read and written as the
        // integers themselves (a double holds neither end of the types).
        uint32_t wideInteger = 0;
        // The band's transform: the column holds what the cells mean, cell x scale + offset.
        double scale = 1, offset = 0;
        // Labels of a Classified field's class records, read as they are first needed.
        std::vector<std::u16string> labels;
        std::vector<uint8_t> labelRead;
    };

private:
    void ValidateInputVector();
    void PreprocessInputRasterFieldBands();
    void ComputeTiling();
    void MakeOutputColumn(uint32_t rasterId, const std::u16string& path, const FieldInfo& field,
                          std::vector<std::u16string>& names, int32_t& counter, uint32_t rasterNumber,
                          uint32_t fieldIndex, uint32_t band);
    // Reads the column's values at the points into `samples`; failures are thrown.
    void ReadGridValuesForPoints(VORT::User::CProcessTracker* tracker, OutputColumn& column,
                                 const std::vector<double>& xs, const std::vector<double>& ys,
                                 const std::vector<int32_t>& rowIds,
                                 std::vector<PointInspection::PointSample>& samples);
    // The text a sample of the column is written with.
    std::u16string SampleText(const OutputColumn& column, const PointInspection::PointSample& s) const;
    // A label of a Classified column's class table; a failed read is thrown.
    const std::u16string& Label(OutputColumn& column, uint32_t rasterId, uint32_t labelColumn,
                                int64_t record);

    VORT::OperationStatus WriteResultTable(VORT::User::CProcessTracker* tracker, const std::u16string& target,
                                           bool withValues);
    VORT::OperationStatus UpdateResultTable(VORT::User::CProcessTracker* tracker,
                                            const std::u16string& target);

    struct Extent
    {
        double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
        bool valid = true;
    };
    Extent processingExtent;
    Extent tableExtent;
    std::u16string outputCoordSys;
    double tileWidth = 0, tileHeight = 0;
    uint32_t tilesAcross = 1, tilesDown = 1;
    int64_t rowCount = 0;
    int32_t inputColumnCount = 0;
    int32_t resultColumnCount = 0;
    bool needsNativeX = false;
    bool tiled = false;
    std::u16string textOutside, textUnreadable, textNull;
    std::vector<OutputColumn> columns;
    // The current tile: the points' row ids and, per output column, their samples.
    std::vector<int32_t> tileRowIds;
    std::vector<std::vector<PointInspection::PointSample>> samples;
    // Tiled runs: the input row id of each row of the result table, in order, when they are not
    // simply 1, 2, 3 ... (empty when they are).
    std::vector<int32_t> resultRowInputIds;
};
