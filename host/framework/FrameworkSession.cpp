/*
 * Holds the process-wide state of a table session and the factories that build its parts in order:
 * change manager, engine, command processor, then the processors which that one owns. From the
 * engine on, a factory refuses a missing prerequisite, then asks the fault table whether this step
 * is to fail. Constructors and destructors move a shared live-object count that shows whether a
 * teardown was complete. Datum-shift grids stand apart: one slot per kind points to the active
 * grid without owning it.
 */
#include "host/framework/FrameworkSession.h"

#include <array>
#include <mutex>

#include <gdal.h>

#include "host/framework/FailFastFiles.h"

namespace Tarno
{
namespace
{
std::atomic<uint32_t> g_liveObjects{0};
std::atomic<int32_t> g_styleInits{0};

struct StepFault
{
    uint32_t failAt = 0; // 0: never
    uint32_t calls = 0;
    bool every = false;
};
std::mutex g_faultMutex;
std::array<StepFault, static_cast<size_t>(SessionStep::Count)> g_faults;
// Separate from the fault table: ClearSessionFaults does not reset it, so a test that sets it must
// set it back.
std::atomic<bool> g_changeManagerFails{false};
std::mutex g_activeMutex;
NADCON* g_nadcon = nullptr;
RGF93* g_rgf93 = nullptr;
NTv2* g_ntv2 = nullptr;
JGD* g_jgd = nullptr;

// Swaps under the lock, so the grid returned is exactly the one this call displaced. That grid is
// not deleted, and passing null just empties the slot.
template <class T> T* Activate(T*& slot, T* grid)
{
    std::lock_guard<std::mutex> lock(g_activeMutex);
    T* before = slot;
    slot = grid;
    return before;
}

template <class T> void Deactivate(T*& slot, T* grid)
{
    std::lock_guard<std::mutex> lock(g_activeMutex);
    // Only the active grid may empty the slot. If A was active and B replaced it, deleting A
    // leaves B in place.
    if (slot == grid)
        slot = nullptr;
}

template <class T> T* Current(T*& slot)
{
    std::lock_guard<std::mutex> lock(g_activeMutex);
    return slot;
}
} // namespace

void FailSessionStepForTesting(SessionStep step, uint32_t n, bool every)
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    // The step is an index used without a range check, so it must come before SessionStep::Count.
    // Resetting calls below makes n count from here, whatever ran earlier.
    StepFault& fault = g_faults[static_cast<size_t>(step)];
    fault.failAt = n;
    fault.calls = 0;
    fault.every = every;
}

void ClearSessionFaults()
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faults.fill(StepFault{});
}

bool SessionStepFails(SessionStep step)
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    StepFault& fault = g_faults[static_cast<size_t>(step)];
    if (fault.failAt == 0)
        return false;
    // With failAt 2, calls 1, 2 and 3 give false, true, false; with every set they give false,
    // true, true. Calls made while failAt is 0 are not counted.
    ++fault.calls;
    return fault.calls == fault.failAt || (fault.every && fault.calls > fault.failAt);
}

void NoteFrameworkObjectCreated()
{
    g_liveObjects.fetch_add(1);
}

void NoteFrameworkObjectDestroyed()
{
    g_liveObjects.fetch_sub(1);
}

void StyleInit()
{
    // A function's static rather than std::call_once (see GetTabDriver).
    static const bool registered = []
    {
        GDALAllRegister();
        InstallFailFastLocalFiles();
        return true;
    }();
    (void)registered;
    g_styleInits.fetch_add(1);
}

void StyleUnInit()
{
    // Lowers the count only; the registered drivers and the file layer stay for the next session.
    g_styleInits.fetch_sub(1);
}

int32_t GetStyleInitCount()
{
    return g_styleInits.load();
}

AppProcessor::AppProcessor(Kind kind) : m_kind(kind)
{
    g_liveObjects.fetch_add(1);
}

AppProcessor::~AppProcessor()
{
    g_liveObjects.fetch_sub(1);
}

void InstanceData::Destroy(bool, bool)
{
    // Empties the slots without deleting the grids. A grid destroyed later finds that its slot no
    // longer matches and leaves it alone.
    std::lock_guard<std::mutex> lock(g_activeMutex);
    g_nadcon = nullptr;
    g_rgf93 = nullptr;
    g_ntv2 = nullptr;
    g_jgd = nullptr;
}

uint32_t InstanceData::GetLiveObjectCount()
{
    return g_liveObjects.load();
}

DatumShiftGrid::DatumShiftGrid()
{
    g_liveObjects.fetch_add(1);
}

DatumShiftGrid::~DatumShiftGrid()
{
    g_liveObjects.fetch_sub(1);
}

