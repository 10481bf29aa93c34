#pragma once

// The user's and the machine's settings, kept where a Windows host keeps registry values: in a
// small key file, $XDG_CONFIG_HOME/tessary/raster.ini (or ~/.config/tessary/raster.ini) for the
// user, then /etc/tessary/raster.ini for the machine. A section names a key path with
// backslashes, as the registry does, and holds "name=value" lines:
//
//   [Software\Tessary\Tessary\Raster\300]
//   LogFile=/tmp/colour.log
//
// Key paths and value names compare without regard to case; blank lines and lines starting with
// ';' or '#' are ignored; values are UTF-8 and keep their inner blanks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KXHost
{

// The value of `name` under `keyPath`, from the user's file first, then the machine's.
std::optional<std::u16string> ReadSetting(const std::u16string& keyPath, const std::u16string& name);
// The same read from the given files in order (for tests and for hosts with files of their own).
std::optional<std::u16string> ReadSettingFrom(const std::vector<std::string>& files,
                                              const std::u16string& keyPath, const std::u16string& name);
// The same search in the text of one file.
std::optional<std::u16string> FindSettingInText(std::string_view text, const std::u16string& keyPath,
                                                const std::u16string& name);
// Reads a settings file whole: only a regular file (a link to one is followed) of at most
// kMaxSettingsFileBytes; false for anything else (a FIFO, a device, a folder, a huge file).
inline constexpr uint64_t kMaxSettingsFileBytes = 1u << 20;
bool ReadSettingsFile(const std::string& file, std::string& text);
// The two files in the order they are read.
std::vector<std::string> SettingsFiles();

// The key path of the raster settings and of the preference values below it.
inline constexpr const char16_t* kRasterKeyPath = u"Software\\Tessary\\Tessary\\Raster\\300";
inline constexpr const char16_t* kPreferencesKeyPath =
    u"Software\\Tessary\\Tessary\\Raster\\300\\Preferences";

} // namespace KXHost
