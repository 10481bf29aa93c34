# Rasters of 64-bit cells (Int32, UInt32, Float64) beside a Float32 one, the tables the
# inspections read over them, and numpy's reading of their cells in double (run with
# /usr/bin/python3).
#   make DIR        writes i32.tif, u32.tif, f64.tif, f32.tif (8 x 6 cells of 10 m, UTM 33N, north-west
#                   corner 500000 4000000, one cell of each without value), and the tables
#                   points.tab (a point at every cell centre and one outside), regions.tab (three
#                   rectangles on cell edges) and lines.tab (a line along the centres of each row,
#                   from the first column to the seventh); and f64beyond.tif (Float64 from -1e308 to
#                   1e308) and f64above.tif (Float64 above the float range alone)
#   cells RASTER    prints "COLUMNS ROWS", then every cell in row order (the northern row first): the
#                   shortest text of its value in double, or "none"
#   regions RASTER  prints, per rectangle of regions.tab, the cells' Min Max Range Mean Median Mode
#                   LowQuart UpQuart QuartRange NodeSum PctNullCells CoeffVar NumCells NumNullCells
#                   StdDev as shortest texts; a Float32 band's minimum, maximum, range and the mean of two
#                   middle values are formed in single precision
import sys

import numpy as np
from osgeo import gdal, ogr, osr

gdal.UseExceptions()
WEST, NORTH, CELL = 500000.0, 4000000.0, 10.0
COLUMNS, ROWS = 8, 6
# Rectangles in cells: first column, first row, last column, last row (rows from the north).
REGIONS = [(0, 0, 3, 2), (2, 1, 7, 5), (0, 0, 7, 5)]
NOTHING = -9999.0


def values(kind):
    """The cells of each kind: values a float does not hold, repeated ones (for the mode), and
    the extremes of the type; the cell at column 5, row 2 holds the band's nodata."""
    rng = np.random.default_rng({"i32": 1, "u32": 2, "f64": 3, "f32": 4}[kind])
    n = COLUMNS * ROWS
    if kind == "i32":
        v = rng.integers(-2147483000, 2147483000, n).astype(np.int64)
        v[:6] = [16777217, 2147483000, 123456789, -2147483647, 16777217, 2147483647]
        nodata = -2147483648
    elif kind == "u32":
        v = rng.integers(16777217, 4294967295, n).astype(np.int64)
        v[:5] = [4294967295, 16777217, 16777217, 3000000001, 4294967294]
        nodata = 0
    elif kind == "f64":
        v = (rng.standard_normal(n) * 10.0 ** rng.integers(-5, 16, n)).astype(np.float64)
        v[:9] = [4567.1234, 1e15 + 1, 1e15 + 6, 0.30000000000000004, 1e15 + 1, 123456.78901234567,
                 -2.5e-7, 1e15 + 1, 9007199254740993.0]
        nodata = NOTHING
    else:
        v = (rng.standard_normal(n) * 1000.0).astype(np.float32).astype(np.float64)
        v[:4] = [4567.1234, 0.1, 0.1, -250.5]
        nodata = NOTHING
    v = v.reshape(ROWS, COLUMNS)
    v[2, 5] = nodata
    return v, nodata


