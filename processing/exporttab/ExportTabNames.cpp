/*
 * Turns band and field names into column and file names a TAB export can use, and compares a
 * table's path with the raster's. Column names are built one at a time against a list the caller
 * owns, so one list must serve a whole table, seeded with its fixed columns. Table paths are built
 * for all fields in one pass, each name checked against those before it. Only the folder
 * comparison asks the file system; the rest is plain text work.
 */
#include "processing/exporttab/ExportTabNames.h"

#include <filesystem>
#include <system_error>

#include "host/framework/Tables.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

namespace SU = VORT::StringUtils;

namespace ExportTab
{
namespace
{

size_t NameStart(const std::u16string& path)
{
    // Both separators count, and a path without one is all file name, so the start is 0.
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? 0 : slash + 1;
}

bool IsTaken(const std::u16string& name, const std::vector<std::u16string>& taken)
{
    for (const std::u16string& t : taken)
        if (SU::EqualsNoCase(t, name))
            return true;
    return false;
}

// A character of the text that may stand in a column or file name: a letter or a digit of any
// script (a unit of a surrogate pair is none).
bool IsNameCharacter(char16_t c)
{
    return c < 0xD800 || c > 0xDFFF ? Tarno::kxIsAlphaNum(c) : false;
}

} // namespace

std::u16string ValueColumnName(const std::u16string& bandName, std::vector<std::u16string>& taken)
{
    std::u16string name;
    for (size_t i = 0; i < bandName.size(); ++i)
    {
        const char16_t c = bandName[i];
        // The leading digit is replaced, not prefixed: "2020 B1" becomes "_020_B1".
        if (i == 0 && c >= u'0' && c <= u'9')
            name += u'_';
        else
            name += IsNameCharacter(c) ? c : u'_';
    }
    if (name.empty())
        name = u"_";
    if (name.size() > kMaxColumnName)
        name.resize(kMaxColumnName);
    std::u16string suffix;
    std::u16string candidate = name;
    while (IsTaken(candidate, taken))
    {
        suffix += u'_';
        if (suffix.size() >= kMaxColumnName)
        {
            // Every shorter form is taken: number the name instead.
            for (uint32_t n = 1;; ++n)
            {
                const std::u16string digits = SU::Utf8ToWide(std::to_string(n));
                candidate = name.substr(0, kMaxColumnName - digits.size()) + digits;
                if (!IsTaken(candidate, taken))
                    break;
            }
            break;
        }
        // The suffix grows by one each round and the name gives up room for it: a 31-character
        // name becomes its first 30 plus "_", then 29 plus "__", while "abc" just grows to "abc_".
        candidate = name.substr(0, std::min(name.size(), kMaxColumnName - suffix.size())) + suffix;
    }
    taken.push_back(candidate);
    return candidate;
}

std::u16string SafeFileNamePart(const std::u16string& fieldName)
{
    std::u16string out;
    for (char16_t c : fieldName)
    {
        // Each unit read adds exactly one unit, so the result is empty only for an empty field
        // name.
        if (out.size() == kMaxFieldNameInFile)
            break;
        out += IsNameCharacter(c) || c == u'_' || c == u'-' ? c : u'_';
    }
    return out;
}

std::u16string ReplaceExtension(const std::u16string& path, const std::u16string& ext)
{
    const size_t start = NameStart(path);
    const size_t dot = path.find_last_of(u'.');
    // A dot before the file name belongs to a folder: "/data.v2/out" has no extension and is kept
    // whole.
    const size_t end = dot == std::u16string::npos || dot < start ? path.size() : dot;
    return path.substr(0, end) + ext;
}

std::vector<std::u16string> FieldTablePaths(const std::u16string& outputPath,
                                            const std::vector<std::u16string>& fieldNames)
{
    std::vector<std::u16string> names;
    std::vector<std::u16string> paths;
    const std::u16string base = ReplaceExtension(outputPath, u"");
    for (size_t i = 0; i < fieldNames.size(); ++i)
    {
        std::u16string name = SafeFileNamePart(fieldNames[i]);
        // Numbers count from 0: fields "A b" and "a_b" give "A_b" and "a_b1".
        const std::u16string number = SU::Utf8ToWide(std::to_string(i));
        if (name.empty())
            name = number;
        else if (IsTaken(name, names))
            name += number;
        // A name that still meets one before (a field named like another's numbered form) is
        // numbered until it is free, so that no two fields share a table.
        while (IsTaken(name, names))
            name += u'_';
        names.push_back(name);
        // Field 0's name is not in its path but still reserves its place in the list. No name is
        // empty here, so no later table can take table 0's path.
        paths.push_back(i == 0 ? base + u".TAB" : base + name + u".TAB");
    }
    return paths;
}

bool SharesRasterTitle(const std::u16string& tablePath, const std::u16string& rasterPath)
{
    const size_t ts = NameStart(tablePath), rs = NameStart(rasterPath);
    const std::u16string tableTitle = ReplaceExtension(tablePath.substr(ts), u"");
    const std::u16string rasterTitle = ReplaceExtension(rasterPath.substr(rs), u"");
    if (!SU::EqualsNoCase(tableTitle, rasterTitle))
        return false;
    // A bare file name stands for the current folder, which needs a path the file system can look
    // up.
    const std::u16string tableFolder = ts ? tablePath.substr(0, ts) : u"./";
    const std::u16string rasterFolder = rs ? rasterPath.substr(0, rs) : u"./";
    std::error_code error;
    const bool same = std::filesystem::equivalent(VORT::File::ToNativePath(tableFolder),
                                                  VORT::File::ToNativePath(rasterFolder), error);
    if (!error)
        return same;
    // Reached when the folders could not be compared on disk, for example because neither exists;
    // their text then decides.
    return SU::EqualsNoCase(tableFolder, rasterFolder);
}

} // namespace ExportTab
