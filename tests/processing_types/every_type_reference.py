# What numpy and GDAL make of the inputs of the every-type sweep, with none of the engine's rules.
#
#   make DIR                writes DIR/<type>.tif for every type, DIR/points.tab (a point at every
#                           cell centre), and DIR/<type>.<operation>.expect: every cell's validity
#                           (one byte each) then its value (8 bytes each, little-endian: int64 for
#                           the signed integer types, uint64 for the unsigned ones, float64 for the
#                           reals), after the grid's columns and rows (two int32); the options
#                           of the classify request in DIR/<type>.classify.args; and
#                           DIR/one_<real type>.tif, a raster of one cell; prints the type names
#   xsection DIR TYPE FILE  FILE holds what xsection printed along row kRow: each sample's value
#                           against numpy's digits; prints one line per disagreement
#   exporttab DIR TYPE TAB  the rows of an exported table against the input's valid cells
#   lines DIR TYPE TAB      the minimum, maximum, start and end a line inspection wrote for the line
#                           of DIR/lines.tab
#   points DIR TYPE TAB     the column a point inspection added against every cell ("%.4f" of a
#                           real, an integer's digits)
#
# The input is read from the file alone (GDAL_PAM_ENABLED=NO). Signed bytes are GDAL's Byte with
# PIXELTYPE=SIGNEDBYTE (this GDAL has no Int8): their bytes are read as int8.
import os
import struct
import sys

os.environ["GDAL_PAM_ENABLED"] = "NO"
import numpy as np
from osgeo import gdal, ogr, osr

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")

COLS, ROWS = 12, 8
X0, YTOP, CELL = 500000.0, 4000080.0, 10.0
ROW = 3  # the row the cross-section and the inspected line run along
LINE_END = 10  # the inspected line ends at this column's centre
EPSG = 32633
LIMIT = 6  # disagreements shown per check
PROBLEMS = []  # what a check found, one line each


def report(text):
    PROBLEMS.append(text)

I64 = np.iinfo(np.int64)
U64 = np.iinfo(np.uint64)
P53 = 2**53


def spec(name):
    """dtype, GDAL type, creation options, nodata, interesting values."""
    if name == "Byte":
        return np.uint8, gdal.GDT_Byte, [], 7, [0, 255, 1, 254, 128]
    if name == "SignedByte":
        return np.int8, gdal.GDT_Byte, ["PIXELTYPE=SIGNEDBYTE"], 7, [-128, 127, -1, -127, 126, 0]
    if name == "Int16":
        return np.int16, gdal.GDT_Int16, [], 7, [-32768, 32767, -32767, 32766, -1, 0]
    if name == "UInt16":
        return np.uint16, gdal.GDT_UInt16, [], 7, [0, 65535, 65534, 1, 32768]
    if name == "Int32":
        return np.int32, gdal.GDT_Int32, [], 7, [-2**31, 2**31 - 1, -2**31 + 1, -2147483000, 2**31 - 2, -1]
    if name == "UInt32":
        return np.uint32, gdal.GDT_UInt32, [], 7, [0, 2**32 - 1, 2**32 - 2, 4294966000, 1]
    # The types' usual marks as nodata, with valid cells near them.
    if name == "Int32NodataLowest":
        return np.int32, gdal.GDT_Int32, [], -2**31, [-2147483000, -2**31 + 1, 2**31 - 1, -1]
    if name == "UInt32NodataHighest":
        return np.uint32, gdal.GDT_UInt32, [], 2**32 - 1, [4294966000, 2**32 - 2, 0, 1]
    if name == "Int64":
        return np.int64, gdal.GDT_Int64, [], 7, [
            I64.min, I64.max, I64.min + 1, I64.max - 1, P53, P53 + 1, -(P53 + 1), 2**62 + 1, -1, 0]
    if name == "UInt64":
        return np.uint64, gdal.GDT_UInt64, [], 7, [
            0, U64.max, U64.max - 1, P53, P53 + 1, 2**63, 2**63 + 1, 18446744073709549568, 1]
    if name == "Float32":
        f = np.finfo(np.float32)
        return np.float32, gdal.GDT_Float32, [], -9999.0, [
            float(f.min), float(f.max), float(f.tiny), float(np.float32(1e-45)), -float(np.float32(1e-45)),
            -9998.75, 4321.5, float(np.float32(1e-20)), -2e32, 2e32]
    if name == "Float64":
        f = np.finfo(np.float64)
        return np.float64, gdal.GDT_Float64, [], float("nan"), [
            float(f.min), float(f.max), float(f.tiny), 5e-324, -5e-324, float(P53 + 2), -1e300, 1e-17,
            0.1, 4.9e-17]
    raise ValueError(name)


