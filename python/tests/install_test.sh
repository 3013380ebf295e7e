#!/usr/bin/env bash
# Installs the Python package both documented ways into fresh virtual environments, offline,
# and checks that each environment's Python imports its own copy and codes with it:
#   1. cmake --install with the environment as the prefix;
#   2. pip without build isolation, building from a copy of the source tree against the
#      library installed in 1 (found with pkg-config).
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR WORK_DIR PYTHON
set -euo pipefail
cmake=$1 build=$2 source=$3 work=$4 python=$5

fail() { echo "python install test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
log=$work/log
quietly() { "$@" >"$log" 2>&1 || { cat "$log"; return 1; }; }

# The check imports the package from outside any source or build folder.
check() {
    local venv=$1
    (cd "$work" && "$venv/bin/python" - "$venv") <<'CHECK' || fail "$venv: the package does not work"
import sys
import numpy as np
import kt46va32

assert kt46va32.__file__.startswith(sys.argv[1] + "/lib/"), kt46va32.__file__
speech = (np.sin(np.arange(16000) * 0.05) * 8000).astype(np.int16)
heard = kt46va32.roundtrip(speech, 16000, loss=5.0, seed=1)
assert heard.shape == speech.shape and heard.dtype == np.int16
assert len(kt46va32.encode(speech, 16000)) == 1000
# Three RTP packets of one frame each, in a pcap of raw IPv4, read through libpcap.
import os, struct
capture = bytearray(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
for i in range(3):
    rtp = struct.pack(">BBHII", 0x80, 18, i, 80 * i, 7) + bytes(10)
    udp = struct.pack(">HHHH", 4000, 4002, 8 + len(rtp), 0) + rtp
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     bytes([192, 0, 2, 1]), bytes([192, 0, 2, 2])) + udp
    capture += struct.pack("<IIII", 1, 20000 * i, len(ip), len(ip)) + ip
with open("call.pcap", "wb") as file:
    file.write(capture)
samples, counts = kt46va32.decode_capture("call.pcap")
assert samples.shape == (240,) and counts["packets"] == 3, counts
assert kt46va32.capture_streams("call.pcap")[0]["ssrc"] == 7
os.remove("call.pcap")
CHECK
    (cd "$work" && "$venv/bin/python" -m kt46va32.corpus --help >/dev/null) ||
        fail "$venv: the corpus tool does not start"
}

cmake_venv=$work/cmake-venv
quietly "$python" -m venv --without-pip --system-site-packages "$cmake_venv"
quietly "$cmake" --install "$build" --prefix "$cmake_venv" || fail "cmake --install failed"
check "$cmake_venv"

# pip builds in the source folder, so it gets a copy of the parts it reads.
mkdir -p "$work/source"
cp -r "$source/python" "$source/audio" "$source/formats" "$source/capture" "$source/CMakeLists.txt" \
    "$work/source/"
rm -rf "$work/source/python/build" "$work/source/python/"*.egg-info
pip_venv=$work/pip-venv
quietly "$python" -m venv --without-pip --system-site-packages "$pip_venv"
pkgconfig=$(dirname "$(find "$cmake_venv" -name kt46va32.pc -path '*/pkgconfig/*')")
PKG_CONFIG_PATH=$pkgconfig quietly "$pip_venv/bin/python" -m pip install --no-build-isolation \
    --no-index --no-deps "$work/source/python" || fail "pip install failed"
check "$pip_venv"
echo "python install test: both ways install a working package"
