#!/usr/bin/python3
# Inputs and reference results for the tests of the nodata value an output carries.
#
#   inputs <folder>
#       writes the inputs (all on one 10 m grid in UTM zone 33 north):
#       b1.tif    Byte, nodata 0, 60 x 50, values to 200, an empty block;  b2.tif Byte, no
#                 nodata, 30 cells east, values to 200, a fifth of its cells 0
#       f1.tif    Float32, nodata -9999, as b1;  f2.tif Float32, nodata NaN, as b2, a fifth of its
#                 cells -9999 (valid), some NaN
#       bfull.tif Byte, nodata 0, every cell valid (noise 1-255);  ufull.tif UInt16, nodata 65535,
#                 every cell valid (noise 60000-65534)
#       fcols.tif Float32, nodata -9999, columns of -10000, 5, -9998, 5 ...
#       noisy.tif Byte, nodata 0, every cell valid (noise 1-255)
#       i1.tif, i2.tif Int16, nodata -32768, values down to -20000, an empty block in i1
#       dem.tif   Byte, nodata 0: terraces (flat steps) and ramps, an empty block
#       m1.tif, m300.tif Byte whose nodata value (-1, 300) the type cannot hold, values 0-255
#       i40k.tif  Int16 whose nodata value (40000) the type cannot hold, cells of -25536 among
#                 others
#   check <case> <out.tif> <folder>
#       prints "nodata=<declared value or none> valid_read_empty=<cells the reference gives a
#       value that GDAL's mask or the nodata value marks empty> empty_read_valid=<cells without
#       value that either reads as valid> wrong=<valid cells whose value differs from the
#       reference's> valid=<valid cells> zeros=<valid cells that hold 0> ones=<... 1> [moved=<cells the reference puts on the nodata value,
#       written one step off it>]"
import math
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

CELL = 10.0
X0, Y0 = 500000.0, 5200000.0


def srs_wkt():
    s = osr.SpatialReference()
    s.ImportFromEPSG(32633)
    return s.ExportToWkt()


def write(path, array, gdal_type, nodata=None, x0=X0, y0=Y0, cell=CELL):
    rows, cols = array.shape
    ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, gdal_type)
    ds.SetGeoTransform([x0, cell, 0, y0, 0, -cell])
    ds.SetProjection(srs_wkt())
    band = ds.GetRasterBand(1)
    band.WriteArray(array)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    ds = None


