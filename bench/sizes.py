#!/usr/bin/python3
"""Bytes and CPU of trovaline-convert beside ImageMagick, Pillow and vipsthumbnail.

Usage: sizes.py png|jpeg CONVERTER PICTURES WORK
Run through bench/sizes.sh, which fetches the pictures and installs the tools.

png:  every PNG reduced to 1/2 by each tool, its own way (Lanczos in all three); total bytes,
      and the CPU (user + sys) of the whole set, one process per file for us and ImageMagick,
      one Python process for Pillow.
jpeg: every photo reduced to 1/2 by the converter at Q 85, and the same reduction written
      losslessly (PNG). ImageMagick and Pillow then encode that same PNG: for each photo the
      quality is searched (bisection on Q, bytes interpolated between Q and Q + 1) at which
      their mean SSIM over R, G and B against the PNG matches ours, with our chroma
      subsampling. So the encoders are compared on the same pixels, at the same measured
      quality, by the bytes of the picture (APPn and COM segments left out). CPU: the converter's whole job against vipsthumbnail's (Debian's libvips).
"""
import io
import os
import resource
import subprocess
import sys

import numpy as np
from PIL import Image

IM = 'convert-im6.q16'
QUALITY = 85


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def rgb(image):
    return np.asarray(image.convert('RGB'), dtype=np.float64)


def box_mean(a, r=3):
    """Mean over every (2r+1)^2 window that lies inside the picture."""
    k = 2 * r + 1
    s = np.cumsum(np.cumsum(np.pad(a, ((1, 0), (1, 0))), 0), 1)
    return (s[k:, k:] - s[:-k, k:] - s[k:, :-k] + s[:-k, :-k]) / (k * k)


def ssim(a, b):
    """Mean SSIM of R, G and B, 7x7 windows (as scikit-image's default)."""
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    values = []
    for channel in range(3):
        x, y = a[..., channel], b[..., channel]
        mx, my = box_mean(x), box_mean(y)
        vx = box_mean(x * x) - mx * mx
        vy = box_mean(y * y) - my * my
        cov = box_mean(x * y) - mx * my
        m = ((2 * mx * my + c1) * (2 * cov + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))
        values.append(m.mean())
    return float(np.mean(values))


def bytes_at(encode, target):
    """Bytes an encoder needs for `target` SSIM: bisection on Q, interpolated."""
    seen = {}

    def at(q):
        if q not in seen:
            seen[q] = encode(q)
        return seen[q]

    lo, hi = 1, 100
    if at(hi)[1] < target:
        return None, 100
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if at(mid)[1] >= target:
            hi = mid
        else:
            lo = mid
    (b0, s0), (b1, s1) = at(lo), at(hi)
    t = 0.0 if s1 == s0 else (target - s0) / (s1 - s0)
    return b0 + t * (b1 - b0), lo + t


