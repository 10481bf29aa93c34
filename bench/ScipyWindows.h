// The reference of the window filters' benchmarks: scipy's whole process, reading a raster through
// GDAL, filtering its valid cells and writing the result through GDAL.
#pragma once

namespace KXBench
{

// python3 <script> <input> <output> <mean|gaussian|stddev> <side> [creation options (our output's)]:
// the mean as uniform_filter of the values times their validity over that of the validity, the
// Gaussian likewise with gaussian_filter (sigma a sixth of the side, truncated at the window's
// edge), the standard deviation from uniform filters of x and x^2; -9999 where there is no result.
inline const char* kScipyWindows = R"(
import sys
import numpy as np
from osgeo import gdal
from scipy import ndimage
gdal.UseExceptions()
src, dst, kind, side = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
options = sys.argv[5:]
ds = gdal.Open(src)
band = ds.GetRasterBand(1)
x = band.ReadAsArray()
valid = band.GetMaskBand().ReadAsArray() != 0
v = valid.astype(np.float32)
xv = np.where(valid, x, np.float32(0))
def smooth(a):
    if kind == "gaussian":
        sigma = side / 6.0
        return ndimage.gaussian_filter(a, sigma, truncate=(side // 2) / sigma, mode="constant")
    return ndimage.uniform_filter(a, side, mode="constant")
w = smooth(v)
with np.errstate(divide="ignore", invalid="ignore"):
    if kind == "stddev":
        m = smooth(xv) / w
        m2 = smooth(xv * xv) / w
        out = np.sqrt(np.maximum(m2 - m * m, 0))
        has = w > 0
    else:
        out = smooth(xv) / w
        has = valid
out = np.where(has, out, np.float32(-9999)).astype(np.float32)
o = gdal.GetDriverByName("GTiff").Create(dst, ds.RasterXSize, ds.RasterYSize, 1, gdal.GDT_Float32, options)
o.SetGeoTransform(ds.GetGeoTransform())
o.SetProjection(ds.GetProjection())
ob = o.GetRasterBand(1)
ob.SetNoDataValue(-9999)
ob.WriteArray(out)
o = None
)";

} // namespace KXBench
