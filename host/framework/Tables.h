// TAB tables of the host framework on OGR: column descriptions, table specifications and
// metadata, and the table object that the data-access engine opens and creates. The geometry
// column "Obj" is a real column of every table (index 0 of a table OGR reads); row ids are OGR's
// feature ids.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/framework/FrameworkSession.h"
#include "host/framework/Geometry.h"

using KXCHARSET = int32_t;
class OGRFeature;

// Texts of the datasource types and metadata keys.
struct DataAccessMetadataConstants
{
    static constexpr const char16_t* msk_tagDatasourceTypeNative = u"NATIVE";
    static constexpr const char16_t* msk_tagDatasourceTypeNativeX = u"NATIVEX";
    static constexpr const char16_t* msk_tagDatasourceType = u"DatasourceType";
    static constexpr const char16_t* msk_tagCharset = u"Charset";
    static constexpr const char16_t* msk_tagVersionRead = u"VersionRead";
    static constexpr const char16_t* msk_tagVersionReadAll = u"VersionReadAll";
    static constexpr const char16_t* msk_tagVersionEdit = u"VersionEdit";
    static constexpr const char16_t* msk_tagTablePath = u"TablePath";
    static constexpr const char16_t* msk_tagDataPath = u"DataPath";
};

namespace Tarno
{

class AllType;
class KXTableCursor;
class KXWriteCursor;
class KXRowId;
class ExprPacket;
class ColumnExprPacket;
class TableRowCodec;
class TableRowSpill;
class TableRowPipe;
struct TableOutput;

// Column type codes.
enum ColumnType : int
{
    ColumnChar = 1,
    ColumnDecimal = 2,
    ColumnInteger = 3,
    ColumnSmallInt = 4,
    ColumnDate = 5,
    ColumnTime = 6,
    ColumnDateTime = 7,
    ColumnFloat = 8,
    ColumnObject = 13,
    ColumnOther = 36
};

// Character-set codes: 0 Neutral (bytes as they are), 10 Windows Latin 1, 11-17 the other
// Windows code pages, 20 ISO 8859-1, 57 UTF-8 (extended tables), 58 Windows Japanese.
std::u16string CS2Str(KXCHARSET code);
// The code of a character-set tag text; 0 (Neutral) for null or an unknown text.
KXCHARSET Str2CS(const char16_t* text);
// The encoding OGR takes for the code ("" for Neutral and for UTF-8, which OGR cannot declare).
std::string CharsetEncoding(KXCHARSET code);

// Letters and digits of any script count, so that names in other scripts survive cleaning.
bool kxIsAlpha(char16_t c);
bool kxIsAlphaNum(char16_t c);

class KXColumnInfo
{
public:
    static constexpr int kNameLength = 32; // including the terminator

    KXColumnInfo() = default;
    KXColumnInfo(int index, const std::u16string& name, int type, int width, void* reserved,
                 const std::u16string& coordSysClause, bool charFlag);
    // Back to an empty description; the coordinate system it held is released.
    void Reset();
    std::u16string GetName() const { return std::u16string(name); }

    int index = 0;
    char16_t name[kNameLength] = {};
    int type = 0;
    int width = 0;
    int precision = 0;
    // The clause of an object column's coordinate system (empty for other columns).
    std::u16string coordSysClause;
    bool charFlag = false;
};

// Metadata of a table: text tags by key.
class KXMetadata
{
public:
    bool GetTag(const std::u16string& key, std::u16string& value) const;
    bool SetTagText(const std::u16string& key, const std::u16string& value);
    bool SetTagInteger(const std::u16string& key, int32_t value);
    // The framework's own tags (never refused).
    void PutTag(const std::u16string& key, const std::u16string& value) { m_tags[key] = value; }
    const std::map<std::u16string, std::u16string>& GetTags() const { return m_tags; }

private:
    std::map<std::u16string, std::u16string> m_tags;
};

// A table description as text: "<datasource type>;<table path>".
class KXSpecification
{
public:
    explicit KXSpecification(const std::u16string& text);
    // Splits the text; afterwards datasourceType holds the table's datasource type.
    void init(void* reserved);
    std::u16string text;
    std::u16string datasourceType;
    std::u16string tablePath;
};

class KXTableMetadata
{
public:
    // Metadata of a new table.
    KXTableMetadata(const std::u16string& datasourceType, const std::u16string& tablePath, void* reserved1,
                    void* reserved2);
    // Metadata of an open table: its specification and its metadata object (read only).
    KXTableMetadata(const KXSpecification& specification, KXMetadata* metadataObject, void* reserved);

