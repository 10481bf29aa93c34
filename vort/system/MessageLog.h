#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vort/system/VORTException.h"

namespace VORT::System
{

// Current local date and time as "<date> <time>" (the locale's short date and time forms).
std::u16string FormatLocalDateTime();
// Text of the calling thread's current errno (at most 511 characters).
std::u16string GetErrnoText();
// text + " : " + GetErrnoText()
std::u16string AppendErrnoText(const std::u16string& text);

class CMessageLogItem
{
public:
    explicit CMessageLogItem(int32_t kind) : kind(kind) {}
    virtual ~CMessageLogItem() = default;
    virtual CMessageLogItem* Clone() const;
    virtual int32_t GetKind() const { return kind; }
    virtual int32_t GetCode() const { return 0; }
    virtual std::u16string GetText() const { return std::u16string(); }
    virtual std::u16string GetTimeStamp() const { return FormatLocalDateTime(); }
    virtual CErrorLocation GetLocation() const { return CErrorLocation(); }

    // The word naming the item's kind ("Error", "Warning", "Query", ...).
    std::u16string GetKindName() const;
    static std::u16string KindName(int32_t kind);

    int32_t kind;

protected:
    CMessageLogItem(const CMessageLogItem&) = default;
    CMessageLogItem& operator=(const CMessageLogItem&) = default;
};

class CMessageLogItemS : public CMessageLogItem
{
public:
    CMessageLogItemS(int32_t kind, std::u16string text) : CMessageLogItem(kind), text(std::move(text)) {}
    CMessageLogItem* Clone() const override { return new CMessageLogItemS(*this); }
    std::u16string GetText() const override { return text; }

    std::u16string text;
};

class CMessageLogItemST : public CMessageLogItemS
{
public:
    CMessageLogItemST(int32_t kind, std::u16string text, std::u16string timeStamp)
        : CMessageLogItemS(kind, std::move(text)), timeStamp(std::move(timeStamp))
    {
    }
    CMessageLogItem* Clone() const override { return new CMessageLogItemST(*this); }
    std::u16string GetTimeStamp() const override { return timeStamp; }

    std::u16string timeStamp;
};

class CMessageLogItemCS : public CMessageLogItem
{
public:
    CMessageLogItemCS(int32_t kind, int32_t code, std::u16string text)
        : CMessageLogItem(kind), code(code), text(std::move(text))
    {
    }
    CMessageLogItem* Clone() const override { return new CMessageLogItemCS(*this); }
    int32_t GetCode() const override { return code; }
    std::u16string GetText() const override { return text; }

    int32_t code;
    std::u16string text;
};

class CMessageLogItemCSL : public CMessageLogItemCS
{
public:
    CMessageLogItemCSL(int32_t kind, int32_t code, std::u16string text, CErrorLocation location)
        : CMessageLogItemCS(kind, code, std::move(text)), location(std::move(location))
    {
    }
    CMessageLogItem* Clone() const override { return new CMessageLogItemCSL(*this); }
    CErrorLocation GetLocation() const override { return location; }

    CErrorLocation location;
};

// An ordered, owning list of items; nested logs are items of kind 2.
class CMessageLog : public CMessageLogItem
{
public:
    explicit CMessageLog(int32_t kind = 2) : CMessageLogItem(kind) {}
    ~CMessageLog() override = default;
    CMessageLog(const CMessageLog&) = delete;
    CMessageLog& operator=(const CMessageLog&) = delete;

    // Deep copy; a log without items copies with both flags false.
    CMessageLog* Clone() const override;

    // Information kinds (bit 0x100) get a time stamp.
    CMessageLogItem* AddItem(int32_t kind, const std::u16string& text);
    CMessageLogItemCS* AddMessage(int32_t kind, int32_t code, const std::u16string& text);
    CMessageLogItemCSL* AddLocatedMessage(int32_t kind, int32_t code, const std::u16string& text,
                                          const CErrorLocation& location);
    // Kind 66568, the exception's code, its Format text and its location; sets hasError.
    CMessageLogItemCSL* AddException(const CVORTException& e);
    CMessageLog* PushLog();
    // Destroys every item; the two flags keep their values.
    void ClearItems();

    size_t GetCount() const { return items.size(); }
    CMessageLogItem* GetItem(size_t i) const { return i < items.size() ? items[i].get() : nullptr; }
    CMessageLogItem* GetLast() const { return items.empty() ? nullptr : items.back().get(); }
    bool HasWarning() const { return hasWarning; }
    bool HasError() const { return hasError; }
    void ClearFlags() { hasWarning = hasError = false; }

    bool hasWarning = false;
    bool hasError = false;
    std::vector<std::unique_ptr<CMessageLogItem>> items;

private:
    void UpdateFlags(int32_t kind);
};

} // namespace VORT::System
