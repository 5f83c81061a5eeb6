#!/usr/bin/env python3
"""Checks that the back end's libraries stay in layers.

Each component may include and link only itself and the components below it:
common < driver < codegen < omf < kq < testrig (the test rig runs the compile loop).
Library sources name the component of every header they include
("driver/il_records.h"), and no component puts its own folder on the include
path. Tests, fuzz targets and benchmarks may use anything and are not read.

Usage: layers_check.py BACKEND_DIR
Prints one line per breach and exits 1 when there is any.
"""
import os
import re
import sys

BELOW = {
    "common": set(),
    "driver": {"common"},
    "codegen": {"common", "driver"},
    "omf": {"common", "driver", "codegen"},
    "kq": {"common", "driver", "codegen", "omf"},
    "testrig": {"common", "driver", "codegen", "omf", "kq"},
}
# CMake targets of each component.
TARGETS = {
    "backend_common": "common",
    "backend_driver": "driver",
    "backend_codegen": "codegen",
    "backend_omf": "omf",
    "backend_kq": "kq",
    "kq": "kq",
    "backend_testrig": "testrig",
}
TEST_FOLDERS = {"tests", "fuzz", "bench"}
SOURCE_SUFFIXES = (".cpp", ".h")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# tool_library(...), tool_program(...), target_link_libraries(...),
# target_include_directories(...): the command name and its arguments.
COMMAND = re.compile(
    r"\b(tool_library|tool_program|target_link_libraries|target_include_directories)\s*\(([^)]*)\)",
    re.S)
KEYWORDS = {"SRCS", "DEPS", "INCLUDES", "SHARED", "PUBLIC", "PRIVATE", "INTERFACE", "BEFORE",
            "SYSTEM", "AFTER"}


def allowed(component, other):
    return other == component or other in BELOW[component]


def library_files(folder):
    """Sources and CMake files of a component, outside its test folders."""
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d not in TEST_FOLDERS)
        for name in sorted(files):
            yield os.path.join(root, name)


def check_includes(component, path, breaches):
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            first = header.split("/")[0]
            if "/" not in header:
                breaches.append(f"{path}:{number}: {component} includes \"{header}\" without "
                                f"naming its component")
            elif first in BELOW and not allowed(component, first):
                breaches.append(f"{path}:{number}: {component} includes \"{header}\", which lies "
                                f"above it")


def check_cmake(component, path, breaches):
    with open(path, encoding="utf-8", errors="replace") as source:
        text = re.sub(r"#[^\n]*", "", source.read())
    for match in COMMAND.finditer(text):
        command, arguments = match.group(1), match.group(2).split()
        if not arguments:
            continue
        target, rest = arguments[0], arguments[1:]
        line = text.count("\n", 0, match.start()) + 1
        if command == "target_include_directories" or command.startswith("tool_"):
            include_dirs = rest if command == "target_include_directories" else []
            if command.startswith("tool_") and "INCLUDES" in rest:
                start = rest.index("INCLUDES") + 1
                include_dirs = []
                for word in rest[start:]:
                    if word in KEYWORDS:
                        break
                    include_dirs.append(word)
            for directory in include_dirs:
                if directory in KEYWORDS:
                    continue
                if component is not None and directory.rstrip("/") in ("${CMAKE_CURRENT_SOURCE_DIR}",
                                             "${CMAKE_CURRENT_LIST_DIR}"):
                    breaches.append(f"{path}:{line}: {target} puts its own folder on the include "
                                    f"path; includes must name their component")
        if command == "target_include_directories":
            continue
        if command == "target_link_libraries":
            deps = rest
        elif "DEPS" in rest:
            deps = []
            for word in rest[rest.index("DEPS") + 1:]:
                if word in KEYWORDS:
                    break
                deps.append(word)
        else:
            deps = []
        owner = TARGETS.get(target, component)
        if owner is None:
            continue
        for dep in deps:
            other = TARGETS.get(dep)
            if other is not None and not allowed(owner, other):
                breaches.append(f"{path}:{line}: {target} ({owner}) links {dep} ({other}), which "
                                f"lies above it")


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    backend = argv[1]
    breaches = []
    for component in BELOW:
        folder = os.path.join(backend, component)
        sources = 0
        for path in library_files(folder):
            if path.endswith(SOURCE_SUFFIXES):
                sources += 1
                check_includes(component, path, breaches)
            elif os.path.basename(path) == "CMakeLists.txt":
                check_cmake(component, path, breaches)
        if sources == 0:
            breaches.append(f"{folder}: no sources found; is the back end laid out as this "
                            f"check expects?")
    # The back end's own CMake file may link its libraries too.
    check_cmake(None, os.path.join(backend, "CMakeLists.txt"), breaches)
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
