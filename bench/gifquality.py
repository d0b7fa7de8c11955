#!/usr/bin/env python3
"""Quality of a resized animated GIF, frame by frame: each full-colour input frame, as a viewer
composes it, resized with Pillow's Lanczos filter, against the same output frame (both on
white; PSNR over RGB). Prints one line:
  frames=N input_frames=M mean_db=D min_db=D delays_kept=yes|no loop_kept=yes|no
Usage: gifquality.py INPUT.gif OUTPUT.gif
"""
import math
import sys

import numpy as np
from PIL import Image, ImageSequence


def frames_of(path):
    picture = Image.open(path)
    frames, delays = [], []
    for frame in ImageSequence.Iterator(picture):
        frames.append(frame.convert("RGBA"))
        delays.append(frame.info.get("duration", 0))
    return frames, delays, picture.info.get("loop")


def on_white(frame):
    white = Image.new("RGBA", frame.size, (255, 255, 255, 255))
    return np.asarray(Image.alpha_composite(white, frame).convert("RGB"), dtype=np.float64)


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0**2 / mse)


def main():
    source, result = sys.argv[1], sys.argv[2]
    inputs, in_delays, in_loop = frames_of(source)
    outputs, out_delays, out_loop = frames_of(result)
    size = outputs[0].size
    scores = []
    for original, made in zip(inputs, outputs):
        reference = original.resize(size, Image.LANCZOS)
        scores.append(psnr(on_white(reference), on_white(made)))
    print(
        f"frames={len(outputs)} input_frames={len(inputs)} "
        f"mean_db={sum(scores) / len(scores):.2f} min_db={min(scores):.2f} "
        f"delays_kept={'yes' if in_delays == out_delays else 'no'} "
        f"loop_kept={'yes' if in_loop == out_loop else 'no'}"
    )


if __name__ == "__main__":
    main()
