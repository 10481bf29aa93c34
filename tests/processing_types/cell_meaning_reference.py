# What numpy and GDAL make of the inputs of the cell-meaning sweep, with none of the engine's rules:
# what a cell means is its validity (GDAL's mask: nodata, an internal mask, a .msk file or an alpha
# band) and its real value (raw x scale + offset, both parts of a complex cell), with the band's
# unit and a palette's category names beside it.
#
#   make DIR                 writes DIR/<input>.tif (and its .msk or .aux.xml where the input has
#                            one) for every input, DIR/<input>.classify.args, DIR/points.tab (a
#                            point at every cell centre), DIR/region.tab (a region over the whole
#                            raster), DIR/lines.tab (a line along row ROW); prints the inputs' names
#   check DIR INPUT RULE OUT OUT (a raster) against what RULE makes of INPUT:
#       nearest              a nearest-cell rule on a grid of its own: each output cell holds an
#                            input cell its centre touches; metadata as for keep
#       keep                 every cell where it lies (the input cell that holds the output cell's
#                            centre), raw value, scale, offset, unit and category names as
#                            gdal_translate writes them into an empty folder
#       min3, max3           numpy's minimum / maximum of the valid real values of the 3 x 3
#                            window, with gdal_translate's metadata
#       pairmin, pairmax     numpy's minimum / maximum of the real values of INPUT and its partner
#                            DIR/<input>_other.tif (PAIRED) at each cell, with gdal_translate's
#                            metadata
#       values               every cell's real value where it lies, whatever the output's type
#                            and metadata (a weighted window of one weight, a text grid)
#       warp:ALG:CELL        gdalwarp -r ALG -tr CELL CELL of the input's stored values with GDAL's
#                            mask as the source mask (a copy in 64-bit reals or complex pairs),
#                            taken to real values by the input's scale and offset:
#                            validity equal, values within half a raw step of rounding; metadata
#                            of the input
#       calc2                calc a*2 into its default Float32: numpy's 2 x real, a finite value
#                            Float32 cannot hold brought to its nearest end, an infinite one empty
#       classify             1 below the split of DIR/<input>.classify.args, 2 from it
#       slope, aspect        gdaldem slope / aspect (Horn) of numpy's real values in 64-bit reals
#   report DIR INPUT WHAT FILE  what a reporter wrote against numpy's real values:
#       xsection             the samples printed along row ROW
#       points               the column a point inspection added ("%.4f" of the real value)
#       exporttab            the value column of an exported table
#       lines                the minimum, maximum, start and end a line inspection wrote for the
#                            line of DIR/lines.tab (along row ROW to column LINE_END)
#       polygon              the minimum, maximum and mean a polygon inspection wrote for the
#                            region over the whole raster (DIR/region.tab)
#       valuebreaks          the printed ranges: COUNT of equal width from the real minimum to the
#                            real maximum
#       volume               the printed volume above the plane PLANE: sum of (real - PLANE) x 100
#                            over the valid cells above it
#   refusal DIR INPUT OPERATION  the result code with which OPERATION must refuse INPUT, where numpy
#                            shows it cannot hold the values; nothing where no refusal is due:
#       valuebreaks          its bounds travel in single precision (the interface's arrays): real
#                            values beyond that range need a bound no float holds, a bound the
#                            operation cannot honour (20001)
#
# Prints one line per disagreement (at most LIMIT, then a count), nothing when all agree. Outputs
# and inputs are read from the file alone (GDAL_PAM_ENABLED=NO), except category names, which a
# GeoTIFF keeps only in its .aux.xml. Signed bytes are GDAL's Byte with PIXELTYPE=SIGNEDBYTE (this
# GDAL has no Int8): their bytes are read as int8.
import json
import os
import re
import struct
import sys

os.environ["GDAL_PAM_ENABLED"] = "NO"
import math
import numpy as np
from osgeo import gdal, ogr, osr

# The every-type sweep's reference, for the tables of points it writes.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import every_type_reference as every_type  # noqa: E402

gdal.UseExceptions()
np.seterr(all="ignore")  # a sum past the largest double is inf, as the rules below expect
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")

COLS, ROWS = 8, 8
X0, YTOP, CELL = 500000.0, 4000080.0, 10.0
ROW = 3  # the row the cross-section and the inspected line run along
LINE_END = COLS - 2  # the inspected line ends at this column's centre
EPSG = 32633
LIMIT = 6
PLANE = 0.0
BREAKS = 4
PROBLEMS = []


def report(text):
    PROBLEMS.append(text)


F32MAX = float(np.finfo(np.float32).max)

