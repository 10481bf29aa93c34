// One whole session of the host table framework for one reader or writer call: the style
// library, change manager, data-access engine, command processor with its metadata and
// expression processors, and the projection-alias converter, torn down in the framework's
// order on every path (tables closed, command processor, converter, engine, change manager,
// style library).
#pragma once

#include <memory>
#include <string>
#include <vector>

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
    // Closes the session's tables in the order they were obtained; false when one could not be
    // closed (a new table not written whole).
    bool CloseTables();
    // Tears the session down now; the result of closing its tables.
    bool TearDown();

private:
    bool m_ready = false;
    bool m_styleBegun = false;
    bool m_tornDown = false;
    Tarno::KXChangeManager* m_manager = nullptr;
    Tarno::KXDataAccessEngine* m_engine = nullptr;
    CommandProcessor* m_processor = nullptr;
    Tarno::ProjectionAliasConverterCallback* m_converter = nullptr;
    std::vector<Tarno::KXTable*> m_tables;
};
