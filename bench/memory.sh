#!/usr/bin/env bash
# Sets the converter's own estimate of its peak memory beside the peak measured (maximum
# resident set, GNU time) for the conversions where memory matters: whole-picture decoders
# (progressive JPEG, interlaced PNG, bitmap, GIF, WebP, AVIF), the encoders that take a whole
# picture (GIF, WebP, AVIF), stills and animations, and TIFFs of several pages.
# Every estimate must lie within 10 % of its measured peak; the 768 MB budget rests on them.
#
#   bench/memory.sh          # about two minutes; exit status 1 when an estimate is off
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD=${TROVALINE_BUILD:-$REPO_DIR/build}
OURS=$BUILD/converter/trovaline-convert
DATA=$REPO_DIR/tests/data
WORK=$BENCH_DIR/work/memory

# shellcheck source=../scripts/common.sh
source "$REPO_DIR/scripts/common.sh"
install_missing_packages libvips-tools libjpeg-turbo-progs imagemagick time webp libtiff-tools \
    libavif-bin
[ -x "$OURS" ] || { echo "memory.sh: no converter at $OURS: run scripts/test first" >&2; exit 1; }
mkdir -p "$WORK"
cd "$WORK"

# Large inputs made from a real photo of the test set, at two sizes.
if [ ! -f done ]; then
    for width in 7680 12000; do
        vips resize "$DATA/photo_eiffel_512.jpg" "big$width.v" "$(echo "scale=6; $width / 512" | bc)" \
            --vscale "$(echo "scale=6; $width * 5 / 8 / 512" | bc)"
        vips copy "big$width.v" "big$width.ppm"
        cjpeg -quality 90 "big$width.ppm" >"seq$width.jpg"
        cjpeg -progressive -quality 90 "big$width.ppm" >"prog$width.jpg"
        rm "big$width.ppm"
    done
    vips pngsave big7680.v png7680.png --compression 1
    vips pngsave big7680.v ipng7680.png --compression 1 --interlace
    vips copy big7680.v big7680.ppm
    convert-im6.q16 big7680.ppm bmp3:bmp7680.bmp
    rm big7680.ppm
    vips gifsave big7680.v gif7680.gif
    rm -f big*.v
    touch done
fi

# WebP, TIFF and AVIF made from the same photo.
if [ ! -f done-formats ]; then
    vips resize "$DATA/photo_eiffel_512.jpg" big7680.v 15 --vscale 9.375
    vips webpsave big7680.v webp7680.webp --Q 85
    vips tiffsave big7680.v tiff7680.tif --compression lzw
    vips resize big7680.v half.tif[compression=lzw] 0.5
    tiffcp half.tif half.tif half.tif tiffpages3840.tif
    vips resize "$DATA/photo_eiffel_512.jpg" big3072.png 6 --vscale 3.75
    vips webpsave big3072.png lossless3072.webp --lossless --effort 0
    avifenc -s 10 -y 420 --min 20 --max 30 big3072.png avif420_3072.avif >/dev/null
    avifenc -s 10 --min 20 --max 30 big3072.png avif444_3072.avif >/dev/null
    avifenc -s 10 -d 10 --min 20 --max 30 big3072.png avif10_3072.avif >/dev/null
    rm -f big*.v big3072.png half.tif
    touch done-formats
fi

