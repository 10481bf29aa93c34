/*
 * Checks how DataMapping turns a number into a stretched position or a table value. A setter such
 * as SetTable, SetLog or CreateNonLinearTable fills the record, and Map then applies the rule of
 * the kind it is given, writes the result through its reference argument and returns whether the
 * value was handled. The cases concentrate on the edges: values on a break, outside the bounds, in
 * repeated breaks or in empty tables.
 */
#include <gtest/gtest.h>

#include "vort/colour/DataMapping.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace VORT::Colour;

namespace
{

int32_t K(DataMappingKind kind)
{
    return static_cast<int32_t>(kind);
}

// The start value -12345 is no expected result, so a Map call that leaves its output alone shows
// up in the returned number.
double MapOf(const DataMapping& m, double x, bool* matched = nullptr)
{
    double out = -12345.0;
    bool ok = m.Map(x, out, true, m.kind);
    if (matched)
        *matched = ok;
    return out;
}

struct MapCase
{
    double x;
    double expected;
};

} // namespace

// Before the reset, 0.25 maps to itself because the default bounds are 0 and 1. After it, 7.5 also
// comes back unchanged, which a linear stretch over 0 to 1 held to its bounds would not give.
TEST(DataMapping, NewRecordIsLinearAndResetGivesIdentity)
{
    DataMapping m;
    EXPECT_EQ(m.kind, K(DataMappingKind::Linear));
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.lastIndex, -1);
    EXPECT_EQ(m.base, 10.0);
    EXPECT_EQ(m.threshold, 1.0);
    EXPECT_TRUE(m.interpolate);
    EXPECT_DOUBLE_EQ(MapOf(m, 0.25), 0.25);
    m.minimum = 2.0;
    m.Reset();
    EXPECT_EQ(m.kind, K(DataMappingKind::Identity));
    EXPECT_DOUBLE_EQ(MapOf(m, 7.5), 7.5);
}

// Values within the threshold of 1 stay linear, and beyond it the size becomes 1 + log10(|x|) with
// the sign kept. So 100 becomes 3, 10 becomes 2 and 0.5 stays 0.5. The stored minimum and maximum
// are these transformed values, and a mapped 10 is (2 + 3) / 6.
TEST(DataMapping, SymmetricLog)
{
    DataMapping m;
    m.SetLog(-100, 100, 10, 1);
    EXPECT_DOUBLE_EQ(m.minimum, -3.0);
    EXPECT_DOUBLE_EQ(m.maximum, 3.0);
    EXPECT_DOUBLE_EQ(m.range, 6.0);
    EXPECT_DOUBLE_EQ(MapOf(m, 10), (2.0 - (-3.0)) / 6.0);
    EXPECT_DOUBLE_EQ(MapOf(m, 0.5), (0.5 + 3.0) / 6.0);
    EXPECT_DOUBLE_EQ(MapOf(m, -10), (-2.0 + 3.0) / 6.0);
    // The bounds come back in data values.
    EXPECT_NEAR(m.GetMinimum(), -100.0, 1e-9);
    EXPECT_NEAR(m.GetMaximum(), 100.0, 1e-9);
    // The values cover the linear middle, both logarithmic sides and the joints at -1 and 1.
    for (double y : {-2.5, -1.0, -0.3, 0.0, 0.7, 1.0, 2.2})
        EXPECT_NEAR(m.LogTransform(m.InverseLogTransform(y)), y, 1e-12) << y;
}

// Equal bounds would make the range 0 and the stretch a division by zero. With the range kept at
// 1, the value 6 maps to (6 - 5) / 1 = 1.
TEST(DataMapping, LinearWithEqualBoundsKeepsRangeOne)
{
    DataMapping m;
    m.minimum = m.maximum = 5.0;
    m.range = 1.0;
    EXPECT_DOUBLE_EQ(MapOf(m, 5), 0.0);
    EXPECT_DOUBLE_EQ(MapOf(m, 6), 1.0);
    m.SetTable(5, 5, {1.0});
    EXPECT_EQ(m.range, 1.0);
    m.SetLog(3, 3, 10, 1);
    EXPECT_EQ(m.range, 1.0);
}

