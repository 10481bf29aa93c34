#!/usr/bin/python3
# What GDAL and numpy read of an output's empty cells, for the empty-cell tests.
#
#   cells <out.tif>[:<input.tif>] ...
#       prints a line for each output, words: nodata=<value, or none> empty=<cells GDAL's mask marks empty>
#       unmarked=<empty cells that do not hold the nodata value> marked=<valid cells that hold it>
#       min= max= (numpy over the cells the mask marks valid) rows=<rows of the attribute table>
#       row=<the attribute table's row for the nodata value, -1 for none>; with an input of the
#       same grid, moved=<cells empty in one of the two only>
#   slope <a.tif>:<b.tif> ...
#       gdaldem slope of both of each pair; prints a line for each, "max=<largest slope of a>
#       other=<largest of b> differ=<cells where they differ by more than 1e-3 degrees or only one
#       has a value>"
#   classes <out.tif>
#       a Byte raster of 256 classes (an attribute table of values 1-256 and names), whose cells
#       take every class, and whose first column of cells is empty by an internal mask
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def valid_of(band):
    return band.GetMaskBand().ReadAsArray() != 0


def cells(path, input_path=None):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    a = band.ReadAsArray().astype(np.float64)
    valid = valid_of(band)
    nodata = band.GetNoDataValue()
    words = ["nodata=%s" % ("none" if nodata is None else repr(float(nodata)))]
    words.append("empty=%d" % int((~valid).sum()))
    if nodata is None:
        words += ["unmarked=%d" % int((~valid).sum()), "marked=0"]
    else:
        words.append("unmarked=%d" % int(((~valid) & (a != nodata)).sum()))
        words.append("marked=%d" % int((valid & (a == nodata)).sum()))
    if valid.any():
        words += ["min=%r" % float(a[valid].min()), "max=%r" % float(a[valid].max())]
    rat = band.GetDefaultRAT()
    words.append("rows=%d" % (rat.GetRowCount() if rat else 0))
    if rat and nodata is not None:
        words.append("row=%d" % rat.GetRowOfValue(float(nodata)))
    if input_path:
        src = gdal.Open(input_path)  # kept while its band is read
        words.append("moved=%d" % int((valid != valid_of(src.GetRasterBand(1))).sum()))
    print(" ".join(words))


def slope(a, b):
    with tempfile.TemporaryDirectory() as folder:
        out = []
        for i, path in enumerate((a, b)):
            s = "%s/s%d.tif" % (folder, i)
            subprocess.run(["gdaldem", "slope", "-q", path, s], check=True)
            ds = gdal.Open(s)  # kept while its band is read
            band = ds.GetRasterBand(1)
            out.append((band.ReadAsArray().astype(np.float64), valid_of(band)))
    (sa, va), (sb, vb) = out
    both = va & vb
    differ = int((va != vb).sum()) + int((np.abs(sa[both] - sb[both]) > 1e-3).sum())
    print("max=%r other=%r differ=%d" % (float(sa[va].max()), float(sb[vb].max()), differ))


def classes(path):
    gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES")
    ds = gdal.GetDriverByName("GTiff").Create(path, 64, 48, 1, gdal.GDT_Byte)
    ds.SetGeoTransform([1000, 10, 0, 9000, 0, -10])
    band = ds.GetRasterBand(1)
    band.WriteArray((np.arange(64 * 48) % 256).reshape(48, 64).astype(np.uint8))
    ds.CreateMaskBand(gdal.GMF_PER_DATASET)
    mask = np.full((48, 64), 255, np.uint8)
    mask[:, 0] = 0
    band.GetMaskBand().WriteArray(mask)
    rat = gdal.RasterAttributeTable()
    rat.CreateColumn("Value", gdal.GFT_Integer, gdal.GFU_Generic)
    rat.CreateColumn("Name", gdal.GFT_String, gdal.GFU_Name)
    rat.SetRowCount(256)
    for r in range(256):
        rat.SetValueAsInt(r, 0, r + 1)
        rat.SetValueAsString(r, 1, "class %d" % (r + 1))
    band.SetDefaultRAT(rat)
    ds = None


if __name__ == "__main__":
    if sys.argv[1] == "cells":
        for arg in sys.argv[2:]:
            cells(*arg.split(":"))
    elif sys.argv[1] == "slope":
        for arg in sys.argv[2:]:
            slope(*arg.split(":"))
    elif sys.argv[1] == "classes":
        classes(sys.argv[2])
    else:
        sys.exit("unknown command " + sys.argv[1])
