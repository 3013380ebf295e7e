"""Builds and installs the kt46va32 Python package with setuptools and pybind11, offline.

The codec library must be installed first (cmake --install), so that pkg-config finds
kt46va32ext, libsoxr and libpcap; then, in the Python environment to install into:

    python -m pip install --no-build-isolation --no-index --no-deps ./python

The module shares the audio, formats and capture libraries of the source tree (resampling,
the lossy channel, files cut short, the bitstream formats and packet captures) with the
command-line tool, so this folder must stay beside their folders.
"""

import re
import subprocess
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup

HERE = Path(__file__).resolve().parent
SOURCE_TREE = HERE.parent
# The capture library, shared with the tool, decodes through the core library too.
PACKAGES = ["kt46va32ext", "kt46va32", "soxr", "libpcap"]


def pkg_config(option):
    command = ["pkg-config", option, *PACKAGES]
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()


def flags(option, prefix):
    return [flag[len(prefix) :] for flag in pkg_config(option) if flag.startswith(prefix)]


def version():
    text = (SOURCE_TREE / "CMakeLists.txt").read_text()
    return re.search(r"project\(kt46va32 VERSION ([0-9.]+)", text).group(1)


library_dirs = flags("--libs-only-L", "-L")
module = Pybind11Extension(
    "kt46va32._codec",
    sources=[
        str(HERE / "module.cpp"),
        str(HERE / "arguments.cpp"),
        str(HERE / "bitstream_bindings.cpp"),
        str(HERE / "signal_chain.cpp"),
        str(HERE / "capture_bindings.cpp"),
        str(HERE / "codec_warnings.cpp"),
        str(SOURCE_TREE / "audio" / "resampler.cpp"),
        str(SOURCE_TREE / "audio" / "frame_loss.cpp"),
        str(SOURCE_TREE / "audio" / "cut_short.cpp"),
        *(str(path) for path in sorted((SOURCE_TREE / "formats").glob("*.cpp"))),
        *(str(path) for path in sorted((SOURCE_TREE / "capture").glob("*.cpp"))),
    ],
    include_dirs=[str(HERE), str(SOURCE_TREE), *flags("--cflags-only-I", "-I")],
    library_dirs=library_dirs,
    runtime_library_dirs=library_dirs,
    libraries=flags("--libs-only-l", "-l"),
    define_macros=[("KT46VA_VERSION", f'"{version()}"')],
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math"],
    cxx_std=20,
)

setup(
    name="kt46va32",
    version=version(),
    description="G.729 Annex A speech coding (CS-ACELP, 8 kbit/s) of NumPy arrays",
    packages=["kt46va32"],
    package_data={"kt46va32": ["__init__.pyi", "py.typed"]},
    ext_modules=[module],
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
)
