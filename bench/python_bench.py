#!/usr/bin/env python3
# The Python module against soundfile and FLAC: random crops and whole files, side by side.
# SPDX-License-Identifier: MIT
"""Measures, in one run and with the rounds of the contenders interleaved:

(a) random 5-second crops (start uniform over the corpus's audio) through
    orlex.read(start=, stop=) checked and with check=False, against soundfile.read(start=,
    stop=) of the same audio as FLAC (flac -5), in crops per second on one thread; and the
    share of a checked crop's time that goes into decoding the blocks it touches (their bytes
    at the one-thread whole-file speed of (b));
(b) whole files through orlex.read on one thread and with every thread against
    soundfile.read of the FLAC files, in MB/s of PCM, and the speed-up with N threads against
    the one that min(N, blocks) threads could give at most.

Usage (Debian's python3, the module built: PYTHONPATH=build/python):
    python3 bench/python_bench.py CORPUS_FOLDER [--work DIR] [--crops 400] [--rounds 5]
        [--markdown docs/benchmark.md]
The .orlex and .flac copies of the corpus are made once in --work (default: a temporary
folder). Prints the rows for docs/benchmark.md."""
import argparse
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import soundfile

import orlex

CROP_SECONDS = 5
SECTION = "## Python module: orlex.read against soundfile.read"
BLOCK_BYTES = 4 * orlex.BLOCK_FRAMES