    KXMetadata* GetMetadataObject() { return m_object; }
    const KXMetadata* GetMetadataObject() const { return m_object; }
    bool SetCharset(KXCHARSET code);
    // Read, read-all, then edit version; 0 is not written; the first refusal stops them.
    bool SetVersions(int32_t read, int32_t edit, int32_t readAll);
    bool SetVersionRead(int32_t version);
    bool SetVersionReadAll(int32_t version);
    bool SetVersionEdit(int32_t version);
    bool SetTablePath(const std::u16string& path);
    bool SetDataPath(const std::u16string& path);
    bool SetCoordSysClause(const std::u16string& clause);
    const std::u16string& GetCoordSysClause() const { return m_coordSysClause; }
    // A new table's objects will all lie within these bounds (in the table's system): its rows
    // are then written as they come instead of waiting until the table is closed. A row whose
    // object leaves them is refused.
    void SetObjectBounds(const LongRect& bounds)
    {
        m_objectBounds = bounds;
        m_haveObjectBounds = true;
    }
    bool GetObjectBounds(LongRect& bounds) const
    {
        if (m_haveObjectBounds)
            bounds = m_objectBounds;
        return m_haveObjectBounds;
    }
    const std::u16string& GetDatasourceType() const { return m_datasourceType; }

    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
    const KXColumnInfo* GetColumn(int index) const;
    // Replaces the column at the description's index (below the column count).
    bool setColumn(const KXColumnInfo& column);
    // Appends the column.
    bool addColumn(const KXColumnInfo& column);
    bool updateMetadata();
    bool IsUpdated() const { return m_updated; }

private:
    std::u16string m_datasourceType;
    KXMetadata m_ownObject;
    KXMetadata* m_object;
    std::u16string m_coordSysClause;
    std::vector<KXColumnInfo> m_columns;
    bool m_updated = false;
    LongRect m_objectBounds;
    bool m_haveObjectBounds = false;
};

// Which rows of a new table hold an object, kept as the lengths of runs of rows alike (the rows of
// a table mostly all hold one), so that it does not grow with the rows.
class ObjectRuns
{
public:
    void Add(bool hasObject)
    {
        if (m_runs.empty())
            m_runs.push_back(0); // the runs alternate, the first of rows with an object
        if ((m_runs.size() % 2 == 1) != hasObject)
            m_runs.push_back(0);
        ++m_runs.back();
    }
    // The rows in turn: whether each holds an object (false past the last).
    class Reader
    {
    public:
        explicit Reader(const ObjectRuns& runs) : m_runs(runs.m_runs) {}
        bool Next()
        {
            while (m_run < m_runs.size() && m_used == m_runs[m_run])
            {
                ++m_run;
                m_used = 0;
            }
            if (m_run >= m_runs.size())
                return false;
            ++m_used;
            return m_run % 2 == 0;
        }

    private:
        const std::vector<int64_t>& m_runs;
        size_t m_run = 0;
        int64_t m_used = 0;
    };

private:
    std::vector<int64_t> m_runs;
};

class KXTable
{
public:
    virtual ~KXTable();

    // Closes the table; a new table is written now. False when it cannot be written whole.
    bool Close();
    // Closes the table without writing a new table: nothing of it is left, and whatever stood at
    // its path stays as it was.
    void Discard();
    bool IsOpen() const { return m_open; }
    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
    const KXColumnInfo* GetColumnInfo(int column) const;
    // Index of the column of that name (case-blind), or -1.
    int FindColumn(const std::u16string& name) const;
    ColumnExprPacket* CreateColumnExprPacket(int column);
    // The clause of the table's coordinate system; empty when it has none.
    const std::u16string& GetCoordSysClause() const { return m_coordSysClause; }
    std::u16string GetSpecification() const;
    KXMetadata* GetMetadata() { return &m_metadata; }
    // A read cursor over the rows (those the filter keeps, when given).
    bool CreateCursor(KXTableCursor** cursor, int reserved1, int reserved2, ExprPacket* filter, int reserved3,
                      int reserved4);
    // A write cursor over the holders, one per column. Mode 7 appends rows to a new table; mode 2
    // updates rows of a table read from its file, where a null holder leaves its column as it is.
    bool CreateWriteCursor(KXWriteCursor** cursor, int mode, std::vector<AllType*>* holders, void* reserved);
    // An update cursor whose holders stand for the given columns, in order.
    bool CreateUpdateCursor(KXWriteCursor** cursor, std::vector<AllType*>* holders,
                            const std::vector<int>& columns);
    // A cursor for positioning on rows by their id (KXTableCursor::Seek).
    bool CreateRowCursor(KXTableCursor** cursor);
    // A row-id holder for the caller (deleted by the caller).
    bool CreateRowId(KXRowId** rowId);
    // Readies the table for its cursors; nothing to do here.
    bool PrepareCursor() { return m_open; }
    bool GetBounds(int mode, LongRect* rect);
    // The number of rows. Without `exact`, the count the format keeps where it keeps one (a TAB
    // table's record count, deleted rows included), so that no row is read for it.
    int64_t GetRowCount(bool exact = true);
    const std::u16string& GetPath() const { return m_path; }
    KXCHARSET GetCharset() const { return m_charset; }
    bool IsNew() const { return m_new; }

