"""Inputs and expectations of ValidityKindsTest: which cells are empty, by every kind of validity
GDAL reports, signed bytes and complex cells, through the operations that read cells.

  validity_kinds_reference.py inputs DIR
      writes the inputs into DIR (see below).
  validity_kinds_reference.py warp OUT SRC METHOD [SRS]
      warps SRC with gdalwarp (GDAL's warp, -dstalpha) onto the grid of OUT (its size, bounds
      and, when SRS is given, that system) by METHOD, and compares every cell of OUT, read from
      the file alone, with it: prints "cells=N empty=E valid_read_empty=A empty_read_valid=B
      wrong=W" (A: cells the warp gives a value that OUT reads empty; B: the other way round; W:
      cells valid in both whose values differ, over every band the warp does not take for alpha).
  validity_kinds_reference.py complex OUT SRC [CLIP [outside]]
      whether OUT holds SRC's complex cells, both parts, as gdalwarp's nearest rule puts them on
      OUT's grid (numpy compares), valid where CLIP's cell there is too (outside: is empty):
      prints "cells=N valid=V wrong=W" (W: cells whose validity or value differs).
  validity_kinds_reference.py priority OUT FIRST SECOND
      the same for a merge's priority of two complex rasters: SECOND's cell where it has one,
      FIRST's elsewhere.
"""
import os
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

# A 6 x 6 grid of 10 m cells; the empty cells scattered, four of them a whole 2 x 2 corner (an
# average over it has no value).
SIZE = 6
EMPTY = [(0, 0), (0, 1), (1, 0), (1, 1), (2, 3), (4, 5), (5, 2)]


def srs_wkt(epsg):
    s = osr.SpatialReference()
    s.ImportFromEPSG(epsg)
    return s.ExportToWkt()


def tif_driver():
    # Drivers are found by the extension they write.
    for i in range(gdal.GetDriverCount()):
        d = gdal.GetDriver(i)
        if "tif" in (d.GetMetadataItem(gdal.DMD_EXTENSIONS) or "").split():
            return d
    raise SystemExit("no driver writes .tif")


def create(path, bands, dtype, options=(), size=SIZE):
    d = tif_driver().Create(path, size, size, bands, dtype, list(options))
    d.SetGeoTransform((500000, 10, 0, 5000000 + 10 * size, 0, -10))
    d.SetProjection(srs_wkt(32633))
    return d


def inputs(folder):
    rng = np.random.default_rng(92)
    values = rng.integers(1, 250, (SIZE, SIZE)).astype(np.uint8)
    empty = np.zeros((SIZE, SIZE), bool)
    for r, c in EMPTY:
        empty[r, c] = True
    opaque = np.where(empty, 0, 255).astype(np.uint8)

    d = create(os.path.join(folder, "nodata.tif"), 1, gdal.GDT_Byte)
    d.GetRasterBand(1).WriteArray(np.where(empty, 0, values))
    d.GetRasterBand(1).SetNoDataValue(0)
    d = None
    for name, internal in (("mask.tif", "YES"), ("msk.tif", "NO")):
        gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", internal)
        d = create(os.path.join(folder, name), 1, gdal.GDT_Byte)
        d.GetRasterBand(1).WriteArray(values)
        d.CreateMaskBand(gdal.GMF_PER_DATASET)
        d.GetRasterBand(1).GetMaskBand().WriteArray(opaque)
        d = None
    gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", None)
    d = create(os.path.join(folder, "alpha.tif"), 2, gdal.GDT_Byte, ["ALPHA=YES"])
    d.GetRasterBand(1).WriteArray(values)
    d.GetRasterBand(2).WriteArray(opaque)
    d = None
    # An RGBA image whose transparent cells hold colours of their own.
    d = create(os.path.join(folder, "rgba.tif"), 4, gdal.GDT_Byte, ["PHOTOMETRIC=RGB", "ALPHA=YES"])
    for b in range(3):
        d.GetRasterBand(b + 1).WriteArray(np.where(empty, 200, (values + 37 * b) % 256).astype(np.uint8))
    d.GetRasterBand(4).WriteArray(opaque)
    d = None
    # A band without empty cells, for clip raster to raster.
    d = create(os.path.join(folder, "full.tif"), 1, gdal.GDT_Byte)
    d.GetRasterBand(1).WriteArray(np.ones((SIZE, SIZE), np.uint8))
    d = None

    # Signed bytes, both ends of the type among them, and the same values as Int16 for gdalwarp.
    signed = rng.integers(-128, 128, (SIZE, SIZE)).astype(np.int8)
    signed[0, :4] = [0, 1, 50, -2]
    signed[1, :2] = [-128, 127]
    d = create(os.path.join(folder, "sbyte.tif"), 1, gdal.GDT_Byte, ["PIXELTYPE=SIGNEDBYTE"])
    d.GetRasterBand(1).WriteArray(signed.view(np.uint8))
    d = None
    d = create(os.path.join(folder, "sbyte_as_int16.tif"), 1, gdal.GDT_Int16)
    d.GetRasterBand(1).WriteArray(signed.astype(np.int16))
    d = None

    # Complex cells whose imaginary parts differ from their real ones.
    real = rng.integers(-50, 50, (SIZE, SIZE))
    imaginary = rng.integers(-50, 50, (SIZE, SIZE))
    imaginary[imaginary == 0] = 7
    for name, dtype in (("cfloat32.tif", gdal.GDT_CFloat32), ("cint16.tif", gdal.GDT_CInt16),
                        ("cint32.tif", gdal.GDT_CInt32), ("cfloat64.tif", gdal.GDT_CFloat64)):
        d = create(os.path.join(folder, name), 1, dtype)
        d.GetRasterBand(1).WriteArray(real + 1j * imaginary)
        d = None
    # Other complex cells, some of them empty by an internal mask (for merge and as a clip raster).
    gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES")
    d = create(os.path.join(folder, "cint16_masked.tif"), 1, gdal.GDT_CInt16)
    d.GetRasterBand(1).WriteArray(-imaginary + 1j * real)
    d.CreateMaskBand(gdal.GMF_PER_DATASET)
    d.GetRasterBand(1).GetMaskBand().WriteArray(opaque)
    d = None
    gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", None)


