// The raster field information and world extent helpers against GDAL's own reading of the same
// files: counts, bands and the world rectangle gdalinfo reports, with origins and cell sizes held
// as fractions read as their value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "host_rasterops/RasterTestSupport.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingTypes.h"
#include "processing/run/ProcessingUtils.h"
#include "vort/system/VORTException.h"

using KXTest::Ops;
using KXTest::RasterSpec;
using KXTest::ScratchDir;
using KXTest::U16;
using VORT::System::CVORTException;

namespace
{

// gdalinfo's corner (lowerLeft, upperRight ...) as x and y.
bool GdalCorner(const std::string& json, const std::string& name, double& x, double& y)
{
    const size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos)
        return false;
    const size_t open = json.find('[', at);
    char* end = nullptr;
    x = std::strtod(json.c_str() + open + 1, &end);
    const size_t comma = json.find(',', size_t(end - json.c_str()));
    y = std::strtod(json.c_str() + comma + 1, nullptr);
    return true;
}

// A CoordValue held as the fraction n / d, its double left as a value that must not be read.
CoordValue Fraction(int64_t n, int64_t d)
{
    CoordValue v{};
    v.kind = 2;
    v.value = 1e300;
    v.numerator = n;
    v.denominator = d;
    return v;
}

} // namespace

TEST(FieldHelpers, FieldInformationAndWorldExtentAreGdals)
{
    ScratchDir dir;
    Ops ops;
    const struct
    {
        int width, height, bands;
        double gt[6];
    } rasters[] = {
        {70, 45, 1, {1000, 10, 0, 5000, 0, -10}},
        {33, 17, 3, {-180, 1.0 / 3.0, 0, 90, 0, -0.25}},
    };
    int n = 0;
    for (const auto& r : rasters)
    {
        RasterSpec s;
        s.width = r.width;
        s.height = r.height;
        s.bands = r.bands;
        std::copy(r.gt, r.gt + 6, s.gt);
        const std::string path = dir.File("r" + std::to_string(n++) + ".tif");
        KXTest::MakeRaster(path, s);
        SCOPED_TRACE(path);
        uint32_t raster = kNoId;
        ASSERT_EQ(ops->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        HostHandles::CInfoHandle info(ops.api);
        RasterInfo* ri = nullptr;
        FieldInfo* fi = nullptr;
        const uint32_t bands =
            ProcessingUtils::GetRasterFieldInfo(ops.api, raster, info.Out(), &ri, &fi, 0, r.bands - 1, 0);
        EXPECT_EQ(bands, uint32_t(r.bands));
        EXPECT_EQ(ri->columnCount, uint64_t(r.width));
        EXPECT_EQ(ri->rowCount, uint64_t(r.height));

        const std::string json = KXTest::RunCommand("gdalinfo -json '" + path + "'");
        double llx = 0, lly = 0, urx = 0, ury = 0;
        ASSERT_TRUE(GdalCorner(json, "lowerLeft", llx, lly));
        ASSERT_TRUE(GdalCorner(json, "upperRight", urx, ury));
        RasterOutputExtent extent;
        ProcessingUtils::GetWorldExtent(extent, *ri, *fi);
        EXPECT_EQ(extent.useExtent, 1);
        EXPECT_NEAR(extent.x1, llx, 1e-9);
        EXPECT_NEAR(extent.y1, lly, 1e-9);
        EXPECT_NEAR(extent.x2, urx, 1e-9);
        EXPECT_NEAR(extent.y2, ury, 1e-9);

        // The same field with its origin and cell sizes held as fractions of whole numbers.
        FieldInfo fractions = *fi;
        const auto scaled = [](double v) { return int64_t(std::llround(v * 12)); };
        fractions.originX = Fraction(scaled(llx), 12);
        fractions.originY = Fraction(scaled(lly), 12);
        fractions.cellSizeX = Fraction(scaled(r.gt[1]), 12);
        fractions.cellSizeY = Fraction(scaled(-r.gt[5]), 12);
        RasterOutputExtent read;
        ProcessingUtils::GetWorldExtent(read, *ri, fractions);
        EXPECT_NEAR(read.x1, llx, 1e-9);
        EXPECT_NEAR(read.y1, lly, 1e-9);
        EXPECT_NEAR(read.x2, urx, 1e-9);
        EXPECT_NEAR(read.y2, ury, 1e-9);
        fractions.cellSizeX = Fraction(1, 0);
        try
        {
            ProcessingUtils::GetWorldExtent(read, *ri, fractions);
            ADD_FAILURE() << "a zero denominator gives an extent";
        }
        catch (const CVORTException& e)
        {
            EXPECT_EQ(e.code, RESULT_INVALID_ARGUMENT);
        }

        // A band past the field's is refused with the band code, after the description is made.
        HostHandles::CInfoHandle again(ops.api);
        try
        {
            ProcessingUtils::GetRasterFieldInfo(ops.api, raster, again.Out(), &ri, &fi, 0, r.bands, 0);
            ADD_FAILURE() << "a band past the field's is taken";
        }
        catch (const CVORTException& e)
        {
            EXPECT_EQ(e.code, RESULT_INVALID_BAND_INDEX);
        }
        EXPECT_EQ(ops->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
    }
}
