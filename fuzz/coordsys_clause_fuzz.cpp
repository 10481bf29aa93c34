// libFuzzer target for the CoordSys clause reader and writer: a clause the reader accepts is
// written, and the written text must read back to a description that writes the same text.

#include "coordsys/CoordSysDef.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CoordSysDef def;
    if (!def.Parse(text, "fuzz") || !def.valid)
        return 0;
    const std::string written = def.Format(true);
    CoordSysDef again;
    if (!again.Parse(written, "fuzz") || !again.valid)
        std::abort(); // the writer wrote what the reader refuses
    if (again.Format(true) != written)
        std::abort(); // a number did not survive the trip
    (void)AreCoordSysClausesEquivalent(text, written);
    return 0;
}
