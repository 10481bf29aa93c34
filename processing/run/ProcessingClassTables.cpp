// Copying class-table definitions and records between rasters.
#include "processing/run/ProcessingUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "coordsys/CoordSysDef.h"
#include "host/utility/RasterUtility.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

using VORT::System::CVORTException;

namespace ProcessingUtils
{

// ---- class tables -------------------------------------------------------------------------------

int CopyFieldTableDefinitionForDriver(const RasterOpsPtr& api, uint32_t sourceInfoId,
                                      uint32_t destinationInfoId, const char16_t* driver,
                                      uint32_t sourceField, uint32_t destinationField)
{
    // A target of this driver gets no definition here and the call still succeeds.
    // CopyFieldTableRecordsForDriver then writes to fixed column numbers when the source driver is
    // KX_MRR, so it does not follow the source's column order there. A null driver takes the
    // ordinary copy.
    if (driver && std::u16string_view(driver) == u"KX_Relievo_GRC")
        return 0;
    return CopyFieldTableDefinition(api, sourceInfoId, destinationInfoId, sourceField, destinationField);
}

// Copies every record cell by cell, either column for column or, for one pair of drivers, remapped
// by column kind onto fixed destination columns. It stops at the first failure, and what was
// written before that stays in the destination.
int CopyFieldTableRecordsForDriver(const RasterOpsPtr& api, uint32_t sourceRasterId,
                                   uint32_t destinationRasterId, uint32_t sourceInfoId, uint32_t,
                                   const char16_t* driver, uint32_t sourceField, uint32_t destinationField)
{
    uint32_t columns = 0, records = 0;
    if (api->GetClassTableColumnCount(sourceRasterId, sourceField, &columns) != 0 ||
        api->GetClassTableRecordCount(sourceRasterId, sourceField, &records) != 0)
        return RESULT_CLASS_TABLE_READ_FAILED;
    // The record count is set before any cell is written; a source with no records ends here with
    // success.
    if (api->SetClassTableRecordCount(destinationRasterId, destinationField, records) != 0)
        return RESULT_CLASS_TABLE_WRITE_FAILED;
    RasterInfo* info = nullptr;
    if (api->GetRasterInfo(sourceInfoId, &info) != 0 || !info)
        return RESULT_CLASS_TABLE_READ_FAILED;
    // Remapping needs both ends to match: a KX_Relievo_GRC target and a KX_MRR source. Any other
    // pair is copied column for column. strnlen bounds the name in case it fills its array without
    // a terminator.
    const bool convert =
        driver && std::u16string_view(driver) == u"KX_Relievo_GRC" &&
        std::string_view(info->driverName, strnlen(info->driverName, kDriverNameLength)) == "KX_MRR";
    for (uint32_t r = 0; r < records; ++r)
    {
        for (uint32_t c = 0; c < columns; ++c)
        {
            // Stays 0 without conversion, where nothing looks at it.
            uint32_t kind = 0;
            if (convert && api->GetClassTableColumnKind(sourceRasterId, sourceField, c, &kind) != 0)
                return RESULT_CLASS_TABLE_READ_FAILED;
            void* value = nullptr;
            uint32_t type = 0, size = 0;
            if (api->ReadClassTableCell(sourceRasterId, sourceField, c, r, &value, &type, &size) != 0)
                return RESULT_CLASS_TABLE_READ_FAILED;
            // Holds the first failure instead of returning at once, so that the cell's buffer is
            // still freed below.
            uint32_t result = 0;
            // Does nothing once a failure is recorded, so a packed colour whose red write fails
            // skips green and blue and keeps the first code.
            auto write = [&](uint32_t column, const void* v, uint32_t t, uint32_t s)
            {
                if (result == 0 &&
                    api->WriteClassTableCell(destinationRasterId, destinationField, column, r, v, t, s) != 0)
                    result = RESULT_CLASS_TABLE_WRITE_FAILED;
            };
            if (!convert)
                write(c, value, type, size);
            else
            {
                const auto* bytes = static_cast<const uint8_t*>(value);
                switch (kind)
                {
                // Values go to column 0 and other data to column 1, whatever their source
                // position. Only type codes 30 to 39 are accepted; another type fails the whole
                // copy.
                case ClassTableColumnValue:
                case ClassTableColumnOtherData:
                    if (type >= 30 && type <= 39)
                        write(kind == ClassTableColumnValue ? 0 : 1, value, type, size);
                    else
                        result = RESULT_CLASS_TABLE_WRITE_FAILED;
                    break;
                case ClassTableColumnPackedColour:
                {
                    // Three bytes are read below, so a shorter cell is refused along with every
                    // type other than 109 to 112.
                    if (type < 100 || size < 3 || !(type == 109 || type == 110 || type == 111 || type == 112))
                    {
                        result = RESULT_CLASS_TABLE_WRITE_FAILED;
                        break;
                    }
                    // Types 109 and 110 hold red first, 111 and 112 blue first. Bytes 10, 20, 30
                    // give red 10 and blue 30 under type 109, but red 30 and blue 10 under type
                    // 111; green is 20 either way.
                    const bool rgbOrder = type == 109 || type == 110;
                    const uint8_t red = rgbOrder ? bytes[0] : bytes[2];
                    const uint8_t green = bytes[1];
                    const uint8_t blue = rgbOrder ? bytes[2] : bytes[0];
                    // One packed cell becomes three one-byte cells in columns 2, 3 and 4, each
                    // with its own type code.
                    write(2, &red, 100, 1);
                    write(3, &green, 101, 1);
                    write(4, &blue, 102, 1);
                    break;
                }
                case ClassTableColumnLabel:
                {
                    if (type != 80 && type != 82)
                    {
                        result = RESULT_CLASS_TABLE_WRITE_FAILED;
                        break;
                    }
                    // The text ends at its first zero byte or at the end of the host's buffer,
                    // whichever comes first; the copy gets its own terminator.
                    const size_t length = value ? strnlen(static_cast<const char*>(value), size) : 0;
                    std::string text(static_cast<const char*>(value), length);
                    // The size counts the terminator: "abc" in a 10-byte buffer is written with
                    // size 4, and a null value as an empty string with size 1.
                    write(6, text.c_str(), type, static_cast<uint32_t>(length + 1));
                    break;
                }
                case ClassTableColumnRed:
                case ClassTableColumnGreen:
                case ClassTableColumnBlue:
                    // The column is worked out from the kind, which relies on red, green and blue
                    // being consecutive enumerators: green is 1 + 2 = column 3.
                    if ((type >= 100 && type <= 104) || (type >= 113 && type <= 121))
                        write(kind - ClassTableColumnRed + 2, value, type, size);
                    else
                        result = RESULT_CLASS_TABLE_WRITE_FAILED;
                    break;
                // A column of any other kind is left out without failing the copy; its buffer is
                // still freed.
                default:
                    break;
                }
            }
            // A failed release is reported only when the cell itself succeeded, so it never hides
            // an earlier error.
            if (api->FreeBuffer(value) != 0 && result == 0)
                result = ProcessingResult::ClassTableBufferRelease;
            if (result != 0)
                return static_cast<int>(result);
        }
    }
    return 0;
}

} // namespace ProcessingUtils

