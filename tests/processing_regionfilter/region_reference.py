#!/usr/bin/python3
"""Reference of the region filter's pass rule, on scipy.ndimage.label.

usage: region_reference.py values.f64 valid.u8 columns rows threshold tile out.f64 outvalid.u8

The arrays are raw, north-up (numpy row 0 is the northern row). Regions are found with
scipy.ndimage.label (four-connected, one call per code); the neighbours of a small region are
the cells across its outline, in the order of the outline walk from its first cell (northern
row first, western column first). The raster is filtered tile by tile (tiles of `tile` cells from
the south-west corner) with a halo of `threshold` cells; cells outside the raster are missing.
"""
import sys

import numpy as np
import scipy.ndimage as ndi

MAX_PASSES = 10


def outline(codes, r, c):
    """Boundary records (row, column, side) of the region at (r, c), rows counted from the south."""
    h, w = codes.shape
    v = codes[h - 1 - r, c]

    def inside(rr, cc):
        return 0 <= rr < h and 0 <= cc < w and codes[h - 1 - rr, cc] == v

    records = []
    first = None
    state = 0
    for _ in range(4 * w * h):
        if state == 0:
            if inside(r + 1, c):
                r, state = r + 1, 3
                continue
            if inside(r, c + 1):
                adds, move = [(r, c, 0)], (r, c + 1, 0)
            else:
                adds = [(r, c, 0), (r, c, 1)]
                move = (r - 1, c, 1) if inside(r - 1, c) else (r, c, 2)
        elif state == 1:
            if inside(r, c + 1):
                c, state = c + 1, 0
                continue
            if inside(r - 1, c):
                adds, move = [(r, c, 1)], (r - 1, c, 1)
            else:
                adds = [(r, c, 1), (r, c, 2)]
                move = (r, c - 1, 2) if inside(r, c - 1) else (r, c, 3)
        elif state == 2:
            if inside(r - 1, c):
                r, state = r - 1, 1
                continue
            if inside(r, c - 1):
                adds, move = [(r, c, 2)], (r, c - 1, 2)
            else:
                adds = [(r, c, 2), (r, c, 3)]
                move = (r + 1, c, 3) if inside(r + 1, c) else (r, c, 0)
        else:
            if inside(r, c - 1):
                c, state = c - 1, 2
                continue
            if inside(r + 1, c):
                adds, move = [(r, c, 3)], (r + 1, c, 3)
            else:
                adds = [(r, c, 3), (r, c, 0)]
                move = (r, c + 1, 0) if inside(r, c + 1) else (r, c, 1)
        for rec in adds:
            if first is None:
                first = rec
            elif rec == first:
                return records
            records.append(rec)
        r, c, state = move
    return records


def one_pass(codes, threshold):
    """One pass over a north-up grid (NaN = missing), in place; the number of small regions."""
    h, w = codes.shape
    labels = np.zeros((h, w), np.int64)
    count = 0
    valid = ~np.isnan(codes)
    for v in np.unique(codes[valid]):
        lab, k = ndi.label(codes == v)
        labels[lab > 0] = lab[lab > 0] + count
        count += k
    if count == 0:
        return 0
    flat = labels.ravel()
    cells = np.flatnonzero(flat)
    ids, first_index = np.unique(flat[cells], return_index=True)
    first_cell = cells[first_index]
    order = np.argsort(first_cell)
    remap = np.zeros(count + 1, np.int64)
    remap[ids[order]] = np.arange(1, len(ids) + 1)
    labels = remap[labels]
    first_cell = first_cell[order]
    sizes = np.bincount(labels.ravel(), minlength=len(ids) + 1)
    sizes[0] = 0
    n = len(ids)
    small = np.zeros(n + 1, bool)
    has_neighbour = np.zeros(n + 1, bool)
    chosen = np.zeros(n + 1, np.int64)
    replacement = np.full(n + 1, -1.0)
    for L in range(1, n + 1):
        if sizes[L] >= threshold:
            continue
        small[L] = True
        row, col = divmod(int(first_cell[L - 1]), w)
        best = 0
        for r, c, side in outline(codes, h - 1 - row, col):
            rr, cc = (r + 1, c) if side == 0 else (r, c + 1) if side == 1 else (r - 1, c) if side == 2 else (r, c - 1)
            if not (0 <= rr < h and 0 <= cc < w):
                continue
            other = labels[h - 1 - rr, cc]
            if other < 1:
                continue
            has_neighbour[L] = True
            if sizes[other] > best:
                best = sizes[other]
                replacement[L] = codes[h - 1 - rr, cc]
                chosen[L] = other
    cancelled = np.zeros(n + 1, bool)
    for a in range(1, n + 1):
        b = chosen[a]
        if b > a and chosen[b] == a:
            cancelled[b] = True
    gone = small & ~has_neighbour
    takes = small & has_neighbour & ~cancelled & (replacement >= 0)
    codes[gone[labels]] = np.nan
    cells = takes[labels]
    codes[cells] = replacement[labels[cells]]
    return int(small.sum())


def filter_grid(values, valid, threshold, tile):
    h, w = values.shape
    codes = np.where(valid == 1, np.trunc(values), np.nan) + 0.0
    out = np.full((h, w), np.nan)
    halo = threshold
    for y0 in range(0, h, tile):  # rows from the south
        for x0 in range(0, w, tile):
            th, tw = min(tile, h - y0), min(tile, w - x0)
            ph, pw = th + 2 * halo, tw + 2 * halo
            block = np.full((ph, pw), np.nan)
            # padded block rows from the south: y0 - halo .. y0 + th + halo - 1
            for by in range(ph):
                ry = y0 - halo + by
                if not 0 <= ry < h:
                    continue
                row = h - 1 - ry
                lo, hi = max(0, x0 - halo), min(w, x0 + tw + halo)
                block[ph - 1 - by, lo - (x0 - halo):hi - (x0 - halo)] = codes[row, lo:hi]
            if threshold > 1:
                previous = 0
                for k in range(1, MAX_PASSES + 1):
                    n = one_pass(block, threshold)
                    if k > 1 and n >= previous:
                        break
                    previous = n
                    if n <= 0:
                        break
            inner = block[halo:halo + th, halo:halo + tw]
            out[h - y0 - th:h - y0, x0:x0 + tw] = inner
    return out


def main():
    values_path, valid_path, w, h, t, tile, out_path, out_valid_path = sys.argv[1:9]
    w, h, t, tile = int(w), int(h), int(t), int(tile)
    values = np.fromfile(values_path, np.float64).reshape(h, w)
    valid = np.fromfile(valid_path, np.uint8).reshape(h, w)
    out = filter_grid(values, valid, t, tile)
    ok = ~np.isnan(out)
    np.where(ok, out, 0.0).astype(np.float64).tofile(out_path)
    ok.astype(np.uint8).tofile(out_valid_path)


if __name__ == "__main__":
    main()
