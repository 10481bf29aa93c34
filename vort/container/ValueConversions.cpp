/*
 * Turns the raw bytes of one number into decimal text, with the format chosen by layout. Integers
 * are sign- or zero-extended from their stored width before printing.
 */
#include "vort/container/ValueConversions.h"

#include "vort/system/StringUtils.h"

namespace VORT::Container::ValueConversions
{

namespace SU = VORT::StringUtils;

bool FormatNumber(const uint8_t* p, Layout layout, std::string& text)
{
    // For a complex pair this is the width of one part, so p must address twice as many bytes.
    const uint32_t width = ScalarWidth(layout);
    switch (layout)
    {
    case Layout::Int8:
    case Layout::Int16:
    case Layout::Int32:
        text = SU::Format("%d", static_cast<int32_t>(LoadSigned(p, width)));
        return true;
    case Layout::UInt8:
    case Layout::UInt16:
    case Layout::UInt24:
    case Layout::UInt32:
        text = SU::Format("%u", static_cast<uint32_t>(LoadBits(p, width)));
        return true;
    case Layout::UInt64:
        text = SU::Format("%I64u", LoadBits(p, 8));
        return true;
    case Layout::Int64:
        text = SU::Format("%I64d", LoadSigned(p, 8));
        return true;
    case Layout::Float:
    case Layout::Double:
        // Ten significant digits can show float rounding: 0.1 stored as a float prints as
        // 0.1000000015.
        text = SU::Format("%.10g", LoadReal(p, layout));
        return true;
    case Layout::ComplexI16:
    case Layout::ComplexI32:
        // The second part keeps its own sign, so 3 and -4 print as 3+i-4.
        text = SU::Format("%d+i%d", static_cast<int32_t>(LoadSigned(p, width)),
                          static_cast<int32_t>(LoadSigned(p + width, width)));
        return true;
    case Layout::ComplexF32:
    case Layout::ComplexF64:
        text = SU::Format("%.10g+i%.10g", LoadReal(p, layout), LoadReal(p + width, layout));
        return true;
    // The text stays untouched here.
    default:
        return false;
    }
}

} // namespace VORT::Container::ValueConversions
