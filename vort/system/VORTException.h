#pragma once

#include <cstdint>
#include <string>

namespace VORT::System
{

// Message-kind word: the bit set shared by the exception, the message log, its lines and the
// process tracker.
namespace MessageKind
{
inline constexpr int32_t Ignored = 0x1; // tracker: a kind with this bit is ignored
inline constexpr int32_t NestedLog = 0x2;
inline constexpr int32_t Title = 0x4;
inline constexpr int32_t Message = 0x8;
inline constexpr int32_t InformationBit = 0x100;
inline constexpr int32_t WarningBit = 0x200;
inline constexpr int32_t ErrorBit = 0x400;
inline constexpr int32_t DataBit = 0x800;
inline constexpr int32_t TraceBit = 0x1000;
inline constexpr int32_t UpdateBit = 0x2000;
inline constexpr int32_t ExceptionBit = 0x10000;
inline constexpr int32_t Strong1 = 0x20000;
inline constexpr int32_t Strong2 = 0x40000;
inline constexpr int32_t WarningQueryBit = 0x80000;
inline constexpr int32_t ErrorQueryBit = 0x100000;
inline constexpr int32_t Discarded = 0x200000; // tracker: a message with this bit is dropped

inline constexpr int32_t Information = 264;       // 0x108
inline constexpr int32_t Warning = 520;           // 0x208
inline constexpr int32_t Error = 1032;            // 0x408
inline constexpr int32_t Trace = 4104;            // 0x1008
inline constexpr int32_t Update = 8200;           // 0x2008
inline constexpr int32_t ExceptionDetail = 66568; // 0x10408
inline constexpr int32_t Fault = 132104;          // 0x20408
inline constexpr int32_t WarningQuery = 0x80208;
inline constexpr int32_t ErrorQuery = 0x100408;
inline constexpr int32_t Data = 0x808;
} // namespace MessageKind

// Where an error was raised: source file base name, unqualified function name, line.
class CErrorLocation
{
public:
    std::u16string file;
    std::u16string method;
    int32_t line = -1;

    CErrorLocation() = default;
    // From a throw site: the path keeps what follows its last backslash (or, without one, its
    // last slash); the function keeps what follows its last colon.
    CErrorLocation(const char16_t* sourcePath, const char16_t* qualifiedFunction, int32_t line);
    CErrorLocation(const char* sourcePath, const char* qualifiedFunction, int32_t line);

    bool IsDefault() const { return file.empty() && method.empty() && line == -1; }
};

// The system's one exception type, thrown by value and caught by reference.
class CVORTException
{
public:
    int32_t kind = 1032;
    int32_t code = 0;
    std::u16string text;
    CErrorLocation location;

    CVORTException(int32_t kind, int32_t code, const CErrorLocation& location);
    CVORTException(int32_t kind, int32_t code, const std::u16string& text);
    CVORTException(int32_t kind, int32_t code, const std::u16string& text, const CErrorLocation& location);

    // "Error code: %d  occurred in file: %s in function: %s at line: %d reporting: \"%s\"\n"
    std::u16string Format() const;
    std::u16string GetText() const { return text; }
    int32_t GetKind() const { return kind; }
    int32_t GetCode() const { return code; }
    const CErrorLocation& GetLocation() const { return location; }
};

// Throws kind 1032 with the code, an empty text and the location.
[[noreturn]] void ThrowException(int32_t code, const CErrorLocation& location);

} // namespace VORT::System

// The location of the code that names it: file, function and line of the call site.
#define VORT_ERROR_LOCATION() ::VORT::System::CErrorLocation(__FILE__, __func__, __LINE__)
// Throws a kind-1032 error with the given result code from the call site.
#define VORT_THROW(code) ::VORT::System::ThrowException(static_cast<int32_t>(code), VORT_ERROR_LOCATION())
