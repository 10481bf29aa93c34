#!/usr/bin/python3
"""Timing reference for the region filter: the same pass rule on scipy.ndimage.label, vectorised.

usage: region_filter_reference.py values.f32 columns rows threshold

Regions are labelled with scipy.ndimage.label (one call per code, four-connected); every region
of fewer than `threshold` cells takes the code of its largest edge neighbour (ties by any rule),
or becomes missing without one; passes repeat while the number of small regions shrinks, at
most ten. The whole raster is one grid (no tiles). Prints the seconds spent after loading.
"""
import sys
import time

import numpy as np
import scipy.ndimage as ndi


def one_pass(codes, threshold):
    valid = ~np.isnan(codes)
    labels = np.zeros(codes.shape, np.int64)
    count = 0
    for v in np.unique(codes[valid]):
        lab, k = ndi.label(codes == v)
        np.add(labels, np.where(lab > 0, lab + count, 0), out=labels)
        count += k
    sizes = np.bincount(labels.ravel(), minlength=count + 1)
    sizes[0] = 0
    small = (sizes < threshold) & (np.arange(count + 1) > 0)
    n = int(small.sum())
    if n == 0:
        return 0
    pairs_a, pairs_b = [], []
    for a, b in ((labels[:, :-1], labels[:, 1:]), (labels[:-1, :], labels[1:, :])):
        m = (a != b) & (a > 0) & (b > 0)
        pairs_a += [a[m], b[m]]
        pairs_b += [b[m], a[m]]
    a = np.concatenate(pairs_a)
    b = np.concatenate(pairs_b)
    keep = small[a]
    a, b = a[keep], b[keep]
    best = np.zeros(count + 1, np.int64)
    order = np.lexsort((sizes[b], a))
    a, b = a[order], b[order]
    last = np.r_[a[1:] != a[:-1], True]
    best[a[last]] = b[last]
    # code of each label
    code_of = np.zeros(count + 1)
    flat = labels.ravel()
    code_of[flat] = codes.ravel()
    replacement = np.where(best > 0, code_of[best], np.nan)
    cell_small = small[labels]
    new = np.where(cell_small, replacement[labels], codes)
    keep_own = cell_small & (best[labels] > 0) & (replacement[labels] < 0)
    new[keep_own] = codes[keep_own]
    codes[...] = new
    return n


def main():
    path, w, h, t = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    values = np.fromfile(path, np.float32).reshape(h, w).astype(np.float64)
    t0 = time.perf_counter()
    codes = np.trunc(values) + 0.0
    previous = 0
    for k in range(1, 11):
        n = one_pass(codes, t)
        if k > 1 and n >= previous:
            break
        previous = n
        if n <= 0:
            break
    print("%.6f" % (time.perf_counter() - t0))


if __name__ == "__main__":
    main()
