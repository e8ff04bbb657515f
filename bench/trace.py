# Runs a command of a trace build (-DORLEX_TRACE=ON) and tells where its coding threads sat idle.
# SPDX-License-Identifier: MIT
"""Usage: python3 bench/trace.py [--threads N] [--keep FILE] -- COMMAND...

Runs COMMAND (one program run, or a shell line that starts many, such as an
xargs of single-thread runs) with ORLEX_TRACE_FILE set, so that every process
of a trace build appends its spans at exit, then reads them on the one time axis
of the monotonic clock, from the command's start to its end:

- coders busy: the time in `code` spans over N times the wall time, and how long
  0, 1, ... N blocks were being coded at once;
- where the idle coder time goes: before the first block is coded (start-up),
  after the last one (the tail, the exit), and between, split into the time the
  shared workers waited for a block (too few loaded: too few files or slots in
  flight) and the rest (blocks were there but no worker ran: the machine busy
  with other work, or the cost of handing blocks over);
- where the blocks in flight were, on average over the wall time: being loaded,
  loaded and waiting for a worker, being coded, coded and waiting for their store,
  being stored (each holds a slot); the wait for the store split into the time the
  block before it was still not stored (the order of the file's writes) and the
  rest (the store was free to run but no thread ran it yet);
- per kind of span: count, total and mean time;
- per file (batch runs): when it started, coded its first and last block, and
  waited for its turn.
"""

import argparse
import collections
import os
import signal
import subprocess
import sys
import tempfile
import time


def read_spans(path):
    spans = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 7:
                continue  # a line cut short
            pid, thread, what, a, b, start, end = parts
            spans.append((int(pid), int(thread), what, int(a), int(b), int(start), int(end)))
    return spans


def concurrency(intervals, t0, t1):
    """Time (ns) spent at each count of overlapping intervals, between t0 and t1."""
    events = []
    for s, e in intervals:
        events.append((max(s, t0), 1))
        events.append((min(e, t1), -1))
    events.sort()
    at = collections.Counter()
    level, last = 0, t0
    for t, d in events:
        at[level] += t - last
        level += d
        last = t
    at[level] += t1 - last
    return at


def report(spans, t0, t1, threads, out=sys.stdout):
    wall = t1 - t0
    ms = 1e-6
    code = [(s[5], s[6]) for s in spans if s[2] == "code"]
    pids = {s[0] for s in spans}
    busy = sum(e - s for s, e in code)
    print("wall %.1f ms, %d process(es), %d blocks coded, %d coding threads" %
          (wall * ms, len(pids), len(code), threads), file=out)
    if not code:
        print("no code spans: was the program built with -DORLEX_TRACE=ON?", file=out)
        return
    print("coders busy: %.3f of %d x wall" % (busy / (threads * wall), threads), file=out)
    at = concurrency(code, t0, t1)
    print("blocks coded at once, share of wall:", "  ".join(
        "%d:%.2f" % (k, at[k] / wall) for k in sorted(at) if at[k] / wall >= 0.005), file=out)

    first = min(s for s, _ in code)
    last = max(e for _, e in code)
    idle_total = threads * wall - busy
    head = threads * (first - t0)
    tail = threads * (t1 - last)
    # Between the first and the last block: the idle coder time of workers that waited for a
    # block (too few loaded: too few files or slots in flight), and the rest, when no worker
    # ran although blocks were there (the machine busy with other work, or hand-over costs).
    between = concurrency(code, first, last)
    idle_between = sum((threads - k) * t for k, t in between.items() if k < threads)
    starved = sum(max(0, min(e, last) - max(s, first)) for s, e in
                  ((s[5], s[6]) for s in spans if s[2] == "idle"))
    print("idle coder time %.1f ms (coder-ms): start-up %.1f, tail %.1f, between %.1f "
          "(of which workers waited for a block %.1f, and blocks for a worker to run %.1f)" % (
              idle_total * ms, head * ms, tail * ms, idle_between * ms, starved * ms,
              (idle_between - starved) * ms), file=out)

    slot_states(spans, wall, out)

    kinds = collections.defaultdict(list)
    for s in spans:
        kinds[s[2]].append(s[6] - s[5])
    print("%-18s %8s %10s %10s" % ("span", "count", "total ms", "mean us"), file=out)
    for what in sorted(kinds, key=lambda k: -sum(kinds[k])):
        d = kinds[what]
        print("%-18s %8d %10.1f %10.1f" % (what, len(d), sum(d) * ms, sum(d) / len(d) / 1000), file=out)

    files = {s[3]: s for s in spans if s[2] == "file"}
    if len(files) > 1:
        turn = {s[3]: s for s in spans if s[2] == "wait turn of file"}
        # A file's pipeline is the one whose span lies in its file span, on the same thread.
        pipes = [s for s in spans if s[2] == "pipeline"]
        codes_of = collections.defaultdict(list)
        for s in spans:
            if s[2] == "code":
                codes_of[(s[0], s[3])].append(s)
        print("file  start  first  last  end  turn-wait   (ms from the start)", file=out)
        for index in sorted(files):
            f = files[index]
            pipe = next((p for p in pipes if p[0] == f[0] and p[1] == f[1] and f[5] <= p[5] <= f[6]), None)
            c = codes_of.get((f[0], pipe[3]), []) if pipe else []
            w = turn.get(index)
            print("%4d %6.1f %6.1f %5.1f %5.1f %6.1f" % (
                index, (f[5] - t0) * ms, ((min(x[5] for x in c) - t0) * ms) if c else -1,
                ((max(x[6] for x in c) - t0) * ms) if c else -1, (f[6] - t0) * ms,
                ((w[6] - w[5]) * ms) if w else 0), file=out)


