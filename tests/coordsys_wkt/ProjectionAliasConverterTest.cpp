// The converter a data-access engine calls: clause to WKT and WKT to clause, with the keyword
// rule and the second attempts.

#include "coordsys/ProjectionAliasConverter.h"
#include "KnownWkt.h"
#include "coordsys/WktConversionTables.h"
#include "vort/system/StringUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

std::u16string W(const std::string& s)
{
    return VORT::StringUtils::Utf8ToWide(s);
}

TEST(ProjectionAliasConverter, AliasToClause)
{
    std::unique_ptr<Tarno::ProjectionAliasConverterCallback> converter =
        std::make_unique<KXRasterProjectionAliasConverterCallback>();
    std::u16string clause = u"stale";
    EXPECT_TRUE(converter->AliasToClause(W(KXTest::KnownWkt(4326)), clause));
    EXPECT_EQ(clause, u"1, 104");

    // A non-zero TOWGS84 matches no known system in the first attempt; the piecewise
    // translation still names the datum (the second attempt would ignore the shift).
    std::string shifted = KXTest::KnownWkt(4326);
    shifted.insert(shifted.find("]],PRIMEM") + 1, ",TOWGS84[1,2,3,0,0,0,0]");
    clause = u"stale";
    EXPECT_TRUE(converter->AliasToClause(W(shifted), clause)) << shifted;
    EXPECT_EQ(clause, u"1,104");

    clause = u"stale";
    EXPECT_FALSE(converter->AliasToClause(u"not WKT at all", clause));
    EXPECT_EQ(clause, u"");
}

TEST(ProjectionAliasConverter, ClauseToAlias)
{
    KXRasterProjectionAliasConverterCallback converter;
    std::u16string alias = u"stale";
    EXPECT_TRUE(converter.ClauseToAlias(u"CoordSys Earth Projection 1, 104", alias));
    EXPECT_EQ(alias, W(KXTest::KnownWkt(4326)));
    // The bare list gets the keywords in front.
    alias = u"stale";
    EXPECT_TRUE(converter.ClauseToAlias(u"1, 104", alias));
    EXPECT_EQ(alias, W(KXTest::KnownWkt(4326)));
    // The keywords are recognised exactly as written: in another case they are added again,
    // and the doubled keywords do not read as a clause.
    alias = u"stale";
    EXPECT_FALSE(converter.ClauseToAlias(u"coordsys earth projection 1, 104", alias));
    EXPECT_EQ(alias, u"");
    alias = u"stale";
    EXPECT_FALSE(
        converter.ClauseToAlias(u"CoordSys Earth Projection 8, 104, 7, 1.5, 0, 0.9996, 500000, 0", alias));
    EXPECT_EQ(alias, u"");
}

} // namespace
