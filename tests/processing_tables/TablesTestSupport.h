// What the table tests share: the check that a test leaves no framework object behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "host/framework/FrameworkSession.h"

namespace tablestest
{

// Made at the start of a test: when it ends, as many framework objects live as at its start and
// no style table is left set up.
struct LiveCheck
{
    uint32_t before = Tarno::InstanceData::GetLiveObjectCount();
    ~LiveCheck()
    {
        EXPECT_EQ(Tarno::InstanceData::GetLiveObjectCount(), before);
        EXPECT_EQ(Tarno::GetStyleInitCount(), 0);
    }
};

} // namespace tablestest
