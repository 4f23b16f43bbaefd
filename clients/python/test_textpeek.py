"""The Python client against the real server: every answer read right, on
files full of "done" lines, binary records and listings, and bad calls
refused without breaking the session."""

from __future__ import annotations

import pathlib
import signal
import tempfile
import unittest
from typing import Callable, List

import textpeek
from server_under_test import BINARY, SCRIPT


class ClientTest(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.folder.name)
        (self.dir / "build.sh").write_bytes(SCRIPT)
        (self.dir / "ends-in-done.txt").write_bytes(b"first line\nlast line done")
        (self.dir / "binary.bin").write_bytes(b"a\x00b\ndone\x00\n\xff\xfe#3\nabc\n")
        self.session = textpeek.Session(BINARY, cwd=self.dir)

    def tearDown(self) -> None:
        self.session.close()
        self.folder.cleanup()

    def test_a_script_full_of_done_lines_is_one_answer(self) -> None:
        answer = self.session.show("build.sh")
        self.assertEqual(answer, textpeek.Answer(SCRIPT, b"done"))
        self.assertTrue(answer.ok)
        # The next answer is the next command's, not the rest of the script.
        self.assertEqual(self.session.find("for g", "build.sh").content, b"for g in 1 2 3; do\n")
        self.assertEqual(self.session.range(3, 4, "build.sh").content, b'  echo "$f"\ndone\n')
        self.assertEqual(self.session.section("for g", "done", "build.sh").content,
                         b"for g in 1 2 3; do\n  echo $g\ndone\n")
        self.assertEqual(self.session.section("for g", "EOF", "build.sh").content,
                         b"for g in 1 2 3; do\n  echo $g\ndone\ndone\n")

    def test_a_last_line_ending_in_done_without_a_line_feed(self) -> None:
        self.assertEqual(self.session.show("ends-in-done.txt"),
                         textpeek.Answer(b"first line\nlast line done", b"done"))
        self.assertEqual(self.session.find("last", "ends-in-done.txt").content, b"last line done")

    def test_binary_records_are_cut_at_their_zero_byte(self) -> None:
        self.assertEqual(self.session.show(b"binary.bin").content, b"adone\xff\xfe#3\nabc\n")

    def test_error_lines_are_answers_too(self) -> None:
        missing = self.session.show("missing.txt")
        self.assertEqual(missing, textpeek.Answer(b"", b"ERROR: FILE missing.txt NOT FOUND"))
        self.assertFalse(missing.ok)
        self.assertEqual(self.session.ask("X marks").end, b"ERROR: UNKNOWN COMMAND")
        self.assertEqual(self.session.ask("l " + "x" * 300).end, b"ERROR: COMMAND TOO LONG")
        self.assertEqual(self.session.find("y" * 90, "build.sh").end, b"ERROR: COMMAND TOO LONG")
        self.assertTrue(self.session.show("build.sh").ok)

    def test_a_large_file_comes_whole(self) -> None:
        lines = b"".join(b"line %d\ndone\n" % i for i in range(900_000))  # about 10 MiB
        (self.dir / "big.txt").write_bytes(lines)
        self.assertEqual(self.session.show("big.txt").content, lines)
        self.assertEqual(self.session.range(5, 6, "big.txt").content, b"line 2\ndone\n")

    def test_a_listing_with_a_wildcard(self) -> None:
        listing = self.session.listing("*.txt")
        self.assertTrue(listing.ok)
        self.assertIn(b"ends-in-done.txt", listing.content)
        self.assertNotIn(b"build.sh", listing.content)
        self.assertIn(b"build.sh", self.session.listing().content)

    def test_many_commands_in_one_session(self) -> None:
        for number in range(1, 2001):
            line = number % 8 + 1
            self.assertEqual(self.session.range(line, line, "build.sh").content,
                             SCRIPT.splitlines(keepends=True)[line - 1])

    def test_bad_calls_are_refused_before_anything_is_sent(self) -> None:
        bad_calls: List[Callable[[], object]] = [
            lambda: self.session.ask("l build.sh\nl ends-in-done.txt"),
            lambda: self.session.ask(b"q\n"),
            lambda: self.session.find("it's", "build.sh"),
            lambda: self.session.find("two\nlines", "build.sh"),
            lambda: self.session.section("a", "b'", "build.sh"),
            lambda: self.session.show("two words.txt"),
            lambda: self.session.listing("a\tb"),
        ]
        for call in bad_calls:
            with self.assertRaises(ValueError):
                call()
        self.assertEqual(self.session.show("build.sh").content, SCRIPT)

    def test_a_server_that_died_is_said_so(self) -> None:
        self.session._process.send_signal(signal.SIGKILL)
        self.session._process.wait()
        with self.assertRaisesRegex(textpeek.ServerDiedError, "ended"):
            self.session.show("build.sh")
        self.session.close()

    def test_close_ends_the_server(self) -> None:
        with textpeek.Session(BINARY, cwd=self.dir) as other:
            self.assertTrue(other.show("build.sh").ok)
        self.assertEqual(other._process.returncode, 0)
        with self.assertRaises(textpeek.ServerDiedError):
            other.show("build.sh")


if __name__ == "__main__":
    unittest.main()
