// A coded log item with a fixed time stamp, so that tests can compare whole log lines.
#pragma once

#include "vort/system/MessageLog.h"

#include <cstdint>
#include <string>
#include <utility>

namespace KXTest
{

class StampedItem : public VORT::System::CMessageLogItemCSL
{
public:
    StampedItem(int32_t kind, int32_t code, VORT::System::CErrorLocation loc)
        : CMessageLogItemCSL(kind, code, u"own text", std::move(loc))
    {
    }
    std::u16string GetTimeStamp() const override { return u"T"; }
};

} // namespace KXTest
