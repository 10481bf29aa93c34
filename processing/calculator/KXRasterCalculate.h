// The raster calculator operation: evaluates calculator expressions cell by cell over named
// input rasters and writes the results into a new raster, hands them block by block to a
// callback, or both. The processing product's Calculate, the volume analysis and clip to
// another raster all run it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "processing/run/ProcessingTypes.h"

// One input raster: the file, the name the expressions use for it, and its field.
struct CalculatorInput
{
    const char16_t* path = nullptr;
    const char16_t* alias = nullptr;
    uint32_t field = 0;
    // The raster when the caller has it open already (read as it is and left open), so that a
    // run reads the very file the caller read: kNoId opens the path.
    uint32_t rasterId = kNoId;
};

// Receives every evaluated block of a non-image output once. The block starts at (column, row)
// of the output grid (row 0 is the southern row) and holds columns x rows cells of output band
// `band`, row by row from its south-west corner; validity holds one byte per cell (1 = value).
// The data type is always 51 (Float32). Called under the run's write lock, one block at a time.
class ICalculatorCallback
{
public:
    virtual ~ICalculatorCallback() = default;
    virtual void OnResultBlock(uint32_t band, int64_t column, int64_t row, uint32_t* columns, uint32_t* rows,
                               const float* values, const uint8_t* validity, uint32_t* dataType) = 0;
};

struct CalculatorTarget
{
    ICalculatorCallback* callback = nullptr;
    bool createOutput = true;      // false: results go to the callback only
    uint32_t gridRasterId = kNoId; // grid of the resamplers when no output is created
    // The expressions copy the reference's cells as they are, or leave them empty (a clip to a
    // raster): the output keeps the reference's band transforms and the cells are not taken to
    // what they mean.
    bool copiesCells = false;
    // Clip raster to raster: each expression gives the first input's cell or none, so a band of
    // complex cells (which a formula's one number a cell cannot carry) is moved whole where the
    // expression gives a value, and the other inputs are only asked for their validity.
    bool movesFirstInput = false;
};

namespace CKXRasterCalculate
{

unsigned Run(const CalculatorTarget* target, uint32_t inputCount, const CalculatorInput* inputs,
             uint32_t referenceIndex, const char16_t* outputPath, const char16_t* driverName,
             uint32_t expressionCount, const char16_t* const* expressions, char16_t decimalSeparator,
             char16_t argumentSeparator, uint32_t constantCount, const char16_t* const* constantNames,
             const double* constantValues, bool checkOnly, bool explicitFieldType, uint32_t fieldType,
             bool keepBandDataTypes, bool explicitDataType, uint32_t dataType, uint32_t resamplingMethod,
             bool nullMode, bool extendToUnion, const std::shared_ptr<IRasterOpsFactory>& factory,
             const RasterCompressionOptions* compression, const RasterOutputExtent* extent,
             RasterCloseFlags closeFlags, int32_t trackerId);

// The argument checks made before anything is opened; 0 or the result code. `host`, when given,
// lists the inputs' files as GDAL reads them (a virtual raster's sources to any depth) for the
// output probe.
uint32_t ValidateInputs(uint32_t inputCount, const CalculatorInput* inputs, uint32_t referenceIndex,
                        const char16_t* outputPath, const char16_t* driverName, uint32_t expressionCount,
                        const char16_t* const* expressions, bool checkOnly, bool createOutput,
                        bool explicitDataType, uint32_t dataType, RasterCloseFlags closeFlags,
                        const std::shared_ptr<IRasterOps>& host = nullptr);

// True when an expression calls one of the whole-raster statistics (Rmin, Rmax, Rmean,
// Rvariance, Rstddev; any case, blanks allowed before the bracket), spelt as the translator
// reads them.
bool ExpressionsUseRasterStatistics(uint32_t expressionCount, const char16_t* const* expressions);

// Replaces every label in double quotes by the index of the class record that carries it
// (labels: the label column of each input's class table, in input order, the first input with
// a match wins), else "0"/"1" for the two-class output's labels, else "-1". Returns 30006 for a
// quote that is never closed, 0 otherwise; unknownLabels receives the labels that matched
// nothing.
struct ClassLabelTable
{
    std::vector<std::u16string> labels; // by record index
};
uint32_t SubstituteClassLabels(std::u16string& expression, const std::vector<ClassLabelTable>& tables,
                               std::vector<std::u16string>* unknownLabels);

} // namespace CKXRasterCalculate
