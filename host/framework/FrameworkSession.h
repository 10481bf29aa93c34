// Small objects of the host framework that every task holds for its life: the datum-shift
// grids of the coordinate-system library, and the change manager, data-access engine and
// command processor of the table framework. They carry the per-process state that later table
// and reprojection work builds on; here they are created, activated and released.
#pragma once

#include "coordsys/ProjectionAliasConverter.h" // the engine's converter interface

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarno
{

// Process-wide instance data of the framework (open sessions, active datum-shift grids).
class InstanceData
{
public:
    // Forgets every active datum-shift grid; the flags choose whether open sessions and cached
    // coordinate systems are dropped too.
    static void Destroy(bool dropSessions, bool dropCoordSys);
    static uint32_t GetLiveObjectCount();
};

// Datum-shift grids. Instance makes the given object the active one of its kind and returns
// the one active before.
class DatumShiftGrid
{
public:
    virtual ~DatumShiftGrid();
    virtual const char* GetKindName() const = 0;

protected:
    DatumShiftGrid();
};

#define KX_DATUM_SHIFT_CLASS(Name)                                                                           \
    class Name : public DatumShiftGrid                                                                       \
    {                                                                                                        \
    public:                                                                                                  \
        static Name* Create();                                                                               \
        static Name* Instance(Name* grid);                                                                   \
        static Name* Active();                                                                               \
        ~Name() override;                                                                                    \
        const char* GetKindName() const override { return #Name; }                                           \
    };

KX_DATUM_SHIFT_CLASS(NADCON)
KX_DATUM_SHIFT_CLASS(RGF93)
KX_DATUM_SHIFT_CLASS(NTv2)
#undef KX_DATUM_SHIFT_CLASS

class KXChangeManager;
class KXDataAccessEngine;
class KXTable;
class KXTableMetadata;

// Steps of a table session that tests can make fail, so that every teardown path is exercised.
enum class SessionStep : int
{
    ChangeManager = 0,
    Engine,
    CommandProcessor,
    MetadataProcessor,
    ExpressionProcessor,
    OpenTable,
    CreateTable,
    WriteTabFile,
    CreateCursor,
    CreateWriteCursor,
    InsertRow,
    SetTag,
    SetCoordSys,
    AddColumn,
    UpdateMetadata,
    SetValue,
    CopyValue,
    CloseTable,
    UpdateRow,
    Count
};

// Test hook: the nth call (1-based) of the step from now on fails, and with `every` every call
// after it too; n = 0 clears the step. ClearSessionFaults clears all steps.
void FailSessionStepForTesting(SessionStep step, uint32_t n, bool every = false);
void ClearSessionFaults();
// True when this call of the step is to fail (counts the call).
bool SessionStepFails(SessionStep step);

// Counts the live objects of the framework (engines, processors, tables, cursors, grids): a
// session that has been torn down leaves the count where it found it.
void NoteFrameworkObjectCreated();
void NoteFrameworkObjectDestroyed();

// Style library: StyleInit and StyleUnInit are paired around every table session.
void StyleInit();
void StyleUnInit();
int32_t GetStyleInitCount();

// The processors that a command processor makes for its engine.
class AppProcessor
{
public:
    enum Kind
    {
        Metadata = 1,
        Expression = 2
    };
    explicit AppProcessor(Kind kind);
    ~AppProcessor();
    Kind GetKind() const { return m_kind; }

private:
    Kind m_kind;
};

// Lookup of the JGD2000 grid through a command processor.
struct JGD2000LookUp
{
    void* commandProcessor = nullptr;
};

class JGD : public DatumShiftGrid
{
public:
    static JGD* Create(const JGD2000LookUp& lookUp);
    static JGD* Instance(JGD* grid);
    static JGD* Active();
    ~JGD() override;
    const char* GetKindName() const override { return "JGD"; }

private:
    JGD2000LookUp m_lookUp;
};

class KXChangeManager
{
public:
    static KXChangeManager* Create();
    virtual ~KXChangeManager();
    // Test support: make Create fail, as a framework without a change manager does.
    static void SetCreateFailsForTesting(bool fails);
    uint64_t GetChangeCount() const { return m_changes.load(); }
    void NoteChange() { m_changes.fetch_add(1); }

private:
    KXChangeManager();
    std::atomic<uint64_t> m_changes{0};
};

class KXDataAccessEngine
{
public:
    // Starts an engine on the change manager and stores it in *engine; false when it cannot.
    static bool MDAInitializeEngine(KXDataAccessEngine** engine, KXChangeManager* changeManager);
    // Ends the engine and nulls the caller's pointer.
    static void MDADeInitializeEngine(KXDataAccessEngine** engine);
    KXChangeManager* GetChangeManager() const { return m_changeManager; }

    // The processors and the alias converter stay the caller's; the engine only uses them.
    void SetMetadataProcessor(AppProcessor* processor) { m_metadataProcessor = processor; }
    void SetExpressionProcessor(AppProcessor* processor) { m_expressionProcessor = processor; }
    void SetProjectionAliasConverterCallback(ProjectionAliasConverterCallback* callback)
    {
        m_aliasConverter = callback;
    }
    AppProcessor* GetMetadataProcessor() const { return m_metadataProcessor; }
    AppProcessor* GetExpressionProcessor() const { return m_expressionProcessor; }
    ProjectionAliasConverterCallback* GetProjectionAliasConverterCallback() const { return m_aliasConverter; }

    // Creates a new table at the path from the metadata: true with *table set when the engine
    // accepts it (the table is written when it is closed). The engine owns its tables.
    bool CreateTable(const std::u16string& tablePath, KXTableMetadata& metadata, KXTable** table);
    // Takes over a table opened through this engine.
    KXTable* AdoptTable(KXTable* table);

private:
    explicit KXDataAccessEngine(KXChangeManager* changeManager);
    ~KXDataAccessEngine();
    KXChangeManager* m_changeManager;
    AppProcessor* m_metadataProcessor = nullptr;
    AppProcessor* m_expressionProcessor = nullptr;
    ProjectionAliasConverterCallback* m_aliasConverter = nullptr;
    std::vector<KXTable*> m_tables;
};

} // namespace Tarno

class CommandProcessor
{
public:
    static CommandProcessor* CreateCommandProcessor(Tarno::KXDataAccessEngine* engine, void* owner,
                                                    bool interactive);
    virtual ~CommandProcessor();
    Tarno::KXDataAccessEngine* GetEngine() const { return m_engine; }
    Tarno::AppProcessor* AddProcessor(Tarno::AppProcessor::Kind kind);

private:
    explicit CommandProcessor(Tarno::KXDataAccessEngine* engine);
    Tarno::KXDataAccessEngine* m_engine;
    std::vector<Tarno::AppProcessor*> m_processors;
};

Tarno::JGD2000LookUp CreateJDG2000LookUp(CommandProcessor* commandProcessor);

// Processors for the engine of a command processor; null when none can be made. The command
// processor owns them and deletes them with itself.
Tarno::AppProcessor* CreateAppMetadataProcessor(CommandProcessor* commandProcessor);
Tarno::AppProcessor* CreateAppExpressionProcessor(CommandProcessor* commandProcessor);

// Opens an existing table for reading through the processor's engine; null when it cannot be
// opened. The caller closes the table (KXTable::Close); the engine frees it when it ends, and
// closes a table left open then.
Tarno::KXTable* OpenTabFile(CommandProcessor* commandProcessor, const char16_t* path, void* reserved1,
                            void* reserved2);
// Writes a table's definition; rows follow through its write cursor.
bool WriteTabFile(Tarno::KXTable* table);
