// Pieces of the command lines the tests build: numbers that read back as the same double, and
// arguments in quotes.
#pragma once

#include <map>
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

// The words "name=value" of a line (as the reference scripts print them), by name.
inline std::map<std::string, std::string> Words(const std::string& line)
{
    std::map<std::string, std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        if (const size_t eq = w.find('='); eq != std::string::npos)
            words[w.substr(0, eq)] = w.substr(eq + 1);
    return words;
}

} // namespace KXTestSupport
