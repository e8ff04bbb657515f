# Whole-program benchmark: times our encoder and decoder against other lossless coders on a folder of WAV files.
# SPDX-License-Identifier: MIT
"""Runs every coder on every WAV file of a folder, interleaved so that machine
drift hits all coders alike, checks every round trip, and writes a markdown
table and two charts. Started by bench/compare.sh; see the text written at the
top of the report (DOC_HEADER) for what each column means."""

import argparse
import datetime
import hashlib
import math
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import compare_threads

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)

GNU_TIME = "time"  # the program found on PATH (GNU time), not the shell keyword

# Which Debian package brings each tool.
PACKAGE_OF = {
    "flac": "flac",
    "wavpack": "wavpack",
    "wvunpack": "wavpack",
    "ffmpeg": "ffmpeg",
    "zstd": "zstd",
    "gnuplot": "gnuplot-nox",
    "cmp": "diffutils",
    "git": "git",
    GNU_TIME: "time",
}

FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-y"]


class Codec:
    """One row of the table: how to encode, how to decode, how to check."""

    def __init__(self, ident, group, label, options, ext, enc, dec, check, tools, threads=1):
        self.ident = ident        # name for --only
        self.group = group        # also accepted by --only; colour in the charts
        self.label = label        # shown in the table and the charts
        self.options = options    # command-line options, shown in the table
        self.ext = ext            # extension of the coded file
        self.enc = enc            # enc(src, dst) -> argv
        self.dec = dec            # dec(src, dst) -> argv
        self.check = check        # "exact": decoded WAV must equal the input byte for byte
                                  # "wav": byte for byte, or at least the same PCM payload
                                  # "pcm": decoded raw s16le must equal the input's payload
        self.tools = tools
        self.threads = threads
        self.missing = None       # reason why the row cannot run, or None


def make_codecs(encoder, decoder, threads):
    codecs = []

    def orlex(ident, label, enc_opts, dec_opts, n):
        codecs.append(Codec(
            ident, "orlex", label, " ".join(enc_opts) or "(default)", "orlex",
            lambda s, d, o=enc_opts: [encoder, s, d, "-y"] + o,
            lambda s, d, o=dec_opts: [decoder, s, d, "-y"] + o,
            "exact", [], n))

    mt = "-mt=%d" % threads
    orlex("orlex", "ORLEX", [], [], 1)
    orlex("orlex-fast", "ORLEX fast", ["-fast"], [], 1)
    orlex("orlex-mt", "ORLEX mt", [mt], [mt], threads)
    orlex("orlex-fast-mt", "ORLEX fast mt", ["-fast", mt], [mt], threads)

    # The searching levels, written by the orlex tool (one thread) and read by the decoder.
    tool = os.path.join(os.path.dirname(os.path.dirname(encoder)), "orlex", "orlex")
    for fast, level in ((False, 1), (False, 2), (True, 1), (True, 2)):
        opts = (["--fast"] if fast else []) + ["--level", str(level)]
        codecs.append(Codec(
            "orlex%s-level%d" % ("-fast" if fast else "", level), "orlex",
            "ORLEX%s level %d" % (" fast" if fast else "", level), " ".join(opts), "orlex",
            lambda s, d, o=opts: [tool, "encode", "-q", "-f", "-j", "1"] + o + ["-o", d, s],
            lambda s, d: [decoder, s, d, "-y"],
            "exact", [], 1))

    for level in ("0", "5", "8"):
        codecs.append(Codec(
            "flac-" + level, "flac", "flac -" + level, "-" + level, "flac",
            lambda s, d, l=level: ["flac", "-s", "-f", "-" + l, "-o", d, s],
            lambda s, d: ["flac", "-s", "-f", "-d", "-o", d, s],
            "wav", ["flac"]))

    for ident, opt in (("wavpack-f", "-f"), ("wavpack-default", ""), ("wavpack-h", "-h"), ("wavpack-hh", "-hh")):
        opts = [opt] if opt else []
        codecs.append(Codec(
            ident, "wavpack", ("wavpack " + opt).strip(), opt or "(default)", "wv",
            lambda s, d, o=opts: ["wavpack", "-q", "-y"] + o + [s, "-o", d],
            lambda s, d: ["wvunpack", "-q", "-y", s, "-o", d],
            "wav", ["wavpack", "wvunpack"]))

    for ident, codec, ext in (("alac", "alac", "m4a"), ("tta", "tta", "tta")):
        codecs.append(Codec(
            ident, "ffmpeg", "ffmpeg " + ident.upper(), "-c:a " + codec, ext,
            lambda s, d, c=codec: FFMPEG + ["-i", s, "-c:a", c, d],
            lambda s, d: FFMPEG + ["-i", s, "-f", "s16le", "-c:a", "pcm_s16le", d],
            "pcm", ["ffmpeg"]))

    codecs.append(Codec(
        "zstd-3", "zstd", "zstd -3", "-3 -T1", "zst",
        lambda s, d: ["zstd", "-q", "-f", "-3", "-T1", s, "-o", d],
        lambda s, d: ["zstd", "-q", "-f", "-d", s, "-o", d],
        "exact", ["zstd"]))
    return codecs


# ---------------------------------------------------------------- WAV files

def wav_layout(path):
    """Returns (channels, bits, format tag, data offset, data size) or raises ValueError."""
    with open(path, "rb") as f:
        head = f.read(12)
        if len(head) < 12 or head[0:4] != b"RIFF" or head[8:12] != b"WAVE":
            raise ValueError("not a RIFF WAVE file")
        fmt = None
        while True:
            ch = f.read(8)
            if len(ch) < 8:
                raise ValueError("no data chunk")
            tag, size = ch[0:4], int.from_bytes(ch[4:8], "little")
            if tag == b"fmt ":
                body = f.read(size)
                if len(body) < 16:
                    raise ValueError("short fmt chunk")
                fmt = (int.from_bytes(body[2:4], "little"), int.from_bytes(body[14:16], "little"),
                       int.from_bytes(body[0:2], "little"))
                if size & 1:
                    f.seek(1, 1)
            elif tag == b"data":
                if fmt is None:
                    raise ValueError("data chunk before fmt chunk")
                offset = f.tell()
                available = os.path.getsize(path) - offset
                return fmt[0], fmt[1], fmt[2], offset, min(size, available)
            else:
                f.seek(size + (size & 1), 1)


