"""Read and write ORLEX files (lossless 16-bit stereo audio) as numpy arrays.

    data, samplerate = orlex.read("take.orlex")              # int16, shape (frames, 2)
    crop, _ = orlex.read("take.orlex", start=48000, stop=96000, dtype="float32")
    orlex.write("copy.orlex", data, samplerate)

`file` is a path (str, bytes or os.PathLike) or a binary file object. The coding runs without
the GIL, on `threads` worker threads (0: every hardware thread); Ctrl-C stops a long call. A
call that fails raises `orlex.Error`, whose `status` is the library's status; a damaged block
raises `orlex.DamagedError`, which still carries the decoded samples (damaged blocks
zero-filled where they could not be decoded).
"""
# SPDX-License-Identifier: MIT
from __future__ import annotations

import enum
import io
import operator
import os
from dataclasses import dataclass
from typing import IO, Iterator, Optional, Union

import numpy as np

from . import _orlex

__all__ = ["read", "write", "info", "test", "Decoder", "Info", "Error", "DamagedError",
           "Status", "BLOCK_FRAMES", "MAX_FRAMES", "__version__"]

__version__: str = _orlex.version()

# Sample pairs in one block of the format (1 MiB of PCM): the unit that is checked, decoded on
# a worker thread, and the step of a Decoder's iteration.
BLOCK_FRAMES = 262144
BLOCK_BYTES = 4 * BLOCK_FRAMES
# The most sample pairs a file can hold: its RIFF size is a 32-bit field.
MAX_FRAMES = (0xFFFFFFFF - 36) // 4
# Every sample rate whose byte rate (four bytes a pair) fits the header's 32-bit field.
MAX_SAMPLERATE = 0xFFFFFFFF // 4

FileLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]
DType = Union[str, type, np.dtype]  # int16 or float32


class Status(enum.IntEnum):
    """What a library call did: the values of orlex_status in orlex.h, without "ORLEX_"."""

    OK = 0
    DAMAGED = 1
    WAV_COULD_NOT_READ = 10
    NOT_WAV = 11
    WAV_TOO_SMALL = 12
    WAV_HEADER_CUT = 13
    WAV_FORMAT_CHUNK_SIZE = 14
    WAV_NOT_PCM = 15
    WAV_NOT_STEREO = 16
    WAV_NOT_16_BIT = 17
    WAV_CHUNK_TOO_LONG = 18
    WAV_EMPTY_CHUNK = 19
    WAV_PAD_BYTE = 20
    WAV_SECOND_CHUNK = 21
    WAV_DATA_CUT = 22
    WAV_SHRANK = 23
    WAV_CHUNK_BEFORE_FORMAT = 70
    WAV_EXTENSIBLE = 71
    WAV_STREAMED = 72
    WAV_CHUNK_NOT_LIST = 76
    WAV_TOO_LARGE = 77
    CONTAINER_COULD_NOT_READ = 30
    NOT_ORLEX = 31
    CONTAINER_HEADER_CUT = 32
    CONTAINER_BAD_MODE = 33
    CONTAINER_NOT_STEREO = 34
    CONTAINER_NOT_16_BIT = 35
    CONTAINER_CHUNK_TOO_LONG = 36
    CONTAINER_TOO_LARGE = 37
    CONTAINER_NOT_PCM = 75
    OUTPUT_NOT_CREATED = 50
    OUTPUT_NOT_WRITTEN = 51
    OUTPUT_UNKNOWN = 52
    FOLDER_NOT_LISTED = 53
    OUT_OF_MEMORY = 54
    INVALID_ARGUMENT = 55
    CANCELLED = 56
    READ_FAILED = 57
    WRITE_FAILED = 58
    SEEK_FAILED = 59
    OUTPUT_IS_INPUT = 60
    OUTPUT_IS_WAV = 61
    OUTPUT_IS_ORLEX = 62
    OUTPUT_LINK_NOT_FOLLOWED = 63
    OUTPUT_APPEARED = 64


def _status(value: int) -> Union[Status, int]:
    try:
        return Status(value)
    except ValueError:  # a status of a newer library
        return value


def _name(file: object) -> str:
    if isinstance(file, (str, bytes, os.PathLike)):
        return os.fsdecode(file)
    return str(getattr(file, "name", repr(file)))


