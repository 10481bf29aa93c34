// OGR's driver for TAB tables, found by the file extension it declares, and the prefix of the
// driver's own style ids.
#pragma once

#include <string>

#include <gdal.h>

namespace Tarno
{

// The vector driver whose extension list holds "tab"; null when GDAL has none.
GDALDriverH GetTabDriver();
// "<driver name in lower case>-": ids such as "<prefix>sym-35" name the table format's own
// symbols, pens and brushes, which the driver keeps exactly.
std::string GetTabStyleIdPrefix();

} // namespace Tarno
