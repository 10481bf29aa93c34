# Fixtures and numpy references for the classify, reclassify and value-break tests (run with
# /usr/bin/python3).
#   make DIR                               writes the test rasters into DIR
#   classify OUT IN MODE BAND OTHER RANGE...  compares OUT with numpy searchsorted over IN
#        MODE numeric|classified, BAND all or the band from 1, OTHER none or VALUE[:RRGGBB[:LABEL]],
#        each RANGE MIN:MAX:VALUE[:RRGGBB[:LABEL]] as kxraster takes it; prints "ok CELLS"
#   classtable OUT                         prints the class table of OUT (the band's own metadata)
#                                          and its GDAL colour table, one record a line
#   reclassify OUT IN ENTRY...             compares OUT with a numpy look-up of IN's classes; each
#                                          ENTRY SOURCE=NEW; prints "ok CELLS"
#   breaks IN N BAND                       prints the equal-range breaks from numpy's exact
#                                          minimum and maximum, each bound from the minimum in
#                                          double, rounded to single precision
import base64
import struct
import sys
import xml.etree.ElementTree as ET

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
NODATA = -9999.0
# The minima of the test ranges: cells are kept away from their four-decimal windows (a value
# sharing its truncation with a minimum belongs to that range, which numpy does not know), except
# the cells set to a minimum or maximum exactly.
MINIMA = [60.0, 85.5, 110.25, 140.0, 170.125, 200.0]


def write(path, bands, nodata=NODATA, dtype=gdal.GDT_Float32):
    rows, cols = bands[0].shape
    ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, len(bands), dtype,
                                              ["TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"])
    ds.SetGeoTransform((1000.0, 10.0, 0.0, 9000.0, 0.0, -10.0))
    ds.SetProjection('EPSG:32633')
    for i, a in enumerate(bands):
        b = ds.GetRasterBand(i + 1)
        b.WriteArray(a)
        if nodata is not None:
            b.SetNoDataValue(nodata)
    ds = None


def surface(rows, cols, phase):
    r, c = np.mgrid[0:rows, 0:cols]
    a = (130.0 + 70.0 * np.sin(c * 0.05 + phase) * np.cos(r * 0.07) + 0.1 * c).astype(np.float32)
    for m in MINIMA:
        near = np.abs(a - np.float32(m)) < 0.01
        a[near] = np.float32(m + 0.05)
    a[(c * 7 + r * 3) % 41 == 0] = NODATA
    # Cells on a range's bounds exactly.
    a[5, 0:6] = np.array(MINIMA, dtype=np.float32)
    a[6, 0:4] = np.array([85.5, 110.25, 250.0, 59.0], dtype=np.float32)
    return a


def make(d):
    write(d + "/dem.tif", [surface(200, 300, 0.0)])
    write(d + "/bands.tif", [surface(120, 150, p) for p in (0.0, 1.3, 2.1)])
    write(d + "/constant.tif", [np.full((50, 60), 7.25, dtype=np.float32)])
    empty = np.full((50, 60), NODATA, dtype=np.float32)
    write(d + "/empty.tif", [empty])


def parse_range(text):
    f = text.split(":", 4)
    return float(f[0]), float(f[1]), float(f[2])


def read(path):
    ds = gdal.Open(path)
    out = []
    for i in range(ds.RasterCount):
        b = ds.GetRasterBand(i + 1)
        out.append((b.ReadAsArray(), b.GetMaskBand().ReadAsArray() != 0))
    return out


