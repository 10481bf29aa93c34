# What numpy and GDAL make of ASCII grid cells, for the exports and the import. Bands with a scale
# and an offset: the text holds each cell's real value (raw x scale + offset; of a complex cell the
# offset moves the real part), and the file's import gives those values back. Complex cells: the
# import keeps both parts of each "(real,imaginary)" text, each the number Python reads of it.
#
#   make DIR                      writes DIR/<name>.tif for every input; prints their names
#   check DIR LIST                every line of LIST "NAME TEXT BACK DECIMALS VERSION": TEXT (an
#                                 export of NAME from the top row down, one band, null text -9999)
#                                 against numpy's real values of NAME, within half a unit of the
#                                 last of DECIMALS (in version 1, the stored integers themselves
#                                 where NAME has no transform, or the identity); BACK (its import)
#                                 the same, as GDAL reads it from the file alone.
#   pairs LIST                    every line of LIST "TEXT BACK": TEXT, a grid of one band of
#                                 complex cells (null text -9999), against its import BACK as
#                                 GDAL reads it: the type the field line names, every cell's
#                                 validity, and both parts as Python reads them, in that type.
# Prints one line per disagreement, then how many files it checked.
import os
import re
import sys

os.environ["GDAL_PAM_ENABLED"] = "NO"
import numpy as np
from osgeo import gdal, osr

# The cell-meaning sweep's reference, for the driver that writes ".tif" files.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "processing_types"))
from cell_meaning_reference import tif_driver  # noqa: E402

gdal.UseExceptions()

COLS, ROWS = 5, 4
NULL_TEXT = "-9999"

# name: (GDAL type, numpy type, scale, offset, nodata, telling raw values)
INPUTS = {
    # Heights in centimetres: cell 100 is -9 m.
    "dem": (gdal.GDT_Int16, np.int16, 0.01, -10.0, -32768, [100, 32767, -32767, 1]),
    "byte": (gdal.GDT_Byte, np.uint8, 0.5, -3.0, 255, [0, 254, 1, 7]),
    "int32": (gdal.GDT_Int32, np.int32, 0.001, 0.0, None, [2**31 - 1, -2**31, 1, -1]),
    "uint16_offset": (gdal.GDT_UInt16, np.uint16, 1.0, 0.25, 0, [65535, 1, 2, 3]),
    "float32": (gdal.GDT_Float32, np.float32, 2.0, 1.0, -9999.0, [0.1, -3.5e37, 1.5e-3, 2.0]),
    "cint16": (gdal.GDT_CInt16, np.complex64, 0.5, -3.0, None, [1 + 2j, -32768 + 32767j, 3 - 4j, 0j]),
    # Without a transform, and with the identity: the stored integers.
    "plain": (gdal.GDT_Int16, np.int16, None, None, -32768, [-32767, 32767, 5, -5]),
    "identity": (gdal.GDT_Int16, np.int16, 1.0, 0.0, -32768, [-32767, 32767, 5, -5]),
}

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"


def make(folder):
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    for name, (gtype, dtype, scale, offset, nodata, special) in INPUTS.items():
        i = np.arange(COLS * ROWS)
        values = ((i * 37) % 200 + 3).astype(dtype)
        values[:len(special)] = np.array(special).astype(dtype)
        if nodata is not None:
            values[COLS + 2] = nodata  # one empty cell, in the second row
        ds = tif_driver().Create(os.path.join(folder, name + ".tif"), COLS, ROWS, 1, gtype)
        ds.SetGeoTransform((500000, 10, 0, 4000040, 0, -10))
        ds.SetSpatialRef(srs)
        band = ds.GetRasterBand(1)
        band.WriteArray(values.reshape(ROWS, COLS))
        if nodata is not None:
            band.SetNoDataValue(nodata)
        if scale is not None:
            band.SetScale(scale)
            band.SetOffset(offset)
        ds = None
        print(name)


def reals(path):
    """numpy's real values of band 1 and GDAL's validity of them, from the file alone."""
    ds = gdal.Open(path)
    b = ds.GetRasterBand(1)
    raw = b.ReadAsArray(buf_type=gdal.GDT_CFloat64) if gdal.DataTypeIsComplex(b.DataType) else \
        b.ReadAsArray().astype(np.float64)
    scale, offset = b.GetScale() or 1.0, b.GetOffset() or 0.0
    if raw.dtype.kind == "c":
        values = (raw.real * scale + offset) + 1j * (raw.imag * scale)
    else:
        values = raw * scale + offset
    return values, b.GetMaskBand().ReadAsArray() != 0


