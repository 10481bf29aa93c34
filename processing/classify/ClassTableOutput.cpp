/*
 * Prepares both sides of a classification run: opens the input field, sets up a block loop over
 * it, derives the output's description from the input's, and writes the class table. A caller
 * describes the output, adds the class columns to the description unless the output is a grid,
 * creates the raster and only then writes the records, because columns are added to a description
 * but cells are written to an open raster. Functions using KX_CHECK throw a failed host call,
 * while ReadClassCell returns its code.
 */
#include "processing/classify/ClassTableOutput.h"

#include <algorithm>

#include "host/utility/RasterUtility.h"
#include "processing/classify/ClassRanges.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/run/RasterTasks.h"
#include "vort/user/ProcessStepScope.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

namespace Classify
{

// rasterId is filled before the field index is checked, so after a bad index the raster is still
// open and the caller has the id to close it with.
uint32_t OpenInputField(const std::shared_ptr<IRasterOps>& api, VORT::User::CProcessTracker* tracker,
                        const char16_t* path, int32_t trackerId, uint32_t field, uint32_t& rasterId)
{
    {
        ProcessStepScope scope(tracker, FormatResourceMessage(40520, std::u16string(path)));
        KX_CHECK(ProcessingUtils::OpenRaster(path, api, &rasterId, trackerId, 1));
        RunFrame::CompletePhase(tracker);
    }
    uint32_t fields = 0, bands = 0;
    KX_CHECK(api->GetRasterFieldCount(rasterId, &fields));
    if (field >= fields)
        VORT_THROW(RESULT_INVALID_FIELD_INDEX);
    KX_CHECK(api->GetRasterBandCount(rasterId, field, &bands));
    return bands;
}

// The loop comes back without inputs and outputs, which the caller has to add before running it.
BlockLoop::CLoop FieldLoop(const std::shared_ptr<IRasterOps>& api, VORT::User::CProcessTracker* tracker,
                           uint32_t rasterId, uint32_t field, int32_t percentMessage)
{
    BlockLoop::CLoop loop;
    loop.api = api;
    loop.tracker = tracker;
    KX_CHECK(api->GridCellToCell(rasterId, field, 0, 0, 0, &loop.firstColumn, &loop.firstRow));
    KX_CHECK(api->GetRasterSize(rasterId, field, 0, &loop.columns, &loop.rows));
    loop.percentMessage = percentMessage;
    return loop;
}

// Whole records are copied from the input and then corrected, so each change must come after its
// copy or it would be lost. Both ids are set as soon as their descriptions exist, so the caller
// can release them even when a later call throws.
FieldInfo* DescribeOneFieldOutput(const std::shared_ptr<IRasterOps>& api, uint32_t inputRasterId,
                                  uint32_t field, const char16_t* outputPath, uint32_t& inputInfoId,
                                  uint32_t& outputInfoId)
{
    KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId, 0));
    RasterInfo* inRaster = nullptr;
    FieldInfo* inField = nullptr;
    KX_CHECK(api->GetRasterInfo(inputInfoId, &inRaster));
    KX_CHECK(api->GetFieldInfo(inputInfoId, field, &inField));
    KX_CHECK(api->CreateEmptyRasterInfo(&outputInfoId));
    RasterInfo* outRaster = nullptr;
    KX_CHECK(api->GetRasterInfo(outputInfoId, &outRaster));
    *outRaster = *inRaster;
    ProcessingUtils::SetRasterTitleFromPath(outRaster, outputPath);
    outRaster->titleState = 2;
    api->SetFieldCount(outputInfoId, 1); // a failure shows in the field's record below
    FieldInfo* outField = nullptr;
    KX_CHECK(api->GetFieldInfo(outputInfoId, 0, &outField));
    *outField = *inField;
    // The output's classes are its own: a copied class table never describes them.
    outField->classTableColumnCount = 0;
    const std::u16string name = Trimmed(ReadLabel(inField->name, kRasterTextLength));
    SetRecordText(outField->name, name.empty() ? u"Field1" : name);
    outField->nameState = 2;
    return outField;
}

