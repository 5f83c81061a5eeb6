#!/usr/bin/env python3
"""Checks what the built programs and shared libraries link and export.

  deliverable_links.py --bin DIR --lib DIR [--allow NAME]... [--core-only NAME]...
                       [--core LIBNAME]

Fails (exit 1, one line per finding) when
  - a --core-only file (a program or library that uses no window system)
    pulls in cairo or X11, directly or through any library it needs;
  - any ELF file in the two folders, other than the --allow ones (the test kit
    and test tools), needs the test kit, directly or through a needed library,
    or defines or needs a test-driver symbol (namespace pmtest);
  - the --core library leaves a window-system symbol undefined (the core must
    not call into the window system: it registers hooks instead).
Uses readelf, nm and ldd from binutils and the C library.
"""
import argparse
import os
import re
import subprocess
import sys

TESTKIT = "libplatform_testkit.so"
WINDOW_LIBS = re.compile(r"^(libcairo|libX11|libxcb)[.-]")
TEST_DRIVER_SYMBOL = re.compile(r"\bpmtest::")
WINDOW_SYMBOL = re.compile(r"^(pm::|(Win|Gpi|Dev)[A-Z])")


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def needed(path):
    """The DT_NEEDED names of the file itself."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", path))


def closure(path):
    """Every library the loader brings in for the file, by name."""
    names = []
    for line in run("ldd", path).splitlines():
        line = line.strip()
        if "not found" in line:
            raise RuntimeError(f"{path}: {line}")
        name = line.split(" ", 1)[0]
        names.append(os.path.basename(name))
    return names


_SYMBOLS = {}


def dynamic_symbols(path, undefined_only=False):
    """The file's defined or undefined dynamic symbols, demangled (one nm run a file)."""
    if path not in _SYMBOLS:
        defined, undefined = [], []
        for line in run("nm", "-D", "-C", path).splitlines():
            # "ADDRESS TYPE NAME" for a defined symbol, "SPACES TYPE NAME" for one needed.
            m = re.match(r"^([0-9a-fA-F]*)\s+(\S)\s+(.*)$", line)
            if m:
                (defined if m.group(1) else undefined).append(m.group(3))
        _SYMBOLS[path] = (defined, undefined)
    return _SYMBOLS[path][1 if undefined_only else 0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("--allow", action="append", default=[])
    ap.add_argument("--core-only", action="append", default=[])
    ap.add_argument("--core")
    a = ap.parse_args()

    files = {}
    for folder in (a.bin, a.lib):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and is_elf(path):
                files[name] = path

    problems = []
    for name in a.core_only:
        if name not in files:
            problems.append(f"{name}: not built")
            continue
        for lib in closure(files[name]):
            if WINDOW_LIBS.match(lib):
                problems.append(f"{name}: pulls in {lib}")

    for name, path in files.items():
        if name in a.allow:
            continue
        if TESTKIT in needed(path):
            problems.append(f"{name}: needs {TESTKIT}")
        elif TESTKIT in closure(path):
            problems.append(f"{name}: pulls in {TESTKIT} through a needed library")
        for kind, undefined in (("exports", False), ("needs", True)):
            found = [s for s in dynamic_symbols(path, undefined) if TEST_DRIVER_SYMBOL.search(s)]
            if found:
                problems.append(f"{name}: {kind} test-driver symbols, e.g. {found[0]}")

    if a.core:
        if a.core not in files:
            problems.append(f"{a.core}: not built")
        else:
            calls = [s for s in dynamic_symbols(files[a.core], True) if WINDOW_SYMBOL.match(s)]
            if calls:
                problems.append(f"{a.core}: calls into the window system, e.g. {calls[0]}")

    for p in problems:
        print(p)
    print(f"checked {len(files)} files: {'FAILED' if problems else 'ok'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