def write_payload(src, dst):
    """Writes the PCM payload of WAV file src (whole frames only) to dst."""
    _, _, _, offset, size = wav_layout(src)
    size -= size % 4
    with open(src, "rb") as f, open(dst, "wb") as out:
        f.seek(offset)
        left = size
        while left:
            buf = f.read(min(left, 1 << 20))
            if not buf:
                break
            out.write(buf)
            left -= len(buf)


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def find_wavs(folder):
    """The usable WAV files of a folder (16-bit stereo PCM), sorted by name, and the skipped ones."""
    usable, skipped = [], []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not name.lower().endswith(".wav") or not os.path.isfile(path):
            continue
        try:
            channels, bits, tag, _, _ = wav_layout(path)
        except (ValueError, OSError) as e:
            skipped.append((name, str(e)))
            continue
        if (channels, bits) != (2, 16) or tag not in (1, 0xFFFE):
            skipped.append((name, "%d channels, %d bits, format %d" % (channels, bits, tag)))
            continue
        usable.append(name)
    return usable, skipped


# ---------------------------------------------------------------- running

class Run:
    __slots__ = ("seconds", "rss_kib", "status", "output", "timed_out")


def run_timed(argv, timeout, log_path):
    """Runs argv with stdin closed and stdout+stderr to log_path: wall time, and peak RSS from GNU time.

    The child is started through GNU time rather than measured with wait4 here, since a child
    forked from this (large) Python process would inherit its memory high-water mark."""
    r = Run()
    rss_path = log_path + ".rss"
    with open(log_path, "wb") as log:
        t0 = time.perf_counter()
        try:
            proc = subprocess.Popen([GNU_TIME, "-f", "%M", "-o", rss_path] + argv, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        except OSError as e:
            r.seconds, r.rss_kib, r.status, r.timed_out, r.output = 0.0, 0, "cannot start: %s" % e, False, ""
            return r
        # Popen.wait(timeout) polls with sleeps of up to 50 ms, which would be timed too: wait
        # blocking instead, with a timer for the time-out. The exit is awaited without reaping,
        # so the process group id stays taken until the timer can no longer fire.
        fired = []

        def kill():
            fired.append(True)
            try:
                os.killpg(proc.pid, signal.SIGKILL)  # the process group of this run only
            except ProcessLookupError:
                pass

        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        except BaseException:  # interrupted: stop this run's processes, then let it through
            timer.cancel()
            kill()
            proc.wait()
            raise
        r.seconds = time.perf_counter() - t0
        timer.cancel()
        timer.join()
        proc.wait()
        r.timed_out = bool(fired)
    r.rss_kib = 0
    try:
        with open(rss_path) as f:
            lines = [l for l in f.read().split() if l.isdigit()]
        if lines:
            r.rss_kib = int(lines[-1])
        os.remove(rss_path)
    except OSError:
        pass
    code = proc.returncode
    if r.timed_out:
        r.status = "timed out after %g s" % timeout
    elif code > 128:
        r.status = "killed by signal %d" % (code - 128)
    elif code != 0:
        r.status = "exit status %d" % code
    else:
        r.status = None
    with open(log_path, "rb") as log:
        r.output = log.read(400).decode("utf-8", "replace").strip()
    return r


class Result:
    """What one coder did over the whole folder, per repetition."""

    def __init__(self, codec, files):
        self.codec = codec
        self.enc_seconds = []     # per repetition, summed over files
        self.dec_seconds = []
        self.enc_rss = 0          # KiB, max over all runs
        self.dec_rss = 0
        self.sizes = {}           # file -> coded bytes (first repetition)
        self.failures = {}        # file -> first failure text
        self.pcm_only = set()     # files whose decoded WAV had the PCM right but not the header
        self.messages = {}        # file -> unexpected output of our programs
        self.size_changes = set() # files whose coded size changed between repetitions
        self.digests = {}         # file -> hash of the coded file (our rows, first repetition)

    def ok(self):
        return not self.failures


def bench_one(codec, name, src, ref_pcm, scratch, timeout, result):
    """Encode, decode and check one file with one coder; returns (enc s, dec s)."""
    coded = os.path.join(scratch, "coded." + codec.ext)
    decoded = os.path.join(scratch, "decoded." + ("raw" if codec.check == "pcm" else "wav"))
    log = os.path.join(scratch, "log.txt")
    for p in (coded, decoded):
        if os.path.exists(p):
            os.remove(p)

    def fail(text):
        result.failures.setdefault(name, text)

    enc = run_timed(codec.enc(src, coded), timeout, log)
    result.enc_rss = max(result.enc_rss, enc.rss_kib)
    if codec.group == "orlex" and enc.output:
        result.messages.setdefault(name, "encoder: " + enc.output.splitlines()[0])
    if enc.status:
        fail(("encode: %s %s" % (enc.status, enc.output[:200])).strip())
    if not os.path.isfile(coded):
        fail("encode: no output file")
        return enc.seconds, 0.0
    size = os.path.getsize(coded)
    if name in result.sizes and result.sizes[name] != size:
        result.size_changes.add(name)
    result.sizes.setdefault(name, size)
    if codec.group == "orlex" and name not in result.digests:
        h = hashlib.blake2b()
        with open(coded, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                h.update(chunk)
        result.digests[name] = h.hexdigest()

    dec = run_timed(codec.dec(coded, decoded), timeout, log)
    result.dec_rss = max(result.dec_rss, dec.rss_kib)
    if codec.group == "orlex" and dec.output:
        result.messages.setdefault(name, "decoder: " + dec.output.splitlines()[0])
    if dec.status:
        fail(("decode: %s %s" % (dec.status, dec.output[:200])).strip())
    if not os.path.isfile(decoded):
        fail("decode: no output file")
    elif codec.check == "pcm":
        if not same_file(ref_pcm, decoded):
            fail("decoded PCM differs from the input")
    elif not same_file(src, decoded):
        if codec.check == "exact":
            fail("decoded file differs from the input")
        else:
            pcm = os.path.join(scratch, "decoded.pcm")
            try:
                write_payload(decoded, pcm)
                if same_file(ref_pcm, pcm):
                    result.pcm_only.add(name)
                else:
                    fail("decoded PCM differs from the input")
            except ValueError as e:
                fail("decoded file is no WAV: %s" % e)
            finally:
                if os.path.exists(pcm):
                    os.remove(pcm)
    for p in (coded, decoded):
        if os.path.exists(p):
            os.remove(p)
    return enc.seconds, dec.seconds


# ---------------------------------------------------------------- report

def machine_facts():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal"):
                    mem = "%.0f GiB RAM" % (int(line.split()[1]) / 1048576)
    except OSError:
        pass
    virt = ""
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Hypervisor vendor:"):
                virt = "virtual machine (%s)" % line.split(":", 1)[1].strip()
    except OSError:
        pass
    parts = ["%s, %d cores" % (model, cores)]
    if mem:
        parts.append(mem)
    if virt:
        parts.append(virt)
    parts.append("%s %s" % (platform.system(), ".".join(platform.release().split(".")[:2])))
    return ", ".join(parts)


def tool_versions(codecs):
    wanted = {c.group for c in codecs}
    probes = [("flac", ["flac", "--version"]), ("wavpack", ["wavpack", "--version"]),
              ("ffmpeg", ["ffmpeg", "-version"]), ("zstd", ["zstd", "--version"])]
    out = []
    for group, argv in probes:
        if group not in wanted or not shutil.which(argv[0]):
            continue
        text = subprocess.run(argv, capture_output=True, text=True).stdout.strip()
        line = text.splitlines()[0] if text else argv[0]
        if group == "zstd":
            line = "zstd " + next((w for w in line.split() if w.startswith("v")), "").lstrip("v").rstrip(",")
        elif group == "ffmpeg":
            line = " ".join(line.split()[:3])
        out.append(line.replace("*", "").strip())
    return out


def our_version(build):
    """Commit of the repository and, where the build folder is a CMake one, build type and compiler."""
    def git(*args):
        try:
            p = subprocess.run(["git", "-C", REPO_ROOT] + list(args), capture_output=True, text=True)
            return p.stdout.strip() if p.returncode == 0 else ""
        except OSError:
            return ""
    head = git("rev-parse", "--short", "HEAD")
    text = "the repository was at commit %s" % head if head else "the repository's commit is unknown"
    if head and git("status", "--porcelain", "--", "common", "encoder", "decoder", "CMakeLists.txt"):
        text += ", with uncommitted changes to the codec"
    cache = {}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                key, sep, value = line.strip().partition("=")
                if sep:
                    cache[key.split(":")[0]] = value
    except OSError:
        pass
    if cache:
        built = "%s build" % (cache.get("CMAKE_BUILD_TYPE") or "default")
        try:
            cxx = subprocess.run([cache.get("CMAKE_CXX_COMPILER", "c++"), "--version"],
                                 capture_output=True, text=True).stdout.splitlines()
            if cxx:
                built += " with %s" % cxx[0]
        except OSError:
            pass
        text = built + "; " + text
    return text


def mib(v):
    return "%.1f" % v if v > 0 else "-"


def fmt_speed(v):
    if v >= 100:
        return "%.0f" % v
    if v >= 10:
        return "%.1f" % v
    return "%.2f" % v


def spread(values):
    """Half the range of the runs, as a percentage of their median."""
    if len(values) < 2:
        return ""
    med = statistics.median(values)
    return " ±%.0f%%" % (50.0 * (max(values) - min(values)) / med) if med > 0 else ""


def speed(mb, seconds):
    med = statistics.median(seconds) if seconds else 0.0
    return mb / med if med > 0 else None


def summarise(result, total_bytes, files):
    """Numbers of one row, or None where the row did not run."""
    c = result.codec
    if c.missing or not result.enc_seconds:
        return None
    mb = total_bytes / 1e6
    enc_speeds = [mb / s for s in result.enc_seconds if s > 0]
    dec_speeds = [mb / s for s in result.dec_seconds if s > 0]
    have_all = all(f in result.sizes for f in files)
    return {
        "size_pct": 100.0 * sum(result.sizes.values()) / total_bytes if have_all else None,
        # A row that did not code every file has no meaningful speed.
        "enc": speed(mb, result.enc_seconds) if have_all else None,
        "dec": speed(mb, result.dec_seconds) if have_all else None,
        "enc_spread": spread(enc_speeds),
        "dec_spread": spread(dec_speeds),
        "enc_rss": result.enc_rss / 1024.0,
        "dec_rss": result.dec_rss / 1024.0,
    }


DOC_HEADER = """# Benchmark: ORLEX against other lossless coders

This page is written by `bench/compare.sh`; rerun it to refresh the numbers. CORPUS_FOLDER
is any folder of 16-bit stereo WAV files, such as the team's dev corpus of real audio
(made by the corpus build script).

```sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build
bash bench/compare.sh CORPUS_FOLDER         # writes docs/benchmark.md and the two charts
bash bench/compare.sh CORPUS_FOLDER --only orlex,flac --runs 1 --no-chart --out out   # a quick look, into out/
```

The other coders and the charts' gnuplot must be installed (`--install` installs what is
missing); a quick look leaves the charts out with `--no-chart`, so it needs no gnuplot, and
writes its page to `out/` (not tracked) instead of over this one.

Options:

- `--build DIR`: where `encoder/encoder`, `decoder/decoder` and `orlex/orlex` (the levels' rows) are (default `build`);
  `--encoder PATH` and `--decoder PATH` name the programs themselves. Rows of ours say
  "not built" when the programs are missing.
- `--runs N`: repetitions (default 3). `--threads N`: threads of the multithreaded rows
  (default: all cores). `--timeout S`: seconds allowed for one program run (default 600).
- `--only LIST`: comma-separated rows or groups: `orlex`, `orlex-fast`, `orlex-mt`,
  `orlex-fast-mt`, `orlex-level1`, `orlex-level2`, `orlex-fast-level1`, `orlex-fast-level2`, `flac`, `flac-0`, `flac-5`, `flac-8`, `wavpack`, `wavpack-f`,
  `wavpack-default`, `wavpack-h`, `wavpack-hh`, `ffmpeg`, `alac`, `tta`, `zstd`.
- `--out DIR`: where this page and the charts go (default `docs`). `--no-chart`: no charts.
- `--long-mb N`: size of the long file of the thread rows (default 500), the folder's audio
  repeated. `--batch-mb N`, `--batch-files K`: the batch of the many-files rows, the folder's
  audio repeated to N MB (default 1080) and cut into K files (default 96). `--no-threads`:
  leave the thread rows out (the ceiling of N single-thread processes on slices of the long
  file, the long file with `-mt=N`, a batch run over the folder with `-mt=N`, each as a
  fraction of the ceiling measured in the same repetition; the long file against the speed of
  its writes; each program's batch against `xargs -P N` of its single-thread runs).
- `--scratch DIR`: parent of the scratch folder (default: the roomiest in-memory file
  system with space for three copies of the files, else `$TMPDIR`). `--no-copy`: read the
  WAV files where they are.
- `--install`: apt-get the missing Debian packages first: those of the coders asked for (flac,
  wavpack, ffmpeg, zstd), gnuplot-nox unless `--no-chart` is given, diffutils and time. Without
  it the script names what is missing and how to do without it, and stops with status 1.

How it measures: the WAV files are copied to a fresh scratch folder (in memory where the
machine has room), which is removed at the end. In each repetition every file goes through
every coder in turn, encode then decode, with the order of the coders rotated from one
repetition to the next, so that a slow minute of the machine hits all coders alike. Every
encode and every decode is one process on one file; its wall time is measured from start
to exit, and the times are summed over the files.

Columns:

- **size %**: all coded files together, as a percentage of all WAV files together
  (smaller is better).
- **encode MB/s**, **decode MB/s**: WAV megabytes (10^6 bytes) per second of wall time, for
  the whole folder; the median over the repetitions, with half the range of the
  repetitions as a percentage of it (±). Decode speed counts the WAV bytes written.
- **enc. / dec. MiB**: the largest peak resident memory of any single encode or decode
  process (GNU time's %M).
- **threads**: worker threads the row asks for. The other coders run single-threaded
  (`-threads 1` for ffmpeg, `-T1` for zstd).
- **round trip**: every file of every repetition is decoded and compared with its input.
  ORLEX and zstd must give the input WAV back byte for byte (`cmp`); flac and wavpack are
  compared byte for byte too, and where only the header differs (they need not keep extra
  chunks) the PCM payloads are compared and the cell says so; ffmpeg's ALAC and TTA are
  decoded to raw 16-bit little-endian PCM and compared with the input's payload. ORLEX's
  multithreaded rows must also write the same coded files as the single-threaded rows of
  the same mode. A failure shows as **FAIL**, the files and reasons are listed below the
  table, and the script ends with exit status 1.

Below the sizes per file, a table gives what each searching level of ours saves per file
against the level below it in the same mode (level 1 against the default, level 2 against
level 1), as a percentage of the file of the level below: a level that stops searching shows
as a column of 0.000.

ffmpeg starts up more slowly than the other programs, which costs it some speed on short
files. zstd is a general-purpose compressor, there as a baseline.

Where a multithreaded row loses time, a trace shows it. A build with `-DORLEX_TRACE=ON` records
what each thread does (loads, codes, stores, waits, slots taken and given back, files started
and finished) and writes it at exit to the file `ORLEX_TRACE_FILE` names; `bench/trace.py` runs
a command with it and reports how busy the coding threads were, where their idle time went
(start-up, the tail, workers waiting for blocks, blocks waiting for a worker), where the blocks
in flight held their slots (loaded, coded, waiting for the store of the block before them or for
their own), each kind of step's count and time, and each file's timeline in a batch:

```sh
cmake -S . -B build-trace -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLEX_TRACE=ON -DBUILD_TESTING=OFF
cmake --build build-trace
python3 bench/trace.py -- build-trace/encoder/encoder 'in/*' 'out/*' -mt=15
python3 bench/trace.py -- sh -c "xargs -P 15 -n 2 build-trace/encoder/encoder < pairs"
```
"""


def markdown(results, files, total_bytes, args, facts, versions, ours, skipped, date, load):
    out = [DOC_HEADER, "## Results\n"]
    out.append("- Date: %s" % date)
    out.append("- Machine: %s" % facts)
    out.append("- Load average (1 min) before and after the run: %s (other work on the machine slows the"
               " multithreaded rows most)" % load)
    out.append("- Files: %d WAV files, %.1f MB (%s); %d repetition%s" % (
        len(files), total_bytes / 1e6, describe_folder(files), args.runs, "" if args.runs == 1 else "s"))
    ours_rows = [r for r in results if r.codec.group == "orlex"]
    if ours_rows:
        out.append("- ORLEX: %s" % ("not built" if all(r.codec.missing for r in ours_rows) else ours))
    if versions:
        out.append("- Others: %s" % "; ".join(versions))
    if skipped:
        out.append("- Skipped (not 16-bit stereo PCM): %s" % ", ".join("%s (%s)" % s for s in skipped))
    out.append("")
    out.append(main_table(results, files, total_bytes))
    out.append("")
    summary = against_reference(results, files, total_bytes)
    if summary:
        out.append(summary)
    if not args.no_chart:
        out.append("![size against encode speed](benchmark-encode.png)")
        out.append("![size against decode speed](benchmark-decode.png)")
        out.append("")
    note_text = notes(results, files)
    if note_text:
        out.append(note_text)
    out.append("### Size per file (% of the WAV file)\n")
    out.append(file_table(results, files))
    levels = level_table(results, files)
    if levels:
        out.append("### What each level saves per file\n")
        out.append(levels)
    return "\n".join(out).rstrip() + "\n"


def against_reference(results, files, total_bytes, ref_ident="flac-5"):
    """One line per row of ours that coded everything: size and speeds next to flac -5."""
    ref = next((r for r in results if r.codec.ident == ref_ident and r.ok()), None)
    rs = summarise(ref, total_bytes, files) if ref else None
    if not rs or rs["size_pct"] is None or not rs["enc"] or not rs["dec"]:
        return ""
    lines = []
    for r in results:
        if r.codec.group != "orlex":
            continue
        s = summarise(r, total_bytes, files)
        if not s or s["size_pct"] is None or not s["enc"] or not s["dec"] or not r.ok():
            continue
        lines.append("- %s: size %+.2f percentage points; encodes %.1f times and decodes %.1f times as fast" % (
            r.codec.label, s["size_pct"] - rs["size_pct"], s["enc"] / rs["enc"], s["dec"] / rs["dec"]))
    if not lines:
        return ""
    return "Next to %s (%.2f %%, %s MB/s encode, %s MB/s decode):\n\n%s\n" % (
        ref.codec.label, rs["size_pct"], fmt_speed(rs["enc"]), fmt_speed(rs["dec"]), "\n".join(lines))


def describe_folder(files):
    return ", ".join(files) if len(files) <= 20 else "%s ... %s" % (", ".join(files[:3]), files[-1])


def main_table(results, files, total_bytes):
    rows = ["| coder | options | threads | size % | encode MB/s | decode MB/s | enc. MiB | dec. MiB | round trip |",
            "|---|---|--:|--:|--:|--:|--:|--:|---|"]
    for r in results:
        c = r.codec
        s = summarise(r, total_bytes, files)
        if s is None:
            rows.append("| %s | %s | %d | %s | | | | | %s |" % (c.label, c.options, c.threads,
                                                               c.missing or "not run", c.missing or "not run"))
            continue
        if r.failures:
            trip = "**FAIL: %d of %d files**" % (len(r.failures), len(files))
        elif r.pcm_only:
            n = len(r.pcm_only)
            trip = "ok (PCM; header of %d file%s not kept)" % (n, "" if n == 1 else "s")
        else:
            trip = "ok"
        rows.append("| %s | %s | %d | %s | %s | %s | %s | %s | %s |" % (
            c.label, c.options, c.threads,
            "%.2f" % s["size_pct"] if s["size_pct"] is not None else "-",
            fmt_speed(s["enc"]) + s["enc_spread"] if s["enc"] else "-",
            fmt_speed(s["dec"]) + s["dec_spread"] if s["dec"] else "-",
            mib(s["enc_rss"]), mib(s["dec_rss"]), trip))
    return "\n".join(rows)


def notes(results, files):
    lines = []
    for r in results:
        by_reason = {}
        for name, text in sorted(r.failures.items()):
            by_reason.setdefault(text, []).append(name)
        for text, names in by_reason.items():
            which = "all %d files" % len(names) if len(names) == len(files) else ", ".join(names)
            lines.append("- **FAIL** %s: %s: %s" % (r.codec.label, text, which))
    for r in results:
        if r.pcm_only:
            lines.append("- %s: header not kept, PCM identical: %s" % (r.codec.label, ", ".join(sorted(r.pcm_only))))
        for name, text in sorted(r.messages.items()):
            lines.append("- %s printed on %s: `%s`" % (r.codec.label, name, text[:160].replace("`", "'")))
        if r.size_changes:
            lines.append("- %s: coded size changed between repetitions: %s" % (
                r.codec.label, ", ".join(sorted(r.size_changes))))
    if not lines:
        return ""
    return "### Notes\n\n" + "\n".join(lines) + "\n"


def check_thread_independence(results):
    """Our coded file must not depend on the thread count: a multithreaded row whose
    output differs from the single-threaded row of the same mode fails on that file."""
    single = {r.codec.ident: r for r in results if r.codec.group == "orlex" and r.codec.threads == 1}
    for r in results:
        if r.codec.group != "orlex" or r.codec.threads == 1:
            continue
        base = single.get(r.codec.ident[:-len("-mt")])
        if base is None:
            continue
        for name, digest in r.digests.items():
            if name in base.digests and base.digests[name] != digest:
                r.failures.setdefault(name, "coded file differs from the one of %s" % base.codec.label)


def file_table(results, files):
    ran = [r for r in results if r.sizes]
    head = "| file | MB | " + " | ".join(r.codec.label for r in ran) + " |"
    rows = [head, "|---|--:|" + "--:|" * len(ran)]
    for name in files:
        wav = os.path.getsize(name_path[name])
        cells = []
        for r in ran:
            if name in r.sizes:
                cell = "%.2f" % (100.0 * r.sizes[name] / wav)
                if name in r.failures:
                    cell += " **FAIL**"
                cells.append(cell)
            else:
                cells.append("**FAIL**" if name in r.failures else "")
        rows.append("| %s | %.1f | %s |" % (name, wav / 1e6, " | ".join(cells)))
    return "\n".join(rows) + "\n"


def level_table(results, files):
    """Per file, the bytes each level saves against the level below it in the same mode, as a
    percentage of the file of the level below: a level that stops searching shows as 0.000."""
    by_ident = {r.codec.ident: r for r in results if r.codec.group == "orlex" and r.sizes}
    steps = []
    for prefix, mode in (("orlex", ""), ("orlex-fast", "fast: ")):
        for level in (1, 2):
            lower = prefix if level == 1 else "%s-level1" % prefix
            upper = "%s-level%d" % (prefix, level)
            if lower in by_ident and upper in by_ident:
                steps.append(("%slevel %d against %d" % (mode, level, level - 1),
                              by_ident[lower], by_ident[upper]))
    if not steps:
        return ""
    rows = ["| file | " + " | ".join(label for label, _, _ in steps) + " |",
            "|---|" + "--:|" * len(steps)]
    totals = [[0, 0] for _ in steps]
    for name in files:
        cells = []
        for i, (_, lower, upper) in enumerate(steps):
            if name in lower.sizes and name in upper.sizes and lower.sizes[name] > 0:
                saved = lower.sizes[name] - upper.sizes[name]
                totals[i][0] += saved
                totals[i][1] += lower.sizes[name]
                cells.append("%.3f" % (100.0 * saved / lower.sizes[name]))
            else:
                cells.append("")
        rows.append("| %s | %s |" % (name, " | ".join(cells)))
    rows.append("| **all files** | %s |" % " | ".join(
        "**%.3f**" % (100.0 * t[0] / t[1]) if t[1] else "" for t in totals))
    return "\n".join(rows) + "\n"


name_path = {}


# The plot area is fixed in pixels so that labels can be placed without overlaps.
CHART_W, CHART_H = 1200, 800
PLOT_L, PLOT_R, PLOT_B, PLOT_T = 0.08, 0.80, 0.10, 0.92   # fractions of the picture
CHAR_W, LINE_H = 6.5, 13.0                                 # label font, pixels

GNUPLOT_TEMPLATE = """
set terminal pngcairo size {w},{h} enhanced font "DejaVu Sans,11"
set output "{output}"
set title "{title}"
set xlabel "{xlabel} (WAV MB/s, log scale; right is faster)"
set ylabel "size, % of WAV (lower is smaller)"
set logscale x
set xrange [{x0}:{x1}]
set xtics ({xtics})
set yrange [{y0}:{y1}]
set lmargin at screen {pl}
set rmargin at screen {pr}
set bmargin at screen {pb}
set tmargin at screen {pt}
set grid xtics ytics mxtics
set key at screen 0.99, screen {pt} right top
{labels}
{blocks}
plot {plots}
"""


def place_labels(points, x0, x1, y0, y1):
    """points: [(x, y, text)] in data units. Returns gnuplot commands for labels beside the points,
    moved up or down (with a thin line to the point) or to the left where they would overlap."""
    w = CHART_W * (PLOT_R - PLOT_L)
    h = CHART_H * (PLOT_T - PLOT_B)
    lx0, lx1 = math.log10(x0), math.log10(x1)

    def to_px(x, y):
        return ((math.log10(x) - lx0) / (lx1 - lx0) * w, (y - y0) / (y1 - y0) * h)

    def to_data(px, py):
        return (10 ** (lx0 + px / w * (lx1 - lx0)), y0 + py / h * (y1 - y0))

    pts = [to_px(x, y) for x, y, _ in points]
    boxes = [(px - 8, py - 8, px + 8, py + 8) for px, py in pts]  # the markers themselves

    def free(box):
        if box[0] < 0 or box[2] > w or box[1] < 0 or box[3] > h:
            return False
        return all(box[2] <= b[0] or box[0] >= b[2] or box[3] <= b[1] or box[1] >= b[3] for b in boxes)

    cmds = []
    order = sorted(range(len(points)), key=lambda i: (-pts[i][1], pts[i][0]))
    for i in order:
        px, py = pts[i]
        text = points[i][2]
        tw = CHAR_W * len(text) + 4
        chosen = None
        for step in range(0, 12):
            for sign in ((0,) if step == 0 else (1, -1)):
                dy = sign * step * LINE_H
                for side in (1, -1):
                    lx = px + 11 if side == 1 else px - 11 - tw
                    box = (lx, py + dy - LINE_H / 2, lx + tw, py + dy + LINE_H / 2)
                    if free(box):
                        chosen = (side, box, dy)
                        break
                if chosen:
                    break
            if chosen:
                break
        if chosen is None:
            chosen = (1, (px + 11, py - LINE_H / 2, px + 11 + tw, py + LINE_H / 2), 0)
        side, box, dy = chosen
        boxes.append(box)
        ax = box[0] + 2 if side == 1 else box[2] - 2
        lx, ly = to_data(ax, py + dy)
        cmds.append('set label "%s" at first %g, first %g %s font ",9" front' % (
            text, lx, ly, "left" if side == 1 else "right"))
        if dy:
            ex, ey = to_data(box[0] if side == 1 else box[2], py + dy)
            cmds.append("set arrow from first %g, first %g to first %g, first %g nohead lw 0.5 lc rgb \"#999999\"" % (
                points[i][0], points[i][1], ex, ey))
    return "\n".join(cmds)


def log_tics(lo, hi):
    """1-2-5 steps over [lo, hi] for a log axis, finer where that gives too few."""
    for steps in ((1, 2, 5), (1, 1.5, 2, 3, 5, 7)):
        tics = []
        decade = 10 ** math.floor(math.log10(lo))
        while decade <= hi:
            for m in steps:
                v = m * decade
                if lo <= v <= hi:
                    tics.append('"%g" %g' % (v, v))
            decade *= 10
        if len(tics) >= 4:
            break
    return ", ".join(tics)


def chart(results, files, total_bytes, which, path, date, facts, scratch):
    """Size against encode or decode speed, one colour per group; failed rows as crosses."""
    groups = []
    for r in results:
        if r.codec.group not in groups:
            groups.append(r.codec.group)
    blocks, plots, points = [], [], []
    colours = {"orlex": "#c0392b", "flac": "#2471a3", "wavpack": "#1e8449", "ffmpeg": "#7d3c98", "zstd": "#7f8c8d"}
    for g in groups:
        good, bad = [], []
        for r in results:
            if r.codec.group != g:
                continue
            s = summarise(r, total_bytes, files)
            if s is None or s["size_pct"] is None or not s[which]:
                continue
            (good if r.ok() else bad).append("%g %g" % (s[which], s["size_pct"]))
            points.append((s[which], s["size_pct"], r.codec.label + ("" if r.ok() else " (FAIL)")))
        name = g if g != "orlex" else "ORLEX"
        for kind, rows, pt in (("ok", good, 7), ("fail", bad, 2)):
            if not rows:
                continue
            block = "$%s_%s" % (g, kind)
            blocks.append("%s << EOD\n%s\nEOD" % (block, "\n".join(rows)))
            plots.append('%s using 1:2 with points pt %d ps 2 lw 2 lc rgb "%s" title "%s%s"' % (
                block, pt, colours.get(g, "black"), name, "" if kind == "ok" else " (round trip FAILED)"))
    if not plots:
        return False
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    x0, x1 = min(xs) / 1.6, max(xs) * 2.5
    pad = max(2.0, (max(ys) - min(ys)) * 0.08)
    y0, y1 = max(0.0, min(ys) - pad), max(ys) + pad
    script = GNUPLOT_TEMPLATE.format(
        w=CHART_W, h=CHART_H, pl=PLOT_L, pr=PLOT_R, pb=PLOT_B, pt=PLOT_T,
        x0="%g" % x0, x1="%g" % x1, xtics=log_tics(x0, x1), y0="%g" % y0, y1="%g" % y1,
        output=path.replace('"', '\\"'),
        title="%s speed and size, %d files, %.0f MB; %s; %s" % (
            which == "enc" and "Encode" or "Decode", len(files), total_bytes / 1e6, facts.split(",")[0], date[:10]),
        xlabel="encode speed" if which == "enc" else "decode speed",
        labels=place_labels(points, x0, x1, y0, y1),
        blocks="\n".join(blocks), plots=", \\\n     ".join(plots))
    gp = os.path.join(scratch, "chart.gp")
    with open(gp, "w") as f:
        f.write(script)
    p = subprocess.run(["gnuplot", gp], capture_output=True, text=True)
    if p.returncode != 0:
        print("gnuplot failed: %s" % p.stderr.strip(), file=sys.stderr)
        return False
    return True


# ---------------------------------------------------------------- main

def parse_args(argv):
    p = argparse.ArgumentParser(prog="bench/compare.sh",
                                description="Compare ORLEX with other lossless coders on a folder of WAV files.")
    p.add_argument("folder", help="folder of 16-bit stereo WAV files")
    p.add_argument("--build", default=os.path.join(REPO_ROOT, "build"),
                   help="build folder holding encoder/encoder and decoder/decoder (default: build)")
    p.add_argument("--encoder", help="path of the encoder program (overrides --build)")
    p.add_argument("--decoder", help="path of the decoder program (overrides --build)")
    p.add_argument("--runs", type=int, default=3, help="repetitions; speeds are the median (default 3)")
    p.add_argument("--threads", type=int, default=0, help="threads of the multithreaded rows (default: all cores)")
    p.add_argument("--only", default="", help="comma-separated rows or groups, e.g. orlex,flac-8,zstd")
    p.add_argument("--out", default=os.path.join(REPO_ROOT, "docs"), help="where to write the report (default: docs)")
    p.add_argument("--scratch", help="parent of the scratch folder (default: an in-memory file system with room, else $TMPDIR)")
    p.add_argument("--timeout", type=float, default=600.0, help="seconds allowed for one program run (default 600)")
    p.add_argument("--no-chart", action="store_true", help="do not draw the charts (no gnuplot needed)")
    p.add_argument("--no-copy", action="store_true", help="read the WAV files where they are instead of copying them")
    p.add_argument("--install", action="store_true", help="apt-get install the missing Debian packages first")
    p.add_argument("--long-mb", type=int, default=500,
                   help="size of the long file of the thread rows, from the folder's audio (default 500)")
    p.add_argument("--batch-mb", type=int, default=1080,
                   help="size of the many-files rows' batch, from the folder's audio (default 1080)")
    p.add_argument("--batch-files", type=int, default=96,
                   help="files of the many-files rows' batch (default 96)")
    p.add_argument("--no-threads", action="store_true",
                   help="leave out the thread rows (ceiling, long file, batch run)")
    args = p.parse_args(argv)
    if args.runs < 1:
        p.error("--runs must be at least 1")
    return args


def select(codecs, only):
    if not only:
        return codecs
    wanted = [w.strip() for w in only.split(",") if w.strip()]
    known = {c.ident for c in codecs} | {c.group for c in codecs}
    unknown = [w for w in wanted if w not in known]
    if unknown:
        sys.exit("unknown name in --only: %s (known: %s)" % (", ".join(unknown), ", ".join(sorted(known))))
    return [c for c in codecs if c.ident in wanted or c.group in wanted]


def check_tools(codecs, args):
    needed = {"cmp", GNU_TIME} | {t for c in codecs for t in c.tools}
    if not args.no_chart:
        needed.add("gnuplot")
    missing = sorted(t for t in needed if not shutil.which(t))
    if missing and args.install:
        pkgs = sorted({PACKAGE_OF.get(t, t) for t in missing})
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        print("installing: %s" % " ".join(pkgs))
        subprocess.run(sudo + ["apt-get", "update", "-qq"], check=False)
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + pkgs, check=False)
        missing = sorted(t for t in needed if not shutil.which(t))
    if missing:
        pkgs = sorted({PACKAGE_OF.get(t, t) for t in missing})
        ways = ["pass --install"]
        if any(t in c.tools for t in missing for c in codecs):
            ways.append("leave those coders out with --only")
        if "gnuplot" in missing:
            ways.append("draw no charts with --no-chart")
        sys.exit("missing programs: %s\ninstall them with: apt-get install %s\n(or %s)"
                 % (", ".join(missing), " ".join(pkgs), ", or ".join(ways)))


def scratch_parent(args, need_bytes):
    """The --scratch folder, else the roomiest writable in-memory file system, else $TMPDIR."""
    if args.scratch:
        return args.scratch
    best, best_free = None, need_bytes
    try:
        with open("/proc/mounts") as f:
            mounts = [line.split() for line in f]
    except OSError:
        mounts = []
    for m in mounts:
        if len(m) < 4 or m[2] != "tmpfs" or "ro" in m[3].split(","):
            continue
        path = m[1]
        if not os.path.isdir(path) or not os.access(path, os.W_OK):
            continue
        st = os.statvfs(path)
        free = st.f_bavail * st.f_frsize
        if free > best_free:
            best, best_free = path, free
    return best  # None: tempfile's default, $TMPDIR


def main(argv):
    args = parse_args(argv)
    threads = args.threads or (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count())
    build = os.path.abspath(args.build)
    encoder = os.path.abspath(args.encoder or os.path.join(build, "encoder", "encoder"))
    decoder = os.path.abspath(args.decoder or os.path.join(build, "decoder", "decoder"))
    args.threads_n, args.encoder_path, args.decoder_path = threads, encoder, decoder  # the thread rows
    codecs = select(make_codecs(encoder, decoder, threads), args.only)
    for c in codecs:
        if c.group == "orlex":
            absent = [p for p in (encoder, decoder) if not os.access(p, os.X_OK)]
            if absent:
                c.missing = "not built"
    check_tools(codecs, args)

    folder = os.path.abspath(args.folder)
    if not os.path.isdir(folder):
        sys.exit("not a folder: %s" % args.folder)
    files, skipped = find_wavs(folder)
    for name, why in skipped:
        print("skipping %s: %s" % (name, why))
    if not files:
        sys.exit("no 16-bit stereo WAV files in %s" % args.folder)
    total_bytes = sum(os.path.getsize(os.path.join(folder, f)) for f in files)

    for c in codecs:
        if c.missing:
            print("%s: %s (looked for %s and %s)" % (c.label, c.missing, encoder, decoder))

    need = 3 * total_bytes + (0 if args.no_threads else (6 * args.long_mb + 4 * args.batch_mb) * 1000000)
    scratch = tempfile.mkdtemp(prefix="orlex-bench-", dir=scratch_parent(args, need))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        return measure(args, codecs, files, folder, total_bytes, scratch, skipped,
                       os.path.dirname(os.path.dirname(encoder)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def measure(args, codecs, files, folder, total_bytes, scratch, skipped, build):
    print("scratch folder: %s" % scratch)
    inputs = os.path.join(scratch, "in")
    refs = os.path.join(scratch, "pcm")
    work = os.path.join(scratch, "work")
    for d in (inputs, refs, work):
        os.mkdir(d)
    # The programs see plain numbered names: a '*' in a file name would put ours in batch mode.
    for i, name in enumerate(files):
        src = os.path.join(folder, name)
        name_path[name] = os.path.join(inputs, "%04d.wav" % i)
        if args.no_copy:
            os.symlink(src, name_path[name])
        else:
            shutil.copyfile(src, name_path[name])
        write_payload(name_path[name], os.path.join(refs, "%04d.pcm" % i))

    load_before = os.getloadavg()[0]
    ours = our_version(build)  # before the run: the repository may move on meanwhile
    results = [Result(c, files) for c in codecs]
    active = [r for r in results if not r.codec.missing]
    print("%d files, %.1f MB; %d coders; %d repetition(s)" % (len(files), total_bytes / 1e6, len(active), args.runs))
    for rep in range(args.runs):
        t_rep = time.time()
        enc_sum = {id(r): 0.0 for r in active}
        dec_sum = {id(r): 0.0 for r in active}
        order = active[rep % len(active):] + active[:rep % len(active)] if active else []
        for name in files:
            for r in order:
                ref = os.path.join(refs, os.path.basename(name_path[name])[:-4] + ".pcm")
                e, d = bench_one(r.codec, name, name_path[name], ref,
                                 work, args.timeout, r)
                enc_sum[id(r)] += e
                dec_sum[id(r)] += d
        for r in active:
            r.enc_seconds.append(enc_sum[id(r)])
            r.dec_seconds.append(dec_sum[id(r)])
        print("repetition %d of %d done in %.0f s" % (rep + 1, args.runs, time.time() - t_rep))

    check_thread_independence(results)
    thread_text = ""
    ours_ok = any(r.codec.group == "orlex" and not r.codec.missing for r in results)
    if ours_ok and not args.no_threads:
        thread_text = compare_threads.measure_threads(
            args.encoder_path, args.decoder_path, [name_path[n] for n in files],
            [os.path.join(refs, os.path.basename(name_path[n])[:-4] + ".pcm") for n in files],
            scratch, args.threads_n, args.runs, args.long_mb, GNU_TIME)
        print(thread_text)
        tool = os.path.join(os.path.dirname(os.path.dirname(args.encoder_path)), "orlex", "orlex")
        many_text = compare_threads.measure_many_files(
            args.encoder_path, args.decoder_path, tool,
            [os.path.join(refs, os.path.basename(name_path[n])[:-4] + ".pcm") for n in files],
            scratch, args.threads_n, args.runs, args.batch_mb, args.batch_files, GNU_TIME)
        print(many_text)
        thread_text += "\n" + many_text
    load = "%.1f, %.1f" % (load_before, os.getloadavg()[0])
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    facts = machine_facts()
    versions = tool_versions(codecs)
    table = main_table(results, files, total_bytes)
    print()
    print(table)
    print()
    note_text = notes(results, files)
    if note_text:
        print(note_text)

    os.makedirs(args.out, exist_ok=True)
    if not args.no_chart:
        for which in ("enc", "dec"):
            path = os.path.join(args.out, "benchmark-%s.png" % ("encode" if which == "enc" else "decode"))
            if chart(results, files, total_bytes, which, path, date, facts, scratch):
                print("wrote %s" % path)
    md = markdown(results, files, total_bytes, args, facts, versions, ours, skipped, date, load)
    if thread_text:
        md += "\n" + thread_text
    md_path = os.path.join(args.out, "benchmark.md")
    md += kept_sections(md_path)
    with open(md_path, "w") as f:
        f.write(md)
    print("wrote %s" % md_path)

    failed = [r for r in results if r.failures]
    if failed:
        print("\n*** ROUND TRIP FAILED: %s ***" % ", ".join(r.codec.label for r in failed))
        return 1
    return 0


# Sections that other benchmarks write into benchmark.md (bench/api_bench.cpp's rows, by hand;
# bench/python_bench.py): kept as they stand when this one rewrites the file.
KEPT_SECTIONS = ("## Library objects: ", "## Python module: ")


def kept_sections(md_path):
    try:
        with open(md_path) as f:
            old = f.read()
    except OSError:
        return ""
    kept = ""
    for heading in KEPT_SECTIONS:
        at = old.find("\n" + heading)
        if at >= 0:
            end = old.find("\n## ", at + 1)
            kept += "\n" + old[at + 1:end if end >= 0 else len(old)].rstrip("\n") + "\n"
    return kept


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
