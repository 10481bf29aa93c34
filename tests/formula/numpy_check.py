"""Evaluates numpy expressions on the arrays a, b, c of a folder, for the formula cross-check.

Usage: numpy_check.py <folder>. The folder holds a.bin, b.bin, c.bin (float64, native order) and
expressions.txt (one numpy expression per line); the results of all expressions, each as float64
over every cell, are written one after the other to results.bin.
"""
import sys

import numpy as np

folder = sys.argv[1]
arrays = {name: np.fromfile(f"{folder}/{name}.bin", dtype=np.float64) for name in "abc"}
names = dict(arrays, np=np, pi=np.pi)
with open(f"{folder}/expressions.txt", encoding="utf-8") as f:
    expressions = [line.strip() for line in f if line.strip()]
with open(f"{folder}/results.bin", "wb") as out:
    for expression in expressions:
        value = eval(expression, {"__builtins__": {}}, names)  # the test's own fixed expressions
        np.broadcast_to(np.asarray(value, dtype=np.float64), arrays["a"].shape).tofile(out)
