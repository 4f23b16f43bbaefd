"""A client for textpeek, the command server for looking into text files.

It runs ``textpeek --framed``, in which every byte of an answer's content
comes in counted chunks (a line ``#N``, then exactly N bytes) and only the
answer's end line stands outside them. So an answer always ends where the
server says, even when a file holds the line ``done``::

    import textpeek

    with textpeek.Session() as server:
        answer = server.show("build.sh")
        if answer.ok:
            print(answer.content.decode(errors="replace"), end="")
        else:
            print("textpeek:", answer.end.decode(errors="replace"))

Standard library only; Python 3.9 or later.
"""

from __future__ import annotations

import os
import subprocess
from dataclasses import dataclass
from typing import IO, Optional, Union

__all__ = ["Answer", "ServerDiedError", "Session"]

Text = Union[str, bytes]

_BLANKS = b" \t\n\v\f\r"


class ServerDiedError(RuntimeError):
    """The server ended, or closed its output, before it gave a whole answer."""


@dataclass(frozen=True)
class Answer:
    """One answer: its content and the line that ended it.

    ``content`` holds the records (or the listing) exactly as the file has
    them. ``end`` is the end line without its line feed: ``b"done"``, or an
    error line such as ``b"ERROR: FILE x NOT FOUND"``.
    """

    content: bytes
    end: bytes

    @property
    def ok(self) -> bool:
        """True when the answer ended with ``done``."""
        return self.end == b"done"


def _as_bytes(value: Text) -> bytes:
    """Bytes as given, or a str encoded as the file system encodes names."""
    return os.fsencode(value) if isinstance(value, str) else bytes(value)


def _word(value: Text, what: str) -> bytes:
    """A file name or path, which the server reads as one word."""
    word = _as_bytes(value)
    if any(blank in word for blank in _BLANKS):
        raise ValueError(f"the {what} {value!r} holds white space; the server reads it as one word")
    return word


def _quoted(value: Text, what: str) -> bytes:
    """A search text, which the server reads between single quotes."""
    text = _as_bytes(value)
    if b"'" in text or b"\n" in text:
        raise ValueError(f"the {what} {value!r} holds a quote or a line feed, which cannot be searched for")
    return b"'" + text + b"'"


class Session:
    """A running ``textpeek --framed``, asked one command at a time.

    Use it as a context manager, or call :meth:`close` when done. The
    server's standard error is this process's own; a directory listing's
    complaints go there.
    """

    def __init__(self, binary: str = "textpeek", cwd: Optional[Union[str, "os.PathLike[str]"]] = None) -> None:
        """Starts ``BINARY --framed`` in folder ``cwd`` (default: this one)."""
        self._process: subprocess.Popen[bytes] = subprocess.Popen(
            [binary, "--framed"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=cwd
        )

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def ask(self, command: Text) -> Answer:
        """Sends one command line (without its line feed) and reads its answer.

        Raises ValueError, before anything is sent, when the command holds a
        line feed; raises ServerDiedError when the server is gone. A line the
        server refuses (too long, no such command) comes back as an Answer
        with the server's own error line as its end.
        """
        line = _as_bytes(command)
        if b"\n" in line:
            raise ValueError("a command is one line: it cannot hold a line feed")
        self._send(line + b"\n")
        return self._read_answer()

    def show(self, file: Text) -> Answer:
        """The whole file."""
        return self.ask(b"l " + _word(file, "file name"))

    def range(self, first: int, last: int, file: Text) -> Answer:
        """Records ``first`` to ``last`` of the file, both included; a last of -1 runs to its end."""
        if not isinstance(first, int) or not isinstance(last, int):
            raise ValueError("record numbers are whole numbers")
        return self.ask(b"s %d to %d of " % (first, last) + _word(file, "file name"))

    def find(self, text: Text, file: Text) -> Answer:
        """The first record of the file that holds ``text``."""
        return self.ask(b"f " + _quoted(text, "text") + b" in " + _word(file, "file name"))

    def section(self, start: Text, end: Text, file: Text) -> Answer:
        """From the first record holding ``start`` to the next holding ``end`` ("EOF": to the end)."""
        return self.ask(
            b"e " + _quoted(start, "start text") + b" to " + _quoted(end, "end text") + b" of " + _word(file, "file name")
        )

    def listing(self, path: Text = "") -> Answer:
        """``ls -l`` of the path, which may hold wildcards (empty: this folder)."""
        return self.ask(b"d " + _word(path, "path"))

    def close(self) -> None:
        """Ends the run with ``q`` and waits for the server to exit."""
        stdin = self._process.stdin
        if stdin is not None and not stdin.closed:
            try:
                stdin.write(b"q\n")
                stdin.close()
            except OSError:
                pass  # it is gone already
        if self._process.stdout is not None:
            self._process.stdout.close()
        self._process.wait()

    def _send(self, data: bytes) -> None:
        stdin = self._stream(self._process.stdin)
        try:
            stdin.write(data)
            stdin.flush()
        except (BrokenPipeError, ValueError) as error:
            raise self._died() from error

    def _read_answer(self) -> Answer:
        stdout = self._stream(self._process.stdout)
        content = bytearray()
        while True:
            line = stdout.readline()
            if not line.endswith(b"\n"):
                raise self._died()
            if line.startswith(b"#"):
                size = int(line[1:])
                chunk = stdout.read(size)
                if len(chunk) != size:
                    raise self._died()
                content += chunk
            else:
                return Answer(bytes(content), line[:-1])

    def _stream(self, stream: Optional[IO[bytes]]) -> IO[bytes]:
        if stream is None or stream.closed:
            raise ServerDiedError("this session is closed")
        return stream

    def _died(self) -> ServerDiedError:
        status = self._process.poll()
        if status is None:
            return ServerDiedError("the textpeek server closed its output in the middle of an answer")
        return ServerDiedError(f"the textpeek server has ended (exit status {status})")
