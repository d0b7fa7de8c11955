#!/usr/bin/env bash
# Runs two builds of the converter over the same pictures at a few scales and formats and
# prints every case whose output (its md5) or report differs. For changes that must keep
# what the converter writes byte for byte.
#
#   bench/same_output.sh OLD_CONVERTER NEW_CONVERTER FOLDER_OR_PICTURE...
#
# Each converter must have its libvips beside it (as in the build folder). Exit status 0 when
# every case is the same.
set -euo pipefail
if [ $# -lt 3 ]; then
    sed -n '2,9p' "$0" >&2
    exit 2
fi
old=$1
new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

scales=("37% 37%" "100% 100%" "250% 250%" "150% 70%")
formats=(jpg png gif bmp)

# One line per case: the picture, the scale, the format, then md5 of the output or the report.
outcome() {
    local converter=$1 picture=$2 scale=$3 format=$4
    local out=$work/out.$format
    rm -f "$out"
    local report status=0
    # shellcheck disable=SC2086
    report=$("$converter" -resize $scale -q 85 -o "$out" "$picture" 2>&1) || status=$?
    if [ "$status" -eq 0 ]; then
        md5sum <"$out" | cut -d' ' -f1
    else
        echo "exit $status: $report"
    fi
}

pictures=()
for place in "$@"; do
    if [ -d "$place" ]; then
        while IFS= read -r -d '' f; do pictures+=("$f"); done \
            < <(find "$place" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \
                -o -iname '*.gif' -o -iname '*.bmp' \) -print0 | sort -z)
    else
        pictures+=("$place")
    fi
done

cases=0
differ=0
for picture in "${pictures[@]}"; do
    for scale in "${scales[@]}"; do
        for format in "${formats[@]}"; do
            a=$(outcome "$old" "$picture" "$scale" "$format")
            b=$(outcome "$new" "$picture" "$scale" "$format")
            cases=$((cases + 1))
            if [ "$a" != "$b" ]; then
                differ=$((differ + 1))
                printf '%s | %s | %s\n  old: %s\n  new: %s\n' "$picture" "$scale" "$format" "$a" "$b"
            fi
        done
    done
done
echo "$cases cases over ${#pictures[@]} pictures, $differ different"
[ "$differ" -eq 0 ]
