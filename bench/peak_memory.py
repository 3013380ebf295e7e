"""What the peak-memory benchmarks share: a case runs as a child process, which builds its
input, makes one call between the two readings of PEAK_GROWTH and prints one JSON line.

The child's script starts with PEAK_GROWTH; its peak_growth(call) resets the kernel's record
of the process's peak resident memory, runs call() and returns its result and the growth of
the peak (in bytes) over the memory held before the call.
"""

import json
import subprocess
import sys

PEAK_GROWTH = r"""
def _status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024

def peak_growth(call):
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # the peak becomes the present
    before = _status("VmRSS")
    result = call()
    return result, _status("VmHWM") - before
"""


def run_case(child, arguments):
    """Runs the child's script (after PEAK_GROWTH) with the arguments; returns its JSON line."""
    command = [sys.executable, "-c", PEAK_GROWTH + child, *map(str, arguments)]
    return json.loads(subprocess.run(command, check=True, capture_output=True).stdout)
