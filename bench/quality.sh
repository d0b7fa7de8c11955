#!/usr/bin/env bash
# Smart-Detect's quality against ImageMagick's reading of the same JPEG tables
# (`identify -format %Q`) and ExifTool's, and against the size rule it replaced, on real JPEGs
# from Debian packages and on JPEGs saved by cjpeg at known qualities. Then runs the real
# JPEGs through trovaline-convert at the quality read and reads the outputs back.
# See bench/README.md. Usage: bench/quality.sh [--no-convert]
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD=${TROVALINE_BUILD:-$REPO_DIR/build}
PROBE=$BUILD/bench/trovaline-quality-probe
OURS=$BUILD/converter/trovaline-convert
WORK=$BENCH_DIR/work/quality
IDENTIFY=identify-im6.q16 # a plain `identify` on PATH may be a stand-in
# Qt's JPEG reader complains on stderr about the damaged test pictures the size rule reads.
export QT_LOGGING_RULES='qt.gui.imageio*=false'

# Packages whose JPEGs are read: wallpapers from cameras and editors, decoders' test pictures,
# EXIF samples from many cameras (most hold no picture, only their headers).
PACKAGES=(lomiri-wallpapers-20.04 lomiri-wallpapers-16.04 ukui-wallpapers mate-backgrounds
    plasma-workspace-wallpapers desktop-base imagemagick-6-doc libjxl-testdata gdk-pixbuf-tests
    golang-github-rwcarlsen-goexif-dev)

convert_too=1
case "${1:-}" in
    "") ;;
    --no-convert) convert_too=0 ;;
    -h | --help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (try --help)" >&2; exit 2 ;;
esac

die() { echo "quality.sh: $*" >&2; exit 1; }

install_missing() {
    # shellcheck source=../scripts/common.sh
    source "$REPO_DIR/scripts/common.sh"
    install_missing_packages imagemagick libjpeg-turbo-progs libimage-exiftool-perl
}

build_ours() {
    [ -d "$BUILD" ] || die "no build folder at $BUILD: run scripts/test first"
    cmake --build "$BUILD" --target trovaline-quality-probe trovaline-convert --parallel "$(nproc)" \
        >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log" >&2; die "the build failed"; }
    [ -x "$PROBE" ] || die "$PROBE was not built"
}

