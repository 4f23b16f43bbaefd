"""Times textpeek against the tools a user would reach for instead, and
against floors: minimal C programs that do only the pass the case needs.

Each row runs textpeek and its peer alternately (after one warm-up run of
each, which also fills the page cache), --runs times, so a machine that
slows down or speeds up mid-row weighs on both alike. The table shows
medians, their ratio, the target, and textpeek's peak resident memory.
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
parser.add_argument("--memchr-floor", required=True)
parser.add_argument("--pipe-floor", required=True)
parser.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "11")))
parser.add_argument("--only", default="", help="run only the rows whose case name holds this")
args = parser.parse_args()
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mcp_driver  # noqa: E402  (beside this script)

binary = os.path.abspath(args.binary)
floor = os.path.abspath(args.floor)
memchr_floor = os.path.abspath(args.memchr_floor)
pipe_floor = os.path.abspath(args.pipe_floor)
os.chdir(args.data)


# Through a pipe, the reader's time depends on where the scheduler puts it:
# on a core that shares caches with the writer it copies the pages the writer
# has just looked through from there, elsewhere from memory. On this virtual
# machine that moved the same run between 0.08 and 0.16 s, from one run to
# the next. So in every pipe run, of textpeek and of its peers alike, the
# writer keeps to one processor and the reader to another, always the same two.
PIPE_CPUS = sorted(os.sched_getaffinity(0))[-2:]


def on_cpu(index):
    if len(PIPE_CPUS) < 2:
        return None
    return lambda: os.sched_setaffinity(0, {PIPE_CPUS[index]})


def timed(argv, stdin_bytes=b"", through_pipe=False, shell=False):
    """Wall time of one run, with its output to /dev/null or through a pipe
    that `cat` reads to /dev/null."""
    reader = None
    start = time.perf_counter()
    out = subprocess.PIPE if through_pipe else subprocess.DEVNULL
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.DEVNULL, shell=shell,
                            preexec_fn=on_cpu(0) if through_pipe else None)
    if through_pipe:
        reader = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL, preexec_fn=on_cpu(1))
        proc.stdout.close()
    if stdin_bytes:
        proc.stdin.write(stdin_bytes)
    proc.stdin.close()
    proc.wait()
    if reader:
        reader.wait()
    return time.perf_counter() - start


GNU_TIME = "/usr/bin/time"


def peak_mib(argv, stdin_bytes, through_pipe):
    """Peak resident memory of one run, measured by GNU time: a child forked
    from this Python process would report Python's own size."""
    if not os.path.exists(GNU_TIME):
        return float("nan")
    with tempfile.NamedTemporaryFile("r") as report:
        timed([GNU_TIME, "-f", "%M", "-o", report.name] + argv, stdin_bytes, through_pipe)
        return int(report.read().split()[-1]) / 1024


class Run:
    """One side of a row: how to run it once, and its memory if it is ours."""

    def __init__(self, once, argv=None, stdin_bytes=b"", through_pipe=False):
        self.once = once
        self.argv, self.stdin_bytes, self.through_pipe = argv, stdin_bytes, through_pipe

    def peak(self):
        return peak_mib(self.argv, self.stdin_bytes, self.through_pipe) if self.argv else float("nan")


def textpeek(commands, through_pipe=False, framed=False, root=None):
    argv = ([binary, "--framed"] if framed else [binary]) + (["--root", root] if root else [])
    data = commands.encode() + b"q\n"
    return Run(lambda: timed(argv, data, through_pipe), argv, data, through_pipe)


def peer(argv, through_pipe=False, shell=False):
    return Run(lambda: timed(argv, b"", through_pipe, shell))


rows = []


def rss_text(mib):
    return "" if mib != mib else f"{mib:5.1f} MiB"  # nan: not measured (a floor's own row)


def row(case, ours, peer_name, theirs, target, scale=1.0):
    if args.only not in case:
        return
    ours.once(), theirs.once()  # warm-up
    t_ours, t_peer = [], []
    for _ in range(args.runs):
        t_ours.append(ours.once())
        t_peer.append(theirs.once())
    m_ours, m_peer = statistics.median(t_ours), statistics.median(t_peer) * scale
    ratio = m_ours / m_peer
    rss = ours.peak()
    verdict = "" if target is None else ("met" if ratio <= target else "MISSED")
    rows.append((case, m_ours, peer_name, m_peer, ratio, target, verdict, rss))
    print(f"{case:<44} {m_ours:8.3f} s  {peer_name:<30} {m_peer:8.3f} s  x{ratio:6.3f}"
          f"  {'<= x%.3g' % target if target else '':<9} {verdict:<6}  {rss_text(rss)}", flush=True)


