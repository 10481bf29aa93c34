/*
 * Merges class tables by walking every input record in order and looking up earlier output records
 * with the same label or palette key. Such a record is reused when its colour, read back from the
 * output table, also matches; otherwise CMerge appends a new one. The output table therefore has
 * to exist with its columns before the merge begins, and its record count is enlarged before each
 * input and cut to the number made at the end. Counting collects the same pairs of name and colour
 * in a set and needs no output.
 */
#include "processing/merge/MergeClassTables.h"

#include <array>
#include <cstring>
#include <set>
#include <string>

#include "processing/run/HostHandles.h"
#include "vort/container/KXRASDataType.h"
#include "vort/system/ResultCodes.h"

namespace
{

constexpr uint32_t kReadFailed = RESULT_CLASS_TABLE_READ_FAILED;   // 20108
constexpr uint32_t kWriteFailed = RESULT_CLASS_TABLE_WRITE_FAILED; // 20051
constexpr uint32_t kFreeFailed = 20056;
// The value column numbers the classes from 1 in 16 bits.
constexpr uint32_t kMostClasses = 65535;

using Colour = std::array<uint8_t, 3>;

// A class-table cell as the host hands it out; freeing it is checked.
struct CCell
{
    explicit CCell(const std::shared_ptr<IRasterOps>& a) : api(a) {}
    // Skips the checked Free because a destructor cannot answer a code. After a successful Free
    // the pointer is null and nothing happens here.
    ~CCell()
    {
        if (value)
            api->FreeBuffer(value); // only on the way out of a failure already being answered
    }
    // Two copies would hold the same host buffer and free it twice.
    CCell(const CCell&) = delete;
    CCell& operator=(const CCell&) = delete;

    // Frees the previous value first, so one cell can serve a whole loop of reads without leaking;
    // a failed release is answered before anything new is read.
    uint32_t Read(uint32_t raster, uint32_t column, uint32_t record)
    {
        if (const uint32_t f = Free())
            return f;
        return api->ReadClassTableCell(raster, 0, column, record, &value, &type, &size) != 0 ? kReadFailed
                                                                                             : 0;
    }
    uint32_t Free()
    {
        // The member is cleared before the host is called, so the destructor does not free the
        // buffer again even when this release fails.
        void* v = value;
        value = nullptr;
        return v && api->FreeBuffer(v) != 0 ? kFreeFailed : 0;
    }
    const uint8_t* Bytes() const { return static_cast<const uint8_t*>(value); }

    // Shared ownership keeps the host interface alive until the cell's buffer has been given back.
    std::shared_ptr<IRasterOps> api;
    void* value = nullptr;
    // Both describe the last read and keep their values after Free, while the bytes themselves are
    // gone.
    uint32_t type = 0, size = 0;
};

// Where a table keeps its colours: one packed column, or three channel columns.
struct CColourColumns
{
    // Decides which numbers below count: packedColumn when true, the three channel columns when
    // false.
    bool packed = false;
    uint32_t packedColumn = 0;
    uint32_t red = 0, green = 0, blue = 0;
};

// Tries the packed column first and takes any failure of that lookup as a sign to try the
// channels. Only a missing channel column is an error.
uint32_t FindColourColumns(const std::shared_ptr<IRasterOps>& api, uint32_t raster, CColourColumns& out)
{
    if (api->FindClassTableColumn(raster, 0, ClassTableColumnPackedColour, &out.packedColumn) == 0)
    {
        out.packed = true;
        return 0;
    }
    out.packed = false;
    if (api->FindClassTableColumn(raster, 0, ClassTableColumnRed, &out.red) != 0 ||
        api->FindClassTableColumn(raster, 0, ClassTableColumnGreen, &out.green) != 0 ||
        api->FindClassTableColumn(raster, 0, ClassTableColumnBlue, &out.blue) != 0)
        return kReadFailed;
    return 0;
}

// Answers the colour in red, green, blue order whatever the table's layout, so colours from
// differently laid out tables can be compared directly.
uint32_t ReadColour(const std::shared_ptr<IRasterOps>& api, uint32_t raster, const CColourColumns& columns,
                    uint32_t record, Colour& colour)
{
    CCell cell(api);
    if (columns.packed)
    {
        if (const uint32_t r = cell.Read(raster, columns.packedColumn, record))
            return r;
        if (cell.type < 100)
            return kReadFailed;
        // Size and type are checked before any byte is touched. Past this line a type that is
        // neither RGB nor RGBA is read as blue first.
        if (cell.size < 3 || cell.type < KXRASDataTypes::RGB || cell.type > KXRASDataTypes::PackedRGBA)
            return kWriteFailed;
        const uint8_t* b = cell.Bytes();
        // Bytes 10, 20, 30 give {10, 20, 30} for RGB but {30, 20, 10} for PackedRGB. A fourth byte
        // is ignored, so colours that differ only there count as equal.
        if (cell.type == KXRASDataTypes::RGB || cell.type == KXRASDataTypes::RGBA)
            colour = {b[0], b[1], b[2]};
        else
            colour = {b[2], b[1], b[0]};
        return cell.Free();
    }
    const uint32_t channels[3] = {columns.red, columns.green, columns.blue};
    for (int k = 0; k < 3; ++k)
    {
        if (const uint32_t r = cell.Read(raster, channels[k], record))
            return r;
        if (cell.size < 1)
            return kReadFailed;
        // Only the first byte of a channel cell is used; the next Read releases the cell.
        colour[k] = cell.Bytes()[0];
    }
    return cell.Free();
}

// A label cell's text: its bytes up to the first zero.
std::string LabelOf(const CCell& cell)
{
    const char* p = static_cast<const char*>(cell.value);
    size_t n = 0;
    // The size bounds the scan because the text may fill its cell without a closing zero. A 6-byte
    // cell holding "Wood" and two zeros gives "Wood".
    while (n < cell.size && p[n])
        ++n;
    return std::string(p, n);
}

// The state of one merge: the output's column numbers, found once at the start, and the running
// count of records.
struct CMerge
{
    std::shared_ptr<IRasterOps> api;
    uint32_t output = 0;
    int32_t fieldType = RasterFieldClassified;
    CColourColumns outputColours;
    uint32_t outputLabel = 0, outputValue = 0;
    uint32_t outputColumnCount = 0;
    // Also the number of the next record, so records 0 to made - 1 are complete.
    uint32_t made = 0; // output records made so far

