// libFuzzer target for the WKT version 1 reader: the input is parsed as WKT text of its exact
// length (no terminating NUL); a record that parses is written back, read again and compared.

#include "coordsys/Wkt.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WktCoordSys record;
    if (record.Parse(reinterpret_cast<const char*>(data), size) == 0)
        return 0;
    std::string text;
    if (record.projection.name[0] != '\0')
        WriteWktProjcs(text, record);
    else
        WriteWktGeogcs(text, record.geogcs);
    // The writer's form need not read back (a lone projected axis is written as a pair with an
    // empty second one), but reading it must be as safe as reading the input.
    WktCoordSys again;
    if (again.Parse(text.data(), text.size()) != 0)
        (void)record.IsEquivalent(again, true);
    return 0;
}
