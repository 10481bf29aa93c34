#include "processing/merge/KXRasterMerge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

namespace
{

constexpr int32_t kMultiResolutionDriverRequired = 20070;
constexpr int32_t kInputMismatch = 30004;
constexpr int32_t kExtentMissesInputs = 30005;

// Points per side of an input's outline when it is carried into the reference system: the box of
// the carried outline holds the input's footprint where its sides bend, which two corners miss.
constexpr int kOutlinePointsPerSide = 16;

std::string Trimmed(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Types whose values a float's 24-bit mantissa does not hold: merged in double precision.
bool IsWideType(uint32_t type)
{
    switch (type)
    {
    case KXRASDataTypes::UInt32:
    case KXRASDataTypes::UInt64:
    case KXRASDataTypes::Int32:
    case KXRASDataTypes::Int64:
    case KXRASDataTypes::Real64:
    case KXRASDataTypes::Real64B:
        return true;
    }
    return false;
}

[[noreturn]] void FailWithNotice(VORT::User::CProcessTracker* tracker, int32_t code, int32_t notice,
                                 const char16_t* path)
{
    RunFrame::PostInformation(tracker, FormatResourceMessage(notice, std::u16string(path)));
    VORT_THROW(code);
}

// What the values of a median may take in a block: the block is merged in passes of rows whose
// values (one per contributor and cell) fit it.
constexpr uint64_t kMedianValueBytes = uint64_t(16) << 20;

// Merges output `output` of the block from its contributors, read one at a time (the loop reads
// on demand), so that a worker holds the cells of one input whatever the number of inputs.
// `wideIntegerType`: the type of an output band of 64-bit integers that the rule takes through
// doubles (0 for any other band); a block where a value that decides a cell may not be held
// exactly fails with WideIntegersInexact, and the others' cells are handed on as integers.
template <class T>
void FillBlock(BlockLoop::CBlockWork& work, size_t output, const std::vector<size_t>& contributors,
               size_t inputCount, const std::vector<float>& offsets, int32_t method,
               typename MergeRules::CAccumulator<T>::Form form,
               const std::vector<const std::vector<uint32_t>*>& remaps, uint32_t factor,
               uint32_t wideIntegerType = 0)
{
    using Form = typename MergeRules::CAccumulator<T>::Form;
    const BlockLoop::CBlock& o = work.outputs[output];
    int64_t rowsPerPass = o.height;
    if (form == Form::Real && method == MergeMedian)
    {
        const uint64_t rowBytes = uint64_t(o.width) * contributors.size() * sizeof(T);
        const int64_t f = std::max<int64_t>(factor, 1);
        rowsPerPass =
            std::max<int64_t>(f, int64_t(kMedianValueBytes / std::max<uint64_t>(rowBytes, 1)) / f * f);
    }
    for (int64_t first = 0; first < o.height; first += rowsPerPass)
    {
        const int64_t rows = std::min(rowsPerPass, o.height - first);
        const size_t at = static_cast<size_t>(first * o.width);
        const MergeRules::CTarget<T> target{o.Values<T>() + at, o.validity + at, o.width, rows, factor};
        MergeRules::CAccumulator<T> merged(method, form, target, contributors.size());
        if (wideIntegerType)
            merged.CheckExactIntegers();
        const BlockLoop::CRect cells{o.column, o.row + first, o.width, rows};
        for (size_t k : contributors)
        {
            const BlockLoop::CBlock* b = work.Read(output * inputCount + k, cells);
            if (!b)
                return; // the failure is the loop's
            merged.Add({b->Values<T>(), b->validity, form == Form::Real ? static_cast<T>(offsets[k]) : T(0),
                        remaps[k]},
                       offsets[k]);
        }
        merged.Finish();
        if (merged.Inexact())
        {
            work.failure = static_cast<int32_t>(ProcessingResult::WideIntegersInexact);
            return;
        }
        if (wideIntegerType)
            WideIntegers::DoublesToWideIntegers(target.data, target.validity,
                                                static_cast<size_t>(o.width * rows), wideIntegerType);
    }
}

// The priority rule on complex cells, which no arithmetic type of the rules holds: every visited
// cell takes the bytes (both parts) of the latest contributor in input order with a value, as
// MergeCellsLatest picks among real values; a cell none gives a value stays without one.
void FillComplexBlock(BlockLoop::CBlockWork& work, size_t output, const std::vector<size_t>& contributors,
                      size_t inputCount, uint32_t factor, size_t cellBytes)
{
    const BlockLoop::CBlock& o = work.outputs[output];
    const MergeRules::CTarget<uint8_t> target{o.Values<uint8_t>(), o.validity, o.width, o.height, factor};
    MergeRules::VisitCells(target, [&](int64_t i) { target.validity[i] = 0; });
    for (size_t k : contributors)
    {
        const BlockLoop::CBlock* b = work.Read(output * inputCount + k, {o.column, o.row, o.width, o.height});
        if (!b)
            return; // the failure is the loop's
        const uint8_t* values = b->Values<uint8_t>();
        MergeRules::VisitCells(target,
                               [&](int64_t i)
                               {
                                   if (!b->validity[i])
                                       return;
                                   const size_t at = static_cast<size_t>(i) * cellBytes;
                                   std::memcpy(target.data + at, values + at, cellBytes);
                                   target.validity[i] = 1;
                               });
    }
}

} // namespace

CKXRasterMerge::CKXRasterMerge(const char16_t* const* inputs, uint32_t count, uint32_t reference,
                               const char16_t* output, const char16_t* driver, const float* offsets,
                               int32_t method, int32_t extent, int32_t reservedValue,
                               std::shared_ptr<IRasterOpsFactory> f, bool multiRes, int32_t sizeRule,
                               double ex1, double ey1, double ex2, double ey2,
                               const RasterCompressionOptions* comp, RasterCloseFlags flags, int32_t tracker)
    : CRasterMultiInputProcessingTask(inputs, count, output, driver, u"Merge", tracker, flags,
                                      comp ? *comp : RasterCompressionOptions(), std::move(f)),
      inputOffsets(offsets), mergeMethod(method), extentMode(extent), reserved(reservedValue),
      referenceIndex(reference), multiResolution(multiRes), cellSizeRule(sizeRule), x1(ex1), y1(ey1), x2(ex2),
      y2(ey2)
{
    validation = TaskValidation{};
}

CKXRasterMerge::~CKXRasterMerge()
{
    CloseInputs();
}

void CKXRasterMerge::CloseInputs()
{
    if (!api)
        return;
    if (referenceInfoId != kNoId)
        api->ReleaseInfo(referenceInfoId);
    referenceInfoId = kNoId;
    for (CInputState& s : states)
        if (s.rasterId != kNoId)
            api->CloseRaster(std::exchange(s.rasterId, kNoId), RasterCloseFlags::kInput, 0);
}

unsigned CKXRasterMerge::ValidateCommonInputParameters(const std::shared_ptr<IRasterOps>&)
{
    if (inputCount == 0 || referenceIndex > inputCount - 1)
        return RESULT_INVALID_ARGUMENT;
    if (!inputPaths)
        return RESULT_NULL_ARGUMENT;
    std::vector<const char16_t*> inputs;
    for (uint32_t i = 0; i < inputCount; ++i)
        if (!inputPaths[i])
            return RESULT_INVALID_ARGUMENT;
    for (uint32_t i = 0; i < inputCount; ++i)
    {
        if (!ProcessingUtils::PathExists(inputPaths[i]))
            return RESULT_FILE_NOT_FOUND;
        inputs.push_back(inputPaths[i]);
    }
    if (const uint32_t r =
            ProcessingUtils::ValidateOutputParameters(outputPath, driverName, closeFlags, inputs, api))
        return r;
    // A method without a rule would write the blocks as they were cleared.
    if (!MergeRules::IsMergeMethod(mergeMethod))
        return RESULT_INVALID_ARGUMENT;
    if (multiResolution && VORT::StringUtils::ToLowerCopy(driverName) != u"kx_mrr")
        return kMultiResolutionDriverRequired;
    return 0;
}

void CKXRasterMerge::BuildDataTypeCompatibilityMap()
{
    typeMap.clear();
    for (uint32_t t : {10u, 11u, 20u, 21u, 22u})
        typeMap[t] = {t};
    typeMap[30] = {30};
    typeMap[31] = {30, 31};
    typeMap[32] = {30, 31, 32};
    typeMap[33] = {30, 31, 32, 33};
    typeMap[40] = {40};
    typeMap[41] = {30, 40, 41};
    typeMap[42] = {30, 31, 40, 41, 42};
    typeMap[43] = {30, 31, 32, 40, 41, 42, 43};
    typeMap[50] = {50};
    typeMap[51] = {30, 31, 40, 41, 51};
    typeMap[52] = {30, 31, 32, 40, 41, 42, 51, 52};
    typeMap[53] = {30, 31, 32, 40, 41, 42, 51, 52, 53};
    for (uint32_t t : {60u, 61u, 62u, 63u, 70u, 71u, 80u, 81u, 82u, 83u, 84u, 90u, 91u})
        typeMap[t] = {t};
    for (uint32_t t = 100; t <= 112; ++t)
        typeMap[t] = {t};
}

uint32_t CKXRasterMerge::FindCompatibleOutputType(const std::vector<uint32_t>& types) const
{
    for (const auto& [key, accepted] : typeMap)
        if (std::all_of(types.begin(), types.end(),
                        [&](uint32_t t)
                        { return std::find(accepted.begin(), accepted.end(), t) != accepted.end(); }))
            return key;
    return 0;
}

unsigned CKXRasterMerge::Run()
{
    return RunProtected(
        "KXRasterMerge", {0.05, 0.65, 0.3},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40580));
                DescribeInputs(tracker);
                DescribeOutput();
                KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, referenceInfoId, 2, 0));
                KX_CHECK(api->CreateRasterInfoFromRaster(outputRasterId, &outputInfoId, 0));
                api->ReleaseInfo(std::exchange(referenceInfoId, kNoId));
                if (ProcessingUtils::IsClassLike(fieldType))
                {
                    std::vector<uint32_t> ids;
                    for (const CInputState& s : states)
                        ids.push_back(s.rasterId);
                    if (const uint32_t r =
                            MergeClassificationTables(api, ids, outputRasterId, remap, fieldType))
                        VORT_THROW(static_cast<int32_t>(r));
                }
                if (!RunFrame::ReportRowProgress(tracker, 1, 1, 40582))
                    VORT_THROW(RESULT_CANCELLED);
                RunFrame::PostInformation(tracker, RasterGetProgressMsg(40583));
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40575));
                MergeBlocks(tracker);
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, closeFlags, trackerId, 40553);
            CloseInputs();
            return 0u;
        });
}