cases=(
    "progressive JPEG 7680 x 4800 to 1/2 JPEG|50|out.jpg|prog7680.jpg"
    "progressive JPEG 12000 x 7500 to 1/2 JPEG|50|out.jpg|prog12000.jpg"
    "baseline JPEG 12000 x 7500 to 1/2 JPEG|50|out.jpg|seq12000.jpg"
    "baseline JPEG 12000 x 7500 to 90 %, one pass|90|out.jpg|seq12000.jpg"
    "interlaced PNG 7680 x 4800 to 1/2 JPEG|50|out.jpg|ipng7680.png"
    "PNG 7680 x 4800 to 1/2 JPEG|50|out.jpg|png7680.png"
    "PNG 7680 x 4800 to 1/2 PNG|50|out.png|png7680.png"
    "interlaced PNG 7680 x 4800 to 1/2 PNG|50|out.png|ipng7680.png"
    "24-bit BMP 7680 x 4800 to 1/2 JPEG|50|out.jpg|bmp7680.bmp"
    "GIF 7680 x 4800 to 1/2 JPEG|50|out.jpg|gif7680.gif"
    "JPEG 512 x 512 to 8x GIF (16.8 MP)|800|out.gif|$DATA/photo_eiffel_512.jpg"
    "JPEG 512 x 512 to 12x GIF (37.7 MP)|1200|out.gif|$DATA/photo_eiffel_512.jpg"
    "JPEG 512 x 512 to 13.8x GIF (49.9 MP)|1380|out.gif|$DATA/photo_eiffel_512.jpg"
    "GIF of 56 frames to 3.5x GIF (45 MP in all)|350|out.gif|$DATA/gif_animated_transparent.gif"
    "GIF of 56 frames to 3x GIF (33 MP in all)|300|out.gif|$DATA/gif_animated_transparent.gif"
    "WebP 7680 x 4800 to 1/2 JPEG|50|out.jpg|webp7680.webp"
    "TIFF 7680 x 4800 to 1/2 TIFF|50|out.tif|tiff7680.tif"
    "TIFF of 3 pages 3840 x 2400 to 1/2 TIFF|50|out.tif|tiffpages3840.tif"
    "TIFF of 3 pages 3840 x 2400 to 2x TIFF|200|out.tif|tiffpages3840.tif"
    "AVIF 4:2:0 3072 x 1920 to 1/2 JPEG|50|out.jpg|avif420_3072.avif"
    "AVIF 4:4:4 3072 x 1920 to 1/2 JPEG|50|out.jpg|avif444_3072.avif"
    "AVIF 10-bit 3072 x 1920 to 1/2 JPEG|50|out.jpg|avif10_3072.avif"
    "AVIF 4:2:0 3072 x 1920 to 2x JPEG|200|out.jpg|avif420_3072.avif"
    "lossless WebP 3072 x 1920 to 2x JPEG|200|out.jpg|lossless3072.webp"
    "JPEG 512 x 512 to 8x WebP (16.8 MP)|800|out.webp|$DATA/photo_eiffel_512.jpg"
    "lossless WebP 3072 x 1920 to 2x WebP|200|out.webp|lossless3072.webp"
    "WebP of 56 frames to 4x WebP (59 MP in all)|400|out.webp|$DATA/webp_animated.webp"
    "WebP of 56 frames to 6x WebP (133 MP in all)|600|out.webp|$DATA/webp_animated.webp"
    "JPEG 512 x 512 to 4x AVIF (4.2 MP)|400|out.avif|$DATA/photo_eiffel_512.jpg"
)

printf '%-48s %10s %10s %7s\n' "case" "estimate" "measured" "ratio"
status=0
for row in "${cases[@]}"; do
    IFS='|' read -r name percent output input <<<"$row"
    report=$(TROVALINE_REPORT_MEMORY=1 /usr/bin/time -f 'peak %M' \
        "$OURS" -resize "$percent%" "$percent%" -q 85 -o "$output" "$input" 2>&1 >/dev/null)
    estimate=$(sed -n 's/^memory estimate: \([0-9]*\) KB$/\1/p' <<<"$report")
    peak=$(sed -n 's/^peak \([0-9]*\)$/\1/p' <<<"$report")
    if [ -z "$estimate" ] || [ -z "$peak" ]; then
        echo "$name: no estimate or peak: $report" >&2
        status=1
        continue
    fi
    ratio=$(echo "scale=3; $estimate / $peak" | bc)
    printf '%-48s %7d MB %7d MB %7s\n' "$name" $((estimate / 1024)) $((peak / 1024)) "$ratio"
    if [ "$(echo "$ratio < 0.9 || $ratio > 1.1" | bc)" -eq 1 ]; then
        status=1
    fi
    rm -f "$output"
done
exit $status
