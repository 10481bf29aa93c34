// Class tables of open rasters.
#include "host/rasterops/GdalRasterOps.h"

namespace KXHost::Ops
{

// The count is the exclusive upper limit for the column index taken by the other class table
// calls. On any failure *count keeps its old value.
int CGdalRasterOps::GetClassTableColumnCount(uint32_t rasterId, uint32_t field, uint32_t* count)
{
    if (!count)
        return HostResult::NullArgument;
    // FieldScope resolves both ids and leaves its outcome in rc, so s.field may only be used once
    // rc has been found to be zero.
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    *count = uint32_t(s.field->classTable.columns.size());
    return 0;
}

// This is the type declared for the column. Single cells can hold another type, which
// ReadClassTableCell reports.
int CGdalRasterOps::GetClassTableColumnType(uint32_t rasterId, uint32_t field, uint32_t column,
                                            uint32_t* type)
{
    if (!type)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    if (column >= s.field->classTable.columns.size())
        return HostResult::ClassTableInvalid;
    *type = s.field->classTable.columns[column].dataType;
    return 0;
}

// The kind returned here is the value that FindClassTableColumn searches for.
int CGdalRasterOps::GetClassTableColumnKind(uint32_t rasterId, uint32_t field, uint32_t column,
                                            uint32_t* kind)
{
    if (!kind)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    if (column >= s.field->classTable.columns.size())
        return HostResult::ClassTableInvalid;
    *kind = s.field->classTable.columns[column].kind;
    return 0;
}

// Valid record indexes run from 0 to one below this count, which SetClassTableRecordCount changes.
int CGdalRasterOps::GetClassTableRecordCount(uint32_t rasterId, uint32_t field, uint32_t* count)
{
    if (!count)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    *count = uint32_t(s.field->classTable.records.size());
    return 0;
}

// Hands out a copy of the cell in a block from H().Allocate, so later writes to the cell do not
// alter it. The outputs are set together at the end, and a failed call leaves all three untouched.
// An empty cell reports its column's type, because a new cell has never been given one.
int CGdalRasterOps::ReadClassTableCell(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record,
                                       void** value, uint32_t* type, uint32_t* size)
{
    if (!value || !type || !size)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    const ClassTable& t = s.field->classTable;
    if (column >= t.columns.size() || record >= t.records.size())
        return HostResult::ClassTableInvalid;
    const ClassTableCell& cell = t.records[record][column];
    // An empty cell asks for zero bytes, and a null answer counts as out of memory for it too.
    void* out = H().Allocate(cell.bytes.size());
    if (!out)
        return HostResult::OutOfMemory;
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!cell.bytes.empty())
        std::memcpy(out, cell.bytes.data(), cell.bytes.size());
    *value = out;
    *type = cell.bytes.empty() ? t.columns[column].dataType : cell.type;
    *size = uint32_t(cell.bytes.size());
    return 0;
}

// Rows are added or dropped at the end and the others keep their cells. Going from 2 to 5 records
// in a table of 3 columns keeps rows 0 and 1 and appends three rows of 3 empty cells.
int CGdalRasterOps::SetClassTableRecordCount(uint32_t rasterId, uint32_t field, uint32_t count)
{
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    if (!s.raster->writable)
        return HostResult::ReadOnly;
    // The limit of 16,777,216 records is itself allowed. Testing it before the resize leaves the
    // table as it was on refusal.
    if (count > (1u << 24))
        return HostResult::ClassTableInvalid;
    ClassTable& t = s.field->classTable;
    t.records.resize(count, std::vector<ClassTableCell>(t.columns.size()));
    s.field->classTableDirty = true;
    return 0;
}

// Writes into an existing row only, so SetClassTableRecordCount has to make room first.
int CGdalRasterOps::WriteClassTableCell(uint32_t rasterId, uint32_t field, uint32_t column, uint32_t record,
                                        const void* value, uint32_t type, uint32_t size)
{
    // A null value with size 0 is accepted and empties the cell.
    if (!value && size)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    if (!s.raster->writable)
        return HostResult::ReadOnly;
    ClassTable& t = s.field->classTable;
    if (column >= t.columns.size() || record >= t.records.size() || size > (1u << 20))
        return HostResult::ClassTableInvalid;
    ClassTableCell& cell = t.records[record][column];
    const auto* bytes = static_cast<const uint8_t*>(value);
    // Numbers and colours take the column's type; texts and other cells are kept as given.
    std::vector<uint8_t> converted;
    uint32_t columnType = t.columns[column].dataType;
    // A value that ConvertValue cannot turn into the column's type is still stored, with the
    // caller's type and bytes, and the call succeeds. This is why each cell carries its own type.
    if (type != columnType && size && Types::ConvertValue(type, bytes, size, columnType, converted))
    {
        cell.type = columnType;
        cell.bytes = std::move(converted);
    }
    else
    {
        cell.type = type;
        cell.bytes.assign(bytes, bytes + size);
    }
    s.field->classTableDirty = true;
    return 0;
}

// The first match wins: with kinds 4, 7, 7 a search for 7 gives column 1.
int CGdalRasterOps::FindClassTableColumn(uint32_t rasterId, uint32_t field, uint32_t kind, uint32_t* column)
{
    if (!column)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    const auto& columns = s.field->classTable.columns;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].kind == kind)
        {
            *column = uint32_t(i);
            return 0;
        }
    return HostResult::InvalidArgument; // callers read exactly this code as "no such column"
}

int CGdalRasterOps::GetClassTableColumnBand(uint32_t rasterId, uint32_t field, uint32_t column,
                                            uint32_t* band)
{
    if (!band)
        return HostResult::NullArgument;
    FieldScope s(rasterId, field);
    if (s.rc)
        return s.rc;
    // Without this test a bad index could come back as band 0 with a success code.
    if (column >= s.field->classTable.columns.size())
        return HostResult::ClassTableInvalid;
    // Columns of numbers or colours have their own bands after the field's bands (a colour's
    // first is its red band); a text column is carried by the index band, through which its
    // readers look the texts up.
    if (!ColumnBandOf(*s.field, column, *band))
        *band = 0;
    return 0;
}

} // namespace KXHost::Ops
