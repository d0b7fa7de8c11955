#!/usr/bin/env bash
# Bytes of the PNGs and JPEGs trovaline-convert writes beside ImageMagick's and Pillow's (JPEG
# at matched SSIM), and its CPU beside Pillow's and vipsthumbnail's. See bench/README.md.
# Usage: bench/sizes.sh [png|jpeg]   (both when none is named)
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD=${TROVALINE_BUILD:-$REPO_DIR/build}
OURS=$BUILD/converter/trovaline-convert
WORK=$BENCH_DIR/work/sizes

die() { echo "sizes.sh: $*" >&2; exit 1; }

jobs=()
case "${1:-}" in
    "") jobs=(png jpeg) ;;
    png | jpeg) jobs=("$1") ;;
    -h | --help) sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument: $1 (try --help)" ;;
esac

# shellcheck source=../scripts/common.sh
source "$REPO_DIR/scripts/common.sh"
install_missing_packages python3-pil python3-numpy imagemagick libvips-tools
[ -d "$BUILD" ] || die "no build folder at $BUILD: run scripts/test first"
cmake --build "$BUILD" --target trovaline-convert --parallel "$(nproc)" >/dev/null
[ -x "$OURS" ] || die "$OURS was not built"
export MAGICK_CONFIGURE_PATH=$BENCH_DIR/magick

# The pictures, from Debian packages that are downloaded, never installed.
PACKAGES=(mate-backgrounds python3-skimage lomiri-wallpapers-20.04)
SKIMAGE=usr/lib/python3/dist-packages/skimage/data
MATE=usr/share/backgrounds/mate
PNGS=(
    "$SKIMAGE/coffee.png" "$SKIMAGE/astronaut.png" "$SKIMAGE/chelsea.png"      # photos
    "$SKIMAGE/motorcycle_left.png" "$SKIMAGE/camera.png"                       # photo, grey
    "$SKIMAGE/logo.png" "$SKIMAGE/horse.png" "$SKIMAGE/text.png"               # drawings
    "$SKIMAGE/green_palette.png"                                               # palette
    "$MATE/abstract/Gulp.png" "$MATE/abstract/Arc-Colors-Transparent-Wallpaper.png" # alpha
    "$MATE/desktop/Stripes.png"                                                # grey + alpha
    "$MATE/desktop/Ubuntu-Mate-Warm-no-logo.png"                               # flat graphic
)
# 16 bits and a palette, from the test data (Debian's libjxl-testdata and Go's PngSuite).
TEST_PNGS=(png_16bit_rgb_icc_photo.png png_palette_8bit.png)
JPEGS=(
    "$MATE"/nature/{Aqua,Blinds,Dune,FreshFlower,Garden,GreenMeadow,LadyBird,RainDrops}.jpg
    "$MATE"/nature/{Storm,TwoWings,Wood,YellowFlower}.jpg
    "$MATE/abstract/Elephants.jpg" "$MATE/desktop/GreenTraditional.jpg"
    usr/share/backgrounds/{Kleiber_by_Lukas_Baubkus,Fossa_by_Jasper_Roks}.jpg
    usr/share/backgrounds/Painting-Colors_by__herobrine7gamer.jpg
    "$SKIMAGE"/{hubble_deep_field,retina,rocket}.jpg
)

fetch_pictures() {
    [ -f "$WORK/pictures.done" ] && return 0
    local pkgdir=$WORK/pkg
    rm -rf "$WORK/png" "$WORK/jpeg" "$pkgdir" && mkdir -p "$WORK/png" "$WORK/jpeg" "$pkgdir"
    # Sandbox user root: apt's _apt user cannot write into a root-owned work tree.
    (cd "$pkgdir" && apt-get download -qq -o APT::Sandbox::User=root "${PACKAGES[@]}") ||
        die "apt-get download ${PACKAGES[*]} failed"
    local deb
    for deb in "$pkgdir"/*.deb; do
        dpkg-deb -x "$deb" "$pkgdir/root"
    done
    local file
    for file in "${PNGS[@]}"; do
        [ -f "$pkgdir/root/$file" ] || die "no $file in ${PACKAGES[*]}"
        cp "$pkgdir/root/$file" "$WORK/png/"
    done
    for file in "${TEST_PNGS[@]}"; do
        cp "$REPO_DIR/tests/data/$file" "$WORK/png/"
    done
    for file in "${JPEGS[@]}"; do
        [ -f "$pkgdir/root/$file" ] || die "no $file in ${PACKAGES[*]}"
        cp "$pkgdir/root/$file" "$WORK/jpeg/"
    done
    rm -rf "$pkgdir"
    touch "$WORK/pictures.done"
}

mkdir -p "$WORK"
fetch_pictures
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for job in "${jobs[@]}"; do
    echo
    rm -rf "${WORK:?}/out-$job"
    /usr/bin/python3 "$BENCH_DIR/sizes.py" "$job" "$OURS" "$WORK/$job" "$WORK/out-$job" |
        tee "$WORK/$job.md"
done
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
