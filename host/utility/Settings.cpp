#include "host/utility/Settings.h"

#include <cstdlib>
#include <fstream>

#include "vort/system/StringUtils.h"

namespace KXHost
{
namespace
{
std::string TrimCopy(std::string s)
{
    VORT::StringUtils::Trim(s);
    return s;
}

// Key paths match with either separator and without regard to case or a trailing separator.
std::string NormaliseKey(std::string key)
{
    for (char& c : key)
        if (c == '/')
            c = '\\';
    while (!key.empty() && key.back() == '\\')
        key.pop_back();
    return key;
}
} // namespace

std::vector<std::string> SettingsFiles()
{
    std::vector<std::string> files;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        files.push_back(std::string(xdg) + "/tessary/raster.ini");
    else if (const char* home = std::getenv("HOME"); home && *home)
        files.push_back(std::string(home) + "/.config/tessary/raster.ini");
    files.push_back("/etc/tessary/raster.ini");
    return files;
}

std::optional<std::u16string> ReadSettingFrom(const std::vector<std::string>& files,
                                              const std::u16string& keyPath, const std::u16string& name)
{
    const std::string wantedKey = NormaliseKey(VORT::StringUtils::WideToUtf8(keyPath));
    const std::string wantedName = VORT::StringUtils::WideToUtf8(name);
    for (const std::string& file : files)
    {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            continue;
        std::string line;
        bool inSection = false;
        while (std::getline(in, line))
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string t = TrimCopy(line);
            if (t.empty() || t[0] == ';' || t[0] == '#')
                continue;
            if (t.front() == '[' && t.back() == ']')
            {
                inSection = VORT::StringUtils::EqualsNoCase(NormaliseKey(TrimCopy(t.substr(1, t.size() - 2))),
                                                            wantedKey);
                continue;
            }
            if (!inSection)
                continue;
            const size_t eq = t.find('=');
            if (eq == std::string::npos)
                continue;
            if (VORT::StringUtils::EqualsNoCase(TrimCopy(t.substr(0, eq)), wantedName))
                return VORT::StringUtils::Utf8ToWide(TrimCopy(t.substr(eq + 1)));
        }
    }
    return std::nullopt;
}

std::optional<std::u16string> ReadSetting(const std::u16string& keyPath, const std::u16string& name)
{
    return ReadSettingFrom(SettingsFiles(), keyPath, name);
}

} // namespace KXHost
