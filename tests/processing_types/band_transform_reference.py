# What numpy and GDAL make of rasters whose cells mean cell x scale + offset (a band's scale,
# offset and unit), and of a palette whose entries are named, with none of the engine's rules.
#
#   make DIR                     writes the inputs DIR/<name>.tif (below) and, for each, what
#                                gdal_translate makes of it (DIR/<name>.translated.tif)
#   check DIR KIND INPUT OUTPUT  OUTPUT against INPUT (a name of the inputs) by KIND; prints one
#                                line per disagreement, nothing when all agree
#
# Kinds: "keep" (every cell the input's cell at its place, raw and meant, with gdal_translate's
# scale, offset and unit), "subset" (every valid cell a value of the input, with gdal_translate's
# scale, offset and unit: a nearest resampling or reprojection onto another grid), "slope" (Horn's
# slope in degrees of the heights the cells mean, no transform), "plus1" (the meant value plus one,
# no transform), "max3" (the largest cell of each 3 x 3 window, with gdal_translate's scale, offset
# and unit), "stddev3" (numpy's standard deviation of what the cells of each 3 x 3 window mean, no
# transform), "merge" (the input and its eastern neighbour side by side), "palette" (the cells, the
# colours and gdal_translate's category names), "transform" (the input's scale and offset, in an
# output of another format).
#
# Everything is read from the file alone (GDAL_PAM_ENABLED=NO), but the palette's category names,
# which GDAL keeps in a GeoTIFF's ".aux.xml" only.
import os
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

COLS, ROWS = 10, 6
X0, YTOP, CELL = 500000.0, 4000060.0, 10.0
EPSG = 32633
PROBLEMS = []


def report(text):
    PROBLEMS.append(text)


def plane(a, b, base):
    r, c = np.mgrid[0:ROWS, 0:COLS]
    return base + a * c + b * r


# name: dtype, GDAL type, scale, offset, unit, nodata, raw cells, west edge
def inputs():
    i16 = plane(37, 23, 1000).astype(np.int16)
    i16[1, 2] = -32768
    u16 = plane(13, 5, 1000).astype(np.uint16)
    u16[4, 7] = 65535
    f32 = plane(0.5, -0.25, 3).astype(np.float32)
    f32[2, 5] = -9999
    east = plane(-11, 7, 2000).astype(np.int16)
    return {
        # A DEM of centimetres above -10 m: cell 100 is -9 m.
        "i16": (gdal.GDT_Int16, 0.01, -10.0, "m", -32768, i16, X0),
        # A DEM of decimetres.
        "u16": (gdal.GDT_UInt16, 0.1, 0.0, "m", 65535, u16, X0),
        "f32": (gdal.GDT_Float32, 2.0, 100.0, "", -9999, f32, X0),
        # i16's eastern neighbour, under the same transform.
        "i16_east": (gdal.GDT_Int16, 0.01, -10.0, "m", -32768, east, X0 + COLS * CELL),
        # i16's place under another transform.
        "i16_decimetres": (gdal.GDT_Int16, 0.1, 0.0, "m", -32768, i16, X0),
        # i16's cells without a transform: what a writer makes of them apart from it.
        "i16_bare": (gdal.GDT_Int16, 1.0, 0.0, "", -32768, i16, X0),
    }


NAMES = ["water", "forest", "town"]
COLOURS = [(0, 0, 255, 255), (0, 128, 0, 255), (200, 0, 0, 255)]


def tiff_writer():
    """GDAL's writer of ".tif" files that creates them cell by cell."""
    for i in range(gdal.GetDriverCount()):
        d = gdal.GetDriver(i)
        exts = (d.GetMetadataItem(gdal.DMD_EXTENSIONS) or "").lower().split()
        if "tif" in exts and d.GetMetadataItem(gdal.DCAP_CREATE) == "YES":
            return d
    raise RuntimeError("no writer of .tif files")


def create(path, gtype, x0, cells):
    ds = tiff_writer().Create(path, COLS, ROWS, 1, gtype)
    ds.SetGeoTransform((x0, CELL, 0, YTOP, 0, -CELL))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(EPSG)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(cells)
    return ds


def make(folder):
    for name, (gtype, scale, offset, unit, nodata, cells, x0) in inputs().items():
        path = os.path.join(folder, name + ".tif")
        ds = create(path, gtype, x0, cells)
        band = ds.GetRasterBand(1)
        band.SetNoDataValue(nodata)
        band.SetScale(scale)
        band.SetOffset(offset)
        if unit:
            band.SetUnitType(unit)
        ds = None
        gdal.Translate(os.path.join(folder, name + ".translated.tif"), path)
    path = os.path.join(folder, "palette.tif")
    r, c = np.mgrid[0:ROWS, 0:COLS]
    ds = create(path, gdal.GDT_Byte, X0, ((r + c) % 3).astype(np.uint8))
    band = ds.GetRasterBand(1)
    table = gdal.ColorTable()
    for i, colour in enumerate(COLOURS):
        table.SetColorEntry(i, colour)
    band.SetColorTable(table)
    band.SetColorInterpretation(gdal.GCI_PaletteIndex)
    band.SetCategoryNames(NAMES)
    ds = None
    gdal.Translate(os.path.join(folder, "palette.translated.tif"), path)
    print(" ".join(list(inputs()) + ["palette"]))