TYPES = ["Byte", "SignedByte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float32", "Float64",
         "Int32NodataLowest", "UInt32NodataHighest"]
# The empty cells: a corner, cells among the extremes of the cross-section's row, an edge.
EMPTY = [(0, 0), (5, ROW), (2, 2), (11, 7), (7, 4)]


def cells(name):
    """The input's values and validity (numpy arrays, row 0 northern)."""
    dtype, _, _, nodata, special = spec(name)
    ordinary = np.arange(COLS * ROWS, dtype=np.int64) % 50 + 10  # 10..59: in every type
    values = ordinary.astype(dtype)
    # Every interesting value several times: on the cross-section's row, and spread elsewhere.
    for k, v in enumerate(special):
        for i in (ROW * COLS + k, (k * 7 + 13) % (COLS * ROWS), (k * 11 + 50) % (COLS * ROWS)):
            if i // COLS != ROW or i == ROW * COLS + k:
                values[i] = dtype(v) if not isinstance(v, float) else np.array(v).astype(dtype)
    values = values.reshape(ROWS, COLS)
    valid = np.ones((ROWS, COLS), dtype=bool)
    for c, r in EMPTY:
        valid[r, c] = False
        values[r, c] = nodata
    # Nothing valid holds the nodata value.
    assert not np.any(valid & (values == np.array(nodata).astype(dtype)))
    return values, valid


def srs():
    s = osr.SpatialReference()
    s.ImportFromEPSG(EPSG)
    return s


def write_input(path, name, values=None):
    dtype, gtype, options, nodata, _ = spec(name)
    if values is None:
        values, _ = cells(name)
    ds = gdal.GetDriverByName("GTiff").Create(path, values.shape[1], values.shape[0], 1, gtype, options)
    ds.SetGeoTransform((X0, CELL, 0, YTOP, 0, -CELL))
    ds.SetSpatialRef(srs())
    band = ds.GetRasterBand(1)
    stored = values.view(np.uint8) if name == "SignedByte" else values
    band.WriteArray(stored)
    band.SetNoDataValue(nodata)
    ds = None


def read_back(path, name):
    """The input as GDAL reads it from the file alone: values and validity."""
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    values = band.ReadAsArray()
    if band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE") == "SIGNEDBYTE":
        values = values.view(np.int8)
    valid = band.GetMaskBand().ReadAsArray() != 0
    return values, valid


def window(values, valid, h, reduce):
    """reduce() over the valid cells of the (2h+1)^2 window of every cell, in the values' own type;
    a cell whose window holds no valid cell is empty."""
    out = np.zeros_like(values)
    ok = np.zeros_like(valid)
    for r in range(ROWS):
        for c in range(COLS):
            r0, r1, c0, c1 = max(0, r - h), min(ROWS, r + h + 1), max(0, c - h), min(COLS, c + h + 1)
            w = values[r0:r1, c0:c1][valid[r0:r1, c0:c1]]
            if w.size:
                out[r, c] = reduce(w)
                ok[r, c] = True
    return out, ok


def write_expect(path, values, valid):
    kind = values.dtype.kind
    wide = {"i": np.int64, "u": np.uint64, "f": np.float64}[kind]
    with open(path, "wb") as f:
        f.write(struct.pack("<ii", values.shape[1], values.shape[0]))
        f.write(valid.astype(np.uint8).tobytes())
        f.write(values.astype(wide).astype(wide().dtype.newbyteorder("<")).tobytes())


def tab_driver():
    """The vector driver that writes ".tab" files, found by its extension."""
    for i in range(ogr.GetDriverCount()):
        d = ogr.GetDriver(i)
        exts = (d.GetMetadataItem(gdal.DMD_EXTENSIONS) or "").lower().split()
        if "tab" in exts and d.GetMetadataItem(gdal.DCAP_CREATE) == "YES":
            return d
    raise RuntimeError("no driver writes .tab")


def write_points(path, cols=COLS, rows=ROWS, x0=X0, ytop=YTOP):
    """A point at the centre of every cell of a grid of CELL, its id the cell's row-major index."""
    ds = tab_driver().CreateDataSource(path)
    layer = ds.CreateLayer("points", srs(), ogr.wkbPoint)
    layer.CreateField(ogr.FieldDefn("id", ogr.OFTInteger))
    for r in range(rows):
        for c in range(cols):
            f = ogr.Feature(layer.GetLayerDefn())
            f.SetField("id", r * cols + c)
            f.SetGeometry(ogr.CreateGeometryFromWkt(
                "POINT (%r %r)" % (x0 + (c + 0.5) * CELL, ytop - (r + 0.5) * CELL)))
            layer.CreateFeature(f)
    ds = None


