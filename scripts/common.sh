# Shared by scripts/run and scripts/test: installs what is missing, configures and builds.
# Sourced, not run.

TROVALINE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TROVALINE_BUILD=${TROVALINE_BUILD:-$TROVALINE_ROOT/build}

# Debian 12 packages the build needs; Liberation Sans stands in for Arial with the same metrics;
# dpkg-dev and file let cpack work out the Debian package's dependencies.
TROVALINE_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libgl-dev libvips-dev fonts-liberation2
    dpkg-dev file)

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

configure_and_build() {
    install_missing_packages "${TROVALINE_PACKAGES[@]}"
    if [ ! -f "$TROVALINE_BUILD/CMakeCache.txt" ]; then
        cmake -S "$TROVALINE_ROOT" -B "$TROVALINE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    fi
    cmake --build "$TROVALINE_BUILD" --parallel "$(nproc)"
}
