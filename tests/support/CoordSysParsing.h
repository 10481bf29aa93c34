// Coordinate systems from their clauses, for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "coordsys/CoordSysDef.h"

namespace KXTestSupport
{

// The coordinate system of a clause that must parse; a clause that does not fails the test.
inline CoordSysDef Parsed(const std::string& clause)
{
    CoordSysDef def;
    EXPECT_TRUE(def.Parse(clause, "")) << clause;
    return def;
}

} // namespace KXTestSupport
