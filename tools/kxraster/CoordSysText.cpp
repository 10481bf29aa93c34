#include "tools/kxraster/CoordSysText.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <iterator>

#include "coordsys/CoordSysDef.h"
#include "coordsys/WktConversion.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

namespace KXRasterTool
{
namespace
{

constexpr const char* kEarthKeywords = "CoordSys Earth Projection";
// A coordinate system file is a line or a page of WKT; anything longer is no such file.
constexpr size_t kMostFileBytes = size_t(1) << 20;

std::string Trim(std::string text)
{
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    return text.substr(first);
}

bool StartsWithWord(const std::string& text, const char* word)
{
    const size_t n = std::char_traits<char>::length(word);
    return text.size() >= n && strncasecmp(text.c_str(), word, n) == 0;
}

} // namespace

bool ReadCoordSysText(const std::string& given, std::u16string& clause, std::string& why)
{
    std::string text = given;
    if (!text.empty() && text[0] == '@')
    {
        // Only a regular file is read, opened without waiting (a FIFO without a writer would
        // block the open for ever), and at most one byte past the limit: a huge file is refused,
        // not swallowed.
        const std::string path = text.substr(1);
        bool notRegular = false;
        const int fd = VORT::File::OpenRegularFileForReading(path, &notRegular);
        if (fd < 0)
        {
            why = "cannot read the file '" + path + "'" + (notRegular ? ": it is not a regular file" : "");
            return false;
        }
        std::string content(kMostFileBytes + 1, '\0');
        size_t got = 0;
        ssize_t n = 0;
        while (got < content.size() && ((n = ::read(fd, content.data() + got, content.size() - got)) > 0 ||
                                        (n < 0 && errno == EINTR)))
            got += n > 0 ? static_cast<size_t>(n) : 0;
        ::close(fd);
        if (n < 0)
        {
            why = "cannot read the file '" + path + "'";
            return false;
        }
        content.resize(got);
        if (content.size() > kMostFileBytes)
        {
            why = "'" + path + "' is too long for a coordinate system file";
            return false;
        }
        text = content;
    }
    // A blank text, a clause or a bare parameter list goes on as it is given: the operation
    // judges it (a blank clause names no system, which operations that may keep their input's
    // system take as that).
    const bool fromFile = !given.empty() && given[0] == '@';
    text = Trim(text);
    // A file's text goes on without the line end it was written with.
    const std::string asGiven = fromFile ? text : given;
    if (text.empty() || StartsWithWord(text, "CoordSys") || std::isdigit(static_cast<unsigned char>(text[0])))
    {
        clause = VORT::StringUtils::Utf8ToWide(asGiven);
        return true;
    }
    if (StartsWithWord(text, "EPSG:"))
    {
        const std::string number = Trim(text.substr(5));
        int32_t code = 0;
        const auto r = std::from_chars(number.data(), number.data() + number.size(), code);
        if (number.empty() || r.ec != std::errc() || r.ptr != number.data() + number.size() || code <= 0)
        {
            why = "'" + text + "' is not EPSG: and a code";
            return false;
        }
        CoordSysDef def;
        if (!def.SetFromCode(code) || def.entry.parameters.empty())
        {
            why = "EPSG:" + std::to_string(code) + " is not a coordinate system of the catalogue";
            return false;
        }
        clause = VORT::StringUtils::Utf8ToWide(std::string(kEarthKeywords) + def.entry.parameters);
        return true;
    }
    if (text.find('[') != std::string::npos)
    {
        // The WKT reader reads the first version (PROJCS, GEOGCS); the second names its systems
        // with keywords that end in CRS (PROJCRS, GEOGCRS, BOUNDCRS ...).
        std::string keyword = Trim(text.substr(0, text.find('[')));
        for (char& c : keyword)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (keyword.size() > 3 && keyword.compare(keyword.size() - 3, 3, "CRS") == 0)
        {
            why = "the text is WKT2 (" + keyword + "[...), which is not read: give WKT in its first " +
                  "version (PROJCS or GEOGCS, as .prj files hold it), EPSG:n or a CoordSys clause";
            return false;
        }
        // A comparison that takes TOWGS84 into account first, then one that leaves it out, as the
        // table readers turn WKT into clauses.
        std::string list = ConvertWktToCoordSysClause(text.c_str(), true);
        if (list.empty())
            list = ConvertWktToCoordSysClause(text.c_str(), false);
        if (list.empty())
        {
            why = "the WKT describes no coordinate system this system knows";
            return false;
        }
        clause = VORT::StringUtils::Utf8ToWide(std::string(kEarthKeywords) + " " + Trim(list));
        return true;
    }
    if (text[0] == '+' || text.find("+proj=") != std::string::npos)
    {
        why = "PROJ strings are not read: give a CoordSys clause, EPSG:n, WKT (its first version) or @FILE";
        return false;
    }
    // The text as the message quotes it: its start, control characters as '?'.
    std::string quoted = text.substr(0, 60) + (text.size() > 60 ? "..." : "");
    for (char& c : quoted)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    why = "'" + quoted +
          "' is no coordinate system: give a CoordSys clause, EPSG:n, WKT (its first version) or @FILE";
    return false;
}

} // namespace KXRasterTool
