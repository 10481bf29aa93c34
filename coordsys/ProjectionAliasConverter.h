#pragma once
// The two conversions a data-access engine asks of its projection-alias converter: a table's
// CoordSys clause to WKT (the projection alias) and WKT back to a CoordSys parameter list.
// Failures are reported only as false with an empty output.

#include <string>

namespace Tarno
{
// Converter between CoordSys clauses and projection aliases (WKT) that a data-access engine of
// the table framework is given before tables are opened. The interface lives here, with the
// conversions, so that this layer needs nothing of the framework. The second operation takes no
// part in the conversions.
class ProjectionAliasConverterCallback
{
public:
    virtual ~ProjectionAliasConverterCallback() = default;
    virtual void Reserved() {}
    virtual bool ClauseToAlias(const std::u16string& clause, std::u16string& alias) = 0;
    virtual bool AliasToClause(const std::u16string& alias, std::u16string& clause) = 0;
};
} // namespace Tarno

// `alias` = the WKT of the clause (with or without the "CoordSys Earth Projection " keywords);
// the stored WKT is tried first, then its form with "D_" datum names.
bool ConvertClauseToAlias(const std::u16string& clause, std::u16string& alias);
// `clause` = the PRJ parameter list of the WKT; a comparison that takes TOWGS84 into account is
// tried first, then one that ignores it.
bool ConvertAliasToClause(const std::u16string& alias, std::u16string& clause);

// The converter the table readers and writers give a data-access engine of their own before
// they open a table, and delete after the engine is shut down. It holds no state.
class KXRasterProjectionAliasConverterCallback : public Tarno::ProjectionAliasConverterCallback
{
public:
    ~KXRasterProjectionAliasConverterCallback() override = default;
    void Reserved() override {}
    bool ClauseToAlias(const std::u16string& clause, std::u16string& alias) override
    {
        return ConvertClauseToAlias(clause, alias);
    }
    bool AliasToClause(const std::u16string& alias, std::u16string& clause) override
    {
        return ConvertAliasToClause(alias, clause);
    }
};
