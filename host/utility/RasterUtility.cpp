#include "host/utility/RasterUtility.h"

#include <algorithm>
#include <iterator>

namespace
{
struct MessageRow
{
    int32_t number;
    const char16_t* text;
};

constexpr MessageRow kMessages[] = {
#include "host/utility/RasterMessages.inc"
};

static_assert(std::is_sorted(std::begin(kMessages), std::end(kMessages),
                             [](const MessageRow& a, const MessageRow& b) { return a.number < b.number; }),
              "message table must be in ascending order");

std::u16string TextOrUnknown(int32_t number)
{
    if (const char16_t* t = RasterFindMessageText(number))
        return t;
    return VORT::StringUtils::FormatW(u"Unknown message (%d).", number);
}
} // namespace

const char16_t* RasterFindMessageText(int32_t number)
{
    auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), number,
                               [](const MessageRow& row, int32_t n) { return row.number < n; });
    if (it != std::end(kMessages) && it->number == number)
        return it->text;
    return nullptr;
}

void RasterForEachMessage(void (*visit)(int32_t, const char16_t*, void*), void* context)
{
    if (!visit)
        return;
    for (const MessageRow& row : kMessages)
        visit(row.number, row.text, context);
}

std::u16string RasterGetMsg(int32_t number)
{
    return TextOrUnknown(number);
}
std::u16string RasterGetErrorMsg(int32_t number)
{
    return TextOrUnknown(number);
}
std::u16string RasterGetProgressMsg(int32_t number)
{
    return TextOrUnknown(number);
}
std::u16string RasterGetResourceMsg(int32_t number)
{
    return TextOrUnknown(number);
}

bool GetRasterProcessingPrefs(RasterProcessingPrefs&)
{
    return true;
}
bool GetRasterAnalysisPrefs(RasterAnalysisPrefs&)
{
    return true;
}
