"""What the client's tests share: the server they run and their fixtures.

The server is ``$TEXTPEEK_BINARY`` when that is set, else the repository's
``build/textpeek`` when it is built, else ``textpeek`` on ``PATH``.
"""

from __future__ import annotations

import hashlib
import os
import pathlib
import sys
import tempfile
import time
import unittest
from typing import Dict, Optional, Tuple

import textpeek

HERE = pathlib.Path(__file__).resolve().parent


def _server_binary() -> str:
    named = os.environ.get("TEXTPEEK_BINARY")
    if named:
        return named
    built = HERE.parent.parent / "build" / "textpeek"
    return str(built) if built.is_file() else "textpeek"


BINARY = _server_binary()

SCRIPT = b"""#!/bin/sh
for f in *.txt; do
  echo "$f"
done
for g in 1 2 3; do
  echo $g
done
done
"""

# Lines of a file the threads read by number: line n is this with n in it.
NUMBERED_LINES = 5000


def numbered_line(number: int) -> bytes:
    return b"line %d of the numbered file, done\n" % number


def large_content(mebibytes: int) -> bytes:
    """Ordinary lines, many holding "done", about that many MiB of them."""
    block = b"".join(b"%d: a line of a large file%s\n" % (i, b" done" * (i % 3)) for i in range(32768))
    whole = block * (mebibytes * (1 << 20) // len(block) + 1)
    return whole[: mebibytes << 20].rsplit(b"\n", 1)[0] + b"\n"


def size_and_digest(data: bytes) -> Tuple[int, str]:
    return len(data), hashlib.sha256(data).hexdigest()


def process_is_gone(pid: int, seconds: float = 10.0) -> bool:
    """Waits up to ``seconds`` for no live process to have this id. A zombie
    counts as gone: its parent died and the init of a container may not reap."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
        except (FileNotFoundError, ProcessLookupError):
            return True
        if stat.rpartition(")")[2].split()[0] in ("Z", "X"):
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)


def child_environment() -> Dict[str, str]:
    """This environment, with the client importable by a child Python."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = str(HERE) + os.pathsep + environment.get("PYTHONPATH", "")
    environment["TEXTPEEK_BINARY"] = BINARY
    return environment


PYTHON = sys.executable


class FolderTest(unittest.TestCase):
    """A folder of small fixtures (and one large file, made once) and a session in it."""

    folder: "tempfile.TemporaryDirectory[str]"
    dir: pathlib.Path
    large = b""
    large_digest: Tuple[int, str] = (0, "")

    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.folder.name)
        (cls.dir / "build.sh").write_bytes(SCRIPT)
        (cls.dir / "numbered.txt").write_bytes(b"".join(numbered_line(n) for n in range(1, NUMBERED_LINES + 1)))
        if cls.wants_large_file():
            cls.large = large_content(64)
            cls.large_digest = size_and_digest(cls.large)
            (cls.dir / "large.txt").write_bytes(cls.large)

    @classmethod
    def wants_large_file(cls) -> bool:
        return False

    @classmethod
    def tearDownClass(cls) -> None:
        cls.folder.cleanup()

    def setUp(self) -> None:
        self.session = self.start()

    def tearDown(self) -> None:
        self.session.close()

    def start(self, timeout: Optional[float] = None) -> textpeek.Session:
        session = textpeek.Session(BINARY, cwd=self.dir, timeout=timeout)
        self.addCleanup(session.close)
        return session

    def assert_in_step(self, session: textpeek.Session) -> None:
        """The session's next answers are the right ones."""
        self.assertEqual(session.show("build.sh"), textpeek.Answer(SCRIPT, b"done"))
        self.assertEqual(session.range(7, 7, "numbered.txt").content, numbered_line(7))
