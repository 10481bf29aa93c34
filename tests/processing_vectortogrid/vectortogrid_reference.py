#!/usr/bin/python3
# Fixtures and independent checks for the vector-to-grid tests, on GDAL/OGR and numpy.
#
#   table <out.tab> <epsg> <kind>        writes a TAB table of the named fixture
#   reduce <ours.tif> <table.tab> <method> <field>
#                                        burns every feature alone (gdal.Rasterize, cell centres) on
#                                        our grid, reduces the values of the features covering each
#                                        cell with numpy and compares with ours; prints "ok <cells>"
#   values <ours.tif> <table.tab> <field>
#                                        regions that do not overlap: every cell a region covers
#                                        holds the region's value exactly, in Float64 where numpy's
#                                        float32 of some value is not that value (0.1, 16777217.5,
#                                        1e39 past its range), else in Float32; prints
#                                        "ok <cells> <type>"
#   classes <ours.tif> <table.tab> <field>
#                                        the cell's record must name the class of the value of the
#                                        feature found first, with that feature's fill colour, as GDAL
#                                        reads the class table back; prints "ok <cells>"
import base64
import struct
import sys
import xml.etree.ElementTree as ET

import numpy as np
from osgeo import gdal, ogr, osr

gdal.UseExceptions()
ogr.UseExceptions()

# Regions in a projected system (metres): overlapping squares and a triangle, a region with a
# hole, a region of two parts, an isolated region. Vertices lie off the cell centres of a 10 m
# grid whose origin is the table's corner.
BASE_X, BASE_Y = 500000.0, 5500000.0


def ring(points):
    r = ogr.Geometry(ogr.wkbLinearRing)
    for x, y in points + points[:1]:
        r.AddPoint_2D(BASE_X + x, BASE_Y + y)
    return r


def polygon(*rings):
    p = ogr.Geometry(ogr.wkbPolygon)
    for rr in rings:
        p.AddGeometry(ring(rr))
    return p


def regions():
    # (geometry, VAL, NAME, fill colour or None)
    big = polygon([(3.3, 2.7), (7003.1, 4.1), (6995.7, 5993.9), (1.9, 5987.2)])
    a = polygon([(1003.7, 1002.9), (5007.3, 1004.4), (5003.9, 4006.1), (1002.2, 4001.3)])
    b = polygon([(3011.1, 2013.3), (8001.7, 2008.2), (7996.4, 5007.7), (3004.6, 5003.1)])
    tri = polygon([(2017.7, 503.3), (9503.3, 3517.9), (2509.9, 5791.1)])
    holed = polygon([(7203.3, 403.1), (10803.7, 411.7), (10795.1, 2597.3), (7197.9, 2604.4)],
                    [(7803.1, 1004.9), (9997.3, 1012.1), (9991.7, 1995.3), (7808.3, 1989.9)])
    multi = ogr.Geometry(ogr.wkbMultiPolygon)
    multi.AddGeometry(polygon([(9003.3, 3003.7), (10003.1, 3011.9), (9997.7, 4497.3)]))
    multi.AddGeometry(polygon([(10203.9, 4603.1), (10991.3, 4611.7), (10597.9, 5893.3)]))
    return [(big, 1.5, "field", 0x33AA55), (a, 3.0, "wood", 0xAA2211), (b, 1.0, "lake", None),
            (tri, 2.0, "wood", 0x1122CC), (holed, -5.0, "rock", 0x777777), (multi, -2.0, "lake", 0x2255EE)]


def tab_driver():
    """OGR's driver for TAB tables: the vector driver whose extension list holds "tab"."""
    for i in range(ogr.GetDriverCount()):
        drv = ogr.GetDriver(i)
        extensions = drv.GetMetadataItem(gdal.DMD_EXTENSIONS) or drv.GetMetadataItem(gdal.DMD_EXTENSION) or ""
        if "tab" in extensions.lower().split():
            return drv
    sys.exit("GDAL has no driver for TAB tables")


