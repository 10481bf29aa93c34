/*
 * Turns point, line and area styles into OGR style strings and back. Writing picks the tool text
 * by the style's kind and puts the table driver's id prefix on each id; reading goes through a
 * cache kept per thread, and a text not yet in it is parsed by OGR's style manager. Each cAllStyle
 * owns deep copies of its parts, so the pieces it was built from can be released at once. Colours
 * are written without alpha.
 */
#include "host/framework/Styles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <ogr_featurestyle.h>

#include "host/framework/GdalErrors.h"
#include "host/framework/TabDriver.h"

namespace Tarno
{
namespace
{

// The alpha byte is dropped: 0x800080FF gives "#0080FF", the same text as its opaque form.
std::string ColourText(cColor color)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color.Red(), color.Green(), color.Blue());
    return text;
}

// Null or unreadable text gives the default colour, opaque black. A colour written without alpha
// comes out opaque.
cColor ParseColour(const char* text)
{
    int r = 0, g = 0, b = 0, a = 255;
    if (!text || !OGRStyleTool::GetRGBFromString(text, r, g, b, a))
        return cColor();
    return cColor((static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
                  (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b));
}

// The number after "-<kind>-" in the first id of a comma list that has one; -1 when none.
int IdNumber(const char* ids, const char* kind)
{
    if (!ids)
        return -1;
    // The dashes on both sides keep the kind from matching inside a longer word. With kind "sym",
    // "abc-sym-35,ogr-sym-9" gives 35.
    std::string pattern = std::string("-") + kind + "-";
    std::string text = ids;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(',', start);
        std::string id = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t at = id.find(pattern);
        // Ids that begin with "ogr-" are OGR's generic ones, with a numbering of their own, so
        // they are passed over even when they come first in the list.
        if (at != std::string::npos && id.compare(0, 4, "ogr-") != 0)
            return std::atoi(id.c_str() + at + pattern.size());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return -1;
}

// The width is written in pixels because the parser reads pen widths in that unit; a pen of width
// 1 and pattern 2 gives w:1px and an id ending in pen-2.
std::string PenText(const cPen& pen)
{
    char text[128];
    std::snprintf(text, sizeof text, "PEN(w:%dpx,c:%s,id:\"%spen-%d\")", pen.GetWidth(),
                  ColourText(pen.GetColor()).c_str(), GetTabStyleIdPrefix().c_str(), pen.GetPattern());
    return text;
}

} // namespace

// Swaps the outer bytes and ignores the top one: 0x00FF8000 becomes 0xFF0080FF.
cColor cColor::FromBGR(uint32_t bgr)
{
    uint32_t r = bgr & 0xFF, g = (bgr >> 8) & 0xFF, b = (bgr >> 16) & 0xFF;
    return cColor(0xFF000000u | (r << 16) | (g << 8) | b);
}

// Alpha is lost here, so a translucent colour that goes through FromBGR again comes back opaque.
uint32_t cColor::ToBGR() const
{
    return static_cast<uint32_t>(Red()) | (static_cast<uint32_t>(Green()) << 8) |
           (static_cast<uint32_t>(Blue()) << 16);
}

// The caller owns the result and ends it with Release. Size and shape keep the class defaults
// until they are set.
cSymbol* cSymbol::Create(int type)
{
    return new cSymbol(type);
}

cAreaStyle* cAreaStyle::Create()
{
    return new cAreaStyle();
}

cAllStyle* cAllStyle::Create(const cSymbol& symbol)
{
    cAllStyle* style = new cAllStyle();
    style->m_kind = Symbol;
    style->m_symbol = new cSymbol(symbol);
    return style;
}

cAllStyle* cAllStyle::Create(const cPen& pen)
{
    cAllStyle* style = new cAllStyle();
    style->m_kind = Pen;
    style->m_pen = new cPen(pen);
    return style;
}

cAllStyle* cAllStyle::Create(const cAreaStyle& area)
{
    cAllStyle* style = new cAllStyle();
    style->m_kind = Area;
    style->m_area = new cAreaStyle(area);
    return style;
}

// Copies whichever parts exist, so the two styles share no pointers and can be released in either
// order.
cAllStyle* cAllStyle::Create(const cAllStyle& other)
{
    cAllStyle* style = new cAllStyle();
    style->m_kind = other.m_kind;
    if (other.m_symbol)
        style->m_symbol = new cSymbol(*other.m_symbol);
    if (other.m_pen)
        style->m_pen = new cPen(*other.m_pen);
    if (other.m_area)
        style->m_area = new cAreaStyle(*other.m_area);
    return style;
}

cAllStyle::~cAllStyle()
{
    delete m_symbol;
    delete m_pen;
    delete m_area;
}

