#pragma once

// The host framework's projection engine for the coordinate-system layer below it
// (coordsys/ProjectionEngine.h): its CSYS and CXFORM objects on PROJ. Every program or library
// that links the framework registers it when it starts: the build names the registration
// function as a symbol to keep, so its object is always linked and its static registrar runs
// before main. Calling it again is harmless.

extern "C" void KXHostRegisterProjectionEngine(void);