def inputs(folder):
    rng = np.random.default_rng(7)
    b1 = rng.integers(1, 201, (50, 60)).astype(np.uint8)
    b1[10:20, 10:20] = 0
    write(folder + "/b1.tif", b1, gdal.GDT_Byte, 0)
    b2 = rng.integers(0, 201, (50, 60)).astype(np.uint8)
    b2[rng.random((50, 60)) < 0.2] = 0
    write(folder + "/b2.tif", b2, gdal.GDT_Byte, None, x0=X0 + 30 * CELL)

    f1 = rng.uniform(-500, 500, (50, 60)).astype(np.float32)
    f1[10:20, 10:20] = -9999
    write(folder + "/f1.tif", f1, gdal.GDT_Float32, -9999)
    f2 = rng.uniform(-500, 500, (50, 60)).astype(np.float32)
    f2[rng.random((50, 60)) < 0.2] = -9999
    f2[30:35, 40:45] = np.nan
    write(folder + "/f2.tif", f2, gdal.GDT_Float32, float("nan"), x0=X0 + 30 * CELL)

    write(folder + "/bfull.tif", rng.integers(1, 256, (50, 60)).astype(np.uint8), gdal.GDT_Byte, 0)
    write(folder + "/ufull.tif", rng.integers(60000, 65535, (50, 60)).astype(np.uint16), gdal.GDT_UInt16, 65535)
    # Columns -10000, 5, -9998, 5, ...: the mean of a cell's two neighbours across is -9999 in
    # the odd columns.
    fcols = np.where(np.arange(60) % 2 == 1, 5.0, np.where(np.arange(60) % 4 == 0, -10000.0, -9998.0))
    write(folder + "/fcols.tif", np.tile(fcols, (50, 1)).astype(np.float32), gdal.GDT_Float32, -9999)
    write(folder + "/noisy.tif", rng.integers(1, 256, (50, 60)).astype(np.uint8), gdal.GDT_Byte, 0)

    i1 = rng.integers(-20000, -15000, (50, 60)).astype(np.int16)
    i1[5:10, 5:10] = -32768
    write(folder + "/i1.tif", i1, gdal.GDT_Int16, -32768)
    write(folder + "/i2.tif", rng.integers(-20000, 100, (50, 60)).astype(np.int16), gdal.GDT_Int16, -32768)

    yy, xx = np.mgrid[0:50, 0:60]
    dem = 20 + 10 * (xx // 8) + np.where((xx % 8) >= 5, 0, 0)  # steps 8 cells wide
    dem = np.where(yy >= 25, 40 + 3 * yy + 2 * xx // 3, dem)  # ramps in the south
    dem = dem.astype(np.uint8)
    dem[2:8, 40:50] = 0
    write(folder + "/dem.tif", dem, gdal.GDT_Byte, 0)

    m = rng.integers(0, 256, (50, 60)).astype(np.uint8)
    m[0, :20] = 255
    write(folder + "/m1.tif", m, gdal.GDT_Byte, -1)
    write(folder + "/m300.tif", m, gdal.GDT_Byte, 300)
    i40k = rng.integers(-30000, 30000, (50, 60)).astype(np.int16)
    i40k[1, :25] = -25536
    write(folder + "/i40k.tif", i40k, gdal.GDT_Int16, 40000)


def read(path):
    """Values, the declared nodata value, GDAL's mask and the cells without the nodata value."""
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    values = band.ReadAsArray().astype(np.float64)
    nodata = band.GetNoDataValue()
    mask_valid = band.GetMaskBand().ReadAsArray() != 0
    if nodata is None:
        nodata_valid = np.ones(values.shape, bool)
    elif math.isnan(nodata):
        nodata_valid = ~np.isnan(values)
    else:
        nodata_valid = values != nodata
    return values, nodata, mask_valid, nodata_valid, ds.GetGeoTransform()


def source(path):
    """An input's values and validity as GDAL reads them (float64, NaN where empty)."""
    values, _, mask_valid, _, gt = read(path)
    valid = mask_valid & ~np.isnan(values)
    return np.where(valid, values, np.nan), gt


def on_grid(path, gt_out, shape):
    """An input placed on the output's grid (same cell size, whole-cell offset); NaN outside."""
    values, gt = source(path)
    out = np.full(shape, np.nan)
    dc = int(round((gt[0] - gt_out[0]) / gt_out[1]))
    dr = int(round((gt[3] - gt_out[3]) / gt_out[5]))
    r0, c0 = max(dr, 0), max(dc, 0)
    r1, c1 = min(dr + values.shape[0], shape[0]), min(dc + values.shape[1], shape[1])
    out[r0:r1, c0:c1] = values[r0 - dr:r1 - dr, c0 - dc:c1 - dc]
    return out


def windows(a, size):
    """The size x size windows around every cell, NaN past the edges."""
    h = size // 2
    padded = np.pad(a, h, constant_values=np.nan)
    return np.lib.stride_tricks.sliding_window_view(padded, (size, size))


def kernel_filter(a, weights):
    w = windows(a, weights.shape[0])
    valid = ~np.isnan(w)
    num = np.sum(np.where(valid, w, 0) * weights, axis=(2, 3))
    den = np.sum(np.where(valid, weights, 0), axis=(2, 3))
    return np.where(np.isnan(a), np.nan, num / den)


def stored(values, lo, hi):
    """Results as a band of integers in [lo, hi] stores them: rounded, held to the range."""
    return np.where(np.isnan(values), np.nan, np.clip(np.floor(values + 0.5), lo, hi))


def gdal_tool(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def reference(case, out, folder, shape, gt):
    """The values the output should hold (NaN where empty), the tolerance, and the value the
    engine moves results off (None when it keeps them)."""
    f = folder + "/"
    if case in ("merge_priority_byte", "merge_minimum_byte", "merge_priority_float", "merge_minimum_float"):
        a = on_grid(f + ("b1.tif" if "byte" in case else "f1.tif"), gt, shape)
        b = on_grid(f + ("b2.tif" if "byte" in case else "f2.tif"), gt, shape)
        if "priority" in case:
            return np.where(np.isnan(b), a, b), 0, None
        return np.fmin(a, b), 0, None
    if case == "merge_sum_int16":
        a, b = on_grid(f + "i1.tif", gt, shape), on_grid(f + "i2.tif", gt, shape)
        total = np.where(np.isnan(a), b, np.where(np.isnan(b), a, a + b))
        return stored(total, -32768, 32767), 0, -32768
    if case == "filter_sharpen_byte":
        k = np.full((3, 3), -1.0)
        k[1, 1] = 9
        return stored(kernel_filter(source(f + "bfull.tif")[0], k), 0, 255), 0, 0
    if case == "filter_sharpen_uint16":
        k = np.full((3, 3), -1.0)
        k[1, 1] = 9
        return stored(kernel_filter(source(f + "ufull.tif")[0], k), 0, 65535), 0, 65535
    if case == "filter_across_float":
        k = np.zeros((3, 3))
        k[1, 0] = k[1, 2] = 1
        return kernel_filter(source(f + "fcols.tif")[0], k).astype(np.float32).astype(np.float64), 0, -9999.0
    if case == "resample_cubic_byte":
        with tempfile.TemporaryDirectory() as tmp:
            ref = tmp + "/warp.tif"
            ds = gdal.Open(out)
            g = ds.GetGeoTransform()
            gdal_tool(["gdalwarp", "-q", "-r", "cubic", "-te", str(g[0]), str(g[3] + g[5] * ds.RasterYSize),
                       str(g[0] + g[1] * ds.RasterXSize), str(g[3]), "-ts", str(ds.RasterXSize),
                       str(ds.RasterYSize), f + "noisy.tif", ref])
            values, _ = source(ref)
        # gdalwarp moves its results off the nodata value itself; the engine's kernel may round
        # a cell the other way.
        return values, 1, None
    if case in ("slope_byte_dem", "stddev_byte_dem"):
        dem = source(f + "dem.tif")[0]
        if case == "stddev_byte_dem":
            w = windows(dem, 3)
            with np.errstate(all="ignore"):
                # Missing cells are left out: an empty cell with valid neighbours has a value.
                return np.nanstd(w, axis=(2, 3)), 1e-4, None
        with tempfile.TemporaryDirectory() as tmp:
            ref = tmp + "/slope.tif"
            gdal_tool(["gdaldem", "slope", "-q", f + "dem.tif", ref])
            values, _ = source(ref)
        return values, 1e-3, None
    if case == "viewshed_byte_dem":
        # Every cell of the surface that has a value is seen (1) or not (0); the output is on the
        # surface's grid.
        dem = source(f + "dem.tif")[0]
        ds = gdal.Open(out)  # kept while its band is read
        values = ds.GetRasterBand(1).ReadAsArray()
        return np.where(np.isnan(dem), np.nan, (values == 1).astype(np.float64)), 0, None
    if case in ("clip_nodata_minus1", "clip_nodata_300", "clip_int16_nodata_40000"):
        name = {"clip_nodata_minus1": "m1.tif", "clip_nodata_300": "m300.tif",
                "clip_int16_nodata_40000": "i40k.tif"}[case]
        return on_grid(f + name, gt, shape), 0, None
    if case == "resample_nearest_nodata_minus1":
        return on_grid(f + "m1.tif", gt, shape), 0, None
    if case == "filter_max_nodata_300":
        w = windows(source(f + "m300.tif")[0], 3)
        return np.nanmax(w, axis=(2, 3)), 0, None
    raise SystemExit("unknown case " + case)


def check(case, out, folder):
    values, nodata, mask_valid, nodata_valid, gt = read(out)
    expected, tolerance, moved_off = reference(case, out, folder, values.shape, gt)
    words = ["nodata=%s" % ("none" if nodata is None else repr(float(nodata)))]
    expect_valid = ~np.isnan(expected)
    read_valid = mask_valid & nodata_valid
    # Without a nodata value (every value of the type taken) the mask alone speaks.
    read_any_valid = mask_valid if nodata is None else mask_valid | nodata_valid
    words.append("valid_read_empty=%d" % int((expect_valid & ~read_valid).sum()))
    words.append("empty_read_valid=%d" % int((~expect_valid & read_any_valid).sum()))
    both = expect_valid & read_valid
    want = expected.copy()
    if moved_off is not None:
        # One step off the nodata value: integers up from the type's lowest value, else down;
        # reals (Float32 here) the first value upwards that GDAL's mask does not take for it
        # (it takes values within two steps of single precision relative to their size).
        on = both & (want == moved_off)
        if case.endswith("float"):
            m = np.float32(moved_off)
            v = np.nextafter(m, np.float32(np.inf))
            while abs(float(v) - float(m)) < float(np.finfo(np.float32).eps) * abs(float(v) + float(m)) * 2:
                v = np.nextafter(v, np.float32(np.inf))
            want[on] = float(v)
        else:
            want[on] = moved_off + (1 if moved_off in (0, -32768) else -1)
        words.append("moved=%d" % int(on.sum()))
    wrong = int((both & ~(np.abs(values - want) <= tolerance)).sum())
    words.append("wrong=%d" % wrong)
    words.append("valid=%d" % int(both.sum()))
    words.append("zeros=%d" % int((both & (values == 0)).sum()))
    words.append("ones=%d" % int((both & (values == 1)).sum()))
    print(" ".join(words))


if __name__ == "__main__":
    if sys.argv[1] == "inputs":
        inputs(sys.argv[2])
    elif sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit("usage: inputs <folder> | check <case> <out.tif> <folder>")
