# The memory of large result arrays: kept by the extension after the array dies, reused for the
# next read of about its size, never visible to two arrays at once, and bounded.
# SPDX-License-Identifier: MIT
import gc
import os

import numpy as np
import pytest
from conftest import BLOCK, record_offsets, signal

import orlex
from orlex import _orlex

FRAMES = 33 * BLOCK  # int16: 33 MiB of samples, above the size from which arrays are kept
MOST_KEPT = 64 << 20


def address(array):
    return array.__array_interface__["data"][0]


def kept():
    gc.collect()
    return _orlex.kept_result_buffers()


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """Two files of FRAMES pairs with different samples, and a copy of the second with a byte
    of block 20's frames flipped."""
    folder = tmp_path_factory.mktemp("large")
    base = signal(BLOCK, seed=7)
    files = []
    for shift, name in ((0, "a"), (12345, "b")):
        data = np.concatenate([np.roll(base, shift + 1000 * k, axis=0) for k in range(33)])
        path = folder / f"{name}.orlex"
        orlex.write(path, data, 44100, fast=True)
        files.append((path, data))
    image = bytearray(files[1][0].read_bytes())
    image[record_offsets(image)[20] + 8 + 40] ^= 0x5A
    damaged = folder / "damaged.orlex"
    damaged.write_bytes(image)
    return files[0], files[1], damaged


def test_arrays_outlive_their_reads_and_hold_their_own_samples(large):
    (a_path, a_data), (b_path, b_data), _ = large
    a, _ = orlex.read(a_path, threads=3)
    b, _ = orlex.read(b_path, threads=1)
    assert not a.flags.owndata and a.flags.writeable and a.flags.c_contiguous
    assert address(a) != address(b)  # both alive: never one memory
    gc.collect()
    np.testing.assert_array_equal(a, a_data)
    np.testing.assert_array_equal(b, b_data)
    with orlex.Decoder(a_path) as d:
        c = d.read()
    np.testing.assert_array_equal(c, a_data)
    del a, b
    np.testing.assert_array_equal(c, a_data)


@pytest.mark.parametrize("threads", [1, 4])
def test_reused_memory_shows_no_samples_of_the_array_before(large, threads):
    """Every sample of a read into reused memory is its own: a damaged block zeros, not what
    the last array left there; the float samples of a decoder's read, their own values."""
    (a_path, a_data), (b_path, b_data), damaged = large
    first, _ = orlex.read(a_path, threads=threads)
    at = address(first)
    del first
    with pytest.raises(orlex.DamagedError) as caught:
        orlex.read(damaged, threads=threads)
    got = caught.value.data
    assert address(got) == at
    assert [b for b, _ in caught.value.blocks] == [20]
    np.testing.assert_array_equal(got[:20 * BLOCK], b_data[:20 * BLOCK])
    assert not got[20 * BLOCK:21 * BLOCK].any()
    np.testing.assert_array_equal(got[21 * BLOCK:], b_data[21 * BLOCK:])
    del caught, got
    with orlex.Decoder(b_path, threads=threads) as d:
        d.seek(BLOCK // 2)
        floats = d.read(FRAMES // 2, dtype="float32")  # as many bytes as the arrays before
    assert address(floats) == at
    np.testing.assert_array_equal(floats * 32768, b_data[BLOCK // 2:BLOCK // 2 + FRAMES // 2])


def test_the_kept_memory_is_bounded(large):
    (a_path, a_data), _, _ = large
    arrays = [orlex.read(a_path, threads=2)[0] for _ in range(4)]
    assert len({address(x) for x in arrays}) == 4
    del arrays
    buffers = kept()
    assert 1 <= len(buffers) <= 2 and sum(size for _, size in buffers) <= MOST_KEPT
    # A short read takes no kept buffer, and a small array none of the module's memory.
    small, _ = orlex.read(a_path, stop=BLOCK)
    assert small.flags.owndata and kept() == buffers
    np.testing.assert_array_equal(small, a_data[:BLOCK])


def test_a_forked_child_reads_into_its_own_copy_of_the_kept_memory(large):
    (a_path, a_data), (b_path, b_data), _ = large
    first, _ = orlex.read(a_path, threads=2)
    del first
    assert kept()
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            got, _ = orlex.read(b_path, threads=2)
            code = 0 if np.array_equal(got, b_data) else 2
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    again, _ = orlex.read(a_path, threads=2)  # the parent's memory: untouched by the child
    np.testing.assert_array_equal(again, a_data)
