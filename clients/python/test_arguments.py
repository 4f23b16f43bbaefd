"""Bad arguments are refused before anything is sent; what the module shows
a user: answers' repr, its errors, its version and its types."""

from __future__ import annotations

import pathlib
import subprocess
import unittest
from typing import Any, Callable, List, Tuple, Type

import textpeek
from server_under_test import BINARY, HERE, SCRIPT, FolderTest, numbered_line

Call = Callable[[textpeek.Session], object]


def wrong(value: object) -> Any:
    """An argument of a type the call does not take, past the type checker."""
    return value


BAD_CALLS: List[Tuple[str, Type[Exception], str, Call]] = [
    ("first record above 16 bits", ValueError, "16-bit", lambda s: s.range(100000, 100002, "build.sh")),
    ("last record above 16 bits", ValueError, "16-bit", lambda s: s.range(1, 65536, "build.sh")),
    ("first record of -1", ValueError, "16-bit", lambda s: s.range(-1, 3, "build.sh")),
    ("last record below -1", ValueError, "16-bit", lambda s: s.range(1, -2, "build.sh")),
    ("a bool as first record", TypeError, "bool", lambda s: s.range(True, 2, "build.sh")),
    ("a bool as last record", TypeError, "bool", lambda s: s.range(1, False, "build.sh")),
    ("a float record", TypeError, "float", lambda s: s.range(wrong(1.0), 2, "build.sh")),
    ("a str record", TypeError, "str", lambda s: s.range(wrong("1"), 2, "build.sh")),
    ("an int as file name", TypeError, "int", lambda s: s.show(wrong(5))),
    ("None as file name", TypeError, "NoneType", lambda s: s.show(wrong(None))),
    ("a bytearray as file name", TypeError, "bytearray", lambda s: s.show(wrong(bytearray(b"build.sh")))),
    ("an int as text", TypeError, "int", lambda s: s.find(wrong(3), "build.sh")),
    ("an int as end text", TypeError, "int", lambda s: s.section("a", wrong(2), "build.sh")),
    ("a float as path", TypeError, "float", lambda s: s.listing(wrong(1.5))),
    ("an int as command", TypeError, "int", lambda s: s.ask(wrong(5))),
    ("NUL in a file name", ValueError, "NUL", lambda s: s.show("build.sh\0x")),
    ("NUL in a bytes file name", ValueError, "NUL", lambda s: s.show(b"build\0.sh")),
    ("NUL in a text", ValueError, "NUL", lambda s: s.find("fo\0r", "build.sh")),
    ("NUL in a start text", ValueError, "NUL", lambda s: s.section("\0", "EOF", "build.sh")),
    ("NUL in a path", ValueError, "NUL", lambda s: s.listing(pathlib.Path("a\0b"))),
    ("NUL in a command", ValueError, "NUL", lambda s: s.ask("l build\0.sh")),
    ("two lines", ValueError, "line feed", lambda s: s.ask("l build.sh\nl numbered.txt")),
    ("a command with its line feed", ValueError, "line feed", lambda s: s.ask(b"l build.sh\n")),
    ("q, which has no answer", ValueError, "close", lambda s: s.ask("quit")),
    ("a quote in a text", ValueError, "quote", lambda s: s.find("it's", "build.sh")),
    ("a line feed in a text", ValueError, "line feed", lambda s: s.find("two\nlines", "build.sh")),
    ("a quote in an end text", ValueError, "quote", lambda s: s.section("a", "b'", "build.sh")),
    ("a blank in a file name", ValueError, "white space", lambda s: s.show("two words.txt")),
    ("a tab in a path", ValueError, "white space", lambda s: s.listing("a\tb")),
    ("a negative timeout", ValueError, "timeout", lambda s: s.show("build.sh", timeout=-0.5)),
]


class ArgumentTest(FolderTest):
    def test_bad_arguments_are_refused_before_anything_is_sent(self) -> None:
        # The server is started behind tee, which keeps every byte sent to it.
        sent = self.dir / "sent.log"
        session = textpeek.Session(argv=["sh", "-c", 'tee "$0" | exec "$1" --framed', str(sent), BINARY],
                                   cwd=self.dir)
        self.addCleanup(session.close)
        for name, error, message, call in BAD_CALLS:
            with self.subTest(name):
                with self.assertRaisesRegex(error, message):
                    call(session)
        self.assertEqual(session.range(2, 2, "numbered.txt").content, numbered_line(2))
        session.close()
        self.assertEqual(sent.read_bytes(), b"s 2 to 2 of numbered.txt\nq\n")

    def test_the_edges_of_what_is_taken(self) -> None:
        self.assertEqual(self.session.range(1, -1, "build.sh").content, SCRIPT)
        self.assertEqual(self.session.range(8, 65535, "build.sh").content, b"done\n")
        self.assertTrue(self.session.range(65535, 65535, "build.sh").ok)
        self.assertEqual(self.session.range(0, 1, "build.sh").end, b"done")
        self.assertEqual(self.session.show(pathlib.Path("build.sh")).content, SCRIPT)
        self.assertEqual(self.session.find(b"g in", pathlib.Path(self.dir / "build.sh")).content,
                         b"for g in 1 2 3; do\n")
        self.assertEqual(self.session.show("").end, b"ERROR: FILE  NOT FOUND")


class WhatTheModuleShowsTest(unittest.TestCase):
    def test_an_answers_repr_is_short(self) -> None:
        big = textpeek.Answer(b"x" * 59 + b"y" + b"z" * 10_000, b"done")
        shown = repr(big)
        self.assertLess(len(shown), 140)
        self.assertIn("x" * 59 + "y", shown)
        self.assertNotIn("z", shown)
        self.assertIn("10060 bytes", shown)
        self.assertEqual(repr(textpeek.Answer(b"ab\n", b"done")), "Answer(content=b'ab\\n' (3 bytes), end=b'done')")

    def test_every_error_has_one_base(self) -> None:
        self.assertTrue(issubclass(textpeek.ServerDiedError, textpeek.TextpeekError))
        self.assertTrue(issubclass(textpeek.AnswerTimeout, textpeek.TextpeekError))
        self.assertTrue(issubclass(textpeek.AnswerTimeout, TimeoutError))

    def test_the_version_is_the_servers(self) -> None:
        printed = subprocess.run([BINARY, "--version"], capture_output=True, check=True, timeout=30).stdout
        self.assertEqual(printed.decode().split(), ["textpeek", textpeek.__version__])

    def test_the_module_says_it_is_typed(self) -> None:
        self.assertTrue((HERE / "py.typed").is_file())


if __name__ == "__main__":
    unittest.main()