def png_job(ours, pictures, work):
    names = sorted(n for n in os.listdir(pictures) if n.endswith('.png'))
    outs = {tool: os.path.join(work, 'png', tool) for tool in ('ours', 'im', 'pillow')}
    for folder in outs.values():
        os.makedirs(folder, exist_ok=True)
    cpu = {}
    start = children_cpu()
    for n in names:
        run([ours, '-resize', '50%', '50%', '-q', str(QUALITY), '-o',
             os.path.join(outs['ours'], n), os.path.join(pictures, n)])
    cpu['ours'] = children_cpu() - start
    start = children_cpu()
    for n in names:
        run([IM, os.path.join(pictures, n), '-resize', '50%', os.path.join(outs['im'], n)])
    cpu['im'] = children_cpu() - start
    script = ('import os, sys\nfrom PIL import Image\n'
              'for n in sys.argv[3:]:\n'
              '    im = Image.open(os.path.join(sys.argv[1], n))\n'
              '    im = im.resize(((im.width + 1) // 2, (im.height + 1) // 2), Image.LANCZOS)\n'
              '    im.save(os.path.join(sys.argv[2], n))\n')
    start = children_cpu()
    run(['/usr/bin/python3', '-c', script, pictures, outs['pillow']] + names)
    cpu['pillow'] = children_cpu() - start

    print('| PNG reduced to 1/2 | ours | ImageMagick | Pillow | ours/IM | ours/Pillow | ours written as |')
    print('|---|---:|---:|---:|---:|---:|---|')
    total = dict.fromkeys(outs, 0)
    logs = {'im': [], 'pillow': []}
    for n in names:
        size = {tool: os.path.getsize(os.path.join(folder, n)) for tool, folder in outs.items()}
        for tool in outs:
            total[tool] += size[tool]
        for tool in logs:
            logs[tool].append(np.log(size['ours'] / size[tool]))
        with open(os.path.join(outs['ours'], n), 'rb') as written:
            header = written.read(26)
        kinds = {0: 'grey', 2: 'RGB', 3: 'palette', 4: 'grey+alpha', 6: 'RGBA'}
        mode = f'{kinds.get(header[25], "?")} {header[24]}-bit'
        print(f'| {n} | {size["ours"]} | {size["im"]} | {size["pillow"]} | '
              f'{size["ours"] / size["im"]:.2f} | {size["ours"] / size["pillow"]:.2f} | {mode} |')
    print(f'| **total** | {total["ours"]} | {total["im"]} | {total["pillow"]} | '
          f'**{total["ours"] / total["im"]:.3f}** | **{total["ours"] / total["pillow"]:.3f}** | |')
    print(f'\nGeometric mean of the ratios: ours/IM {np.exp(np.mean(logs["im"])):.3f}, '
          f'ours/Pillow {np.exp(np.mean(logs["pillow"])):.3f}.')
    print(f'\nCPU (user + sys) for the {len(names)} PNGs: ours {cpu["ours"]:.2f} s, '
          f'ImageMagick {cpu["im"]:.2f} s, Pillow {cpu["pillow"]:.2f} s; '
          f'ours/Pillow **{cpu["ours"] / cpu["pillow"]:.2f}**, ours/IM {cpu["ours"] / cpu["im"]:.2f}')


def metadata_bytes(data):
    """Bytes of a JPEG's APPn and COM segments (EXIF, XMP, ICC and the like)."""
    total, i = 0, 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker = data[i + 1]
        if marker == 0xDA:
            break
        length = int.from_bytes(data[i + 2:i + 4], 'big')
        if 0xE0 <= marker <= 0xEF or marker == 0xFE:
            total += 2 + length
        i += 2 + length
    return total


def picture_bytes(path_or_data):
    """A JPEG's bytes without its metadata: what the encoder made."""
    if isinstance(path_or_data, str):
        with open(path_or_data, 'rb') as f:
            path_or_data = f.read()
    return len(path_or_data) - metadata_bytes(path_or_data)


def sampling_of(path):
    """Our JPEG's chroma subsampling, as ImageMagick's and Pillow's options say it."""
    with Image.open(path) as jpeg:
        layers = jpeg.layer if hasattr(jpeg, 'layer') else []
    if len(layers) >= 3 and (layers[0][1], layers[0][2]) != (1, 1):
        return '2x2,1x1,1x1', 2
    return '1x1,1x1,1x1', 0


