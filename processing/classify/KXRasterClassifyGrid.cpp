/*
 * Classifies one raster field into a new raster, in which a valid cell takes its range's value
 * (Numeric) or its class's record index (Classified). Run checks the arguments, opens the input,
 * has DescribeAndCreateOutput make the output and its class table, classifies the cells block by
 * block, closes the output and may then write a colour document. The steps share state through
 * members: the raster ids, inputInfoId, inputFieldType and outputBandCount are set by one step and
 * read by later ones, so their order is fixed. A Classified input holds record numbers, which are
 * first turned into their records' values.
 */
#include "processing/classify/KXRasterClassifyGrid.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "host/utility/RasterUtility.h"
#include "processing/classify/ClassTableOutput.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/colour/ColourSerializer.h"
#include "vort/container/KXRASVariant.h"
#include "vort/file/FilePath.h"
#include "vort/user/ProcessStepScope.h"

using namespace Classify;

namespace
{
constexpr uint32_t kImageField = 30039;
// The other class's label is the caller's text: at most 254 characters.
constexpr size_t kOtherLabelLength = 254;
} // namespace

// ranges and otherLabel are kept as pointers to the caller's data, which must stay valid until Run
// has returned.
CRasterClassifyGrid::CRasterClassifyGrid(const char16_t* input, int32_t m, uint32_t count,
                                         const ClassifyRange* r, const char16_t* output,
                                         const char16_t* driver, uint32_t f, int32_t b, bool noOther,
                                         float otherVal, const char16_t* otherText, uint32_t otherCol,
                                         bool colourFile, const RasterOutputOptions& opts, int32_t tracker,
                                         std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterSingleIOProcessingTask(input, output, driver, u"ClassifyGrid", tracker, std::move(fac), opts),
      mode(m), classCount(count), ranges(r), noOtherClass(noOther), otherValue(otherVal),
      otherLabel(otherText), otherColour(otherCol), field(f), band(b), writeColourFile(colourFile)
{
    validation = TaskValidation{};
}

// Looks only at the arguments, so a refusal costs no file access. The order matters: the mode, the
// count and the pointer are checked before the ranges are read, and the first failing check gives
// the result.
uint32_t CRasterClassifyGrid::ValidateInputs() const
{
    // Only the two modes have a meaning; any other would pass the values through unclassified.
    if (mode != Numeric && mode != Classified)
        return RESULT_INVALID_ARGUMENT;
    if (classCount == 0)
        return Result::NoClasses;
    if (!ranges)
        return RESULT_NULL_ARGUMENT;
    const bool gridOutput = IsGridPath(outputPath);
    if (gridOutput && (mode == Numeric || IsGridPath(inputPath)))
        return Result::ModeUnsuited;
    // Labels are needed in Classified mode only, as Numeric output has no class table.
    if (mode == Classified)
    {
        for (uint32_t i = 0; i < classCount; ++i)
        {
            if (Trimmed(ReadLabel(ranges[i].label, kLabelLength)).empty())
                return Result::EmptyLabel;
            if (gridOutput && ranges[i].value > 65535.0f)
                return Result::AboveGridLimit;
        }
        if (!noOtherClass)
        {
            // One character past the limit is read to tell a long label from one at the limit.
            const std::u16string other = ReadLabel(otherLabel, kOtherLabelLength + 1);
            if (other.size() > kOtherLabelLength || Trimmed(other).empty())
                return Result::EmptyLabel;
        }
    }
    // CRangeIndex looks only at the range starting just below a value, so overlapping ranges have
    // to be refused before any cell is classified.
    return CheckRanges(ranges, classCount);
}

uint32_t CRasterClassifyGrid::OutputDataType() const
{
    if (mode == Classified)
    {
        // The sum is made in 64 bits so that the largest count plus one does not wrap to 0. Cells
        // hold 0 to n - 1, so 255 classes leave the byte 255 free for empty cells: 254 ranges and
        // the other class fit in UInt8, while 255 ranges and the other class take UInt32.
        const uint64_t n = uint64_t(classCount) + (noOtherClass ? 0 : 1);
        return n <= 255 ? KXRASDataTypes::UInt8 : KXRASDataTypes::UInt32;
    }
    return KXRASDataTypes::Real32;
}

// Picks an integer type that holds every class value, or Real32 where none does. Values 10 and 200
// give UInt16, -1 and 40000 give Int32 because 40000 is beyond Int16, and 1.5 gives Real32.
uint32_t CRasterClassifyGrid::GridStoredType() const
{
    std::vector<float> values;
    for (uint32_t i = 0; i < classCount; ++i)
        values.push_back(ranges[i].value);
    if (!noOtherClass)
        values.push_back(otherValue);
    double low = 0, high = 0;
    for (float v : values)
    {
        if (!std::isfinite(v) || std::trunc(v) != v)
            return KXRASDataTypes::Real32;
        low = std::min<double>(low, v);
        high = std::max<double>(high, v);
    }
    if (low >= 0)
        return high <= 65535.0        ? KXRASDataTypes::UInt16
               : high <= 4294967295.0 ? KXRASDataTypes::UInt32
                                      : KXRASDataTypes::Real32;
    if (low >= -32768.0 && high <= 32767.0)
        return KXRASDataTypes::Int16;
    if (low >= -2147483648.0 && high <= 2147483647.0)
        return KXRASDataTypes::Int32;
    return KXRASDataTypes::Real32;
}

unsigned CRasterClassifyGrid::Run()
{
    return RunProtected(
        "KXRasterAnalysis", {0.01, 0.69, 0.3},
        [&](VORT::User::CProcessTracker* tracker)
        {
            if (const uint32_t v = ValidateInputs())
                VORT_THROW(v);
            const uint64_t outputClasses = uint64_t(classCount) + (noOtherClass ? 0 : 1);
            // The count here includes the other class: 65535 ranges fit a grid, but with an other
            // class they make 65536 records and are refused.
            if (mode == Classified && IsGridPath(outputPath) && outputClasses > kGridClassLimit)
                VORT_THROW(Result::AboveGridLimit);
            const uint32_t outputType = OutputDataType();
            const uint32_t bands = OpenInputField(api, tracker, inputPath, trackerId, field, inputRasterId);
            // -1 stands for all bands. The sign is tested before the cast, which would turn a
            // negative number into a large index.
            if (band != -1 && (band < 0 || static_cast<uint32_t>(band) >= bands))
                VORT_THROW(RESULT_INVALID_BAND_INDEX);
            KX_CHECK(api->GetRasterFieldType(inputRasterId, field, &inputFieldType));
            // The cells of a Classified field are record numbers; they can only be classified to
            // Numeric output, and band 0 is the one used.
            if (inputFieldType == RasterFieldClassified)
            {
                if (mode == Classified)
                    VORT_THROW(Result::ModeUnsuited);
                if (band != 0 && band != -1)
                    VORT_THROW(RESULT_INVALID_BAND_INDEX);
            }
            else if (inputFieldType == RasterFieldImage || inputFieldType == RasterFieldImagePalette)
                VORT_THROW(kImageField);

            DescribeAndCreateOutput(outputType);
            // The colour document's name is the output raster's; it is written once the output is.
            std::u16string colourPath;
            if (mode == Numeric && writeColourFile)
            {
                // The host is asked while the output is still open, because the name is looked up
                // by its id. If it gives no name, colourPath stays empty and the document is left
                // out without failing the run.
                char16_t* name = nullptr;
                if (api->GetColourFileName(outputRasterId, &name) == 0 && name)
                {
                    colourPath = VORT::File::CFilePath(outputPath, false).GetFolder(false) + name;
                    api->FreeString(name);
                }
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40576));
                ClassifyCells(tracker);
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40577);
            if (!colourPath.empty())
                WriteClassColours(colourPath); // a document that cannot be written is not reported
            return 0u;
        });
}