// Replaces the destination field's class table name and columns with the source's. A refused reset
// or column returns the host's own code, with the destination possibly part-built.
int CopyFieldTableDefinition(RasterOpsPtr api, uint32_t sourceInfoId, uint32_t destinationInfoId,
                             uint32_t sourceField, uint32_t destinationField)
{
    FieldInfo* src = nullptr;
    FieldInfo* dst = nullptr;
    if (api->GetFieldInfo(sourceInfoId, sourceField, &src) != 0 ||
        api->GetFieldInfo(destinationInfoId, destinationField, &dst) != 0)
        return RESULT_FIELD_INFO_FAILED;
    // Copy the source definitions first: when both ids name one description, adding columns
    // changes the record being read.
    const uint32_t n = std::min<uint32_t>(src->classTableColumnCount, kMaxClassTableColumns);
    // The count was capped at kMaxClassTableColumns, so a larger stored count does not widen this
    // copy.
    std::vector<ClassTableColumnDef> columns(src->classTableColumns, src->classTableColumns + n);
    std::vector<char16_t> name(std::begin(src->classTableName), std::end(src->classTableName));
    // A definition the host refuses in part fails the copy: the output would lose columns.
    if (const int r = api->ResetClassTable(destinationInfoId, destinationField))
        return r;
    std::copy(name.begin(), name.end(), dst->classTableName);
    // Columns are added in source order, because CopyFieldTableRecords writes each cell to the
    // same column index it was read from.
    for (const auto& column : columns)
        if (const int r = api->AddClassTableColumn(destinationInfoId, destinationField, column.kind,
                                                   column.name, column.dataType, 0))
            return r;
    return 0;
}

// Copies cells by equal row and column index, so the destination's columns must already match.
// After a failed write, recordCount still holds the source's count, not the number of records
// copied.
int CopyFieldTableRecords(RasterOpsPtr api, uint32_t sourceRasterId, uint32_t destinationRasterId,
                          uint32_t sourceField, uint32_t destinationField, uint32_t* recordCount)
{
    *recordCount = 0;
    uint32_t columns = 0, destinationColumns = 0;
    if (api->GetClassTableColumnCount(sourceRasterId, sourceField, &columns) != 0 ||
        api->GetClassTableColumnCount(destinationRasterId, destinationField, &destinationColumns) != 0 ||
        api->GetClassTableRecordCount(sourceRasterId, sourceField, recordCount) != 0)
        return RESULT_CLASS_TABLE_READ_FAILED;
    if (api->SetClassTableRecordCount(destinationRasterId, destinationField, *recordCount) != 0)
        return RESULT_CLASS_TABLE_WRITE_FAILED;
    for (uint32_t r = 0; r < *recordCount; ++r)
        for (uint32_t c = 0; c < columns; ++c)
        {
            void* value = nullptr;
            uint32_t type = 0, size = 0;
            if (api->ReadClassTableCell(sourceRasterId, sourceField, c, r, &value, &type, &size) != 0)
                return RESULT_CLASS_TABLE_READ_FAILED;
            // The result is kept until the buffer is freed, so a failed write does not leak it.
            const int w =
                api->WriteClassTableCell(destinationRasterId, destinationField, c, r, value, type, size);
            api->FreeBuffer(value);
            if (w != 0)
                return RESULT_CLASS_TABLE_WRITE_FAILED;
        }
    return 0;
}
