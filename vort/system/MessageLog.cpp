/*
 * Builds the items of a message log and keeps the log's warning and error flags in step with what
 * is added. The add functions create an item of the class that fits the data, hand it to the log's
 * list and return a borrowed pointer to it. Kinds are bit masks: bits choose the item's class, its
 * displayed name and the flags it raises. The free functions at the top supply the time stamp and
 * errno texts.
 */
#include "vort/system/MessageLog.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "vort/system/StringUtils.h"

namespace VORT::System
{

std::u16string FormatLocalDateTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return std::u16string();
    // The locale's own short forms, each into a 64-character buffer.
    char timeText[64];
    char dateText[64];
    if (std::strftime(timeText, sizeof timeText, "%X", &local) == 0)
        return std::u16string();
    if (std::strftime(dateText, sizeof dateText, "%x", &local) == 0)
        return std::u16string();
    return StringUtils::FormatW(u"%s %s", StringUtils::Utf8ToWide(dateText),
                                StringUtils::Utf8ToWide(timeText));
}

std::u16string GetErrnoText()
{
    // Read before the calls below, since a library call may change errno.
    int err = errno;
    char buf[512];
    buf[0] = 0;
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(err, buf, sizeof buf);
    std::string s = text ? text : "";
    // The cut counts bytes and may split a UTF-8 sequence; Utf8ToWide stops at the first invalid
    // sequence, so a split tail is dropped.
    if (s.size() > 511)
        s.resize(511);
    return StringUtils::Utf8ToWide(s);
}

std::u16string AppendErrnoText(const std::u16string& text)
{
    return text + u" : " + GetErrnoText();
}

CMessageLogItem* CMessageLogItem::Clone() const
{
    return new CMessageLogItem(*this);
}

std::u16string CMessageLogItem::GetKindName() const
{
    return KindName(GetKind());
}

// The first matching test wins, so the order matters: 66568 is 0x10408 and carries the 0x400 bit
// too, yet gives "Exception" because 0x10000 is tested earlier.
std::u16string CMessageLogItem::KindName(int32_t k)
{
    const bool strong = (k & 0x60000) != 0;
    if (k & 0x2)
        return u"Message log";
    if (k & 0x4)
        return u"Title";
    if (!(k & 0x8))
        return u"None";
    if (k & 0x10000)
        return u"Exception";
    if (k & 0x180000)
        return u"Query";
    if (k & 0x100)
        return u"Information";
    if (k & 0x200)
        return strong ? u"Caution" : u"Warning";
    if (k & 0x400)
        return strong ? u"Fault" : u"Error";
    if (k & 0x800)
        return u"Data";
    if (k & 0x2000)
        return u"Update";
    if (k & 0x1000)
        return u"Trace";
    return u"None";
}

// The caller owns the copy. Items are cloned through their virtual Clone, so nested logs are
// copied with their contents.
CMessageLog* CMessageLog::Clone() const
{
    auto* copy = new CMessageLog(kind);
    if (!items.empty())
    {
        copy->hasWarning = hasWarning;
        copy->hasError = hasError;
        copy->items.reserve(items.size());
        for (const auto& item : items)
            copy->items.emplace_back(item->Clone());
    }
    return copy;
}

// Needs bit 0x8 together with the severity bit: 0x208 raises the warning flag, 0x200 alone does
// not. Flags are raised here, not lowered.
void CMessageLog::UpdateFlags(int32_t k)
{
    if ((k & 0x208) == 0x208)
        hasWarning = true;
    if ((k & 0x408) == 0x408)
        hasError = true;
}

CMessageLogItem* CMessageLog::AddItem(int32_t k, const std::u16string& text)
{
    std::unique_ptr<CMessageLogItem> item;
    if (k & 0x100)
        item = std::make_unique<CMessageLogItemST>(k, text, FormatLocalDateTime());
    else
        item = std::make_unique<CMessageLogItemS>(k, text);
    items.push_back(std::move(item));
    UpdateFlags(k);
    return items.back().get();
}

CMessageLogItemCS* CMessageLog::AddMessage(int32_t k, int32_t code, const std::u16string& text)
{
    auto* raw = new CMessageLogItemCS(k, code, text);
    items.emplace_back(raw);
    UpdateFlags(k);
    return raw;
}

CMessageLogItemCSL* CMessageLog::AddLocatedMessage(int32_t k, int32_t code, const std::u16string& text,
                                                   const CErrorLocation& location)
{
    auto* raw = new CMessageLogItemCSL(k, code, text, location);
    items.emplace_back(raw);
    UpdateFlags(k);
    return raw;
}

CMessageLogItemCSL* CMessageLog::AddException(const CVORTException& e)
{
    auto* raw = new CMessageLogItemCSL(66568, e.code, e.Format(), e.location);
    items.emplace_back(raw);
    hasError = true;
    return raw;
}

// The parent owns the nested log. Items added to it raise its own flags, not the parent's.
CMessageLog* CMessageLog::PushLog()
{
    auto* raw = new CMessageLog(2);
    items.emplace_back(raw);
    return raw;
}

// Pointers returned by the add functions dangle after this.
void CMessageLog::ClearItems()
{
    items.clear();
}

} // namespace VORT::System
