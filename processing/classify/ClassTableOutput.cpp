#include "processing/classify/ClassTableOutput.h"

#include "processing/run/ProcessingUtils.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

namespace Classify
{

bool HasExtension(const char16_t* path, const char16_t* extension)
{
    if (!path)
        return false;
    const std::u16string ext = VORT::File::GetFileExtension(path);
    return VORT::StringUtils::CompareNoCase(ext, extension) == 0;
}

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
            cell(1, r, label.data(), 82, label.size());
            const uint8_t rgb[4] = {static_cast<uint8_t>(rec.colour), static_cast<uint8_t>(rec.colour >> 8),
                                    static_cast<uint8_t>(rec.colour >> 16),
                                    static_cast<uint8_t>(rec.colour >> 24)};
            cell(2, r, rgb, 109, sizeof rgb);
        }
    }
}

} // namespace Classify
