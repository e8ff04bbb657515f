# orlex.read, orlex.write and orlex.info: round trips, ranges, sample types, file objects, and
# the bytes the encoder program writes.
# SPDX-License-Identifier: MIT
import io
import os

import numpy as np
import pytest
from conftest import BLOCK, run_program, signal, wav_image

import orlex


RANGES = [
    (0, None),                      # all
    (0, 1),                         # the first pair
    (-1, None),                     # the last pair
    (BLOCK - 3, BLOCK + 3),         # across a block boundary
    (2 * BLOCK + 17, 2 * BLOCK + 9000),  # inside the longer last block
    (-5000, -10),                   # counted from the end
    (10, 10),                       # empty
    (500, 20),                      # stop before start: empty
    (3 * BLOCK, 4 * BLOCK),         # past the end: empty
    (-10 ** 9, 5),                  # clamped at the start
]


@pytest.mark.parametrize("start, stop", RANGES)
def test_read_gives_the_slice_of_the_samples(three_blocks, start, stop):
    path, data = three_blocks
    for check in (True, False):
        got, rate = orlex.read(path, start=start, stop=stop, check=check)
        assert rate == 48000
        assert got.dtype == np.int16 and got.shape[1] == 2
        np.testing.assert_array_equal(got, data[start:stop])


def test_ranges_and_sample_types_are_those_of_soundfile(three_blocks, tmp_path):
    import soundfile  # Debian's python3-soundfile: missing, the test fails
    path, data = three_blocks
    (tmp_path / "same.wav").write_bytes(wav_image(data, 48000))
    for start, stop in RANGES:
        for dtype in ("int16", "float32"):
            ours, rate = orlex.read(path, start=start, stop=stop, dtype=dtype)
            theirs, their_rate = soundfile.read(tmp_path / "same.wav", start=start, stop=stop,
                                                dtype=dtype, always_2d=True)
            assert rate == their_rate and ours.dtype == theirs.dtype
            np.testing.assert_array_equal(ours, theirs)


def test_float32_is_scaled_by_one_over_32768_and_writes_back_the_same_samples(tmp_path,
                                                                             three_blocks):
    path, data = three_blocks
    got, _ = orlex.read(path, start=BLOCK - 100, stop=BLOCK + 100, dtype="float32")
    assert got.dtype == np.float32
    np.testing.assert_array_equal(got * 32768, data[BLOCK - 100:BLOCK + 100])
    for threads in (1, 3):  # converted on the calling thread or where the workers decode
        for check in (True, False):
            whole, _ = orlex.read(path, dtype=np.float32, threads=threads, check=check)
            np.testing.assert_array_equal(whole * 32768, data)
    assert whole[0, 0] == -1.0 and whole[0, 1] == 32767 / 32768
    orlex.write(tmp_path / "again.orlex", whole, 48000)
    np.testing.assert_array_equal(orlex.read(tmp_path / "again.orlex")[0], data)


def test_floats_are_rounded_and_clipped_when_written(tmp_path):
    data = np.array([[1.0, -1.0], [2.0, -3.0], [0.5 / 32768, -1.5 / 32768]] * 100)
    orlex.write(tmp_path / "f.orlex", data, 8000)
    got, _ = orlex.read(tmp_path / "f.orlex")
    np.testing.assert_array_equal(got[:3], [[32767, -32768], [32767, -32768], [0, -2]])


@pytest.mark.parametrize("fast", [False, True])
def test_write_makes_the_bytes_of_the_encoder_program(tmp_path, fast):
    data = signal(BLOCK + 70000, seed=5)
    (tmp_path / "in.wav").write_bytes(wav_image(data, 44100))
    run_program("ORLEX_ENCODER", tmp_path / "in.wav", tmp_path / "program.orlex",
                *(["-fast"] if fast else []))
    orlex.write(tmp_path / "module.orlex", data, 44100, fast=fast)
    assert (tmp_path / "module.orlex").read_bytes() == (tmp_path / "program.orlex").read_bytes()
    # And the decoder program gives the WAV image back.
    run_program("ORLEX_DECODER", tmp_path / "module.orlex", tmp_path / "back.wav")
    assert (tmp_path / "back.wav").read_bytes() == (tmp_path / "in.wav").read_bytes()


@pytest.mark.parametrize("level", [0, 1, 2])
def test_bytes_are_the_same_at_every_thread_count(level):
    data = signal(2 * BLOCK + 5000, seed=level)
    outputs = set()
    for threads in (1, 2, 0):
        out = io.BytesIO()
        orlex.write(out, data, 44100, level=level, threads=threads)
        outputs.add(out.getvalue())
    assert len(outputs) == 1
    np.testing.assert_array_equal(orlex.read(io.BytesIO(outputs.pop()))[0], data)


def test_file_objects_in_and_out(tmp_path, three_blocks):
    path, data = three_blocks
    with open(path, "rb") as f:
        np.testing.assert_array_equal(orlex.read(f, start=-70, stop=-7)[0], data[-70:-7])
    with open(path, "rb", buffering=0) as f:  # a raw file: readinto may fill less than asked
        assert orlex.info(f).frames == len(data)
    out = io.BytesIO()
    orlex.write(out, data, 48000, threads=1)
    assert out.getvalue() == path.read_bytes()

    class Pipe(io.RawIOBase):  # cannot seek: the header comes first, the records after it
        def __init__(self):
            self.bytes = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.bytes += b
            return len(b)

    pipe = Pipe()
    orlex.write(pipe, data, 48000)
    assert bytes(pipe.bytes) == path.read_bytes()

    class ReadOnly:  # an object with read() alone
        def __init__(self, image):
            self.image = io.BytesIO(image)

        def read(self, n=-1):
            return self.image.read(min(n, 999) if n >= 0 else n)

    np.testing.assert_array_equal(orlex.read(ReadOnly(out.getvalue()))[0], data)


