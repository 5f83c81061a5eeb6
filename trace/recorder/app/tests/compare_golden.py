#!/usr/bin/env python3
"""Compares a trace file KSYLVO wrote with a golden trace of the recorder's
tests, masked as the goldens are (TINFO's and the modules' dates, module
directories).

    compare_golden.py TRACE GOLDEN
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import golden_run  # noqa: E402


def main():
    trace, golden = sys.argv[1:3]
    masked = golden_run.mask(open(trace, "rb").read())
    expected = open(golden, "rb").read()
    if masked == expected:
        return 0
    at = next((i for i, (a, b) in enumerate(zip(masked, expected)) if a != b), min(len(masked), len(expected)))
    print("%s differs from %s at byte %d (lengths %d and %d)" % (trace, golden, at, len(masked), len(expected)))
    return 1


if __name__ == "__main__":
    sys.exit(main())
