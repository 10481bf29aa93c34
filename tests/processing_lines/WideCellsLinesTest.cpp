// Line inspection and cross-sections over bands of 64-bit cells (Int32, UInt32, Float64) beside a
// Float32 band: the lines run along the centres of each row, so every sample is a cell numpy reads
// in double; the statistics are those of these cells in double and the values are written with
// the digits that give them back exactly (an integer as an integer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "../processing_inspect/WideCellsSupport.h"
#include "host/utility/RasterUtility.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/run/HostLibrary.h"
#include "vort/system/StringUtils.h"

namespace widecells::lines
{

namespace SU = VORT::StringUtils;

// The lines of lines.tab: row r from the centre of column 0 to that of column 6.
constexpr int kLastColumn = 6;

// The title does double duty: it names the fixture file here, and the line test expects the result
// columns to start with it, as in the title followed by "_Min".
std::string RasterPath(const Kind& k)
{
    return (Fixtures().path / (std::string(k.title) + ".tif")).string();
}

// The text a Float32 cell is written with at a line's ends and middle.
std::string SixDecimals(double v)
{
    // The largest finite double prints as 309 digits, a point and six decimals, 317 characters
    // with a sign, so 400 always holds the text and its terminator.
    char text[400];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

TEST(WideCellsLines, LineStatisticsAndEndValuesAreTheCellsInDouble)
{
    const ptest::TempDir out;
    const std::string nullText = SU::WideToUtf8(RasterGetResourceMsg(1005));
    for (const Kind& k : kKinds)
    {
        SCOPED_TRACE(k.title);
        const std::string result = (out.path / (std::string(k.title) + ".tab")).string();
        const std::u16string raster = Wide(RasterPath(k));
        // The array holds only a pointer into the string above, which therefore has to outlive the
        // call.
        const char16_t* rasters[] = {raster.c_str()};
        const LineStatisticFlags all{true, true, true, true, true, true, true};
        CKXRasterAnalysis product;
        ASSERT_EQ(product.LineInspection(Wide((Fixtures().path / "lines.tab").string()).c_str(), 1, rasters,
                                         Wide(result).c_str(), &all, 0, 0, 100, 0),
                  0u);
        const Cells cells = ReadCells(RasterPath(k));
        const std::vector<Row> rows = ReadTable(result);
        // The table has one record per line and one line per raster row; record r is compared with
        // raster row r below, so the order of lines.tab matters.
        ASSERT_EQ(rows.size(), static_cast<size_t>(cells.rows));
        const std::string name = k.title;
        for (int r = 0; r < cells.rows; ++r)
        {
            SCOPED_TRACE("row " + std::to_string(r));
            const Row& row = rows[static_cast<size_t>(r)];
            // Starting from opposite infinities lets the first cell with a value replace both
            // bounds. The order of the declarators matters, because high is computed from low.
            double low = std::numeric_limits<double>::infinity(), high = -low, sum = 0;
            int values = 0;
            // The lines end at the centre of column 6, so cells further east take no part, and
            // cells without a value are skipped rather than counted as 0.
            for (int c = 0; c <= kLastColumn; ++c)
                if (const std::optional<double> v = cells.At(c, r))
                {
                    low = std::min(low, *v);
                    high = std::max(high, *v);
                    sum += *v;
                    ++values;
                }
            // With no value on the line the bounds would still be infinite and the mean would
            // divide by zero.
            ASSERT_GT(values, 0);
            EXPECT_EQ(row.numbers.at(name + "_Min"), low);
            EXPECT_EQ(row.numbers.at(name + "_Max"), high);
            EXPECT_EQ(row.numbers.at(name + "_Range"), high - low);
            // The minimum and maximum are picked cells, so they must match exactly; a mean depends
            // on the order of additions, so it gets a relative tolerance, about 1e-5 for a mean of
            // 1e9.
            EXPECT_NEAR(row.numbers.at(name + "_Mean"), sum / values, std::fabs(sum / values) * 1e-14);
            // Halfway between the centres of columns 0 and 6 is the centre of column 6 / 2 = 3, so
            // the middle value is also one whole cell.
            const struct
            {
                const char* word;
                int column;
            } ends[] = {{"StartVal", 0}, {"MiddleVal", kLastColumn / 2}, {"EndVal", kLastColumn}};
            for (const auto& end : ends)
            {
                const std::string& text = row.texts.at(name + "_" + end.word);
                const std::optional<double> cell = cells.At(end.column, r);
                if (!cell)
                    EXPECT_EQ(text, nullText) << end.word;
                else if (k.wide)
                    ExpectExactText(text, *cell, k.integers, end.word);
                else
                    EXPECT_EQ(text, SixDecimals(*cell)) << end.word;
            }
        }
    }
}

TEST(WideCellsLines, CrossSectionValuesAreTheCellsInDouble)
{
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    // The buffers that XSection hands out are released through this interface, so it is kept for
    // the whole test.
    const std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const ptest::TempDir out;
    CKXRasterAnalysis product;
    const std::string nullText = SU::WideToUtf8(RasterGetResourceMsg(1005));
    for (const Kind& k : kKinds)
    {
        SCOPED_TRACE(k.title);
        const Cells cells = ReadCells(RasterPath(k));
        const std::u16string raster = Wide(RasterPath(k));
        // In memory: one section along each row's centres, a sample per cell.
        for (int r = 0; r < cells.rows; ++r)
        {
            SCOPED_TRACE("row " + std::to_string(r));
            // Rows count down from the north edge, so the centre of row 0 lies half a cell below
            // kNorth and that of row 2 lies 2.5 cells below.
            const double y = kNorth - (r + 0.5) * kCell;
            // Between the first and last centres lie columns - 1 cell widths, so as many evenly
            // spaced samples as columns fall one on each centre.
            const XSectionInputPoint points[2] = {{kWest + 0.5 * kCell, y},
                                                  {kWest + (cells.columns - 0.5) * kCell, y}};
            const uint32_t band[1] = {0};
            FieldBandFilter filter;
            filter.mode = FieldBandFilterMode::SingleBand;
            filter.fieldIndex = 0;
            filter.bandCount = 1;
            // The filter refers to the band array by pointer, so the array must live until
            // XSection returns.
            filter.bandIndices = band;
            const uint32_t n = static_cast<uint32_t>(cells.columns);
            uint32_t count = 0;
            XSectionBandResult* records = nullptr;
            ASSERT_EQ(product.XSection(2, points, raster.c_str(), &filter, &n, 7, &count, &records, false, 0),
                      0u);
            ASSERT_EQ(count, 1u);
            ASSERT_EQ(records[0].pointCount, n);
            for (int c = 0; c < cells.columns; ++c)
            {
                const XSectionPoint& p = records[0].points[c];
                const std::optional<double> cell = cells.At(c, r);
                // An empty cell is expected to have status 1 and value 0.0; the status alone tells
                // it from a cell that really holds 0.
                EXPECT_EQ(p.status, cell ? 0 : 1) << c;
                EXPECT_EQ(p.value, cell ? *cell : 0.0) << c;
            }
            // The points go first, because their address is read from the record that the next
            // call frees.
            EXPECT_EQ(api->FreeBuffer(records[0].points), 0);
            EXPECT_EQ(api->FreeBuffer(records), 0);
        }
        // As a table: the sections of lines.tab, seven samples each.
        const std::string result = (out.path / (std::string(k.title) + "_sections.tab")).string();
        const int32_t samples = kLastColumn + 1;
        ASSERT_EQ(product.XSectionIO(Wide((Fixtures().path / "lines.tab").string()).c_str(), raster.c_str(),
                                     0, 0, &samples, 7, Wide(result).c_str(), false, 0),
                  0u);
        const std::vector<Row> rows = ReadTable(result);
        // Samples on empty cells get a record too, so the count is rows times seven whatever the
        // nulls.
        ASSERT_EQ(rows.size(), static_cast<size_t>(cells.rows * samples));
        for (const Row& row : rows)
        {
            // The cell is found from the record's own coordinates, so record order doesn't matter.
            // A sample at a centre gives a quotient such as 2.5, and the half-cell margin keeps
            // small rounding from moving it to a neighbour.
            const int c = static_cast<int>(std::floor((row.x - kWest) / kCell));
            const int r = static_cast<int>(std::floor((kNorth - row.y) / kCell));
            const std::string where = std::to_string(c) + "," + std::to_string(r);
            const std::string& text = row.texts.at("Value");
            const std::optional<double> cell = cells.At(c, r);
            // Wide kinds must give the cell back exactly, while rounding to six decimals can be
            // off by 5e-7, which the Float32 tolerance of 5.1e-7 just covers.
            if (!cell)
                EXPECT_EQ(text, nullText) << where;
            else if (k.wide)
                ExpectExactText(text, *cell, k.integers, where);
            else
                EXPECT_NEAR(Number(text), *cell, 5.1e-7) << where << ": six decimals of a float, " << text;
        }
    }
}

} // namespace widecells::lines
