// The per-task set of host framework objects: datum-shift grids activated while the task lives
// and a data-access engine with its change manager and command processor.
#pragma once

#include "host/framework/FrameworkSession.h"

class ProcessingContext
{
public:
    ProcessingContext();
    ~ProcessingContext();
    ProcessingContext(const ProcessingContext&) = delete;
    ProcessingContext& operator=(const ProcessingContext&) = delete;

    // Destroys the objects (datum-shift grids first, the engine before its change manager) and
    // nulls every pointer; a second call does nothing.
    void Release();

    Tarno::NADCON* nadcon = nullptr;
    Tarno::RGF93* rgf93 = nullptr;
    Tarno::NTv2* ntv2 = nullptr;
    Tarno::JGD* jgd = nullptr;
    Tarno::KXChangeManager* changeManager = nullptr;
    Tarno::KXDataAccessEngine* dataAccessEngine = nullptr;
    CommandProcessor* commandProcessor = nullptr;
};
