#pragma once

#include <string>

// The colour mapping's debug trace: how non-linear tables and custom mappings were built,
// appended to a text file that the user names. The file comes from the environment variable
// KXRASTER_COLOUR_LOG, else from the value "LogFile" under Software\Tessary\Tessary\Raster\300 of
// the settings file. A process running with raised privileges (set-user-id and the like) never
// writes the trace, whatever names it. Every call looks the setting up again.
namespace VORT::Colour
{

inline constexpr const char* kDebugLogEnvironment = "KXRASTER_COLOUR_LOG";

// The trace file's path into buffer (1024 bytes, narrow text, terminated); true only when a
// path was found and fits.
bool GetDebugLogFile(char* buffer);
// Whether a trace file is configured (lets writers skip building texts nobody reads).
bool DebugTraceEnabled();
// Appends the text to the trace file when one is configured; does nothing otherwise, and
// ignores a file that cannot be opened.
void DebugLogText(const std::string& text);
// Appends x as "%.20g" (C numeric locale).
void DebugLogNumber(double x);
// x as "%.20g" in the C numeric locale.
std::string FormatTraceNumber(double x);

} // namespace VORT::Colour
