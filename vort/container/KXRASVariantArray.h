#pragma once

#include "vort/container/BVector.h"
#include "vort/container/KXRASDataType.h"
#include "vort/container/XMem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace VORT::Container
{

// A column of values of one KXRASDataType code in one contiguous byte buffer. Packed codes use
// 1, 2 or 4 bits per element, fixed-size codes `bytesPerValue` bytes, and the variable-length
// codes (80, 82, 83, 84, 90) one 64-bit offset per element into the buffer; their elements tile
// the buffer without gaps.
//
// The owner sets `type` and `bytesPerValue` while the array is empty, before the first Resize.
// Every accessor checks its index against the count and the storage: an element that does not
// exist is neither read nor written.
class KXRASVariantArray
{
public:
    KXRASVariantArray() = default;
    // An array of the given code; `bytesPerValue` is the code's width, or the given width for
    // FixedText and FixedBinary (81, 91).
    explicit KXRASVariantArray(int32_t code, uint32_t fixedWidth = 0);
    ~KXRASVariantArray() = default;

    KXRASVariantArray(const KXRASVariantArray&) = default;
    KXRASVariantArray& operator=(const KXRASVariantArray&) = default;
    KXRASVariantArray(KXRASVariantArray&&) noexcept = default;
    KXRASVariantArray& operator=(KXRASVariantArray&&) noexcept = default;

    int32_t type = 0;
    uint32_t bytesPerValue = 0;

    // Count 0 and both storages released; the result of the last resize.
    bool Clear();

    // Sets the element count; false (array unchanged) when the storage cannot be resized.
    bool Resize(uint64_t n, bool exact = false);

    uint64_t GetCount() const { return m_count; }
    uint8_t* GetData() { return m_data.GetData(); }
    const uint8_t* GetData() const { return m_data.GetData(); }
    uint64_t GetDataSize() const { return m_data.GetCount(); }
    // Start of element i in the buffer (variable-length codes).
    uint64_t GetOffset(uint64_t i) const { return i < m_offsets.GetCount() ? m_offsets[i] : 0; }

    // Byte length of element i; `bytesPerValue` for fixed-size codes and for an index at or
    // beyond the count.
    uint64_t GetElementSize(uint64_t i) const;
    // Changes the byte length of a variable-length element; false for fixed-size codes, an
    // index at or beyond the count, or a storage that cannot change.
    bool SetElementSize(uint64_t i, uint32_t n);

    // Address of element i; the out-parameter is untouched for packed, complex and no-value
    // codes and for an element that does not exist.
    void GetElementPointer(uint64_t i, uint8_t*& pointer);

    // Stores raw element bytes; never reads more than n bytes.
    void SetBytes(uint64_t i, const void* bytes, uint32_t n);

    // Stores a value converted to the element type.
    void SetValue(uint64_t i, uint32_t value);
    void SetValue(uint64_t i, uint64_t value);
    void SetDouble(uint64_t i, double value);
    // Stores a UTF-16 text of byteLength bytes: in the element's own encoding for the text codes,
    // read as a number for the numeric ones.
    void SetText(uint64_t i, const char16_t* text, uint32_t byteLength);
    void SetText(uint64_t i, std::u16string_view text);

    // The element as a double; the out-parameter is untouched for codes without a numeric reading.
    void GetDouble(uint64_t i, double& value) const;
    // The element as wide text; the text is left as it was for codes without a text form.
    void GetText(uint64_t i, std::u16string& text) const;
    std::u16string GetText(uint64_t i) const;

    // Inserts n bytes of the given value into the byte storage at a position.
    bool InsertFill(uint64_t position, uint64_t n, uint8_t byte)
    {
        return m_data.InsertFill(position, n, byte);
    }

private:
    bool IsVariable() const;
    // Element i of a fixed-size code, or null when it does not lie inside the storage.
    uint8_t* FixedElement(uint64_t i, uint32_t width);
    const uint8_t* FixedElement(uint64_t i, uint32_t width) const;
    // Bit group of element i of a packed code: byte index and shift; false outside the storage.
    bool PackedGroup(uint64_t i, uint64_t& byte, unsigned& shift) const;
    void StoreText(uint64_t i, const std::string& utf8);
    std::string ElementUtf8(uint64_t i) const;
    // The bytes of element i of a text or byte-string code; false when it does not exist.
    bool ElementBytes(uint64_t i, const uint8_t*& element, uint64_t& length) const;

    uint64_t m_count = 0;
    XMem<uint8_t> m_data;
    XMem<uint64_t> m_offsets;
};

// A typed value array with one bit per element; copies share the array and the bit vector.
struct VariantColumn
{
    VariantColumn();

    // Resizes the array and, only when that succeeded, grows the bit vector to n bits with the
    // new bits set.
    bool Resize(uint64_t n);

    std::shared_ptr<KXRASVariantArray> values;
    std::shared_ptr<bvector> mask;
};

} // namespace VORT::Container
