#include "vort/file/LegacyText.h"

#include "vort/system/StringUtils.h"

#include <cerrno>
#include <iconv.h>
#include <utf8.h>

namespace VORT::File
{

namespace
{

void AppendLatinOne(std::string& out, unsigned char byte)
{
    utf8::append(static_cast<char32_t>(byte), std::back_inserter(out));
}

// Converts through iconv; a byte the code page does not define (or a cut multi-byte sequence)
// is taken as Latin-1 and the conversion goes on after it.
bool DecodeCodePage(std::string_view bytes, uint32_t codePage, std::string& out)
{
    const std::string name = "CP" + std::to_string(codePage);
    iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    std::string input(bytes);
    char* in = input.data();
    size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0)
    {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t rc = ::iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG)
        {
            AppendLatinOne(out, static_cast<unsigned char>(*in));
            ++in;
            --inLeft;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
        }
    }
    ::iconv_close(cd);
    return true;
}

} // namespace

std::string TextLineToUtf8(std::string_view bytes, uint32_t codePage)
{
    if (utf8::is_valid(bytes.begin(), bytes.end()))
        return std::string(bytes);
    std::string out;
    if (codePage != LatinOneCodePage && DecodeCodePage(bytes, codePage, out))
        return out;
    out.clear();
    out.reserve(bytes.size() * 2);
    for (char c : bytes)
        AppendLatinOne(out, static_cast<unsigned char>(c));
    return out;
}

std::u16string DecodeTextLine(std::string_view bytes, uint32_t codePage)
{
    return StringUtils::Utf8ToWide(TextLineToUtf8(bytes, codePage));
}

} // namespace VORT::File
