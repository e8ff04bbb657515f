// Frame encoder: stereo split and channel coding.
