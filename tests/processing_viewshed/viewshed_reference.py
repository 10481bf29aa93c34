# gdal_viewshed's answer through GDAL's own viewshed in this interpreter (run with
# /usr/bin/python3, one process for all of a test program's cases):
#   see RASTER X Y EYE TARGET   prints the visibility of every cell of band 1 seen from (X, Y) with
#                               the eye EYE above the ground and the target TARGET above each cell,
#                               without curvature or a distance limit: "1" seen, "0" not, in row
#                               order (the northern row first), one line
import sys

from osgeo import gdal

gdal.UseExceptions()

if __name__ == "__main__":
    if sys.argv[1] != "see":
        sys.exit("unknown command " + sys.argv[1])
    path, x, y, eye, target = sys.argv[2], *map(float, sys.argv[3:7])
    source = gdal.Open(path)
    seen = gdal.ViewshedGenerate(source.GetRasterBand(1), "MEM", "", [], x, y, eye, target, 1, 0, 0, -1, 0.0,
                                 gdal.GVM_Edge, 0.0)
    values = seen.GetRasterBand(1).ReadAsArray()
    print("".join("1" if v == 1 else "0" for v in values.ravel()))
