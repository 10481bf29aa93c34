/*
 * Holds a column of values of one type code in a byte buffer and converts between the stored bytes
 * and integers, doubles and text. The accessors turn the code into a layout and branch on it: bit
 * groups, fixed-width elements, or variable-length elements found through m_offsets. Text writes
 * pass through SetBytes, which resizes the element where the code allows it, while numeric writes
 * go straight to the address FixedElement returns. Set the type and width first and call Resize
 * next, because no setter raises the count.
 */
#include "vort/container/KXRASVariantArray.h"

#include "vort/container/ValueConversions.h"
#include "vort/system/IntegerText.h"
#include "vort/system/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace VORT::Container
{

namespace SU = VORT::StringUtils;
using namespace ValueConversions;

namespace
{

// Layouts whose elements lie at i x bytesPerValue and whose bytes SetBytes copies as a whole.
bool IsFixedLayout(Layout layout)
{
    // Real16, FixedUtf8 and FixedBinary have a ScalarWidth of 0, as no numeric conversion moves
    // them, so they have to be named here.
    return ScalarWidth(layout) != 0 || layout == Layout::Real16 || layout == Layout::FixedUtf8 ||
           layout == Layout::FixedBinary;
}

} // namespace

// The division is an integer one, so a code of fewer than 8 bits gets bytesPerValue 0. Codes 81
// and 91 do not imply a width and take the caller's.
KXRASVariantArray::KXRASVariantArray(int32_t code, uint32_t fixedWidth)
    : type(code), bytesPerValue(code == 81 || code == 91 ? fixedWidth : GetRasterDataTypeBitCount(code) / 8)
{
}

bool KXRASVariantArray::IsVariable() const
{
    return IsVariableLengthDataType(type);
}

bool KXRASVariantArray::Clear()
{
    m_count = 0;
    m_data.Resize(0);
    return m_offsets.Resize(0);
}

bool KXRASVariantArray::Resize(uint64_t n, bool exact)
{
    if (GetLayout(type) == Layout::Packed)
    {
        const uint64_t perByte = type == 20 ? 8 : type == 21 ? 4 : 2;
        // The extra byte covers a partly filled last group without a remainder test: ten 1-bit
        // elements take 10 / 8 + 1 = 2 bytes, and sixteen take 3, one of them spare.
        if (!m_data.Resize(n / perByte + 1, exact))
            return false;
    }
    else if (IsVariable())
    {
        const uint64_t end = m_count == 0 ? 0 : m_data.GetCount();
        const uint64_t oldCount = std::min<uint64_t>(m_count, m_offsets.GetCount());
        // When shrinking, the bytes of the removed elements go too, so that the new last element
        // ends where it did before instead of taking them over.
        const uint64_t newEnd = n < oldCount ? m_offsets[n] : end;
        // newEnd has to be read before this call, which drops m_offsets[n] when shrinking. With
        // offsets {0, 3, 5} and 9 bytes, Resize(2) finds newEnd 5, so element 1 keeps its 2 bytes.
        if (!m_offsets.Resize(n, exact))
            return false;
        // Added elements start at the end of the data and are therefore empty, and the former last
        // element keeps its length. Offsets {0, 3} over 5 bytes grow to {0, 3, 5, 5}, which gives
        // sizes 3, 2, 0 and 0.
        for (uint64_t k = oldCount; k < n; ++k)
            m_offsets[k] = end;
        if (n < oldCount)
            m_data.Resize(newEnd, exact);
    }
    else
    {
        // Without this test the product below could wrap to a small size while the count claimed
        // far more elements. A zero width is let through first to avoid dividing by it.
        if (bytesPerValue != 0 && n > std::numeric_limits<uint64_t>::max() / bytesPerValue)
            return false;
        if (!m_data.Resize(n * bytesPerValue, exact))
            return false;
    }
    m_count = n;
    return true;
}

// Lengths are not stored. An element ends where the next one starts and the last one ends with the
// data, so bytes appended to the buffer lengthen the last element.
uint64_t KXRASVariantArray::GetElementSize(uint64_t i) const
{
    if (!IsVariable() || i >= m_count || i >= m_offsets.GetCount())
        return bytesPerValue;
    const uint64_t next = i + 1 < m_count ? m_offsets[i + 1] : m_data.GetCount();
    return next - m_offsets[i];
}

// Bytes are added or removed at the tail of element i, so its leading bytes survive. Later
// elements move, so addresses taken from GetElementPointer must be fetched again. The cost grows
// with the number of elements after i.
bool KXRASVariantArray::SetElementSize(uint64_t i, uint32_t n)
{
    if (!IsVariable() || i >= m_count || i >= m_offsets.GetCount())
        return false;
    const uint64_t s = GetElementSize(i);
    if (n == s)
        return true;
    const uint64_t start = m_offsets[i];
    if (n > s)
    {
        const uint64_t grow = n - s;
        // The offsets change only after the buffer did, so a failure here leaves both in
        // agreement. The added bytes are zero.
        if (!m_data.InsertFill(start + s, grow, 0))
            return false;
        // The start of element i stays put and only later ones shift. Growing element 0 from 3 to
        // 4 bytes turns offsets {0, 3, 5} into {0, 4, 6}.
        for (uint64_t k = i + 1; k < m_count; ++k)
            m_offsets[k] += grow;
    }
    else
    {
        const uint64_t shrink = s - n;
        if (!m_data.RemoveRange(start + n, shrink))
            return false;
        for (uint64_t k = i + 1; k < m_count; ++k)
            m_offsets[k] -= shrink;
    }
    return true;
}

uint8_t* KXRASVariantArray::FixedElement(uint64_t i, uint32_t width)
{
    return const_cast<uint8_t*>(static_cast<const KXRASVariantArray*>(this)->FixedElement(i, width));
}

const uint8_t* KXRASVariantArray::FixedElement(uint64_t i, uint32_t width) const
{
    // The element must exist and hold `width` bytes inside the storage, whatever the owner set
    // as bytesPerValue.
    if (i >= m_count || width == 0 || bytesPerValue < width)
        return nullptr;
    // Dividing instead of multiplying keeps i * bytesPerValue from overflowing below, and the
    // minimum keeps the subtraction from wrapping. With 12 bytes of storage and a stride and width
    // of 4, the last valid index is (12 - 4) / 4 = 2.
    if (i > (m_data.GetCount() - std::min<uint64_t>(width, m_data.GetCount())) / bytesPerValue)
        return nullptr;
    const uint64_t offset = i * bytesPerValue;
    // Catches what the division lets through: with storage shorter than width the quotient is 0,
    // so index 0 gets this far.
    if (offset + width > m_data.GetCount())
        return nullptr;
    return m_data.GetData() + offset;
}

// Elements fill a byte from its lowest bits upwards. For code 21, element 6 is in byte 6 / 4 = 1
// at shift 2 * (6 % 4) = 4.
bool KXRASVariantArray::PackedGroup(uint64_t i, uint64_t& byte, unsigned& shift) const
{
    if (i >= m_count)
        return false;
    switch (type)
    {
    case 20:
        byte = i / 8;
        shift = static_cast<unsigned>(i % 8);
        break;
    case 21:
        byte = i / 4;
        shift = static_cast<unsigned>(2 * (i % 4));
        break;
    default:
        byte = i / 2;
        shift = static_cast<unsigned>(4 * (i % 2));
        break;
    }
    return byte < m_data.GetCount();
}

void KXRASVariantArray::GetElementPointer(uint64_t i, uint8_t*& pointer)
{
    if (i >= m_count)
        return;
    const Layout layout = GetLayout(type);
    if (IsVariable())
    {
        // An offset equal to the data size is valid for an empty element at the end. The address
        // is then one past the last byte and must not be read.
        if (i < m_offsets.GetCount() && m_offsets[i] <= m_data.GetCount())
            pointer = m_data.GetData() + m_offsets[i];
        return;
    }
    // Packed, complex and no-value codes give no element address.
    if (IsFixedLayout(layout) && ElementWidth(layout) == ScalarWidth(layout))
    {
        if (uint8_t* element = FixedElement(i, bytesPerValue))
            pointer = element;
    }
}

void KXRASVariantArray::SetBytes(uint64_t i, const void* bytes, uint32_t n)
{
    // A null source counts as no bytes. Packed and FixedBinary elements then stay as they are,
    // variable-length ones become empty, and fixed-width texts and scalars become zero.
    if (bytes == nullptr)
        n = 0;
    const auto* source = static_cast<const uint8_t*>(bytes);
    const Layout layout = GetLayout(type);
    if (layout == Layout::Packed)
    {
        uint64_t byte;
        unsigned shift;
        if (n == 0 || !PackedGroup(i, byte, shift))
            return;
        const uint8_t mask = PackedMask(type);
        uint8_t& target = m_data[byte];
        // Clears the element's own bits before setting them, so its neighbours in the byte
        // survive. Writing 2 with mask 3 at shift 4 into 0xFF gives 0xCF, then 0xEF.
        target = static_cast<uint8_t>((target & ~(mask << shift)) | ((source[0] & mask) << shift));
        return;
    }
    if (IsVariable())
    {
        // The resize can shift the buffer before the copy, so the source must not point into this
        // array.
        if (i < m_count && SetElementSize(i, n) && n > 0)
            std::memcpy(m_data.GetData() + m_offsets[i], source, n);
        return;
    }
    if (layout == Layout::FixedUtf8 || layout == Layout::FixedBinary)
    {
        uint8_t* element = FixedElement(i, bytesPerValue);
        if (element == nullptr)
            return;
        // A longer input keeps the element's last byte, as a terminator of a fixed-width text.
        const uint32_t copied = n <= bytesPerValue ? n : bytesPerValue - 1;
        // With a width of 8, a 10-byte input copies 7 bytes. FixedUtf8 then gets a zero in the
        // eighth, while FixedBinary keeps the old byte there. An 8-byte text fills the element and
        // has no terminator. The cut counts bytes, so it can split a multi-byte character.
        if (copied > 0)
            std::memcpy(element, source, copied);
        // A shorter text must not end in the bytes of a longer earlier one.
        if (layout == Layout::FixedUtf8 && copied < bytesPerValue)
            std::memset(element + copied, 0, bytesPerValue - copied);
        return;
    }
    // Complex pairs are twice their scalar width and fail this comparison, so raw bytes for them
    // are ignored.
    if (IsFixedLayout(layout) && ElementWidth(layout) == ScalarWidth(layout))
    {
        uint8_t* element = FixedElement(i, bytesPerValue);
        if (element == nullptr)
            return;
        // Never read beyond what the caller handed over; a short input leaves zero bytes.
        const uint32_t copied = std::min(n, bytesPerValue);
        if (copied > 0)
            std::memcpy(element, source, copied);
        std::memset(element + copied, 0, bytesPerValue - copied);
    }
}

// Re-encodes the text for the element's layout and leaves the sizing to SetBytes, which counts
// bytes and not characters. Codes that are not text ignore the call.
void KXRASVariantArray::StoreText(uint64_t i, const std::string& utf8)
{
    switch (GetLayout(type))
    {
    case Layout::Utf8:
    case Layout::FixedUtf8:
        SetBytes(i, utf8.data(), ClampedSize(utf8.size()));
        return;
    case Layout::Utf16:
    {
        const std::u16string units = SU::Utf8ToWide(utf8);
        SetBytes(i, units.data(), ClampedSize(units.size() * 2));
        return;
    }
    case Layout::Utf32:
    {
        const std::u32string points = SU::Utf8ToUtf32(utf8);
        SetBytes(i, points.data(), ClampedSize(points.size() * 4));
        return;
    }
    default:
        return;
    }
}

// On false, ElementUtf8 and GetText produce an empty text, while GetDouble leaves its output alone
// for UTF-16. For a fixed-width code the length is the whole width, padding included.
bool KXRASVariantArray::ElementBytes(uint64_t i, const uint8_t*& element, uint64_t& length) const
{
    if (IsVariable())
    {
        if (i >= m_count || i >= m_offsets.GetCount() || m_offsets[i] > m_data.GetCount() ||
            m_data.GetData() == nullptr)
            return false;
        element = m_data.GetData() + m_offsets[i];
        length = GetElementSize(i);
        return true;
    }
    element = FixedElement(i, bytesPerValue);
    length = bytesPerValue;
    return element != nullptr;
}

std::string KXRASVariantArray::ElementUtf8(uint64_t i) const
{
    const uint8_t* element = nullptr;
    uint64_t length = 0;
    if (!ElementBytes(i, element, length) || length == 0)
        return std::string();
    switch (GetLayout(type))
    {
    case Layout::Utf16:
        return SU::WideToUtf8(Utf16Units(element, length));
    case Layout::Utf32:
        return SU::Utf32ToUtf8(Utf32Points(element, length));
    default:
        return std::string(reinterpret_cast<const char*>(element), static_cast<size_t>(length));
    }
}

void KXRASVariantArray::SetValue(uint64_t i, uint32_t value)
{
    SetValue(i, static_cast<uint64_t>(value));
}

void KXRASVariantArray::SetValue(uint64_t i, uint64_t value)
{
    if (i >= m_count)
        return;
    const Layout layout = GetLayout(type);
    if (layout == Layout::Packed)
    {
        const uint8_t byte = static_cast<uint8_t>(value & PackedMask(type));
        SetBytes(i, &byte, 1);
        return;
    }
    if (IsTextLayout(layout))
    {
        StoreText(i, SU::Format("%I64u", value));
        return;
    }
    // Layouts without a scalar have width 0, for which FixedElement returns null, so the write is
    // dropped. For a complex pair only the real part is written and the other part keeps its
    // bytes.
    uint8_t* p = FixedElement(i, ScalarWidth(layout));
    if (p == nullptr)
        return;
    if (IsRealLayout(layout))
        StoreReal(p, layout, static_cast<double>(value));
    else
        StoreLow(p, value, ScalarWidth(layout));
}

// Rounding half up takes 2.5 to 3 and -2.5 to -2. Text and real elements get the unrounded value.
void KXRASVariantArray::SetDouble(uint64_t i, double value)
{
    if (i >= m_count)
        return;
    const Layout layout = GetLayout(type);
    // Integers take the value rounded half up; beyond their range they saturate at the 64-bit
    // (or, for signed 32-bit codes, the 32-bit) limits before being cut to their width.
    const double rounded = std::floor(value + 0.5);
    if (layout == Layout::Packed)
    {
        const uint8_t byte =
            static_cast<uint8_t>(static_cast<uint64_t>(DoubleToInt64(rounded)) & PackedMask(type));
        SetBytes(i, &byte, 1);
        return;
    }
    if (IsTextLayout(layout))
    {
        StoreText(i, SU::Format("%.10g", value));
        return;
    }
    const uint32_t width = ScalarWidth(layout);
    uint8_t* p = FixedElement(i, width);
    if (p == nullptr)
        return;
    switch (layout)
    {
    // Saturating at 32 bits stores 3e9 as 2147483647. Cutting the 64-bit value to four bytes would
    // read back as -1294967296.
    case Layout::Int32:
    case Layout::ComplexI32:
        StoreLow(p, static_cast<uint64_t>(static_cast<int64_t>(DoubleToInt32(rounded))), 4);
        return;
    // Values from 2^63 upwards need this conversion, since DoubleToInt64 would stop at the signed
    // maximum.
    case Layout::UInt64:
        StoreLow(p, DoubleToUInt64(rounded), 8);
        return;
    // Seconds are cut towards zero instead of rounded, so 1.9 becomes 1 and -1.9 becomes -1.
    case Layout::Time64:
        StoreLow(p, static_cast<uint64_t>(DoubleToInt64(std::trunc(value))), 8);
        return;
    default:
        // Narrow integers keep only their low bytes and do not clamp to their own range: 300 in a
        // UInt8 element is stored as 44.
        if (IsRealLayout(layout))
            StoreReal(p, layout, value);
        else
            StoreLow(p, static_cast<uint64_t>(DoubleToInt64(rounded)), width);
        return;
    }
}

void KXRASVariantArray::SetText(uint64_t i, const char16_t* text, uint32_t byteLength)
{
    // A null text becomes an empty view. Halving the byte length below drops an odd last byte, so
    // 5 bytes give 2 units.
    if (text == nullptr)
        byteLength = 0;
    SetText(i, std::u16string_view(text, byteLength / 2));
}

void KXRASVariantArray::SetText(uint64_t i, std::u16string_view text)
{
    if (i >= m_count)
        return;
    const Layout layout = GetLayout(type);
    switch (layout)
    {
    // The units are copied without conversion, so even unpaired surrogates are kept.
    case Layout::Utf16:
        SetBytes(i, text.data(), ClampedSize(text.size() * 2));
        return;
    case Layout::Utf8:
    case Layout::FixedUtf8:
    case Layout::Utf32:
        StoreText(i, SU::WideToUtf8(text));
        return;
    // Read as an integer because a double is exact only up to 2^53: 9007199254740993 would turn
    // into 9007199254740992.
    case Layout::UInt64:
        SetValue(i, System::ReadUInt64Text(SU::WideToUtf8(text)));
        return;
    case Layout::Int64:
        // 64-bit integers are read whole, not through a double.
        if (uint8_t* p = FixedElement(i, 8))
            StoreLow(p, static_cast<uint64_t>(System::ReadInt64Text(SU::WideToUtf8(text))), 8);
        return;
    default:
        SetDouble(i, SU::ToDoubleNoThrow(text));
        return;
    }
}

// The output is written only when there is something to read, so callers should initialise it.
// No-value codes do write 0.
void KXRASVariantArray::GetDouble(uint64_t i, double& value) const
{
    if (i >= m_count)
        return;
    const Layout layout = GetLayout(type);
    switch (layout)
    {
    case Layout::None:
        value = 0.0;
        return;
    case Layout::Packed:
    {
        uint64_t byte;
        unsigned shift;
        if (PackedGroup(i, byte, shift))
            value = (m_data[byte] >> shift) & PackedMask(type);
        return;
    }
    case Layout::Utf16:
    {
        const uint8_t* element = nullptr;
        uint64_t length = 0;
        if (ElementBytes(i, element, length))
            value = SU::ToDoubleNoThrow(std::u16string_view(Utf16Units(element, length)));
        return;
    }
    case Layout::Utf8:
    case Layout::FixedUtf8:
    case Layout::Utf32:
        value = SU::ToDoubleNoThrow(std::string_view(ElementUtf8(i)));
        return;
    default:
        // A complex pair yields its real part, and 64-bit integers beyond 2^53 can lose their low
        // digits.
        if (const uint8_t* p = FixedElement(i, ScalarWidth(layout)))
            LoadAsDouble(p, layout, value);
        return;
    }
}

void KXRASVariantArray::GetText(uint64_t i, std::u16string& text) const
{
    if (i >= m_count)
        return;
    const Layout layout = GetLayout(type);
    switch (layout)
    {
    case Layout::None:
    case Layout::Binary:
    case Layout::FixedBinary:
        text.clear();
        return;
    case Layout::Utf16:
    {
        // The element's units as they are (empty when the array has no storage).
        const uint8_t* element = nullptr;
        uint64_t length = 0;
        text = ElementBytes(i, element, length) ? Utf16Units(element, length) : std::u16string();
        return;
    }
    case Layout::Utf8:
    case Layout::FixedUtf8:
    case Layout::Utf32:
        text = SU::Utf8ToWide(ElementUtf8(i));
        return;
    case Layout::Packed:
    {
        uint64_t byte;
        unsigned shift;
        if (PackedGroup(i, byte, shift))
            text = SU::FormatW(u"%u", static_cast<uint32_t>((m_data[byte] >> shift) & PackedMask(type)));
        return;
    }
    case Layout::Time64:
        if (const uint8_t* p = FixedElement(i, 8))
            SU::TimeToWString(text, static_cast<int64_t>(LoadBits(p, 8)));
        return;
    default:
    {
        // Numbers; colours print as one unsigned number of their width.
        std::string narrow;
        // Asks for the whole element, not just the scalar, because FormatNumber also reads the
        // second part of a complex pair.
        const uint8_t* p = FixedElement(i, ElementWidth(layout));
        if (p != nullptr && FormatNumber(p, layout, narrow))
            text = SU::Utf8ToWide(narrow);
        return;
    }
    }
}

// Starts from an empty text, so cases where the other overload leaves its output untouched return
// empty here.
std::u16string KXRASVariantArray::GetText(uint64_t i) const
{
    std::u16string text;
    GetText(i, text);
    return text;
}

// The new array has type 0 and width 0, so the type has to be set through values before Resize.
VariantColumn::VariantColumn()
    : values(std::make_shared<KXRASVariantArray>()), mask(std::make_shared<bvector>())
{
}

// Copies of the column share both objects, so resizing one resizes them all.
bool VariantColumn::Resize(uint64_t n)
{
    if (!values->Resize(n, false))
        return false;
    return mask->Resize(n, true);
}

} // namespace VORT::Container
