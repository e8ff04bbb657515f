# The README's Python example, run as written on a file of two blocks.
# SPDX-License-Identifier: MIT
import pathlib
import re

import numpy as np
from conftest import signal

import orlex

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_the_readme_example_runs_as_written(tmp_path, monkeypatch):
    blocks = re.findall(r"```python\n(.*?)```", README.read_text(), re.S)
    assert len(blocks) == 1, "the README has one Python example"
    data = signal(400000, seed=9)
    orlex.write(tmp_path / "take.orlex", data, 48000)
    monkeypatch.chdir(tmp_path)
    exec(compile(blocks[0], "README.md", "exec"), {})
    np.testing.assert_array_equal(orlex.read(tmp_path / "crop.orlex")[0], data[48000:288000])
