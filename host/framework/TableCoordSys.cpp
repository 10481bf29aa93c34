/*
 * Moves coordinate systems between CSYS objects and CoordSys clause text, and copies points and
 * rectangles between plain doubles and the LongPoint and LongRect types. A system built from a
 * clause is written from its definition, any other by converting its WKT. Coordinates pass through
 * unchanged, whatever the system.
 */
#include "host/framework/TableCoordSys.h"

#include "coordsys/CoordSysDef.h"
#include "coordsys/ProjectionAliasConverter.h"
#include "host/framework/SpatialRefBridge.h"
#include "vort/system/StringUtils.h"

namespace Tarno
{

CSYS* InitCSYSFromClauseText(const std::u16string& clause)
{
    if (clause.empty())
        return nullptr;
    return InitCSYSFromPRJString(clause.c_str(), true);
}

// Builds a second system from the first one's own source: its clause text if it came from a
// clause, else its projection definition as WKT.
CSYS* InitCSYS(const CSYS* csys)
{
    if (!csys)
        return nullptr;
    if (csys->IsFromClause())
        return InitCSYSFromClauseText(GetCoordSysClause(csys));
    return InitCSYSFromWKT(csys->GetProjDefinition());
}

CSYS* InitCSYSAsDefaultLL()
{
    return InitCSYSFromClauseText(kDefaultLongLatClause);
}

std::u16string GetCoordSysClause(const CSYS* csys)
{
    if (!csys)
        return {};
    if (!csys->IsFromClause())
    {
        // The converter's result lacks the leading keywords, so the prefix is added. A failed or
        // empty conversion gives an empty clause.
        std::u16string clause;
        if (!ConvertAliasToClause(VORT::StringUtils::Utf8ToWide(csys->ExportToWkt1()), clause) ||
            clause.empty())
            return {};
        return std::u16string(kEarthClausePrefix) + clause;
    }
    const CoordSysDef& def = csys->GetDefinition();
    std::u16string text = VORT::StringUtils::Utf8ToWide(def.entry.parameters);
    VORT::StringUtils::Trim(text);
    // The stored parameter text is preferred; the definition is formatted only when that text is
    // blank.
    if (text.empty())
        text = VORT::StringUtils::Utf8ToWide(def.Format(false));
    VORT::StringUtils::Trim(text);
    // Text that already starts with the keyword, in any letter case, must not get the prefix
    // twice. "1, 104" becomes "CoordSys Earth Projection 1, 104".
    if (VORT::StringUtils::StartsWithNoCase(text, u"CoordSys"))
        return text;
    return std::u16string(kEarthClausePrefix) + text;
}

bool GetCoordSysClause(const CSYS* csys, char16_t* buffer, int capacity, int)
{
    if (!buffer || capacity <= 0)
        return false;
    // Set first, so that a failure below leaves an empty string in the buffer.
    buffer[0] = 0;
    std::u16string clause = GetCoordSysClause(csys);
    // Equal length fails too, as the terminator needs a place: a clause of 32 characters needs a
    // capacity of 33. Nothing is cut short.
    if (clause.empty() || static_cast<int>(clause.size()) >= capacity)
        return false;
    std::copy(clause.begin(), clause.end(), buffer);
    buffer[clause.size()] = 0;
    return true;
}

// Pairs lie as x, y in one array, so point 3 comes from xy[6] and xy[7]. A null array copies
// nothing.
void ToLongPoints(const CSYS*, const double* xy, LongPoint* out, int count)
{
    for (int i = 0; xy && out && i < count; ++i)
        out[i] = {xy[2 * i], xy[2 * i + 1]};
}

void ToLongRect(const CSYS*, const double rect[4], LongRect& out)
{
    SetRect(out, rect[0], rect[1], rect[2], rect[3]);
}

void ToDoublePoints(const CSYS*, const LongPoint* points, double* xy, int count)
{
    for (int i = 0; xy && points && i < count; ++i)
    {
        xy[2 * i] = points[i].x;
        xy[2 * i + 1] = points[i].y;
    }
}

void ToDoubleRect(const CSYS*, const LongRect& rect, double out[4])
{
    out[0] = rect.x1;
    out[1] = rect.y1;
    out[2] = rect.x2;
    out[3] = rect.y2;
}

} // namespace Tarno
