// One whole session of the host table framework for one reader or writer call: the style
// library, change manager, data-access engine, command processor with its metadata and
// expression processors, and the projection-alias converter, torn down in the framework's
// order on every path (tables closed, command processor, converter, engine, change manager,
// style library).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/FrameworkSession.h"
#include "host/framework/Tables.h"

class TableSession
{
public:
    struct Options
    {
        // The caller has begun the style library and made the change manager; the session
        // takes the manager over and ends both.
        Tarno::KXChangeManager* adoptedManager = nullptr;
        bool styleAlreadyBegun = false;
        // The vector table output runs without a converter.
        bool withAliasConverter = true;
    };

    TableSession();
    explicit TableSession(const Options& options);
    ~TableSession();
    TableSession(const TableSession&) = delete;
    TableSession& operator=(const TableSession&) = delete;

    // All objects were made.
    bool IsReady() const { return m_ready; }
    Tarno::KXDataAccessEngine* GetEngine() const { return m_engine; }
    CommandProcessor* GetProcessor() const { return m_processor; }

    // Opens a table; the session closes it at teardown unless the caller closed it before.
    Tarno::KXTable* Open(const char16_t* path);
    // Creates a table from the metadata; false when the engine refuses it. A table that comes
    // back is closed (and so written) at teardown or by CloseTables.
    bool Create(const std::u16string& path, Tarno::KXTableMetadata& metadata, Tarno::KXTable** table);
    // The stop check of the new tables the session creates from now on (Tarno::KXTable::
    // SetStopCheck): a stop refuses their rows or their writing, and they are not written.
    void SetStopCheck(std::function<bool()> stopped) { m_stopCheck = std::move(stopped); }
    // A new table of the session was refused because a stop was asked for.
    bool WasStopped() const { return m_stopped; }
    // A new table of the session was refused because memory ran out (Tarno::KXTable::
    // RanOutOfMemory), as far as the tables closed so far tell.
    bool RanOutOfMemory() const { return m_outOfMemory; }
    // The code that refused a new table of the session its path (Tarno::KXTable::RefusedLanding),
    // as far as the tables closed so far tell; else 0.
    int RefusedLanding() const { return m_refusedLanding; }
    // The code of a failed TearDown: a stop, memory that ran out, a refused path, else `otherwise`.
    int32_t FailureCode(int32_t otherwise) const;
    // Closes the session's tables in the order they were obtained; false when one could not be
    // closed (a new table not written whole).
    bool CloseTables();
    // Tears the session down now; the result of closing its tables.
    bool TearDown();
    // TearDown for writers that answer true or false: a new table refused its path (a file of
    // another dataset) is thrown as that code, so that the run says why nothing was written.
    bool TearDownThrowingRefusal();
    // Tears the session down without writing its new tables (a failed writer): whatever stood
    // at their paths stays as it was. A session that ends without TearDown ends this way.
    void Discard();

private:
    bool m_ready = false;
    bool m_styleBegun = false;
    bool m_tornDown = false;
    bool m_discardNewTables = false;
    Tarno::KXChangeManager* m_manager = nullptr;
    Tarno::KXDataAccessEngine* m_engine = nullptr;
    CommandProcessor* m_processor = nullptr;
    Tarno::ProjectionAliasConverterCallback* m_converter = nullptr;
    std::vector<Tarno::KXTable*> m_tables;
    std::function<bool()> m_stopCheck;
    bool m_stopped = false;
    bool m_outOfMemory = false;
    int m_refusedLanding = 0;
};

// The tags of a new table: the character set (57 for an extended table, else nativeCharset), the
// three versions (1520 for an extended table, else 950), the table path and the data path (the
// table path with its extension replaced by ".DAT"). False at the first refusal.
bool SetNewTableTags(Tarno::KXTableMetadata& metadata, bool nativeX, KXCHARSET nativeCharset,
                     const std::u16string& tablePath);
// The analysis preference asks for extended tables.
bool AnalysisPrefersExtendedTables();

// The value holders (one per column) and the appending write cursor of a new table.
class TableRowWriter
{
public:
    TableRowWriter() = default;
    ~TableRowWriter() { Release(); }
    TableRowWriter(const TableRowWriter&) = delete;
    TableRowWriter& operator=(const TableRowWriter&) = delete;

    // Makes the holders and opens the write cursor (mode 7); false when the cursor is refused.
    bool Open(Tarno::KXTable* table);
    size_t GetHolderCount() const { return m_holders.size(); }
    Tarno::AllType& operator[](size_t column) { return *m_holders[column]; }
    // Appends the holders' row; false without a cursor or when the row is refused.
    bool Append() { return m_cursor && m_cursor->InsertRow(0, true); }
    bool HasCursor() const { return m_cursor != nullptr; }
    // Releases the cursor, then the holders.
    void Release();

private:
    std::vector<std::unique_ptr<Tarno::AllType>> m_owned;
    std::vector<Tarno::AllType*> m_holders;
    std::unique_ptr<Tarno::KXWriteCursor> m_cursor;
};
