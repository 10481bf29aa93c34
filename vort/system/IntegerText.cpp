#include "vort/system/IntegerText.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace VORT::System
{

// The C library's readers need a terminated text; base 10 digits read the same in every locale.

int64_t ReadInt64Text(std::string_view text)
{
    const std::string copy(text);
    const int saved = errno;
    const long long value = std::strtoll(copy.c_str(), nullptr, 10); // saturates on overflow
    errno = saved;
    return static_cast<int64_t>(value);
}

uint64_t ReadUInt64Text(std::string_view text)
{
    const std::string copy(text);
    const int saved = errno;
    const unsigned long long value = std::strtoull(copy.c_str(), nullptr, 10);
    errno = saved;
    return static_cast<uint64_t>(value);
}

uint32_t ReadInteger32Text(std::string_view text)
{
    const int64_t value = ReadInt64Text(text);
    if (value > 0xFFFFFFFFll)
        return 0xFFFFFFFFu;
    if (value < -0x80000000ll)
        return 0x80000000u;
    return static_cast<uint32_t>(value);
}

} // namespace VORT::System