def write_line(path, row=ROW, end=LINE_END, x0=X0, ytop=YTOP):
    """A line from the centre of cell (0, row) to that of (end, row)."""
    ds = tab_driver().CreateDataSource(path)
    layer = ds.CreateLayer("lines", srs(), ogr.wkbLineString)
    layer.CreateField(ogr.FieldDefn("id", ogr.OFTInteger))
    f = ogr.Feature(layer.GetLayerDefn())
    f.SetField("id", 1)
    y = ytop - (row + 0.5) * CELL
    f.SetGeometry(ogr.CreateGeometryFromWkt(
        "LINESTRING (%r %r, %r %r)" % (x0 + 0.5 * CELL, y, x0 + (end + 0.5) * CELL, y)))
    layer.CreateFeature(f)
    ds = None


def make(folder):
    write_points(os.path.join(folder, "points.tab"))
    write_line(os.path.join(folder, "lines.tab"))
    for name in TYPES:
        path = os.path.join(folder, name + ".tif")
        write_input(path, name)
        values, valid = read_back(path, name)
        made, made_valid = cells(name)
        # What GDAL reads is what was meant (else the fixture, not the engine, is at fault).
        assert np.array_equal(valid, made_valid), name
        assert np.array_equal(values[valid], made[valid]), name
        expect = {"identity": (values, valid)}
        expect["min3"] = window(values, valid, 1, np.min)
        expect["max3"] = window(values, valid, 1, np.max)
        # Two classes split at a value past 2^53 where the type has one: below it 1, the rest 2.
        split = {"Int64": P53 + 1, "UInt64": P53 + 1}.get(name, 30)
        low = np.iinfo(values.dtype).min if values.dtype.kind in "iu" else float(np.finfo(values.dtype).min)
        expect["classify"] = (np.where(values < values.dtype.type(split), 1, 2).astype(values.dtype), valid)
        with open(os.path.join(folder, name + ".classify.args"), "w") as f:
            f.write("--range=%s:%s:1\n--other=2\n" % (repr(low) if isinstance(low, float) else low, split))
        for op, (v, ok) in expect.items():
            write_expect(os.path.join(folder, "%s.%s.expect" % (name, op)), v, ok)
        print(name)
    # One cell under a wide window: the window's only valid cell.
    for name in ("Float32", "Float64"):
        path = os.path.join(folder, "one_%s.tif" % name)
        write_input(path, name, np.array([[4321.5]], dtype=spec(name)[0]))
        values, valid = read_back(path, name)
        write_expect(os.path.join(folder, "one_%s.identity.expect" % name), values, valid)


def digits(v):
    """numpy's text of a value of the input's type."""
    return str(v)


def same(text, v):
    """Whether printed text is a value equal to v: integers by their digits (an integer type's value
    printed with decimals only as zeros), reals by the number they read as in the value's type."""
    text = text.strip()
    if v.dtype.kind in "iu":
        whole, _, decimals = text.partition(".")
        return whole == digits(v) and set(decimals) <= {"0"}
    try:
        got = float(text)
    except ValueError:
        return False
    return np.array(got).astype(v.dtype) == v if v.dtype == np.float32 else got == float(v)


def field_equals(feature, column, v):
    """Whether a table's field holds v: a real column the number it holds (in v's type for a real
    v), any other column its text as same() reads it."""
    if feature.IsFieldNull(column):
        return False
    if feature.GetFieldDefnRef(column).GetType() == ogr.OFTReal:
        d = feature.GetFieldAsDouble(column)
        if v.dtype.kind in "iu":
            return np.isfinite(d) and d == int(d) and int(d) == int(v)
        return np.array(d).astype(v.dtype) == v if v.dtype == np.float32 else d == float(v)
    return same(feature.GetFieldAsString(column), v)


def check_xsection(folder, name, printed_path):
    values, valid = read_back(os.path.join(folder, name + ".tif"), name)
    lines = [l.split() for l in open(printed_path, encoding="utf-8", errors="replace").read().splitlines()]
    # field band x y value distance status: the sample rows are those of seven words whose last is
    # a status.
    rows = [l for l in lines if len(l) == 7 and l[6] in ("0", "1", "2")]
    if len(rows) != COLS:
        report("xsection printed %d samples, not %d:\n%s" % (len(rows), COLS, open(printed_path).read()[:2000]))
        return
    for c, row in enumerate(rows):
        v, ok = values[ROW, c], valid[ROW, c]
        want = ("value " + digits(v)) if ok else "no value (status 1)"
        if ok and (row[6] != "0" or not same(row[4], v)):
            report("xsection cell (%d,%d): expected %s, got value %s status %s" % (c, ROW, want, row[4], row[6]))
        if not ok and row[6] != "1":
            report("xsection cell (%d,%d): expected %s, got value %s status %s" % (c, ROW, want, row[4], row[6]))


