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
    lines.append("")
    lines.append(measure_write_bounds(encoder, decoder, long_wav, coded, out_dir, threads, runs, time_prog, rss))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- many files, and one long file against its writes

def interleaved(rows, runs, clear_dirs, time_prog, rss_path):
    """Runs every (name, argv or shell line) once a repetition, the order turned each time, after
    emptying clear_dirs (untimed). Returns name -> [(wall, peak KiB, ok)]."""
    out = {name: [] for name, _ in rows}
    for rep in range(runs):
        order = rows[rep % len(rows):] + rows[:rep % len(rows)]
        for name, command in order:
            for d in clear_dirs:
                clear(d)
            out[name].append(timed_command(command, time_prog, rss_path))
    return out


def timed_command(command, time_prog, rss_path):
    """One command, an argv list or a shell line (xargs, cat): (wall seconds, peak RSS KiB, ok);
    a shell line's peak is not measured (0)."""
    if isinstance(command, str):
        t0 = time.perf_counter()
        ok = subprocess.run(command, shell=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode == 0
        return time.perf_counter() - t0, 0, ok
    return timed([(command, rss_path)], time_prog)


def ratio_to(runs, base):
    """Median over the repetitions of base's wall time over this row's (above 1: faster)."""
    return statistics.median(b[0] / r[0] for r, b in zip(runs, base))


def cut_batch(pcm_paths, folder, total_mb, count):
    """Cuts the folder's audio, repeated to total_mb, into `count` WAV files of the same length
    in `folder`; returns their paths (sorted) and their bytes in all."""
    joined = os.path.join(folder, "joined.wav")
    data = build_long_file(pcm_paths, joined, total_mb * 1000000)
    if not data:
        return [], 0
    paths = write_slices(joined, data, count, folder)
    os.unlink(joined)
    return paths, sum(os.path.getsize(p) for p in paths)


def measure_many_files(encoder, decoder, tool, pcm_paths, scratch, threads, runs, batch_mb, batch_files,
                       time_prog):
    """The rows of many files: each program's own batch (the encoder and decoder programs, `orlex
    encode/decode/test`) against `xargs -P N` of its single-thread runs on the same files, side
    by side in each repetition. Returns markdown text (empty when nothing could run)."""
    root = os.path.join(scratch, "many")
    dirs = {k: os.path.join(root, k) for k in ("in", "coded", "out")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
    wavs, wav_bytes = cut_batch(pcm_paths, dirs["in"], batch_mb, batch_files)
    if not wavs:
        return ""
    names = [os.path.basename(p)[:-4] for p in wavs]
    coded = [os.path.join(dirs["coded"], n + ".orlex") for n in names]
    subprocess.run([encoder, os.path.join(dirs["in"], "*"), os.path.join(dirs["coded"], "*"), "-y",
                    "-mt=%d" % threads], check=True, stdout=subprocess.DEVNULL)
    coded_bytes = sum(os.path.getsize(p) for p in coded)
    out = dirs["out"]
    mt = "-mt=%d" % threads
    # xargs reads its argument lists from a file: the pairs (or single names) of each run.
    def arg_list(name, lines):
        path = os.path.join(root, name + ".args")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    enc_pairs = arg_list("enc", ["%s %s" % (w, os.path.join(out, n + ".orlex")) for w, n in zip(wavs, names)])
    dec_pairs = arg_list("dec", ["%s %s" % (c, os.path.join(out, n + ".wav")) for c, n in zip(coded, names)])
    tool_enc = arg_list("tool-enc", ["%s %s" % (os.path.join(out, n + ".orlex"), w) for w, n in zip(wavs, names)])
    tool_dec = arg_list("tool-dec", ["%s %s" % (os.path.join(out, n + ".wav"), c) for c, n in zip(coded, names)])
    tool_test = arg_list("tool-test", coded)

    def xargs(arg_file, per_run, argv):
        return "xargs -P %d -n %d %s < %s" % (threads, per_run, " ".join(argv), arg_file)

    rows = [
        ("enc-x", xargs(enc_pairs, 2, [encoder])),
        ("enc-b", [encoder, os.path.join(dirs["in"], "*"), os.path.join(out, "*"), mt]),
        ("dec-x", xargs(dec_pairs, 2, [decoder])),
        ("dec-b", [decoder, os.path.join(dirs["coded"], "*"), os.path.join(out, "*"), mt]),
    ]
    have_tool = os.access(tool, os.X_OK)
    if have_tool:
        rows += [
            ("tenc-x", xargs(tool_enc, 2, [tool, "encode", "-q", "-f", "-j", "1", "-o"])),
            ("tenc-b", [tool, "encode", "-q", "-f", "-j", str(threads), "-d", out] + wavs),
            ("tdec-x", xargs(tool_dec, 2, [tool, "decode", "-q", "-f", "-j", "1", "-o"])),
            ("tdec-b", [tool, "decode", "-q", "-f", "-j", str(threads), "-d", out] + coded),
            ("test-x", xargs(tool_test, 1, [tool, "test", "-q", "-j", "1"])),
            ("test-b", [tool, "test", "-q", "-j", str(threads)] + coded),
        ]
    runs_ = interleaved(rows, runs, [out], time_prog, os.path.join(root, "rss"))
    failures = sorted({name for name, rs in runs_.items() if not all(ok for _, _, ok in rs)})
    lines = ["### Many files: %d cores, each program's batch against `xargs -P %d` of its single-thread runs\n"
             % (threads, threads),
             "%d WAV files of %.1f MB each, %.0f MB in all (the folder's audio, repeated and cut), and their"
             " %.0f MB of .orlex files. Each row runs once a repetition, interleaved with the others and the"
             " order turned each time (%d repetitions); the outputs are removed between runs, untimed."
             " *xargs s* is the wall time of `xargs -P %d` starting one single-thread run per file, *batch s*"
             " the program's own run over all the files with %d threads (median), and *of xargs* the xargs"
             " time over the batch time, in the same repetition (median of the pairs; 1.00: as fast as"
             " independent processes). Peak MiB: the batch run's resident memory.\n" % (
                 len(wavs), wav_bytes / len(wavs) / 1e6, wav_bytes / 1e6, coded_bytes / 1e6, runs, threads,
                 threads),
             "| program | batch command | xargs s | batch s | of xargs | batch MB/s | peak MiB |",
             "|---|---|---:|---:|---:|---:|---:|"]
    table = [("encoder", "enc", "`encoder 'in/*' 'out/*' %s`" % mt, wav_bytes),
             ("decoder", "dec", "`decoder 'in/*' 'out/*' %s`" % mt, wav_bytes)]
    if have_tool:
        table += [("orlex encode", "tenc", "`orlex encode -j %d -d out in/*.wav`" % threads, wav_bytes),
                  ("orlex decode", "tdec", "`orlex decode -j %d -d out in/*.orlex`" % threads, wav_bytes),
                  ("orlex test", "test", "`orlex test -j %d in/*.orlex`" % threads, wav_bytes)]
    for label, key, command, size in table:
        x, b = runs_[key + "-x"], runs_[key + "-b"]
        lines.append("| %s | %s | %.3f | %.3f | %.2f | %.0f | %.0f |" % (
            label, command, statistics.median(w for w, _, _ in x), statistics.median(w for w, _, _ in b),
            ratio_to(b, x), size / 1e6 / statistics.median(w for w, _, _ in b), max(p for _, p, _ in b) / 1024))
    if failures:
        lines.append("\n**Failed:** " + ", ".join(failures))
    return "\n".join(lines) + "\n"


def measure_write_bounds(encoder, decoder, long_wav, coded, out_dir, threads, runs, time_prog, rss_path):
    """One long file with every thread against the two bounds of its run: `cat` of a file of the
    output's size into the same folder (the writes alone), and the same run writing to /dev/null
    (the coding alone). Returns markdown text."""
    mt = "-mt=%d" % threads
    out_wav = os.path.join(out_dir, "long.wav")
    out_orlex = os.path.join(out_dir, "long.orlex")
    copy = os.path.join(out_dir, "copy")
    rows = []
    cases = [("decode", "normal", [decoder, coded["normal"]], long_wav, out_wav),
             ("decode", "fast", [decoder, coded["fast"]], long_wav, out_wav),
             ("encode", "fast", [encoder, long_wav], coded["fast"], out_orlex),
             ("encode", "normal", [encoder, long_wav], coded["normal"], out_orlex)]
    for op, mode, argv, same_size, target in cases:
        extra = ["-fast"] if op == "encode" and mode == "fast" else []
        key = "%s %s" % (op, mode)
        rows.append((key + " file", argv + [target, "-y", mt] + extra))
        rows.append((key + " null", argv + ["/dev/null", "-y", mt] + extra))
        rows.append((key + " cat", "cat %s > %s" % (same_size, copy)))
    runs_ = interleaved(rows, runs, [out_dir], time_prog, rss_path)
    lines = ["### One long file: %d threads against the speed of its writes\n" % threads,
             "The long file (%.0f MB of WAV) with `%s`: *file* writes its output into the scratch folder,"
             " */dev/null* codes alone, and *cat* copies a file of the output's size into the same folder"
             " (the writes alone). The bound is the slower of the two; *of bound* is the bound's time over"
             " the run's, in the same repetition (median of the pairs over %d repetitions; 1.00: the run"
             " takes no longer than its bound).\n" % (os.path.getsize(long_wav) / 1e6, mt, runs),
             "| run | output MB | file s | /dev/null s | cat s | of bound |",
             "|---|---:|---:|---:|---:|---:|"]
    for op, mode, _, same_size, _ in cases:
        key = "%s %s" % (op, mode)
        f, n, c = runs_[key + " file"], runs_[key + " null"], runs_[key + " cat"]
        bound = [max(a[0], b[0]) for a, b in zip(n, c)]
        of_bound = statistics.median(bd / r[0] for bd, r in zip(bound, f))
        med = lambda rs: statistics.median(w for w, _, _ in rs)
        lines.append("| %s %s | %.0f | %.3f | %.3f | %.3f | %.2f |" % (
            mode, op, os.path.getsize(same_size) / 1e6, med(f), med(n), med(c), of_bound))
    failed = sorted({k for k, rs in runs_.items() if not all(ok for _, _, ok in rs)})
    if failed:
        lines.append("\n**Failed:** " + ", ".join(failed))
    return "\n".join(lines) + "\n"
