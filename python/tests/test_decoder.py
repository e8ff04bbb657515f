# orlex.Decoder: seeking, reading in pieces and into given arrays, iteration by blocks.
# SPDX-License-Identifier: MIT
import io
import os
import threading

import numpy as np
import pytest
from conftest import BLOCK, signal

import orlex


def test_seek_and_read_give_the_samples_at_the_position(three_blocks):
    path, data = three_blocks
    n = len(data)
    with orlex.Decoder(path) as d:
        assert (d.samplerate, d.channels, d.frames, len(d)) == (48000, 2, n, n)
        for whence, offset, position in [
            (os.SEEK_SET, 0, 0),                  # the first pair
            (os.SEEK_END, -1, n - 1),             # the last pair
            (os.SEEK_SET, BLOCK - 1, BLOCK - 1),  # the last pair of a block
            (os.SEEK_CUR, -2, BLOCK),             # back over the three read
            (os.SEEK_END, 0, n),                  # the end: reads nothing
        ]:
            assert d.seek(offset, whence) == position == d.tell()
            np.testing.assert_array_equal(d.read(3), data[position:position + 3])
            assert d.tell() == min(position + 3, n)
        for whence, offset in [(os.SEEK_SET, -1), (os.SEEK_END, 1), (os.SEEK_CUR, n + 1)]:
            with pytest.raises(ValueError):
                d.seek(offset, whence)
        d.seek(n - 10)
        np.testing.assert_array_equal(d.read(), data[n - 10:])  # all that is left
        assert d.read(5).shape == (0, 2)


def test_read_into_a_given_array_and_as_floats(three_blocks):
    path, data = three_blocks
    with orlex.Decoder(io.BytesIO(path.read_bytes())) as d:
        out = np.empty((1000, 2), np.float32)
        d.seek(BLOCK - 500)
        got = d.read(out=out)
        assert got.base is out or got is out
        np.testing.assert_array_equal(out * 32768, data[BLOCK - 500:BLOCK + 500])
        ints = np.empty((len(data), 2), np.int16)
        d.seek(-20, os.SEEK_END)
        assert len(d.read(out=ints)) == 20  # fewer at the end: the count is the view's length
        np.testing.assert_array_equal(ints[:20], data[-20:])
        floats = d.read(0, dtype="float32")
        assert floats.dtype == np.float32 and floats.shape == (0, 2)


def test_iteration_by_blocks_covers_the_file_once(three_blocks):
    path, data = three_blocks
    with orlex.Decoder(path, threads=2) as d:
        pieces = list(d)
        assert [len(p) for p in pieces[:-1]] == [BLOCK] * (len(pieces) - 1)
        np.testing.assert_array_equal(np.concatenate(pieces), data)
        d.seek(100)
        pieces = list(d.blocks(blocksize=5000, overlap=1000, frames=12000))
        starts = [100 + i * 4000 for i in range(len(pieces))]
        for start, piece in zip(starts, pieces):
            np.testing.assert_array_equal(piece, data[start:start + len(piece)])
        assert starts[-1] + len(pieces[-1]) == 12100
        with pytest.raises(ValueError):
            list(d.blocks(blocksize=10, overlap=10))


def test_a_closed_decoder_refuses_to_read(three_blocks):
    path, _ = three_blocks
    d = orlex.Decoder(path)
    d.close()
    assert d.closed
    for call in (d.read, d.tell, lambda: d.seek(0)):
        with pytest.raises(ValueError):
            call()


def test_unchecked_reads_say_so_and_give_the_same_samples(three_blocks):
    path, data = three_blocks
    with orlex.Decoder(path, check=False) as unchecked, orlex.Decoder(path) as checked:
        assert not unchecked.checked and checked.checked
        for start in (0, BLOCK - 7, 2 * BLOCK + 300, len(data) - 1):
            unchecked.seek(start)
            checked.seek(start)
            np.testing.assert_array_equal(unchecked.read(5000), checked.read(5000))
            np.testing.assert_array_equal(checked.read(0), data[:0])


def test_a_file_object_that_cannot_seek_is_read_on(three_blocks):
    path, data = three_blocks

    class Pipe(io.RawIOBase):
        def __init__(self, image):
            self.image = io.BytesIO(image)

        def readable(self):
            return True

        def readinto(self, buffer):
            return self.image.readinto(buffer)

    with orlex.Decoder(Pipe(path.read_bytes())) as d:
        assert d.seek(BLOCK + 5) == BLOCK + 5  # forward: what lies between is read
        np.testing.assert_array_equal(d.read(10), data[BLOCK + 5:BLOCK + 15])
        with pytest.raises(ValueError):
            d.seek(0)  # behind the position
        np.testing.assert_array_equal(d.read(10), data[BLOCK + 15:BLOCK + 25])
    np.testing.assert_array_equal(orlex.read(Pipe(path.read_bytes()), start=-9)[0], data[-9:])


def test_read_into_a_strided_view(three_blocks):
    path, data = three_blocks
    target = np.zeros((200, 2), np.int16)
    with orlex.Decoder(path) as d:
        d.seek(BLOCK - 50)
        got = d.read(out=target[::2])  # every other row: not contiguous
    np.testing.assert_array_equal(target[::2], data[BLOCK - 50:BLOCK + 50])
    assert not target[1::2].any() and len(got) == 100


def test_no_more_worker_threads_than_blocks_to_decode_ahead(tmp_path, three_blocks):
    """A reader decodes the block it stands in; workers only decode the ones after it."""
    def threads_now():
        return len(os.listdir("/proc/self/task"))

    one_block = tmp_path / "one.orlex"
    orlex.write(one_block, signal(1000), 8000)
    for path, blocks in ((one_block, 1), (three_blocks[0], 3)):
        before = threads_now()
        with orlex.Decoder(path, threads=8) as d:
            assert threads_now() - before <= blocks - 1
            assert len(d.read()) == d.frames


def test_threads_sharing_a_decoder_take_turns(three_blocks):
    """Each read is one call under the object's lock: the pieces of two threads reading on
    together add up to the file, none read twice or skipped."""
    path, data = three_blocks
    pieces = {0: [], 1: []}
    with orlex.Decoder(path, threads=2) as d:
        def read_on(me):
            while len(piece := d.read(7777)):
                pieces[me].append(piece)

        readers = [threading.Thread(target=read_on, args=(i,)) for i in (0, 1)]
        for r in readers:
            r.start()
        for r in readers:
            r.join()
    every = pieces[0] + pieces[1]
    assert sum(len(p) for p in every) == len(data)
    assert sum(int(p.astype(np.int64).sum()) for p in every) == int(data.astype(np.int64).sum())
