#!/usr/bin/python3
"""Reference colours of HSL ramps, computed with Python's colorsys.

Writes tests/data/colour/hsl_ramp_reference.txt: one line per ramp step,
"start end count index red green blue" with start and end as 0xRRGGBB texts and the step's
channels as 16-bit values. The ramp keeps the colour control's 16-bit packing: both ends are
converted to hue, lightness and saturation and packed to 16 bits, each step is interpolated in
those packed values (hue straight, without wrapping round the circle), packed to 16 bits again and
converted back to RGB. The test allows one unit of 16-bit rounding.

Pure yellow, cyan and magenta are left out: their hue (1/6, 1/2, 5/6 of the circle) packs to
exactly half a 16-bit unit, where the last bit depends on the floating-point path of the
conversion rather than on the colour model.

Run: /usr/bin/python3 scripts/colour_hsl_reference.py
"""
import colorsys
import math
import os

RAMPS = [
    (0x0000FF, 0xFF0000, 256),
    (0xFF0000, 0x0000FF, 7),
    (0x000000, 0xFFFFFF, 5),
    (0x0AC81E, 0xFA14B4, 9),
    (0xFFC800, 0x00C8FF, 6),
    (0x808080, 0xFF8000, 4),
    (0x402010, 0x10E0F0, 17),
]


def round_half_away(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def pack16(x):
    return max(0, min(65535, round_half_away(x * 65535.0)))


def channels(rgb):
    return [((rgb >> shift) & 0xFF) / 255.0 for shift in (16, 8, 0)]


def packed_hsl(rgb):
    # 8-bit channels widen to 16 bits exactly (x * 257 / 65535 == x / 255).
    h, l, s = colorsys.rgb_to_hls(*channels(rgb))
    return [pack16(h) / 65535.0, pack16(s) / 65535.0, pack16(l) / 65535.0]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "tests", "data", "colour", "hsl_ramp_reference.txt")
    lines = []
    for start, end, count in RAMPS:
        a = packed_hsl(start)
        b = packed_hsl(end)
        for i in range(count):
            f = i / (count - 1)
            h, s, l = (pack16(a[k] + (b[k] - a[k]) * f) / 65535.0 for k in range(3))
            r, g, bl = colorsys.hls_to_rgb(h, l, s)
            lines.append("%06X %06X %d %d %d %d %d" % (start, end, count, i, pack16(r), pack16(g), pack16(bl)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