class Raster:
    """A raster as GDAL reads it from the file alone: cells, validity, transform, unit, grid."""

    def __init__(self, path, side_files=False):
        gdal.SetConfigOption("GDAL_PAM_ENABLED", "YES" if side_files else "NO")
        try:
            ds = gdal.Open(path)
            band = ds.GetRasterBand(1)
            self.raw = band.ReadAsArray().astype(np.float64)
            self.valid = band.GetMaskBand().ReadAsArray() != 0
            self.scale = band.GetScale()
            self.offset = band.GetOffset()
            self.unit = band.GetUnitType() or ""
            self.gt = ds.GetGeoTransform()
            self.names = band.GetCategoryNames() or []
            table = band.GetColorTable()
            self.colours = [table.GetColorEntry(i) for i in range(table.GetCount())] if table else []
            self.rows, self.cols = self.raw.shape
            self.type = gdal.GetDataTypeName(band.DataType)
        finally:
            gdal.SetConfigOption("GDAL_PAM_ENABLED", None)

    def transform(self):
        return (1.0 if self.scale is None else self.scale, 0.0 if self.offset is None else self.offset)

    def meant(self):
        scale, offset = self.transform()
        return self.raw * scale + offset

    def at(self, x, y):
        """Index of the cell holding (x, y), or None."""
        c = int(np.floor((x - self.gt[0]) / self.gt[1]))
        r = int(np.floor((y - self.gt[3]) / self.gt[5]))
        return (r, c) if 0 <= r < self.rows and 0 <= c < self.cols else None

    def centres(self):
        for r in range(self.rows):
            for c in range(self.cols):
                yield r, c, self.gt[0] + (c + 0.5) * self.gt[1], self.gt[3] + (r + 0.5) * self.gt[5]


def same_metadata(out, translated):
    if out.transform() != translated.transform() or out.unit != translated.unit:
        report("scale, offset and unit %s %s %r where gdal_translate keeps %s %s %r" % (
            out.transform() + (out.unit,) + translated.transform() + (translated.unit,)))


def check_keep(sources, out):
    """Every output cell holds the cell of the source that covers its centre, raw and meant."""
    covered = 0
    for r, c, x, y in out.centres():
        where = [(s, s.at(x, y)) for s in sources if s.at(x, y) is not None]
        want = next(((s, i) for s, i in where if s.valid[i]), None)
        if want is None:
            if out.valid[r, c]:
                report("cell (%d,%d): expected empty, got %r" % (c, r, out.raw[r, c]))
            continue
        s, i = want
        covered += 1
        if not out.valid[r, c]:
            report("cell (%d,%d): expected %r, got empty" % (c, r, s.raw[i]))
        elif out.raw[r, c] != s.raw[i] or not np.isclose(out.meant()[r, c], s.meant()[i], rtol=1e-12):
            report("cell (%d,%d): expected %r meaning %r, got %r meaning %r" % (
                c, r, s.raw[i], s.meant()[i], out.raw[r, c], out.meant()[r, c]))
    if covered != sum(int(s.valid.sum()) for s in sources):
        report("%d valid cells written of %d" % (covered, sum(int(s.valid.sum()) for s in sources)))


def check_subset(source, out):
    meant = set(source.meant()[source.valid].tolist())
    got = out.meant()[out.valid]
    if got.size == 0:
        report("no valid cell")
    for v in got.tolist():
        if not any(np.isclose(v, m, rtol=1e-12) for m in meant):
            report("%r is no value of the input" % v)
            break


def horn_slope(z, valid, cell):
    """Horn's slope in degrees where the 3 x 3 window is whole, as numpy computes it; NaN elsewhere."""
    out = np.full(z.shape, np.nan)
    for r in range(1, z.shape[0] - 1):
        for c in range(1, z.shape[1] - 1):
            if not valid[r - 1:r + 2, c - 1:c + 2].all():
                continue
            w = z[r - 1:r + 2, c - 1:c + 2]
            dx = ((w[0, 2] + 2 * w[1, 2] + w[2, 2]) - (w[0, 0] + 2 * w[1, 0] + w[2, 0])) / (8 * cell)
            dy = ((w[2, 0] + 2 * w[2, 1] + w[2, 2]) - (w[0, 0] + 2 * w[0, 1] + w[0, 2])) / (8 * cell)
            out[r, c] = np.degrees(np.arctan(np.hypot(dx, dy)))
    return out