// Each use ties a class to its own slot, so activating a grid of one kind leaves the other kinds
// as they were.
#define KX_DATUM_SHIFT_IMPL(Name, slot)                                                                      \
    Name* Name::Create()                                                                                     \
    {                                                                                                        \
        return new Name();                                                                                   \
    }                                                                                                        \
    Name* Name::Instance(Name* grid)                                                                         \
    {                                                                                                        \
        return Activate(slot, grid);                                                                         \
    }                                                                                                        \
    Name* Name::Active()                                                                                     \
    {                                                                                                        \
        return Current(slot);                                                                                \
    }                                                                                                        \
    Name::~Name()                                                                                            \
    {                                                                                                        \
        Deactivate(slot, this);                                                                              \
    }

KX_DATUM_SHIFT_IMPL(NADCON, g_nadcon)
KX_DATUM_SHIFT_IMPL(RGF93, g_rgf93)
KX_DATUM_SHIFT_IMPL(NTv2, g_ntv2)
#undef KX_DATUM_SHIFT_IMPL

JGD* JGD::Create(const JGD2000LookUp& lookUp)
{
    JGD* grid = new JGD();
    grid->m_lookUp = lookUp;
    return grid;
}
JGD* JGD::Instance(JGD* grid)
{
    return Activate(g_jgd, grid);
}
JGD* JGD::Active()
{
    return Current(g_jgd);
}
JGD::~JGD()
{
    Deactivate(g_jgd, this);
}

KXChangeManager::KXChangeManager()
{
    g_liveObjects.fetch_add(1);
}
KXChangeManager::~KXChangeManager()
{
    g_liveObjects.fetch_sub(1);
}
KXChangeManager* KXChangeManager::Create()
{
    if (g_changeManagerFails.load() || SessionStepFails(SessionStep::ChangeManager))
        return nullptr;
    return new KXChangeManager();
}
void KXChangeManager::SetCreateFailsForTesting(bool fails)
{
    g_changeManagerFails.store(fails);
}

KXDataAccessEngine::KXDataAccessEngine(KXChangeManager* changeManager) : m_changeManager(changeManager)
{
    g_liveObjects.fetch_add(1);
}
// The destructor, which frees the engine's tables, lives with the tables.
bool KXDataAccessEngine::MDAInitializeEngine(KXDataAccessEngine** engine, KXChangeManager* changeManager)
{
    // On false *engine is left as it was, so the caller should start it at null if it may reach
    // MDADeInitializeEngine.
    if (!engine || !changeManager || SessionStepFails(SessionStep::Engine))
        return false;
    *engine = new KXDataAccessEngine(changeManager);
    return true;
}
void KXDataAccessEngine::MDADeInitializeEngine(KXDataAccessEngine** engine)
{
    // Nulling the pointer below makes a second call return here instead of deleting twice.
    if (!engine || !*engine)
        return;
    delete *engine;
    *engine = nullptr;
}

} // namespace Tarno

CommandProcessor::CommandProcessor(Tarno::KXDataAccessEngine* engine) : m_engine(engine)
{
    Tarno::g_liveObjects.fetch_add(1);
}
CommandProcessor::~CommandProcessor()
{
    // With two processors the live count falls by three: one in each processor's destructor and
    // one here.
    for (Tarno::AppProcessor* processor : m_processors)
        delete processor;
    Tarno::g_liveObjects.fetch_sub(1);
}
CommandProcessor* CommandProcessor::CreateCommandProcessor(Tarno::KXDataAccessEngine* engine, void*, bool)
{
    if (!engine || Tarno::SessionStepFails(Tarno::SessionStep::CommandProcessor))
        return nullptr;
    return new CommandProcessor(engine);
}

Tarno::AppProcessor* CommandProcessor::AddProcessor(Tarno::AppProcessor::Kind kind)
{
    m_processors.push_back(new Tarno::AppProcessor(kind));
    return m_processors.back();
}

Tarno::AppProcessor* CreateAppMetadataProcessor(CommandProcessor* commandProcessor)
{
    // A null command processor is refused before the step is counted. Each success adds a new
    // processor, so two calls leave two in the list.
    if (!commandProcessor || Tarno::SessionStepFails(Tarno::SessionStep::MetadataProcessor))
        return nullptr;
    return commandProcessor->AddProcessor(Tarno::AppProcessor::Metadata);
}

Tarno::AppProcessor* CreateAppExpressionProcessor(CommandProcessor* commandProcessor)
{
    if (!commandProcessor || Tarno::SessionStepFails(Tarno::SessionStep::ExpressionProcessor))
        return nullptr;
    return commandProcessor->AddProcessor(Tarno::AppProcessor::Expression);
}

Tarno::JGD2000LookUp CreateJDG2000LookUp(CommandProcessor* commandProcessor)
{
    // A null command processor is accepted and simply carried along; nothing here reads through
    // it.
    Tarno::JGD2000LookUp lookUp;
    lookUp.commandProcessor = commandProcessor;
    return lookUp;
}
