#!/usr/bin/env bash
# Round-trip fidelity of enlargements, per tool and factor: real photos and a drawing are
# reduced with a Lanczos filter, enlarged back by each tool, and compared with the original
# (PSNR). See bench/README.md. Usage: bench/roundtrip.sh [NAME=CONVERTER...] to add other
# builds of trovaline-convert (say before=/tmp/old/trovaline-convert) beside the build's.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD=${TROVALINE_BUILD:-$REPO_DIR/build}
OURS=$BUILD/converter/trovaline-convert
WORK=$BENCH_DIR/work/roundtrip
IM=convert-im6.q16

# Lossless real photos and a drawing with hard edges from one Debian package; see README.md.
PICTURES_PKG=python3-skimage
PICTURES_DIR=usr/lib/python3/dist-packages/skimage/data
declare -A PICTURES=([photo-astronaut]=astronaut.png [photo-coffee]=coffee.png
    [photo-chelsea]=chelsea.png [drawing-logo]=logo.png)

die() { echo "roundtrip.sh: $*" >&2; exit 1; }

# shellcheck source=../scripts/common.sh
source "$REPO_DIR/scripts/common.sh"
install_missing_packages libvips-tools imagemagick python3-pil python3-numpy
command -v "$IM" >/dev/null || die "$IM not found although imagemagick is installed"
[ -x "$OURS" ] || die "no $OURS: build first (scripts/test)"

mkdir -p "$WORK"
have_all=1
for name in "${!PICTURES[@]}"; do [ -s "$WORK/$name.png" ] || have_all=0; done
if [ "$have_all" = 0 ]; then
    pkgdir=$WORK/pkg
    unpack_debian_package "$PICTURES_PKG" "$pkgdir" || die "apt-get download $PICTURES_PKG failed"
    for name in "${!PICTURES[@]}"; do
        cp "$pkgdir/root/$PICTURES_DIR/${PICTURES[$name]}" "$WORK/$name.png" ||
            die "$PICTURES_PKG no longer ships ${PICTURES[$name]}"
    done
    rm -rf "$pkgdir"
fi

tools=("trovaline=$OURS -resize {pct}% {pct}% -q 100 -o {out} {in}")
for extra in "$@"; do
    [[ $extra == *=* ]] || die "give other converters as NAME=PATH (not $extra)"
    tools+=("${extra%%=*}=${extra#*=} -resize {pct}% {pct}% -q 100 -o {out} {in}")
done
# Each peer at its default filter, as a user would run it.
tools+=("imagemagick=$IM {in} -resize {w}x{h}! {out}"
    "vips=vips resize {in} {out} {scale}"
    pillow)

echo "$(vips --version), $("$IM" -version | head -n1 | cut -d' ' -f2-3), Pillow $(/usr/bin/python3 -c 'import PIL; print(PIL.__version__)')"
/usr/bin/python3 "$BENCH_DIR/roundtrip.py" "$WORK/out" \
    "$WORK"/photo-*.png "$WORK"/drawing-*.png -- "${tools[@]}" | tee "$WORK/summary.md"
