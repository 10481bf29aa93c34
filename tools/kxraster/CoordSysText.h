#pragma once

// A coordinate system as a user gives it on the command line, turned into the CoordSys clause
// the operations take.

#include <string>

namespace KXRasterTool
{

// `given` is a CoordSys clause, a bare parameter list or a blank text (passed on as it is: the
// operation judges it), "EPSG:n" (the catalogue's system of that code), WKT, or @FILE holding any of these.
// False with a reason for a code the catalogue lacks, WKT that names no system this system knows, a file that
// cannot be read, or a text of none of these forms.
bool ReadCoordSysText(const std::string& given, std::u16string& clause, std::string& why);

} // namespace KXRasterTool
