"""A client of textpeek --mcp for the benchmarks: it starts a session,
initializes it, and times tool calls inside the running session, from the
write of the first request to the read of the last answer."""
import json
import subprocess
import threading
import time


class Session:
    """One textpeek --mcp process, initialized, with its answers read by lines."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.send([self.message("initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                                               "clientInfo": {"name": "bench", "version": "1"}})])
        self.answers(1)
        self.send([json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}).encode() + b"\n"])

    def message(self, method, params):
        self.next_id += 1
        return json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method,
                           "params": params}).encode() + b"\n"

    def call(self, name, arguments):
        return self.message("tools/call", {"name": name, "arguments": arguments})

    def send(self, messages):
        self.proc.stdin.write(b"".join(messages))
        self.proc.stdin.flush()

    def answers(self, count):
        last = b""
        for _ in range(count):
            last = self.proc.stdout.readline()
            if not last:
                raise RuntimeError("textpeek --mcp ended early")
        return last

    def timed(self, messages):
        """Seconds from sending the messages (all at once, by a thread of their
        own, so that neither side waits on a full pipe) to the last answer."""
        data = b"".join(messages)
        writer = threading.Thread(target=lambda: (self.proc.stdin.write(data), self.proc.stdin.flush()))
        start = time.perf_counter()
        writer.start()
        last = self.answers(len(messages))
        elapsed = time.perf_counter() - start
        writer.join()
        if b'"isError":true' in last or b'"error"' in last[:80]:
            raise RuntimeError(f"the benchmark call failed: {last[:300]!r}")
        return elapsed

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def latency(argv, calls, before=()):
    """A fresh session; the `before` calls answered untimed, then `calls` timed."""
    session = Session(argv)
    try:
        if before:
            session.timed([session.call(name, arguments) for name, arguments in before])
        return session.timed([session.call(name, arguments) for name, arguments in calls])
    finally:
        session.close()