# Every GDAL type, each with a scale, an offset and a unit, and the values that show how a rule
# treats the type: negative signed bytes, the ends of the narrow types, both parts of complex cells,
# the large reals. The 64-bit integers stay within 2^31 here: their values past 2^53 are the
# every-type sweep's.
TYPES = {
    # name: (GDAL type, numpy type, creation options, special raw values)
    "Byte": (gdal.GDT_Byte, np.uint8, [], [0, 255, 254, 1]),
    "SignedByte": (gdal.GDT_Byte, np.int8, ["PIXELTYPE=SIGNEDBYTE"], [0, 1, 50, -2, -128, 127, -1]),
    "Int16": (gdal.GDT_Int16, np.int16, [], [-32768, 32767, -2, 100]),
    "UInt16": (gdal.GDT_UInt16, np.uint16, [], [0, 65535, 65534, 1]),
    "Int32": (gdal.GDT_Int32, np.int32, [], [-2**31, 2**31 - 1, -2]),
    "UInt32": (gdal.GDT_UInt32, np.uint32, [], [0, 2**32 - 1, 4000000000]),
    "Int64": (gdal.GDT_Int64, np.int64, [], [-2**31 * 3, 2**31 * 3 + 1, -2]),
    "UInt64": (gdal.GDT_UInt64, np.uint64, [], [0, 2**40 + 1, 2**32 * 3]),
    "Float32": (gdal.GDT_Float32, np.float32, [], [2e38, -3.4e38, 0.1, -1.5e-45, 4321.25]),
    "Float64": (gdal.GDT_Float64, np.float64, [], [1e300, -1e300, 0.1, 5e-324, 4.9e-17]),
    "CInt16": (gdal.GDT_CInt16, np.complex64, [], [1 + 2j, 3 + 4j, -32768 + 32767j, -2 - 1j]),
    "CInt32": (gdal.GDT_CInt32, np.complex128, [], [1 + 2j, 3 + 4j, -2**31 + (2**31 - 1) * 1j, -2 - 1j]),
    "CFloat32": (gdal.GDT_CFloat32, np.complex64, [], [1 + 2j, 3 + 4j, 2e38 - 2e38j, 0.1 + 0.25j]),
    "CFloat64": (gdal.GDT_CFloat64, np.complex128, [], [1 + 2j, 3 + 4j, 1e300 - 1e300j, 0.1 + 0.25j]),
}
SCALE, OFFSET, UNIT = 0.5, -3.0, "m"
# The DEM of heights in centimetres: cell 100 means -9 m.
DEM = ("Int16", 0.01, -10.0, "m")
# Depths below a datum in quarters of a metre: a negative scale, so that the largest cell means the
# least value and a rule that picks by order picks the other end of the cells.
DEPTHS = ("Int16", -0.25, 10.0, "m")
# The inputs that also have a partner of the same type, transform and grid with other cells
# (<name>_other.tif): merged, each cell is picked among two values.
PAIRED = ("Dem", "Depths")

# The empty cells: a corner, one on the cross-section's row, two inside, an edge.
EMPTY = [(0, 0), (2, ROW), (4, 5), (7, 7), (5, 4)]


def inputs():
    """name: (type, scale, offset, unit, validity kind). Every type once, the kinds of validity
    taken in turn (complex cells have no nodata in GeoTIFF that GDAL compares both parts of, and
    GDAL makes a mask of an alpha band of bytes or 16-bit words only); the DEM with its nodata;
    complex pairs unscaled; the reals unscaled with the ends the finite rules are about; an RGBA
    image; a palette."""
    out = {}
    kinds = ["nodata", "mask", "msk"]
    for i, t in enumerate(TYPES):
        if t.startswith("C"):
            kind = ["mask", "msk"][i % 2]
        elif t in ("Byte", "UInt16"):
            kind = "alpha"
        else:
            kind = kinds[i % 3]
        out[t] = (t, SCALE, OFFSET, UNIT, kind)
    out["Dem"] = (DEM[0], DEM[1], DEM[2], DEM[3], "nodata")
    out["Depths"] = (DEPTHS[0], DEPTHS[1], DEPTHS[2], DEPTHS[3], "nodata")
    out["CFloat32Plain"] = ("CFloat32", None, None, "", "mask")
    out["Float32Plain"] = ("Float32", None, None, "", "nodata")
    out["Float64Plain"] = ("Float64", None, None, "", "nodata")
    out["Rgba"] = ("Byte", None, None, "", "rgba")
    out["Palette"] = ("Byte", None, None, "", "palette")
    return out


