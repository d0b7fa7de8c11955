#!/usr/bin/env python3
"""Round-trip fidelity of enlargements: each picture is reduced by a factor with Pillow's
Lanczos filter, enlarged back by the same factor by every tool, and compared with the
original (PSNR over RGB). See bench/README.md.

Usage: roundtrip.py WORK PICTURES... -- TOOL=COMMAND...
A COMMAND is a shell word list with {in}, {out}, {pct} (the scale in percent), {scale}
(the exact factor) and {w} {h} (the size to reach); the tool "pillow" is built in.
"""
import math
import os
import shlex
import subprocess
import sys
import time

import numpy as np
from PIL import Image

SIDE = 300
# For each, SIDE / factor rounds to a side that the percentage brings back to SIDE exactly.
FACTORS = [1.01, 1.1, 1.25, 1.5, 2, 3, 4, 6, 10]


def load_rgb(path):
    picture = Image.open(path)
    if picture.mode in ("RGBA", "LA", "P"):
        picture = picture.convert("RGBA")
        white = Image.new("RGBA", picture.size, (255, 255, 255, 255))
        picture = Image.alpha_composite(white, picture)
    return picture.convert("RGB")


def centre_crop(picture, side):
    w, h = picture.size
    if w < side or h < side:
        sys.exit(f"roundtrip.py: a picture is {w}x{h}, under {side}x{side}")
    left, top = (w - side) // 2, (h - side) // 2
    return picture.crop((left, top, left + side, top + side))


def psnr(a, b):
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    if a.shape != b.shape:
        return float("nan")
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0**2 / mse)


def enlarge(tool, command, source, out, factor, small):
    if tool == "pillow":
        Image.open(source).resize((SIDE, SIDE), Image.BICUBIC).save(out)
        return 0.0
    words = [
        w.format(in_=source, out=out, pct=round(factor * 100), scale=SIDE / small, w=SIDE, h=SIDE)
        for w in shlex.split(command.replace("{in}", "{in_}"))
    ]
    started = time.monotonic()
    done = subprocess.run(words, capture_output=True, text=True)
    if done.returncode != 0 or not os.path.exists(out):
        sys.exit(f"roundtrip.py: {tool} failed: {' '.join(words)}\n{done.stderr}")
    return time.monotonic() - started


def main():
    args = sys.argv[1:]
    split = args.index("--")
    work, pictures, tools = args[0], args[1:split], args[split + 1 :]
    tools = [t.split("=", 1) if "=" in t else (t, "") for t in tools]
    os.makedirs(work, exist_ok=True)
    groups = {}  # kind -> factor -> tool -> [dB]
    for path in pictures:
        kind = "drawing" if os.path.basename(path).startswith("drawing") else "photos"
        original = centre_crop(load_rgb(path), SIDE)
        name = os.path.splitext(os.path.basename(path))[0]
        for factor in FACTORS:
            small = round(SIDE / factor)
            assert round(small * round(factor * 100) / 100) == SIDE, factor
            source = os.path.join(work, f"{name}-{factor}-small.png")
            original.resize((small, small), Image.LANCZOS).save(source)
            for tool, command in tools:
                out = os.path.join(work, f"{name}-{factor}-{tool}.png")
                if os.path.exists(out):
                    os.remove(out)
                enlarge(tool, command, source, out, factor, small)
                result = load_rgb(out)
                db = psnr(result, original)
                groups.setdefault(kind, {}).setdefault(factor, {}).setdefault(tool, []).append(db)
    names = [t for t, _ in tools]
    for kind, factors in groups.items():
        count = len(next(iter(next(iter(factors.values())).values())))
        print(f"\nRound trip PSNR (dB), {kind} ({count}), {SIDE}x{SIDE} crops, mean over pictures")
        print("| factor | " + " | ".join(names) + " | best |")
        print("|---|" + "---:|" * (len(names) + 1))
        for factor, by_tool in factors.items():
            means = {t: sum(v) / len(v) for t, v in by_tool.items()}
            best = max(means, key=means.get)
            cells = " | ".join(f"{means[t]:.2f}" for t in names)
            print(f"| x{factor:g} | {cells} | {best} |")


if __name__ == "__main__":
    main()