def test_info_tells_the_header_and_blocks(three_blocks, tmp_path):
    path, data = three_blocks
    i = orlex.info(path)
    assert (i.samplerate, i.channels, i.frames, i.mode) == (48000, 2, len(data), "normal")
    assert (i.blocks, i.blocks_present, i.damaged) == (3, 3, False)
    assert i.duration == pytest.approx(len(data) / 48000)
    assert i.file_size == path.stat().st_size and i.data_size == 4 * len(data)
    orlex.write(tmp_path / "fast.orlex", data[:5000], 96000, fast=True)
    assert orlex.info(str(tmp_path / "fast.orlex")).mode == "fast"


def test_existing_files_are_never_replaced(tmp_path):
    wav = tmp_path / "keep.wav"
    wav.write_bytes(b"RIFF precious")
    with pytest.raises(orlex.Error) as caught:
        orlex.write(wav, signal(1000), 44100)
    assert caught.value.status == orlex.Status.OUTPUT_APPEARED
    assert wav.read_bytes() == b"RIFF precious"


@pytest.mark.parametrize("call, error", [
    (lambda p: orlex.write(p, np.zeros((1000,), np.int16), 44100), ValueError),  # mono
    (lambda p: orlex.write(p, np.zeros((1000, 3), np.int16), 44100), ValueError),
    (lambda p: orlex.write(p, np.zeros((1000, 2), np.int32), 44100), TypeError),
    (lambda p: orlex.write(p, np.full((1000, 2), np.nan), 44100), ValueError),
    (lambda p: orlex.write(p, np.zeros((1000, 2), np.int16), 0), ValueError),
    (lambda p: orlex.write(p, np.zeros((1000, 2), np.int16), 2 ** 30), ValueError),
    (lambda p: orlex.write(p, np.zeros((1000, 2), np.int16), 44100, level=3), ValueError),
    (lambda p: orlex.write(p, np.zeros((1000, 2), np.int16), 44100, threads=-1), ValueError),
    (lambda p: orlex.read(p, dtype="float64"), ValueError),
    (lambda p: orlex.read(p, start=1.5), TypeError),
    (lambda p: orlex.write(io.StringIO(), np.zeros((1000, 2), np.int16), 44100), TypeError),
])
def test_wrong_arguments_are_refused_before_anything_is_written(tmp_path, call, error):
    with pytest.raises(error):
        call(tmp_path / "x.orlex")
    assert not (tmp_path / "x.orlex").exists()


@pytest.mark.parametrize("frames", [0, 1, 246, 247, BLOCK + BLOCK // 2, BLOCK + BLOCK // 2 + 1])
def test_every_length_round_trips_and_the_decoder_program_reads_it(tmp_path, frames):
    data = signal(frames, seed=frames)
    orlex.write(tmp_path / "n.orlex", data, 22050)
    got, rate = orlex.read(tmp_path / "n.orlex")
    assert rate == 22050 and got.shape == (frames, 2)
    np.testing.assert_array_equal(got, data)
    run_program("ORLEX_DECODER", tmp_path / "n.orlex", tmp_path / "n.wav")
    assert (tmp_path / "n.wav").read_bytes() == wav_image(data, 22050)


def test_overwrite_replaces_an_orlex_file_but_never_a_wav_file(tmp_path):
    first, second = signal(3000, seed=1), signal(4000, seed=2)
    orlex.write(tmp_path / "a.orlex", first, 8000)
    orlex.write(tmp_path / "a.orlex", second, 8000, overwrite=True)
    np.testing.assert_array_equal(orlex.read(tmp_path / "a.orlex")[0], second)
    wav = tmp_path / "a.wav"
    wav.write_bytes(wav_image(first, 8000))
    with pytest.raises(orlex.Error) as caught:
        orlex.write(wav, second, 8000, overwrite=True)
    assert caught.value.status == orlex.Status.OUTPUT_IS_WAV
    assert wav.read_bytes() == wav_image(first, 8000)


def test_a_crop_starts_no_more_threads_than_its_blocks_can_use(three_blocks):
    path, data = three_blocks
    base = len(os.listdir("/proc/self/task"))

    class Counting(io.BytesIO):  # sees the threads while the library reads through it
        most = 0

        def readinto(self, buffer):
            Counting.most = max(Counting.most, len(os.listdir("/proc/self/task")) - base)
            return super().readinto(buffer)

    # Blocks a read covers whole, fewer than the threads, are decoded in parts on all of them.
    for (start, stop), extra in [((10, 5000), 0), ((BLOCK - 10, BLOCK + 10), 1), ((0, None), 7)]:
        Counting.most = 0
        got, _ = orlex.read(Counting(path.read_bytes()), start=start, stop=stop, threads=8)
        np.testing.assert_array_equal(got, data[start:stop])
        assert Counting.most <= extra, (start, stop)
