# Fixtures and numpy reference sums for the volume tests (run with /usr/bin/python3).
#   make DIR                      writes the test rasters into DIR
#   sum A [B|-] MODE SIDE H V     prints "count volume" of the per-cell rule over the valid cells;
#                                 the cell area is the raster's constant cell area, or, for a
#                                 longitude/latitude raster, each row's area on the WGS 84
#                                 ellipsoid in square metres (numerical quadrature)
#   raster OUT A [B|-] MODE SIDE H V   writes the per-cell volumes (Float32, nodata -9999)
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
NODATA = -9999.0


def write(path, array, gt, epsg, nodata=NODATA, unit=None):
    rows, cols = array.shape
    ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, gdal.GDT_Float32,
                                              ["TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"])
    ds.SetGeoTransform(gt)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.WriteArray(array)
    band.SetNoDataValue(nodata)
    if unit is not None:
        band.SetMetadataItem("UNIT", str(unit), "KX")
    ds = None


def make(d):
    rows, cols = 200, 300
    r, c = np.mgrid[0:rows, 0:cols]
    a = (100.0 + 50.0 * np.sin(c * 0.05) * np.cos(r * 0.07) + 0.25 * c).astype(np.float32)
    a[(c * 7 + r * 3) % 41 == 0] = NODATA
    b = (110.0 + 30.0 * np.cos(c * 0.031 + 1.0) * np.sin(r * 0.043) - 0.1 * r).astype(np.float32)
    b[(c * 5 + r * 11) % 37 == 0] = NODATA
    b[40:44, :] = NODATA
    gt = (1000.0, 10.0, 0.0, 9000.0, 0.0, -10.0)
    write(d + "/a.tif", a, gt, 32633)
    write(d + "/b.tif", b, gt, 32633)
    write(d + "/b_feet.tif", b, gt, 32633, unit=3)
    write(d + "/b_metres.tif", b, gt, 32633, unit=7)
    # The second surface on other grids: 7 m cells shifted off the 10 m grid, and Web Mercator in
    # 9 m cells; beside each, its nearest cells on the first surface's grid (exact transforms), which
    # is how the volume reads a second surface.
    gdal.Warp(d + "/b7.tif", d + "/b.tif", xRes=7, yRes=7, outputBounds=(1003.3, 7003.1, 3998.3, 8996.1),
              resampleAlg="bilinear", creationOptions=["TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"])
    gdal.Warp(d + "/b3857.tif", d + "/b.tif", dstSRS="EPSG:3857", xRes=9, yRes=9, resampleAlg="bilinear",
              creationOptions=["TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"])
    for name in ("b7", "b3857"):
        gdal.Warp(d + "/" + name + "_on_a.tif", d + "/" + name + ".tif", dstSRS="EPSG:32633", xRes=10, yRes=10,
                  outputBounds=(1000.0, 7000.0, 4000.0, 9000.0), resampleAlg="near", errorThreshold=0)
    # Whole-number heights in an Int16 band (read in single precision, which holds them exactly).
    ds = gdal.GetDriverByName("GTiff").Create(d + "/int16.tif", cols, rows, 1, gdal.GDT_Int16)
    ds.SetGeoTransform(gt)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(((c * 37 + r * 101) % 4000 - 2000).astype(np.int16))
    ds = None
    # Cells of a tenth of a millimetre: areas far below a millionth of a square metre.
    write(d + "/tiny.tif", a, (1000.0, 1e-4, 0.0, 9000.0, 0.0, -1e-4), 32633)
    # Longitude/latitude, from 40 to 80 degrees north in quarter degrees.
    g = a[:160, :120]
    write(d + "/geo.tif", g, (5.0, 0.25, 0.0, 80.0, 0.0, -0.25), 4326)
    # A classified (palette) raster: not a continuous field.
    ds = gdal.GetDriverByName("GTiff").Create(d + "/palette.tif", 30, 20, 1, gdal.GDT_Byte)
    ds.SetGeoTransform(gt)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetProjection(srs.ExportToWkt())
    ct = gdal.ColorTable()
    for i in range(4):
        ct.SetColorEntry(i, (i * 60, 0, 0, 255))
    ds.GetRasterBand(1).SetColorTable(ct)
    ds.GetRasterBand(1).WriteArray((np.arange(600).reshape(20, 30) % 4).astype(np.uint8))
    ds = None


def read(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    values = band.ReadAsArray().astype(np.float64)
    valid = band.GetMaskBand().ReadAsArray() != 0
    return ds, values, valid


def row_areas(ds):
    """Area of one cell of each row (north first) in square metres."""
    gt = ds.GetGeoTransform()
    srs = osr.SpatialReference(wkt=ds.GetProjection())
    if not srs.IsGeographic():
        return np.full(ds.RasterYSize, abs(gt[1] * gt[5]))
    a = srs.GetSemiMajor()
    e2 = 1.0 - (srs.GetSemiMinor() / a) ** 2
    nodes, weights = np.polynomial.legendre.leggauss(12)
    areas = []
    for row in range(ds.RasterYSize):
        north = np.radians(gt[3] + row * gt[5])
        south = np.radians(gt[3] + (row + 1) * gt[5])
        phi = (north + south) / 2 + (north - south) / 2 * nodes
        s2 = np.sin(phi) ** 2
        meridional = a * (1 - e2) / (1 - e2 * s2) ** 1.5
        normal = a / np.sqrt(1 - e2 * s2)
        integrand = meridional * normal * np.cos(phi)
        areas.append(abs(np.radians(gt[1])) * (north - south) / 2 * np.sum(weights * integrand))
    return np.array(areas)


def per_cell(args):
    ds, a, av = read(args[0])
    second = args[1]
    mode, side, h, v = int(args[2]), int(args[3]), float(args[4]), float(args[5])
    valid = av.copy()
    if second != "-":
        _, b, bv = read(second)
        valid &= bv
    if mode == 0:
        cond = a < h if side == 0 else a > h
        d = np.abs(a - h)
    elif side == 0:
        cond = b > a
        d = np.abs(b - a)
    elif side == 2:
        cond = np.ones_like(valid)
        d = np.abs(a - b)
    else:
        cond = a > b
        d = np.abs(a - b)
    take = valid & cond
    cell = d * v * row_areas(ds)[:, None]
    return ds, take, cell


def main():
    what = sys.argv[1]
    if what == "make":
        make(sys.argv[2])
    elif what == "sum":
        _, take, cell = per_cell(sys.argv[2:])
        print("%d %.17g" % (int(take.sum()), float(cell[take].sum())))
    elif what == "raster":
        ds, take, cell = per_cell(sys.argv[3:])
        out = np.where(take, cell, NODATA).astype(np.float32)
        write(sys.argv[2], out, ds.GetGeoTransform(), 4326 if "geo" in sys.argv[3] else 32633)


main()
