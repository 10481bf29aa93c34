/*
 * Rewrites the cells of a classified field through two lookups: a class table record leads to its
 * source value, and the source value to a new class number counted from 0. The caller's entries
 * are checked and turned into maps first; the output and its class table are then created, and
 * last a block loop replaces the cells. The maps and the list of introducing entries must be
 * complete before the output is created, because the class records and the cells both take their
 * numbers from them.
 */
#include "processing/classify/KXRasterReclassifyGrid.h"

#include <algorithm>

#include "host/utility/RasterUtility.h"
#include "processing/classify/ClassRanges.h"
#include "processing/classify/ClassTableOutput.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/container/KXRASVariant.h"
#include "vort/user/ProcessStepScope.h"

using namespace Classify;

namespace
{
// Decides both whether the input's stored type may be kept for class numbers and which class table
// column can supply source values.
bool IsIndexType(uint32_t type)
{
    return type == KXRASDataTypes::UInt8 || type == KXRASDataTypes::UInt16 || type == KXRASDataTypes::UInt32;
}
} // namespace

// The entries are kept as a pointer, not copied, so the caller's array must stay alive and
// unchanged until the run ends.
CRasterReclassifyGrid::CRasterReclassifyGrid(const char16_t* input, uint32_t count, const ReclassifyEntry* e,
                                             const char16_t* output, uint32_t f, const char16_t* driver,
                                             const RasterOutputOptions& opts, int32_t tracker,
                                             std::shared_ptr<IRasterOpsFactory> fac)
    : CRasterSingleIOProcessingTask(input, output, driver, u"ReClassifyGrid", tracker, std::move(fac), opts),
      entryCount(count), entries(e), field(f)
{
    validation = TaskValidation{};
}

uint32_t CRasterReclassifyGrid::ValidateInputs() const
{
    // Tested before the pointer, so a null array with a count of 0 reports missing classes, not a
    // null argument.
    if (entryCount == 0)
        return Result::NoClasses;
    if (!entries)
        return RESULT_NULL_ARGUMENT;
    const bool gridOutput = IsGridPath(outputPath);
    for (uint32_t i = 0; i < entryCount; ++i)
    {
        if (ReadLabel(entries[i].sourceLabel, kLabelLength).empty())
            return Result::EmptyLabel;
        // Stricter than the source label test: a new label must still have text after trimming,
        // since it is written to the output's class table.
        if (Trimmed(ReadLabel(entries[i].newLabel, kLabelLength)).empty())
            return Result::EmptyLabel;
        if (gridOutput && entries[i].newValue > kGridClassLimit)
            return Result::AboveGridLimit;
    }
    return 0;
}

// Numbers the new classes in order of first appearance. Three entries with new values 7, 3 and 7
// give 7 the number 0 and 3 the number 1, and the list of introducing entries becomes 0, 1.
void CRasterReclassifyGrid::BuildMaps()
{
    for (uint32_t i = 0; i < entryCount; ++i)
    {
        const ReclassifyEntry& e = entries[i];
        if (sourceMap.count(e.sourceValue))
            VORT_THROW(Result::DuplicateSource);
        if (e.excluded)
            continue;
        sourceMap.emplace(e.sourceValue, e.newValue);
        if (!newClassMap.count(e.newValue))
        {
            // Class numbers are 16-bit in the class tables that read them back.
            if (newClassMap.size() >= kGridClassLimit)
                VORT_THROW(Result::AboveGridLimit);
            newClassMap.emplace(e.newValue, static_cast<uint32_t>(newClassMap.size()));
            // Position k of this list is the entry that describes class k.
            newClassEntries.push_back(i);
        }
    }
}