def raw_values(name):
    if name.endswith("_other"):
        # The partner's cells: its input's turned half round, so that each pair of cells differs.
        return raw_values(name[:-len("_other")])[::-1, ::-1].copy()
    t, scale, _, _, kind = inputs()[name]
    gtype, dtype, _, special = TYPES[t]
    i = np.arange(COLS * ROWS)
    # Heights that rise across the grid with some roughness, in every type.
    ordinary = (i % COLS) * 3 + (i // COLS) * 5 + (i * 7) % 4 + 10
    if name == "Dem":
        ordinary = ordinary * 37 + 100  # centimetres: a slope of a few degrees
    values = ordinary.astype(dtype)
    if kind == "palette":
        values = (i % 3).astype(dtype)
    elif kind != "rgba":
        # The type's telling values in the two top rows, where the cross-section does not run:
        # the first four in one block of 20 m (an average takes them together), the others along
        # the top row.
        for k, v in enumerate(special):
            at = [2, 3, COLS + 2, COLS + 3][k] if k < 4 else k
            values[at] = np.array(v).astype(dtype) if not isinstance(v, complex) else dtype(v)
    if name == "Float32Plain":
        values[:] = np.float32(2e38)
        values[1::2] = np.float32(-3.4e38)
    if name == "Float64Plain":
        values[:] = 1.7e308
        values[1::2] = 1e300
    return values.reshape(ROWS, COLS)


def validity(name=""):
    valid = np.ones((ROWS, COLS), dtype=bool)
    for c, r in EMPTY:
        valid[r, c] = False
    # A partner's cells turned half round: where one of a pair is empty the other mostly is not.
    return valid[::-1, ::-1].copy() if name.endswith("_other") else valid


def opaque():
    """The cells of the RGBA image whose alpha is not 0: all but two, in two 20 m blocks."""
    valid = np.ones((ROWS, COLS), dtype=bool)
    valid[1, 1] = valid[1, 2] = False
    return valid


srs = every_type.srs


def tif_driver():
    """The raster driver that creates ".tif" files, found by its extension."""
    for i in range(gdal.GetDriverCount()):
        d = gdal.GetDriver(i)
        if "tif" in (d.GetMetadataItem(gdal.DMD_EXTENSIONS) or "").split() and d.GetMetadataItem(
                gdal.DCAP_CREATE) == "YES":
            return d
    raise RuntimeError("no driver writes .tif")


def create(path, bands, gtype, options=()):
    """A GeoTIFF on the sweep's grid."""
    ds = tif_driver().Create(path, COLS, ROWS, bands, gtype, list(options))
    ds.SetGeoTransform((X0, CELL, 0, YTOP, 0, -CELL))
    ds.SetSpatialRef(srs())
    return ds


NODATA = {np.uint8: 7, np.int8: 7, np.float32: -9999.0, np.float64: float("nan")}


def write_input(folder, name):
    t, scale, offset, unit, kind = inputs()[name.replace("_other", "")]
    gtype, dtype, options, _ = TYPES[t]
    values = raw_values(name)
    valid = validity(name)
    path = os.path.join(folder, name + ".tif")
    bands = {"alpha": 2, "rgba": 4}.get(kind, 1)
    options = list(options) + (["ALPHA=YES"] if kind in ("alpha", "rgba") else [])
    if kind == "rgba":
        options += ["PHOTOMETRIC=RGB"]
    gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES" if kind == "mask" else "NO")
    gdal.SetConfigOption("GDAL_PAM_ENABLED", "YES" if kind == "palette" else "NO")
    ds = create(path, bands, gtype, options)
    band = ds.GetRasterBand(1)
    if kind == "nodata":
        nodata = NODATA.get(dtype, 7)
        values = values.copy()
        values[~valid] = nodata
        band.SetNoDataValue(nodata)
    band.WriteArray(values.view(np.uint8) if dtype == np.int8 else values)
    if scale is not None:
        band.SetScale(scale)
        band.SetOffset(offset)
    if unit:
        band.SetUnitType(unit)
    if kind in ("mask", "msk"):
        ds.CreateMaskBand(gdal.GMF_PER_DATASET)
        band.GetMaskBand().WriteArray(valid.astype(np.uint8) * 255)
    if kind == "alpha":
        ds.GetRasterBand(2).WriteArray(valid.astype(np.uint16) * (65535 if dtype == np.uint16 else 255))
    if kind == "rgba":
        # Colours that differ by band; the two transparent cells hold 200 in every colour.
        for b in range(3):
            colour = (values.astype(np.int64) * (b + 1) * 3 % 200).astype(np.uint8)
            colour[~opaque()] = 200
            ds.GetRasterBand(b + 1).WriteArray(colour)
        ds.GetRasterBand(4).WriteArray(opaque().astype(np.uint8) * 255)
    if kind == "palette":
        table = gdal.ColorTable()
        for k, rgb in enumerate([(0, 90, 200), (30, 140, 40), (200, 60, 60)]):
            table.SetColorEntry(k, rgb + (255,))
        band.SetColorTable(table)
        band.SetCategoryNames(["water", "forest", "town"])
        band.SetNoDataValue(7)
        v = values.copy()
        v[~valid] = 7
        band.WriteArray(v)
    ds = None
    gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", None)
    gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")
    return path


def read(path, bands=None):
    """(raw values of band 1 (or of `bands`), validity from band 1's mask, metadata) as GDAL
    reads them from the file alone; category names with the file's .aux.xml."""
    ds = gdal.Open(path)
    b = ds.GetRasterBand(1)
    # GDAL's numpy reading takes complex integers through single-precision pairs.
    values = b.ReadAsArray(buf_type=gdal.GDT_CFloat64) if gdal.DataTypeIsComplex(b.DataType) else b.ReadAsArray()
    if b.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE") == "SIGNEDBYTE":
        values = values.view(np.int8)
    valid = b.GetMaskBand().ReadAsArray() != 0
    colours = [ds.GetRasterBand(k + 1).ReadAsArray() for k in range(ds.RasterCount)
               if ds.GetRasterBand(k + 1).GetColorInterpretation() in (gdal.GCI_RedBand, gdal.GCI_GreenBand,
                                                                        gdal.GCI_BlueBand)]
    meta = {"scale": b.GetScale(), "offset": b.GetOffset(), "unit": b.GetUnitType() or ""}
    gt = ds.GetGeoTransform()
    ds = None
    gdal.SetConfigOption("GDAL_PAM_ENABLED", "YES")
    with_side = gdal.Open(path)
    meta["categories"] = list(with_side.GetRasterBand(1).GetCategoryNames() or [])
    with_side = None
    gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")
    for k in ("scale", "offset"):
        meta[k] = meta[k] if meta[k] is not None else (1.0 if k == "scale" else 0.0)
    return values, valid, meta, gt, colours


def real(values, meta):
    v = values.astype(np.complex128 if values.dtype.kind == "c" else np.float64)
    return v * meta["scale"] + meta["offset"]


def input_path(folder, name):
    return os.path.join(folder, name + ".tif")


def translated_meta(folder, name):
    """The metadata gdal_translate writes into an empty folder."""
    out = os.path.join(folder, "translated", name)
    os.makedirs(out, exist_ok=True)
    target = os.path.join(out, name + ".tif")
    if not os.path.exists(target):
        gdal.SetConfigOption("GDAL_PAM_ENABLED", "YES")
        gdal.Translate(target, input_path(folder, name))
        gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")
    return read(target)[2]


def real_copy(folder, name, raw=False):
    """numpy's real values of the input in 64-bit reals (complex pairs), GDAL's mask as a
    per-dataset mask of its own: what gdalwarp and gdaldem take. With `raw`, the stored values
    themselves in that form (scale 1, offset 0)."""
    out = os.path.join(folder, "raw" if raw else "real", name + ".tif")
    if os.path.exists(out):
        return out
    os.makedirs(os.path.dirname(out), exist_ok=True)
    values, valid, meta, _, colours = read(input_path(folder, name))
    plain = {"scale": 1.0, "offset": 0.0}
    layers = [real(c, plain) for c in colours] if colours else [real(values, plain if raw else meta)]
    complex_ = layers[0].dtype.kind == "c"
    gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES")
    ds = create(out, len(layers), gdal.GDT_CFloat64 if complex_ else gdal.GDT_Float64)
    for k, layer in enumerate(layers):
        ds.GetRasterBand(k + 1).WriteArray(layer)
    ds.CreateMaskBand(gdal.GMF_PER_DATASET)
    ds.GetRasterBand(1).GetMaskBand().WriteArray(valid.astype(np.uint8) * 255)
    ds = None
    gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", None)
    return out


def make(folder):
    every_type.write_points(os.path.join(folder, "points.tab"), COLS, ROWS, X0, YTOP)
    every_type.write_line(os.path.join(folder, "lines.tab"), ROW, LINE_END, X0, YTOP)
    write_region(os.path.join(folder, "region.tab"))
    for name in PAIRED:
        write_input(folder, name + "_other")
    for name in inputs():
        path = write_input(folder, name)
        values, valid, meta, _, _ = read(path)
        # What GDAL reads is what was meant (else the fixture, not the engine, is at fault).
        assert np.array_equal(valid, validity() if inputs()[name][4] != "rgba" else opaque()), name
        made = raw_values(name)
        if inputs()[name][4] not in ("rgba", "palette"):
            assert np.array_equal(values[valid], made[valid]), name
        t, scale, offset, unit, _ = inputs()[name]
        assert meta["unit"] == unit and (scale is None or (meta["scale"], meta["offset"]) == (scale, offset)), name
        # Two classes split halfway between two distinct real values of the middle of the range.
        r = np.unique(np.real(real(values, meta))[valid & np.isfinite(np.real(real(values, meta)))])
        m = len(r) // 2
        split = (r[m - 1] + r[m]) / 2
        # classify's ranges travel in single precision: a split it holds exactly, still between the
        # two values, so that the cells, compared as what they mean, are put by the split itself.
        held = float(np.float32(split))
        if r[m - 1] < held <= r[m]:
            split = held
        with open(os.path.join(folder, name + ".classify.args"), "w") as f:
            f.write("--range=-1e308:%r:1\n--other=2\n" % float(split))
        print(name)


def write_region(path):
    """One region over the whole raster: every cell's centre lies inside it."""
    ds = every_type.tab_driver().CreateDataSource(path)
    layer = ds.CreateLayer("region", srs(), ogr.wkbPolygon)
    layer.CreateField(ogr.FieldDefn("id", ogr.OFTInteger))
    f = ogr.Feature(layer.GetLayerDefn())
    f.SetField("id", 1)
    x1, y0 = X0 + COLS * CELL, YTOP - ROWS * CELL
    f.SetGeometry(ogr.CreateGeometryFromWkt("POLYGON ((%r %r, %r %r, %r %r, %r %r, %r %r))" % (
        X0, y0, x1, y0, x1, YTOP, X0, YTOP, X0, y0)))
    layer.CreateFeature(f)
    ds = None


def window(values, valid, reduce):
    out = np.zeros_like(values)
    ok = np.zeros_like(valid)
    for r in range(ROWS):
        for c in range(COLS):
            w = values[max(0, r - 1):r + 2, max(0, c - 1):c + 2][valid[max(0, r - 1):r + 2, max(0, c - 1):c + 2]]
            if w.size:
                out[r, c] = reduce(w)
                ok[r, c] = True
    return out, ok


def text(v):
    return repr(complex(v)) if isinstance(v, (complex, np.complexfloating)) else repr(float(v))


def same(got, want, tolerance):
    if np.isnan(got) and np.isnan(want):
        return True
    return got == want or abs(got - want) <= tolerance


def compare(label, out_path, want, want_valid, want_meta, tolerance, judged=None):
    """Every output cell against the want cell that holds its centre; every valid want cell must be
    covered. `tolerance(want)` is the difference allowed (None: the rounding of the output's own
    type); cells outside `judged` are not judged."""
    try:
        values, valid, meta, gt, colours = read(out_path)
    except Exception as e:  # noqa: BLE001 - any failure to open is the finding
        report("%s: GDAL does not read the output: %s" % (label, e))
        return
    if want_meta is not None:
        for k in ("scale", "offset", "unit", "categories"):
            if meta[k] != want_meta[k]:
                report("%s: %s %r, gdal_translate writes %r" % (label, k, meta[k], want_meta[k]))
    layers = colours if want.ndim == 3 else [values]
    wants = list(want) if want.ndim == 3 else [want]
    if want.ndim == 3 and len(colours) != len(wants):
        report("%s: %d colour bands, expected %d" % (label, len(colours), len(wants)))
        return
    if tolerance is None:
        tolerance = single if values.dtype in (np.float32, np.complex64) else exact
    h, w = wants[0].shape
    cell_x, cell_y = (CELL * COLS / w, CELL * ROWS / h)
    covered = np.zeros((h, w), dtype=bool)
    for b, (got_values, want_values) in enumerate(zip(layers, wants)):
        got_real = real(got_values, meta) if want.ndim != 3 else got_values.astype(np.float64)
        for r in range(got_values.shape[0]):
            for c in range(got_values.shape[1]):
                x, y = gt[0] + (c + 0.5) * gt[1], gt[3] + (r + 0.5) * gt[5]
                ic, ir = int(np.floor((x - X0) / cell_x)), int(np.floor((YTOP - y) / cell_y))
                inside = 0 <= ic < w and 0 <= ir < h
                ok = inside and want_valid[ir, ic]
                where = "band %d cell (%d,%d)" % (b + 1, ic, ir) if want.ndim == 3 else "cell (%d,%d)" % (ic, ir)
                if inside:
                    covered[ir, ic] = True
                    if judged is not None and not judged[ir, ic]:
                        continue
                if not ok and valid[r, c]:
                    report("%s %s: expected empty, got %s" % (label, where, text(got_real[r, c])))
                elif ok and not valid[r, c]:
                    report("%s %s: expected %s, got empty" % (label, where, text(want_values[ir, ic])))
                elif ok:
                    g, e = got_real[r, c], want_values[ir, ic]
                    if np.iscomplexobj(e) and not np.iscomplexobj(g):
                        report("%s %s: expected %s, got %s (the imaginary part lost)" % (label, where, text(e), text(g)))
                    elif not (same(np.real(g), np.real(e), tolerance(np.real(e)))
                              and same(np.imag(g), np.imag(e), tolerance(np.imag(e)))):
                        report("%s %s: expected %s, got %s" % (label, where, text(e), text(g)))
    for r, c in zip(*np.nonzero(want_valid & ~covered)):
        report("%s cell (%d,%d): expected %s, not in the output" % (label, c, r, text(wants[0][r, c])))


def nearest(label, out_path, want, want_valid, want_meta):
    """A nearest-cell rule on a grid of its own choosing: an output cell whose centre lies on the
    edges of input cells may take any of them. Each valid output cell holds the value of a valid
    input cell its centre touches; an empty one touches an empty cell or lies off the input."""
    try:
        values, valid, meta, gt, colours = read(out_path)
    except Exception as e:  # noqa: BLE001 - any failure to open is the finding
        report("GDAL does not read the output: %s" % e)
        return
    for k in ("scale", "offset", "unit", "categories"):
        if meta[k] != want_meta[k]:
            report("%s %r, gdal_translate writes %r" % (k, meta[k], want_meta[k]))
    layers = colours if want.ndim == 3 else [values]
    wants = list(want) if want.ndim == 3 else [want]
    for b, (got_values, want_values) in enumerate(zip(layers, wants)):
        got_real = real(got_values, meta) if want.ndim != 3 else got_values.astype(np.float64)
        for r in range(got_values.shape[0]):
            for c in range(got_values.shape[1]):
                fx = (gt[0] + (c + 0.5) * gt[1] - X0) / CELL
                fy = (YTOP - (gt[3] + (r + 0.5) * gt[5])) / CELL
                # On an edge, the cells either side of it.
                xs = [int(fx) - 1, int(fx)] if fx == np.floor(fx) else [int(np.floor(fx))]
                ys = [int(fy) - 1, int(fy)] if fy == np.floor(fy) else [int(np.floor(fy))]
                near = [(iy, ix) for iy in ys for ix in xs]
                inside = [(iy, ix) for iy, ix in near if 0 <= iy < ROWS and 0 <= ix < COLS]
                where = "cell (%d,%d) of the output" % (c, r) + (" band %d" % (b + 1) if want.ndim == 3 else "")
                if valid[r, c]:
                    ok = [want_values[iy, ix] for iy, ix in inside if want_valid[iy, ix]]
                    if not any(got_real[r, c] == v for v in ok):
                        report("%s: got %s, expected %s" % (where, text(got_real[r, c]), " or ".join(
                            text(v) for v in ok) if ok else "empty"))
                elif len(inside) == len(near) and all(want_valid[iy, ix] for iy, ix in inside):
                    report("%s: expected %s, got empty" % (where, " or ".join(
                        text(want_values[iy, ix]) for iy, ix in inside)))


def exact(_):
    return 0.0


def single(v):
    """A Float32 output: within its rounding of the value."""
    return abs(float(v)) * 2.0 ** -23 if np.isfinite(v) else 0.0


def check(folder, name, rule, out_path):
    values, valid, meta, _, colours = read(input_path(folder, name))
    label = " "
    kept = translated_meta(folder, name)
    reals = real(values, meta)
    if rule in ("keep", "values"):
        want = np.array([c.astype(np.float64) for c in colours]) if colours else reals
        compare(label, out_path, want, valid, kept if rule == "keep" else None, exact if rule == "keep" else None)
    elif rule == "nearest":
        want = np.array([c.astype(np.float64) for c in colours]) if colours else reals
        nearest(label, out_path, want, valid, kept)
    elif rule in ("min3", "max3"):
        order = np.min if rule == "min3" else np.max
        want, ok = window(reals, valid, order)
        compare(label, out_path, want, ok, kept, exact)
    elif rule in ("pairmin", "pairmax"):
        # The input and its partner merged: numpy's least (greatest) real value of the two where
        # both have one, else the one there is.
        values2, valid2, meta2, _, _ = read(input_path(folder, name + "_other"))
        others = real(values2, meta2)
        both = np.where(valid, reals, others), np.where(valid2, others, reals)
        want = (np.minimum if rule == "pairmin" else np.maximum)(*both)
        compare(label, out_path, want, valid | valid2, kept, exact)
    elif rule.startswith("warp:"):
        _, alg, cell = rule.split(":")
        reference = os.path.join(folder, "warped", "%s.%s.%s.tif" % (name, alg, cell))
        if not os.path.exists(reference):
            os.makedirs(os.path.dirname(reference), exist_ok=True)
            gdal.Warp(reference, real_copy(folder, name, raw=True), xRes=float(cell), yRes=float(cell),
                      resampleAlg=alg, dstAlpha=True)
        ds = gdal.Open(reference)
        layers = [ds.GetRasterBand(k + 1).ReadAsArray() for k in range(ds.RasterCount - 1)]
        want_valid = ds.GetRasterBand(ds.RasterCount).ReadAsArray() != 0
        ds = None
        # gdalwarp warps the stored values and the output keeps the scale and offset, as a warp of
        # the file itself does: the real values follow from the warped raw ones (warping the real
        # values instead loses the offset beside cells of 1e300 in 64-bit reals).
        want = np.array(layers) if colours else real(layers[0], meta)
        step = abs(meta["scale"]) if values.dtype.kind in "iu" else 0.0
        # An integer output holds the average rounded to a whole raw step, which way it rounds
        # being the writer's choice.
        compare(label, out_path, want, want_valid, kept,
                (lambda v: step) if values.dtype.kind in "iu" else
                (single if values.dtype in (np.float32, np.complex64) else (lambda v: abs(v) * 1e-12)))
    elif rule == "calc2":
        with np.errstate(over="ignore"):
            doubled = np.real(reals) * 2
        # A result numpy computes as an infinity (1.7e308 x 2 in 64-bit reals) is no value; a
        # finite one past Float32 takes its nearest end.
        want = np.clip(doubled, -F32MAX, F32MAX).astype(np.float32).astype(np.float64)
        compare(label, out_path, want, valid & np.isfinite(doubled), None, single)
    elif rule == "classify":
        split = float(open(os.path.join(folder, name + ".classify.args")).read().split(":")[1].split()[0])
        want = np.where(np.real(reals) < split, 1.0, 2.0)
        compare(label, out_path, want, valid, None, exact)
    elif rule in ("slope", "aspect"):
        reference = os.path.join(folder, rule, name + ".tif")
        if not os.path.exists(reference):
            os.makedirs(os.path.dirname(reference), exist_ok=True)
            copy = os.path.join(folder, rule, name + ".heights.tif")
            # gdaldem takes nodata, not masks: a value the heights do not hold marks the empty cells.
            heights = np.where(valid, np.real(reals), -77777.5)
            ds = create(copy, 1, gdal.GDT_Float64)
            ds.GetRasterBand(1).WriteArray(heights)
            ds.GetRasterBand(1).SetNoDataValue(-77777.5)
            ds = None
            gdal.DEMProcessing(reference, copy, rule, alg="Horn")
        ds = gdal.Open(reference)
        b = ds.GetRasterBand(1)
        want, want_valid = b.ReadAsArray().astype(np.float64), b.GetMaskBand().ReadAsArray() != 0
        ds = None
        # The type's ends sit in the two top rows: the rows whose windows reach them are not
        # judged, since gdaldem's windows of single-precision heights do not hold them.
        judged = np.ones_like(want_valid)
        judged[:3, :] = False
        compare(label, out_path, want, want_valid & judged, None, lambda v: 1e-3, judged)
    else:
        raise SystemExit("unknown rule " + rule)


def cell_of(x, y):
    return int(round((x - X0) / CELL - 0.5)), int(round((YTOP - y) / CELL - 0.5))


NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|[-+]?inf|nan"


def number(text_):
    """A real printed as a number, or a complex value printed as its two parts ("1+i2", "(1,2)",
    "1+2j"); None for anything else."""
    try:
        return float(text_)
    except ValueError:
        parts = re.findall(NUMBER, text_)
        return complex(float(parts[0]), float(parts[1])) if len(parts) == 2 else None


def close(got, want):
    if got is None:
        return False
    if isinstance(got, complex) or isinstance(want, (complex, np.complexfloating)):
        got, want = complex(got), complex(want)
        return close(got.real, want.real) and close(got.imag, want.imag)
    return got == want or abs(got - want) <= max(abs(want), 1.0) * 1e-6


def report_check(folder, name, what, path):
    values, valid, meta, _, _ = read(input_path(folder, name))
    # A reporter that runs on complex cells reports both parts.
    reals = real(values, meta)
    label = " "
    if what == "xsection":
        lines = [l.split() for l in open(path, errors="replace").read().splitlines()]
        rows = [l for l in lines if len(l) == 7 and l[6] in ("0", "1", "2")]
        if len(rows) != COLS:
            report("%s: %d samples printed, not %d" % (label, len(rows), COLS))
            return
        for c, row in enumerate(rows):
            if valid[ROW, c] != (row[6] == "0"):
                report("%s cell (%d,%d): status %s, the cell is %s" % (
                    label, c, ROW, row[6], "valid" if valid[ROW, c] else "empty"))
            elif valid[ROW, c] and not close(number(row[4]), reals[ROW, c]):
                report("%s cell (%d,%d): expected %r, got %s" % (label, c, ROW, reals[ROW, c], row[4]))
    elif what in ("points", "exporttab"):
        ds = ogr.Open(path)
        if ds is None:
            report("%s: %s not read" % (label, path))
            return
        layer = ds.GetLayer(0)
        defn = layer.GetLayerDefn()
        if what == "points":
            column = defn.GetFieldCount() - 1
        else:
            column = next((i for i in range(defn.GetFieldCount())
                           if defn.GetFieldDefn(i).GetName().lower() not in ("xloc", "yloc", "colour", "color")), None)
        seen = np.zeros_like(valid)
        for f in layer:
            if what == "points":
                r, c = divmod(f.GetFieldAsInteger("id"), COLS)
            else:
                g = f.GetGeometryRef()
                c, r = cell_of(g.GetX(), g.GetY())
                if not (0 <= c < COLS and 0 <= r < ROWS):
                    report("%s: a row off the raster" % label)
                    continue
            seen[r, c] = True
            got = f.GetFieldAsString(column).strip()
            if not valid[r, c]:
                if what == "exporttab" or got != "Null":
                    report("%s cell (%d,%d): expected %s, got %s" % (
                        label, c, r, "Null" if what == "points" else "no row", got))
            elif not (close(number(got), reals[r, c])
                      or (what == "points" and not np.iscomplexobj(reals) and got == "%.4f" % reals[r, c])):
                report("%s cell (%d,%d): expected %r, got %s" % (label, c, r, reals[r, c], got))
        if what == "exporttab":
            for r, c in zip(*np.nonzero(valid & ~seen)):
                report("%s cell (%d,%d): expected %r, got no row" % (label, c, r, reals[r, c]))
    elif what in ("polygon", "lines"):
        if what == "polygon":
            cells = reals[valid]
            # fsum: numpy's pairwise mean loses the small cells summed between +-5e299.
            want = {"_min": cells.min(), "_max": cells.max(), "_mean": math.fsum(cells) / len(cells)}
        else:
            row, ok = reals[ROW, :LINE_END + 1], valid[ROW, :LINE_END + 1]
            assert ok[0] and ok[-1]
            want = {"_min": row[ok].min(), "_max": row[ok].max(), "_startval": row[0], "_endval": row[-1]}
        # The statistics of the one region or line, in the columns whose names end in them.
        ds = ogr.Open(path)
        f = ds.GetLayer(0).GetNextFeature() if ds is not None else None
        if f is None:
            report("%s: %s not read" % (label, path))
            return
        defn = f.GetDefnRef()
        for ending, v in want.items():
            column = next((i for i in range(defn.GetFieldCount())
                           if defn.GetFieldDefn(i).GetName().lower().endswith(ending)), None)
            if column is None:
                report("%s: no column ending in %s" % (label, ending))
            elif not close(number(f.GetFieldAsString(column)), v):
                report("%s %s: expected %r, got %s" % (label, ending[1:], v, f.GetFieldAsString(column)))
    elif what == "valuebreaks":
        lo, hi = reals[valid].min(), reals[valid].max()
        want = [(lo + (hi - lo) / BREAKS * k, lo + (hi - lo) / BREAKS * (k + 1)) for k in range(BREAKS)]
        got = [[number(w) for w in l.replace(",", " ").split()] for l in open(path).read().splitlines()]
        got = [g for g in got if len(g) == 2 and None not in g]
        # The breaks travel in single precision, from a minimum and a maximum in it: within a few
        # of its steps at the larger end.
        step = 4 * float(np.spacing(np.float32(max(abs(lo), abs(hi)))))
        near = lambda a, b: close(a, b) or abs(a - b) <= step
        if len(got) != BREAKS or not all(near(g[0], w[0]) and near(g[1], w[1]) for g, w in zip(got, want)):
            report("%s: expected ranges %s, got %s" % (label, want, got))
    elif what == "volume":
        above = reals[valid] - PLANE
        want = float(np.sum(above[above > 0]) * CELL * CELL)
        numbers = [number(w) for w in re.findall(r"-?[0-9][0-9.eE+-]*", open(path).read())]
        if not any(close(n, want) for n in numbers if n is not None):
            report("%s: expected the volume %r, got: %s" % (label, want, open(path).read().strip()))
    else:
        raise SystemExit("unknown report " + what)


# The code of a refusal for a bound the operation cannot honour.
BOUND_REFUSED = 20001


def refusal(folder, name, operation):
    values, valid, meta, _, _ = read(input_path(folder, name))
    reals = real(values, meta)[valid]
    if operation == "valuebreaks" and reals.dtype.kind != "c" and np.abs(reals).max() > F32MAX:
        print(BOUND_REFUSED)


def main(argv):
    if argv[0] == "make":
        make(argv[1])
        return
    if argv[0] == "refusal":
        refusal(argv[1], argv[2], argv[3])
        return
    if argv[0] == "check":
        check(argv[1], argv[2], argv[3], argv[4])
    elif argv[0] == "report":
        report_check(argv[1], argv[2], argv[3], argv[4])
    else:
        raise SystemExit("unknown request " + argv[0])
    for line in PROBLEMS[:LIMIT]:
        print("  " + line.lstrip(" :"))
    if len(PROBLEMS) > LIMIT:
        print("... and %d more" % (len(PROBLEMS) - LIMIT))
    PROBLEMS.clear()


if __name__ == "__main__":
    main(sys.argv[1:])