class Error(RuntimeError):
    """A call that failed. `status` is the library's status, `file` the file's name and
    `message` the line that tells the status (with the system's reason where there is one)."""

    def __init__(self, status: int, file: object = None, detail: str = "") -> None:
        self.status = _status(status)
        self.file = None if file is None else _name(file)
        self.message = _orlex.status_message(int(status))
        if detail:
            self.message += f" ({detail})"
        super().__init__(self.message if self.file is None else f"{self.file}: {self.message}")


class DamagedError(Error):
    """Damaged blocks met while decoding. `blocks` lists them as (block index, PCM bytes of the
    block); `data` and `samplerate` are what read() would have returned, the damaged blocks
    zero-filled where they could not be decoded (None for test())."""

    def __init__(self, file: object, blocks: list[tuple[int, int]],
                 data: Optional[np.ndarray] = None, samplerate: int = 0) -> None:
        super().__init__(Status.DAMAGED, file,
                         "damaged blocks " + ", ".join(str(b) for b, _ in blocks))
        self.blocks = blocks
        self.data = data
        self.samplerate = samplerate


def _check(status: int, file: object, detail: str = "") -> None:
    if status != Status.OK:
        raise Error(status, file, detail)


def _source(file: FileLike) -> object:
    """A path as bytes for the library, or the binary file object itself."""
    if isinstance(file, (str, bytes, os.PathLike)):
        return os.fsencode(file)
    if isinstance(file, io.TextIOBase):
        raise TypeError("file must be opened in binary mode")
    return file


def _threads(threads: int) -> int:
    threads = operator.index(threads)
    if threads < 0:
        raise ValueError(f"threads must be 0 (every hardware thread) or more, not {threads}")
    return min(threads, 1024)


def _is_float(dtype: object) -> bool:
    kind = np.dtype(dtype)
    if kind == np.int16:
        return False
    if kind == np.float32:
        return True
    raise ValueError(f'dtype must be "int16" or "float32", not {dtype!r}')


def _open(file: FileLike, threads: int, check: bool) -> "_orlex.Decoder":
    status, detail, handle = _orlex.Decoder.open(_source(file), _threads(threads), bool(check))
    _check(status, file, detail)
    return handle


def _new_array(frames: int, kind: type) -> np.ndarray:
    """An array of shape (frames, 2) for a read to fill, not initialised; a large one's memory
    is the extension's, kept for the next read when the array dies (its base a capsule)."""
    return _orlex.result_array(frames, kind == np.float32)


def _read_into(handle: "_orlex.Decoder", out: np.ndarray, file: object, samplerate: int,
               new: bool = False) -> np.ndarray:
    """Fills `out` from the handle's position: the part read (shorter only at the end). A
    `new` array's part not read is zeroed: nothing an earlier array left there shows through
    the base of the part returned."""
    status, count, damaged = handle.read_into(out)
    if new and count < len(out):
        out[count:] = 0
    part = out if count == len(out) else out[:count]
    if status == Status.DAMAGED:
        raise DamagedError(file, damaged, part, samplerate)
    _check(status, file)
    return part


def read(file: FileLike, start: int = 0, stop: Optional[int] = None, dtype: DType = "int16",
         threads: int = 0, check: bool = True) -> tuple[np.ndarray, int]:
    """Decodes the sample pairs [start, stop) of `file` (as a slice: negative positions count
    from the end) into an array of shape (frames, 2): int16, or float32 scaled by 1/32768.
    Returns (array, samplerate). With check, every block the range touches is decoded whole
    and checked against its checksum; without, only the frames the range needs are decoded,
    unchecked (a frame that cannot be decoded is still damage). Damage in the range raises
    DamagedError, which carries the array (damaged blocks zero-filled where they could not be
    decoded). A file object that cannot seek is read on up to the range."""
    kind = np.float32 if _is_float(dtype) else np.int16
    start = operator.index(start)
    stop = None if stop is None else operator.index(stop)
    threads = _threads(threads) or len(os.sched_getaffinity(0))
    # Opened once: the decoder starts workers only for the blocks the range covers, and decodes
    # past it only for a read that goes on from the last one.
    handle = _open(file, threads, check)
    try:
        first, last, _ = slice(start, stop).indices(handle.frames)
        last = max(first, last)
        out = _new_array(last - first, kind)
        _check(handle.seek(first), file)
        return _read_into(handle, out, file, handle.sample_rate, new=True), handle.sample_rate
    finally:
        handle.close()