def check_slope(source, out):
    if out.transform() != (1.0, 0.0):
        report("a slope in degrees carries the transform %s %s" % out.transform())
    want = horn_slope(source.meant(), source.valid, CELL)
    compared = 0
    for r in range(ROWS):
        for c in range(COLS):
            if np.isnan(want[r, c]):
                continue
            compared += 1
            if not out.valid[r, c] or abs(out.meant()[r, c] - want[r, c]) > 1e-4:
                report("cell (%d,%d): slope %r degrees, got %s" % (
                    c, r, want[r, c], repr(out.meant()[r, c]) if out.valid[r, c] else "empty"))
    if compared < 10:
        report("only %d cells compared" % compared)


def check_plus1(source, out):
    if out.transform() != (1.0, 0.0):
        report("computed values carry the transform %s %s" % out.transform())
    want = source.meant() + 1
    for r in range(ROWS):
        for c in range(COLS):
            if out.valid[r, c] != source.valid[r, c]:
                report("cell (%d,%d): validity %s, expected %s" % (c, r, out.valid[r, c], source.valid[r, c]))
            elif source.valid[r, c] and not np.isclose(out.meant()[r, c], want[r, c], rtol=1e-6):
                report("cell (%d,%d): expected %r, got %r" % (c, r, want[r, c], out.meant()[r, c]))


def window(values, valid, reduce):
    """reduce() over the valid cells of the 3 x 3 window of every cell inside the grid; NaN where
    the window holds none."""
    out = np.full(values.shape, np.nan)
    for r in range(ROWS):
        for c in range(COLS):
            w = values[max(0, r - 1):r + 2, max(0, c - 1):c + 2][valid[max(0, r - 1):r + 2, max(0, c - 1):c + 2]]
            if w.size:
                out[r, c] = reduce(w)
    return out


def check_window(out, want, tolerance):
    for r in range(ROWS):
        for c in range(COLS):
            if np.isnan(want[r, c]):
                if out.valid[r, c]:
                    report("cell (%d,%d): expected empty, got %r" % (c, r, out.meant()[r, c]))
            elif not out.valid[r, c] or abs(out.meant()[r, c] - want[r, c]) > tolerance * max(1, abs(want[r, c])):
                report("cell (%d,%d): expected %r, got %s" % (
                    c, r, want[r, c], repr(out.meant()[r, c]) if out.valid[r, c] else "empty"))


def check(folder, kind, name, output):
    source = Raster(os.path.join(folder, name + ".tif"))
    translated = Raster(os.path.join(folder, name + ".translated.tif"), side_files=True)
    out = Raster(output, side_files=kind == "palette")
    if kind in ("keep", "subset", "merge", "palette"):
        same_metadata(out, translated)
    if kind == "keep":
        check_keep([source], out)
    elif kind == "merge":
        check_keep([source, Raster(os.path.join(folder, name + "_east.tif"))], out)
    elif kind == "subset":
        check_subset(source, out)
    elif kind == "slope":
        check_slope(source, out)
    elif kind == "plus1":
        check_plus1(source, out)
    elif kind == "transform":
        # Another writer's output, read from its file alone: the input's scale and offset.
        if out.transform() != source.transform():
            report("scale and offset %s %s where the input has %s %s" % (out.transform() + source.transform()))
    elif kind == "max3":
        # The largest cell of each window, kept under the input's transform (its scale is positive).
        same_metadata(out, translated)
        want = window(source.raw, source.valid, np.max)
        check_window(out, want * source.transform()[0] + source.transform()[1], 1e-12)
    elif kind == "stddev3":
        # The spread of what the cells of each window mean, in a band without transform.
        if out.transform() != (1.0, 0.0):
            report("a standard deviation carries the transform %s %s" % out.transform())
        check_window(out, window(source.meant(), source.valid, np.std), 1e-5)
    elif kind == "palette":
        check_keep([source], out)
        if out.names[:len(translated.names)] != translated.names:
            report("category names %r where gdal_translate keeps %r" % (out.names, translated.names))
        if out.colours[:len(COLOURS)] != translated.colours[:len(COLOURS)]:
            report("colours %r where gdal_translate keeps %r" % (out.colours[:3], translated.colours[:3]))
    else:
        report("no check " + kind)


def main(args):
    if args[0] == "make":
        make(args[1])
    elif args[0] == "check":
        check(*args[1:5])
        for p in PROBLEMS[:8]:
            print(p)
    else:
        print("unknown request " + args[0])
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
