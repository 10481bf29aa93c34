// Process trackers that the host hands out by id.
#pragma once

#include <cstdint>

#include "host/rasterops/IRasterOps.h"

namespace KXHost::Trackers
{

// A new tracker id (never 0); owner 0 means the host application, any other value the
// IRasterOps object whose destruction releases it. 0 when no tracker could be made.
int32_t Create(uint64_t owner);
VORT::User::CProcessTracker* Get(int32_t id);
int Release(int32_t id);
void ReleaseOwnedBy(uint64_t owner);

} // namespace KXHost::Trackers