unsigned CRasterReclassifyGrid::Run()
{
    return RunProtected(
        "KXRasterAnalysis", {0.1, 0.1, 0.75, 0.05},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            if (const uint32_t v = ValidateInputs())
                return v; // the caller's entries are refused before anything is opened
            // Sized by the largest new value, excluded entries included: 12 and 300 give UInt16,
            // 12 and 70000 give UInt32. The UInt8 test below keeps a later 300 from narrowing a
            // UInt32 already chosen.
            uint32_t dataType = KXRASDataTypes::UInt8;
            for (uint32_t i = 0; i < entryCount; ++i)
                if (entries[i].newValue > 65535)
                    dataType = KXRASDataTypes::UInt32;
                else if (entries[i].newValue > 255 && dataType == KXRASDataTypes::UInt8)
                    dataType = KXRASDataTypes::UInt16;
            // Has to precede the next check, which needs the number of distinct classes.
            BuildMaps();
            // The cells hold class numbers from 0: a Byte band that 256 classes fill would leave no
            // number past them for its empty cells.
            if (dataType == KXRASDataTypes::UInt8 && newClassMap.size() > 255)
                dataType = KXRASDataTypes::UInt16;
            OpenInputField(api, tracker, inputPath, trackerId, field, inputRasterId);
            int32_t type = -1;
            KX_CHECK(api->GetRasterFieldType(inputRasterId, field, &type));
            // The cells are later used as record numbers of the class table, which only a
            // classified field provides.
            if (type != RasterFieldClassified)
                VORT_THROW(Result::ModeUnsuited);
            {
                ProcessStepScope scope(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
                DescribeAndCreateOutput(dataType);
                RunFrame::CompletePhase(tracker);
            }
            {
                ProcessStepScope scope(tracker, RasterGetProgressMsg(40576));
                ReclassifyCells(tracker);
                RunFrame::CompletePhase(tracker);
            }
            RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40577);
            return 0;
        });
}

void CRasterReclassifyGrid::DescribeAndCreateOutput(uint32_t dataType)
{
    const bool gridOutput = IsGridPath(outputPath);
    DescribeOneFieldOutput(api, inputRasterId, field, outputPath, inputInfoId, outputInfoId);
    BandInfo* inBand = nullptr;
    KX_CHECK(api->GetBandInfo(inputInfoId, field, 0, &inBand));
    api->SetBandCount(outputInfoId, 0, 1);
    // The output band starts as a copy of the input band, so the copy must come before the
    // settings that override parts of it.
    BandInfo* outBand = nullptr;
    KX_CHECK(api->GetBandInfo(outputInfoId, 0, 0, &outBand));
    *outBand = *inBand;
    KX_CHECK(ProcessingUtils::ApplyFieldOptions(api, outputInfoId, 0, options.compression, 1, 1));
    if (HasExtension(outputPath, u".MRR"))
        outBand->optionB = 0;
    outBand->optionC = 0;
    outBand->flag = 0;
    outBand->nodataState = 0; // class numbers: the host marks empty cells past the records
    // A stored type of the input wider than the new values need is kept (a grid keeps at most two
    // bytes), as long as it holds class numbers.
    const uint32_t inputBytes = api->GetDataTypeBytes(inBand->secondaryDataType);
    // With new values up to 200, a UInt16 input keeps UInt16 instead of UInt8. A UInt32 input is
    // kept too, except for a grid, where the output stays UInt8.
    if (api->GetDataTypeBytes(dataType) < inputBytes && IsIndexType(inBand->secondaryDataType) &&
        (!gridOutput || inputBytes <= api->GetDataTypeBytes(KXRASDataTypes::UInt16)))
        dataType = inBand->secondaryDataType;
    outBand->dataType = outBand->secondaryDataType = dataType;
    outBand->dataTypeState = outBand->secondaryDataTypeState = 2;
    if (!gridOutput)
    {
        // The columns belong to the description, so they are set before the raster is created from
        // it; the records follow once it exists.
        KX_CHECK(api->ResetClassTable(outputInfoId, 0));
        AddClassColumns(api, outputInfoId, 0);
    }
    KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
    KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));

    std::vector<CClassRecord> records;
    // Records are appended in class number order, so record k describes the cells holding k. Where
    // several entries share a new value, the first one supplies the label and colour.
    for (uint32_t e : newClassEntries)
    {
        CClassRecord r;
        r.value = entries[e].newValue;
        r.label = ReadLabel(entries[e].newLabel, kLabelLength);
        r.colour = entries[e].colour;
        r.red = entries[e].red;
        r.green = entries[e].green;
        r.blue = entries[e].blue;
        records.push_back(std::move(r));
    }
    WriteClassRecords(api, outputRasterId, gridOutput, records);
}

