#!/usr/bin/python3
"""Checks a filter output against scipy.ndimage on the same input.

usage: filter_reference.py INPUT OUTPUT MODE ROWS COLUMNS RELTOL [WEIGHT...]

MODE 0 is the weighted kernel (ROWS x COLUMNS weights, the first row the northern one), 1 minimum,
2 maximum, 3 standard deviation, 4 majority. Every band of INPUT is compared with the band of the
same index of OUTPUT: the same cells must have values, and the values must agree (kernel: within
RELTOL of the sum of the absolute terms; minimum, maximum, majority: exactly; standard deviation:
within one unit in the last place of single precision, or RELTOL for double-precision bands).
Cells outside the raster and cells without a value are missing; a window's result follows the
null rule of the filter (see the comments of each mode). Exit status 0 when everything agrees.
"""
import sys

import numpy as np
from osgeo import gdal
from scipy import ndimage

gdal.UseExceptions()


def read(path):
    ds = gdal.Open(path)
    bands = []
    for b in range(1, ds.RasterCount + 1):
        band = ds.GetRasterBand(b)
        values = band.ReadAsArray().astype(np.float64)
        valid = band.GetMaskBand().ReadAsArray() != 0
        bands.append((values, valid, band.DataType))
    return bands


def kernel_reference(x, valid, k):
    """Weighted sum over the valid cells, renormalised by the weight of the valid cells."""
    k32 = k.astype(np.float32).astype(np.float64)
    kept = (k32 != 0).astype(np.float64)
    # The kernel's sum in single precision, in list order (rows from the north, columns west to east).
    ks = np.float32(0)
    for w in k32.ravel():
        if w != 0:
            ks = np.float32(ks + np.float32(w))
    ks = float(ks)
    v = np.where(valid, x, 0.0)
    missing = (~valid).astype(np.float64)
    s = ndimage.correlate(v, k32, mode="constant", cval=0.0)
    a = ndimage.correlate(np.abs(v), np.abs(k32), mode="constant", cval=0.0)
    # The weight of the valid cells (cells outside the raster have none).
    vw = ndimage.correlate(valid.astype(np.float64), k32, mode="constant", cval=0.0)
    count = ndimage.correlate(missing, kept, mode="constant", cval=1.0)
    anymissing = count > 0.5
    ref = np.full(x.shape, np.nan)
    bound = np.zeros(x.shape)
    has = valid.copy()  # a missing centre gives nothing
    if ks == 0:
        has &= ~anymissing  # a zero-sum kernel gives the raw sum only where nothing is missing
        ref = s
        bound = a
    else:
        denom = np.where(anymissing, vw, ks)
        equal = anymissing & (np.abs(vw) <= 1e-9 * np.abs(k32).sum())
        has &= ~equal
        with np.errstate(divide="ignore", invalid="ignore"):
            ref = s / denom
            bound = a / np.abs(denom)
    return ref, has, bound


BEST = float(np.float32(1e32))


def generic(x, valid, rows, columns, func):
    img = np.where(valid, x, np.nan)
    out = ndimage.generic_filter(img, func, size=(rows, columns), mode="constant", cval=np.nan)
    return out


def minimum(w):
    w = w[~np.isnan(w)]
    w = w[w < BEST]  # values beyond the accumulator's start are never taken
    return w.min() if w.size else np.nan


def maximum(w):
    w = w[~np.isnan(w)]
    w = w[w > -BEST]
    return w.max() if w.size else np.nan


def majority(w):
    w = w[~np.isnan(w)]
    if not w.size:
        return np.nan
    values, counts = np.unique(w, return_counts=True)
    top = counts.max()
    if (counts == top).sum() != 1:
        return np.nan  # a tie gives nothing
    return values[counts == top][0]


def stddev_reference(x, valid, rows, columns):
    """Population standard deviation of the valid window cells, two passes in double precision."""
    rh, ch = rows // 2, columns // 2
    px = np.pad(np.where(valid, x, 0.0), ((rh, rh), (ch, ch)))
    pv = np.pad(valid, ((rh, rh), (ch, ch)))
    wx = np.lib.stride_tricks.sliding_window_view(px, (rows, columns))
    wv = np.lib.stride_tricks.sliding_window_view(pv, (rows, columns))
    n = wv.sum(axis=(2, 3))
    with np.errstate(divide="ignore", invalid="ignore"):
        mean = np.where(wv, wx, 0).sum(axis=(2, 3)) / n
        d = np.where(wv, wx - mean[:, :, None, None], 0.0)
        sd = np.sqrt((d * d).sum(axis=(2, 3)) / n)
    return sd, n > 0


def main():
    inp, outp, mode, rows, columns, tol = sys.argv[1:7]
    mode, rows, columns, tol = int(mode), int(rows), int(columns), float(tol)
    weights = np.array([float(w) for w in sys.argv[7:]]).reshape(rows, columns) if mode == 0 else None
    ins, outs = read(inp), read(outp)
    failures = 0
    for b, ((x, valid, _), (y, yvalid, ytype)) in enumerate(zip(ins, outs)):
        double = ytype == gdal.GDT_Float64
        if mode == 0:
            ref, has, bound = kernel_reference(x, valid, weights)
            if ytype in (gdal.GDT_Int32, gdal.GDT_UInt32, gdal.GDT_Int16, gdal.GDT_UInt16, gdal.GDT_Byte):
                bound = bound * 0 + 1.0 / tol  # integer outputs: rounded to whole numbers
            allowed = tol * np.maximum(bound, np.abs(ref))
        elif mode in (1, 2, 4):
            func = {1: minimum, 2: maximum, 4: majority}[mode]
            ref = generic(x, valid, rows, columns, func)
            has = ~np.isnan(ref)
            allowed = np.zeros(x.shape)
        elif mode == 3:
            ref, has = stddev_reference(x, valid, rows, columns)
            if double:
                allowed = tol * np.abs(ref)
            else:
                ref = ref.astype(np.float32).astype(np.float64)
                allowed = np.spacing(np.abs(ref).astype(np.float32)).astype(np.float64)
        else:
            print("unknown mode", mode)
            return 2
        maskdiff = has != yvalid
        if maskdiff.any():
            r, c = np.argwhere(maskdiff)[0]
            print(f"band {b}: {maskdiff.sum()} cells differ in having a value; first row {r} column {c}: "
                  f"ours {yvalid[r, c]} reference {has[r, c]}")
            failures += 1
        both = has & yvalid
        err = np.abs(np.where(both, y - np.where(both, ref, 0), 0))
        bad = both & (err > allowed)
        if bad.any():
            r, c = np.argwhere(bad)[0]
            print(f"band {b}: {bad.sum()} values differ; first row {r} column {c}: ours {y[r, c]!r} "
                  f"reference {ref[r, c]!r} allowed {allowed[r, c]!r}")
            failures += 1
        print(f"band {b}: {both.sum()} cells compared, {int((~has).sum())} without value, "
              f"largest difference {err.max() if both.any() else 0}")
    if len(ins) != len(outs):
        print("band counts differ", len(ins), len(outs))
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