void CKXRasterMerge::DescribeInputs(VORT::User::CProcessTracker* tracker)
{
    if (api->CreateRasterInfoFromFile(inputPaths[referenceIndex], &referenceInfoId, 0) != 0)
    {
        referenceInfoId = kNoId;
        VORT_THROW(RESULT_FIELD_INFO_FAILED);
    }
    RasterInfo* refRaster = nullptr;
    FieldInfo* refField = nullptr;
    KX_CHECK(api->GetRasterInfo(referenceInfoId, &refRaster));
    KX_CHECK(api->GetFieldInfo(referenceInfoId, 0, &refField));
    KX_CHECK(api->GetBandCount(referenceInfoId, 0, &bandCount));
    bandTypes.assign(bandCount, {});
    for (uint32_t b = 0; b < bandCount; ++b)
    {
        BandInfo* band = nullptr;
        KX_CHECK(api->GetBandInfo(referenceInfoId, 0, b, &band));
        bandTypes[b].push_back(band->dataType);
    }
    fieldType = refField->fieldType;
    cellX = ProcessingUtils::RationalToDouble(refField->cellSizeX);
    cellY = ProcessingUtils::RationalToDouble(refField->cellSizeY);
    originX = ProcessingUtils::RationalToDouble(refField->originX);
    originY = ProcessingUtils::RationalToDouble(refField->originY);
    if (!(cellX > 0) || !(cellY > 0))
        VORT_THROW(RESULT_FIELD_INFO_FAILED);
    if (fieldType == RasterFieldClassified || fieldType == RasterFieldImage ||
        fieldType == RasterFieldImagePalette)
        mergeMethod = MergePriority;
    BuildDataTypeCompatibilityMap();

    const std::string refClause = ProcessingUtils::CoordSysClauseOf(refRaster);
    CoordSysDef referenceSystem;
    bool referenceParsed = false;
    states.assign(inputCount, CInputState{});
    for (uint32_t k = 0; k < inputCount; ++k)
    {
        const char16_t* path = inputPaths[k];
        RunFrame::PostInformation(tracker, FormatResourceMessage(40581, std::u16string(path)));
        CInputState& s = states[k];
        const int opened = api->OpenRaster(path, &s.rasterId, 1, 0);
        if (opened != 0)
        {
            s.rasterId = kNoId;
            VORT_THROW(opened == RESULT_CANCELLED ? RESULT_CANCELLED : RESULT_TABLE_ENGINE_FAILED);
        }
        if (inputOffsets && !ProcessingUtils::IsClassLike(fieldType))
            s.offset = inputOffsets[k];

        HostHandles::CInfoHandle info(api);
        if (api->CreateRasterInfoFromRaster(s.rasterId, info.Out(), 0) != 0)
            VORT_THROW(RESULT_FIELD_INFO_FAILED);
        RasterInfo* raster = nullptr;
        FieldInfo* field = nullptr;
        uint32_t bands = 0;
        if (api->GetRasterInfo(info.Get(), &raster) != 0 || api->GetFieldInfo(info.Get(), 0, &field) != 0)
            VORT_THROW(RESULT_FIELD_INFO_FAILED);
        if (field->fieldType != fieldType)
            FailWithNotice(tracker, kInputMismatch, 40585, path);
        if (fieldType != RasterFieldClassified)
        {
            KX_CHECK(api->GetBandCount(info.Get(), 0, &bands));
            if (bands != bandCount)
                FailWithNotice(tracker, kInputMismatch, 40587, path);
            for (uint32_t b = 0; b < bands; ++b)
            {
                BandInfo* band = nullptr;
                BandInfo* reference = nullptr;
                KX_CHECK(api->GetBandInfo(info.Get(), 0, b, &band));
                KX_CHECK(api->GetBandInfo(referenceInfoId, 0, b, &reference));
                // The priority rule only moves cells, so a complex cell goes whole; the other
                // rules, and an offset, compute with one number a cell and would drop its
                // imaginary part.
                if (ProcessingUtils::IsComplexDataType(band->dataType) &&
                    (mergeMethod != MergePriority || s.offset != 0.0f))
                    VORT_THROW(ProcessingResult::ComplexCellsUnsupported);
                const bool marks = band->nodataState != 0, referenceMarks = reference->nodataState != 0;
                const bool same = band->nodataValue == reference->nodataValue ||
                                  (std::isnan(band->nodataValue) && std::isnan(reference->nodataValue));
                nodataDiffers = nodataDiffers || marks != referenceMarks || (marks && !same);
                // One band of the output holds the cells of every input under one transform: cells
                // that mean other values (another scale or offset) would be read with the wrong
                // one, so such inputs are refused.
                if (band->transformScale != reference->transformScale ||
                    band->transformOffset != reference->transformOffset)
                {
                    if (tracker)
                        tracker->Post(520,
                                      u"The cells of \"" + std::u16string(path) +
                                          u"\" mean other values than those of the first input (another band "
                                          u"scale or offset): they cannot be merged into one band.",
                                      0);
                    VORT_THROW(band->transformScale != reference->transformScale
                                   ? HostResult::TransformScaleNotHonoured
                                   : HostResult::TransformOffsetNotHonoured);
                }
                auto& list = bandTypes[b];
                if (std::find(list.begin(), list.end(), band->dataType) == list.end())
                    list.push_back(band->dataType);
            }
        }
        const std::string clause = Trimmed(ProcessingUtils::CoordSysClauseOf(raster));
        if (clause.empty())
            FailWithNotice(tracker, RESULT_INPUT_COORDSYS_UNUSABLE, 40588, path);
        s.minX = field->worldMinX;
        s.minY = field->worldMinY;
        s.maxX = field->worldMaxX;
        s.maxY = field->worldMaxY;
        const double cx = ProcessingUtils::RationalToDouble(field->cellSizeX);
        const double cy = ProcessingUtils::RationalToDouble(field->cellSizeY);
        if (multiResolution && cx != cy)
            FailWithNotice(tracker, kInputMismatch, 40725, path);
        s.cellSize = cx;
        if (!AreCoordSysClausesEquivalent(ProcessingUtils::CoordSysClauseOf(raster), refClause))
        {
            if (!referenceParsed)
                referenceParsed = referenceSystem.Parse(refClause, std::string()) && referenceSystem.valid;
            CoordSysDef inputSystem;
            if (!referenceParsed || !inputSystem.Parse(clause, std::string()) || !inputSystem.valid ||
                ProcessingUtils::RoundTripTransform(inputSystem, referenceSystem, s.minX, s.minY) != 0)
                FailWithNotice(tracker, RESULT_INPUT_COORDSYS_UNUSABLE, 40588, path);
            // The footprint is the box of the whole outline carried over, not of two corners: a
            // side that bends in the reference system reaches past its corners.
            VORT::Algorithm::CCS_TransformTarno t(&inputSystem, &referenceSystem);
            if (!t.valid)
                FailWithNotice(tracker, RESULT_INPUT_COORDSYS_UNUSABLE, 40588, path);
            double bx0 = s.minX, by0 = s.minY, bx1 = s.maxX, by1 = s.maxY;
            if (!ProcessingUtils::TransformOutlineBox(t, bx0, by0, bx1, by1, kOutlinePointsPerSide))
                FailWithNotice(tracker, RESULT_INPUT_COORDSYS_UNUSABLE, 40588, path);
            s.minX = bx0;
            s.minY = by0;
            s.maxX = bx1;
            s.maxY = by1;
            s.cellSize = (bx1 - bx0) / static_cast<double>(std::max<int64_t>(1, field->columnCount));
        }
        if (k == 0)
        {
            unionMinX = s.minX, unionMinY = s.minY, unionMaxX = s.maxX, unionMaxY = s.maxY;
        }
        else
        {
            unionMinX = std::min(unionMinX, s.minX);
            unionMinY = std::min(unionMinY, s.minY);
            unionMaxX = std::max(unionMaxX, s.maxX);
            unionMaxY = std::max(unionMaxY, s.maxY);
        }
        if (!RunFrame::ReportRowProgress(tracker, uint64_t(k + 1) * 9, uint64_t(inputCount) * 10, 40582))
            VORT_THROW(RESULT_CANCELLED);
    }
}

