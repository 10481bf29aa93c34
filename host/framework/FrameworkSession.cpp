#include "host/framework/FrameworkSession.h"

#include <mutex>

namespace Tarno
{
namespace
{
std::atomic<uint32_t> g_liveObjects{0};
std::atomic<bool> g_changeManagerFails{false};
std::mutex g_activeMutex;
NADCON* g_nadcon = nullptr;
RGF93* g_rgf93 = nullptr;
NTv2* g_ntv2 = nullptr;
JGD* g_jgd = nullptr;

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
    if (slot == grid)
        slot = nullptr;
}

template <class T> T* Current(T*& slot)
{
    std::lock_guard<std::mutex> lock(g_activeMutex);
    return slot;
}
} // namespace

void InstanceData::Destroy(bool, bool)
{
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
    if (g_changeManagerFails.load())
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
KXDataAccessEngine::~KXDataAccessEngine()
{
    g_liveObjects.fetch_sub(1);
}
bool KXDataAccessEngine::MDAInitializeEngine(KXDataAccessEngine** engine, KXChangeManager* changeManager)
{
    if (!engine || !changeManager)
        return false;
    *engine = new KXDataAccessEngine(changeManager);
    return true;
}
void KXDataAccessEngine::MDADeInitializeEngine(KXDataAccessEngine** engine)
{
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
    Tarno::g_liveObjects.fetch_sub(1);
}
CommandProcessor* CommandProcessor::CreateCommandProcessor(Tarno::KXDataAccessEngine* engine, void*, bool)
{
    if (!engine)
        return nullptr;
    return new CommandProcessor(engine);
}

Tarno::JGD2000LookUp CreateJDG2000LookUp(CommandProcessor* commandProcessor)
{
    Tarno::JGD2000LookUp lookUp;
    lookUp.commandProcessor = commandProcessor;
    return lookUp;
}
