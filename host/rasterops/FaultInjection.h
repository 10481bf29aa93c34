// A seam for tests: makes chosen host operations answer a failure code instead of running, so
// that a test can show what a caller does when the host refuses one call in the middle of a
// run. Nothing arms it outside tests; unarmed, a check costs one atomic load.
#pragma once

#include <cstdint>

#include "host/rasterops/IRasterOps.h"

namespace KXHost::Testing
{

// From the (skip + 1)-th call on, `times` calls of the operation (every later call when
// negative) answer `code`. Replaces what was armed for that operation.
void InjectFailure(RasterOpsSlot slot, int code, int skip = 0, int times = -1);
void ClearInjectedFailures();

// The code the next call of the operation is to answer, 0 to run it (counts the call).
int InjectedFailure(RasterOpsSlot slot);

// The next `count` outputs of copy formats written in place read back as if the format took some
// valid cells for empty ones, so that they go the copy's way from their cells; answers how many
// were still to come.
int MisreadInPlaceOutputs(int count);

} // namespace KXHost::Testing