def block_starts(data_size):
    """Where each block of a data size starts, in bytes: blocks of 1 MiB, a remainder of more
    than half a block its own block, else joined to the last."""
    if data_size < BLOCK_BYTES:
        return [0]
    full, rest = divmod(data_size, BLOCK_BYTES)
    return [i * BLOCK_BYTES for i in range(full + (1 if rest > BLOCK_BYTES // 2 else 0))]


def touched_bytes(data_size, first, last):
    """PCM bytes of the blocks the pairs [first, last) touch."""
    starts = block_starts(data_size) + [data_size]
    lo, hi = first * 4, last * 4
    return sum(b - a for a, b in zip(starts, starts[1:]) if a < hi and lo < b)


def prepare(corpus, work):
    """(name, orlex path, flac path, frames, rate, data size) for every stereo WAV file."""
    files = []
    for wav in sorted(corpus.glob("*.wav")):
        data, rate = soundfile.read(wav, dtype="int16", always_2d=True)
        if data.shape[1] != 2:
            continue
        ox, fl = work / (wav.stem + ".orlex"), work / (wav.stem + ".flac")
        if not ox.exists():
            orlex.write(ox, data, rate)
        if not fl.exists():
            subprocess.run(["flac", "-5", "-s", "-f", "-o", str(fl), str(wav)], check=True)
        files.append((wav.stem, ox, fl, len(data), rate, 4 * len(data)))
    return files


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def bench_crops(files, count, rounds, seed):
    long_files = [f for f in files if f[3] > CROP_SECONDS * f[4]]
    rng = random.Random(seed)
    weights = [f[3] for f in long_files]
    crops = []
    for _ in range(count):
        f = rng.choices(long_files, weights)[0]
        length = CROP_SECONDS * f[4]
        start = rng.randrange(f[3] - length)
        crops.append((f, start, start + length))

    def run(kind):
        def go():
            opened = {}  # the kept-open kinds: one reader a file, opened once a round
            for f, a, b in crops:
                if kind == "soundfile":
                    got, _ = soundfile.read(f[2], start=a, stop=b, dtype="int16")
                elif kind == "soundfile open":
                    sf = opened.get(f[0]) or opened.setdefault(f[0], soundfile.SoundFile(f[2]))
                    sf.seek(a)
                    got = sf.read(b - a, dtype="int16")
                elif kind == "open":
                    d = opened.get(f[0]) or opened.setdefault(f[0], orlex.Decoder(f[1], threads=1))
                    d.seek(a)
                    got = d.read(b - a)
                else:
                    got, _ = orlex.read(f[1], start=a, stop=b, threads=1,
                                        check=kind == "checked")
                assert len(got) == b - a
            for reader in opened.values():
                reader.close()
        return go

    kinds = ("checked", "unchecked", "soundfile", "open", "soundfile open")
    times = {k: [] for k in kinds}
    for _ in range(rounds):
        for k in kinds:
            times[k].append(timed(run(k)))
    touched = statistics.mean(touched_bytes(f[5], a, b) for f, a, b in crops)
    return crops, times, touched


def bench_files(files, rounds, threads):
    """Per file and contender, the best of the rounds' times."""
    kinds = {"orlex, 1 thread": lambda f: orlex.read(f[1], threads=1),
             f"orlex, {threads} threads": lambda f: orlex.read(f[1], threads=threads),
             "soundfile+FLAC": lambda f: soundfile.read(f[2], dtype="int16"),
             "orlex float32, 1 thread": lambda f: orlex.read(f[1], threads=1, dtype="float32"),
             f"orlex float32, {threads} threads":
                 lambda f: orlex.read(f[1], threads=threads, dtype="float32"),
             "soundfile+FLAC float32": lambda f: soundfile.read(f[2], dtype="float32"),
             # What the machine gives the library's stream decode (no output) meanwhile.
             "orlex.test, 1 thread": lambda f: orlex.test(f[1], threads=1),
             f"orlex.test, {threads} threads": lambda f: orlex.test(f[1], threads=threads)}
    times = {k: {f[0]: [] for f in files} for k in kinds}
    for _ in range(rounds):
        for k, read in kinds.items():
            for f in files:
                times[k][f[0]].append(timed(lambda: read(f)))
    return {k: {name: min(t) for name, t in per.items()} for k, per in times.items()}


def load():
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (1 min), {five:.1f} (5 min) on {os.cpu_count()} cores"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus", type=pathlib.Path)
    parser.add_argument("--work", type=pathlib.Path)
    parser.add_argument("--crops", type=int, default=400)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)),
                        help="N of the rows with threads (default: the CPUs this process may "
                        "use, which taskset sets)")
    parser.add_argument("--only", choices=("a", "b"), help="run one row only")
    parser.add_argument("--markdown", type=pathlib.Path,
                        help="a Markdown file to put the results into (docs/benchmark.md)")
    args = parser.parse_args()
    work = args.work or pathlib.Path(tempfile.mkdtemp(prefix="orlex-python-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    files = prepare(args.corpus, work)
    if not files:
        sys.exit(f"{args.corpus}: no stereo WAV files")
    before = load()

    whole = bench_files(files, args.rounds, args.threads) if args.only != "a" else None
    crops, crop_times, touched = (bench_crops(files, args.crops, args.rounds, args.seed)
                                  if args.only != "b" else (None, None, None))
    lines = [f"orlex {orlex.__version__}, numpy {np.__version__}, soundfile "
             f"{soundfile.__version__} (libsndfile {soundfile.__libsndfile_version__}), "
             f"{len(files)} files ({sum(f[5] for f in files) / 1e6:.0f} MB of PCM); machine: "
             f"{before} before the runs, {load()} after them.", ""]
    emit = lines.append

    pcm = sum(f[5] for f in files)
    one = whole["orlex, 1 thread"] if whole else None
    speed_one = pcm / sum(one.values()) if one else 0  # bytes/s, whole files, 1 thread
    if crops is not None:
        emit(f"(a) {len(crops)} random {CROP_SECONDS}-second crops, one thread, "
              f"median of {args.rounds} rounds\n")
        emit("| reader | crops/s | vs soundfile+FLAC |")
        emit("|---|---:|---:|")
        rate = {k: len(crops) / statistics.median(t) for k, t in crop_times.items()}
        ratios = {k: statistics.median(s / o for s, o in zip(crop_times["soundfile"], t))
                  for k, t in crop_times.items()}
        names = {"checked": "orlex.read, checked", "unchecked": "orlex.read, check=False",
                 "soundfile": "soundfile.read of FLAC -5",
                 "open": "orlex.Decoder kept open: seek, read (checked)",
                 "soundfile open": "soundfile.SoundFile kept open: seek, read"}
        for k in names:
            emit(f"| {names[k]} | {rate[k]:.0f} | {ratios[k]:.2f}x |")
        crop_bytes = CROP_SECONDS * statistics.mean(f[4] for f, _, _ in crops) * 4
        if speed_one:
            decode_share = touched / speed_one / (1 / rate["checked"])
            emit(f"\nA checked crop decodes {touched / BLOCK_BYTES:.2f} blocks on average, "
                  f"{touched / crop_bytes:.2f} times its own length; at the one-thread speed of (b) "
                  f"that is {100 * decode_share:.0f} % of its time.\n")

    if whole is not None:
        emit(f"(b) whole files, best of {args.rounds} rounds, MB/s of PCM (10^6 bytes)\n")
        emit("| reader | MB/s | vs soundfile+FLAC (same dtype) |")
        emit("|---|---:|---:|")
        for k, per in whole.items():
            flac = sum(whole["soundfile+FLAC float32" if "float32" in k else "soundfile+FLAC"]
                       .values())
            emit(f"| {k} | {pcm / sum(per.values()) / 1e6:.0f} | {flac / sum(per.values()):.2f}x |")
        many = whole[f"orlex, {args.threads} threads"]
        ideal = sum(one[f[0]] / min(args.threads, len(block_starts(f[5]))) for f in files)
        # Blocks are the unit of work: B blocks on N threads take ceil(B / N) rounds at best.
        rounds = sum(one[f[0]] * -(-len(block_starts(f[5])) // args.threads) /
                     len(block_starts(f[5])) for f in files)
        emit(f"\nWith {args.threads} threads: {sum(one.values()) / sum(many.values()):.2f}x the "
              f"one-thread speed over the corpus, where min(N, blocks) per file allows "
              f"{sum(one.values()) / ideal:.2f}x "
              f"({sum(one.values()) / sum(many.values()) / (sum(one.values()) / ideal):.2f} of it); "
              f"whole blocks, ceil(blocks / N) rounds of them, allow {sum(one.values()) / rounds:.2f}x "
              f"({sum(one.values()) / sum(many.values()) / (sum(one.values()) / rounds):.2f} of "
              "that).")
        emit("\n| file | blocks | 1 thread MB/s | N threads MB/s | speed-up | min(N, blocks) |")
        emit("|---|---:|---:|---:|---:|---:|")
        for f in files:
            blocks = len(block_starts(f[5]))
            emit(f"| {f[0]} | {blocks} | {f[5] / one[f[0]] / 1e6:.0f} | "
                  f"{f[5] / many[f[0]] / 1e6:.0f} | {one[f[0]] / many[f[0]]:.2f}x | "
                  f"{min(args.threads, blocks)} |")

        stream_one = sum(whole["orlex.test, 1 thread"].values())
        stream_many = sum(whole[f"orlex.test, {args.threads} threads"].values())
        emit(f"\nThe library's stream decode (orlex.test) in the same rounds: "
             f"{stream_one / stream_many:.2f}x from 1 to {args.threads} threads, what the machine "
             "gave at the time.")
    if os.getloadavg()[1] > os.cpu_count():
        emit("\nThe machine was loaded beyond its cores (other jobs): every row got less than a "
             "core, so the speeds are low and the rows with threads measure contention, not "
             "scaling; the ratios hold within the run, whose contenders took turns.")
    text = "\n".join(lines)
    print(text)
    if args.markdown:
        write_section(args.markdown, text, f"CORPUS --crops {args.crops} --rounds {args.rounds}")


def write_section(path, text, command):
    """Puts the results into `path` under SECTION, replacing that section (to the next heading
    of its level) when it is there already."""
    old = path.read_text() if path.exists() else ""
    section = (f"{SECTION}\n\n`python3 bench/python_bench.py {command}` on "
               f"{time.strftime('%Y-%m-%d', time.gmtime())}: the Python module against "
               "soundfile.read of the same audio as FLAC -5, side by side in one run (the "
               "contenders' rounds interleaved).\n\n" + text + "\n")
    if SECTION in old:
        head, rest = old.split(SECTION, 1)
        tail = rest[rest.index("\n## "):] if "\n## " in rest else ""
        new = head + section + tail
    else:
        new = old.rstrip("\n") + "\n\n" + section
    path.write_text(new)


if __name__ == "__main__":
    main()
