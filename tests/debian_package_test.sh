#!/usr/bin/env bash
# Builds the Debian package of a build folder and looks inside it; as root it also installs it
# with apt, starts the installed program headless and removes it again, leaving the machine as
# it was. Usage: debian_package_test.sh BUILD_FOLDER CONVERTER_DEPENDENCY CONVERTER_LIBRARIES
# (the Debian package the converter needs, or the libraries carried beside the program,
# comma-separated; either may be empty).
set -euo pipefail
build=$1
converter_dependency=${2:-}
IFS=, read -r -a converter_libraries <<<"${3:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
# A quiet build: no warning about maintainer scripts or anything else.
if grep -iE 'warning|error' "$work/cpack.log"; then
    fail "cpack -G DEB warns"
fi
debs=("$work"/trovaline_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single trovaline_*.deb"
deb=${debs[0]}
echo "package: $(basename "$deb")"

info=$(dpkg-deb --info "$deb")
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for field in "Package: trovaline" "Architecture: $(dpkg --print-architecture)" "Section: graphics"; do
    grep -qF "$field" <<<"$info" || fail "control lacks '$field'"
done
for library in libqt6core6 libqt6gui6 libqt6widgets6 qt6-image-formats-plugins; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library"
done
# The converter inside the program needs its libvips declared by hand.
if [ -n "$converter_dependency" ]; then
    grep -qF "$converter_dependency" <<<"$depends" || fail "Depends lacks $converter_dependency"
fi

# Where `cmake --install --prefix /usr` puts them.
listing=$(dpkg-deb --contents "$deb")
contents=$(awk '{ print $6 }' <<<"$listing")
for path in ./usr/lib/trovaline/trovaline ./usr/lib/trovaline/HAND-M.CUR \
    ./usr/lib/trovaline/Samples-licences.md ./usr/lib/trovaline/Samples/rocket.jpg \
    ./usr/bin/trovaline ./usr/share/applications/trovaline.desktop \
    ./usr/share/icons/hicolor/256x256/apps/trovaline.png ./usr/share/man/man1/trovaline.1.gz \
    ./usr/share/metainfo/com.kestrune.trovaline.metainfo.xml; do
    grep -qxF "$path" <<<"$contents" || fail "package lacks $path"
done
grep -qF './usr/bin/trovaline -> ../lib/trovaline/trovaline' <<<"$listing" ||
    fail "/usr/bin/trovaline is not a link into the program folder"
# A libvips carried beside the program goes with its licence notices.
for library in "${converter_libraries[@]}"; do
    for path in "./usr/lib/trovaline/$library" ./usr/lib/trovaline/libvips-licences/NOTICE.md \
        ./usr/lib/trovaline/libvips-licences/THIRD-PARTY-NOTICES.md; do
        grep -qxF "$path" <<<"$contents" || fail "package lacks $path"
    done
done

# The menu entry hands the program the files a file manager opens with it, of the picture
# types it reads; the software centres' entry names it and is valid.
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/share/applications/trovaline.desktop \
    ./usr/share/metainfo/com.kestrune.trovaline.metainfo.xml ./usr/share/man/man1/trovaline.1.gz
entry=$work/usr/share/applications/trovaline.desktop
grep -qxF 'Exec=trovaline %F' "$entry" || fail "the menu entry takes no files"
for type in image/jpeg image/png image/gif image/bmp image/webp image/tiff image/avif; do
    grep -qE "^MimeType=(.*;)?$type;" "$entry" || fail "the menu entry does not offer $type"
done
metainfo=$work/usr/share/metainfo/com.kestrune.trovaline.metainfo.xml
grep -qF '<launchable type="desktop-id">trovaline.desktop</launchable>' "$metainfo" ||
    fail "the metainfo file does not launch the menu entry"
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
        { cat "$work/appstream.log"; fail "appstreamcli finds the metainfo file invalid"; }
    echo "appstreamcli: the metainfo file is valid"
else
    echo "appstreamcli is missing: the metainfo file is not validated"
fi
zcat "$work/usr/share/man/man1/trovaline.1.gz" | grep -qF '.SH FILES' ||
    fail "the manual page names no files"

# Debian's documents: the copyright file in the machine-readable format, naming the program's
# licence and, with a carried libvips, where its notices lie; the changelog compressed without a
# name or time stamp, for this very version.
doc=./usr/share/doc/trovaline
for path in "$doc/copyright" "$doc/changelog.Debian.gz"; do
    grep -qxF "$path" <<<"$contents" || fail "package lacks $path"
done
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" "$doc/copyright" "$doc/changelog.Debian.gz"
copyright=$work/$doc/copyright
head -n1 "$copyright" |
    grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
grep -qE '^Files: \*$' "$copyright" && grep -qE '^License: [^ ]' "$copyright" ||
    fail "the copyright file names no licence for the program"
for library in "${converter_libraries[@]}"; do
    grep -qF "usr/lib/trovaline/$library" "$copyright" &&
        grep -qF /usr/lib/trovaline/libvips-licences/ "$copyright" ||
        fail "the copyright file does not point at the notices of $library"
done
changelog=$work/$doc/changelog.Debian.gz
# Byte 3 holds the flags (8: a stored name), bytes 4 to 7 the time stamp.
header=$(od -An -tx1 -N8 "$changelog" | tr -d ' \n')
[ "${header:0:6}" = 1f8b08 ] && [ $((0x${header:6:2} & 8)) -eq 0 ] &&
    [ "${header:8:8}" = 00000000 ] || fail "the changelog is not compressed with gzip -n"
version=$(dpkg-deb --field "$deb" Version)
zcat "$changelog" | head -n1 | grep -qF "trovaline ($version) " ||
    fail "the changelog does not begin with version $version"
# The private libvips needs no ldconfig, so the package has no maintainer scripts for it.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
control_scripts=$(grep -E '(postinst|postrm|triggers)$' <<<"$control" || true)
[ -z "$control_scripts" ] || fail "the package carries maintainer scripts: $control_scripts"

# lintian: no error, except the libraries compiled into the carried libvips, which are there by
# design; and none of the tags mended here, whatever their level.
command -v lintian >/dev/null || fail "lintian is missing (scripts/test installs it)"
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
echo "lintian: $(grep -c '^E: ' "$work/lintian.log" || true) errors, $(grep -c '^W: ' "$work/lintian.log" || true) warnings"
if grep -E '^E: ' "$work/lintian.log" | grep -vE '^E: trovaline: embedded-library '; then
    fail "lintian reports errors"
fi
if grep -E ': (no-copyright-file|copyright-.*|no-changelog|debian-changelog-file-missing.*|wrong-name-for-.*changelog.*|.*ldconfig.*|no-manual-page|manpage-.*|groff-message|desktop-.*|appstream-.*) ' "$work/lintian.log"; then
    fail "lintian reports the package's documents, its menu entry or an ldconfig call"
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "not root: package built and inspected; install, start and removal skipped"
    exit 0
fi

# One install at a time on this machine, whoever runs the test.
exec 9>/tmp/trovaline-debian-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' trovaline 2>/dev/null | grep -q 'install ok installed'; then
    echo "trovaline is installed on this machine already: install, start and removal skipped"
    exit 0
fi
apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"
}
dpkg-query -W -f='${Package}\n' | sort >"$work/before"
remove_again() {
    apt_get purge trovaline >/dev/null 2>&1 || true
    # Whatever the install pulled in goes with it.
    dpkg-query -W -f='${Package}\n' | sort >"$work/after"
    mapfile -t added < <(comm -13 "$work/before" "$work/after")
    [ ${#added[@]} -eq 0 ] || apt_get purge "${added[@]}" >/dev/null 2>&1 || true
}
trap 'remove_again; rm -rf "$work"' EXIT

if ! apt_get install --no-install-recommends "$deb" >"$work/apt.log" 2>&1; then
    apt_get update >/dev/null 2>&1 || true
    apt_get install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; fail "apt-get install of the package failed"; }
fi
[ -x /usr/lib/trovaline/trovaline ] || fail "the program is not in /usr/lib/trovaline"

# A short headless run with a home of its own: still running after a few seconds, its
# start-up having recorded the installed samples.
home=$work/home
mkdir -p "$home"
set +e
HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen \
    timeout 5 trovaline >"$work/run.log" 2>&1
status=$?
set -e
[ $status -eq 124 ] || { cat "$work/run.log"; fail "the installed program ended with $status"; }
store=$home/config/Kestrune/Trovaline.conf
grep -q '^Snapshot=.' "$store" || fail "the installed program recorded no samples"
grep -qxF "Text1=$home/" "$store" || fail "the installed program did not restore its choices"
# The installed converter finds its libvips, beside it or from Debian.
/usr/lib/trovaline/trovaline-convert -resize 50% 50% -q 85 -o "$work/half.jpg" \
    /usr/lib/trovaline/Samples/rocket.jpg || fail "the installed converter failed"
[ -s "$work/half.jpg" ] || fail "the installed converter wrote nothing"
# And one picture of each other format it reads, written in its own format.
data=$(cd "$(dirname "${BASH_SOURCE[0]}")/data" && pwd)
for picture in photo_coffee_600x400.png gif_still.gif bmp_24bit.bmp webp_lossy_exif_icc.webp \
    tiff_lzw_rgb.tif avif_8bit.avif; do
    /usr/lib/trovaline/trovaline-convert -resize 50% 50% -q 85 -o "$work/$picture" \
        "$data/$picture" || fail "the installed converter failed on $picture"
    [ -s "$work/$picture" ] || fail "the installed converter wrote no $picture"
done

apt_get purge trovaline >/dev/null
for path in /usr/lib/trovaline /usr/bin/trovaline /usr/share/applications/trovaline.desktop \
    /usr/share/icons/hicolor/256x256/apps/trovaline.png /usr/share/man/man1/trovaline.1.gz \
    /usr/share/metainfo/com.kestrune.trovaline.metainfo.xml; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after removal"
done
echo "installed with apt, started headless, removed"
