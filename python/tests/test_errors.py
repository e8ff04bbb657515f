# What goes wrong: damaged and cut files, inputs that are not ORLEX files, host file objects that
# fail, and Ctrl-C in the middle of a call (which also shows that the GIL is let go).
# SPDX-License-Identifier: MIT
import io
import os
import signal as signals
import threading

import numpy as np
import pytest
import conftest
from conftest import BLOCK, record_offsets

import orlex

@pytest.fixture
def damaged_middle(three_blocks, tmp_path):
    """The three-block file with a byte of block 1's frames flipped."""
    path, data = three_blocks
    image = bytearray(path.read_bytes())
    image[record_offsets(image)[1] + 8 + 40] ^= 0x5A
    damaged = tmp_path / "damaged.orlex"
    damaged.write_bytes(image)
    return damaged, data


def test_damage_in_the_range_raises_with_the_samples_and_elsewhere_not(damaged_middle):
    path, data = damaged_middle
    with pytest.raises(orlex.DamagedError) as caught:
        orlex.read(path)
    e = caught.value
    assert e.status == orlex.Status.DAMAGED and [b for b, _ in e.blocks] == [1]
    assert "damaged blocks 1" in str(e)
    # Every other block keeps its place and its samples.
    np.testing.assert_array_equal(e.data[:BLOCK], data[:BLOCK])
    np.testing.assert_array_equal(e.data[2 * BLOCK:], data[2 * BLOCK:])
    assert e.samplerate == 48000
    # A range that does not touch block 1 is read as it is.
    np.testing.assert_array_equal(orlex.read(path, stop=BLOCK)[0], data[:BLOCK])
    np.testing.assert_array_equal(orlex.read(path, start=2 * BLOCK)[0], data[2 * BLOCK:])
    with pytest.raises(orlex.DamagedError):
        orlex.read(path, start=BLOCK + 10, stop=BLOCK + 20)
    with pytest.raises(orlex.DamagedError) as caught:
        orlex.test(path)
    assert [b for b, _ in caught.value.blocks] == [1] and caught.value.data is None


def test_a_cut_file_is_damaged_at_its_end(three_blocks, tmp_path):
    path, data = three_blocks
    image = path.read_bytes()
    cut = tmp_path / "cut.orlex"
    cut.write_bytes(image[:record_offsets(image)[2] + 100])
    assert orlex.info(cut).damaged and orlex.info(cut).blocks_present == 2
    with pytest.raises(orlex.DamagedError) as caught:
        orlex.read(cut)
    assert [b for b, _ in caught.value.blocks] == [2]
    np.testing.assert_array_equal(caught.value.data[:2 * BLOCK], data[:2 * BLOCK])
    assert not caught.value.data[2 * BLOCK:].any()  # the missing block reads as silence
    np.testing.assert_array_equal(orlex.read(cut, start=5, stop=BLOCK)[0], data[5:BLOCK])


@pytest.mark.parametrize("image, status", [
    (b"", orlex.Status.NOT_ORLEX),
    (b"RIFF\x24\x00\x00\x00WAVEfmt ", orlex.Status.NOT_ORLEX),
    (b"ORLEX 0.2.6\x00" + b"\x00" * 10, orlex.Status.CONTAINER_HEADER_CUT),
])
def test_what_is_not_an_orlex_file_is_refused_by_every_call(tmp_path, image, status):
    path = tmp_path / "bad.orlex"
    path.write_bytes(image)
    calls = [orlex.read, orlex.info, orlex.test, orlex.Decoder,
             lambda p: orlex.read(io.BytesIO(p.read_bytes()))]
    for call in calls:
        with pytest.raises(orlex.Error) as caught:
            call(path)
        assert caught.value.status == status, call


def test_the_statuses_are_those_of_the_library():
    assert [(s.name, s.value) for s in orlex.Status] == orlex._orlex.STATUSES
    assert orlex.Error(orlex.Status.NOT_ORLEX).message == \
        "Only ORLEX file type is supported for input!"
    assert orlex.Error(999).status == 999  # a status of a newer library stays a number


def test_a_missing_file_or_a_folder_names_the_reason(tmp_path):
    (tmp_path / "folder.orlex").mkdir()
    for name, reason in (("none.orlex", "No such file"), ("folder.orlex", "Is a directory")):
        for call in (orlex.read, orlex.info, orlex.test, orlex.Decoder):
            with pytest.raises(orlex.Error) as caught:
                call(tmp_path / name)
            assert caught.value.status == orlex.Status.CONTAINER_COULD_NOT_READ
            assert reason in str(caught.value) and name in str(caught.value), call
    with pytest.raises(orlex.Error) as caught:
        orlex.write(tmp_path / "no" / "folder.orlex", np.zeros((1000, 2), np.int16), 8000)
    assert caught.value.status == orlex.Status.OUTPUT_NOT_CREATED