def write_table(path, epsg, features, with_objects=True, ids=None):
    drv = tab_driver()
    # The driver keeps its own pattern ids exactly: "<its name in lower case>-brush-<pattern>".
    brush_id = drv.GetName().split(" ")[0].lower() + "-brush-2"
    ds = drv.CreateDataSource(path)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(int(epsg))
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    layer = ds.CreateLayer("t", srs, ogr.wkbUnknown)
    layer.CreateField(ogr.FieldDefn("NAME", ogr.OFTString))
    layer.CreateField(ogr.FieldDefn("VAL", ogr.OFTReal))
    layer.CreateField(ogr.FieldDefn("ID", ogr.OFTInteger))
    for i, (geom, val, name, colour) in enumerate(features):
        f = ogr.Feature(layer.GetLayerDefn())
        f.SetField("NAME", name)
        f.SetField("VAL", val)
        f.SetField("ID", ids[i] if ids else i + 1)
        if geom is not None:
            f.SetGeometry(geom)
        if colour is not None:
            f.SetStyleString("BRUSH(fc:#%06X,id:\"%s\")" % (colour, brush_id))
        layer.CreateFeature(f)
    ds = None


def to_geographic(features):
    src = osr.SpatialReference()
    src.ImportFromEPSG(32633)
    dst = osr.SpatialReference()
    dst.ImportFromEPSG(4326)
    for s in (src, dst):
        s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    t = osr.CoordinateTransformation(src, dst)
    out = []
    for geom, val, name, colour in features:
        g = geom.Clone()
        g.Transform(t)
        out.append((g, val, name, colour))
    return out


def table(path, epsg, kind):
    features = regions()
    if kind == "regions":
        pass
    elif kind == "geographic":
        features = to_geographic(features)
    elif kind == "mixed":
        # Points, a line and a row without an object among the regions: none of them takes an id.
        pt = ogr.Geometry(ogr.wkbPoint)
        pt.AddPoint_2D(BASE_X + 4000.3, BASE_Y + 3000.7)
        line = ogr.Geometry(ogr.wkbLineString)
        line.AddPoint_2D(BASE_X + 100.1, BASE_Y + 100.3)
        line.AddPoint_2D(BASE_X + 9000.7, BASE_Y + 5000.9)
        features = [features[0], (pt, 100.0, "point", None), features[1], (line, 200.0, "line", None),
                    (None, 300.0, "none", None)] + features[2:]
    elif kind == "points":
        pts = []
        for k in range(3):
            pt = ogr.Geometry(ogr.wkbPoint)
            pt.AddPoint_2D(BASE_X + 1000.3 * k, BASE_Y + 900.7 * k)
            pts.append((pt, float(k), "p", None))
        line = ogr.Geometry(ogr.wkbLineString)
        line.AddPoint_2D(BASE_X + 100.1, BASE_Y + 100.3)
        line.AddPoint_2D(BASE_X + 9000.7, BASE_Y + 5000.9)
        features = pts + [(line, 1.0, "l", None)]
    elif kind == "narrow":
        features = [(polygon([(0.3, 0.7), (5.1, 0.4), (5.3, 900.9)]), 1.0, "n", None)]
    elif kind == "parcels":
        # Parcel ids past 2^24, where single precision no longer holds every integer, up to the
        # largest 32-bit integer; three parcels side by side.
        ids = [16777217, 123456789, 2147483647]
        features = [(polygon([(3.1 + 40 * k, 2.9), (33.3 + 40 * k, 3.3), (32.7 + 40 * k, 37.1),
                              (2.7 + 40 * k, 36.9)]), 1.0, "parcel", None) for k in range(3)]
        write_table(path, epsg, features, ids=ids)
        return
    elif kind in ("reals", "singles"):
        # Three regions side by side with Real values: ones single precision does not hold (0.1, a
        # value past its range, a half past 2^24), or ones it holds.
        values = [0.1, 1e39, 16777217.5] if kind == "reals" else [0.5, -3.25, 16777216.0]
        features = [(polygon([(3.1 + 40 * k, 2.9), (33.3 + 40 * k, 3.3), (32.7 + 40 * k, 37.1),
                              (2.7 + 40 * k, 36.9)]), v, "parcel", None) for k, v in enumerate(values)]
    else:
        raise SystemExit("unknown fixture " + kind)
    write_table(path, epsg, features)


