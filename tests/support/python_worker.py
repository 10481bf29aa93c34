"""Runs the tests' reference scripts one after another in one interpreter.

A test program starts this once (tests/support/PythonWorker.h) and sends it one request a line:
a JSON list of the script's path and its arguments. Each script runs as its own __main__ with
that argument list; its exit status and what it printed on each stream come back as one JSON
line. numpy, scipy and GDAL are imported once for all the comparisons of a test program, where a
fresh interpreter spent most of each comparison importing them.
"""
import contextlib
import io
import json
import runpy
import sys
import traceback


def run(argv):
    out = io.StringIO()
    err = io.StringIO()
    code = 0
    saved = sys.argv
    sys.argv = list(argv)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                runpy.run_path(argv[0], run_name="__main__")
            except SystemExit as done:
                if done.code is None:
                    code = 0
                elif isinstance(done.code, int):
                    code = done.code
                else:
                    print(done.code, file=sys.stderr)
                    code = 1
            except BaseException:  # a failing script is a failed comparison, not a dead worker
                traceback.print_exc()
                code = 1
    finally:
        sys.argv = saved
    return code, out.getvalue(), err.getvalue()


def main():
    replies = sys.stdout
    for line in sys.stdin:
        if not line.strip():
            continue
        code, out, err = run(json.loads(line))
        replies.write(json.dumps({"status": code, "stdout": out, "stderr": err}) + "\n")
        replies.flush()


if __name__ == "__main__":
    main()
