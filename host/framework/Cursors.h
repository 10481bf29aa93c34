// Cursors over a table: read cursors (the record of the current row), write cursors that append
// the rows their holders hold, row ids, and the expression packets that filter a read cursor.
// A filter is an OGR spatial filter built from a geometry value, never query text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/framework/AllType.h"
#include "host/framework/Tables.h"

class OGRFeature;

namespace Tarno
{

class KXRowId
{
public:
    explicit KXRowId(int64_t id = -1) : m_id(id) {}
    virtual ~KXRowId() = default;
    // Decimal text of the id; empty for a missing id.
    std::u16string GetText() const;
    int64_t GetValue() const { return m_id; }

private:
    int64_t m_id;
};

class ExprPacket
{
public:
    virtual ~ExprPacket() = default;
};

class ColumnExprPacket : public ExprPacket
{
public:
    explicit ColumnExprPacket(int column) : m_column(column) {}
    int GetColumn() const { return m_column; }

private:
    int m_column;
};

// Operator 38: the rows whose object in the column meets the value's object.
class OperatorExprPacket : public ExprPacket
{
public:
    static constexpr int kIntersects = 38;
    OperatorExprPacket(int column, int op, const AllType& value)
        : m_column(column), m_operator(op), m_value(value)
    {
    }
    int GetColumn() const { return m_column; }
    int GetOperator() const { return m_operator; }
    const AllType& GetValue() const { return m_value; }

private:
    int m_column;
    int m_operator;
    AllType m_value;
};

// Null for an operator other than 38, a missing column or a value without an object.
ExprPacket* CreateOperatorExprPacket(ColumnExprPacket* column, int op, AllType* value, int reserved,
                                     bool flag);

// The record of a read cursor's current row.
class KXRecord
{
public:
    virtual ~KXRecord() = default;
    virtual int GetColumnCount() const = 0;
    virtual const KXColumnInfo* GetColumnInfo(int column) const = 0;
    // Copies the cell into the caller's holder.
    virtual bool GetValueInto(int column, AllType& holder) const = 0;
    // The cell as a holder that the cursor keeps until the next call or row.
    virtual AllType* GetValue(int column) = 0;
    virtual KXRowId GetRowId() const = 0;
};

class KXTableCursor : public KXRecord
{
public:
    ~KXTableCursor() override;
    // Moves to the next row; false after the last, or when a row cannot be read (a damaged
    // file), which HasFailed then tells.
    bool Next();
    bool IsAtEnd() const { return m_atEnd; }
    // A row could not be read by Next or Seek: the rows seen are not the table's.
    bool HasFailed() const { return m_failed; }
    void Rewind();
    // Moves to the row of the id text; false when there is none.
    bool Seek(const std::u16string& rowIdText);
    bool Seek(int64_t rowId);

    int GetColumnCount() const override;
    const KXColumnInfo* GetColumnInfo(int column) const override;
    bool GetValueInto(int column, AllType& holder) const override;
    AllType* GetValue(int column) override;
    KXRowId GetRowId() const override;
    // The position of the row's object when the object column holds a point object (not a text),
    // without making the object: what a reader of many points needs.
    bool GetPointValue(int column, LongPoint& point) const;
    // Rows are read without their attribute columns (a reader of objects alone); their values
    // then read as empty.
    void IgnoreAttributes();

    static KXTableCursor* Open(const KXTable& table, const ExprPacket* filter);

private:
    KXTableCursor() = default;
    std::vector<KXColumnInfo> m_columns;
    std::u16string m_coordSysClause;
    void* m_dataset = nullptr;
    void* m_layer = nullptr;
    std::unique_ptr<OGRFeature> m_feature;
    std::unique_ptr<AllType> m_value;
    bool m_atEnd = false;
    bool m_failed = false;
};

class KXWriteCursor
{
public:
    static constexpr int kUpdate = 2;
    static constexpr int kInsert = 7;

    KXWriteCursor(KXTable* table, std::vector<AllType*>* holders, int mode);
    virtual ~KXWriteCursor();
    // Appends a row made of the holders' values (insert cursors); false when the table refuses it.
    bool InsertRow(int reserved, bool commit);
    // Writes the holders' values into the row of the id (update cursors); the other columns keep
    // their values. False when there is no such row or the table refuses a value. The file is
    // complete when the cursor is deleted.
    bool UpdateRow(const KXRowId& rowId, bool commit);

    // Table side: the table opened for update and the column of each holder.
    void AttachUpdate(void* dataset, const std::vector<int>& columns);

private:
    KXTable* m_table;
    std::vector<AllType*>* m_holders;
    int m_mode;
    void* m_dataset = nullptr;
    std::vector<int> m_columns;
};

} // namespace Tarno
