#!/usr/bin/env bash
# Times trovaline-convert against `vips resize` and ImageMagick on the same pictures and
# prints the ratios. See bench/README.md. Usage: bench/converter.sh [--without-ours]
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD=${TROVALINE_BUILD:-$REPO_DIR/build}
OURS=$BUILD/converter/trovaline-convert
WORK=$BENCH_DIR/work
IM=convert-im6.q16 # a plain `convert` on PATH may be a stand-in
QUALITY=85

# The photo: 6028x3391 (20.4 MP) baseline camera JPEG, CC-BY-SA-3.0, see README.md.
PHOTO_PKG=lomiri-wallpapers-20.04
PHOTO_PATH=usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg
SMALL_COUNT=50
# Camera-size small photos: 800x600 pieces cut from the photo on an 8x8 grid.
CUT_W=800 CUT_H=600 CUT_GRID=8
CUT_COUNT=$((CUT_GRID * CUT_GRID))

with_ours=1
case "${1:-}" in
    "") ;;
    --without-ours) with_ours=0 ;;
    -h | --help) sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (try --help)" >&2; exit 2 ;;
esac

die() { echo "converter.sh: $*" >&2; exit 1; }
q() { printf '%q' "$1"; } # hyperfine -N splits commands like a shell does

install_missing() {
    # shellcheck source=../scripts/common.sh
    source "$REPO_DIR/scripts/common.sh"
    install_missing_packages hyperfine libvips-tools imagemagick time jq
}

build_ours() {
    [ -d "$BUILD" ] || die "no build folder at $BUILD: run scripts/test first (or pass --without-ours)"
    local type
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true)
    case "$type" in
        Release | RelWithDebInfo | MinSizeRel) ;;
        *) echo "WARNING: $BUILD is a '${type:-unset}' build: its times are not representative" >&2 ;;
    esac
    cmake --build "$BUILD" --target trovaline-convert --parallel "$(nproc)"
    [ -x "$OURS" ] || die "$OURS was not built"
}

# Downloads the package only (nothing is installed) and keeps the one photo.
fetch_photo() {
    PHOTO=$WORK/photo.jpg
    if [ ! -s "$PHOTO" ]; then
        local pkgdir=$WORK/pkg
        unpack_debian_package "$PHOTO_PKG" "$pkgdir" || die "apt-get download $PHOTO_PKG failed"
        [ -f "$pkgdir/root/$PHOTO_PATH" ] || die "$PHOTO_PKG no longer ships $PHOTO_PATH"
        cp "$pkgdir/root/$PHOTO_PATH" "$PHOTO"
        rm -rf "$pkgdir"
    fi
    PHOTO_W=$(vipsheader -f width "$PHOTO")
    PHOTO_H=$(vipsheader -f height "$PHOTO")
    [ $((PHOTO_W * PHOTO_H)) -ge 12000000 ] || die "$PHOTO is under 12 MP"
}

# Real photos from the test data, cycled; the EXIF orientation files are drawn letters.
make_small_set() {
    SMALL=$WORK/small
    rm -rf "$SMALL" && mkdir -p "$SMALL"
    local sources=("$REPO_DIR"/tests/data/photo_*.jpg "$REPO_DIR"/tests/data/jpeg_*.jpg)
    [ -f "${sources[0]}" ] || die "no photo_*.jpg in $REPO_DIR/tests/data"
    local i
    for ((i = 0; i < SMALL_COUNT; i++)); do
        local src=${sources[i % ${#sources[@]}]}
        cp "$src" "$SMALL/$(printf '%02d' "$i")_${src##*/}"
    done
    # Start-up probe: an 8 px wide copy of the photo, so decoding costs next to nothing.
    TINY=$WORK/tiny.jpg
    vips thumbnail "$PHOTO" "${TINY}[Q=95]" 8
}

# 800x600 pieces of the photo, evenly spread over it (neighbours overlap a little), saved as
# ordinary 4:2:0 JPEGs at quality 90. Cut from one decoded copy, so this takes seconds.
make_cut_set() {
    CUTS=$WORK/cuts
    rm -rf "$CUTS" && mkdir -p "$CUTS"
    local decoded=$WORK/photo.v col row x y
    vips copy "$PHOTO" "$decoded"
    for ((row = 0; row < CUT_GRID; row++)); do
        for ((col = 0; col < CUT_GRID; col++)); do
            x=$(((PHOTO_W - CUT_W) * col / (CUT_GRID - 1)))
            y=$(((PHOTO_H - CUT_H) * row / (CUT_GRID - 1)))
            vips crop "$decoded" "$CUTS/cut_${row}_${col}.jpg[Q=90,strip]" "$x" "$y" "$CUT_W" "$CUT_H"
        done
    done
    rm -f "$decoded"
}

check_magick_policy() {
    export MAGICK_CONFIGURE_PATH=$BENCH_DIR/magick
    "$IM" -list resource | grep -Eq '^ *Memory: *8GiB' ||
        die "ImageMagick ignores $MAGICK_CONFIGURE_PATH/policy.xml: $("$IM" -list resource | grep Memory)"
}

TOOLS=()
tool_cmd() { # tool scale-percent input output -> one command line for hyperfine -N
    local pct=$2 in out
    in=$(q "$3") out=$(q "$4")
    case "$1" in
        trovaline) echo "$(q "$OURS") -resize $pct% $pct% -q $QUALITY -o $out $in" ;;
        vips) echo "vips resize $in $(q "$4[Q=$QUALITY]") $(awk -v p="$pct" 'BEGIN{print p/100}')" ;;
        imagemagick) echo "$IM $in -resize $pct% -quality $QUALITY $out" ;;
    esac
}
# Single-quoted $f, $2 and $3 belong to the bash -c loop: input file, output folder, our binary.
# shellcheck disable=SC2016
loop_cmd() { # tool scale-percent outdir indir -> one bash process running the tool once per file
    local pct=$2 body
    case "$1" in
        trovaline) body='"$3" -resize '"$pct% $pct% -q $QUALITY"' -o "$2/${f##*/}" "$f"' ;;
        vips) body='vips resize "$f" "$2/${f##*/}[Q='"$QUALITY"']" '"$(awk -v p="$pct" 'BEGIN{print p/100}')" ;;
        imagemagick) body="$IM"' "$f" -resize '"$pct% -quality $QUALITY"' "$2/${f##*/}"' ;;
    esac
    echo "bash -c $(q "set -e; for f in \"\$1\"/*.jpg; do $body; done") _ $(q "$4") $(q "$3") $(q "$OURS")"
}