# Downloads each package (nothing is installed) and keeps its JPEGs, named after where they lay.
fetch_real() {
    REAL=$WORK/real
    [ -f "$REAL/.complete" ] && return
    rm -rf "$REAL" && mkdir -p "$REAL"
    local pkg pkgdir=$WORK/pkg f name
    for pkg in "${PACKAGES[@]}"; do
        unpack_debian_package "$pkg" "$pkgdir" || die "apt-get download $pkg failed"
        while IFS= read -r -d '' f; do
            name=$REAL/$pkg/${f#"$pkgdir/root/"}
            mkdir -p "$(dirname "$name")" && cp "$f" "$name"
        done < <(find "$pkgdir/root" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -size +0 -print0)
    done
    rm -rf "$pkgdir"
    touch "$REAL/.complete"
}

# One real photo saved by cjpeg at qualities the tables must tell: baseline 1 to 100, grey,
# progressive, 4:4:4, cjpeg's default 16-bit tables below 25, and chroma at another quality than
# luma. The name carries the (luma) quality.
make_known() {
    KNOWN=$WORK/known
    rm -rf "$KNOWN" && mkdir -p "$KNOWN"
    local ppm=$WORK/photo.ppm q
    djpeg -pnm "$REPO_DIR/tests/data/photo_eiffel_512.jpg" >"$ppm"
    for q in 1 2 3 5 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 92 95 97 98 99 100; do
        cjpeg -baseline -quality "$q" "$ppm" >"$KNOWN/q${q}_baseline.jpg"
    done
    for q in 30 60 90; do cjpeg -grayscale -quality "$q" "$ppm" >"$KNOWN/q${q}_grey.jpg"; done
    for q in 40 80 95; do cjpeg -progressive -quality "$q" "$ppm" >"$KNOWN/q${q}_progressive.jpg"; done
    for q in 50 95; do cjpeg -sample 1x1 -quality "$q" "$ppm" >"$KNOWN/q${q}_444.jpg"; done
    for q in 5 10 20; do cjpeg -quality "$q" "$ppm" >"$KNOWN/q${q}_16bit.jpg" 2>/dev/null; done
    # Luma decides where chroma was saved at another quality.
    cjpeg -quality 90,50 "$ppm" >"$KNOWN/q90_chroma_at_50.jpg"
    cjpeg -quality 50,90 "$ppm" >"$KNOWN/q50_chroma_at_90.jpg"
    rm -f "$ppm"
}

# file -> "ours<TAB>size rule<TAB>ImageMagick<TAB>ExifTool", "-" where a tool reads nothing.
read_all() { # list-file result-file
    local list=$1 out=$2 f
    local -A exif=()
    while IFS=$'\t' read -r f q; do
        [[ $q =~ ^[0-9]+$ ]] || q=- # ExifTool says "<unknown>" where its method finds nothing
        exif[$f]=$q
    done < <(exiftool -q -q -m -T -FilePath -JPEGQualityEstimate -@ "$list" 2>/dev/null || true)
    : >"$out"
    while IFS=$'\t' read -r ours rule f; do
        local im
        im=$("$IDENTIFY" -ping -format '%Q' "${f}[0]" 2>/dev/null) || im=-
        printf '%s\t%s\t%s\t%s\t%s\n' "$f" "$ours" "$rule" "${im:--}" "${exif[$f]:--}" >>"$out"
    done < <(tr '\n' '\0' <"$list" | xargs -0 "$PROBE")
}

# Rows: file ours rule im exif [truth]. Prints the table and the figures against `against`.
report() { # title results-file against(im|truth)
    local title=$1 results=$2 against=$3
    echo
    echo "## $title"
    echo
    awk -F'\t' -v against="$against" '
        function abs(x) { return x < 0 ? -x : x }
        # The package and the file name: .../real/PACKAGE/usr/.../NAME
        function short(p,   pkg) {
            pkg = ""
            if (match(p, /\/real\/[^\/]+\//)) pkg = substr(p, RSTART + 6, RLENGTH - 7) ": "
            sub(/.*\//, "", p); p = pkg p
            return length(p) > 60 ? substr(p, 1, 57) "..." : p
        }
        BEGIN { printf "| %-60s | %5s | %5s | %5s | %5s | %5s |\n", "file", "known", "ours", "IM", "ExifT", "size"
                print "|---|---:|---:|---:|---:|---:|" }
        {
            truth = "-"
            if (against == "truth" && match($1, /\/q[0-9]+_/)) truth = substr($1, RSTART + 2, RLENGTH - 3)
            printf "| %-60s | %5s | %5s | %5s | %5s | %5s |\n", short($1), truth, $2, $4, $5, $3
            ref = against == "truth" ? truth : $4
            if ($2 == "-") { untold++; if ($4 != "-" && $4 != 92) imUntold++; next }
            if (ref == "-") next
            n++
            e = abs($2 - ref); if (e > max) max = e; if (e > 1) off++
            r = abs($3 - ref); if (r > rmax) rmax = r; if (r > 1) roff++
            if (against == "truth" && $4 != "-") { i = abs($4 - ref); if (i > imax) imax = i; if (i > 1) ioff++ }
        }
        END {
            name = against == "truth" ? "the quality it was saved at" : "ImageMagick"
            printf "\nAgainst %s, over %d JPEGs whose tables we read:\n", name, n
            printf "- Smart-Detect (tables): max |error| %d, off by more than 1: %d\n", max, off
            printf "- the size rule it replaced: max |error| %d, off by more than 1: %d\n", rmax, roff
            if (against == "truth")
                printf "- ImageMagick: max |error| %d, off by more than 1: %d\n", imax, ioff
            printf "JPEGs whose tables could not be read (the size rule is kept): %d", untold
            printf " (ImageMagick reads a quality other than 92, what it prints when it cannot tell, in %d)\n", imUntold
        }' "$results"
}

# Each real JPEG through the converter at 1/2 size and the quality read from it; the output is
# read back by us and by ImageMagick.
convert_real() {
    local out=$WORK/converted list=$WORK/real.tsv f ours rest changed=0 n=0 failed=0 line
    rm -rf "$out" && mkdir -p "$out"
    echo
    echo "## Real JPEGs through trovaline-convert at 1/2 size and the quality read"
    echo
    echo "| file | read | output: ours | output: IM |"
    echo "|---|---:|---:|---:|"
    while IFS=$'\t' read -r f ours rest; do
        [ "$ours" = - ] && continue
        local target=$out/${f##*/}
        if ! "$OURS" -resize 50% 50% -q "$ours" -o "$target" "$f" 2>/dev/null; then
            failed=$((failed + 1))
            continue
        fi
        n=$((n + 1))
        line=$("$PROBE" "$target")
        local back=${line%%$'\t'*} im
        im=$("$IDENTIFY" -ping -format '%Q' "$target" 2>/dev/null) || im=-
        if [ "$back" != "$ours" ]; then
            changed=$((changed + 1))
            echo "| ${f##*/} | $ours | $back | $im |"
        fi
        rm -f "$target"
    done <"$list"
    echo
    echo "Converted $n (the converter refused $failed); outputs whose quality reads differently: $changed"
}

install_missing
mkdir -p "$WORK"
build_ours
echo "Fetching the packages' JPEGs into $WORK/real (once)..."
fetch_real
make_known
find "$WORK/real" -type f -iname '*.jp*g' | sort >"$WORK/real.list"
find "$WORK/known" -type f -name '*.jpg' | sort -V >"$WORK/known.list"
read_all "$WORK/real.list" "$WORK/real.tsv"
read_all "$WORK/known.list" "$WORK/known.tsv"
{
    echo "# Smart-Detect against ImageMagick $("$IDENTIFY" -version | sed -n '1s/Version: ImageMagick \([^ ]*\).*/\1/p') and ExifTool $(exiftool -ver)"
    report "Real JPEGs from Debian packages" "$WORK/real.tsv" im
    report "JPEGs saved by cjpeg at known qualities" "$WORK/known.tsv" truth
    if [ "$convert_too" = 1 ]; then convert_real; fi
} | tee "$WORK/summary.md"
