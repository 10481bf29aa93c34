#pragma once

#include <cstdint>
#include <string_view>

// Integer readers for texts whose value may use the whole unsigned range of its width, which the
// C library's atoi (saturating at the signed 32-bit range) would clamp. Each skips leading white
// space, takes an optional sign and decimal digits and ignores the rest; a text without digits
// reads as 0. Digits never depend on the locale.
namespace VORT::System
{

// A 32-bit value written either signed or unsigned: texts from -2147483648 to 4294967295 give
// their 32-bit pattern (so 4294967295 and -1 both give 0xFFFFFFFF); beyond that range the value
// saturates at 4294967295 or at 0x80000000.
uint32_t ReadInteger32Text(std::string_view text);

// Signed 64-bit decimal, saturating at the signed 64-bit range.
int64_t ReadInt64Text(std::string_view text);

// Unsigned 64-bit decimal with the C library's strtoull rules: all 64 bits, a minus sign negates
// in unsigned arithmetic, a value beyond the range saturates at 18446744073709551615.
uint64_t ReadUInt64Text(std::string_view text);

} // namespace VORT::System
