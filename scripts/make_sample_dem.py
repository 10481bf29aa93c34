#!/usr/bin/python3
"""Writes the bundled sample DEM: a 400 x 300 Float32 GeoTIFF of smooth hills with a few cells
without value, UTM zone 33N, 30 m cells. The values come from a formula, so every run writes the
same raster. Usage: make_sample_dem.py <output.tif>"""
import math
import sys

from osgeo import gdal, osr

COLUMNS, ROWS, CELL = 400, 300, 30.0
WEST, NORTH = 500000.0, 5200000.0
NODATA = -9999.0


def height(column, row):
    x = column / COLUMNS
    y = row / ROWS
    h = 400.0
    h += 350.0 * math.exp(-((x - 0.3) ** 2 + (y - 0.4) ** 2) / 0.02)
    h += 220.0 * math.exp(-((x - 0.72) ** 2 + (y - 0.65) ** 2) / 0.035)
    h += 25.0 * math.sin(column * 0.11) * math.cos(row * 0.07)
    return h


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    gdal.UseExceptions()
    driver = gdal.GetDriverByName("GTiff")
    ds = driver.Create(sys.argv[1], COLUMNS, ROWS, 1, gdal.GDT_Float32,
                       ["TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=128", "COMPRESS=DEFLATE"])
    ds.SetGeoTransform((WEST, CELL, 0.0, NORTH, 0.0, -CELL))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(NODATA)
    rows = []
    for row in range(ROWS):
        values = []
        for column in range(COLUMNS):
            # A small lake without values in the south-west corner.
            if (column - 40) ** 2 + (row - 250) ** 2 < 15 ** 2:
                values.append(NODATA)
            else:
                values.append(height(column, row))
        rows.append(values)
    import struct
    data = b"".join(struct.pack("<%df" % COLUMNS, *r) for r in rows)
    band.WriteRaster(0, 0, COLUMNS, ROWS, data, COLUMNS, ROWS, gdal.GDT_Float32)
    band.FlushCache()
    ds = None


if __name__ == "__main__":
    main()
