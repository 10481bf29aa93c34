/*
 * Finds a setting by key path and name in INI-style text files. ReadSetting builds the file list,
 * ReadSettingFrom loads the files in order, and FindSettingInText scans each text until a value
 * turns up. No text is cached, so an edit to a file is seen at the next lookup. A file that cannot
 * be read is passed over like one that lacks the setting.
 */
#include "host/utility/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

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
    // "A/B//" becomes "A\B"; case is left as it is, because the caller compares with EqualsNoCase.
    for (char& c : key)
        if (c == '/')
            c = '\\';
    while (!key.empty() && key.back() == '\\')
        key.pop_back();
    return key;
}
} // namespace

// The order is the precedence: the user's file comes before the system-wide one. HOME counts only
// when XDG_CONFIG_HOME is unset or empty, and with neither the list still holds the /etc entry.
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

std::optional<std::u16string> FindSettingInText(std::string_view text, const std::u16string& keyPath,
                                                const std::u16string& name)
{
    const std::string wantedKey = NormaliseKey(VORT::StringUtils::WideToUtf8(keyPath));
    const std::string wantedName = VORT::StringUtils::WideToUtf8(name);
    bool inSection = false;
    while (!text.empty())
    {
        const size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        // The last line may lack a newline; the whole rest is then consumed, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string t = TrimCopy(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t.front() == '[' && t.back() == ']')
        {
            // Each header sets the flag anew, so a key's section may appear several times in a
            // file and all its parts are searched.
            inSection = t.size() >= 2 && VORT::StringUtils::EqualsNoCase(
                                             NormaliseKey(TrimCopy(t.substr(1, t.size() - 2))), wantedKey);
            continue;
        }
        if (!inSection)
            continue;
        // Only the first '=' splits the line, so "Dir = /a=b" gives the value "/a=b".
        const size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        // Values are often file names, whose bytes are kept whatever they are.
        if (VORT::StringUtils::EqualsNoCase(TrimCopy(t.substr(0, eq)), wantedName))
            return VORT::StringUtils::FileNameToWide(TrimCopy(t.substr(eq + 1)));
    }
    return std::nullopt;
}

bool ReadSettingsFile(const std::string& file, std::string& text)
{
    text.clear();
    // Non-blocking, so that a FIFO at the path cannot hold the open; then only a regular file
    // of a settings file's size is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    // The size is checked before the buffer is allocated, so an oversized file is refused whole,
    // not cut short.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<uint64_t>(st.st_size) <= kMaxSettingsFileBytes;
    if (ok)
    {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // A read may return fewer bytes than asked, hence the loop. It never goes past the size
        // taken above, so a file that grows meanwhile stays within the limit.
        while (got < text.size())
        {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // A file that shrank while being read is taken as far as it went.
        text.resize(got);
    }
    ::close(fd);
    if (!ok)
        text.clear();
    return ok;
}

std::optional<std::u16string> ReadSettingFrom(const std::vector<std::string>& files,
                                              const std::u16string& keyPath, const std::u16string& name)
{
    // Files are merged setting by setting: a name missing from the user's file is still looked up
    // in the next one.
    for (const std::string& file : files)
    {
        std::string text;
        if (!ReadSettingsFile(file, text))
            continue;
        if (auto value = FindSettingInText(text, keyPath, name))
            return value;
    }
    return std::nullopt;
}

std::optional<std::u16string> ReadSetting(const std::u16string& keyPath, const std::u16string& name)
{
    return ReadSettingFrom(SettingsFiles(), keyPath, name);
}

} // namespace KXHost
