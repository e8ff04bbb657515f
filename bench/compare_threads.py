# The thread rows of bench/compare.sh: the machine's ceiling, -mt= on a long file and a batch run, as fractions of that ceiling.
# SPDX-License-Identifier: MIT
"""The ceiling is what the machine does with N cores when nothing is shared: N
independent single-thread processes at once, each on its own slice of the same
long file. In the same repetition, interleaved with it, the programs run with
-mt=N on the whole long file and in batch mode over the whole folder; each is
reported as its throughput over the ceiling's (1.0: every core as busy as N
separate processes would keep it). The long file is the folder's PCM, repeated
until it reaches --long-mb, behind one canonical WAV header."""

import os
import statistics
import subprocess
import time

HEADER = 44


def wav_header(data_size):
    return (b"RIFF" + (36 + data_size).to_bytes(4, "little") + b"WAVEfmt " +
            (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (2).to_bytes(2, "little") +
            (44100).to_bytes(4, "little") + (44100 * 4).to_bytes(4, "little") +
            (4).to_bytes(2, "little") + (16).to_bytes(2, "little") + b"data" +
            data_size.to_bytes(4, "little"))


def build_long_file(pcm_paths, path, min_bytes):
    """Writes a WAV file of the PCM files repeated until at least min_bytes of PCM; returns its data size."""
    sizes = [os.path.getsize(p) // 4 * 4 for p in pcm_paths]
    if not sum(sizes):
        return 0
    total = 0
    plan = []
    while total < min_bytes:
        for p, s in zip(pcm_paths, sizes):
            plan.append((p, s))
            total += s
    total = min(total, (1 << 32) - 64) // 4 * 4
    with open(path, "wb") as out:
        out.write(wav_header(total))
        left = total
        for p, s in plan:
            with open(p, "rb") as f:
                n = min(s, left)
                while n:
                    buf = f.read(min(n, 1 << 24))
                    out.write(buf)
                    n -= len(buf)
                    left -= len(buf)
            if not left:
                break
    return total


def write_slices(long_path, data_size, count, folder):
    """Cuts the long file's PCM into `count` WAV files of whole sample pairs; returns their paths."""
    per = data_size // count // 4 * 4
    paths = []
    with open(long_path, "rb") as f:
        f.seek(HEADER)
        for i in range(count):
            path = os.path.join(folder, "slice%03d.wav" % i)
            size = per if i + 1 < count else data_size - per * (count - 1)
            with open(path, "wb") as out:
                out.write(wav_header(size))
                left = size
                while left:
                    buf = f.read(min(left, 1 << 24))
                    out.write(buf)
                    left -= len(buf)
            paths.append(path)
    return paths


def timed(jobs, time_prog):
    """Starts every (argv, rss file) at once; returns (wall seconds, largest peak RSS in KiB, all succeeded)."""
    t0 = time.perf_counter()
    procs = [(subprocess.Popen([time_prog, "-f", "%M", "-o", rss_path] + argv, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), rss_path)
             for argv, rss_path in jobs]
    ok = True
    for p, _ in procs:
        ok = p.wait() == 0 and ok
    wall = time.perf_counter() - t0
    peak = 0
    for _, rss_path in procs:
        try:
            with open(rss_path) as f:
                peak = max(peak, int(f.read().split()[-1]))
        except (OSError, ValueError, IndexError):
            pass
    return wall, peak, ok


def clear(folder):
    """Removes the outputs of the last run, untimed: replacing a file makes the kernel free the old
    one inside the timed rename, which the ceiling's processes would pay for in parallel."""
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))


