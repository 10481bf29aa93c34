#pragma once

// The host utility layer: message texts by number and the user's raster preferences.
// Texts come from a table compiled into this layer; every number the system posts or returns
// has a text. Texts that take arguments are printf formats in the system's wide dialect
// (see vort/system/StringUtils.h): "%s" a wide string, "%d" an integer, "%g" a double.

#include <cstdint>
#include <string>

#include "vort/system/StringUtils.h"

// Text of a result code or message id (an unknown number gives a text naming the number).
std::u16string RasterGetMsg(int32_t number);
// Error text of a result code.
std::u16string RasterGetErrorMsg(int32_t number);
// Progress, stage and completion texts (40501 and up).
std::u16string RasterGetProgressMsg(int32_t number);
// Short label texts (1000 and up).
std::u16string RasterGetResourceMsg(int32_t number);

// The table's text of a number, or null when the table has none (for checks and tests).
const char16_t* RasterFindMessageText(int32_t number);
// Every number of the table in ascending order, through a callback.
void RasterForEachMessage(void (*visit)(int32_t number, const char16_t* text, void* context), void* context);

// The text of a number used as a format for the arguments (wide strings, integers, doubles).
template <class... A> std::u16string FormatResourceMessage(int32_t id, const A&... args)
{
    return VORT::StringUtils::FormatW(RasterGetMsg(id), args...);
}
template <class... A> std::u16string FormatErrorMessage(int32_t id, const A&... args)
{
    return VORT::StringUtils::FormatW(RasterGetErrorMsg(id), args...);
}

// Default compression by field type: data (Classified, Continuous) and image (Image,
// ImagePalette) codec and level. Callers preset {1, 5, 3, 5, -1}; the getter may leave any
// member unchanged.
struct RasterProcessingPrefs
{
    int32_t dataCodec = 1;
    int32_t dataLevel = 5;
    int32_t imageCodec = 3;
    int32_t imageLevel = 5;
    int32_t reserved = -1;
};

// Analysis preferences: forceNativeX 1 asks for extended (UTF-8) TAB tables.
struct RasterAnalysisPrefs
{
    uint8_t forceNativeX = 0;
    uint8_t reserved[7] = {};
};

// Fill the records from the user's settings (host/utility/Settings.h, key path
// KXHost::kPreferencesKeyPath, values DataCodec, DataLevel, ImageCodec, ImageLevel and
// ForceNativeX), leaving members that have no valid setting unchanged. Return true.
bool GetRasterProcessingPrefs(RasterProcessingPrefs& prefs);
bool GetRasterAnalysisPrefs(RasterAnalysisPrefs& prefs);

// The host's character-set code for native TAB tables: the setting "Charset" under the
// preference key, else 10.
int32_t GetCurrentCharset_Int();

// Writes the colour-palette folder, ending with '/', and its terminating zero into `buffer`
// of `*capacity` units; `*capacity` receives the length without the zero. Returns 1 on
// success, 0 when the buffer is missing or too small. The folder is the setting
// "ColourPaletteDir" under the preference key, else "<user config folder>/tessary/palettes/".
int32_t GetColourPalatteDir(char16_t* buffer, uint32_t* capacity);