class Failing(io.RawIOBase):
    """A file object that fails after `good` bytes; `error` None: it reports more than asked."""

    def __init__(self, image=b"", good=0, error=OSError("the disk went away")):
        self.image, self.good, self.error, self.at = image, good, error, 0
        self.written = 0

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, buffer):
        if self.at >= self.good and self.good < len(self.image):
            if self.error is None:
                return len(buffer) + 1
            raise self.error
        n = min(len(buffer), self.good - self.at)
        buffer[:n] = self.image[self.at:self.at + n]
        self.at += n
        return n

    def write(self, buffer):
        if self.written + len(buffer) > self.good:  # writing fails past `good` bytes
            raise self.error
        self.written += len(buffer)
        return len(buffer)


def test_a_failing_host_file_raises_its_own_error(three_blocks, tmp_path):
    path, data = three_blocks
    image = path.read_bytes()
    with pytest.raises(OSError, match="the disk went away"):
        orlex.read(Failing(image, good=len(image) // 2))
    with pytest.raises(orlex.Error) as caught:
        orlex.read(Failing(image, good=1000, error=None))
    assert caught.value.status == orlex.Status.READ_FAILED
    with pytest.raises(OSError, match="the disk went away"):
        orlex.write(Failing(good=5000), data, 48000)
    with pytest.raises(OSError, match="the disk went away"):
        orlex.test(Failing(image, good=100))


def test_ctrl_c_in_a_host_read_stops_the_call(three_blocks):
    path, _ = three_blocks
    image = path.read_bytes()

    class Interrupting(Failing):
        def readinto(self, buffer):
            if self.at > len(self.image) // 2:
                signals.raise_signal(signals.SIGINT)
            return super().readinto(buffer)

    with pytest.raises(KeyboardInterrupt):
        orlex.read(Interrupting(image, good=len(image)))


def test_ctrl_c_stops_a_call_that_reads_a_path_without_the_gil(three_blocks, tmp_path):
    """The input is a FIFO that this test's thread fills: if the call kept the GIL while it
    waits for input, that thread could never write, and the test would hang."""
    path, _ = three_blocks
    image = path.read_bytes()
    fifo = tmp_path / "fifo.orlex"
    os.mkfifo(fifo)
    feeding_done = threading.Event()

    def feed():
        with open(fifo, "wb") as f:
            f.write(image[:len(image) // 2])
            f.flush()
            os.kill(os.getpid(), signals.SIGINT)
            try:
                f.write(image[len(image) // 2:])
            except BrokenPipeError:  # the call stopped reading: it was cancelled
                pass
        feeding_done.set()

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            orlex.read(fifo, threads=1)
    finally:
        feeder.join()
    assert feeding_done.is_set()


def test_a_signal_whose_handler_does_not_raise_lets_the_call_finish(three_blocks):
    path, data = three_blocks
    image = path.read_bytes()
    seen = []
    old = signals.signal(signals.SIGUSR1, lambda *_: seen.append(1))
    try:
        class Signalling(Failing):
            def readinto(self, buffer):
                if not seen:
                    signals.raise_signal(signals.SIGUSR1)
                return super().readinto(buffer)

        got, _ = orlex.read(Signalling(image, good=len(image)))
    finally:
        signals.signal(signals.SIGUSR1, old)
    assert seen and np.array_equal(got, data)


def test_cut_and_flipped_files_give_samples_or_an_error_never_a_crash(tmp_path):
    """Every call on a file cut at each header byte and inside records, or with a byte flipped
    anywhere: it returns (samples of the declared length) or raises orlex.Error."""
    data = conftest.signal(BLOCK + BLOCK // 2 + 99, seed=11)
    good = io.BytesIO()
    orlex.write(good, data, 44100, threads=1)
    image = good.getvalue()
    rng = np.random.default_rng(7)
    cuts = list(range(0, 60)) + sorted(rng.integers(60, len(image), 12).tolist())
    variants = [image[:n] for n in cuts]
    for at in sorted(rng.integers(0, len(image), 24).tolist()) + list(range(40, 60)):
        flipped = bytearray(image)
        flipped[at] ^= 1 << int(rng.integers(0, 8))
        variants.append(bytes(flipped))
    path = tmp_path / "variant.orlex"
    for variant in variants:
        path.write_bytes(variant)
        try:  # a flipped data size claims up to 4 GiB, which a whole read would zero-fill
            whole = orlex.info(path).frames <= 2 * len(data)
        except orlex.Error:
            whole = True
        for call in (lambda: orlex.read(path, stop=None if whole else 10, threads=2),
                     lambda: orlex.read(path, start=BLOCK - 5, stop=BLOCK + 5, check=False),
                     lambda: orlex.read(io.BytesIO(variant), start=-3),
                     lambda: orlex.info(path), lambda: orlex.test(path)):
            try:
                got = call()
            except orlex.Error:
                continue
            if isinstance(got, tuple):
                assert got[0].ndim == 2 and got[0].shape[1] == 2
