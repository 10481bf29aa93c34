// libFuzzer target for the conversions between WKT and CoordSys parameter lists. The first byte
// chooses the direction and the flag; the rest is the text. Whatever a conversion produces must
// be readable by the other side's reader: a clause by the clause reader, WKT by the WKT reader.

#include "coordsys/CoordSysDef.h"
#include "coordsys/Wkt.h"
#include "coordsys/WktConversion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool flag = (data[0] & 1) != 0;
    const bool toClause = (data[0] & 2) == 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (toClause)
    {
        const std::string clause = ConvertWktToCoordSysClause(text.c_str(), flag);
        if (clause.empty())
            return 0;
        CoordSysDef def;
        if (!def.Parse(clause, "") || !def.valid)
            std::abort(); // a clause the system cannot read back
        (void)ConvertCoordSysClauseToWkt(clause, flag);
    }
    else
    {
        const std::string wkt = ConvertCoordSysClauseToWkt(text, flag);
        if (wkt.empty())
            return 0;
        auto record = std::make_unique<WktCoordSys>();
        if (record->Parse(wkt.data(), wkt.size()) <= 0)
            std::abort(); // WKT the system cannot read back
    }
    return 0;
}
