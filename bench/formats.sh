#!/usr/bin/env bash
# WebP (lossy and lossless), TIFF and AVIF at 1/2 and 2x through trovaline-convert, `vips
# resize` and ImageMagick, side by side in one run: CPU time, output bytes, and PSNR against
# a float Lanczos reference (bench/formats.py). See bench/README.md. Usage: bench/formats.sh
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD=${TROVALINE_BUILD:-$REPO_DIR/build}
OURS=$BUILD/converter/trovaline-convert
WORK=$BENCH_DIR/work/formats

# The photo converter.sh uses: 6028x3391 camera JPEG, CC-BY-SA-3.0 (see README.md), reduced
# to a 1200 x 675 picture with no trace of JPEG's blocks, then written in each format.
PHOTO_PKG=lomiri-wallpapers-20.04
PHOTO_PATH=usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg

die() { echo "formats.sh: $*" >&2; exit 1; }

# shellcheck source=../scripts/common.sh
source "$REPO_DIR/scripts/common.sh"
install_missing_packages libvips-tools imagemagick python3-pil python3-numpy
[ -x "$OURS" ] || die "no $OURS: build first (scripts/test)"
mkdir -p "$WORK"
export MAGICK_CONFIGURE_PATH=$BENCH_DIR/magick

if [ ! -s "$WORK/photo.png" ]; then
    pkgdir=$WORK/pkg
    unpack_debian_package "$PHOTO_PKG" "$pkgdir" || die "apt-get download $PHOTO_PKG failed"
    [ -f "$pkgdir/root/$PHOTO_PATH" ] || die "$PHOTO_PKG no longer ships $PHOTO_PATH"
    vips thumbnail "$pkgdir/root/$PHOTO_PATH" "$WORK/photo.png" 1200
    rm -rf "$pkgdir"
fi
inputs=("$WORK/webp-lossy.webp" "$WORK/webp-lossless.webp" "$WORK/tiff-lzw.tif"
    "$WORK/avif.avif")
[ -s "${inputs[0]}" ] || vips webpsave "$WORK/photo.png" "${inputs[0]}" --Q 90
[ -s "${inputs[1]}" ] || vips webpsave "$WORK/photo.png" "${inputs[1]}" --lossless
[ -s "${inputs[2]}" ] || vips tiffsave "$WORK/photo.png" "${inputs[2]}" --compression lzw
[ -s "${inputs[3]}" ] || vips heifsave "$WORK/photo.png" "${inputs[3]}" --Q 90 --compression av1

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 "$BENCH_DIR/formats.py" "$WORK/out" "$OURS" "${inputs[@]}" | tee "$WORK/summary.md"