def _as_int16(data: object) -> np.ndarray:
    samples = np.asarray(data)
    if samples.ndim != 2 or samples.shape[1] != 2:
        raise ValueError(f"data must have the shape (frames, 2), not {samples.shape}")
    if samples.dtype == np.int16:
        return np.ascontiguousarray(samples)
    if samples.dtype.kind == "f":
        if not np.isfinite(samples).all():
            raise ValueError("data holds a NaN or an infinity")
        scaled = np.rint(samples.astype(np.float64) * 32768.0)
        return np.ascontiguousarray(np.clip(scaled, -32768, 32767).astype(np.int16))
    raise TypeError(f"data must be int16 or floating point, not {samples.dtype}")


def write(file: FileLike, data: object, samplerate: int, fast: bool = False, level: int = 0,
          threads: int = 0, overwrite: bool = False) -> None:
    """Encodes `data` (shape (frames, 2): int16, or floating point in [-1, 1), scaled by 32768,
    rounded and clipped) at `samplerate` into `file`. The bytes are those `encoder` writes
    for the same samples in a canonical 44-byte WAV file (level 0; higher levels search
    longer for smaller files), at every thread count. A file at the path is kept (Error with
    Status.OUTPUT_APPEARED) unless `overwrite`, and a WAV file always; the new file appears only
    when complete, so a failure or Ctrl-C leaves the path as it was. A file object is written
    front to back, and seeked back to patch its header when it can seek."""
    samples = _as_int16(data)
    rate = operator.index(samplerate)
    if not 1 <= rate <= MAX_SAMPLERATE:
        raise ValueError(f"samplerate must be 1 to {MAX_SAMPLERATE}, not {rate}")
    if not 0 <= operator.index(level) <= 2:
        raise ValueError(f"level must be 0, 1 or 2, not {level}")
    if len(samples) > MAX_FRAMES:
        raise ValueError(f"a file holds at most {MAX_FRAMES} frames, not {len(samples)}")
    if not isinstance(file, (str, bytes, os.PathLike)) and not hasattr(file, "write"):
        raise TypeError("file must be a path or a binary file object open for writing")
    status = _orlex.encode(_source(file), samples, rate, bool(fast), level, _threads(threads),
                           bool(overwrite))
    _check(status, file)


@dataclass(frozen=True)
class Info:
    """What an ORLEX file holds, read from its header and record lengths (no frame decoded)."""

    name: str
    samplerate: int
    channels: int
    frames: int
    duration: float
    mode: str  # "normal" or "fast"
    blocks: int  # blocks the header's data size calls for
    blocks_present: int  # of them, the records found intact in length
    damaged: bool  # a record length was implausible, or blocks are missing at the end
    file_size: int
    data_size: int  # PCM bytes the header declares
    extra_chunk_size: int  # bytes of the chunk kept between the format and the data chunk
    trailing_size: int  # bytes kept after the samples


def info(file: FileLike) -> Info:
    """Reads the header of `file` and walks its record lengths. A file object is read whole."""
    status, detail, fields = _orlex.inspect(_source(file))
    _check(status, file, detail)
    return Info(name=_name(file), samplerate=fields["sample_rate"], channels=fields["channels"],
                frames=fields["data_size"] // 4, duration=fields["duration_seconds"],
                mode="fast" if fields["mode"] == 1 else "normal", blocks=fields["blocks"],
                blocks_present=fields["blocks_present"],
                damaged=fields["damaged_length"] or fields["blocks_present"] < fields["blocks"],
                file_size=fields["file_size"], data_size=fields["data_size"],
                extra_chunk_size=fields["extra_chunk_size"],
                trailing_size=fields["trailing_size"])


def test(file: FileLike, threads: int = 0) -> None:
    """Decodes all of `file`, checking every block, and keeps nothing. Returns None when it is
    intact; raises DamagedError (listing the blocks) or Error."""
    status, detail, damaged = _orlex.test(_source(file), _threads(threads))
    if status == Status.DAMAGED:
        raise DamagedError(file, damaged)
    _check(status, file, detail)