// Fills one slot per record: a class number, -1 where no entry names the source value, or -2 where
// the record can't be read. The signed 64-bit type leaves room for these marks beside any 32-bit
// class number.
std::vector<int64_t> CRasterReclassifyGrid::RecordClasses(bool& noValueColumn) const
{
    std::vector<int64_t> classes;
    uint32_t columns = 0, column = 0;
    KX_CHECK(api->GetClassTableColumnCount(inputRasterId, field, &columns));
    noValueColumn = true;
    // Stops at the first column of an unsigned integer type; a column whose type can't be queried
    // is passed over.
    for (uint32_t c = 0; c < columns && noValueColumn; ++c)
    {
        uint32_t type = 0;
        if (api->GetClassTableColumnType(inputRasterId, field, c, &type) == 0 && IsIndexType(type))
        {
            column = c;
            noValueColumn = false;
        }
    }
    // The empty result is no failure yet: the run stops only when a cell with a value needs the
    // table, so a field of empty cells still passes.
    if (noValueColumn)
        return classes;
    uint32_t records = 0;
    KX_CHECK(api->GetClassTableRecordCount(inputRasterId, field, &records));
    constexpr int64_t kUnreadable = -2;
    classes.assign(records, -1);
    for (uint32_t r = 0; r < records; ++r)
    {
        VORT::Container::KXRASVariant v;
        if (ReadClassCell(api, inputRasterId, field, column, r, v) != 0)
        {
            // Marked rather than thrown, so an unreadable record that no cell refers to does not
            // stop the run.
            classes[r] = kUnreadable;
            continue;
        }
        uint32_t value = 0;
        v.GetUInt32(value);
        // The second lookup can't miss, because each mapped source value had its new value
        // numbered when the maps were built.
        if (const auto s = sourceMap.find(value); s != sourceMap.end())
            classes[r] = newClassMap.at(s->second);
    }
    return classes;
}

void CRasterReclassifyGrid::ReclassifyCells(VORT::User::CProcessTracker* tracker)
{
    // Each record's new class is found once; the cells only look it up.
    bool noValueColumn = false;
    const std::vector<int64_t> classes = RecordClasses(noValueColumn);

    int64_t dc = 0, dr = 0;
    KX_CHECK(api->GetCellOffset(outputRasterId, 0, inputRasterId, field, &dc, &dr));
    BlockLoop::CLoop loop = FieldLoop(api, tracker, inputRasterId, field, 40698);
    loop.ruleFillsOutputs = true;
    BlockLoop::CInput in;
    in.rasterId = inputRasterId;
    in.field = field;
    // Input and output both use UInt32, which lets the rule rewrite the input buffer in place and
    // hand it over as the output.
    in.dataType = KXRASDataTypes::UInt32;
    loop.inputs.push_back(in);
    BlockLoop::COutput out;
    out.rasterId = outputRasterId;
    out.dataType = KXRASDataTypes::UInt32;
    out.columnOffset = dc;
    out.rowOffset = dr;
    loop.outputs.push_back(out);
    try
    {
        BlockLoop::Run(loop,
                       [&](BlockLoop::CBlockWork& w)
                       {
                           const size_t cells = static_cast<size_t>(w.block.width * w.block.height);
                           uint32_t* values = w.inputs[0].Values<uint32_t>();
                           uint8_t* validity = w.inputs[0].validity;
                           for (size_t c = 0; c < cells; ++c)
                           {
                               if (!validity[c])
                                   continue;
                               // A cell names a record; one without a readable value fails the run.
                               if (noValueColumn || values[c] >= classes.size() || classes[values[c]] < -1)
                                   VORT_THROW(Result::IndexOutOfRange);
                               // With classes 1, -1, 0, a cell 0 becomes 1, a cell 1 becomes
                               // empty, a cell 2 becomes 0 and a cell 3 fails the run. Since 0 is
                               // a real class number, only the validity tells an empty cell from
                               // class 0.
                               const int64_t k = classes[values[c]];
                               values[c] = k < 0 ? 0 : static_cast<uint32_t>(k);
                               validity[c] = k < 0 ? 0 : 1;
                           }
                           // The output takes over the input's buffers, so no second block is
                           // allocated or copied here.
                           w.outputs[0].data = values;
                           w.outputs[0].validity = validity;
                       });
    }
    catch (const std::bad_alloc&)
    {
        VORT_THROW(RESULT_OUT_OF_MEMORY);
    }
}
