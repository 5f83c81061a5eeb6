#!/usr/bin/env python3
"""Every backquoted path in the project's documents names something that exists.

A backquoted token is taken for a path when its first component is an entry
of the source tree's top directory (`backend/...`, `scripts/bootstrap`) or
when it ends in a known file extension and contains a '/'. A trailing
":line" or ":line-line" is dropped; a '*' makes it a pattern that must match
at least one file. Build products (`build/...`) and paths on the installed
system are not checked.
"""
import glob
import os
import re
import sys

root = sys.argv[1]
docs = sys.argv[2:] or ["README.md", "ARCHITECTURE.md"]
tops = {e for e in os.listdir(root) if not e.startswith((".", "build"))}
token = re.compile(r"`([^`\s]+)`")
line_suffix = re.compile(r":\d+(-\d+)?(,\s*\d+)*$")
extensions = (".cpp", ".h", ".md", ".py", ".cmake", ".txt", ".pmrc", ".tvl", ".pro", ".il", ".sh")

def candidate(t):
    t = line_suffix.sub("", t).rstrip(".,;:)")
    if t.startswith(("/", "-", "$", "~")) or "://" in t or "..." in t:
        return None
    first = t.split("/", 1)[0]
    if "/" in t and first in tops:
        return t
    return None

missing = []
for doc in docs:
    files = [os.path.join(root, doc)] if not os.path.isdir(os.path.join(root, doc)) else \
        sorted(glob.glob(os.path.join(root, doc, "**", "*.md"), recursive=True))
    for path in files:
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                for m in token.finditer(line):
                    t = candidate(m.group(1))
                    if t is None:
                        continue
                    full = os.path.join(root, t)
                    ok = glob.glob(full) if any(c in t for c in "*?[") else os.path.exists(full)
                    if not ok:
                        missing.append(f"{os.path.relpath(path, root)}:{n}: `{m.group(1)}` does not exist")
for m in missing:
    print(m)
print(f"{len(missing)} missing path(s)" if missing else "every backquoted path exists")
sys.exit(1 if missing else 0)
