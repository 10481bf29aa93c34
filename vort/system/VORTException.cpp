/*
 * Builds the system's exception and the place it was raised at. Both location constructors reduce
 * a path and a function name to their last parts, the narrow one after converting from UTF-8.
 * ThrowException wraps a location and a code into an exception of kind 1032, and Format renders an
 * exception as one message for people to read.
 */
#include "vort/system/VORTException.h"

#include "vort/system/StringUtils.h"

namespace VORT::System
{
namespace
{
std::u16string FileBaseName(std::u16string_view path)
{
    // A backslash wins over any later slash: what follows the last backslash is kept whole.
    size_t pos = path.rfind(u'\\');
    if (pos == std::u16string_view::npos)
        pos = path.rfind(u'/');
    return std::u16string(pos == std::u16string_view::npos ? path : path.substr(pos + 1));
}

std::u16string MethodName(std::u16string_view name)
{
    // "A::B::Run" becomes "Run"; a name without a colon is kept whole.
    size_t pos = name.rfind(u':');
    return std::u16string(pos == std::u16string_view::npos ? name : name.substr(pos + 1));
}
} // namespace

// A null path or function name is read as an empty text.
CErrorLocation::CErrorLocation(const char16_t* sourcePath, const char16_t* qualifiedFunction, int32_t line)
    : file(FileBaseName(sourcePath ? sourcePath : u"")),
      method(MethodName(qualifiedFunction ? qualifiedFunction : u"")), line(line)
{
}

CErrorLocation::CErrorLocation(const char* sourcePath, const char* qualifiedFunction, int32_t line)
    : file(FileBaseName(StringUtils::Utf8ToWide(sourcePath))),
      method(MethodName(StringUtils::Utf8ToWide(qualifiedFunction))), line(line)
{
}

CVORTException::CVORTException(int32_t kind, int32_t code, const CErrorLocation& location)
    : kind(kind), code(code), location(location)
{
}

// The location stays at its default, so Format then shows empty names and line -1.
CVORTException::CVORTException(int32_t kind, int32_t code, const std::u16string& text)
    : kind(kind), code(code), text(text)
{
}

CVORTException::CVORTException(int32_t kind, int32_t code, const std::u16string& text,
                               const CErrorLocation& location)
    : kind(kind), code(code), text(text), location(location)
{
}

std::u16string CVORTException::Format() const
{
    return StringUtils::FormatW(
        u"Error code: %d  occurred in file: %s in function: %s at line: %d reporting: \"%s\"\n", code,
        location.file, location.method, location.line, text);
}

void ThrowException(int32_t code, const CErrorLocation& location)
{
    throw CVORTException(1032, code, location);
}

} // namespace VORT::System
