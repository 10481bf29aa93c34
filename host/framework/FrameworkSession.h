// Small objects of the host framework that every task holds for its life: the datum-shift
// grids of the coordinate-system library, and the change manager, data-access engine and
// command processor of the table framework. They carry the per-process state that later table
// and reprojection work builds on; here they are created, activated and released.
#pragma once

#include <atomic>
#include <cstdint>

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

private:
    explicit KXDataAccessEngine(KXChangeManager* changeManager);
    ~KXDataAccessEngine();
    KXChangeManager* m_changeManager;
};

} // namespace Tarno

class CommandProcessor
{
public:
    static CommandProcessor* CreateCommandProcessor(Tarno::KXDataAccessEngine* engine, void* owner,
                                                    bool interactive);
    virtual ~CommandProcessor();
    Tarno::KXDataAccessEngine* GetEngine() const { return m_engine; }

private:
    explicit CommandProcessor(Tarno::KXDataAccessEngine* engine);
    Tarno::KXDataAccessEngine* m_engine;
};

Tarno::JGD2000LookUp CreateJDG2000LookUp(CommandProcessor* commandProcessor);