def slot_states(spans, wall, out):
    """Where the blocks in flight were: the time from each block's load to the end of its store,
    split by step, over the wall time (the slots those steps held on average)."""
    steps = collections.defaultdict(dict)  # (process, pipeline, block) -> step -> span
    for s in spans:
        if s[2] in ("load", "code", "store") and s[3] != 0:
            steps[(s[0], s[3], s[4])][s[2]] = s
    held = collections.Counter()
    for (pid, pipe, block), d in steps.items():
        if len(d) < 3:
            continue
        load, code, store = d["load"], d["code"], d["store"]
        held["loading"] += load[6] - load[5]
        held["waiting for a worker"] += max(0, code[5] - load[6])
        held["coding"] += code[6] - code[5]
        # Coded: first the block before it still to be stored (the file's writes go in order),
        # then the store free to run but not yet running.
        before = steps.get((pid, pipe, block - 1), {}).get("store")
        ready = max(code[6], before[6]) if before else code[6]
        held["coded, the one before not stored"] += max(0, min(ready, store[5]) - code[6])
        held["coded, its store not begun"] += max(0, store[5] - ready)
        held["storing"] += store[6] - store[5]
    if not held:
        return
    print("blocks in flight, on average (slots held): %.1f" % (sum(held.values()) / wall), file=out)
    print("  " + ", ".join("%s %.1f" % (k, held[k] / wall) for k in (
        "loading", "waiting for a worker", "coding", "coded, the one before not stored",
        "coded, its store not begun", "storing")), file=out)


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a report piped into head ends quietly
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)),
                    help="coding threads the run may keep busy (default: the cores this process may use)")
    ap.add_argument("--keep", help="keep the trace in this file (appended to), else a temporary one")
    ap.add_argument("--read", help="report on a trace kept before instead of running a command")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    if args.read:
        spans = read_spans(args.read)
        if not spans:
            sys.exit("no spans in %s" % args.read)
        report(spans, min(s[5] for s in spans), max(s[6] for s in spans), args.threads)
        return
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        ap.error("no command given")
    path = args.keep or tempfile.mktemp(prefix="orlex-trace-", suffix=".tsv")
    env = dict(os.environ, ORLEX_TRACE_FILE=os.path.abspath(path))
    t0 = time.monotonic_ns()
    code = subprocess.run(command, env=env, stdout=subprocess.DEVNULL).returncode
    t1 = time.monotonic_ns()
    if code != 0:
        print("the command ended with status %d" % code, file=sys.stderr)
    spans = read_spans(path) if os.path.exists(path) else []
    if not args.keep and os.path.exists(path):
        os.remove(path)
    report(spans, t0, t1, args.threads)


if __name__ == "__main__":
    main()
