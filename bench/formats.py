#!/usr/bin/env python3
"""WebP, TIFF and AVIF through trovaline-convert, vips and ImageMagick, side by side: the CPU
time of each conversion (user + sys of the tool's process, best of RUNS), the output's bytes
and its fidelity, the PSNR over RGB against a float Lanczos-3 reference made from the same
decoded input with the centre convention. See bench/README.md.

Usage: formats.py WORK OURS INPUT...   (each INPUT's extension names its format)
"""
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

PERCENTS = [50, 200]
QUALITY = 85
RUNS = 3
IM = "convert-im6.q16"


def kind_of(path):
    name = os.path.basename(path)
    return name.split(".", 1)[0], name.rsplit(".", 1)[1]


def commands(tool, ours, source, out, pct, kind, ext):
    lossless = "lossless" in kind
    if tool == "trovaline":
        return [ours, "-resize", f"{pct}%", f"{pct}%", "-q", str(QUALITY), "-o", out, source]
    if tool == "vips":
        options = {
            "webp": "[lossless]" if lossless else f"[Q={QUALITY}]",
            "tif": "[compression=lzw]",
            "avif": f"[Q={QUALITY},compression=av1]",
        }[ext]
        return ["vips", "resize", source, out + options, str(pct / 100)]
    extra = {
        "webp": ["-define", "webp:lossless=true"] if lossless else ["-quality", str(QUALITY)],
        "tif": ["-compress", "LZW"],
        "avif": ["-quality", str(QUALITY)],
    }[ext]
    return [IM, source, "-resize", f"{pct}%"] + extra + [out]


def cpu_seconds(words):
    """User + sys time of one run of the command, from the kernel's account of the child."""
    process = subprocess.Popen(words, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        sys.exit(f"formats.py: {' '.join(words)} failed: {errors}")
    return usage.ru_utime + usage.ru_stime


def decode(path, work):
    """The picture as 8-bit RGB, through Debian's vips, which reads all three formats."""
    png = os.path.join(work, "decoded.png")
    subprocess.run(["vips", "colourspace", path + "[n=1]", png, "srgb"], check=True)
    picture = Image.open(png)
    if picture.mode in ("RGBA", "LA", "P"):
        picture = picture.convert("RGBA")
        white = Image.new("RGBA", picture.size, (255, 255, 255, 255))
        picture = Image.alpha_composite(white, picture)
    return np.asarray(picture.convert("RGB"), dtype=np.float64)


def lanczos_matrix(size_in, size_out):
    """Rows of Lanczos-3 weights, widened for reductions, sampling the input at
    (x + 0.5) / scale - 0.5 (the centre convention), edges clamped."""
    scale = size_out / size_in
    stretch = max(1.0, 1.0 / scale)
    support = 3.0 * stretch
    weights = np.zeros((size_out, size_in))
    for x in range(size_out):
        centre = (x + 0.5) / scale - 0.5
        first = int(math.floor(centre - support)) + 1
        last = int(math.floor(centre + support))
        taps = np.arange(first, last + 1)
        d = (taps - centre) / stretch
        w = np.sinc(d) * np.sinc(d / 3.0)
        w[np.abs(d) >= 3.0] = 0.0
        w /= w.sum()
        np.add.at(weights[x], np.clip(taps, 0, size_in - 1), w)
    return weights


def reference(pixels, width, height):
    wy = lanczos_matrix(pixels.shape[0], height)
    wx = lanczos_matrix(pixels.shape[1], width)
    out = np.tensordot(wy, pixels, axes=(1, 0))  # rows: H x W_in x 3
    out = np.tensordot(out, wx, axes=(1, 1)).transpose(0, 2, 1)  # columns: H x W x 3
    return np.clip(np.rint(out), 0, 255)


def psnr(a, b):
    if a.shape != b.shape:
        return float("nan")
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0**2 / mse)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    work, ours, inputs = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    print(f"load average at start: {os.getloadavg()[0]:.2f}; CPU is user + sys, best of {RUNS}")
    header = f"| input | scale | tool | CPU s | bytes | PSNR dB | CPU vs vips | CPU vs IM |"
    print(header)
    print("|" + "---|" * 8)
    for source in inputs:
        kind, ext = kind_of(source)
        decoded = decode(source, work)
        for pct in PERCENTS:
            height = max(1, round(decoded.shape[0] * pct / 100))
            width = max(1, round(decoded.shape[1] * pct / 100))
            wanted = reference(decoded, width, height)
            rows = {}
            for tool in ("trovaline", "vips", "imagemagick"):
                out = os.path.join(work, f"{kind}_{pct}_{tool}.{ext}")
                words = commands(tool, ours, source, out, pct, kind, ext)
                best = min(cpu_seconds(words) for _ in range(RUNS))
                rows[tool] = (best, os.path.getsize(out), psnr(decode(out, work), wanted))
            for tool, (cpu, size, fidelity) in rows.items():
                versus = [cpu / rows[other][0] for other in ("vips", "imagemagick")]
                print(
                    f"| {kind}.{ext} | {pct} % | {tool} | {cpu:.3f} | {size} | {fidelity:.2f} "
                    f"| {versus[0]:.2f} | {versus[1]:.2f} |",
                    flush=True,
                )


if __name__ == "__main__":
    main()