// Builds the whole description before CreateRaster, which makes the output from it, and writes the
// class records afterwards, since they need the open raster.
void CRasterClassifyGrid::DescribeAndCreateOutput(uint32_t outputType)
{
    const bool classified = mode == Classified;
    const bool gridOutput = IsGridPath(outputPath);
    const bool classifiedInput = inputFieldType == RasterFieldClassified;

    FieldInfo* outField =
        DescribeOneFieldOutput(api, inputRasterId, field, outputPath, inputInfoId, outputInfoId);
    outField->optionA = 1;
    outField->fieldType = classified ? RasterFieldClassified : RasterFieldContinuous;
    uint32_t inputBands = 0;
    KX_CHECK(api->GetBandCount(inputInfoId, field, &inputBands));

    // All bands are kept only for Numeric output of a field that is not Classified, with band -1;
    // otherwise there is one band.
    outputBandCount = (band == -1 && !classified && !classifiedInput) ? inputBands : 1;
    api->SetBandCount(outputInfoId, 0, outputBandCount);

    // Only a .GRD output gets a type fitted to the class values; other numeric outputs store
    // Float32.
    const uint32_t storedNumeric =
        HasExtension(outputPath, u".GRD") ? GridStoredType() : static_cast<uint32_t>(KXRASDataTypes::Real32);
    const bool nativeMulti = HasExtension(outputPath, u".MRR");
    for (uint32_t i = 0; i < outputBandCount; ++i)
    {
        // With band -1 and one output band, as for Classified output, this takes input band 0.
        const uint32_t s = band == -1 ? i : static_cast<uint32_t>(band);
        BandInfo* in = nullptr;
        BandInfo* out = nullptr;
        KX_CHECK(api->GetBandInfo(inputInfoId, field, s, &in));
        KX_CHECK(api->GetBandInfo(outputInfoId, 0, i, &out));
        // Ranges compare one number a cell.
        if (ProcessingUtils::IsComplexDataType(in->dataType))
            VORT_THROW(ProcessingResult::ComplexCellsUnsupported);
        *out = *in;
        if (classified)
        {
            out->dataType = out->secondaryDataType = outputType;
            out->optionA = 0;
            SetRecordText(out->name, u"Index");
            out->unitCode = -1;
            out->unitState = 2;
            out->nodataState = 0; // class numbers: the host marks empty cells past the records
        }
        else
        {
            // The host stores a band in its data type; the cells reach it as Float32.
            out->dataType = out->secondaryDataType = storedNumeric;
            // The input's null value stays the output's only while no class gives it to cells,
            // which would otherwise read back as empty.
            bool taken = !noOtherClass && static_cast<double>(otherValue) == out->nodataValue;
            // For example, an input null value of -9999 together with a class value of -9999
            // switches the null value off, so that the class's cells stay readable.
            for (uint32_t k = 0; k < classCount && !taken; ++k)
                taken = static_cast<double>(ranges[k].value) == out->nodataValue;
            if (taken)
                out->nodataState = 0;
        }
        out->dataTypeState = out->secondaryDataTypeState = 2;
        out->optionB = nativeMulti ? 0 : 1;
        if (classifiedInput)
            SetRecordText(out->name, u"Band");
        out->nameState = 1;
        out->flag = 0;
        out->optionC = 0;
    }
    // The classes' values are the caller's, not cells of the input.
    KX_CHECK(ProcessingUtils::DropBandTransforms(outputInfoId, api, false));
    KX_CHECK(ProcessingUtils::ApplyFieldOptions(api, outputInfoId, 0, options.compression, 1, 1));
    // A grid has its own fixed columns, so none are added.
    if (classified && !gridOutput)
        AddClassColumns(api, outputInfoId, 0);
    KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
    KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));

    if (classified)
    {
        // Record i is class i; its class number is i + 1. The other class comes last.
        std::vector<CClassRecord> records;
        // red, green and blue repeat the low three bytes of the colour, because a grid stores them
        // in columns of their own: 0x00FF8040 gives 0x40, 0x80 and 0xFF.
        const auto add = [&](uint32_t number, std::u16string label, uint32_t colour)
        {
            CClassRecord r;
            r.value = number;
            r.label = std::move(label);
            r.colour = colour;
            r.red = static_cast<uint8_t>(colour);
            r.green = static_cast<uint8_t>(colour >> 8);
            r.blue = static_cast<uint8_t>(colour >> 16);
            records.push_back(std::move(r));
        };
        for (uint32_t i = 0; i < classCount; ++i)
            add(i + 1, ReadLabel(ranges[i].label, kLabelLength), ranges[i].colour);
        if (!noOtherClass)
            add(classCount + 1, ReadLabel(otherLabel, kOtherLabelLength), otherColour);
        WriteClassRecords(api, outputRasterId, gridOutput, records);
    }
}