def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def measure_threads(encoder, decoder, wav_paths, pcm_paths, scratch, threads, runs, long_mb, time_prog):
    """Runs the thread rows; returns markdown text (empty when nothing could run)."""
    root = os.path.join(scratch, "threads")
    for sub in ("slices", "coded", "out", "batch-in", "batch-coded", "batch-out"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    long_wav = os.path.join(root, "long.wav")
    data = build_long_file(pcm_paths, long_wav, long_mb * 1000000)
    if not data:
        return ""
    slices = write_slices(long_wav, data, threads, os.path.join(root, "slices"))
    for i, p in enumerate(wav_paths):  # batch mode takes a folder: plain names, no '*'
        os.symlink(p, os.path.join(root, "batch-in", "%04d.wav" % i))
    folder_bytes = sum(os.path.getsize(p) for p in wav_paths)
    mt = "-mt=%d" % threads
    rss = os.path.join(root, "rss")
    modes = (("normal", []), ("fast", ["-fast"]))
    coded = {}
    for mode, opts in modes:  # the inputs of the decode rows, made once
        coded[mode] = os.path.join(root, "coded", "long-%s.orlex" % mode)
        subprocess.run([encoder, long_wav, coded[mode], "-y", mt] + opts, check=True,
                       stdout=subprocess.DEVNULL)
        for s in slices:
            subprocess.run([encoder, s, s[:-4] + "-%s.orlex" % mode, "-y"] + opts, check=True,
                           stdout=subprocess.DEVNULL)
    rows = {}  # (mode, op, row) -> [(seconds, rss)]
    failures = []

    def add(key, run):
        for folder in ("out", "batch-out"):
            clear(os.path.join(root, folder))
        if key[1:] == ("encode", "batch"):
            clear(os.path.join(root, "batch-coded"))
        wall, peak, ok = run()
        rows.setdefault(key, []).append((wall, peak))
        if not ok:
            failures.append("%s %s %s" % key)

    out_dir = os.path.join(root, "out")
    for rep in range(runs):
        for mode, opts in modes:
            add((mode, "encode", "ceiling"), lambda: timed(
                [([encoder, s, os.path.join(out_dir, "%d.orlex" % i), "-y"] + opts, "%s%d" % (rss, i))
                 for i, s in enumerate(slices)], time_prog))
            add((mode, "encode", "long"), lambda: timed(
                [([encoder, long_wav, os.path.join(out_dir, "long.orlex"), "-y", mt] + opts, rss)], time_prog))
            if not same(os.path.join(out_dir, "long.orlex"), coded[mode]):
                failures.append("%s -mt=%d wrote other bytes" % (mode, threads))
            add((mode, "encode", "batch"), lambda: timed(
                [([encoder, os.path.join(root, "batch-in", "*"), os.path.join(root, "batch-coded", "*"), "-y",
                   mt] + opts, rss)], time_prog))
            add((mode, "decode", "ceiling"), lambda: timed(
                [([decoder, s[:-4] + "-%s.orlex" % mode, os.path.join(out_dir, "%d.wav" % i), "-y"],
                  "%s%d" % (rss, i)) for i, s in enumerate(slices)], time_prog))
            add((mode, "decode", "long"), lambda: timed(
                [([decoder, coded[mode], os.path.join(out_dir, "long.wav"), "-y", mt], rss)], time_prog))
            if not same(os.path.join(out_dir, "long.wav"), long_wav):
                failures.append("%s decode -mt=%d differs from the input" % (mode, threads))
            add((mode, "decode", "batch"), lambda: timed(
                [([decoder, os.path.join(root, "batch-coded", "*"), os.path.join(root, "batch-out", "*"), "-y",
                   mt], rss)], time_prog))
        print("thread rows: repetition %d of %d done" % (rep + 1, runs))

    bound_mib = 16 + 8 * threads
    lines = ["### Threads: %d cores against the machine's ceiling\n" % threads,
             "The ceiling: %d single-thread processes at once, each on 1/%d of a %.0f MB file (the folder's"
             " audio, repeated); the long file: that file with `%s`; batch: the folder (%.0f MB) with `%s`."
             " Speed is MB of WAV a second (median of %d); *of ceiling* is that speed over the ceiling's,"
             " measured in the same repetition (median of the pairs). Memory: peak RSS of one process"
             " (bound: 16 MiB + 8 MiB a worker = %d MiB).\n" % (
                 threads, threads, data / 1e6, mt, folder_bytes / 1e6, mt, runs, bound_mib),
             "| mode | run | encode MB/s | of ceiling | peak MiB | decode MB/s | of ceiling | peak MiB |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    sizes = {"ceiling": data + HEADER * threads, "long": data + HEADER, "batch": folder_bytes}
    for mode, _ in modes:
        for row, label in (("ceiling", "ceiling (%d processes)" % threads), ("long", "long file, " + mt),
                           ("batch", "batch, " + mt)):
            cells = [mode, label]
            for op in ("encode", "decode"):
                runs_ = rows[(mode, op, row)]
                ceil = rows[(mode, op, "ceiling")]
                speed = statistics.median(sizes[row] / 1e6 / w for w, _ in runs_)
                frac = statistics.median((sizes[row] / w) / (sizes["ceiling"] / c)
                                         for (w, _), (c, _) in zip(runs_, ceil))
                peak = max(p for _, p in runs_) / 1024
                cells += ["%.0f" % speed, "—" if row == "ceiling" else "%.2f" % frac, "%.0f" % peak]
            lines.append("| " + " | ".join(cells) + " |")
    if failures:
        lines.append("\n**Failed:** " + "; ".join(sorted(set(failures))))
    return "\n".join(lines) + "\n"