bool HasExtension(const char16_t* path, const char16_t* extension)
{
    if (!path)
        return false;
    const std::u16string ext = VORT::File::GetFileExtension(path);
    return VORT::StringUtils::CompareNoCase(ext, extension) == 0;
}

// The buffer must hold kRasterTextLength characters. Filling it with zeros first ends the text and
// clears what a longer earlier name left; one place is kept for the terminator.
void SetRecordText(char16_t* to, const std::u16string& text)
{
    const size_t n = std::min(text.size(), kRasterTextLength - 1);
    std::fill_n(to, kRasterTextLength, u'\0');
    std::copy_n(text.data(), n, to);
}

// The code is returned, not thrown, so that a caller can put off the failure of one record until
// it matters.
int ReadClassCell(const std::shared_ptr<IRasterOps>& api, uint32_t rasterId, uint32_t field, uint32_t column,
                  uint32_t record, VORT::Container::KXRASVariant& value)
{
    void* bytes = nullptr;
    uint32_t type = 0, size = 0;
    if (const int code = api->ReadClassTableCell(rasterId, field, column, record, &bytes, &type, &size))
        return code;
    value.SetType(static_cast<int32_t>(type), size);
    value.SetBytes(bytes, size);
    api->FreeBuffer(bytes); // a host buffer of its own; the value is already copied
    return 0;
}

// The order added here sets the column numbers 0, 1 and 2 that WriteClassRecords uses for outputs
// other than a grid.
void AddClassColumns(const std::shared_ptr<IRasterOps>& api, uint32_t infoId, uint32_t field)
{
    // Their answers are not needed: a description that cannot take them fails its creation.
    api->AddClassTableColumn(infoId, field, ClassTableColumnValue, u"Value", KXRASDataTypes::UInt32, 0);
    api->AddClassTableColumn(infoId, field, ClassTableColumnLabel, u"Label", 82, 0);
    api->AddClassTableColumn(infoId, field, ClassTableColumnPackedColour, u"RGB", 109, 0);
}

void WriteClassRecords(const std::shared_ptr<IRasterOps>& api, uint32_t rasterId, bool grid,
                       const std::vector<CClassRecord>& records)
{
    // The count comes first, so that the records exist when their cells are written.
    KX_CHECK(api->SetClassTableRecordCount(rasterId, 0, static_cast<uint32_t>(records.size())));
    const auto cell = [&](uint32_t column, uint32_t record, const void* bytes, uint32_t type, size_t size)
    {
        KX_CHECK(
            api->WriteClassTableCell(rasterId, 0, column, record, bytes, type, static_cast<uint32_t>(size)));
    };
    for (uint32_t r = 0; r < records.size(); ++r)
    {
        const CClassRecord& rec = records[r];
        const std::string label = VORT::StringUtils::WideToUtf8(rec.label);
        cell(0, r, &rec.value, KXRASDataTypes::UInt32, sizeof rec.value);
        if (grid)
        {
            const uint8_t zero = 0;
            cell(1, r, &zero, KXRASDataTypes::UInt8, 1);
            cell(2, r, &rec.red, 100, 1);
            cell(3, r, &rec.green, 101, 1);
            cell(4, r, &rec.blue, 102, 1);
            cell(5, r, &zero, KXRASDataTypes::UInt8, 1);
            cell(6, r, label.data(), 80, label.size());
        }
        else
        {
            // The size is the label's length in UTF-8 bytes without a terminator, which can exceed
            // its number of characters.
            cell(1, r, label.data(), 82, label.size());
            // Shifts fix the byte order as red, green, blue, top byte on every machine: 0x00FF8040
            // is written as 40, 80, FF, 00.
            const uint8_t rgb[4] = {static_cast<uint8_t>(rec.colour), static_cast<uint8_t>(rec.colour >> 8),
                                    static_cast<uint8_t>(rec.colour >> 16),
                                    static_cast<uint8_t>(rec.colour >> 24)};
            cell(2, r, rgb, 109, sizeof rgb);
        }
    }
}

} // namespace Classify
