# Shared fixtures of the Python tests: generated stereo signals, WAV images, the programs.
# SPDX-License-Identifier: MIT
import os
import struct
import subprocess

import numpy as np
import pytest

import orlex

BLOCK = orlex.BLOCK_FRAMES


def signal(frames, seed=0):
    """Two channels of tones and noise that the predictors do not code to nothing: both
    full-scale ends appear, so a wrong sign or scale shows."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames)
    left = 9000 * np.sin(t / 40.0) + rng.normal(0, 300, frames)
    right = 7000 * np.sin(t / 57.0 + 1) + rng.normal(0, 300, frames)
    data = np.clip(np.stack([left, right], axis=1), -32768, 32767).astype(np.int16)
    if frames >= 2:
        data[0] = (-32768, 32767)
        data[-1] = (32767, -32768)
    return data


def wav_image(samples, rate):
    """The canonical 44-byte WAV file of `samples` (int16, shape (frames, 2))."""
    pcm = samples.astype("<i2").tobytes()
    return (b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) + b"data" +
            struct.pack("<I", len(pcm)) + pcm)


HEADER = 52  # container header without an extra chunk


def record_offsets(image):
    """Where each block record starts, from the record lengths."""
    at, offsets = HEADER, []
    while at + 4 <= len(image):
        offsets.append(at)
        at += struct.unpack_from("<I", image, at)[0]
    return offsets


def run_program(variable, *args):
    program = os.environ.get(variable)
    if not program:
        pytest.fail(f"{variable} is not set: run the tests through ctest")
    subprocess.run([program, *map(str, args)], check=True, capture_output=True)


@pytest.fixture(scope="session")
def three_blocks(tmp_path_factory):
    """A file of two full blocks and a longer last one, with its samples."""
    data = signal(2 * BLOCK + BLOCK // 2 + 1234, seed=3)
    path = tmp_path_factory.mktemp("three") / "three.orlex"
    orlex.write(path, data, 48000, threads=1)
    return path, data
