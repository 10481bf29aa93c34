// Point and polygon inspection over bands of 64-bit cells (Int32, UInt32, Float64) beside a
// Float32 band: every value written is the cell numpy reads in double (its digits give it back
// exactly, an integer as an integer), and every statistic is numpy's in double; the Float32 band
// keeps its four decimals and single-precision extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "WideCellsSupport.h"
#include "host/utility/RasterUtility.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/inspect/PolygonInspection.h"
#include "vort/system/StringUtils.h"

namespace widecells::inspection
{

// Each test hands the fixture rasters to one inspection call, reads the written table back through
// OGR, and checks it raster by raster against what the Python reference script reports. The raster
// titles tie it together: they name the files, the table's columns and the loops' traces. Paths
// are built as strings first and then turned into the pointer array the call takes. Those pointers
// borrow from the strings, so the vector of strings must stay alive and unchanged until the call
// returns.
std::vector<const char16_t*> Pointers(const std::vector<std::u16string>& texts)
{
    std::vector<const char16_t*> out;
    for (const std::u16string& t : texts)
        out.push_back(t.c_str());
    return out;
}

// Follows the order of kKinds. The first use of Fixtures() runs the script that makes the files,
// so the paths exist by the time they are returned.
std::vector<std::u16string> RasterPaths()
{
    std::vector<std::u16string> paths;
    for (const Kind& k : kKinds)
        paths.push_back(Wide((Fixtures().path / (std::string(k.title) + ".tif")).string()));
    return paths;
}

TEST(WideCellsInspection, PointValuesAreTheCellsNumpyReadsInDouble)
{
    const ptest::TempDir& fx = Fixtures();
    const ptest::TempDir out;
    const std::string result = (out.path / "inspected.tab").string();
    const std::vector<std::u16string> rasters = RasterPaths();
    const std::vector<const char16_t*> pointers = Pointers(rasters);
    CKXRasterAnalysis product;
    ASSERT_EQ(product.PointInspection(Wide((fx.path / "points.tab").string()).c_str(),
                                      static_cast<uint32_t>(pointers.size()), pointers.data(),
                                      Wide(result).c_str(), 0, nullptr, 0),
              0u);
    const std::vector<Row> rows = ReadTable(result);
    // The expected wording comes from the host's own messages, so the test holds no copy of the
    // text.
    const std::string nullText = VORT::StringUtils::WideToUtf8(RasterGetResourceMsg(1005));
    const std::string outsideText = VORT::StringUtils::WideToUtf8(RasterGetResourceMsg(1006));
    for (const Kind& k : kKinds)
    {
        SCOPED_TRACE(k.title);
        const Cells cells = ReadCells((fx.path / (std::string(k.title) + ".tif")).string());
        // One row per cell and one more. With the count at the end of the loop this leaves exactly
        // two rows without a value: for 12 cells, 13 rows and 11 values.
        ASSERT_EQ(rows.size(), cells.values.size() + 1);
        size_t values = 0;
        for (const Row& row : rows)
        {
            ASSERT_EQ(row.texts.count(k.title), 1u);
            const std::string& text = row.texts.at(k.title);
            // floor, not a bare cast: a point 5 west of the edge gives -0.5, which floor makes
            // column -1 but a cast would make column 0, inside the raster.
            const int c = static_cast<int>(std::floor((row.x - kWest) / kCell));
            // Rows count down from the north: y = 3999985 gives 15 / 10 = 1.5, so row 1.
            const int r = static_cast<int>(std::floor((kNorth - row.y) / kCell));
            const std::string where = std::to_string(c) + "," + std::to_string(r);
            // Must come before cells.At, which indexes without a range check.
            if (c < 0 || r < 0 || c >= cells.columns || r >= cells.rows)
            {
                EXPECT_EQ(text, outsideText) << where;
                continue;
            }
            const std::optional<double> cell = cells.At(c, r);
            if (!cell)
            {
                EXPECT_EQ(text, nullText) << where;
                continue;
            }
            ++values;
            if (k.wide)
                ExpectExactText(text, *cell, k.integers, where);
            else
            {
                // Compared as text, so trailing zeros count: 2.5 must be written as 2.5000.
                char four[64];
                std::snprintf(four, sizeof four, "%.4f", *cell);
                EXPECT_EQ(text, four) << where;
            }
        }
        // Keeps the test from passing with rows that all took the outside or null branch.
        EXPECT_EQ(values, cells.values.size() - 1);
    }
}

TEST(WideCellsInspection, RegionStatisticsAreNumpysInDouble)
{
    const ptest::TempDir& fx = Fixtures();
    const ptest::TempDir out;
    const std::string result = (out.path / "statistics.tab").string();
    const std::vector<std::u16string> rasters = RasterPaths();
    const std::vector<const char16_t*> pointers = Pointers(rasters);
    // Every flag is set because a column is looked up below for each of the fifteen words.
    PolygonStatisticFlags all;
    for (bool& f : all.flags)
        f = true;
    CKXRasterAnalysis product;
    ASSERT_EQ(product.PolygonInspection(Wide((fx.path / "regions.tab").string()).c_str(),
                                        static_cast<uint32_t>(pointers.size()), pointers.data(), 0, &all,
                                        Wide(result).c_str(), 0, 0),
              0u);
    const std::vector<Row> rows = ReadTable(result);
    // The reference's order of the statistics; those whose sums run in another order are
    // compared within rounding, the others exactly.
    const char* words[] = {"Min",          "Max",      "Range",    "Mean",         "Median",
                           "Mode",         "LowQuart", "UpQuart",  "QuartRange",   "NodeSum",
                           "PctNullCells", "CoeffVar", "NumCells", "NumNullCells", "StdDev"};
    const auto summed = [](const std::string& w)
    { return w == "Mean" || w == "NodeSum" || w == "CoeffVar" || w == "StdDev"; };
    for (const Kind& k : kKinds)
    {
        SCOPED_TRACE(k.title);
        const std::vector<std::string> expected =
            Reference({"regions", (fx.path / (std::string(k.title) + ".tif")).string()});
        // Regions are matched by position, line i of the script with row i of the table, so both
        // must keep the same order.
        ASSERT_EQ(expected.size(), rows.size());
        for (size_t region = 0; region < rows.size(); ++region)
        {
            std::istringstream in(expected[region]);
            for (const char* word : words)
            {
                std::string text;
                ASSERT_TRUE(in >> text);
                const std::string column = std::string(k.title) + "_" + word;
                // ReadTable fills numbers only for real fields, so a count such as i32_NumCells
                // must also be a real column to be found.
                ASSERT_EQ(rows[region].numbers.count(column), 1u) << column;
                const double want = Number(text), got = rows[region].numbers.at(column);
                // The tolerance is relative: a sum of 2000000 may differ by 2e-6, while an
                // expected 0 must be met exactly.
                if (summed(word))
                    EXPECT_NEAR(got, want, std::fabs(want) * 1e-12) << column << " of region " << region;
                else
                    EXPECT_EQ(got, want) << column << " of region " << region;
            }
        }
    }
}

} // namespace widecells::inspection
