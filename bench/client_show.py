"""One run of the Python client's show() on a file, in a fresh interpreter:
prints the seconds it took and the peak resident memory above what the
interpreter held before the call, in MiB.
    python3 client_show.py CLIENT_DIR BINARY FILE
"""
import sys
import time

sys.path.insert(0, sys.argv[1])
import textpeek  # noqa: E402


def peak_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


before = peak_kib()
with textpeek.Session(sys.argv[2]) as session:
    start = time.perf_counter()
    answer = session.show(sys.argv[3])
    took = time.perf_counter() - start
    assert answer.ok
print(f"{took:.3f} {(peak_kib() - before) / 1024:.1f} {len(answer.content) / 2**20:.1f}")