    uint32_t WriteLabel(uint32_t record, const std::string& label, uint32_t type)
    {
        return api->WriteClassTableCell(output, 0, outputLabel, record, label.data(), type,
                                        static_cast<uint32_t>(label.size())) != 0
                   ? kWriteFailed
                   : 0;
    }

    // Makes output record `made` from record r of the input; answers its number in `number`.
    uint32_t MakeRecord(uint32_t input, uint32_t r, const std::string* label, uint32_t labelType,
                        uint32_t& number)
    {
        // The last record allowed is 65534, whose value is 65535. One more would wrap to 0 in the
        // 16-bit value column. The limit holds for palettes too.
        if (made >= kMostClasses)
            return kWriteFailed;
        number = made;
        // A palette record gets nothing but its colour, which is copied after this block.
        if (fieldType == RasterFieldClassified)
        {
            for (uint32_t k = 0; k < outputColumnCount; ++k)
            {
                uint32_t kind = 0;
                if (api->GetClassTableColumnKind(output, 0, k, &kind) != 0)
                    return kReadFailed;
                if (kind == ClassTableColumnValue)
                {
                    // Records count from 0 and values from 1, so record 0 carries the value 1.
                    const uint16_t value = static_cast<uint16_t>(number + 1);
                    if (api->WriteClassTableCell(output, 0, k, number, &value, KXRASDataTypes::UInt16, 2) !=
                        0)
                        return kWriteFailed;
                }
                else if (kind == ClassTableColumnLabel && label)
                {
                    if (const uint32_t w = WriteLabel(number, *label, labelType))
                        return w;
                }
                else if (kind == ClassTableColumnData1 || kind == ClassTableColumnOtherData)
                {
                    // The column is looked up by kind, since the input may keep it at another
                    // position than the output.
                    uint32_t column = 0;
                    const int found = api->FindClassTableColumn(input, 0, kind, &column);
                    if (found == RESULT_INVALID_ARGUMENT)
                        continue; // the input has no such column
                    if (found != 0)
                        return static_cast<uint32_t>(found);
                    CCell cell(api);
                    if (const uint32_t rd = cell.Read(input, column, r))
                        return rd;
                    if (api->WriteClassTableCell(output, 0, k, number, cell.value, cell.type, cell.size) != 0)
                        return kWriteFailed;
                    if (const uint32_t f = cell.Free())
                        return f;
                }
            }
        }
        // A colour that cannot be copied would leave the class black: the merge stops.
        if (const uint32_t c = CopyClassColour(input, output, r, number, api))
            return c;
        // Counted only once every cell is written, so a failure leaves made at the last complete
        // record.
        ++made;
        return 0;
    }
};

} // namespace

