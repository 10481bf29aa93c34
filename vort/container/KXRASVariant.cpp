/*
 * Holds one value whose type code decides how its bytes are stored, parsed, printed and converted.
 * SetType fixes the type and the storage; after that the setters and parsers convert their input
 * to that type, and the getters and ToText convert back. Nearly every operation switches on the
 * layout that GetLayout gives for the type. Bytes lie inside the object up to 16 and in an owned
 * heap block beyond that, and the type and byte length together tell which, so they must change in
 * step with the block.
 */
#include "vort/container/KXRASVariant.h"

#include "vort/container/ValueConversions.h"
#include "vort/system/IntegerText.h"
#include "vort/system/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace VORT::Container
{

namespace SU = VORT::StringUtils;
using namespace ValueConversions;

// The member defaults (type 0, length 0) are in place before the body runs, so the FreeHeap inside
// SetType finds nothing to free.
KXRASVariant::KXRASVariant(uint8_t value)
{
    SetType(KXRASDataType::UInt8);
    StoreLow(m_value.bytes, value, 1);
}

KXRASVariant::KXRASVariant(uint32_t value)
{
    SetType(KXRASDataType::UInt32);
    StoreLow(m_value.bytes, value, 4);
}

KXRASVariant::~KXRASVariant()
{
    FreeHeap();
}

// Starts as an empty value through the member defaults, which the assignment relies on when it
// releases the old storage.
KXRASVariant::KXRASVariant(const KXRASVariant& other)
{
    *this = other;
}

KXRASVariant& KXRASVariant::operator=(const KXRASVariant& other)
{
    // Without this test SetType would free the very block that is about to be copied.
    if (this == &other)
        return *this;
    // When no block can be had, the target is left with the new type and byte length 0.
    if (!SetType(other.m_type, other.m_byteLength))
        return *this;
    std::memcpy(GetTextData(), other.GetTextData(), std::min<uint32_t>(m_byteLength, other.m_byteLength));
    // Copies all 16 inline bytes whatever the length says. Packed types need this: Bit4 has byte
    // length 4 / 8 = 0, so the copy above moves nothing, yet its value sits in the first byte.
    if (!HasHeap())
        std::memcpy(m_value.bytes, other.m_value.bytes, kInlineBytes);
    return *this;
}

KXRASVariant::KXRASVariant(KXRASVariant&& other) noexcept
    : m_type(other.m_type), m_byteLength(other.m_byteLength), m_value(other.m_value)
{
    // The union copy took over the heap pointer. With type and length 0 the source no longer
    // counts as owning a block, so its destructor does not free it a second time.
    other.m_type = 0;
    other.m_byteLength = 0;
}

KXRASVariant& KXRASVariant::operator=(KXRASVariant&& other) noexcept
{
    if (this != &other)
    {
        // The old block has to go while the old type and length still describe it.
        FreeHeap();
        m_type = other.m_type;
        m_byteLength = other.m_byteLength;
        m_value = other.m_value;
        other.m_type = 0;
        other.m_byteLength = 0;
    }
    return *this;
}

// Whether there is a block is read from the type and the byte length, so call this before changing
// either. The length is left as it was; the caller sets the new one.
void KXRASVariant::FreeHeap()
{
    if (HasHeap())
    {
        std::free(m_value.heap);
        m_value.heap = nullptr;
    }
}

bool KXRASVariant::SetType(int32_t code, uint32_t length)
{
    FreeHeap();
    m_type = code;
    // Real64 takes 64 / 8 = 8 bytes and ComplexReal64 takes 16, which just fits inline, so only
    // texts and byte strings can need a block. Packed types and numbers that are not codes get 0.
    m_byteLength = IsSizedByValueDataType(code) ? length : GetRasterDataTypeBitCount(code) / 8;
    if (m_byteLength > kInlineBytes)
    {
        // The new block is not initialised; its content is undefined until the caller fills it.
        auto* block = static_cast<uint8_t*>(std::malloc(m_byteLength));
        if (block == nullptr)
        {
            m_byteLength = 0;
            return false;
        }
        m_value.heap = block;
    }
    return true;
}

// Does not carry the old content over, as SetBytes overwrites it at once. An unchanged length
// keeps the present block.
bool KXRASVariant::ResizeStorage(uint32_t n)
{
    if (n == m_byteLength)
        return true;
    uint8_t* block = nullptr;
    if (n > kInlineBytes)
    {
        block = static_cast<uint8_t*>(std::malloc(n));
        if (block == nullptr)
        {
            // A failure also gives up the old value, so that length 0 and the missing block agree.
            FreeHeap();
            m_byteLength = 0;
            return false;
        }
    }
    FreeHeap();
    m_byteLength = n;
    if (block != nullptr)
        m_value.heap = block;
    return true;
}

// The length alone is enough to choose here, since no type of fixed width exceeds 16 bytes. The
// pointer holds only until the type or the length changes.
const uint8_t* KXRASVariant::GetTextData() const
{
    return m_byteLength > kInlineBytes ? m_value.heap : m_value.bytes;
}

uint8_t* KXRASVariant::GetTextData()
{
    return m_byteLength > kInlineBytes ? m_value.heap : m_value.bytes;
}

void KXRASVariant::SetBytes(const void* bytes, uint32_t count)
{
    // A null source counts as empty input: it empties a text of variable length and zeroes a
    // FixedText, but leaves a packed value or a FixedBinary as it was.
    if (bytes == nullptr)
        count = 0;
    const auto* source = static_cast<const uint8_t*>(bytes);
    switch (GetLayout(m_type))
    {
    // Handled apart because the byte length of these types is 0, although the first byte carries
    // the value.
    case Layout::Packed:
        if (count > 0)
            m_value.bytes[0] = source[0] & PackedMask(m_type);
        return;
    case Layout::Utf8:
    case Layout::Utf16:
    case Layout::Utf32:
    case Layout::Binary:
        if (!ResizeStorage(count))
            return;
        if (count > 0)
            std::memcpy(GetTextData(), source, count);
        return;
    case Layout::FixedUtf8:
    case Layout::FixedBinary:
    {
        // The length given to SetType stays. With 8 bytes reserved and 3 handed over, 3 are
        // copied; FixedText then zeroes the other 5, while FixedBinary keeps what they held.
        // Longer input is cut.
        const uint32_t n = std::min(m_byteLength, count);
        if (n > 0)
            std::memcpy(GetTextData(), source, n);
        // A shorter text must not end in the bytes of a longer earlier one.
        if (m_type == KXRASDataType::FixedText && n < m_byteLength)
            std::memset(GetTextData() + n, 0, m_byteLength - n);
        return;
    }
    default:
        if (m_byteLength == 0 || m_byteLength > kInlineBytes)
            return;
        // Never read beyond what the caller handed over; a short input leaves zero bytes.
        std::memset(m_value.bytes, 0, m_byteLength);
        std::memcpy(m_value.bytes, source, std::min(m_byteLength, count));
        return;
    }
}

// All integer setters end here. The flag matters for text types: -1 is written as "-1" when
// signed, while SetUInt32 with the same bits gives "4294967295". For numbers the 64-bit value is
// cut to the width, so 300 stored in a UInt8 becomes 44.
void KXRASVariant::SetInteger(int64_t value, bool isSigned)
{
    const Layout layout = GetLayout(m_type);
    if (layout == Layout::Packed)
        m_value.bytes[0] = static_cast<uint8_t>(value) & PackedMask(m_type);
    else if (IsTextLayout(layout))
        FromText(isSigned ? SU::Format("%d", static_cast<int32_t>(value))
                          : SU::Format("%u", static_cast<uint32_t>(value)));
    else if (IsRealLayout(layout))
        StoreReal(m_value.bytes, layout, static_cast<double>(value));
    else
        // Cut to the width, or widened: sign-extended for a signed value, zero-extended otherwise.
        StoreLow(m_value.bytes, static_cast<uint64_t>(value), ScalarWidth(layout));
}

void KXRASVariant::SetUInt8(uint8_t value)
{
    SetInteger(value, false);
}

void KXRASVariant::SetUInt16(uint16_t value)
{
    SetInteger(value, false);
}

void KXRASVariant::SetUInt32(uint32_t value)
{
    // Widening to int64_t keeps 4294967295 positive, so a 64-bit target receives zeros in its
    // upper half.
    SetInteger(value, false);
}

void KXRASVariant::SetInt32(int32_t value)
{
    // Here the widening extends the sign, so -1 fills a 64-bit target with ones.
    SetInteger(value, true);
}

void KXRASVariant::FromText(std::string_view text)
{
    const Layout layout = GetLayout(m_type);
    switch (layout)
    {
    // "300" read into a UInt8 becomes 44, and "-1" into a UInt16 becomes 65535. SetInteger calls
    // back into FromText only for text types, so the two cannot loop.
    case Layout::Packed:
    case Layout::Int8:
    case Layout::UInt8:
    case Layout::Int16:
    case Layout::UInt16:
    case Layout::UInt24:
    case Layout::Int32:
    case Layout::ComplexI16:
    case Layout::ComplexI32:
        // atoi's reading, then the same cut to the type as the integer setters.
        SetInteger(SU::AToI(text), true);
        return;
    case Layout::UInt32:
        // Unsigned 32-bit values (a packed colour with an opacity of 128 or more among them) use
        // the whole unsigned range instead of saturating at 2147483647.
        StoreLow(m_value.bytes, System::ReadInteger32Text(text), 4);
        return;
    case Layout::UInt64:
        StoreLow(m_value.bytes, System::ReadUInt64Text(text), 8);
        return;
    case Layout::Int64:
        StoreLow(m_value.bytes, static_cast<uint64_t>(System::ReadInt64Text(text)), 8);
        return;
    case Layout::Float:
    case Layout::Double:
    case Layout::ComplexF32:
    case Layout::ComplexF64:
        StoreReal(m_value.bytes, layout, SU::AToF(text));
        return;
    case Layout::Time64:
        StoreLow(m_value.bytes, static_cast<uint64_t>(SU::StringToTime(std::string(text))), 8);
        return;
    // SetBytes applies the length rule of the type: a variable text takes the new size, a fixed
    // one is cut or padded.
    case Layout::Utf8:
    case Layout::FixedUtf8:
        SetBytes(text.data(), ClampedSize(text.size()));
        return;
    // Lengths are kept in bytes and no terminator is added, so "abc" takes 6 bytes here and 12 as
    // UTF-32.
    case Layout::Utf16:
    {
        const std::u16string wide = SU::Utf8ToWide(text);
        SetBytes(wide.data(), ClampedSize(wide.size() * 2));
        return;
    }
    case Layout::Utf32:
    {
        const std::u32string points = SU::Utf8ToUtf32(text);
        SetBytes(points.data(), ClampedSize(points.size() * 4));
        return;
    }
    // Byte strings and the DoubleC layout are among those that end here; their value stays as it
    // was.
    default:
        return;
    }
}

void KXRASVariant::FromText(std::u16string_view text)
{
    switch (GetLayout(m_type))
    {
    // The units are already in the stored form, so they go in without conversion.
    case Layout::Utf16:
        SetBytes(text.data(), ClampedSize(text.size() * 2));
        return;
    case Layout::Utf32:
    {
        const std::u32string points = SU::WideToUtf32(text);
        SetBytes(points.data(), ClampedSize(points.size() * 4));
        return;
    }
    case Layout::Time64:
        StoreLow(m_value.bytes, static_cast<uint64_t>(SU::WStringToTime(std::u16string(text))), 8);
        return;
    // The converted string is a temporary that lives until the call ends, so the view on it stays
    // valid.
    default:
        // Numbers read the same from either width; the UTF-8 texts store their conversion.
        FromText(std::string_view(SU::WideToUtf8(text)));
        return;
    }
}

bool KXRASVariant::FormatValue(std::string& text, bool& cleared) const
{
    cleared = false;
    // Reading the inline bytes directly is enough, because ToText handles the texts itself and
    // byte strings leave below before their bytes are used.
    const uint8_t* b = m_value.bytes;
    const Layout layout = GetLayout(m_type);
    if (m_type >= 100 && m_type <= 127)
    {
        // Colours print their channels by name, in the byte order of their code.
        const char* label = ChannelLabel(m_type);
        switch (layout)
        {
        case Layout::UInt8:
            text = SU::Format("%s(%u)", label, b[0]);
            return true;
        case Layout::UInt16:
            text = SU::Format("%s(%u,%u)", label, b[0], b[1]);
            return true;
        default:
            break;
        }
        switch (m_type)
        {
        case KXRASDataType::RGB:
            text = SU::Format("RGB(%u,%u,%u)", b[0], b[1], b[2]);
            return true;
        // The packed codes hold the channels in reverse: bytes 10, 20, 30 print as RGB(30,20,10),
        // where the plain code prints RGB(10,20,30). Alpha stays the fourth byte in both orders.
        case KXRASDataType::PackedRGB:
            text = SU::Format("RGB(%u,%u,%u)", b[2], b[1], b[0]);
            return true;
        case KXRASDataType::RGBA:
            text = SU::Format("RGBA(%u,%u,%u,%u)", b[0], b[1], b[2], b[3]);
            return true;
        case KXRASDataType::PackedRGBA:
            text = SU::Format("RGBA(%u,%u,%u,%u)", b[2], b[1], b[0], b[3]);
            return true;
        default:
            break;
        }
        // What is left are the hue-based models, with three channels or, with alpha, four.
        if (layout == Layout::UInt24)
            text = SU::Format("%s(%u,%u,%u)", label, b[0], b[1], b[2]);
        else
            text = SU::Format("%s(%u,%u,%u,%u)", label, b[0], b[1], b[2], b[3]);
        return true;
    }
    switch (layout)
    {
    case Layout::None:
    case Layout::Binary:
    case Layout::FixedBinary:
        cleared = true;
        return false;
    case Layout::Packed:
        text = SU::Format("%u", b[0]);
        return true;
    default:
        return FormatNumber(b, layout, text);
    }
}

void KXRASVariant::ToText(std::string& text) const
{
    const auto* data = GetTextData();
    switch (GetLayout(m_type))
    {
    case Layout::Time64:
        SU::TimeToString(text, static_cast<int64_t>(LoadBits(m_value.bytes, 8)));
        return;
    // The full byte length is taken, so the zero padding of a FixedText becomes part of the
    // string.
    case Layout::Utf8:
    case Layout::FixedUtf8:
        text.assign(reinterpret_cast<const char*>(data), m_byteLength);
        return;
    case Layout::Utf16:
        text = SU::WideToUtf8(Utf16Units(data, m_byteLength));
        return;
    case Layout::Utf32:
        text = SU::Utf32ToUtf8(Utf32Points(data, m_byteLength));
        return;
    default:
    {
        // Three outcomes: text written, text emptied, or, when both flags are false, the caller's
        // text left alone.
        bool cleared = false;
        if (!FormatValue(text, cleared) && cleared)
            text.clear();
        return;
    }
    }
}

void KXRASVariant::ToText(std::u16string& text) const
{
    const auto* data = GetTextData();
    switch (GetLayout(m_type))
    {
    case Layout::Time64:
        SU::TimeToWString(text, static_cast<int64_t>(LoadBits(m_value.bytes, 8)));
        return;
    case Layout::Utf8:
    case Layout::FixedUtf8:
        text = SU::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), m_byteLength));
        return;
    case Layout::Utf16:
        text = Utf16Units(data, m_byteLength);
        return;
    case Layout::Utf32:
        text = SU::Utf32ToWide(Utf32Points(data, m_byteLength));
        return;
    default:
    {
        // Formatting goes to a local string first, so that the caller's text survives when the
        // value has no text form.
        std::string narrow;
        bool cleared = false;
        if (FormatValue(narrow, cleared))
            text = SU::Utf8ToWide(narrow);
        else if (cleared)
            text.clear();
        return;
    }
    }
}