# Runs each tool once on every distinct input so a failing tool stops us with its message.
preflight() {
    local tool src out
    mkdir -p "$WORK/out/preflight"
    for tool in "${TOOLS[@]}"; do
        for src in "$PHOTO" "$TINY" "$CUTS/cut_0_0.jpg" "$REPO_DIR"/tests/data/photo_*.jpg "$REPO_DIR"/tests/data/jpeg_*.jpg; do
            out=$WORK/out/preflight/$tool-${src##*/}
            rm -f "$out"
            local cmd
            cmd=$(tool_cmd "$tool" 50 "$src" "$out")
            if ! eval "$cmd" >"$WORK/preflight.log" 2>&1 || [ ! -s "$out" ]; then
                cat "$WORK/preflight.log" >&2
                die "$tool failed on ${src##*/}: $cmd"
            fi
        done
    done
}

# job name, hyperfine options..., --, per-tool commands in TOOLS order
run_job() {
    local job=$1
    shift
    local opts=()
    while [ "$1" != -- ]; do opts+=("$1"); shift; done
    shift
    local names=() tool
    for tool in "${TOOLS[@]}"; do names+=(-n "$tool"); done
    echo
    echo "=== $job"
    hyperfine -N "${opts[@]}" "${names[@]}" \
        --export-json "$WORK/$job.json" --export-markdown "$WORK/$job.md" "$@"
}

photo_job() { # job percent hyperfine-options...
    local job=$1 pct=$2 cmds=() tool
    shift 2
    for tool in "${TOOLS[@]}"; do
        cmds+=("$(tool_cmd "$tool" "$pct" "$PHOTO" "$WORK/out/$job-$tool.jpg")")
    done
    run_job "$job" "$@" -- "${cmds[@]}"
    local line="outputs:" sizes=()
    for tool in "${TOOLS[@]}"; do
        local f=$WORK/out/$job-$tool.jpg
        sizes+=("$(vipsheader -f width "$f") $(vipsheader -f height "$f")")
        line+=" $tool $(vipsheader -f width "$f")x$(vipsheader -f height "$f"),"
    done
    echo "${line%,}"
    # Rounding may differ by a pixel; more means a tool did something else.
    printf '%s\n' "${sizes[@]}" | awk -v job="$job" '
        NR == 1 { w = $1; h = $2 }
        ($1 - w > 1 || w - $1 > 1 || $2 - h > 1 || h - $2 > 1) {
            print "WARNING: " job ": output sizes differ" > "/dev/stderr" }'
}

small_job() { # job input-folder percent hyperfine-options...
    local job=$1 indir=$2 pct=$3 cmds=() tool count
    shift 3
    count=$(find "$indir" -name '*.jpg' | wc -l)
    for tool in "${TOOLS[@]}"; do
        rm -rf "$WORK/out/$job-$tool" && mkdir -p "$WORK/out/$job-$tool"
        cmds+=("$(loop_cmd "$tool" "$pct" "$WORK/out/$job-$tool" "$indir")")
    done
    run_job "$job" "$@" -- "${cmds[@]}"
    for tool in "${TOOLS[@]}"; do
        local n
        n=$(find "$WORK/out/$job-$tool" -name '*.jpg' | wc -l)
        [ "$n" -eq "$count" ] || echo "WARNING: $tool wrote $n of $count files" >&2
    done
}

# Peak resident memory in KiB, the largest of three runs.
peak_rss() {
    local tool=$1 best=0 i kib cmd
    cmd=$(tool_cmd "$tool" 200 "$PHOTO" "$WORK/out/rss-$tool.jpg")
    for i in 1 2 3; do
        eval "/usr/bin/time -v -o $(q "$WORK/rss.txt") $cmd" >/dev/null
        kib=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$WORK/rss.txt")
        [ "$kib" -gt "$best" ] && best=$kib
    done
    echo "$best"
}

mean_of() { jq -r --arg n "$2" '.results[] | select(.command == $n) | .mean' "$WORK/$1.json"; }
fmt_time() { awk -v s="$1" 'BEGIN { if (s >= 1) printf "%.2f s", s; else printf "%.1f ms", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

summary() {
    local jobs=(enlarge200 reduce50 reduce12 cuts50 small50x50 startup)
    local -A label=(
        [enlarge200]="${PHOTO_W}x${PHOTO_H} photo to 200 %"
        [reduce50]="${PHOTO_W}x${PHOTO_H} photo to 50 %"
        [reduce12]="${PHOTO_W}x${PHOTO_H} photo to 12 %"
        [cuts50]="$CUT_COUNT photos of ${CUT_W}x${CUT_H} to 50 %, one process each"
        [small50x50]="$SMALL_COUNT small photos to 50 %, one process each"
        [startup]="start-up: tiny picture to 200 %"
    )
    echo "| job | trovaline | vips | ImageMagick | ours/vips | ours/ImageMagick |"
    echo "|---|---:|---:|---:|---:|---:|"
    local job v m o
    for job in "${jobs[@]}"; do
        v=$(mean_of "$job" vips) m=$(mean_of "$job" imagemagick)
        if [ "$with_ours" = 1 ]; then
            o=$(mean_of "$job" trovaline)
            echo "| ${label[$job]} | $(fmt_time "$o") | $(fmt_time "$v") | $(fmt_time "$m") | $(ratio "$o" "$v") | $(ratio "$o" "$m") |"
        else
            echo "| ${label[$job]} | - | $(fmt_time "$v") | $(fmt_time "$m") | - | - |"
        fi
    done
    local mib=() tool
    for tool in trovaline vips imagemagick; do
        mib+=("$(awk -v k="${RSS[$tool]:-0}" 'BEGIN { printf "%.0f", k / 1024 }')")
    done
    if [ "$with_ours" = 1 ]; then
        echo "| peak memory, 200 % | ${mib[0]} MiB | ${mib[1]} MiB | ${mib[2]} MiB | $(ratio "${mib[0]}" "${mib[1]}") | $(ratio "${mib[0]}" "${mib[2]}") |"
    else
        echo "| peak memory, 200 % | - | ${mib[1]} MiB | ${mib[2]} MiB | - | - |"
    fi
    echo
    echo "Times are hyperfine means; a ratio under 1 means trovaline-convert is faster or smaller."
}

main() {
    local started=$SECONDS
    install_missing
    command -v "$IM" >/dev/null || die "$IM not found although imagemagick is installed"
    if [ "$with_ours" = 1 ]; then
        build_ours
        TOOLS=(trovaline vips imagemagick)
    else
        TOOLS=(vips imagemagick)
    fi
    mkdir -p "$WORK/out"
    check_magick_policy
    fetch_photo
    make_small_set
    make_cut_set
    preflight

    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    awk -v l="$load" 'BEGIN { exit !(l > 0.5) }' &&
        echo "WARNING: load average $load before starting: other work will skew the numbers" >&2
    echo "photo: $PHOTO (${PHOTO_W}x${PHOTO_H}), quality $QUALITY, $(nproc) cores"
    echo "$(vips --version), $("$IM" -version | head -n1 | cut -d' ' -f2-4), $(hyperfine --version)"
    [ "$with_ours" = 1 ] &&
        echo "trovaline-convert loads $(ldd "$OURS" | awk '/libvips/ { print $3 }' | tr '\n' ' ')"

    photo_job enlarge200 200 --warmup 1 --runs 8
    photo_job reduce50 50 --warmup 2 --min-runs 12
    photo_job reduce12 12 --warmup 2 --min-runs 12
    small_job cuts50 "$CUTS" 50 --warmup 1 --min-runs 6
    small_job small50x50 "$SMALL" 50 --warmup 1 --min-runs 6
    local cmds=() tool
    for tool in "${TOOLS[@]}"; do
        cmds+=("$(tool_cmd "$tool" 200 "$TINY" "$WORK/out/tiny-$tool.jpg")")
    done
    run_job startup --warmup 3 --min-runs 30 -- "${cmds[@]}"

    echo
    echo "=== peak memory (/usr/bin/time -v), photo to 200 %"
    declare -gA RSS=()
    for tool in "${TOOLS[@]}"; do
        RSS[$tool]=$(peak_rss "$tool")
        echo "$tool: ${RSS[$tool]} KiB"
    done

    echo
    summary | tee "$WORK/summary.md"
    echo "(details: $WORK/*.json, *.md; took $((SECONDS - started)) s)"
}

main
