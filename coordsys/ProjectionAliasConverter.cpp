/*
 * Converts between CoordSys clauses and WKT for the converter callback, UTF-16 outside and UTF-8
 * inside. Each direction calls its conversion with one flag value and, on an empty result, once
 * more with the other.
 */
#include "coordsys/ProjectionAliasConverter.h"

#include "coordsys/WktConversion.h"
#include "vort/system/StringUtils.h"

namespace
{
constexpr std::u16string_view kEarthKeywords = u"CoordSys Earth Projection ";
}

bool ConvertClauseToAlias(const std::u16string& clause, std::u16string& alias)
{
    // The output is emptied before the input is read, so the two arguments must be different
    // strings.
    alias.clear();
    std::u16string working = clause;
    // A bare list such as "1, 104" becomes "CoordSys Earth Projection 1, 104".
    if (clause.compare(0, kEarthKeywords.size(), kEarthKeywords) != 0)
        working = std::u16string(kEarthKeywords) + clause;
    const std::string text = VORT::StringUtils::WideToUtf8(working);
    std::string wkt = ConvertCoordSysClauseToWkt(text, false);
    if (wkt.empty())
        wkt = ConvertCoordSysClauseToWkt(text, true);
    if (wkt.empty())
        return false;
    alias = VORT::StringUtils::Utf8ToWide(wkt);
    return true;
}

bool ConvertAliasToClause(const std::u16string& alias, std::u16string& clause)
{
    clause.clear();
    const std::string wkt = VORT::StringUtils::WideToUtf8(alias);
    std::string text = ConvertWktToCoordSysClause(wkt.c_str(), true);
    if (text.empty())
        text = ConvertWktToCoordSysClause(wkt.c_str(), false);
    if (text.empty())
        return false;
    clause = VORT::StringUtils::Utf8ToWide(text);
    return true;
}
