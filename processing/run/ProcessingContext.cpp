/*
 * Builds a task's host objects from the change manager up to the engine and command processor,
 * registers each datum-shift grid with its class through Instance, and takes them all down in
 * Release, which the destructor also calls.
 */
#include "processing/run/ProcessingContext.h"

ProcessingContext::ProcessingContext()
{
    // Objects that need an earlier one are simply not made when it is missing.
    changeManager = Tarno::KXChangeManager::Create();
    if (changeManager)
        Tarno::KXDataAccessEngine::MDAInitializeEngine(&dataAccessEngine, changeManager);
    if (dataAccessEngine)
        commandProcessor = CommandProcessor::CreateCommandProcessor(dataAccessEngine, nullptr, false);
    rgf93 = Tarno::RGF93::Create();
    Tarno::RGF93::Instance(rgf93);
    nadcon = Tarno::NADCON::Create();
    Tarno::NADCON::Instance(nadcon);
    ntv2 = Tarno::NTv2::Create();
    Tarno::NTv2::Instance(ntv2);
    // JGD is the one grid built from a lookup that needs the command processor, so it stays null
    // without one.
    if (commandProcessor)
    {
        jgd = Tarno::JGD::Create(CreateJDG2000LookUp(commandProcessor));
        Tarno::JGD::Instance(jgd);
    }
}

ProcessingContext::~ProcessingContext()
{
    Release();
}

void ProcessingContext::Release()
{
    delete rgf93;
    rgf93 = nullptr;
    delete nadcon;
    nadcon = nullptr;
    delete ntv2;
    ntv2 = nullptr;
    delete jgd;
    jgd = nullptr;
    delete commandProcessor;
    commandProcessor = nullptr;
    // The engine goes back through the framework's own call, the counterpart of
    // MDAInitializeEngine, not through delete.
    if (dataAccessEngine)
        Tarno::KXDataAccessEngine::MDADeInitializeEngine(&dataAccessEngine);
    delete changeManager;
    changeManager = nullptr;
}