uint32_t CopyClassColour(uint32_t input, uint32_t output, uint32_t inputRecord, uint32_t outputRecord,
                         const std::shared_ptr<IRasterOps>& api)
{
    CColourColumns from, to;
    if (FindColourColumns(api, input, from) || FindColourColumns(api, output, to))
        return kReadFailed;
    // With three channels on both sides the cells are copied as they are, keeping type and size;
    // any other pairing goes through a Colour of three bytes.
    if (!from.packed && !to.packed)
    {
        const uint32_t a[3] = {from.red, from.green, from.blue}, b[3] = {to.red, to.green, to.blue};
        for (int k = 0; k < 3; ++k)
        {
            CCell cell(api);
            if (const uint32_t r = cell.Read(input, a[k], inputRecord))
                return r;
            if (api->WriteClassTableCell(output, 0, b[k], outputRecord, cell.value, cell.type, cell.size) !=
                0)
                return kWriteFailed;
            if (const uint32_t f = cell.Free())
                return f;
        }
        return 0;
    }
    Colour c{};
    if (const uint32_t r = ReadColour(api, input, from, inputRecord, c))
        return r;
    if (to.packed)
    {
        uint32_t type = 0;
        // The output column's own type sets byte order and size. Colour {10, 20, 30} becomes 30,
        // 20, 10, 255 for PackedRGBA and 10, 20, 30 for RGB.
        if (api->GetClassTableColumnType(output, 0, to.packedColumn, &type) != 0)
            return kReadFailed;
        uint8_t bytes[4] = {0, 0, 0, 255}; // an opaque colour
        uint32_t size = 0;
        switch (type)
        {
        case KXRASDataTypes::RGB:
        case KXRASDataTypes::RGBA:
            bytes[0] = c[0];
            bytes[1] = c[1];
            bytes[2] = c[2];
            size = type == KXRASDataTypes::RGB ? 3 : 4;
            break;
        case KXRASDataTypes::PackedRGB:
        case KXRASDataTypes::PackedRGBA:
            bytes[0] = c[2];
            bytes[1] = c[1];
            bytes[2] = c[0];
            size = type == KXRASDataTypes::PackedRGB ? 3 : 4;
            break;
        default:
            return kReadFailed;
        }
        return api->WriteClassTableCell(output, 0, to.packedColumn, outputRecord, bytes, type, size) != 0
                   ? kWriteFailed
                   : 0;
    }
    const uint32_t columns[3] = {to.red, to.green, to.blue};
    // Red + k relies on the green and blue channel types following Red directly in that order.
    for (int k = 0; k < 3; ++k)
        if (api->WriteClassTableCell(output, 0, columns[k], outputRecord, &c[k], KXRASDataTypes::Red + k,
                                     1) != 0)
            return kWriteFailed;
    return 0;
}

uint32_t CountMergedClasses(const std::shared_ptr<IRasterOps>& api, const std::vector<uint32_t>& inputs,
                            int32_t fieldType, uint64_t& count)
{
    // An output class stands for one label with one colour: records of an input or of several
    // that agree in both share it, a colour of its own makes another (see below).
    const bool classified = fieldType == RasterFieldClassified;
    // The set drops repeats: Water in blue twice and Water in green once count as two classes.
    std::set<std::pair<std::string, Colour>> classes;
    for (uint32_t input : inputs)
    {
        // labelColumn stays 0 for a palette, so the reads below take its first column.
        uint32_t records = 0, labelColumn = 0;
        CColourColumns colours;
        if (api->GetClassTableRecordCount(input, 0, &records) != 0 ||
            (classified && api->FindClassTableColumn(input, 0, ClassTableColumnLabel, &labelColumn) != 0) ||
            FindColourColumns(api, input, colours))
            return kReadFailed;
        for (uint32_t r = 0; r < records; ++r)
        {
            CCell cell(api);
            if (const uint32_t rd = cell.Read(input, labelColumn, r))
                return rd;
            if (!classified && cell.size < 3)
                return kReadFailed;
            // The explicit length of 3 keeps zero bytes in a palette key; a plain C string would
            // end at the first and make different keys equal.
            const std::string name =
                classified ? LabelOf(cell) : std::string(reinterpret_cast<const char*>(cell.Bytes()), 3);
            if (const uint32_t f = cell.Free())
                return f;
            Colour colour{};
            if (const uint32_t e = ReadColour(api, input, colours, r, colour))
                return e;
            classes.emplace(name, colour);
        }
    }
    // Set only on success; after a failure the caller's count is unchanged.
    count = classes.size();
    return 0;
}

