// Pieces of the command lines the tests build: numbers that read back as the same double, and
// arguments in quotes.
#pragma once

#include <sstream>
#include <string>

namespace KXTestSupport
{

// A number with 17 significant digits, which a reader turns back into the same double.
inline std::string Num(double v)
{
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

// An argument in single quotes, for a shell (the argument itself holds none).
inline std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

} // namespace KXTestSupport