    // Engine side.
    static KXTable* Open(const std::u16string& path, ProjectionAliasConverterCallback* converter);
    static KXTable* CreateNew(const std::u16string& path, const KXTableMetadata& metadata,
                              ProjectionAliasConverterCallback* converter);
    // A row for a new table (write cursors); false when a value does not fit its column or the
    // row cannot be kept.
    bool AppendRow(const std::vector<AllType*>& holders);
    // How many rows a new table is expected to get, before its first row: a table that fits a
    // small share of the machine's memory is then written there and copied to disk at close.
    void ExpectRows(int64_t rows);
    // Asked while a new table gets its rows and while it is written at close (every few thousand
    // rows), and once more just before it is moved into place: true stops the writing, the row or
    // the table is refused (Close answers false, WasStopped true) and whatever stood at its path
    // stays. Once the table is being moved into place it is no longer asked.
    void SetStopCheck(std::function<bool()> stopped);
    bool WasStopped() const { return m_stopped; }
    // A new table was refused (a row, or the writing at close) because memory ran out: GDAL
    // said so, or a batch of rows could not be had. Its callers answer such a failure as memory
    // that ran out, not as a row that could not be written.
    bool RanOutOfMemory() const { return m_outOfMemory; }
    // The code that refused a new table its path at close (20124: a file of its set is a file of
    // another dataset, such as the table that registers a raster), else 0.
    int RefusedLanding() const { return m_refusedLanding; }

private:
    KXTable();
    KXTable(const KXTable&) = delete;
    KXTable& operator=(const KXTable&) = delete;
    bool Flush();
    // The staged dataset with the table's layer and fields, for rows within the bounds.
    std::unique_ptr<TableOutput> BeginOutput(bool haveBounds, const LongRect& bounds);
    // Closes the staged dataset, checks it and moves it into place.
    bool FinishOutput(TableOutput& output, bool ok);
    // The encoding the rows' records hold their texts in (converted before OGR sees them), empty
    // when OGR converts them from UTF-8 itself.
    std::string TextEncoding() const;
    // The stop check answered true (it is then kept).
    bool StopRequested();

    std::u16string m_path;       // as found on disk (reading) or as asked for (new table)
    std::u16string m_nativePath; // the .tab file OGR reads
    std::vector<KXColumnInfo> m_columns;
    std::u16string m_coordSysClause;
    KXMetadata m_metadata;
    std::u16string m_datasourceType;
    KXCHARSET m_charset = 0;
    bool m_open = false;
    bool m_new = false;
    void* m_dataset = nullptr;
    ProjectionAliasConverterCallback* m_converter = nullptr;

    // A new table's rows wait on disk until it is closed (see TableRowSpill), or, with bounds
    // given up front, go to a thread that writes them into OGR at once (TableRowPipe), so that
    // memory stays flat however many rows it gets.
    std::unique_ptr<TableRowCodec> m_codec;
    std::unique_ptr<TableRowSpill> m_spill;
    std::unique_ptr<TableOutput> m_output;
    std::unique_ptr<TableRowPipe> m_pipe;
    std::string m_record;
    bool m_haveDeclaredBounds = false;
    LongRect m_declaredBounds;
    int64_t m_rowCount = 0;     // rows inserted
    int64_t m_expectedRows = 0; // rows the caller expects (ExpectRows), 0 when unknown
    ObjectRuns m_rowHasObject;  // the rows an object was written for (for the read-back)
    bool m_rowsFailed = false;  // a row could not be converted or kept whole
    bool m_haveBounds = false;  // the bounds of the rows' objects so far
    LongRect m_bounds;
    std::function<bool()> m_stopCheck;
    bool m_stopped = false;
    bool m_outOfMemory = false;
    int m_refusedLanding = 0;
};

// Puts a holder's value into the OGR field that stands for the column; an empty holder clears
// it. False when the value does not fit the column's type.
bool StoreFieldValue(OGRFeature& feature, int field, const KXColumnInfo& column, const AllType& value);
// Puts an object holder's geometry and style into the feature (an empty holder removes them).
void StoreObjectValue(OGRFeature& feature, const AllType& value);

// The data file of a table: the table path with its extension replaced by ".DAT" (the caller's
// case kept for the rest; ".DAT" appended when the name has no extension).
std::u16string MakeTableDataPath(const std::u16string& tablePath);
// The files of the table set at the path that exist, every spelling found ignoring case: .tab,
// .dat, .map, .id, .ind, and the path itself when its extension is another (or it has none).
std::vector<std::u16string> ExistingTableSetFiles(const std::u16string& tablePath);
// Removes the files of a table set (.tab, .dat, .map, .id, .ind), found ignoring case; true when
// none of them is left.
bool DeleteTableFiles(const std::u16string& tablePath);

// A number as text for a character column of `width` characters, in the "C" locale: with
// fixedFirst the six-decimal form when it fits, else "%.*g" with the largest precision (up to 15)
// that fits.
std::u16string FormatNumberForWidth(double value, int width, bool fixedFirst);

} // namespace Tarno
