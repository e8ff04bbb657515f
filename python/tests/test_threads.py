# Python threads reading the same files at once, and reads in a child forked meanwhile.
# SPDX-License-Identifier: MIT
import io
import os
import threading

import numpy as np
import pytest
from conftest import BLOCK, signal

import orlex


@pytest.fixture(scope="module")
def two_files(tmp_path_factory, three_blocks):
    """The three-block file and a two-block one in fast mode with an odd last pair count."""
    data = signal(BLOCK + BLOCK // 3 + 7, seed=11)
    path = tmp_path_factory.mktemp("fast") / "fast.orlex"
    orlex.write(path, data, 44100, fast=True, threads=1)
    return [three_blocks, (path, data)]


def crops(n, rng, count):
    """Crops that start and end at the edges that matter (the first and last pair, block
    edges) and anywhere else."""
    edges = [0, 1, BLOCK - 1, BLOCK, BLOCK + 1, n - 1, n]
    out = []
    for _ in range(count):
        a, b = sorted(int(rng.choice(edges)) if rng.random() < 0.5 else int(rng.integers(0, n + 1))
                      for _ in range(2))
        out.append((a, b))
    return out


def read_crop(way, path, start, stop, threads, check):
    if way == "read":
        return orlex.read(path, start=start, stop=stop, threads=threads, check=check)[0]
    if way == "file object":
        with open(path, "rb") as f:
            return orlex.read(f, start=start, stop=stop, threads=threads, check=check)[0]
    with orlex.Decoder(path, threads=threads, check=check) as d:
        d.seek(start)
        return d.read(stop - start)


@pytest.mark.parametrize("threads", [1, 3])
def test_threads_reading_crops_of_the_same_files_get_the_reference(two_files, threads):
    files = [(path, data, orlex.read(path)[0]) for path, data in two_files]
    for _, data, reference in files:
        np.testing.assert_array_equal(reference, data)
    ways = ["read", "file object", "decoder"]
    readers = 6
    start_together = threading.Barrier(readers)
    wrong = []

    def reader(me):
        rng = np.random.default_rng(100 + me)
        start_together.wait()
        for k, (start, stop) in enumerate(crops(len(files[0][1]), rng, 12)):
            path, _, reference = files[(me + k) % 2]
            start, stop = min(start, len(reference)), min(stop, len(reference))
            way = ways[(me + k) % len(ways)]
            check = (me + k) % 4 != 3
            got = read_crop(way, path, start, stop, threads, check)
            if got.shape != (stop - start, 2) or not np.array_equal(got, reference[start:stop]):
                wrong.append((me, way, str(path), start, stop, threads, check))

    pool = [threading.Thread(target=reader, args=(i,)) for i in range(readers)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    assert wrong == []


def test_threads_sharing_nothing_but_a_file_object_each_read_whole_files(two_files):
    """Several decoders at once on file objects of their own, in memory and on disk, iterating
    by blocks: every one gets its whole file."""
    wrong = []

    def reader(me):
        path, data = two_files[me % 2]
        source = io.BytesIO(path.read_bytes()) if me % 3 == 0 else open(path, "rb")
        with source, orlex.Decoder(source, threads=1 + me % 3) as d:
            got = np.concatenate(list(d))
        if not np.array_equal(got, data):
            wrong.append(me)

    pool = [threading.Thread(target=reader, args=(i,)) for i in range(6)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    assert wrong == []


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_reads_in_a_child_forked_while_another_thread_reads(two_files):
    """A child forked while a thread of the parent is inside a read (its workers busy, the
    object's memory in use) reads on its own: a new read, a new decoder on three threads, and a
    decoder the parent opened before the fork."""
    (path, data), (fast_path, fast_data) = two_files
    stop = threading.Event()
    started = threading.Event()
    wrong = []

    def spin():
        while not stop.is_set():
            got, _ = orlex.read(path, start=5, stop=2 * BLOCK, threads=3)
            if not np.array_equal(got, data[5:2 * BLOCK]):
                wrong.append("parent")
            started.set()

    opened = orlex.Decoder(fast_path, threads=3)
    opened.seek(BLOCK - 10)
    np.testing.assert_array_equal(opened.read(5), fast_data[BLOCK - 10:BLOCK - 5])
    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        started.wait()
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                whole, _ = orlex.read(path, threads=3)
                with orlex.Decoder(path, threads=3) as d:
                    d.seek(BLOCK - 3)
                    crop = d.read(BLOCK + 6)
                rest = opened.read()
                code = 0 if (np.array_equal(whole, data) and
                             np.array_equal(crop, data[BLOCK - 3:2 * BLOCK + 3]) and
                             np.array_equal(rest, fast_data[BLOCK - 5:])) else 2
            finally:
                os._exit(code)
        _, status = os.waitpid(pid, 0)
    finally:
        stop.set()
        spinner.join()
    assert os.waitstatus_to_exitcode(status) == 0
    # The parent's decoder goes on where it stood, untouched by the child's reads.
    np.testing.assert_array_equal(opened.read(5), fast_data[BLOCK - 5:BLOCK])
    opened.close()
    assert wrong == []