class Decoder:
    """An open ORLEX file to seek in and read from, as soundfile.SoundFile:

        with orlex.Decoder("take.orlex") as d:
            d.seek(d.samplerate * 60)
            minute = d.read(d.samplerate * 60)
            for block in d:          # the rest, one block of the format at a time
                ...

    Opening reads the header and walks the record lengths (no frame decoded); a seek decodes
    nothing, and a read decodes only the blocks it touches (with check, each one whole and
    checked; without, only the frames it needs). With threads above 1 the blocks a read covers
    are decoded side by side, and a read that goes on from the last one decodes the blocks
    after it ahead; the threads start as reads need them, so a short read starts few. A file
    object that cannot seek can only be read on.
    """

    def __init__(self, file: FileLike, threads: int = 0, check: bool = True) -> None:
        self.name = _name(file)
        self._handle = _open(file, threads, check)
        self.samplerate: int = self._handle.sample_rate
        self.channels = 2
        self.frames: int = self._handle.frames
        self.mode = "fast" if self._handle.mode == 1 else "normal"
        self.checked: bool = self._handle.checked  # the samples read are checked

    def __enter__(self) -> "Decoder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __len__(self) -> int:
        return self.frames

    @property
    def closed(self) -> bool:
        return self._handle.closed

    def close(self) -> None:
        self._handle.close()

    def tell(self) -> int:
        return self._handle.tell()

    def seek(self, frames: int, whence: int = os.SEEK_SET) -> int:
        """Moves to a sample pair, counted from the start (SEEK_SET), the current position
        (SEEK_CUR) or the end (SEEK_END); returns the new position. A position before the
        start or past the end raises ValueError, as does one behind the current position
        when the file object cannot seek."""
        frames = operator.index(frames)
        base = {os.SEEK_SET: 0, os.SEEK_CUR: self.tell(), os.SEEK_END: self.frames}.get(whence)
        if base is None:
            raise ValueError(f"whence must be SEEK_SET, SEEK_CUR or SEEK_END, not {whence}")
        if not 0 <= base + frames <= self.frames:
            raise ValueError(f"position {base + frames} is outside 0..{self.frames}")
        status = self._handle.seek(base + frames)
        if status == Status.SEEK_FAILED:
            raise ValueError(f"position {base + frames} is behind the position of a file "
                             "that cannot seek")
        _check(status, self.name)
        return base + frames

    def read(self, frames: int = -1, dtype: DType = "int16",
             out: Optional[np.ndarray] = None) -> np.ndarray:
        """Reads up to `frames` sample pairs from the position (all that are left when
        negative) into a new array, or into `out` (shape (n, 2) of int16 or float32; its
        length is the count then), and moves past them. Returns fewer at the end, an empty
        array past it. Damage raises DamagedError, which carries what was read."""
        if out is None:
            kind = np.float32 if _is_float(dtype) else np.int16
            left = self.frames - self.tell()
            frames = operator.index(frames)
            out = _new_array(left if frames < 0 else min(frames, left), kind)
            return _read_into(self._handle, out, self.name, self.samplerate, new=True)
        if out.ndim != 2 or out.shape[1] != 2:
            raise ValueError(f"out must have the shape (frames, 2), not {out.shape}")
        _is_float(out.dtype)
        if out.flags.c_contiguous and out.flags.writeable:
            return _read_into(self._handle, out, self.name, self.samplerate)
        # A view with strides: filled through a copy.
        piece = _new_array(out.shape[0], np.float32 if out.dtype == np.float32 else np.int16)
        try:
            got = _read_into(self._handle, piece, self.name, self.samplerate, new=True)
        except DamagedError as e:
            out[:len(e.data)] = e.data
            e.data = out[:len(e.data)]
            raise
        out[:len(got)] = got
        return out[:len(got)]

    def blocks(self, blocksize: Optional[int] = None, overlap: int = 0, frames: int = -1,
               dtype: DType = "int16") -> Iterator[np.ndarray]:
        """Reads from the position in blocks of `blocksize` sample pairs (BLOCK_FRAMES when
        None), each beginning `overlap` pairs before the end of the one before, up to `frames`
        pairs in all (all that are left when negative). The last block may be shorter."""
        size = BLOCK_FRAMES if blocksize is None else operator.index(blocksize)
        overlap = operator.index(overlap)
        if size <= 0 or not 0 <= overlap < size:
            raise ValueError("blocksize must be positive and overlap in 0..blocksize-1")
        left = self.frames - self.tell()
        frames = operator.index(frames)
        end = self.tell() + (left if frames < 0 else min(frames, left))
        while self.tell() < end:
            block = self.read(min(size, end - self.tell()), dtype)
            yield block
            if self.tell() < end and overlap:
                self.seek(-overlap, os.SEEK_CUR)

    def __iter__(self) -> Iterator[np.ndarray]:
        return self.blocks()
