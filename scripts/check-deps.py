#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the dependency rule of docs/architecture.md: which folder may include which.

Every include of ours is spelled from the project root, so the folder an include line
reaches is its first one or two path parts. Prints each include that breaks the rule
and each cycle between folders, and with --graph the include graph by folder (tests,
which may include anything, left out). Exit status 1 when the rule is broken."""
import os
import re
import subprocess
import sys

# Folder -> the folders its files may include (besides their own).
ALLOWED = {
    "include/orlex": set(),
    "common/format": set(),
    "common/entropy": {"common/format"},
    "common/codec": {"common/entropy", "common/format"},
    "common/io": {"common/format", "include/orlex"},
    "common/pipeline": {"common/io"},
    "encoder": {"common/format", "common/codec", "common/io", "common/pipeline", "common/entropy",
                "include/orlex"},
    "decoder": {"common/format", "common/codec", "common/io", "common/pipeline", "common/entropy",
                "include/orlex"},
    "api": {"encoder", "decoder", "common/io", "common/pipeline", "include/orlex"},
    "common/cli": {"common/io", "common/pipeline", "include/orlex"},
    # the orlex program's units, and the programs' main.cpp
    "orlex": {"common/cli", "common/io", "common/pipeline", "include/orlex"},
    "python": {"include/orlex"},  # the Python module: a user of the C interface
}
# Folders whose files may include anything: tests, fuzz targets, benchmarks, tools.
FREE = ("tests", "fuzz", "bench", "tools")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    parts = path.split("/")
    if parts[0] in ("common", "include") and len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0] if len(parts) > 1 else ""


def cycles(graph):
    """Each cycle of the folder graph, found once, as the path that closes it."""
    found, state = [], {}  # state: 1 on the current path, 2 done

    def visit(node, path):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                found.append(path[path.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return found


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = subprocess.check_output(["git", "ls-files", "*.c", "*.cpp", "*.h", "*.hpp"],
                                    cwd=root, text=True).split()
    graph, broken = {}, []
    for f in files:
        src = folder_of(f)
        if src.split("/")[0] in FREE or src == "":
            continue
        test = f.endswith("_test.cpp")
        if f.endswith("/main.cpp"):
            src = "orlex"  # a program's main: the command line over the library
        with open(os.path.join(root, f), encoding="utf-8") as fh:
            for n, line in enumerate(fh, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if src == "include/orlex" and "/" not in target:
                    continue  # public headers include each other by name, as installed
                dst = folder_of(target)
                if not os.path.exists(os.path.join(root, target)):
                    broken.append(f"{f}:{n}: \"{target}\" is not spelled from the project root")
                    continue
                if dst == src:
                    continue
                if not test:  # the graph is the libraries' and programs'; tests use anything
                    graph.setdefault(src, set()).add(dst)
                if test and dst.split("/")[0] in FREE:
                    continue  # unit tests use the shared test helpers
                if src not in ALLOWED:
                    broken.append(f"{f}:{n}: folder {src} is not in the rule")
                elif dst not in ALLOWED[src] and not test:
                    broken.append(f"{f}:{n}: {src} may not include {dst} (\"{target}\")")
    broken += [f"folder cycle: {' -> '.join(c)}" for c in cycles(graph)]
    if "--graph" in sys.argv:
        for src in sorted(graph):
            print(f"{src} -> {', '.join(sorted(graph[src]))}")
    for b in broken:
        print(b)
    if broken:
        print(f"dependency rule: {len(broken)} finding(s) break it (docs/architecture.md)")
        return 1
    print("dependency rule: kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