// The two vectors run in parallel by record number: failures[r] is 0 when the record's cell could
// be read and the host's code otherwise.
void CRasterClassifyGrid::ReadInputClassValues(std::vector<float>& values,
                                               std::vector<int32_t>& failures) const
{
    uint32_t column = 0;
    if (api->FindClassTableColumn(inputRasterId, field, ClassTableColumnValue, &column) != 0)
        VORT_THROW(Result::IndexOutOfRange);
    uint32_t records = 0;
    KX_CHECK(api->GetClassTableRecordCount(inputRasterId, field, &records));
    values.assign(records, 0.0f);
    failures.assign(records, 0);
    for (uint32_t r = 0; r < records; ++r)
    {
        // A record that cannot be read fails the run only when a cell names it.
        VORT::Container::KXRASVariant v;
        if (const int code = ReadClassCell(api, inputRasterId, field, column, r, v))
            failures[r] = code;
        else
            v.GetFloat(values[r]);
    }
}

void CRasterClassifyGrid::ClassifyCells(VORT::User::CProcessTracker* tracker)
{
    // rule points at this local index, so it has to live until the loop has ended.
    const CRangeIndex index(ranges, classCount);
    CCellRule rule;
    rule.index = &index;
    rule.noOtherClass = noOtherClass;
    // A Classified cell holds the record's index, one less than the number in the record's value
    // column. With three ranges the cells are 0, 1 and 2, the other class is 3, and the records
    // carry 1 to 4.
    for (uint32_t i = 0; i < classCount; ++i)
        rule.classOut.push_back(mode == Classified ? static_cast<float>(i) : ranges[i].value);
    rule.otherOut = mode == Classified ? static_cast<float>(classCount) : otherValue;

    // A Classified input's cells are record numbers: each record's value is read once.
    const bool lookUp = inputFieldType == RasterFieldClassified;
    std::vector<float> recordValues;
    std::vector<int32_t> recordFailures;
    if (lookUp)
        ReadInputClassValues(recordValues, recordFailures);

    int64_t dc = 0, dr = 0;
    KX_CHECK(api->GetCellOffset(outputRasterId, 0, inputRasterId, field, &dc, &dr));
    BlockLoop::CLoop loop = FieldLoop(api, tracker, inputRasterId, field, 40698);
    // The rule below sets every cell of an output block or points the block at the input's cells,
    // so it relies on nothing the output block held before.
    loop.ruleFillsOutputs = true;
    for (uint32_t i = 0; i < outputBandCount; ++i)
    {
        BlockLoop::CInput in;
        in.rasterId = inputRasterId;
        in.field = field;
        in.band = band == -1 ? i : static_cast<uint32_t>(band);
        in.dataType = KXRASDataTypes::Real32;
        // Cells a float does not hold are read as they are and compared with the bounds exactly:
        // 64-bit integers in their type, 32-bit integers as 64-bit ones, doubles as doubles.
        uint32_t sourceType = 0;
        // Record numbers are read as Float32, without a choice of type or a transform; so is a
        // band whose type cannot be found out.
        if (!lookUp && api->GetRasterBandDataType(inputRasterId, field, in.band, &sourceType) == 0)
        {
            if (WideIntegers::IsWideIntegerType(sourceType))
                in.dataType = sourceType;
            else
            {
                // Int64 holds the full range of signed and unsigned 32-bit integers, so one exact
                // path serves both.
                if (sourceType == KXRASDataTypes::Int32 || sourceType == KXRASDataTypes::UInt32 ||
                    sourceType == KXRASDataTypes::Int32A)
                    in.dataType = KXRASDataTypes::Int64;
                else if (sourceType == KXRASDataTypes::Real64 || sourceType == KXRASDataTypes::Real64B)
                    in.dataType = KXRASDataTypes::Real64;
            }
            // Bounds are in what the cells mean (cell x scale + offset): a band with a transform
            // is read as its real values (64-bit integers too), one without keeps the exact read.
            BlockLoop::TakeTransform(in, *api, inputInfoId);
        }
        loop.inputs.push_back(in);
        BlockLoop::COutput out;
        out.rasterId = outputRasterId;
        out.band = i;
        out.dataType = KXRASDataTypes::Real32;
        out.columnOffset = dc;
        out.rowOffset = dr;
        loop.outputs.push_back(out);
    }
    try
    {
        BlockLoop::Run(
            loop,
            [&](BlockLoop::CBlockWork& w)
            {
                const size_t cells = static_cast<size_t>(w.block.width * w.block.height);
                for (size_t j = 0; j < w.inputs.size(); ++j)
                {
                    const BlockLoop::CBlock& in = w.inputs[j];
                    const BlockLoop::CBlock& out = w.outputs[j];
                    // The block's type picks the path: the exact ones write to the output's own
                    // buffer, while Float32 cells go on below and are changed in place.
                    if (in.dataType == KXRASDataTypes::Int64)
                    {
                        Classify::ClassifyExactCells(rule, in.Values<int64_t>(), in.validity, cells,
                                                     out.Values<float>(), out.validity);
                        continue;
                    }
                    if (in.dataType == KXRASDataTypes::UInt64)
                    {
                        Classify::ClassifyExactCells(rule, in.Values<uint64_t>(), in.validity, cells,
                                                     out.Values<float>(), out.validity);
                        continue;
                    }
                    if (in.dataType == KXRASDataTypes::Real64)
                    {
                        Classify::ClassifyExactCells(rule, in.Values<double>(), in.validity, cells,
                                                     out.Values<float>(), out.validity);
                        continue;
                    }
                    float* values = w.inputs[j].Values<float>();
                    uint8_t* validity = w.inputs[j].validity;
                    if (lookUp)
                        for (size_t c = 0; c < cells; ++c)
                        {
                            if (!validity[c])
                                continue;
                            // trunc drops a fraction, so 2.7 names record 2. The condition below
                            // is written negated so that NaN, which fails both comparisons, is
                            // refused as well.
                            const double record = std::trunc(static_cast<double>(values[c]));
                            if (!(record >= 0 && record < static_cast<double>(recordValues.size())))
                                VORT_THROW(HostResult::ClassTableInvalid);
                            const size_t r = static_cast<size_t>(record);
                            if (recordFailures[r])
                                VORT_THROW(static_cast<uint32_t>(recordFailures[r]));
                            // From here on the cell holds its record's value and is matched
                            // against the ranges like any other.
                            values[c] = recordValues[r];
                        }
                    Classify::ClassifyCells(rule, values, validity, cells);
                    // The cells are classified in place and written from there.
                    w.outputs[j].data = values;
                    // The validity has to move with the data, as ClassifyCells may have emptied
                    // cells in it.
                    w.outputs[j].validity = validity;
                }
            });
    }
    catch (const std::bad_alloc&)
    {
        VORT_THROW(RESULT_OUT_OF_MEMORY);
    }
}