// The kind decides which pointer is followed without a null check. This relies on the Create
// functions setting the kind and its part together.
std::string cAllStyle::ToOgrStyleString() const
{
    const std::string prefix = GetTabStyleIdPrefix();
    char text[160];
    switch (m_kind)
    {
    case Symbol:
        std::snprintf(text, sizeof text, "SYMBOL(id:\"%ssym-%d\",c:%s,s:%dpt)", prefix.c_str(),
                      m_symbol->GetShape(), ColourText(m_symbol->GetColor()).c_str(), m_symbol->GetSize());
        return text;
    case Pen:
        return PenText(*m_pen);
    case Area:
    {
        std::snprintf(text, sizeof text, "BRUSH(fc:%s,bc:%s,id:\"%sbrush-%d\")",
                      ColourText(m_area->GetForeColor()).c_str(), ColourText(m_area->GetBackColor()).c_str(),
                      prefix.c_str(), m_area->GetPattern());
        std::string result = text;
        // The border goes out as a separate PEN tool ahead of the brush; on reading, a pen found
        // beside a brush becomes the border again.
        if (m_area->HasBorder())
            result = PenText(m_area->GetBorder()) + ";" + result;
        return result;
    }
    default:
        return {};
    }
}

cAllStyle* cAllStyle::FromOgrStyleString(const std::string& text)
{
    if (text.empty())
        return nullptr;
    // A table holds few distinct styles and its rows repeat them: each thread keeps the styles
    // of the texts it parsed (a bounded number), and a row takes a copy.
    thread_local std::unordered_map<std::string, std::unique_ptr<cAllStyle>> parsed;
    auto found = parsed.find(text);
    if (found == parsed.end())
    {
        // The whole cache is emptied when full, which bounds memory without tracking which texts
        // were used last.
        if (parsed.size() >= 4096)
            parsed.clear();
        // A null result is stored as well, so a text that yields no style is not parsed again for
        // each row.
        found = parsed.emplace(text, std::unique_ptr<cAllStyle>(ParseOgrStyleString(text))).first;
    }
    // The caller gets a copy because it may change or release it, while the cached style must stay
    // as parsed.
    return found->second ? Create(*found->second) : nullptr;
}

cAllStyle* cAllStyle::ParseOgrStyleString(const std::string& text)
{
    GdalErrorCapture capture;
    OGRStyleMgr manager;
    if (!manager.InitStyleString(text.c_str()))
        return nullptr;
    cSymbol* symbol = nullptr;
    cPen* pen = nullptr;
    cAreaStyle* area = nullptr;
    // Only the first tool of each kind counts; later ones of the same kind are ignored.
    for (int i = 0; i < manager.GetPartCount(); ++i)
    {
        OGRStyleTool* tool = manager.GetPart(i);
        if (!tool)
            continue;
        tool->SetUnit(OGRSTUPoints);
        GBool isNull = TRUE;
        if (tool->GetType() == OGRSTCSymbol && !symbol)
        {
            auto* tsym = static_cast<OGRStyleSymbol*>(tool);
            symbol = cSymbol::Create(0);
            symbol->SetColor(ParseColour(tsym->Color(isNull)));
            double size = tsym->Size(isNull);
            // A missing size leaves the default of 12. Adding 0.5 rounds to the nearest point, so
            // 11.6 becomes 12.
            if (!isNull)
                symbol->SetSize(static_cast<int>(size + 0.5));
            int shape = IdNumber(tsym->Id(isNull), "sym");
            if (shape >= 0)
                symbol->SetShape(shape);
        }
        else if (tool->GetType() == OGRSTCPen && !pen)
        {
            auto* tpen = static_cast<OGRStylePen*>(tool);
            // Pens are measured in pixels, unlike the points set above for the other tools.
            tpen->SetUnit(OGRSTUPixel);
            double width = tpen->Width(isNull);
            int pattern = IdNumber(tpen->Id(isNull), "pen");
            pen = new cPen(isNull ? 1 : static_cast<int>(width + 0.5), pattern < 0 ? 2 : pattern,
                           ParseColour(tpen->Color(isNull)));
        }
        else if (tool->GetType() == OGRSTCBrush && !area)
        {
            auto* tbrush = static_cast<OGRStyleBrush*>(tool);
            area = cAreaStyle::Create();
            area->SetForeColor(ParseColour(tbrush->ForeColor(isNull)));
            const char* back = tbrush->BackColor(isNull);
            // Without a background colour in the text, the area keeps its default opaque white.
            if (!isNull)
                area->SetBackColor(ParseColour(back));
            int pattern = IdNumber(tbrush->Id(isNull), "brush");
            if (pattern >= 0)
                area->SetPattern(pattern);
        }
        // GetPart hands over ownership of the tool. Strings read from it belong to it, so they
        // must be used before this point.
        delete tool;
    }
    cAllStyle* style = nullptr;
    // A brush outranks a symbol and a symbol outranks a pen. A pen beside a symbol but no brush is
    // therefore dropped.
    if (area)
    {
        if (pen)
            area->SetBorder(*pen);
        style = Create(*area);
    }
    else if (symbol)
        style = Create(*symbol);
    else if (pen)
        style = Create(*pen);
    // Create copied the parts, so these working objects are still owned here.
    delete symbol;
    delete pen;
    delete area;
    return style;
}

} // namespace Tarno
