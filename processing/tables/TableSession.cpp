/*
 * Brings the table framework up step by step, hands out tables opened or created in it, and takes
 * everything down once. A constructor that stops part-way leaves m_ready false, so Open and Create
 * refuse, while TearDown still releases what was made. The tables gathered in m_tables go through
 * CloseTables, which writes or discards them and collects the reasons that FailureCode ranks
 * afterwards. TableRowWriter fills a new table row by row through holders it shares with a write
 * cursor.
 */
#include "processing/tables/TableSession.h"

#include "coordsys/ProjectionAliasConverter.h"
#include "host/utility/RasterUtility.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/VORTException.h"

TableSession::TableSession() : TableSession(Options()) {}

TableSession::TableSession(const Options& options)
{
    if (!options.styleAlreadyBegun)
        Tarno::StyleInit();
    // Set even when the caller began the style library, because the session ends it in both cases.
    m_styleBegun = true;
    m_manager = options.adoptedManager ? options.adoptedManager : Tarno::KXChangeManager::Create();
    if (!m_manager || !Tarno::KXDataAccessEngine::MDAInitializeEngine(&m_engine, m_manager))
        return;
    m_processor = CommandProcessor::CreateCommandProcessor(m_engine, nullptr, false);
    if (!m_processor)
        return;
    Tarno::AppProcessor* metadata = CreateAppMetadataProcessor(m_processor);
    Tarno::AppProcessor* expression = CreateAppExpressionProcessor(m_processor);
    if (!metadata || !expression)
        return;
    m_engine->SetMetadataProcessor(metadata);
    m_engine->SetExpressionProcessor(expression);
    if (options.withAliasConverter)
    {
        m_converter = new KXRasterProjectionAliasConverterCallback();
        m_engine->SetProjectionAliasConverterCallback(m_converter);
    }
    m_ready = true;
}

TableSession::~TableSession()
{
    // A writer that returns or throws before its TearDown has failed: its half-made tables go.
    Discard();
}

void TableSession::Discard()
{
    // CloseTables reads this flag, so it has to be set before TearDown.
    m_discardNewTables = true;
    TearDown();
}

Tarno::KXTable* TableSession::Open(const char16_t* path)
{
    if (!m_ready || !path)
        return nullptr;
    Tarno::KXTable* table = OpenTabFile(m_processor, path, nullptr, nullptr);
    if (table)
        m_tables.push_back(table);
    return table;
}

bool TableSession::Create(const std::u16string& path, Tarno::KXTableMetadata& metadata,
                          Tarno::KXTable** table)
{
    if (!table)
        return false;
    *table = nullptr;
    if (!m_ready)
        return false;
    bool ok = m_engine->CreateTable(path, metadata, table);
    // Tested apart from ok: a table handed back together with a refusal is still registered, and
    // so closed or discarded at teardown.
    if (*table)
    {
        if (m_stopCheck)
            (*table)->SetStopCheck(
                [this]
                {
                    // The stop is latched: once seen, it stays true even if the caller's check
                    // later answers false.
                    if (m_stopCheck())
                        m_stopped = true;
                    return m_stopped;
                });
        m_tables.push_back(*table);
    }
    return ok;
}

bool TableSession::CloseTables()
{
    bool ok = true;
    for (Tarno::KXTable* table : m_tables)
    {
        if (!table->IsOpen())
            continue;
        // A table that is not new is closed as usual even when discarding, and a discard does not
        // turn the result false.
        if (m_discardNewTables && table->IsNew())
            table->Discard();
        else if (!table->Close())
            ok = false;
        m_outOfMemory = m_outOfMemory || table->RanOutOfMemory();
        // The first code other than 0 is kept: tables answering 0, 5 and 7 leave 5.
        if (!m_refusedLanding)
            m_refusedLanding = table->RefusedLanding();
    }
    m_tables.clear();
    return ok;
}

int32_t TableSession::FailureCode(int32_t otherwise) const
{
    return m_stopped          ? int32_t(RESULT_CANCELLED)
           : m_outOfMemory    ? int32_t(RESULT_OUT_OF_MEMORY)
           : m_refusedLanding ? int32_t(m_refusedLanding)
                              : otherwise;
}

bool TableSession::TearDownThrowingRefusal()
{
    const bool ok = TearDown();
    // Thrown only after the teardown is complete, so the destructor finds nothing left to do while
    // the exception passes.
    if (!ok && m_refusedLanding)
        VORT_THROW(m_refusedLanding);
    return ok;
}

bool TableSession::TearDown()
{
    // Only the first call reports how closing went; later ones, such as the destructor's, answer
    // true.
    if (m_tornDown)
        return true;
    m_tornDown = true;
    bool ok = CloseTables();
    // After a constructor that stopped early some of these pointers are null: delete accepts that,
    // and the engine calls are guarded.
    delete m_processor;
    m_processor = nullptr;
    // The converter goes before the engine ends; the engine is told first, so that nothing it
    // still holds can reach a deleted converter.
    if (m_engine)
        m_engine->SetProjectionAliasConverterCallback(nullptr);
    delete m_converter;
    m_converter = nullptr;
    if (m_engine)
        Tarno::KXDataAccessEngine::MDADeInitializeEngine(&m_engine);
    delete m_manager;
    m_manager = nullptr;
    if (m_styleBegun)
        Tarno::StyleUnInit();
    m_styleBegun = false;
    m_ready = false;
    return ok;
}

bool SetNewTableTags(Tarno::KXTableMetadata& metadata, bool nativeX, KXCHARSET nativeCharset,
                     const std::u16string& tablePath)
{
    const int32_t version = nativeX ? 1520 : 950;
    return metadata.SetCharset(nativeX ? 57 : nativeCharset) &&
           metadata.SetVersions(version, version, version) && metadata.SetTablePath(tablePath) &&
           metadata.SetDataPath(Tarno::MakeTableDataPath(tablePath));
}

bool AnalysisPrefersExtendedTables()
{
    RasterAnalysisPrefs prefs;
    GetRasterAnalysisPrefs(prefs);
    return prefs.forceNativeX == 1;
}

bool TableRowWriter::Open(Tarno::KXTable* table)
{
    Release();
    if (!table)
        return false;
    for (int i = 0; i < table->GetColumnCount(); ++i)
    {
        // Each holder is its own heap object, so the raw pointers in m_holders stay valid while
        // m_owned grows.
        m_owned.emplace_back(Tarno::CreateAllType());
        m_holders.push_back(m_owned.back().get());
    }
    Tarno::KXWriteCursor* cursor = nullptr;
    bool ok = table->CreateWriteCursor(&cursor, 7, &m_holders, nullptr);
    // Taken over before ok is looked at, so a cursor returned with a refusal is freed too.
    m_cursor.reset(cursor);
    return ok && cursor;
}

void TableRowWriter::Release()
{
    // The cursor was given the address of m_holders, so it goes while the list and its holders
    // still exist.
    m_cursor.reset();
    m_holders.clear();
    m_owned.clear();
}