have_rg = shutil.which("rg") is not None
short, long_text, at_end = "NOSUCHTEXT", "error warning info debug request", "LAST LINE MARKER"
eight_words = "error warning info debug request response user session"


def rg(text, file):
    return peer(["rg", "-F", "-m1", text, file])


def grep(text, file):
    return peer(["grep", "-F", "-m1", text, file])


print(f"{'case':<44} {'textpeek':>10}  {'peer':<30} {'peer time':>10}  {'ratio':>7}  {'target':<9} {'':<6}  peak RSS")
row("floor: mapped memchr pass over big.txt", peer([memchr_floor, "big.txt", "\x01"]), "cat",
    peer(["cat", "big.txt"]), None)
row("l to /dev/null", textpeek("l big.txt\n"), "cat", peer(["cat", "big.txt"]), 0.80)
row("e from the first line to EOF, to /dev/null", textpeek("e 'START OF FILE' to 'EOF' of big.txt\n"), "cat",
    peer(["cat", "big.txt"]), 0.80)
row("l on a single 1 GiB line", textpeek("l single.txt\n"), "cat", peer(["cat", "single.txt"]), 0.80)
# Into a pipe every byte is a copy, as cat's own write makes one: the pipe's
# transfer is the floor here, and cat | cat pays it too.
row("l through a pipe read by cat", textpeek("l big.txt\n", True), "cat | cat", peer(["cat", "big.txt"], True),
    0.90)
row("e to EOF through a pipe read by cat", textpeek("e 'START OF FILE' to 'EOF' of big.txt\n", True),
    "cat | cat", peer(["cat", "big.txt"], True), 0.90)
row("l through a pipe read by cat", textpeek("l big.txt\n", True), "read/write floor | cat",
    peer([pipe_floor, "big.txt"], True), None)

for name, text, file in (("short text", short, "words.txt"), ("8-word text", eight_words, "words.txt")):
    ours = textpeek(f"f '{text}' in {file}\n")
    if have_rg:
        row(f"f no hit, {name}, words.txt", ours, "rg -F -m1", rg(text, file), 0.90)
    row(f"f no hit, {name}, words.txt", ours, "mapped memchr floor", peer([memchr_floor, file, "\x01"]),
        1.15 if name == "short text" else 1.30)
    row(f"f no hit, {name}, words.txt", ours, "grep -F -m1", grep(text, file), 1.0)
for name, text in (("short text", short), ("long text", long_text)):
    ours = textpeek(f"f '{text}' in big.txt\n")
    row(f"f no hit, {name}, big.txt", ours, "grep -F -m1", grep(text, "big.txt"), 1.0)
    if have_rg:
        row(f"f no hit, {name}, big.txt", ours, "rg -F -m1", rg(text, "big.txt"), None)
ours = textpeek(f"f '{at_end}' in big.txt\n")
row("f hit in the last line", ours, "grep -F -m1", grep(at_end, "big.txt"), None)
if have_rg:
    row("f hit in the last line", ours, "rg -F -m1", rg(at_end, "big.txt"), None)
row("e start never found", textpeek(f"e '{short}' to 'EOF' of big.txt\n"), "grep -F -m1", grep(short, "big.txt"),
    1.0)
ours = textpeek(f"f '{short}' in single.txt\n")
row("f no hit on a single 1 GiB line", ours, "grep -F -m1", grep(short, "single.txt"), 1.0)
if have_rg:
    row("f no hit on a single 1 GiB line", ours, "rg -F -m1", rg(short, "single.txt"), 0.90)
row("s 60000 to 60010 of lines.txt", textpeek("s 60000 to 60010 of lines.txt\n"), "sed -n 60000,60010p",
    peer(["sed", "-n", "60000,60010p;60010q", "lines.txt"]), 1.0)

many = "s 1 to 3 of small.txt\n" * 100_000
sed_loop = "i=0; while [ $i -lt 1000 ]; do sed -n 1,3p small.txt; i=$((i+1)); done"
row("100,000 x s 1 to 3 of small.txt", textpeek(many), "sed per request (x100)", peer(sed_loop, shell=True),
    1 / 200, scale=100.0)
floor_input = b"small.txt\n" * 100_000
row("100,000 x s 1 to 3 of small.txt", textpeek(many), "floor loop (open/read/write)",
    Run(lambda: timed([floor, "small.txt"], floor_input)), 1.5)
row("100,000 x s 1 to 3 of small.txt, with --root", textpeek(many, root="."), "textpeek without --root",
    textpeek(many), 1.05)

