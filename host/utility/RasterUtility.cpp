/*
 * Looks up message texts in a compiled table and reads the user's raster preferences through
 * ReadSetting. The four text getters share one search and one fallback, so they give the same text
 * for the same number. Preferences are read anew on each call, and a missing or malformed number
 * leaves the caller's preset alone. The palette folder comes from its own setting or from the
 * directory of the first settings file.
 */
#include "host/utility/RasterUtility.h"

#include <algorithm>
#include <iterator>

#include "host/utility/Settings.h"

namespace
{
struct MessageRow
{
    int32_t number;
    const char16_t* text;
};

constexpr MessageRow kMessages[] = {
#include "host/utility/RasterMessages.inc"
};

// The binary search in RasterFindMessageText depends on this order. Equal neighbours pass the
// check, so a repeated number still compiles and the lookup returns its first row.
static_assert(std::is_sorted(std::begin(kMessages), std::end(kMessages),
                             [](const MessageRow& a, const MessageRow& b) { return a.number < b.number; }),
              "message table must be in ascending order");

std::u16string TextOrUnknown(int32_t number)
{
    if (const char16_t* t = RasterFindMessageText(number))
        return t;
    return VORT::StringUtils::FormatW(u"Unknown message (%d).", number);
}
} // namespace

const char16_t* RasterFindMessageText(int32_t number)
{
    auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), number,
                               [](const MessageRow& row, int32_t n) { return row.number < n; });
    if (it != std::end(kMessages) && it->number == number)
        return it->text;
    return nullptr;
}

void RasterForEachMessage(void (*visit)(int32_t, const char16_t*, void*), void* context)
{
    if (!visit)
        return;
    for (const MessageRow& row : kMessages)
        visit(row.number, row.text, context);
}

std::u16string RasterGetMsg(int32_t number)
{
    return TextOrUnknown(number);
}
std::u16string RasterGetErrorMsg(int32_t number)
{
    return TextOrUnknown(number);
}
std::u16string RasterGetProgressMsg(int32_t number)
{
    return TextOrUnknown(number);
}
std::u16string RasterGetResourceMsg(int32_t number)
{
    return TextOrUnknown(number);
}

namespace
{
// An integer preference, when it is set and reads as a whole number.
void ReadIntPreference(const char16_t* name, int32_t& value)
{
    auto text = KXHost::ReadSetting(KXHost::kPreferencesKeyPath, name);
    if (!text)
        return;
    std::u16string t = *text;
    VORT::StringUtils::Trim(t);
    // One leading sign is skipped, and the size check then rejects empty text or a lone sign: "-5"
    // goes on with start 1, "-" stops here.
    const size_t start = (!t.empty() && (t[0] == u'-' || t[0] == u'+')) ? 1 : 0;
    if (t.size() <= start)
        return;
    for (size_t i = start; i < t.size(); ++i)
        if (t[i] < u'0' || t[i] > u'9')
            return;
    value = VORT::StringUtils::AToI(t);
}
} // namespace

bool GetRasterProcessingPrefs(RasterProcessingPrefs& prefs)
{
    ReadIntPreference(u"DataCodec", prefs.dataCodec);
    ReadIntPreference(u"DataLevel", prefs.dataLevel);
    ReadIntPreference(u"ImageCodec", prefs.imageCodec);
    ReadIntPreference(u"ImageLevel", prefs.imageLevel);
    return true;
}

bool GetRasterAnalysisPrefs(RasterAnalysisPrefs& prefs)
{
    // Seeded with the caller's value, so a missing setting keeps a preset of 1, while a setting of
    // 2 gives 0.
    int32_t force = prefs.forceNativeX;
    ReadIntPreference(u"ForceNativeX", force);
    prefs.forceNativeX = force == 1 ? 1 : 0;
    return true;
}

int32_t GetCurrentCharset_Int()
{
    int32_t charset = 10;
    ReadIntPreference(u"Charset", charset);
    return charset;
}

int32_t GetColourPalatteDir(char16_t* buffer, uint32_t* capacity)
{
    if (!buffer || !capacity)
        return 0;
    std::u16string folder;
    if (auto set = KXHost::ReadSetting(KXHost::kPreferencesKeyPath, u"ColourPaletteDir");
        set && !set->empty())
        folder = *set;
    else
    {
        // SettingsFiles never returns an empty list, so front() is valid.
        // "/home/u/.config/tessary/raster.ini" gives "/home/u/.config/tessary/palettes", and the
        // separator is added below.
        const std::string user = KXHost::SettingsFiles().front();
        folder = VORT::StringUtils::Utf8ToWide(user.substr(0, user.rfind('/'))) + u"/palettes";
    }
    if (folder.back() != u'/' && folder.back() != u'\\')
        folder.push_back(u'/');
    // The caller's room is saved before the length overwrites it. A folder of 10 units needs room
    // for 11; with less, the caller gets 0 and the length 10, and can retry with one unit more.
    const uint32_t room = *capacity;
    *capacity = static_cast<uint32_t>(folder.size());
    if (folder.size() + 1 > room)
        return 0;
    std::copy(folder.begin(), folder.end(), buffer);
    buffer[folder.size()] = 0;
    return 1;
}
