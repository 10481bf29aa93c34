# The smallest source whose one part holds more different values than the mode tells apart, made
# with numpy and GDAL alone.
#
#   make DIR    writes DIR/distinct.tif: 4096 x 4096 Int32 cells, every one a value of its own
#               from 2^24 on (half of them odd, which single precision does not hold), and
#               DIR/one_cell.tif: one Int32 cell over the same extent (a grid to resample onto);
#               prints the number of different values and how many of them single precision
#               holds, as numpy counts them
import os
import sys

import numpy as np
from osgeo import gdal, osr

# The cell-meaning sweep's reference, for the writer of ".tif" files.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cell_meaning_reference import tif_driver  # noqa: E402

gdal.UseExceptions()

SIDE = 4096
X0, YTOP, CELL = 500000.0, 4100000.0, 10.0


def create(path, side, cell, values):
    ds = tif_driver().Create(path, side, side, 1, gdal.GDT_Int32, ["TILED=YES"])
    ds.SetGeoTransform((X0, cell, 0, YTOP, 0, -cell))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetSpatialRef(srs)
    ds.GetRasterBand(1).WriteArray(values)
    ds = None


def make(folder):
    values = (np.arange(SIDE * SIDE, dtype=np.int64) + 2 ** 24).astype(np.int32).reshape(SIDE, SIDE)
    create(os.path.join(folder, "distinct.tif"), SIDE, CELL, values)
    create(os.path.join(folder, "one_cell.tif"), 1, CELL * SIDE, np.zeros((1, 1), dtype=np.int32))
    ds = gdal.Open(os.path.join(folder, "distinct.tif"))  # the dataset must outlive its band
    read = ds.GetRasterBand(1).ReadAsArray()
    ds = None
    distinct = np.unique(read)
    held = int(np.count_nonzero(distinct.astype(np.float32).astype(np.int64) == distinct))
    print("%d %d" % (distinct.size, held))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        raise SystemExit("unknown request " + sys.argv[1])
