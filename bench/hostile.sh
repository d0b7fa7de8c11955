#!/usr/bin/env bash
# Runs converters on small hostile and damaged pictures, made here from a few bytes, and
# prints each one's time, peak memory (/usr/bin/time's maximum resident set) and message.
# Usage: bench/hostile.sh [CONVERTER...] (default: the build's trovaline-convert). Give an
# older build as well to compare; each run is stopped after LIMIT seconds of CPU (default 60).
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${TROVALINE_BUILD:-$(dirname "$BENCH_DIR")/build}
LIMIT=${LIMIT:-60}
WORK=$BENCH_DIR/work/hostile
converters=("$@")
[ ${#converters[@]} -gt 0 ] || converters=("$BUILD/converter/trovaline-convert")
command -v python3 >/dev/null || { echo "hostile.sh: needs python3" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "hostile.sh: needs /usr/bin/time (Debian package time)" >&2; exit 1; }
mkdir -p "$WORK/in" "$WORK/out"

python3 - "$WORK/in" <<'PY'
import struct, sys, zlib
d = sys.argv[1] + '/'
def w(name, data): open(d + name, 'wb').write(data)
def gif(width, height, frames, fw=1, fh=1):
    b = b'GIF89a' + struct.pack('<HHBBB', width, height, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255])
    b += b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
    for _ in range(frames):  # each frame: one pixel of LZW data
        b += b'\x21\xf9\x04\x04\x0a\x00\x00\x00\x2c' + struct.pack('<HHHHB', 0, 0, fw, fh, 0)
        b += bytes([2, 2, 0x4c, 0x01, 0])
    return b + b'\x3b'
def chunk(t, data): return struct.pack('>I', len(data)) + t + data + struct.pack('>I', zlib.crc32(t + data))
def png(width, height, depth, ctype, rows):
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, ctype, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
def seg(m, data): return bytes([0xff, m]) + struct.pack('>H', len(data) + 2) + data
def jpeg(width, height, scans, data=8):
    table = bytes([1] + [0] * 15 + [0])
    j = b'\xff\xd8' + seg(0xdb, b'\x00' + b'\x01' * 64)
    j += seg(0xc2, struct.pack('>BHHB', 8, height, width, 3) + bytes([1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0]))
    j += seg(0xc4, b'\x00' + table) + seg(0xc4, b'\x10' + table)
    j += seg(0xda, bytes([3, 1, 0, 2, 0, 3, 0, 0, 0, 0])) + b'\x00' * data
    for i in range(1, scans):
        k = 1 + (i // 3) % 63
        j += seg(0xda, bytes([1, 1 + i % 3, 0, k, k, 0])) + b'\x00' * 4
    return j + b'\xff\xd9'
one = png(1, 1, 8, 2, b'\x00\xff\x00\x00')
w('gif-10000-frames.gif', gif(1, 1, 10000))
w('gif-1000-frames.gif', gif(1, 1, 1000))
w('gif-10-frames.gif', gif(1, 1, 10))
w('gif-20000-one-pixel.gif', gif(20000, 20000, 1, 20000, 20000))
w('png-1x1.png', one)
w('png-text-2g.png', one[:33] + struct.pack('>I', 0x7fffffff) + b'tEXtab\x00c')
w('png-16bit-clear.png', png(4, 4, 16, 6, b''.join(b'\x00' + b'\x00' * 32 for _ in range(4))))
w('jpeg-2080-scans.jpg', jpeg(20000, 20000, 2080, 64))
w('jpeg-no-data.jpg', jpeg(20000, 20000, 1))
rle = b''.join(bytes([0, 2, 0, min(255, r)]) for r in range(20000, 0, -255)) + b'\x00\x01'
off = 14 + 40 + 8
w('bmp-rle-20000.bmp', b'BM' + struct.pack('<IHHI', off + len(rle), 0, 0, off)
  + struct.pack('<IiiHHIIiiII', 40, 20000, 20000, 1, 8, 1, len(rle), 2835, 2835, 2, 0) + b'\x00' * 8 + rle)
photo = png(600, 400, 8, 2, bytes(range(256)) * 2816)
w('png-cut.png', photo[:-12])
i = photo.find(b'IDAT'); n = struct.unpack('>I', photo[i - 4:i])[0]; b = bytearray(photo)
b[i + 4 + n // 2] ^= 0x55; b[i + 4 + n:i + 8 + n] = struct.pack('>I', zlib.crc32(bytes(b[i:i + 4 + n])))
w('png-corrupt-zlib.png', bytes(b))
PY

# name, scale, output, input
cases=(
    "10,000-frame GIF to GIF|100%|out.gif|gif-10000-frames.gif"
    "1,000-frame GIF to GIF|100%|out.gif|gif-1000-frames.gif"
    "10-frame GIF to 15000 px frames|1500000%|out.gif|gif-10-frames.gif"
    "1x1 PNG to a 15000 px GIF|1500000%|out.gif|png-1x1.png"
    "1x1 PNG to a 15000 px JPEG|1500000%|out.jpg|png-1x1.png"
    "progressive JPEG, 2080 scans|50%|out.jpg|jpeg-2080-scans.jpg"
    "progressive JPEG, no data|1%|out.jpg|jpeg-no-data.jpg"
    "RLE BMP of 20000 x 20000|1%|out.jpg|bmp-rle-20000.bmp"
    "PNG chunk claiming 2 GB|100%|out.jpg|png-text-2g.png"
    "GIF 20000 x 20000, one pixel|1%|out.jpg|gif-20000-one-pixel.gif"
    "PNG without its end|100%|out.png|png-cut.png"
    "PNG with corrupt zlib data|100%|out.png|png-corrupt-zlib.png"
    "16-bit clear PNG to JPEG|100%|out.jpg|png-16bit-clear.png"
)
for converter in "${converters[@]}"; do
    echo "== $converter ($(uptime | sed 's/.*load/load/'))"
    printf '%-36s %5s %8s %9s  %s\n' case exit seconds "peak MB" message
    for entry in "${cases[@]}"; do
        IFS='|' read -r name scale output input <<<"$entry"
        rm -rf "${WORK:?}/out/"* "$WORK/out/".trovaline-convert-* 2>/dev/null || true
        set +e
        /usr/bin/time -f '%e %M' -o "$WORK/time.txt" bash -c \
            'ulimit -t "$1"; exec "$2" -resize "$3" "$3" -q 85 -o "$4" "$5"' _ \
            "$LIMIT" "$converter" "$scale" "$WORK/out/$output" "$WORK/in/$input" 2>"$WORK/err.txt"
        status=$?
        set -e
        read -r seconds kb < <(tail -1 "$WORK/time.txt")
        printf '%-36s %5s %8s %9s  %s\n' "$name" "$status" "$seconds" "$((kb / 1024))" \
            "$(head -c 160 "$WORK/err.txt" | tr '\n' ' ')"
    done
done
