#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every test able to start worker threads carries the CTest label `threads`.

The ThreadSanitizer step runs the tests by that label, so a test that starts threads
without it is never checked for races. A test executable that links code starting a
thread (std::thread, pthread_create) must give the label to each of its tests.
Usage: check-thread-label.py BUILD_DIR (a built tree). Exit status 1 when one lacks it."""
import functools
import json
import subprocess
import sys

STARTS_THREADS = ("std::thread::_M_start_thread", "pthread_create")


@functools.cache
def starts_threads(executable):
    symbols = subprocess.run(["nm", "-C", "--undefined-only", executable],
                             capture_output=True, text=True).stdout
    return any(s in symbols for s in STARTS_THREADS)


def main():
    if len(sys.argv) != 2:
        print("usage: check-thread-label.py BUILD_DIR", file=sys.stderr)
        return 2
    listing = subprocess.check_output(
        ["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"], text=True)
    missing, labelled = [], 0
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if "threads" in properties.get("LABELS", []):
            labelled += 1
        elif command and starts_threads(command[0]):
            missing.append(test["name"])
    for name in missing:
        print(f"{name}: its executable starts threads, but it lacks the label `threads`")
    if missing:
        return 1
    print(f"thread label: {labelled} tests carry it, none that starts threads lacks it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
