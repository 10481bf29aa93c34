#pragma once

// Text lines of 8-bit text files. Such files come as UTF-8 or in a legacy single- or double-byte
// code page; a line that is valid UTF-8 is taken as UTF-8, any other line is decoded in the
// code page its reader names, ISO 8859-1 (Latin-1) when it names none. No byte is lost: a byte
// that the named code page does not define reads as the Latin-1 character of the same number.

#include <cstdint>
#include <string>
#include <string_view>

namespace VORT::File
{

// Code page 0 stands for ISO 8859-1; other numbers are Windows and DOS code pages (1252, 1250,
// 437, 932 ...), decoded through the C library's converters.
inline constexpr uint32_t LatinOneCodePage = 0;

std::u16string DecodeTextLine(std::string_view bytes, uint32_t codePage = LatinOneCodePage);
// The same text as UTF-8 (the line unchanged when it is valid UTF-8 already).
std::string TextLineToUtf8(std::string_view bytes, uint32_t codePage = LatinOneCodePage);

} // namespace VORT::File