uint32_t MergeClassificationTables(const std::shared_ptr<IRasterOps>& api,
                                   const std::vector<uint32_t>& inputs, uint32_t output,
                                   ClassRemapTable& remap, int32_t fieldType)
{
    // Without inputs neither the output table nor the remapping table is touched.
    if (inputs.empty())
        return 0;
    CMerge m;
    m.api = api;
    m.output = output;
    m.fieldType = fieldType;
    const bool classified = fieldType == RasterFieldClassified;
    if (classified && (api->FindClassTableColumn(output, 0, ClassTableColumnLabel, &m.outputLabel) != 0 ||
                       api->FindClassTableColumn(output, 0, ClassTableColumnValue, &m.outputValue) != 0))
        return kReadFailed;
    if (FindColourColumns(api, output, m.outputColours))
        return kReadFailed;
    uint32_t firstCount = 0, inputColumns = 0;
    if (api->GetClassTableColumnCount(output, 0, &m.outputColumnCount) != 0 ||
        api->GetClassTableColumnCount(inputs[0], 0, &inputColumns) != 0 ||
        api->GetClassTableRecordCount(inputs[0], 0, &firstCount) != 0)
        return kReadFailed;
    if (api->SetClassTableRecordCount(output, 0, firstCount) != 0)
        return kWriteFailed;

    std::map<std::string, std::vector<uint32_t>> labels; // Classified
    std::map<uint32_t, std::vector<uint32_t>> keys;      // ImagePalette
    for (uint32_t input : inputs)
    {
        uint32_t count = 0;
        if (api->GetClassTableRecordCount(input, 0, &count) != 0)
            return kReadFailed;
        // Makes room for the case that no class of this input is shared. The sum is tested in 64
        // bits first, so the 32-bit sum passed to the host cannot wrap.
        if (uint64_t(m.made) + count > uint64_t(UINT32_MAX) ||
            api->SetClassTableRecordCount(output, 0, m.made + count) != 0)
            return kWriteFailed;
        CColourColumns colours;
        uint32_t labelColumn = 0, valueColumn = 0;
        if (classified && (api->FindClassTableColumn(input, 0, ClassTableColumnLabel, &labelColumn) != 0 ||
                           api->FindClassTableColumn(input, 0, ClassTableColumnValue, &valueColumn) != 0))
            return kReadFailed;
        if (FindColourColumns(api, input, colours))
            return kReadFailed;
        // Holds output record numbers counted from 0, not the values of the value column, which
        // are one higher.
        std::vector<uint32_t> mapping(count, 0);
        for (uint32_t r = 0; r < count; ++r)
        {
            CCell cell(api);
            if (const uint32_t rd = cell.Read(input, classified ? labelColumn : 0, r))
                return rd;
            std::string label;
            uint32_t key = 0;
            if (classified)
                label = LabelOf(cell);
            else
            {
                // A palette class is named by the first three bytes of its first cell.
                if (cell.size < 3)
                    return kReadFailed;
                const uint8_t* b = cell.Bytes();
                // Packs the three bytes into one number without overlap: 1, 2, 3 gives 65536 + 512
                // + 3 = 66051.
                key = uint32_t(b[0]) * 65536u + uint32_t(b[1]) * 256u + b[2];
            }
            const uint32_t labelType = cell.type;
            if (const uint32_t f = cell.Free())
                return f;

            // Lists the output records made for this name, one per colour. The key is the input's
            // own label, never the numbered one, so later inputs still find the group.
            std::vector<uint32_t>& same = classified ? labels[label] : keys[key];
            if (same.empty())
            {
                uint32_t n = 0;
                // The first class of a name needs no colour comparison and keeps its label and
                // label type unchanged.
                if (const uint32_t e = m.MakeRecord(input, r, &label, labelType, n))
                    return e;
                same.push_back(n);
                mapping[r] = n;
                continue;
            }
            Colour colour{};
            if (const uint32_t e = ReadColour(api, input, colours, r, colour))
                return e;
            bool found = false;
            for (uint32_t candidate : same)
            {
                Colour other{};
                // The colour is read back from the output, so it is compared as the output's
                // columns store it.
                if (const uint32_t e = ReadColour(api, output, m.outputColours, candidate, other))
                    return e;
                if (other == colour)
                {
                    mapping[r] = candidate;
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
            // The first record is renamed only when a second colour turns up, so a label with a
            // single colour stays plain. Road in red, blue and green ends as Road_1, Road_2 and
            // Road_3.
            if (classified && same.size() == 1)
                if (const uint32_t e = m.WriteLabel(same[0], label + "_1", KXRASDataTypes::Text))
                    return e;
            // The size is taken before the new record joins the list, so the second colour gets 2.
            const std::string numbered = label + "_" + std::to_string(same.size() + 1);
            uint32_t n = 0;
            if (const uint32_t e =
                    m.MakeRecord(input, r, classified ? &numbered : nullptr, KXRASDataTypes::Text, n))
                return e;
            same.push_back(n);
            mapping[r] = n;
        }
        // Stored only when the whole input is done, so a failure midway leaves no partial list for
        // it.
        remap[input] = std::move(mapping);
    }
    // Drops the room that shared classes left unused: two inputs of 3 classes with one in common
    // grow the table to 6 records, and 5 remain.
    return api->SetClassTableRecordCount(output, 0, m.made) != 0 ? kWriteFailed : 0;
}