def cell_of(x, y):
    c, r = (x - X0) / CELL - 0.5, (YTOP - y) / CELL - 0.5
    return int(round(c)), int(round(r))


def open_table(folder, name, tab, what):
    """The cells the reporter read (values and validity from GDAL) and its table, or None."""
    values, valid = read_back(os.path.join(folder, name + ".tif"), name)
    ds = ogr.Open(tab)
    if ds is None:
        report("%s: %s not read" % (what, tab))
        return None
    return values, valid, ds


def check_exporttab(folder, name, tab):
    opened = open_table(folder, name, tab, "exporttab")
    if opened is None:
        return
    values, valid, ds = opened
    layer = ds.GetLayer(0)
    defn = layer.GetLayerDefn()
    # The band's column: the first one that is neither a position nor a colour.
    column = next((i for i in range(defn.GetFieldCount())
                   if defn.GetFieldDefn(i).GetName().lower() not in ("xloc", "yloc", "colour", "color")), None)
    if column is None:
        report("exporttab: no value column")
        return
    seen = np.zeros_like(valid)
    for f in layer:
        g = f.GetGeometryRef()
        c, r = cell_of(g.GetX(), g.GetY())
        if not (0 <= c < COLS and 0 <= r < ROWS):
            report("exporttab: a row off the raster at %r %r" % (g.GetX(), g.GetY()))
            continue
        seen[r, c] = True
        text = f.GetFieldAsString(column)
        if not valid[r, c]:
            report("exporttab cell (%d,%d): expected no row (empty), got %s" % (c, r, text))
        elif not field_equals(f, column, values[r, c]):
            report("exporttab cell (%d,%d): expected %s, got %s (column %s)" % (
                c, r, digits(values[r, c]), text, ogr.GetFieldTypeName(defn.GetFieldDefn(column).GetType())))
    for r, c in zip(*np.nonzero(valid & ~seen)):
        report("exporttab cell (%d,%d): expected %s, got no row" % (c, r, digits(values[r, c])))


def check_points(folder, name, tab):
    opened = open_table(folder, name, tab, "pointinspection")
    if opened is None:
        return
    values, valid, ds = opened
    layer = ds.GetLayer(0)
    defn = layer.GetLayerDefn()
    column = defn.GetFieldCount() - 1  # the column the inspection added
    for f in layer:
        i = f.GetFieldAsInteger("id")
        r, c = divmod(i, COLS)
        text = f.GetFieldAsString(column).strip()
        v = values[r, c]
        if not valid[r, c]:
            if text != "Null":
                report("pointinspection cell (%d,%d): expected Null, got %s" % (c, r, text))
            continue
        # An integer's digits (with zeros for decimals, if any); a real's value to four decimals,
        # or digits that read back as the value itself.
        want = digits(v) if v.dtype.kind in "iu" else "%.4f" % float(v)
        if not (same(text, v) or (v.dtype.kind == "f" and text == want)):
            report("pointinspection cell (%d,%d): expected %s, got %s" % (c, r, want, text))


def check_lines(folder, name, tab):
    opened = open_table(folder, name, tab, "lineinspection")
    if opened is None:
        return
    values, valid, ds = opened
    row, ok = values[ROW, :LINE_END + 1], valid[ROW, :LINE_END + 1]
    want = {"_min": row[ok].min(), "_max": row[ok].max(), "_startval": row[0], "_endval": row[-1]}
    assert ok[0] and ok[-1]
    f = ds.GetLayer(0).GetNextFeature()
    defn = f.GetDefnRef()
    for ending, v in want.items():
        column = next((i for i in range(defn.GetFieldCount())
                       if defn.GetFieldDefn(i).GetName().lower().endswith(ending)), None)
        if column is None:
            report("lineinspection: no column ending in %s" % ending)
        elif not field_equals(f, column, v):
            report("lineinspection %s: expected %s, got %s (column %s)" % (
                ending[1:], digits(v), f.GetFieldAsString(column),
                ogr.GetFieldTypeName(defn.GetFieldDefn(column).GetType())))


def main(argv):
    if argv[0] == "make":
        make(argv[1])
        return
    run(argv)
    for line in PROBLEMS[:LIMIT]:
        print(line)
    if len(PROBLEMS) > LIMIT:
        print("... and %d more" % (len(PROBLEMS) - LIMIT))


def run(argv):
    if argv[0] == "xsection":
        check_xsection(argv[1], argv[2], argv[3])
    elif argv[0] == "exporttab":
        check_exporttab(argv[1], argv[2], argv[3])
    elif argv[0] == "lines":
        check_lines(argv[1], argv[2], argv[3])
    elif argv[0] == "points":
        check_points(argv[1], argv[2], argv[3])
    else:
        raise SystemExit("unknown request " + argv[0])


if __name__ == "__main__":
    main(sys.argv[1:])