void CKXRasterMerge::DescribeOutput()
{
    outputTypes.assign(bandCount, 0);
    if (fieldType != RasterFieldClassified)
        for (uint32_t b = 0; b < bandCount; ++b)
        {
            outputTypes[b] =
                bandTypes[b].size() == 1 ? bandTypes[b][0] : FindCompatibleOutputType(bandTypes[b]);
            if (outputTypes[b] == 0)
                VORT_THROW(kInputMismatch);
        }

    double minX = unionMinX, minY = unionMinY, maxX = unionMaxX, maxY = unionMaxY;
    if (extentMode == 1)
    {
        if (x1 > maxX || x2 < minX || y1 > maxY || y2 < minY)
            VORT_THROW(kExtentMissesInputs);
        const bool swapped = !(x1 <= x2) || !(y1 <= y2);
        minX = std::max(minX, x1);
        minY = std::max(minY, y1);
        maxX = std::min(maxX, x2);
        maxY = std::min(maxY, y2);
        // A rectangle that only touches the inputs (an edge or a corner in common) holds no
        // cell of them: refused, saying so; one given with its corners swapped leaves no cells.
        if (!(maxX > minX) || !(maxY > minY))
            throw VORT::System::CVORTException(
                1032, kExtentMissesInputs,
                swapped
                    ? u"The rectangle's corners are swapped."
                    : u"The rectangle only touches the inputs, along an edge or at a corner: it holds none "
                      u"of their cells.",
                VORT_ERROR_LOCATION());
    }
    if (multiResolution)
    {
        std::vector<double> sizes;
        for (const CInputState& s : states)
            sizes.push_back(s.cellSize);
        const double smallest = MergeRules::NormaliseCellSizes(sizes);
        if (!(smallest > 0))
            VORT_THROW(kInputMismatch);
        for (size_t k = 0; k < states.size(); ++k)
            states[k].cellSize = sizes[k];
        cellX = cellY = smallest;
    }
    const auto snap = [](double v, double origin, double cell)
    { return std::floor((v - origin) / cell + 0.5) * cell + origin; };
    // Each edge goes to the nearest grid line. A box narrower than a cell whose edges go to one
    // line (a rectangle inside one cell, or across a line by less than half a cell each side)
    // would keep no cell: it keeps the one that holds its middle.
    const auto cells = [&](double lo, double hi, double origin, double cell, double& outLo)
    {
        outLo = snap(lo, origin, cell);
        const double n = std::floor((snap(hi, origin, cell) - outLo) / cell + 0.5);
        if (n >= 1 || !(hi > lo))
            return n;
        outLo = std::floor((0.5 * (lo + hi) - origin) / cell) * cell + origin;
        return 1.0;
    };
    const double c = cells(minX, maxX, originX, cellX, outMinX),
                 r = cells(minY, maxY, originY, cellY, outMinY);
    if (!(c >= 1) || !(r >= 1) || c > 4e18 || r > 4e18)
        VORT_THROW(kExtentMissesInputs);
    columns = static_cast<int64_t>(c);
    rows = static_cast<int64_t>(r);

    RasterInfo* raster = nullptr;
    FieldInfo* field = nullptr;
    KX_CHECK(api->GetRasterInfo(referenceInfoId, &raster));
    KX_CHECK(api->GetFieldInfo(referenceInfoId, 0, &field));
    field->originX = CoordValue{1, outMinX, 0, 0};
    field->originY = CoordValue{1, outMinY, 0, 0};
    field->cellSizeX = CoordValue{1, cellX, 0, 0};
    field->cellSizeY = CoordValue{1, cellY, 0, 0};
    field->geometryState = 2;
    raster->columnCount = static_cast<uint64_t>(columns);
    raster->rowCount = static_cast<uint64_t>(rows);
    ProcessingUtils::SetRasterTitleFromPath(raster, outputPath);
    // The compression options (the preferences' codec unless the caller chose one) reach every
    // output, as they do for every other operation; only applied to KX_MRR outputs, a GeoTIFF
    // took the reference's own codec, uncompressed tiles for an uncompressed reference.
    {
        uint32_t fields = 0;
        KX_CHECK(api->GetFieldCount(referenceInfoId, &fields));
        for (uint32_t f = 0; f < fields; ++f)
            KX_CHECK(ProcessingUtils::ApplyFieldOptions(api, referenceInfoId, f, compression, 1, 1));
    }
    if (ProcessingUtils::IsClassLike(fieldType))
    {
        HostHandles::CInfoHandle first(api);
        if (api->CreateRasterInfoFromFile(inputPaths[0], first.Out(), 0) == 0)
            KX_CHECK(CopyFieldTableDefinition(api, first.Get(), referenceInfoId, 0, 0));
    }
    KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(referenceInfoId, driverName, api));
    if (nodataDiffers)
        KX_CHECK(ProcessingUtils::PreferCarriedNodata(referenceInfoId, api));
    if (ProcessingUtils::IsClassLike(fieldType))
        WidenIndexBand();
    if (fieldType != RasterFieldClassified)
        for (uint32_t b = 0; b < bandCount; ++b)
        {
            BandInfo* band = nullptr;
            KX_CHECK(api->GetBandInfo(referenceInfoId, 0, b, &band));
            band->dataType = outputTypes[b];
            band->dataTypeState = 2;
        }
    transforms.assign(bandCount, {1.0, 0.0});
    if (fieldType == RasterFieldContinuous && (mergeMethod == MergeSum || mergeMethod == MergeCount))
    {
        // A sum is taken of what the cells mean (cell x scale + offset), into a real band, and a
        // count counts cells: neither is a cell of the inputs, so neither keeps their transform.
        for (uint32_t b = 0; b < bandCount; ++b)
        {
            BandInfo* band = nullptr;
            KX_CHECK(api->GetBandInfo(referenceInfoId, 0, b, &band));
            if (!band->transformState || mergeMethod != MergeSum)
                continue;
            transforms[b] = {band->transformScale, band->transformOffset};
            if (outputTypes[b] != KXRASDataTypes::Real32 && outputTypes[b] != KXRASDataTypes::Real64)
                outputTypes[b] = band->dataType = band->secondaryDataType =
                    IsWideType(outputTypes[b]) ? KXRASDataTypes::Real64 : KXRASDataTypes::Real32;
        }
        KX_CHECK(ProcessingUtils::DropBandTransforms(referenceInfoId, api, mergeMethod == MergeSum));
    }
}