def jpeg_job(ours, pictures, work, sizes):
    names = sorted(n for n in os.listdir(pictures) if n.endswith('.jpg'))
    out = os.path.join(work, 'jpeg')
    os.makedirs(out, exist_ok=True)
    print(f'| photo at Q {QUALITY}, 1/2 | ours | SSIM | ImageMagick (its Q) | Pillow (its Q) '
          '| ours/IM | ours/Pillow |')
    print('|---|---:|---:|---:|---:|---:|---:|')
    total = {'ours': 0, 'im': 0, 'pillow': 0}
    ratios = {'im': [], 'pillow': []}
    left_out = []
    metadata = 0
    for n in names:
        src = os.path.join(pictures, n)
        base = os.path.join(out, n[:-4])
        run([ours, '-resize', '50%', '50%', '-q', str(QUALITY), '-o', base + '.jpg', src])
        run([ours, '-resize', '50%', '50%', '-q', str(QUALITY), '-o', base + '.png', src])
        with Image.open(base + '.png') as lossless:
            reference = rgb(lossless)
            pixels = lossless.convert('RGB')
            icc = lossless.info.get('icc_profile')
        ours_bytes = picture_bytes(base + '.jpg')
        metadata += os.path.getsize(base + '.jpg') - ours_bytes
        with Image.open(base + '.jpg') as written:
            target = ssim(reference, rgb(written))
        factors, pil_sampling = sampling_of(base + '.jpg')

        def magick(q):
            run([IM, base + '.png', '-sampling-factor', factors, '-quality', str(q),
                 base + '.im.jpg'])
            with Image.open(base + '.im.jpg') as peer:
                return picture_bytes(base + '.im.jpg'), ssim(reference, rgb(peer))

        def pillow(q):
            buffer = io.BytesIO()
            options = {'icc_profile': icc} if icc else {}
            pixels.save(buffer, 'JPEG', quality=q, subsampling=pil_sampling, **options)
            buffer.seek(0)
            return picture_bytes(buffer.getvalue()), ssim(reference, rgb(Image.open(buffer)))

        im_bytes, im_q = bytes_at(magick, target)
        pil_bytes, pil_q = bytes_at(pillow, target)
        if im_bytes is None or pil_bytes is None:
            left_out.append(n)
            print(f'| {n} | {ours_bytes} | {target:.4f} | not reached at Q 100 | | | |')
            continue
        total['ours'] += ours_bytes
        total['im'] += im_bytes
        total['pillow'] += pil_bytes
        ratios['im'].append(ours_bytes / im_bytes)
        ratios['pillow'].append(ours_bytes / pil_bytes)
        print(f'| {n} | {ours_bytes} | {target:.4f} | {im_bytes:.0f} ({im_q:.1f}) | '
              f'{pil_bytes:.0f} ({pil_q:.1f}) | {ours_bytes / im_bytes:.2f} | '
              f'{ours_bytes / pil_bytes:.2f} |')
    geo = {k: float(np.exp(np.mean(np.log(v)))) for k, v in ratios.items()}
    print(f'| **total** | {total["ours"]} | | {total["im"]:.0f} | {total["pillow"]:.0f} | '
          f'**{total["ours"] / total["im"]:.3f}** | **{total["ours"] / total["pillow"]:.3f}** |')
    print(f'\nGeometric mean of the ratios: ours/IM {geo["im"]:.3f}, ours/Pillow {geo["pillow"]:.3f}. '
          f'Bytes are without the APPn and COM segments (EXIF, XMP, ICC), which we keep from the '
          f'photos and the peers, encoding a PNG, do not: ours held {metadata} bytes of them.')
    if left_out:
        print(f'Left out of the totals (a peer does not reach our SSIM even at Q 100): '
              f'{", ".join(left_out)}.')

    # CPU of the whole job, each tool once per photo, twice over, best of the two.
    thumbs = os.path.join(work, 'thumbnails')
    os.makedirs(thumbs, exist_ok=True)
    best = {}
    for _ in range(2):
        for tool in ('ours', 'vipsthumbnail'):
            start = children_cpu()
            for n in names:
                src = os.path.join(pictures, n)
                if tool == 'ours':
                    run([ours, '-resize', '50%', '50%', '-q', str(QUALITY), '-o',
                         os.path.join(thumbs, n), src])
                else:
                    w, h = sizes[n]
                    run(['vipsthumbnail', src, '-s', f'{(w + 1) // 2}x{(h + 1) // 2}', '-o',
                         os.path.join(thumbs, f'%s.vt.jpg[Q={QUALITY}]')])
            spent = children_cpu() - start
            best[tool] = min(best.get(tool, spent), spent)
    print(f'\nCPU (user + sys, best of 2) for the {len(names)} photos at Q {QUALITY}: ours '
          f'{best["ours"]:.2f} s, vipsthumbnail {best["vipsthumbnail"]:.2f} s; '
          f'ours/vipsthumbnail **{best["ours"] / best["vipsthumbnail"]:.2f}**')


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ('png', 'jpeg'):
        sys.exit(__doc__)
    job, ours, pictures, work = sys.argv[1:]
    if job == 'png':
        png_job(ours, pictures, work)
    else:
        sizes = {}
        for n in os.listdir(pictures):
            with Image.open(os.path.join(pictures, n)) as photo:
                sizes[n] = photo.size
        jpeg_job(ours, pictures, work, sizes)


if __name__ == '__main__':
    main()