TEST(DataMapping, TableCases)
{
    DataMapping m;
    // Four entries over 0 to 4 make each slot one unit wide. Within a slot the result runs from
    // the previous entry, or 0 in the first slot, to the slot's own: 1.5 gives 0.1 + 0.5 * 0.3 =
    // 0.25. From the last slot on, the last entry is returned as it is, so 2.9 gives 0.76 but 3.0
    // gives 1.0.
    m.SetTable(0, 4, {0.1, 0.4, 0.8, 1.0});
    EXPECT_EQ(m.count, 4);
    EXPECT_EQ(m.lastIndex, 3);
    const MapCase cases[] = {{0.5, 0.05}, {1.5, 0.25}, {2.9, 0.76}, {3.0, 1.0},
                             {-1, 0.0},   {0.0, 0.0},  {10, 1.0}};
    for (const MapCase& c : cases)
        EXPECT_NEAR(MapOf(m, c.x), c.expected, 1e-12) << c.x;
}

TEST(DataMapping, StepCases)
{
    // The step rule: a value in [breaks[i - 1], breaks[i]) takes table[i].
    DataMapping m;
    m.CreateNonLinearTable({0, 10, 20, 30}, {100, 200, 300, 400}, 0);
    EXPECT_EQ(m.kind, K(DataMappingKind::Step));
    EXPECT_FALSE(m.interpolate);
    EXPECT_EQ(m.minimum, 0.0);
    EXPECT_EQ(m.maximum, 30.0);
    // The first table value, 100, is never returned here: below the first break the result is 0,
    // and from 0 on the second entry applies. At and beyond the last break the index stays on the
    // last entry.
    const MapCase cases[] = {{-1, 0.0}, {0, 200}, {5, 200}, {10, 300}, {25, 400}, {30, 400}, {99, 400}};
    for (const MapCase& c : cases)
        EXPECT_EQ(MapOf(m, c.x), c.expected) << c.x;

    // With a single break there is no second entry to move on to, so a value on the break takes
    // the only one.
    DataMapping single;
    single.CreateNonLinearTable({5}, {42}, 0);
    EXPECT_EQ(MapOf(single, 4), 0.0);
    EXPECT_EQ(MapOf(single, 5), 42.0);
}

TEST(DataMapping, InterpolatedCases)
{
    DataMapping m;
    m.CreateNonLinearTable({0, 10, 20, 30}, {0, 1, 2, 3}, 1);
    EXPECT_EQ(m.kind, K(DataMappingKind::Interpolated));
    const MapCase cases[] = {{15, 1.5}, {35, 3}, {-5, 0}, {0, 0}, {10, 1}, {29, 2.9}};
    for (const MapCase& c : cases)
        EXPECT_NEAR(MapOf(m, c.x), c.expected, 1e-12) << c.x;

    // Repeated break values: the run moves to the last equal break, never dividing by zero.
    DataMapping repeated;
    // The value 10 takes 2, from the later of the equal breaks, and 15 lies halfway between that 2
    // and the final 3.
    repeated.CreateNonLinearTable({0, 10, 10, 20}, {0, 1, 2, 3}, 1);
    EXPECT_DOUBLE_EQ(MapOf(repeated, 10), 2.0);
    EXPECT_DOUBLE_EQ(MapOf(repeated, 15), 2.5);
}

// The value 1 ends the first range and starts the second. Closed ranges let the first match win
// and give 7; half-open ones exclude their upper end and give 8, which also leaves 2 unmatched.
TEST(DataMapping, RangeCases)
{
    DataMapping closed;
    closed.SetClosedRanges({0, 1}, {1, 2}, {7, 8});
    DataMapping halfOpen;
    halfOpen.SetHalfOpenRanges({0, 1}, {1, 2}, {7, 8});
    EXPECT_EQ(closed.minimum, 0.0);
    EXPECT_EQ(closed.maximum, 2.0);
    bool matched = false;
    EXPECT_EQ(MapOf(closed, 1, &matched), 7.0);
    EXPECT_TRUE(matched);
    EXPECT_EQ(MapOf(halfOpen, 1, &matched), 8.0);
    EXPECT_TRUE(matched);
    EXPECT_EQ(MapOf(closed, 2, &matched), 8.0);
    EXPECT_TRUE(matched);
    EXPECT_EQ(MapOf(halfOpen, 2, &matched), -12345.0); // out untouched
    EXPECT_FALSE(matched);
    EXPECT_EQ(MapOf(closed, -0.5, &matched), -12345.0);
    EXPECT_FALSE(matched);
}