def check(folder, name, text_path, back_path, decimals, version):
    want, valid = reals(os.path.join(folder, name + ".tif"))
    step = 0.5 * 10.0 ** -decimals
    integers = version == 1 and INPUTS[name][2] in (None, 1.0) and INPUTS[name][3] in (None, 0.0)
    problems = []

    def near(got, w):
        return abs(got - w) <= step + abs(w) * 1e-15

    lines = open(text_path).read().splitlines()
    cells = lines[[l.lower().startswith("<fielddata>") for l in lines].index(True) + 1:]
    if len(cells) != COLS * ROWS:
        problems.append("%d cell lines, not %d" % (len(cells), COLS * ROWS))
    for k, text in enumerate(cells[:COLS * ROWS]):
        r, c = divmod(k, COLS)
        w = want[r, c]
        text = text.strip()
        if not valid[r, c]:
            if text != NULL_TEXT:
                problems.append("text cell (%d,%d): expected the null text, got %s" % (c, r, text))
            continue
        parts = [float(p) for p in re.findall(NUMBER, text)]
        if np.iscomplexobj(want):
            ok = len(parts) == 2 and near(parts[0], w.real) and near(parts[1], w.imag)
        elif integers:
            ok = text == "%d" % w
        else:
            ok = re.fullmatch(NUMBER, text) is not None and near(parts[0], w)
        if not ok:
            problems.append("text cell (%d,%d): expected %r, got %s" % (c, r, w, text))
    back, back_valid = reals(back_path)
    for r, c in zip(*np.nonzero(valid != back_valid)):
        problems.append("imported cell (%d,%d): validity %s, expected %s" % (c, r, back_valid[r, c], valid[r, c]))
    for r, c in zip(*np.nonzero(valid & back_valid)):
        got, w = back[r, c], want[r, c]
        if not (near(got.real, w.real) and near(complex(got).imag, complex(w).imag)):
            problems.append("imported cell (%d,%d): expected %r, got %r" % (c, r, w, got))
    for p in problems[:8]:
        print("%s (%d decimals, %s): %s" % (name, decimals, os.path.basename(text_path), p))


# The complex types by their codes on a field line: GDAL's type and numpy's type of each part.
COMPLEX = {60: (gdal.GDT_CInt16, np.int16), 61: (gdal.GDT_CInt32, np.int32),
           62: (gdal.GDT_CFloat32, np.float32), 63: (gdal.GDT_CFloat64, np.float64)}


def pairs(text_path, back_path):
    lines = [l.strip() for l in open(text_path).read().splitlines()]
    field = next(l for l in lines if l.lower().startswith("field="))
    gtype, part = COMPLEX[int(field.rstrip(",").split(",")[-1])]
    cells = lines[[l.lower().startswith("<fielddata>") for l in lines].index(True) + 1:]
    ds = gdal.Open(back_path)
    b = ds.GetRasterBand(1)
    name = os.path.basename(text_path)
    if b.DataType != gtype:
        print("%s: imported as %s, not %s" % (name, gdal.GetDataTypeName(b.DataType), gdal.GetDataTypeName(gtype)))
    top = any(l.replace(" ", "").lower() == "gridorigintopleft=1" for l in lines)
    got = b.ReadAsArray(buf_type=gdal.GDT_CFloat64)
    valid = b.GetMaskBand().ReadAsArray() != 0
    cols = ds.RasterXSize
    for k, text in enumerate(cells):
        r, c = divmod(k, cols)
        r = r if top else ds.RasterYSize - 1 - r
        if text == NULL_TEXT:
            if valid[r, c]:
                print("%s cell (%d,%d): %s has no value, got %r" % (name, c, r, text, got[r, c]))
            continue
        m = re.fullmatch(r"\(\s*(%s)\s*,\s*(%s)\s*\)" % (NUMBER, NUMBER), text)
        want = complex(*(float(part(float(v))) for v in m.groups()))
        if not valid[r, c] or got[r, c] != want:
            print("%s cell (%d,%d): %s, expected %r, got %r%s" % (
                name, c, r, text, want, got[r, c], "" if valid[r, c] else " without value"))


if __name__ == "__main__":
    files = open(sys.argv[-1]).read().splitlines() if sys.argv[1] != "make" else []
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "pairs":
        for line in files:
            pairs(*line.split())
    else:
        for line in files:
            name, text, back, decimals, version = line.split()
            check(sys.argv[2], name, text, back, int(decimals), int(version))
    if files:
        print("checked %d files" % len(files))