def grid_of(path):
    ds = gdal.Open(path)
    b = ds.GetRasterBand(1)
    values = b.ReadAsArray().astype(np.float64)
    valid = b.GetMaskBand().ReadAsArray() != 0
    return ds, values, valid


def feature_masks(ours, table_path, field):
    """Every region of the table burnt alone on our grid: masks[k] and the feature's value."""
    ds = gdal.Open(ours)
    gt = ds.GetGeoTransform()
    cols, rows = ds.RasterXSize, ds.RasterYSize
    src = ogr.Open(table_path)
    layer = src.GetLayer(0)
    masks, values = [], []
    mem = gdal.GetDriverByName("MEM")
    for f in layer:
        g = f.GetGeometryRef()
        if g is None or ogr.GT_Flatten(g.GetGeometryType()) not in (ogr.wkbPolygon, ogr.wkbMultiPolygon):
            continue
        tmp = ogr.GetDriverByName("Memory").CreateDataSource("")
        lyr = tmp.CreateLayer("one", layer.GetSpatialRef(), ogr.wkbUnknown)
        one = ogr.Feature(lyr.GetLayerDefn())
        one.SetGeometry(g.Clone())
        lyr.CreateFeature(one)
        target = mem.Create("", cols, rows, 1, gdal.GDT_Byte)
        target.SetGeoTransform(gt)
        target.SetProjection(ds.GetProjection())
        gdal.RasterizeLayer(target, [1], lyr, burn_values=[1])
        masks.append(target.GetRasterBand(1).ReadAsArray() == 1)
        values.append(f.GetField(field))
    return masks, values


def reduce(ours, table_path, method, field):
    _, o, ovalid = grid_of(ours)
    masks, values = feature_masks(ours, table_path, field)
    stack = np.array(masks)
    vals = np.array(values, dtype=np.float64)
    count = stack.sum(axis=0)
    covered = count > 0
    if not np.array_equal(covered, ovalid):
        print("validity differs at %d cells" % int(np.sum(covered != ovalid)))
        return
    big = np.where(stack, vals[:, None, None], np.nan)
    with np.errstate(all="ignore"):
        if method == "minimum":
            expected = np.nanmin(big, axis=0)
        elif method == "maximum":
            expected = np.nanmax(big, axis=0)
        elif method == "mean":
            s = np.nansum(big, axis=0).astype(np.float32)
            expected = (s / count.astype(np.float32)).astype(np.float64)
        elif method == "median":
            expected = np.nanmedian(big, axis=0)
        elif method == "range":
            expected = np.nanmax(big, axis=0) - np.nanmin(big, axis=0)
            expected = np.where(count == 1, np.nanmax(big, axis=0), expected)
        else:
            raise SystemExit("unknown method " + method)
    expected = expected.astype(np.float32).astype(np.float64)
    bad = covered & (o != expected)
    if np.any(bad):
        r, c = np.argwhere(bad)[0]
        print("%d cells differ, first (%d, %d): %r, expected %r" % (int(np.sum(bad)), r, c, o[r, c], expected[r, c]))
        return
    # The fixture must overlap: cells of one, two and three features.
    if not all(np.any(count == k) for k in (1, 2, 3)):
        print("fixture without overlaps")
        return
    print("ok %d" % int(np.sum(covered)))


def values(ours, table_path, field):
    ds = gdal.Open(ours)
    type_name = gdal.GetDataTypeName(ds.GetRasterBand(1).DataType)
    ds = None
    _, o, ovalid = grid_of(ours)
    masks, vals = feature_masks(ours, table_path, field)
    with np.errstate(over="ignore"):
        want_type = "Float64" if any(np.float32(v) != v for v in vals) else "Float32"
    if type_name != want_type:
        print("written as %s, expected %s for the values %r" % (type_name, want_type, vals))
        return
    stack = np.array(masks)
    if np.any(stack.sum(axis=0) > 1):
        print("fixture regions overlap")
        return
    cells = 0
    for mask, v in zip(masks, vals):
        want = np.float64(v) if want_type == "Float64" else np.float64(np.float32(v))
        bad = mask & (~ovalid | (o != want))
        if not mask.any() or np.any(bad):
            print("value %r: %d of %d cells differ" % (v, int(np.sum(bad)), int(np.sum(mask))))
            return
        cells += int(np.sum(mask))
    print("ok %d %s" % (cells, type_name))


