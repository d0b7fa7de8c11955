# Shared by scripts/run, scripts/test and the benches: installs what is missing, configures and
# builds.
# Sourced, not run.

TROVALINE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TROVALINE_BUILD=${TROVALINE_BUILD:-$TROVALINE_ROOT/build}

# Debian 12 packages the build needs; Liberation Sans stands in for Arial with the same metrics;
# dpkg-dev and file let cpack work out the Debian package's dependencies; Qt's image-format
# plugins read WebP and TIFF headers for the window (and WebP animations for the tests).
TROVALINE_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libgl-dev zlib1g-dev fonts-liberation2
    dpkg-dev file qt6-image-formats-plugins)

# The converter links the prebuilt libvips that CMake fetches with npm (kept in
# ~/.cache/trovaline/npm); TROVALINE_SYSTEM_LIBVIPS=ON builds with Debian's libvips-dev instead,
# for machines without the npm registry or of another processor.
# An existing build folder keeps its choice unless the variable is set.
case "${TROVALINE_SYSTEM_LIBVIPS:-}" in
    "") ;;
    ON | on | 1 | YES | yes | TRUE | true) TROVALINE_SYSTEM_LIBVIPS=ON ;;
    *) TROVALINE_SYSTEM_LIBVIPS=OFF ;;
esac

# Installs the packages given that are not installed yet; quiet and quick when all are there.
install_missing_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# Downloads a Debian package (nothing is installed) into DIR, emptied first, and unpacks its files
# into DIR/root: unpack_debian_package PACKAGE DIR. Fails when either step does.
unpack_debian_package() {
    local package=$1 dir=$2
    rm -rf "$dir" && mkdir -p "$dir" || return 1
    # Sandbox user root: apt's _apt user cannot write into a root-owned work tree.
    (cd "$dir" && apt-get download -qq -o APT::Sandbox::User=root "$package") || return 1
    dpkg-deb -x "$dir"/*.deb "$dir/root"
}

configure_and_build() {
    install_missing_packages "${TROVALINE_PACKAGES[@]}"
    local system_libvips=${TROVALINE_SYSTEM_LIBVIPS:-}
    if [ -z "$system_libvips" ]; then
        system_libvips=$(sed -n 's/^TROVALINE_SYSTEM_LIBVIPS:BOOL=//p' \
            "$TROVALINE_BUILD/CMakeCache.txt" 2>/dev/null || true)
    fi
    if [ "$system_libvips" = ON ]; then
        install_missing_packages libvips-dev
    elif ! command -v npm >/dev/null; then
        # Only when missing: a Node.js from elsewhere brings its own npm, which Debian's conflicts with.
        install_missing_packages npm
    fi
    if [ ! -f "$TROVALINE_BUILD/CMakeCache.txt" ] || [ -n "${TROVALINE_SYSTEM_LIBVIPS:-}" ]; then
        cmake -S "$TROVALINE_ROOT" -B "$TROVALINE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTROVALINE_SYSTEM_LIBVIPS="${system_libvips:-OFF}" "$@"
    fi
    cmake --build "$TROVALINE_BUILD" --parallel "$(nproc)"
}