def read(path):
    """Every band's cells (signed bytes as such) and the validity GDAL's mask gives band 1."""
    d = gdal.Open(path)
    bands = []
    for b in range(1, d.RasterCount + 1):
        band = d.GetRasterBand(b)
        a = band.ReadAsArray()
        if band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE") == "SIGNEDBYTE":
            a = a.view(np.int8)
        bands.append((band, a))
    valid = d.GetRasterBand(1).GetMaskBand().ReadAsArray() != 0
    return d, bands, valid


def warped_bands(src, **options):
    """gdalwarp's bands of src (its destination alpha last), warped into an in-memory file of the
    driver found by its extension."""
    path = "/vsimem/validity_kinds_warp.tif"
    ref = gdal.Warp(path, src, format=tif_driver().ShortName, **options)
    bands = [ref.GetRasterBand(b).ReadAsArray() for b in range(1, ref.RasterCount + 1)]
    ref = None
    gdal.Unlink(path)
    return bands


def warp(out, src, method, target_srs=None):
    o = gdal.Open(out)
    gt = o.GetGeoTransform()
    bounds = (gt[0], gt[3] + gt[5] * o.RasterYSize, gt[0] + gt[1] * o.RasterXSize, gt[3])
    options = dict(width=o.RasterXSize, height=o.RasterYSize, outputBounds=bounds, resampleAlg=method,
                   dstAlpha=True)
    if target_srs:
        options["dstSRS"] = target_srs
    ref = warped_bands(src, **options)
    expected_valid = ref[-1] != 0
    _, bands, valid = read(out)
    o = None
    data_bands = len(ref) - 1
    # The source's own alpha band is no value of its own: gdalwarp takes it for validity.
    s = gdal.Open(src)
    if s.GetRasterBand(s.RasterCount).GetColorInterpretation() == gdal.GCI_AlphaBand:
        data_bands = min(data_bands, s.RasterCount - 1)
    wrong = 0
    both = expected_valid & valid
    for b in range(data_bands):
        expected = ref[b].astype(np.float64)
        got = bands[b][1].astype(np.float64)
        wrong += int(np.count_nonzero(both & (expected != got)))
    print("cells=%d empty=%d valid_read_empty=%d empty_read_valid=%d wrong=%d" % (
        valid.size, int(np.count_nonzero(~expected_valid)), int(np.count_nonzero(expected_valid & ~valid)),
        int(np.count_nonzero(~expected_valid & valid)), wrong))


def nearest_on(o, src):
    """gdalwarp's nearest cells of src on the grid and system of the dataset o, and its alpha."""
    gt = o.GetGeoTransform()
    bounds = (gt[0], gt[3] + gt[5] * o.RasterYSize, gt[0] + gt[1] * o.RasterXSize, gt[3])
    ref = warped_bands(src, width=o.RasterXSize, height=o.RasterYSize, outputBounds=bounds,
                       dstSRS=o.GetProjection(), resampleAlg="near", dstAlpha=True)
    return ref[0], ref[-1] != 0


def compare_complex(o, expected, expected_valid):
    """Prints how OUT (the dataset o) reads against the expected complex cells and validity."""
    got = o.GetRasterBand(1).ReadAsArray()
    valid = o.GetRasterBand(1).GetMaskBand().ReadAsArray() != 0
    wrong = not np.iscomplexobj(got) or not np.iscomplexobj(expected)
    wrong = int(wrong or np.count_nonzero(expected_valid != valid) +
                np.count_nonzero(expected_valid & valid & (got != expected)))
    print("cells=%d valid=%d wrong=%d" % (got.size, int(np.count_nonzero(valid)), wrong))


def complex_cells(out, src, clip=None, outside=False):
    # gdalwarp's nearest cells of SRC on OUT's grid and system (SRC's own cells where the grids
    # agree), both parts, valid where its alpha is and, with CLIP, where CLIP's nearest cell is
    # (outside: where it is not).
    o = gdal.Open(out)
    expected, expected_valid = nearest_on(o, src)
    if clip:
        clip_valid = nearest_on(o, clip)[1]
        expected_valid &= ~clip_valid if outside else clip_valid
    compare_complex(o, expected, expected_valid)


def complex_priority(out, first, second):
    # A merge's priority: SECOND's cell where it has one, FIRST's elsewhere (both on OUT's grid).
    o = gdal.Open(out)
    a, a_valid = nearest_on(o, first)
    b, b_valid = nearest_on(o, second)
    compare_complex(o, np.where(b_valid, b, a), a_valid | b_valid)


def main():
    if sys.argv[1] == "inputs":
        inputs(sys.argv[2])
    elif sys.argv[1] == "warp":
        warp(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else None)
    elif sys.argv[1] == "complex":
        complex_cells(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None,
                      len(sys.argv) > 5 and sys.argv[5] == "outside")
    elif sys.argv[1] == "priority":
        complex_priority(sys.argv[2], sys.argv[3], sys.argv[4])


if __name__ == "__main__":
    # Expectations come from the files alone, as another program would read them (the setting is
    # given back: the worker runs other scripts after this one).
    saved = gdal.GetConfigOption("GDAL_PAM_ENABLED")
    gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")
    try:
        main()
    finally:
        gdal.SetConfigOption("GDAL_PAM_ENABLED", saved)