// Text values read as numbers: the UTF-8 bytes, the UTF-16 units, or the code points as UTF-8.
std::string KXRASVariant::TextAsUtf8() const
{
    const auto* data = GetTextData();
    // UTF-16 texts do not come here; both getters read them from their units directly.
    if (m_type == KXRASDataType::Text32)
        return SU::Utf32ToUtf8(Utf32Points(data, m_byteLength));
    return std::string(reinterpret_cast<const char*>(data), m_byteLength);
}

void KXRASVariant::GetUInt32(uint32_t& value) const
{
    const Layout layout = GetLayout(m_type);
    const uint8_t* b = m_value.bytes;
    switch (layout)
    {
    case Layout::None:
        value = 0;
        return;
    case Layout::Packed:
        value = b[0];
        return;
    // Rounds by adding a half and taking the floor: 2.5 gives 3, and -2.5 gives -2, which as
    // unsigned is 4294967294. The sum is formed in single precision here and in double below, so
    // joining the two cases could change results.
    case Layout::Float:
        value =
            static_cast<uint32_t>(DoubleToInt64(std::floor(static_cast<float>(LoadReal(b, layout)) + 0.5f)));
        return;
    case Layout::ComplexF32:
    case Layout::Double:
    case Layout::ComplexF64:
        value = static_cast<uint32_t>(DoubleToInt64(std::floor(LoadReal(b, layout) + 0.5)));
        return;
    // This layout drops the fraction instead of rounding: 2.7 gives 2, where a Double gives 3.
    case Layout::DoubleC:
        value = static_cast<uint32_t>(DoubleToInt64(std::trunc(LoadReal(b, layout))));
        return;
    case Layout::Utf8:
    case Layout::FixedUtf8:
    case Layout::Utf32:
        value = SU::ToULongNoThrow(std::string_view(TextAsUtf8()));
        return;
    case Layout::Utf16:
        value = SU::ToULongNoThrow(std::u16string_view(Utf16Units(GetTextData(), m_byteLength)));
        return;
    // An Int8 of -1 gives 4294967295, while a UInt8 of 255 stays 255. A layout of width 0 leaves
    // the caller's value untouched.
    default:
        // Integers: sign-extended or zero-extended, cut to 32 bits.
        if (ScalarWidth(layout) != 0)
            value = static_cast<uint32_t>(IsSignedLayout(layout) ? LoadSigned(b, ScalarWidth(layout))
                                                                 : LoadBits(b, ScalarWidth(layout)));
        return;
    }
}

void KXRASVariant::GetFloat(float& value) const
{
    const Layout layout = GetLayout(m_type);
    double d = 0;
    switch (layout)
    {
    case Layout::None:
        value = 0.0f;
        return;
    case Layout::Packed:
        value = m_value.bytes[0];
        return;
    case Layout::Utf8:
    case Layout::FixedUtf8:
    case Layout::Utf32:
        value = SU::ToFloatNoThrow(std::string_view(TextAsUtf8()));
        return;
    case Layout::Utf16:
        value = SU::ToFloatNoThrow(std::u16string_view(Utf16Units(GetTextData(), m_byteLength)));
        return;
    default:
        // The caller's value changes only when the layout has a numeric reading. Going through
        // double and then float can lose low digits: 16777217 comes back as 16777216.
        if (LoadAsDouble(m_value.bytes, layout, d))
            value = static_cast<float>(d);
        return;
    }
}

} // namespace VORT::Container