def classify(out, inp, mode, band, other, ranges):
    rs = [parse_range(t) for t in ranges]
    minima = np.array([r[0] for r in rs], dtype=np.float32)
    maxima = np.array([r[1] for r in rs], dtype=np.float32)
    values = np.array([r[2] for r in rs], dtype=np.float32)
    order = np.argsort(minima, kind="stable")
    src = read(inp)
    if band != "all":
        src = [src[int(band) - 1]]
    res = read(out)
    if len(res) != len(src):
        print("band count %d, expected %d" % (len(res), len(src)))
        return
    cells = 0
    for (a, valid), (o, ovalid) in zip(src, res):
        a = a.astype(np.float32)
        k = np.searchsorted(minima[order], a, side="right") - 1
        kk = np.clip(k, 0, len(rs) - 1)
        idx = order[kk]
        inside = (k >= 0) & (a < maxima[idx]) & valid
        if mode == "classified":
            ref = idx.astype(np.float64)
            other_out = float(len(rs))
        else:
            ref = values[idx].astype(np.float64)
            other_out = float(np.float32(float(other.split(":")[0]))) if other != "none" else 0.0
        expect_valid = inside | (valid & (other != "none"))
        expected = np.where(inside, ref, other_out)
        if not np.array_equal(expect_valid, ovalid):
            print("validity differs at %d cells" % int(np.sum(expect_valid != ovalid)))
            return
        bad = expect_valid & (expected != o.astype(np.float64))
        if np.any(bad):
            r, c = np.argwhere(bad)[0]
            print("%d cells differ, first (%d, %d): %r -> %r, expected %r" %
                  (int(np.sum(bad)), r, c, a[r, c], o[r, c], expected[r, c]))
            return
        cells += int(np.sum(expect_valid))
    print("ok %d" % cells)


def class_table(path):
    ds = gdal.Open(path)
    b = ds.GetRasterBand(1)
    md = b.GetMetadata("xml:KX_CLASSTABLE")
    root = ET.fromstring(md[0])
    cols = root.findall("Column")
    print("columns " + " ".join("%s/%s/%s" % (c.get("name"), c.get("kind"), c.get("type")) for c in cols))
    rec = root.find("Records")
    blob = base64.b64decode(rec.text or "")
    pos = 0
    count = int(rec.get("count"))
    for _ in range(count):
        cells = []
        for _ in cols:
            t, n = struct.unpack_from("<II", blob, pos)
            pos += 8
            data = blob[pos:pos + n]
            pos += n
            if t in (80, 82):
                cells.append(data.decode("utf-8"))
            elif t in (30, 31, 32):
                cells.append(str(int.from_bytes(data, "little")))
            else:
                cells.append(data.hex())
        print("record " + "|".join(cells))
    ct = b.GetColorTable()
    if ct is not None:
        for i in range(min(count, ct.GetCount())):
            print("colour %d %d,%d,%d,%d" % ((i,) + ct.GetColorEntry(i)))
    print("type %s" % gdal.GetDataTypeName(b.DataType))


def reclassify(out, inp, entries):
    (a, valid), = read(inp)
    (o, ovalid), = read(out)
    mapping, classes = {}, {}
    for e in entries:
        s, n = e.split("=")
        n = int(n.split(":")[0])
        mapping[int(s)] = n
        classes.setdefault(n, len(classes))
    # The input's cells are record numbers; record i has the class value i + 1.
    lut = np.full(256, -1, dtype=np.int64)
    for s, n in mapping.items():
        if 1 <= s <= 256:
            lut[s - 1] = classes[n]
    k = np.where(valid, lut[np.clip(a.astype(np.int64), 0, 255)], -1)
    expect_valid = k >= 0
    if not np.array_equal(expect_valid, ovalid):
        print("validity differs at %d cells" % int(np.sum(expect_valid != ovalid)))
        return
    if np.any(o[expect_valid] != k[expect_valid]):
        print("%d cells differ" % int(np.sum(o[expect_valid] != k[expect_valid])))
        return
    print("ok %d" % int(np.sum(expect_valid)))


def breaks(inp, n, band):
    (a, valid) = read(inp)[band - 1]
    a = a.astype(np.float32)[valid]
    lo, hi = np.float32(a.min()), np.float32(a.max())
    # Bound i is min + i (max - min) / n in double, rounded to single; the last is the maximum.
    i = np.arange(n + 1, dtype=np.float64)
    bounds = (np.float64(lo) + i * (np.float64(hi) - np.float64(lo)) / n).astype(np.float32)
    bounds[n] = hi
    sys.stdout.write("".join("%.9g %.9g\n" % (l, u) for l, u in zip(bounds[:-1], bounds[1:])))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2])
    elif cmd == "classify":
        classify(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7:])
    elif cmd == "classtable":
        class_table(sys.argv[2])
    elif cmd == "reclassify":
        reclassify(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif cmd == "breaks":
        breaks(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
