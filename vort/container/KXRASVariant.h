#pragma once

#include "vort/container/KXRASDataType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace VORT::Container
{

// One typed value of any KXRASDataType code. Numbers and colours live inside the variant; a text
// or byte string of up to 16 bytes too, a longer one in a heap block that the variant owns. The
// type changes only through SetType; setters and parsers convert to the current type. Codes an
// operation does not handle (and numbers that are not codes) store nothing and read nothing.
class KXRASVariant
{
public:
    static constexpr uint32_t kInlineBytes = 16;

    KXRASVariant() = default;
    explicit KXRASVariant(uint8_t value);
    explicit KXRASVariant(uint32_t value);
    ~KXRASVariant();

    // Copies never share the heap block of the original.
    KXRASVariant(const KXRASVariant& other);
    KXRASVariant& operator=(const KXRASVariant& other);
    KXRASVariant(KXRASVariant&& other) noexcept;
    KXRASVariant& operator=(KXRASVariant&& other) noexcept;

    // Sets the type; the length counts for the texts and byte strings (80-84, 90, 91), every other
    // code takes its width. False when a heap block cannot be had (the byte length is then 0).
    // The value bytes are not converted.
    bool SetType(int32_t code, uint32_t length = 0);

    // Stores raw bytes of the current type. Never reads more than count bytes.
    void SetBytes(const void* bytes, uint32_t count);

    // The value's bytes.
    const uint8_t* GetTextData() const;
    uint8_t* GetTextData();

    int32_t GetType() const { return m_type; }
    uint32_t GetByteLength() const { return m_byteLength; }

    // The value's text form; codes without one empty the text or leave it as it was.
    void ToText(std::string& text) const;
    void ToText(std::u16string& text) const;

    // Parses a text into the current type.
    void FromText(std::string_view text);
    void FromText(std::u16string_view text);

    void SetUInt8(uint8_t value);
    void SetUInt16(uint16_t value);
    void SetUInt32(uint32_t value);
    void SetInt32(int32_t value);

    // The value converted; the out-parameter is untouched for codes without a numeric reading.
    void GetUInt32(uint32_t& value) const;
    void GetFloat(float& value) const;

private:
    bool HasHeap() const { return m_byteLength > kInlineBytes && IsSizedByValueDataType(m_type); }
    void FreeHeap();
    // Changes the storage of a text or byte string to n bytes; false (byte length 0) on failure.
    bool ResizeStorage(uint32_t n);
    void SetInteger(int64_t value, bool isSigned);
    std::string TextAsUtf8() const;
    // Writes the text of a number or colour; returns false when the code leaves the text alone
    // or empties it (cleared tells which).
    bool FormatValue(std::string& text, bool& cleared) const;

    int32_t m_type = 0;
    uint32_t m_byteLength = 0;
    union
    {
        alignas(8) uint8_t bytes[kInlineBytes];
        uint8_t* heap;
    } m_value{};
};

} // namespace VORT::Container
