// Text between the tests' UTF-8 and the UTF-16 of the product's interfaces.
#pragma once

#include <string>

#include "vort/system/StringUtils.h"

namespace KXTestSupport
{

inline std::u16string W(const std::string& s)
{
    return VORT::StringUtils::Utf8ToWide(s);
}

inline std::string N(const std::u16string& s)
{
    return VORT::StringUtils::WideToUtf8(s);
}

} // namespace KXTestSupport