def class_records(path):
    ds = gdal.Open(path)
    b = ds.GetRasterBand(1)
    md = b.GetMetadata("xml:KX_CLASSTABLE")
    root = ET.fromstring(md[0])
    cols = [c.get("name") for c in root.findall("Column")]
    rec = root.find("Records")
    blob = base64.b64decode(rec.text or "")
    pos = 0
    records = []
    for _ in range(int(rec.get("count"))):
        cells = {}
        for name in cols:
            t, n = struct.unpack_from("<II", blob, pos)
            pos += 8
            data = blob[pos:pos + n]
            pos += n
            if t in (80, 82):
                cells[name] = data.rstrip(b"\0").decode("utf-8")
            elif t in (30, 31, 32):
                cells[name] = int.from_bytes(data, "little")
            else:
                cells[name] = data
        records.append(cells)
    return cols, records, b.GetColorTable(), gdal.GetDataTypeName(b.DataType)


def classes(ours, table_path, field):
    cols, records, ct, type_name = class_records(ours)
    if cols != ["Value", "Label", "Color"]:
        print("columns %r" % cols)
        return
    _, o, ovalid = grid_of(ours)
    masks, _ = feature_masks(ours, table_path, field)
    src = ogr.Open(table_path)
    layer = src.GetLayer(0)
    labels, colours = [], []
    for f in layer:
        g = f.GetGeometryRef()
        if g is None or ogr.GT_Flatten(g.GetGeometryType()) not in (ogr.wkbPolygon, ogr.wkbMultiPolygon):
            continue
        v = f.GetField(field)
        labels.append(v if isinstance(v, str) else "%.10g" % v)
        style = f.GetStyleString() or ""
        colours.append(int(style.split("fc:#")[1][:6], 16) if "fc:#" in style else None)
    stack = np.array(masks)
    covered = stack.any(axis=0)
    if not np.array_equal(covered, ovalid):
        print("validity differs at %d cells" % int(np.sum(covered != ovalid)))
        return
    # Every record: Value = its number + 1, a label of the table, the colour of the first feature
    # with a fill of that label (black when none has one), mirrored in GDAL's colour table.
    for k, r in enumerate(records):
        if r["Value"] != k + 1:
            print("record %d has value %r" % (k, r["Value"]))
            return
        label = r["Label"]
        if label not in labels:
            print("record %d label %r not in the table" % (k, label))
            return
        filled = [c for l, c in zip(labels, colours) if l == label and c is not None]
        want = filled[0] if filled else 0
        rgb = r["Color"]
        got = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]
        if got != want:
            print("record %d (%s) colour %06X, expected %06X" % (k, label, got, want))
            return
        # GDAL mirrors the colours as a colour table for 8- and 16-bit bands only.
        if ct is not None and ct.GetColorEntry(k)[:3] != ((want >> 16) & 255, (want >> 8) & 255, want & 255):
            print("colour table entry %d differs" % k)
            return
    # Every covered cell names a record whose label is the label of one of its covering features.
    rows, cols_ = np.nonzero(covered)
    for y, x in zip(rows, cols_):
        rec = int(o[y, x])
        if rec < 0 or rec >= len(records):
            print("cell (%d, %d) record %d out of range" % (y, x, rec))
            return
        cover = [labels[k] for k in range(len(labels)) if stack[k, y, x]]
        if records[rec]["Label"] not in cover:
            print("cell (%d, %d) names %r, covered by %r" % (y, x, records[rec]["Label"], cover))
            return
    print("ok %d %s %d" % (int(np.sum(covered)), type_name, len(records)))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "table":
        table(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "reduce":
        reduce(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    elif cmd == "values":
        values(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "classes":
        classes(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit("unknown command " + cmd)