def make(folder):
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    types = {"i32": gdal.GDT_Int32, "u32": gdal.GDT_UInt32, "f64": gdal.GDT_Float64, "f32": gdal.GDT_Float32}
    for kind, data_type in types.items():
        v, nodata = values(kind)
        ds = gdal.GetDriverByName("GTiff").Create(f"{folder}/{kind}.tif", COLUMNS, ROWS, 1, data_type)
        ds.SetGeoTransform((WEST, CELL, 0, NORTH, 0, -CELL))
        ds.SetProjection(srs.ExportToWkt())
        band = ds.GetRasterBand(1)
        band.SetNoDataValue(nodata)
        band.WriteArray(v)
        ds = None
    for name, cells in (("f64beyond", [[-1e308, 1e308], [1e15 + 1, 3.0]]), ("f64above", [[1e39, 1e300]])):
        ds = gdal.GetDriverByName("GTiff").Create(f"{folder}/{name}.tif", len(cells[0]), len(cells), 1,
                                                  gdal.GDT_Float64)
        ds.SetGeoTransform((WEST, CELL, 0, NORTH, 0, -CELL))
        ds.SetProjection(srs.ExportToWkt())
        ds.GetRasterBand(1).WriteArray(np.array(cells, dtype=np.float64))
        ds = None
    # The TAB driver, found by its file extension.
    driver = None
    for i in range(ogr.GetDriverCount()):
        d = ogr.GetDriver(i)
        if "tab" in (d.GetMetadataItem("DMD_EXTENSIONS") or "").split() and d.TestCapability(
                ogr.ODrCCreateDataSource):
            driver = d
            break

    def table(name, geometry_type, geometries):
        ds = driver.CreateDataSource(f"{folder}/{name}.tab")
        layer = ds.CreateLayer(name, srs, geometry_type)
        layer.CreateField(ogr.FieldDefn("n", ogr.OFTInteger))
        for k, wkt in enumerate(geometries):
            f = ogr.Feature(layer.GetLayerDefn())
            f.SetField("n", k)
            f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
            layer.CreateFeature(f)
        ds = None

    def x(c):
        return WEST + (c + 0.5) * CELL

    def y(r):
        return NORTH - (r + 0.5) * CELL

    points = [f"POINT ({x(c)!r} {y(r)!r})" for r in range(ROWS) for c in range(COLUMNS)]
    points.append(f"POINT ({WEST - 25.0!r} {NORTH + 5.0!r})")
    table("points", ogr.wkbPoint, points)
    rectangles = []
    for c0, r0, c1, r1 in REGIONS:
        w, e = WEST + c0 * CELL, WEST + (c1 + 1) * CELL
        n, s = NORTH - r0 * CELL, NORTH - (r1 + 1) * CELL
        rectangles.append(f"POLYGON (({w!r} {n!r},{e!r} {n!r},{e!r} {s!r},{w!r} {s!r},{w!r} {n!r}))")
    table("regions", ogr.wkbPolygon, rectangles)
    table("lines", ogr.wkbLineString, [f"LINESTRING ({x(0)!r} {y(r)!r},{x(6)!r} {y(r)!r})" for r in range(ROWS)])


def read(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    v = band.ReadAsArray().astype(np.float64)
    nodata = band.GetNoDataValue()
    valid = v != nodata if nodata is not None else np.ones(v.shape, dtype=bool)
    return v, valid, band.DataType == gdal.GDT_Float32


def text(x):
    return repr(float(x))


def cells(path):
    v, valid, _ = read(path)
    print(v.shape[1], v.shape[0])
    for r in range(v.shape[0]):
        for c in range(v.shape[1]):
            print(text(v[r, c]) if valid[r, c] else "none")


def regions(path):
    v, valid, single = read(path)
    for c0, r0, c1, r1 in REGIONS:
        block, ok = v[r0:r1 + 1, c0:c1 + 1].ravel(), valid[r0:r1 + 1, c0:c1 + 1].ravel()
        x = np.sort(block[ok])
        n, cells_all = x.size, block.size
        f = np.float32 if single else np.float64

        def middle(p, whole):
            # The mean of the two values either side of a whole fraction, their sum in the band's
            # precision; else the value at the fraction.
            if whole:
                return float(f(x[p - 1]) + f(x[p])) / 2.0 if single else (x[p - 1] + x[p]) / 2.0
            return x[p]

        low, high = x[0], x[-1]
        total = float(np.sum(x, dtype=np.float64))
        mean = total / n
        std = float(np.std(x, ddof=1))
        unique, counts = np.unique(x, return_counts=True)
        median = middle(n // 2, n % 2 == 0)
        lower = middle(n // 4, n % 4 == 0)
        upper = middle(3 * n // 4, (3 * n) % 4 == 0)
        row = [low, high, float(f(high) - f(low)), mean, median, unique[np.argmax(counts)], lower, upper,
               upper - lower, total, (cells_all - n) / cells_all * 100.0, std / mean, cells_all, cells_all - n, std]
        print(" ".join(text(s) for s in row))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "cells":
        cells(sys.argv[2])
    elif command == "regions":
        regions(sys.argv[2])
    else:
        sys.exit("unknown command " + command)