// Writes one point per class at the value its cells carry, not at the range's bounds, with the top
// byte of the colour set to 0xFF. Any document already at the path is deleted first.
bool CRasterClassifyGrid::WriteClassColours(const std::u16string& path) const
{
    if (classCount == 0 || path.empty())
        return false;
    ::unlink(VORT::File::ToNativePath(path).c_str());
    VORT::Colour::TransformInfo info;
    info.userDefinedMapping = true;
    auto& mapping = info.customMapping;
    mapping.rgbInterpolation = true;
    mapping.valueKind = 0;
    for (uint32_t i = 0; i < classCount; ++i)
        mapping.points.push_back({static_cast<double>(ranges[i].value), ranges[i].colour | 0xFF000000u});
    if (!noOtherClass)
        mapping.points.push_back({static_cast<double>(otherValue), otherColour | 0xFF000000u});
    // A single point has no second one to interpolate towards.
    mapping.interpolate = mapping.points.size() != 1;
    // The sort is stable, so points of equal value keep the order of the ranges, with the other
    // class last.
    std::stable_sort(mapping.points.begin(), mapping.points.end(),
                     [](const auto& a, const auto& b) { return a.value < b.value; });
    return VORT::Colour::ColourSerializer::SerializeColourInfo(path, "Transform1", info).succeeded;
}