TEST(DataMapping, TextMapAndCopies)
{
    DataMapping m;
    // Keys that differ only in case are one entry, and the later value replaces the earlier:
    // "ROCK" ends up with 1, not 0.
    m.SetTextMap({"rock", "Sand", "ROCK"}, {0, 0.5, 1});
    EXPECT_EQ(m.kind, K(DataMappingKind::Text));
    EXPECT_EQ(m.textMap.GetCount(), 2u);
    double v = -1;
    EXPECT_TRUE(m.textMap.Lookup("ROCK", v));
    EXPECT_EQ(v, 1.0);
    EXPECT_TRUE(m.textMap.Lookup("SAND", v));
    EXPECT_EQ(v, 0.5);
    // Text yields no number.
    double out = -7;
    // A true result does not prove that a number was written: for text, Map succeeds and leaves
    // the output as it was.
    EXPECT_TRUE(m.Map(3.0, out, true, m.kind));
    EXPECT_EQ(out, -7.0);

    m.SetName(u"/data/legend.leg");
    DataMapping copy(m);
    EXPECT_TRUE(copy.name.empty());
    EXPECT_EQ(copy.textMap.GetCount(), 2u);
    EXPECT_TRUE(copy.textMap.Lookup("SAND", v));
    DataMapping assigned;
    // An entry placed beforehand shows that assignment replaces the text map and does not merge
    // into it.
    assigned.textMap["OLD"] = 3;
    assigned = m;
    EXPECT_FALSE(assigned.textMap.Contains("OLD"));
    EXPECT_TRUE(assigned.name.empty());
    assigned = assigned; // self-assignment keeps everything
    EXPECT_EQ(assigned.textMap.GetCount(), 2u);
}

TEST(DataMapping, BoundsByKind)
{
    DataMapping m;
    m.Reset();
    EXPECT_EQ(m.GetMinimum(), 0.0);
    EXPECT_EQ(m.GetMaximum(), 1.0);
    m.SetTable(-3, 9, {1});
    EXPECT_EQ(m.GetMinimum(), -3.0);
    EXPECT_EQ(m.GetMaximum(), 9.0);
    // The stored bounds are still -3 and 9, but this kind reports 0 to 1 regardless of them.
    m.kind = K(DataMappingKind::Unstretched);
    EXPECT_EQ(m.GetMinimum(), 0.0);
    EXPECT_EQ(m.GetMaximum(), 1.0);
}

TEST(DataMapping, EmptyTablesAndNaNProduceNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DataMapping table;
    table.SetTable(0, 1, {});
    DataMapping steps;
    steps.CreateNonLinearTable({}, {}, 0);
    DataMapping interpolated;
    interpolated.CreateNonLinearTable({0, 1}, {0, 1}, 1);
    // Vectors of different lengths read only what both hold.
    DataMapping uneven;
    // Only the pairs (0, 5) and (1, 6) are complete, so 2.5 lies past the last usable break and
    // takes 6.
    uneven.CreateNonLinearTable({0, 1, 2, 3}, {5, 6}, 1);
    for (const DataMapping* m : {&table, &steps})
    {
        double out = -1;
        EXPECT_FALSE(m->Map(0.5, out, true, m->kind));
        EXPECT_EQ(out, -1.0);
    }
    for (const DataMapping* m : {&table, &interpolated})
    {
        double out = -1;
        EXPECT_FALSE(m->Map(nan, out, true, m->kind));
    }
    double out = -1;
    EXPECT_TRUE(uneven.Map(2.5, out, true, uneven.kind));
    EXPECT_EQ(out, 6.0);
    // Unstretched and unknown kinds produce nothing.
    EXPECT_FALSE(table.Map(0.5, out, true, K(DataMappingKind::Unstretched)));
    EXPECT_FALSE(table.Map(0.5, out, true, 42));
}
