# numpy references for the merge and clip-to-raster tests: reads our output and the inputs
# with GDAL, computes the same cells over the aligned stack and prints the number of cells that
# differ (value or validity), then the first one.
import sys

import numpy as np
from osgeo import gdal


def read(path, band=1):
    ds = gdal.Open(path)
    b = ds.GetRasterBand(band)
    values = b.ReadAsArray().astype(np.float64)
    valid = b.GetMaskBand().ReadAsArray() != 0
    return ds.GetGeoTransform(), values, valid


def place(gt, shape, path, band=1):
    """The input's cells on the output grid (same cell size, whole-cell offsets)."""
    igt, values, valid = read(path, band)
    assert abs(igt[1] - gt[1]) < 1e-9 and abs(igt[5] - gt[5]) < 1e-9, "inputs must be aligned"
    dc = (igt[0] - gt[0]) / gt[1]
    dr = (igt[3] - gt[3]) / gt[5]
    assert abs(dc - round(dc)) < 1e-6 and abs(dr - round(dr)) < 1e-6, "inputs must be aligned"
    dc, dr = int(round(dc)), int(round(dr))
    out = np.zeros(shape, np.float64)
    ok = np.zeros(shape, bool)
    rows, cols = values.shape
    r0, c0 = max(0, dr), max(0, dc)
    r1, c1 = min(shape[0], dr + rows), min(shape[1], dc + cols)
    if r1 > r0 and c1 > c0:
        out[r0:r1, c0:c1] = values[r0 - dr:r1 - dr, c0 - dc:c1 - dc]
        ok[r0:r1, c0:c1] = valid[r0 - dr:r1 - dr, c0 - dc:c1 - dc]
    return out, ok


def report(ours, ours_ok, want, want_ok, tolerance):
    bad = ours_ok != want_ok
    both = ours_ok & want_ok
    with np.errstate(all="ignore"):
        scale = np.maximum(1.0, np.abs(want))
        # Equal values (infinities among them) and NaN against NaN agree.
        close = (ours == want) | (np.abs(ours - want) <= tolerance * scale) | (np.isnan(ours) & np.isnan(want))
    bad |= both & ~close
    n = int(bad.sum())
    first = ""
    if n:
        r, c = np.argwhere(bad)[0]
        first = " first %d,%d ours %r/%d want %r/%d" % (r, c, ours[r, c], ours_ok[r, c], want[r, c], want_ok[r, c])
    print("%d%s" % (n, first))


def merge(argv):
    out, method, offsets = argv[0], argv[1], [float(x) for x in argv[2].split(",")]
    inputs = argv[3:]
    gt, ours, ours_ok = read(out)
    stack, ok = [], []
    for path, offset in zip(inputs, offsets):
        v, m = place(gt, ours.shape, path)
        stack.append((v + (0 if method == "count" else offset)).astype(np.float32))
        ok.append(m)
    v = np.array(stack, np.float32)
    m = np.array(ok)
    masked = np.where(m, v, np.nan).astype(np.float32)
    n = m.sum(axis=0)
    with np.errstate(all="ignore"):
        if method == "minimum":
            want = np.nanmin(masked, axis=0)
        elif method == "maximum":
            want = np.nanmax(masked, axis=0)
        elif method == "sum":
            want = np.nansum(masked, axis=0, dtype=np.float32)
        elif method == "mean":
            want = np.nansum(masked, axis=0, dtype=np.float32) / n.astype(np.float32)
        elif method == "median":
            want = np.nanmedian(masked, axis=0)
        elif method == "midrange":
            want = (np.nanmax(masked, axis=0) + np.nanmin(masked, axis=0)) * np.float32(0.5)
        elif method == "count":
            want = n.astype(np.float32)
        elif method == "priority":
            want = np.full(ours.shape, np.nan, np.float32)
            for k in range(len(inputs)):
                want = np.where(m[k], v[k], want)
        else:
            raise SystemExit("unknown method " + method)
    report(ours, ours_ok, want.astype(np.float64), n > 0, 1e-6)


def clip(argv):
    out, inp, clip_path, mode = argv
    gt, ours, ours_ok = read(out)
    v, m = place(gt, ours.shape, inp)
    _, cm = place(gt, ours.shape, clip_path)
    want_ok = m & cm if mode == "inside" else m & ~cm
    report(ours, ours_ok, v, want_ok, 0.0)


def extremes(argv):
    """Minimum, maximum, midrange, mean or median of inputs on one grid, in their own type (no
    offsets). Averages are taken in long double and then rounded to the type once: the average of
    finite values is finite even where their sum is beyond the type."""
    out, method = argv[0], argv[1]
    ds = gdal.Open(out)
    b = ds.GetRasterBand(1)
    ours, ours_ok = b.ReadAsArray(), b.GetMaskBand().ReadAsArray() != 0
    stack, ok = [], []
    for path in argv[2:]:
        ids = gdal.Open(path)  # the dataset must outlive its band
        band = ids.GetRasterBand(1)
        stack.append(band.ReadAsArray())
        ok.append(band.GetMaskBand().ReadAsArray() != 0)
    m = np.array(ok)
    masked = np.where(m, np.array(stack), np.nan)
    wide = masked.astype(np.longdouble)
    with np.errstate(all="ignore"):
        lo, hi = np.nanmin(masked, axis=0), np.nanmax(masked, axis=0)
        if method == "minimum":
            want = lo
        elif method == "maximum":
            want = hi
        elif method == "midrange":
            want = ((hi.astype(np.longdouble) + lo) / 2).astype(masked.dtype)
        elif method == "mean":
            want = np.nanmean(wide, axis=0).astype(masked.dtype)
        else:
            want = np.nanmedian(wide, axis=0).astype(masked.dtype)
    report(ours.astype(np.float64), ours_ok, want.astype(np.float64), m.any(axis=0), 0.0)


if __name__ == "__main__":
    {"merge": merge, "clip": clip, "extremes": extremes}[sys.argv[1]](sys.argv[2:])
