# Set-up shared by scripts/demo and scripts/test; sourced, not run.
# Checks for the Debian packages the build needs: installs the missing ones when run as root,
# or prints the command that installs them. Then configures and builds in one build directory,
# which later runs reuse (KT46VA_BUILD_DIR chooses another).
set -euo pipefail

KT46VA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KT46VA_BUILD=${KT46VA_BUILD_DIR:-$KT46VA_ROOT/build}
KT46VA_JOBS=$(nproc 2>/dev/null || echo 2)

say() { printf 'kt46va: %s\n' "$*"; }

# Usage: require_packages PACKAGE...
require_packages() {
    if ! command -v dpkg-query >/dev/null 2>&1; then
        say "not a Debian system: make sure these (or your system's equivalents) are installed: $*"
        return 0
    fi
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'
        then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        say "missing Debian packages; install them with:"
        printf '  sudo apt-get install -y %s\n' "${missing[*]}"
        say "then run this command again."
        exit 1
    fi
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q </dev/null
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# Further cmake options for configure_and_build, added by the scripts that source this file.
KT46VA_CONFIGURE_OPTIONS=()

# Usage: configure_and_build TESTS(ON|OFF) [TARGET...]
configure_and_build() {
    local tests=$1
    shift
    local targets=()
    local target
    for target in "$@"; do
        targets+=(--target "$target")
    done
    cmake -S "$KT46VA_ROOT" -B "$KT46VA_BUILD" -DCMAKE_BUILD_TYPE=Release \
        -DKT46VA_BUILD_TESTS="$tests" "${KT46VA_CONFIGURE_OPTIONS[@]}"
    cmake --build "$KT46VA_BUILD" -j "$KT46VA_JOBS" "${targets[@]}"
}

# The Python module, its tests and its offline installation, for Debian's own Python 3; Dask
# runs the corpus tool on a cluster (its 19 packages carry no codec).
KT46VA_PYTHON_PACKAGES=(python3-dev python3-numpy pybind11-dev python3-pybind11 python3-pytest
    python3-soundfile python3-pip python3-setuptools python3-wheel python3-venv
    python3-dask python3-distributed)
KT46VA_BUILD_PACKAGES=(cmake make g++ pkg-config libsndfile1-dev libsoxr-dev)

# The WebAssembly build (Emscripten), its Node.js tests, the browser page test (Chromium) and
# the check of the package's TypeScript declarations.
# npm comes with some builds of nodejs; Debian's nodejs needs its own npm package.
KT46VA_WASM_PACKAGES=(emscripten nodejs chromium node-typescript)
command -v npm >/dev/null 2>&1 || KT46VA_WASM_PACKAGES+=(npm)
# The command-line parser of the tool.
KT46VA_BUILD_PACKAGES+=(libcli11-dev)
# The tool reads packet captures with libpcap; the capture tests make captures with Scapy (for
# Debian's own Python) and read the tool's captures back with tcpdump.
KT46VA_BUILD_PACKAGES+=(libpcap-dev)
KT46VA_CAPTURE_TEST_PACKAGES=(tcpdump python3-scapy python3-pytest)