void CKXRasterMerge::WidenIndexBand()
{
    // The cells hold output record numbers (never more than 65535 classes, which the class
    // tables refuse). A reference band too narrow for the merged classes (a Byte band under two
    // inputs of 200 classes each) would clip every record past its range to its largest value:
    // such an output takes UInt16, which still carries a colour table. An unsigned band also
    // keeps a number past the records free, the one its empty cells hold (a signed band has its
    // negative numbers), so one that the classes fill is widened too. A table that cannot be
    // read is left to the class-table merge to report.
    std::vector<uint32_t> ids;
    for (const CInputState& s : states)
        ids.push_back(s.rasterId);
    uint64_t classes = 0;
    if (CountMergedClasses(api, ids, fieldType, classes) != 0)
        return;
    BandInfo* band = nullptr;
    KX_CHECK(api->GetBandInfo(referenceInfoId, 0, 0, &band));
    const uint32_t type = band->dataType;
    const KXRASDataClass kind = GetRasterDataTypeClass(static_cast<int32_t>(type));
    const uint32_t bits = GetRasterDataTypeBitCount(static_cast<int32_t>(type));
    const bool withSign = kind == KXRASDataClass::Signed || kind == KXRASDataClass::Integer;
    if ((kind != KXRASDataClass::Unsigned && kind != KXRASDataClass::PackedBits && !withSign) || bits == 0 ||
        bits >= 32)
        return;
    const uint64_t room = uint64_t(1) << (withSign ? bits - 1 : bits);
    if (withSign ? classes <= room : classes < room)
        return;
    band->dataType = band->secondaryDataType = KXRASDataTypes::UInt16;
    band->dataTypeState = band->secondaryDataTypeState = 2;
}

