"""Big answers: streamed chunk by chunk with bounded memory, or taken whole
without a second copy; a stream left early keeps the session in step."""

from __future__ import annotations

import hashlib
import subprocess
import unittest

import textpeek
from server_under_test import BINARY, PYTHON, SCRIPT, FolderTest, child_environment, numbered_line, size_and_digest

# Streams the large file, then shows it, and prints what each took above the
# peak before it, with the answers' size and digest. The peak is this
# program's own (VmHWM): getrusage's would count the parent it was forked from.
MEASURE = """
import hashlib, sys, textpeek
def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
with textpeek.Session(sys.argv[1], cwd=sys.argv[2]) as server:
    server.show("build.sh")
    before = peak()
    digest, size = hashlib.sha256(), 0
    with server.stream("l large.txt") as chunks:
        for chunk in chunks:
            digest.update(chunk)
            size += len(chunk)
    streamed = peak() - before
    print(size, digest.hexdigest(), streamed, chunks.end.decode())
    answer = server.show("large.txt")
    print(len(answer.content), hashlib.sha256(answer.content).hexdigest(), peak() - before, answer.end.decode())
"""


class StreamTest(FolderTest):
    @classmethod
    def wants_large_file(cls) -> bool:
        return True

    def test_a_stream_gives_the_files_bytes_chunk_by_chunk(self) -> None:
        digest, size, pieces = hashlib.sha256(), 0, 0
        with self.session.stream("l large.txt") as chunks:
            self.assertIsNone(chunks.end)
            for chunk in chunks:
                self.assertIs(type(chunk), bytes)
                self.assertTrue(chunk)
                digest.update(chunk)
                size += len(chunk)
                pieces += 1
        self.assertEqual((size, digest.hexdigest()), self.large_digest)
        self.assertGreater(pieces, 1)
        self.assertEqual(chunks.end, b"done")
        self.assertTrue(chunks.ok)
        self.assert_in_step(self.session)

    def test_an_error_answer_streams_no_chunk(self) -> None:
        chunks = self.session.stream("l missing.txt")
        self.assertEqual(list(chunks), [])
        self.assertEqual(chunks.end, b"ERROR: FILE missing.txt NOT FOUND")
        self.assertFalse(chunks.ok)
        self.assertEqual(list(chunks), [])

    def test_show_of_a_large_file_is_the_file(self) -> None:
        self.assertEqual(size_and_digest(self.session.show("large.txt").content), self.large_digest)
        self.assert_in_step(self.session)

    def test_memory_stays_bounded(self) -> None:
        run = subprocess.run([PYTHON, "-c", MEASURE, BINARY, str(self.dir)], env=child_environment(),
                             capture_output=True, timeout=120, check=True)
        streamed, shown = (line.split() for line in run.stdout.decode().splitlines())
        for measured in (streamed, shown):
            self.assertEqual((int(measured[0]), measured[1]), self.large_digest)
            self.assertEqual(measured[3], "done")
        self.assertLess(int(streamed[2]), 16 << 20, "a stream held more than its chunks")
        self.assertLess(int(shown[2]), 1.25 * len(self.large), "show() held a second copy")

    def test_leaving_a_stream_early_keeps_the_session_in_step(self) -> None:
        ways = {
            "a loop left": lambda: next(iter(self.session.stream("l large.txt"))),
            "never read": lambda: self.session.stream("l large.txt"),
            "closed": lambda: self.session.stream("l large.txt").close(),
            "a with block left": self.leave_a_with_block,
        }
        for name, leave in ways.items():
            with self.subTest(name):
                leave()
                self.assert_in_step(self.session)
                self.assertFalse(self.session.closed)

    def leave_a_with_block(self) -> None:
        with self.session.stream("l large.txt") as chunks:
            next(chunks)

    def test_a_new_call_from_the_same_thread_leaves_its_open_stream(self) -> None:
        kept = self.session.stream("l large.txt")
        first = next(kept)
        self.assertTrue(self.large.startswith(first))
        self.assertEqual(self.session.range(2, 2, "numbered.txt").content, numbered_line(2))
        self.assertEqual(list(kept), [])  # what was left of it is gone
        self.assertIsNone(kept.end)
        self.assertFalse(kept.ok)
        self.assertEqual(self.session.show("build.sh").content, SCRIPT)

    def test_streams_one_after_another(self) -> None:
        for _ in range(50):
            self.assertEqual(b"".join(self.session.stream("s 2 to 3 of numbered.txt")),
                             numbered_line(2) + numbered_line(3))

    def test_a_stream_after_close_is_refused(self) -> None:
        self.session.close()
        with self.assertRaisesRegex(textpeek.ServerDiedError, "session is closed"):
            self.session.stream("l build.sh")


if __name__ == "__main__":
    unittest.main()
