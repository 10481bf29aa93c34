// The calculator's evaluation pass: every output band computed block by block, each cell by a
// compiled formula over the values of the inputs read onto the output grid. Bands and blocks
// are spread over all cores; each worker keeps its own readers, resamplers and formula objects,
// so that the evaluation of a block takes no lock; only the writes and the callback share one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "processing/run/ProcessingTypes.h"
#include "vort/formula/Formula.h"
#include "vort/user/ProcessTracker.h"

class ICalculatorCallback;

// One per-cell reference of an expression: the alias as written, the input, the band (-1: the
// input without a band, i.e. the band being computed), whether a whole-raster statistic made it
// (then it has no formula parameter), and where it stands in the expression.
struct CalculatorVariable
{
    std::u16string name;
    uint32_t input = 0;
    int32_t band = -1;
    bool statistic = false;
    int32_t position = 0;
};

// A prepared expression: the formula text and its variables; parameter name v belongs to
// variable v (empty for a statistic).
struct CalculatorExpressionPlan
{
    std::u16string formula;
    std::vector<CalculatorVariable> variables;
    std::vector<std::u16string> parameterNames;
};

// Sets up and compiles a formula object for the expression; false when it does not compile
// (errorText, when given, gets the compiler's failure text).
bool CompileExpression(VORT::Formula::CFormula& formula, const CalculatorExpressionPlan& plan,
                       char16_t argumentSeparator, int32_t& errorPosition,
                       std::u16string* errorText = nullptr);

struct CalculatorPassSetup
{
    std::shared_ptr<IRasterOps> api;
    VORT::User::CProcessTracker* tracker = nullptr;
    ICalculatorCallback* callback = nullptr;
    const std::vector<CalculatorExpressionPlan>* expressions = nullptr;
    char16_t argumentSeparator = u',';
    bool nullMode = true;

    uint32_t inputCount = 0;
    std::vector<uint32_t> rasterIds;
    std::vector<std::u16string> paths; // of each input, for the warning about a read that fails
    std::vector<int32_t> fields;
    std::vector<uint32_t> fieldCounts;
    std::vector<int32_t> fieldTypes; // of each input's field; image cells are read as packed colours
    std::vector<std::vector<int32_t>> bandCounts;
    // Per input, per band of its field: the band's transform (scale, offset), a cell meaning
    // cell x scale + offset; the expressions compute on what the cells mean. Missing: none.
    std::vector<std::vector<std::pair<double, double>>> transforms;
    std::pair<double, double> TransformOf(uint32_t input, uint32_t band) const
    {
        if (input < transforms.size() && band < transforms[input].size())
            return transforms[input][band];
        return {1.0, 0.0};
    }
    uint32_t referenceIndex = 0;
    uint32_t referenceField = 0;

    uint32_t outputRasterId = kNoId; // kNoId: no output written
    uint32_t gridRasterId = kNoId;   // the raster whose grid field 0 the resamplers target
    int32_t outputType = 3;
    int32_t referenceType = 3;
    uint32_t classRecordCount = 0;
    uint32_t bandCount = 1;
    int64_t columns = 0, rows = 0;
    double originX = 0, originY = 0, cellSizeX = 0, cellSizeY = 0;
    bool extendToUnion = false;
    RasterOutputExtent window;
    int32_t resamplingMethod = 0;
    uint32_t workerLimit = 0; // 0: every core
    // Each expression gives input 0's cell or none (CalculatorTarget::movesFirstInput): a complex
    // output band takes input 0's cell whole where its expression gives a value.
    bool movesFirstInput = false;
};

// Runs the pass. 0, or the code that ended it: 20003 when the tracker stopped it, else the
// first failure (20200 reader/writer, 20049 resampler, 30006, 20120, 20300, 20000; a read that
// fails, from a damaged input, with a warning naming the input: the host's code, 20204 through
// a resampler).
uint32_t EvaluateOutputBands(const CalculatorPassSetup& setup);