# Framing costs next to nothing: the framed mode against the default one.
row("framed: l through a pipe read by cat", textpeek("l big.txt\n", True, framed=True), "textpeek unframed",
    textpeek("l big.txt\n", True), 1.05)
row("framed: 100,000 x s 1 to 3 of small.txt", textpeek(many, framed=True), "textpeek unframed", textpeek(many),
    1.10)

# The Python client: show() of the whole of big.txt against the same framed
# answer read by cat, and its memory above the interpreter's own.
client_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients", "python")
client_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "client_show.py")
client_peaks = []


def client_show_once():
    run = subprocess.run([sys.executable, client_script, client_dir, binary, "big.txt"], capture_output=True,
                         text=True, check=True)
    took, peak, size = (float(x) for x in run.stdout.split())
    client_peaks.append((peak, size))
    return took


row("client: show() of big.txt", Run(client_show_once), "textpeek --framed | cat",
    textpeek("l big.txt\n", True, framed=True), 2.0)
if client_peaks:
    peak, size = max(client_peaks)
    print(f"client show() peak memory above the interpreter: {peak:.0f} MiB for {size:.0f} MiB "
          f"(x{peak / size:.2f}, target x1.25)")


# The MCP tools, timed inside a running session (initialized, untimed), on a
# file of about 15 million lines of about 70 bytes per GiB.
def mcp(calls, before=()):
    argv = [binary, "--mcp"]
    run = Run(lambda: mcp_driver.latency(argv, calls, before))

    def peak():
        with tempfile.NamedTemporaryFile("r") as report:
            mcp_driver.latency([GNU_TIME, "-f", "%M", "-o", report.name] + argv, calls, before)
            return int(report.read().split()[-1]) / 1024

    run.peak = peak
    return run


def fixed(seconds):
    return Run(lambda: seconds)


deep = ("read_lines", {"path": "agent.txt", "start": 10_000_000, "count": 10})
near = ("read_lines", {"path": "agent.txt", "start": 10_030_000, "count": 10})
row("mcp: read_lines at line 10,000,000, first call", mcp([deep]), "wc -l (whole process)",
    peer(["wc", "-l", "agent.txt"]), 1.0)
row("mcp: the same read_lines again", mcp([deep], before=[deep]), "5 ms", fixed(0.005), 1.0)
row("mcp: read_lines 30,000 lines further on", mcp([near], before=[deep]), "5 ms", fixed(0.005), 1.0)
row("mcp: find_text no hit, agent.txt", mcp([("find_text", {"path": "agent.txt", "text": short})]),
    "f (whole process)", textpeek(f"f '{short}' in agent.txt\n"), 1.1)
row("mcp: 10,000 x read_lines of 10 lines of lines.txt",
    mcp([("read_lines", {"path": "lines.txt", "count": 10})] * 10_000), "10,000 framed s, through a pipe",
    textpeek("s 1 to 10 of lines.txt\n" * 10_000, True, framed=True), 2.0)
mcp_rss = [r[7] for r in rows if r[0].startswith("mcp:") and r[7] == r[7]]
if mcp_rss:
    print(f"\npeak resident memory of textpeek --mcp, largest case: {max(mcp_rss):.1f} MiB (target 12 MiB)")


def heap_allocations(commands, framed=False):
    """Allocations valgrind counts for one run."""
    run = subprocess.run(["valgrind", binary] + (["--framed"] if framed else []), input=commands.encode(),
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for line in run.stderr.decode().splitlines():
        if "total heap usage" in line:
            return int(line.split("usage:")[1].split("allocs")[0].replace(",", ""))
    return None


if shutil.which("valgrind") and not args.only:
    mix = ["s 1 to 3 of small.txt\n", "l small.txt\n", "f 'third' in small.txt\n",
           "e 'second' to 'fourth' of small.txt\n", "l missing.txt\n", "X\n"]
    for framed in (False, True):
        few = heap_allocations("".join(mix[i % 6] for i in range(10)) + "d small.txt\n", framed)
        lots = heap_allocations("".join(mix[i % 6] for i in range(100_000)) + "d small.txt\n", framed)
        verdict = "met" if few is not None and lots is not None and lots <= few else "MISSED"
        print(f"\nheap allocations{' (framed)' if framed else ''}: {few} in a run of 10 commands, "
              f"{lots} in a run of 100,000 ({verdict})")

ours_rss = [r[7] for r in rows if r[7] == r[7]]
if ours_rss:
    print(f"\npeak resident memory of textpeek, largest case: {max(ours_rss):.1f} MiB (target 8 MiB)")
missed = [r for r in rows if r[6] == "MISSED"]
print(f"{len(rows) - len(missed)} of {len(rows)} rows within target" if missed else "every target met")
sys.exit(0)
