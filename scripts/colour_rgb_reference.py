#!/usr/bin/python3
"""Reference colours of RGB ramps, computed in Python.

Writes tests/data/colour/rgb_ramp_reference.txt: one line per ramp step,
"start end count index red green blue" with start and end as 0xRRGGBB texts and the step's
channels as 8-bit values. Each channel of step i is start + (end - start) * i / (count - 1), the
ends taken as their 16-bit forms (an 8-bit channel x widens to x * 257), and is packed straight to
8 bits by rounding half away from zero. The ramps include steps that fall on exactly half an 8-bit
unit, where rounding through 16-bit channels first would give one less.

Run: /usr/bin/python3 scripts/colour_rgb_reference.py
"""
import math
import os
import random

FIXED_RAMPS = [
    (0x0000FF, 0xFF0000, 256),
    (0x887F10, 0x7F88F0, 3),
    (0x931720, 0x17932A, 17),
    (0x7CDC00, 0xDC7CFF, 65),
    (0xBB4C33, 0x4CBB99, 3),
    (0xE26480, 0x64E210, 5),
    (0x439901, 0x9943FE, 9),
    (0x000000, 0xFFFFFF, 7),
]


def pack8(x):
    # Half away from zero the way the colour code does it: x * 255 + 0.5, truncated, clamped.
    scaled = x * 255.0
    q = math.trunc(scaled + 0.5) if scaled > 0.0 else math.trunc(scaled - 0.5)
    return 0 if not q > 0 else min(q, 255)


def channels16(rgb):
    return [((rgb >> shift) & 0xFF) * 257 / 65535.0 for shift in (16, 8, 0)]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "tests", "data", "colour", "rgb_ramp_reference.txt")
    rng = random.Random(36)
    ramps = list(FIXED_RAMPS)
    for _ in range(6):
        ramps.append((rng.randrange(1 << 24), rng.randrange(1 << 24), rng.choice([4, 11, 33])))
    lines = []
    for start, end, count in ramps:
        a = channels16(start)
        b = channels16(end)
        for i in range(count):
            f = i / (count - 1)
            r, g, bl = (pack8(a[k] + (b[k] - a[k]) * f) for k in range(3))
            lines.append("%06X %06X %d %d %d %d %d" % (start, end, count, i, r, g, bl))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
