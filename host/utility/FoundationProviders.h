#pragma once

// The host utility layer's providers of message texts and settings to the foundation
// (vort/system/HostProviders.h). Every program or library that links this layer registers them
// when it starts: the build names the registration function as a symbol to keep, so its object
// is always linked and its static registrar runs before main. Calling it again is harmless.

extern "C" void KXHostRegisterFoundationProviders(void);
