"""Times textpeek against the tools a user would reach for instead.

Every case runs once to warm the page cache, then --runs times; the table
shows medians, their ratio, the target, and textpeek's peak resident memory.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--binary", required=True)
parser.add_argument("--data", required=True)
parser.add_argument("--floor", required=True)
parser.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
args = parser.parse_args()
binary = os.path.abspath(args.binary)
floor = os.path.abspath(args.floor)
os.chdir(args.data)


def timed(argv, stdin_bytes=b"", through_pipe=False, shell=False):
    """Wall time of one run, and the peak resident KiB of the first process."""
    reader = None
    start = time.perf_counter()
    out = subprocess.PIPE if through_pipe else subprocess.DEVNULL
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.DEVNULL, shell=shell)
    if through_pipe:
        reader = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
        proc.stdout.close()
    if stdin_bytes:
        proc.stdin.write(stdin_bytes)
    proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status
    if reader:
        reader.wait()
    return time.perf_counter() - start, usage.ru_maxrss


def median_of(run):
    run()  # warm-up
    results = [run() for _ in range(args.runs)]
    return statistics.median(r[0] for r in results), max(r[1] for r in results)


GNU_TIME = "/usr/bin/time"


def peak_kib(argv, stdin_bytes, through_pipe):
    """Peak resident memory of one run, measured by GNU time: a child forked
    from this Python process would report Python's own size."""
    if not os.path.exists(GNU_TIME):
        return timed(argv, stdin_bytes, through_pipe)[1]
    with tempfile.NamedTemporaryFile("r") as report:
        timed([GNU_TIME, "-f", "%M", "-o", report.name] + argv, stdin_bytes, through_pipe)
        return int(report.read().split()[-1])


def textpeek(commands, through_pipe=False):
    data = commands.encode() + b"q\n"
    seconds, _ = median_of(lambda: timed([binary], data, through_pipe))
    return seconds, peak_kib([binary], data, through_pipe)


def peer(argv, through_pipe=False, shell=False):
    return median_of(lambda: timed(argv, b"", through_pipe, shell))


rows = []


def row(case, ours, peer_name, theirs, target, scale=1.0):
    (t_ours, rss), (t_peer, _) = ours, theirs
    t_peer *= scale
    ratio = t_ours / t_peer
    verdict = "" if target is None else ("met" if ratio <= target else "MISSED")
    rows.append((case, t_ours, peer_name, t_peer, ratio, target, verdict, rss / 1024))
    print(f"{case:<42} {t_ours:8.3f} s  {peer_name:<26} {t_peer:8.3f} s  x{ratio:6.3f}"
          f"  {'<= x%.3g' % target if target else '':<9} {verdict:<6}  {rss / 1024:5.1f} MiB", flush=True)


have_rg = shutil.which("rg") is not None
short, long_text, at_end = "NOSUCHTEXT", "error warning info debug request", "LAST LINE MARKER"

print(f"{'case':<42} {'textpeek':>10}  {'peer':<26} {'peer time':>10}  {'ratio':>7}  {'target':<9} {'':<6}  peak RSS")
row("l to /dev/null", textpeek("l big.txt\n"), "cat", peer(["cat", "big.txt"]), 1.25)
row("l through a pipe", textpeek("l big.txt\n", True), "cat | cat", peer(["cat", "big.txt"], True), 1.0)
for name, text in (("short", short), ("long", long_text)):
    ours = textpeek(f"f '{text}' in big.txt\n")
    row(f"f no hit, {name} text", ours, "grep -F -m1", peer(["grep", "-F", "-m1", text, "big.txt"]), 1.0)
    if have_rg:
        row(f"f no hit, {name} text", ours, "rg -F -m1", peer(["rg", "-F", "-m1", text, "big.txt"]), 1.2)
ours = textpeek(f"f '{at_end}' in big.txt\n")
row("f hit in the last line", ours, "grep -F -m1", peer(["grep", "-F", "-m1", at_end, "big.txt"]), None)
if have_rg:
    row("f hit in the last line", ours, "rg -F -m1", peer(["rg", "-F", "-m1", at_end, "big.txt"]), None)
row("e from the first line to EOF", textpeek("e 'START OF FILE' to 'EOF' of big.txt\n"), "cat",
    peer(["cat", "big.txt"]), 1.25)
row("e start never found", textpeek(f"e '{short}' to 'EOF' of big.txt\n"), "grep -F -m1",
    peer(["grep", "-F", "-m1", short, "big.txt"]), 1.0)
row("l on a single 1 GiB line", textpeek("l single.txt\n"), "cat", peer(["cat", "single.txt"]), 1.25)
ours = textpeek(f"f '{short}' in single.txt\n")
row("f on a single 1 GiB line", ours, "grep -F -m1", peer(["grep", "-F", "-m1", short, "single.txt"]), 1.0)
if have_rg:
    row("f on a single 1 GiB line", ours, "rg -F -m1", peer(["rg", "-F", "-m1", short, "single.txt"]), 1.2)
row("s 60000 to 60010 of lines.txt", textpeek("s 60000 to 60010 of lines.txt\n"), "sed -n 60000,60010p",
    peer(["sed", "-n", "60000,60010p;60010q", "lines.txt"]), 1.0)

many = "s 1 to 3 of small.txt\n" * 100_000
ours = textpeek(many)
sed_loop = "i=0; while [ $i -lt 1000 ]; do sed -n 1,3p small.txt; i=$((i+1)); done"
row("100,000 x s 1 to 3 of small.txt", ours, "sed per request (x100)", peer(sed_loop, shell=True), 1 / 200,
    scale=100.0)
floor_input = b"small.txt\n" * 100_000
row("100,000 x s 1 to 3 of small.txt", ours, "floor loop (open/read/write)",
    median_of(lambda: timed([floor, "small.txt"], floor_input)), 1.5)



def heap_allocations(commands):
    """Allocations valgrind counts for one run."""
    run = subprocess.run(["valgrind", binary], input=commands.encode(), stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    for line in run.stderr.decode().splitlines():
        if "total heap usage" in line:
            return int(line.split("usage:")[1].split("allocs")[0].replace(",", ""))
    return None


if shutil.which("valgrind"):
    mix = ["s 1 to 3 of small.txt\n", "l small.txt\n", "f 'third' in small.txt\n",
           "e 'second' to 'fourth' of small.txt\n", "l missing.txt\n", "X\n"]
    few = heap_allocations("".join(mix[i % 6] for i in range(10)) + "d small.txt\n")
    lots = heap_allocations("".join(mix[i % 6] for i in range(100_000)) + "d small.txt\n")
    verdict = "met" if few is not None and lots is not None and lots <= few else "MISSED"
    print(f"\nheap allocations: {few} in a run of 10 commands, {lots} in a run of 100,000 ({verdict})")

print(f"\npeak resident memory of textpeek, largest case: {max(r[7] for r in rows):.1f} MiB (target 8 MiB)")
missed = [r for r in rows if r[6] == "MISSED"]
print(f"{len(rows) - len(missed)} of {len(rows)} rows within target" if missed else "every target met")
sys.exit(0)