void CKXRasterMerge::MergeBlocks(VORT::User::CProcessTracker* tracker)
{
    uint32_t bands = fieldType == RasterFieldClassified ? 1 : 0;
    if (!bands)
        KX_CHECK(api->GetBandCount(outputInfoId, 0, &bands));
    uint32_t tileWidth = 0, tileHeight = 0;
    {
        HostHandles::CSeqWriteHandle writer(api);
        KX_CHECK(api->OpenSeqWriteIterator(outputRasterId, writer.Out(), 0, false));
        KX_CHECK(api->GetSeqWriteTileSize(writer.Get(), &tileWidth, &tileHeight));
    }
    if (!tileWidth || !tileHeight)
        tileWidth = tileHeight = 1024;

    BlockLoop::CLoop loop;
    loop.api = api;
    loop.tracker = tracker;
    loop.columns = columns;
    loop.rows = rows;
    loop.percentMessage = 40584;
    if (multiResolution)
    {
        // The block factor is chosen per output tile, so the blocks are the tiles themselves,
        // counted from the grid's first cell.
        loop.blockWidth = tileWidth;
        loop.blockHeight = tileHeight;
        loop.alignToOutputTiles = false;
        loop.fullBlocks = true;
    }
    const size_t n = states.size();
    // 64-bit integers are merged as they are by a rule that only picks values and adds no offset,
    // and by the count, which no offset changes; any other rule takes them through doubles, which
    // must then hold them exactly.
    const bool noOffsets =
        std::all_of(states.begin(), states.end(), [](const CInputState& s) { return s.offset == 0.0f; });
    const bool picksIntegers =
        mergeMethod == MergeCount || (MergeRules::PicksValues(mergeMethod) && noOffsets);
    std::vector<uint32_t> workingTypes;
    std::vector<uint32_t> wideIntegerTypes; // per output: 64-bit integers merged through doubles
    // Per output: the rule its bare cells take. A band whose negative scale reverses what its cells
    // mean (the output keeps the transform of every input) takes its least value from its largest
    // cells; a median and a midrange are the same either way.
    std::vector<int32_t> methods;
    for (uint32_t b = 0; b < bands; ++b)
    {
        BandInfo* band = nullptr;
        KX_CHECK(api->GetBandInfo(outputInfoId, 0, b, &band));
        if (band->flag != 0)
            continue;
        const bool reversed = fieldType == RasterFieldContinuous && ProcessingUtils::ReversesOrder(*band);
        methods.push_back(reversed && mergeMethod == MergeMinimum   ? int32_t(MergeMaximum)
                          : reversed && mergeMethod == MergeMaximum ? int32_t(MergeMinimum)
                                                                    : mergeMethod);
        uint32_t type = KXRASDataTypes::Real32;
        const bool wideIntegers = fieldType == RasterFieldContinuous && b < outputTypes.size() &&
                                  WideIntegers::IsWideIntegerType(outputTypes[b]);
        if (fieldType == RasterFieldImage)
            type = KXRASDataTypes::UInt32;
        else if (b < outputTypes.size() && ProcessingUtils::IsComplexDataType(outputTypes[b]))
            type = outputTypes[b]; // moved whole by the priority rule (FillComplexBlock)
        else if (wideIntegers && picksIntegers)
            type = outputTypes[b];
        else if (fieldType == RasterFieldContinuous && IsWideType(outputTypes[b]))
            type = KXRASDataTypes::Real64;
        const uint32_t wideIntegerType = wideIntegers && type == KXRASDataTypes::Real64 ? outputTypes[b] : 0;
        wideIntegerTypes.push_back(wideIntegerType);
        for (size_t k = 0; k < n; ++k)
        {
            BlockLoop::CInput in;
            in.rasterId = states[k].rasterId;
            in.field = 0;
            in.band = b;
            in.dataType = type;
            in.resampling.enabled = true;
            in.resampling.wholeField = false;
            in.resampling.ontoRaster = outputRasterId;
            in.resampling.ontoField = 0;
            in.resampling.ontoBand = b;
            in.resampling.method = 0;
            if (b < transforms.size() && type != KXRASDataTypes::UInt32)
            {
                in.scale = transforms[b].first;
                in.offset = transforms[b].second;
            }
            loop.inputs.push_back(in);
        }
        loop.outputs.push_back(
            BlockLoop::COutput{outputRasterId, 0, b, wideIntegerType ? wideIntegerType : type});
        workingTypes.push_back(type);
    }
    if (loop.outputs.empty())
        return;

    std::vector<float> offsets(n);
    std::vector<const std::vector<uint32_t>*> remaps(n, nullptr);
    for (size_t k = 0; k < n; ++k)
    {
        offsets[k] = states[k].offset;
        const auto it = remap.find(states[k].rasterId);
        if (it != remap.end())
            remaps[k] = &it->second;
    }
    const bool classes = ProcessingUtils::IsClassLike(fieldType);
    // Whether input k's box meets the block; the block reaches the far corner of its last cell,
    // so an input that touches only its last row or column contributes.
    const auto covers = [&](const BlockLoop::CRect& r, size_t k)
    {
        const double bx0 = outMinX + static_cast<double>(r.column) * cellX;
        const double by0 = outMinY + static_cast<double>(r.row) * cellY;
        const double bx1 = outMinX + static_cast<double>(r.column + r.width) * cellX;
        const double by1 = outMinY + static_cast<double>(r.row + r.height) * cellY;
        const CInputState& s = states[k];
        return s.minX <= bx1 && s.maxX >= bx0 && s.minY <= by1 && s.maxY >= by0;
    };
    // The inputs are listed band by band, each input once per band; a block reads only the inputs
    // that cover it, one at a time, through resamplers the workers share: what a run holds does
    // not grow with the number of inputs times the workers.
    loop.readOnDemand = true;
    loop.shareResamplers = true;
    // The block factor of a tile comes from the cell sizes of the inputs that cover it.
    const auto factorOf = [&](const BlockLoop::CRect& block) -> uint32_t
    {
        if (!multiResolution)
            return 1;
        std::vector<double> sizes;
        for (size_t k = 0; k < n; ++k)
            if (covers(block, k))
                sizes.push_back(states[k].cellSize);
        return sizes.empty() ? 1 : MergeRules::SelectBlockFactor(tileWidth, tileHeight, sizes, cellSizeRule);
    };
    // A tile merged at factor f visits one cell of each f x f square: its inputs are read at that
    // coarser level rather than cell by cell.
    if (multiResolution)
        loop.blockFactor = factorOf;
    BlockLoop::Run(
        loop,
        [&](BlockLoop::CBlockWork& work)
        {
            std::vector<size_t> contributors;
            for (size_t k = 0; k < n; ++k)
                if (covers(work.block, k))
                    contributors.push_back(k);
            if (contributors.empty())
            {
                // Nothing covers the block: it stays unwritten.
                for (auto& o : work.outputs)
                    o.data = nullptr;
                return;
            }
            const uint32_t factor = factorOf(work.block);
            for (size_t o = 0; o < work.outputs.size(); ++o)
            {
                if (ProcessingUtils::IsComplexDataType(workingTypes[o]))
                {
                    FillComplexBlock(work, o, contributors, n, factor,
                                     api->GetDataTypeBytes(workingTypes[o]));
                    continue;
                }
                switch (workingTypes[o])
                {
                case KXRASDataTypes::UInt32:
                    FillBlock<uint32_t>(work, o, contributors, n, offsets, MergePriority,
                                        MergeRules::CAccumulator<uint32_t>::Form::Integer, remaps, factor);
                    break;
                case KXRASDataTypes::Int64:
                    FillBlock<int64_t>(work, o, contributors, n, offsets, methods[o],
                                       MergeRules::CAccumulator<int64_t>::Form::Real, remaps, factor);
                    break;
                case KXRASDataTypes::UInt64:
                    FillBlock<uint64_t>(work, o, contributors, n, offsets, methods[o],
                                        MergeRules::CAccumulator<uint64_t>::Form::Real, remaps, factor);
                    break;
                case KXRASDataTypes::Real64:
                    FillBlock<double>(work, o, contributors, n, offsets, methods[o],
                                      classes ? MergeRules::CAccumulator<double>::Form::Class
                                              : MergeRules::CAccumulator<double>::Form::Real,
                                      remaps, factor, wideIntegerTypes[o]);
                    break;
                default:
                    FillBlock<float>(work, o, contributors, n, offsets, methods[o],
                                     classes ? MergeRules::CAccumulator<float>::Form::Class
                                             : MergeRules::CAccumulator<float>::Form::Real,
                                     remaps, factor);
                    break;
                }
            }
        });
}
