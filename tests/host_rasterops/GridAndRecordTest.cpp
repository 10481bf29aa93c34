// World positions typed as decimals snap to the cell edge the user named, as cell conversions
// between rasters do; clauses too long for a raster record are refused rather than cut.

#include "RasterTestSupport.h"

using namespace KXTest;

namespace
{

TEST(HostRasterOpsGrid, WorldToCellSnapsToANearbyCellEdge)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.width = 240, s.height = 240;
    const double cell = 1.0 / 120.0;
    s.gt[0] = 5.0, s.gt[1] = cell, s.gt[3] = 52.0, s.gt[5] = -cell;
    const std::string path = dir.File("arcsec.tif");
    MakeRaster(path, s);
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    // The southern edge is 50: rows count from there.
    struct Case
    {
        double x, y, column, row;
    };
    const Case cases[] = {{6.1, 50.3, 132, 36}, {6.2, 51.3, 144, 156}, {5.0, 50.0, 0, 0}};
    for (const Case& c : cases)
    {
        double column = 0, row = 0;
        ASSERT_EQ(api->WorldToCell(raster, 0, 0, c.x, c.y, &column, &row), 0);
        EXPECT_EQ(column, c.column) << c.x << " is " << (c.x - 5.0) / cell << " cells raw";
        EXPECT_EQ(row, c.row) << c.y << " is " << (c.y - 50.0) / cell << " cells raw";
    }
    // Away from an edge the position is kept as it is.
    double column = 0, row = 0;
    ASSERT_EQ(api->WorldToCell(raster, 0, 0, 5.0 + 10.25 * cell, 50.0 + 3.5 * cell, &column, &row), 0);
    EXPECT_NEAR(column, 10.25, 1e-9);
    EXPECT_NEAR(row, 3.5, 1e-9);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

} // namespace

namespace
{

// A clause longer than the record's 255 characters is refused, never stored cut: the cut could
// fall inside a number and name another system.
TEST(HostRasterOpsRecords, AClauseTooLongForTheRecordIsRefused)
{
    Ops api;
    std::u16string clause = u"CoordSys Earth Projection 8, 104, 7, 9, 0, 0.9996, 500000, 0 Bounds (";
    while (clause.size() < 300)
        clause += u"1234567.123456789, ";
    clause += u"0)";
    uint32_t info = kNoId;
    EXPECT_EQ(api->CreateRasterInfo(&info, 0, 0, 1, 1, 10, 10, clause.c_str(), 1),
              HostResult::InvalidArgument);
    EXPECT_EQ(info, kNoId);
    // One that fits is kept whole.
    const std::u16string fits = clause.substr(0, 200);
    ASSERT_EQ(api->CreateRasterInfo(&info, 0, 0, 1, 1, 10, 10, fits.c_str(), 1), 0);
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    EXPECT_EQ(std::u16string(ri->coordSysClause), fits);
    api->ReleaseInfo(info);
}

} // namespace
