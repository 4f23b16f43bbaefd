"""A client for textpeek, the command server for looking into text files.

It runs ``textpeek --framed``, in which every byte of an answer's content
comes in counted chunks (a line ``#N``, then exactly N bytes) and only the
answer's end line stands outside them. So an answer always ends where the
server says, even when a file holds the line ``done``::

    import sys
    import textpeek

    with textpeek.Session(timeout=30) as server:
        answer = server.show("build.sh")
        if answer.ok:
            print(answer.content.decode(errors="replace"), end="")
        else:
            print("textpeek:", answer.end.decode(errors="replace"))
        with server.stream("l huge.log") as chunks:   # piece by piece
            for chunk in chunks:
                sys.stdout.buffer.write(chunk)

Sessions:

- ``Session(argv=[...])`` starts the server through any command line that
  runs a framed server, such as ``["ssh", "host", "textpeek", "--framed"]``.
- **Timeouts.** A call that does not get its whole answer in time stops the
  server, closes the session and raises :class:`AnswerTimeout`.
- **Threads.** One session may be shared by threads: each call has the
  session to itself from sending its command to the end of its answer, and
  an open :class:`AnswerStream` keeps it until the stream is exhausted,
  closed or dropped.
- **Always in step.** An exception of any kind in the middle of an answer
  (a timeout, ``KeyboardInterrupt``, a signal handler's, a loop over a
  stream left early) leaves the session either in step, the rest of that
  answer being read and dropped at the start of the next call, or closed.
  To that end the main thread holds its signals back for the moment of each
  big read (well under a millisecond), and the server ignores SIGINT, so
  Ctrl-C in a terminal interrupts the client alone.
- **No server outlives its client.** :meth:`Session.close`, garbage
  collection and interpreter exit stop the server, and on Linux the kernel
  kills a server started from the main thread should this process die.

Standard library only; Python 3.9 or later, on Linux. Its tests run against
the server named by the environment variable ``TEXTPEEK_BINARY``, else the
repository's ``build/textpeek``, else ``textpeek`` on ``PATH``.
"""

from __future__ import annotations

import atexit
import ctypes
import io
import math
import os
import select
import signal
import subprocess
import sys
import threading
import time
import weakref
from dataclasses import dataclass
from typing import Callable, Iterator, List, Optional, Sequence, Union

__version__ = "1.0.0"

__all__ = [
    "CLOSE_GRACE",
    "Answer",
    "AnswerStream",
    "AnswerTimeout",
    "Command",
    "ServerDiedError",
    "Session",
    "Text",
    "TextpeekError",
]

#: A file name, path or search text.
Text = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: A whole command line, without its line feed.
Command = Union[str, bytes]
# A program's name, argument or folder.
_Arg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: Seconds that :meth:`Session.close` gives the server to end after ``q``
#: before it kills it.
CLOSE_GRACE = 1.0

# Seconds to wait for a server that was sent SIGKILL; only a process stuck in
# the kernel takes longer, and then it is left to the operating system.
_REAP_WAIT = 5.0
# Record numbers are 16-bit on the server; it would keep only the low bits.
_LAST_RECORD = 65535
# A header or end line is short: the longest is an error line naming a file
# of at most 79 characters. Anything longer is not a framed answer.
_LONGEST_LINE = 4096
# What one read of header and end lines asks for: enough for many small
# chunks at once, little to copy when a large chunk follows.
_LINE_READ = 16384
_SCRATCH_SIZE = 1 << 20
_BLANKS = b" \t\n\v\f\r"
_PR_SET_PDEATHSIG = 1


class TextpeekError(Exception):
    """The base of every error about the server or the session."""


class ServerDiedError(TextpeekError, RuntimeError):
    """The server is gone: it ended or closed its output in the middle of an
    answer, it wrote something that is not a framed answer, or the session
    was closed. The message says which."""


class AnswerTimeout(TextpeekError, TimeoutError):
    """An answer was not complete in time. The server has been killed and
    waited for, and the session is closed."""


@dataclass(frozen=True, repr=False)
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

    def __repr__(self) -> str:
        shown = repr(self.content[:60]) + ("..." if len(self.content) > 60 else "")
        return f"Answer(content={shown} ({len(self.content)} bytes), end={self.end!r})"


def _as_bytes(value: Text, what: str) -> bytes:
    """Bytes as given, or a str encoded as the file system encodes names."""
    try:
        raw = os.fspath(value)
    except TypeError:
        raise TypeError(f"the {what} must be str, bytes or os.PathLike, not {type(value).__name__}") from None
    data = os.fsencode(raw) if isinstance(raw, str) else raw
    if b"\0" in data:
        raise ValueError(f"the {what} {value!r} holds a NUL byte, which a command line cannot carry")
    return data


def _word(value: Text, what: str) -> bytes:
    """A file name or path, which the server reads as one word."""
    word = _as_bytes(value, what)
    if any(blank in word for blank in _BLANKS):
        raise ValueError(f"the {what} {value!r} holds white space; the server reads it as one word")
    return word


def _quoted(value: Text, what: str) -> bytes:
    """A search text, which the server reads between single quotes."""
    text = _as_bytes(value, what)
    if b"'" in text or b"\n" in text:
        raise ValueError(f"the {what} {value!r} holds a quote or a line feed, which cannot be searched for")
    return b"'" + text + b"'"


def _record_number(value: int, what: str, may_be_end: bool) -> bytes:
    """A record number the server takes as it is, or an error naming the limit."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"the {what} record number must be an int, not {type(value).__name__}")
    if not (0 <= value <= _LAST_RECORD or (may_be_end and value == -1)):
        to_end = " (or -1: to the end)" if may_be_end else ""
        raise ValueError(
            f"record numbers are 16-bit: the {what} must be 0 to {_LAST_RECORD}{to_end}, not {value}"
        )
    return b"%d" % value


def _command_line(command: Command) -> bytes:
    """A command line as it is sent, checked first."""
    if not isinstance(command, (str, bytes)):
        raise TypeError(f"a command must be str or bytes, not {type(command).__name__}")
    line = os.fsencode(command) if isinstance(command, str) else command
    if b"\n" in line:
        raise ValueError("a command is one line: it cannot hold a line feed")
    if b"\0" in line:
        raise ValueError("a command line cannot carry a NUL byte")
    if line[:1] == b"q":
        raise ValueError("a line starting with q ends the server and gets no answer: call close() instead")
    return line + b"\n"


def _server_setup() -> Optional[Callable[[], None]]:
    """What the server's process runs before it starts the server.

    It ignores SIGINT, so that Ctrl-C in a terminal reaches only this
    process, which then decides (a ``KeyboardInterrupt`` keeps the session
    in step). On Linux it also asks the kernel to send the server SIGKILL
    when its parent dies, so not even a client killed with SIGKILL leaves a
    server behind. The kernel sends that signal when the *thread* that
    started the server ends, not the process; so the guard is set only for
    sessions started from the main thread, which lives as long as the
    process. A session started from another thread relies on the server
    ending once its output has no reader, and on close, garbage collection
    and interpreter exit.

    Python warns that code run between fork and exec may deadlock where
    other threads hold locks. Besides Python's own after-fork steps, this
    runs only a libc call looked up beforehand and a signal disposition,
    which take no lock.
    """
    prctl = _prctl() if threading.current_thread() is threading.main_thread() else None
    parent = os.getpid()

    def guard() -> None:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if prctl is not None:
            prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
            if os.getppid() != parent:  # the parent died before the guard was set
                os._exit(1)

    return guard


_prctl_function: Optional[Callable[..., int]] = None


def _prctl() -> Optional[Callable[..., int]]:
    """libc's prctl, looked up once (never between fork and exec), or None."""
    global _prctl_function
    if _prctl_function is None and sys.platform.startswith("linux"):
        try:
            function = ctypes.CDLL(None, use_errno=True).prctl
        except (OSError, AttributeError):
            return None
        function.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        function.restype = ctypes.c_int
        _prctl_function = function
    return _prctl_function


class _Deadline:
    """When a call's time runs out. A stream stops its clock while its
    consumer holds a chunk, so only the time spent waiting for the server
    counts."""

    def __init__(self, seconds: Optional[float]) -> None:
        self.seconds = seconds
        self._at = None if seconds is None or math.isinf(seconds) else time.monotonic() + seconds
        self._paused_at: Optional[float] = None

    def poll_ms(self) -> int:
        """Milliseconds left for poll(), -1 for no limit."""
        if self._at is None:
            return -1
        return max(0, math.ceil((self._at - time.monotonic()) * 1000))

    def seconds_left(self) -> Optional[float]:
        return None if self._at is None else max(0.0, self._at - time.monotonic())

    def passed(self) -> bool:
        return self._at is not None and time.monotonic() >= self._at

    def pause(self) -> None:
        self._paused_at = time.monotonic()

    def resume(self) -> None:
        if self._paused_at is not None and self._at is not None:
            self._at += time.monotonic() - self._paused_at
        self._paused_at = None


class _Claim:
    """One call's or one stream's hold on a session."""

    __slots__ = ("thread", "active", "leavable", "left")

    def __init__(self, leavable: bool = False) -> None:
        self.thread = threading.get_ident()
        self.active = True  # in the middle of talking to the server
        self.leavable = leavable  # a stream between chunks may be left
        self.left = False


class _Turn:
    """Whose turn it is to talk to the server: one claim at a time."""

    def __init__(self) -> None:
        self._changed = threading.Condition(threading.Lock())
        self._holder: Optional[_Claim] = None

    def take(self, claim: _Claim, deadline: _Deadline) -> bool:
        """Waits for the turn; False when the deadline came first.

        The thread that holds an open stream between chunks takes the turn
        from it (the stream is left); a thread that asks again while its own
        call is in progress (from a signal handler) would wait for itself
        for ever, so that raises RuntimeError.
        """
        with self._changed:
            while self._holder is not None:
                holder = self._holder
                if holder.thread == claim.thread:
                    if holder.active or not holder.leavable:
                        raise RuntimeError(
                            "this thread is already in the middle of a call on this session"
                            " (a signal handler calling it?); the session cannot be asked twice at once"
                        )
                    holder.left = True
                    break
                if not self._changed.wait(deadline.seconds_left()) and deadline.passed():
                    return False
            self._holder = claim
            return True

    def try_take(self, claim: _Claim) -> bool:
        """Takes the turn only if nobody is talking to the server now."""
        try:
            return self.take(claim, _Deadline(0))
        except RuntimeError:
            return False

    def holds(self, claim: _Claim) -> bool:
        return self._holder is claim

    def give_back(self, claim: _Claim) -> None:
        """Gives the turn back if this claim holds it."""
        with self._changed:
            if self._holder is claim:
                self._holder = None
                self._changed.notify_all()


_open_sessions: "weakref.WeakSet[Session]" = weakref.WeakSet()


@atexit.register
def _stop_open_sessions() -> None:
    for session in list(_open_sessions):
        session._shut("the interpreter exited")


def _leave_sessions_to_the_parent() -> None:
    # A child made by fork() shares its parent's pipes: were it to talk, the
    # answers would mix, and were it to kill, it would kill the parent's.
    for session in list(_open_sessions):
        session._closed = "it belongs to the process that started it, and this is a child made by fork()"
    _open_sessions.clear()


os.register_at_fork(after_in_child=_leave_sessions_to_the_parent)


class Session:
    """A running ``textpeek --framed``, asked one command at a time.

    Use it as a context manager, or call :meth:`close` when done; a session
    that is garbage-collected or left open at interpreter exit kills its
    server. The server's standard error is this process's own; a directory
    listing's complaints go there.

    Every call takes ``timeout=``, in seconds: ``None`` for the session's
    own, ``math.inf`` for no limit. A call whose answer is not complete in
    time kills the server, closes the session and raises
    :class:`AnswerTimeout`; time spent waiting for another thread's call
    counts too, but runs out without harm, since nothing was sent yet.

    Threads may share a session: each call holds it from sending its command
    to the end of the answer, so answers never mix. A stream holds it until
    it is exhausted, closed or dropped; a stream belongs to the thread that
    opened it, and a new call from that thread first drops what is left of
    it.
    """

    def __init__(
        self,
        binary: str = "textpeek",
        cwd: Optional[_Arg] = None,
        *,
        argv: Optional[Sequence[_Arg]] = None,
        timeout: Optional[float] = None,
    ) -> None:
        """Starts ``BINARY --framed`` in folder ``cwd`` (default: this one).

        ``argv``, when given, is the whole command line that starts a framed
        server in place of ``[binary, "--framed"]``: for example
        ``["ssh", "host", "textpeek", "--framed"]``, or a container's
        ``["podman", "exec", "-i", "box", "textpeek", "--framed"]``. Give it
        ``--framed``; the client reads nothing else. ``timeout`` is every
        call's limit in seconds unless the call names its own (``None``: no
        limit).
        """
        self._closed: Optional[str] = None  # why the session is closed
        self._owner = os.getpid()
        command: List[_Arg] = [binary, "--framed"] if argv is None else list(argv)
        if not command:
            raise ValueError("argv is empty: it must name a program that runs a framed textpeek server")
        self._timeout = _checked_timeout(timeout)
        self._process: subprocess.Popen[bytes] = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=cwd, bufsize=0,
            preexec_fn=_server_setup(),
        )
        _open_sessions.add(self)
        assert self._process.stdin is not None and self._process.stdout is not None
        self._stdin = self._process.stdin.fileno()
        self._stdout = self._process.stdout.fileno()
        # Reads and writes never block: every wait is a poll() with a deadline,
        # so a server that stops answering cannot hold a call beyond its time.
        os.set_blocking(self._stdin, False)
        os.set_blocking(self._stdout, False)
        self._readable = select.poll()
        self._readable.register(self._stdout, select.POLLIN)
        self._writable = select.poll()
        self._writable.register(self._stdin, select.POLLOUT)
        self._buffer = bytearray()  # read from the server, not yet taken
        self._scratch = bytearray(0)  # where dropped chunk bytes land
        self._signal_mask = _SigSet()  # the main thread's, while a big read holds signals
        self._turn = _Turn()
        # Where the session is in the server's output. It is always noted
        # before a call gives up the turn, so the next call can read and drop
        # the rest of an answer that was interrupted.
        self._owed = False  # a command was sent and its end line not yet read
        self._chunk_left = 0  # bytes of the current chunk not yet taken
        self._asked = b""  # the command whose answer is being read, for messages
        # Set while bytes move and before their count is noted: an exception
        # raised between the two leaves it set, and then the position is not
        # known, so the session is closed rather than read out of step.
        self._unsure = False

    def __repr__(self) -> str:
        state = f"closed: {self._closed}" if self._closed is not None else "open"
        return f"<textpeek.Session pid={self._process.pid} {state}>"

    @property
    def pid(self) -> int:
        """The process id of the server (of the first program of ``argv``)."""
        return self._process.pid

    @property
    def closed(self) -> bool:
        """True once the session is closed, by :meth:`close` or by a failure."""
        return self._closed is not None

    def __enter__(self) -> Session:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_process", None) is not None:
            if self._process.returncode is None:
                self._shut("the session was garbage-collected")
            self._close_pipes()

    def ask(self, command: Command, *, timeout: Optional[float] = None) -> Answer:
        """Sends one command line (without its line feed) and reads its answer.

        Raises ValueError before anything is sent when the command holds a
        line feed or a NUL byte, or starts with ``q`` (use :meth:`close`);
        TypeError when it is not str or bytes; ServerDiedError when the
        server is gone; AnswerTimeout when the answer is not complete in
        time. A line the server refuses (too long, no such command) comes
        back as an Answer with the server's own error line as its end.
        """
        line = _command_line(command)
        deadline = _Deadline(self._limit(timeout))
        claim = _Claim()
        try:
            self._begin(claim, line, deadline)
            return self._read_answer(deadline)
        except BaseException:
            self._after_failure(claim)
            raise
        finally:
            self._end_turn(claim)

    def stream(self, command: Command, *, timeout: Optional[float] = None) -> AnswerStream:
        """Sends one command line and gives its answer chunk by chunk.

        The command is sent at once; the returned :class:`AnswerStream`
        yields each chunk as ``bytes``, as the server framed it. ``timeout``
        bounds the time spent waiting for the server, not the time the loop
        takes with each chunk. Checks and errors are those of :meth:`ask`.
        """
        line = _command_line(command)
        stream = AnswerStream(self, _Deadline(self._limit(timeout)))
        stream._begin(line)
        return stream

    def show(self, file: Text, *, timeout: Optional[float] = None) -> Answer:
        """The whole file."""
        return self.ask(b"l " + _word(file, "file name"), timeout=timeout)

    def range(self, first: int, last: int, file: Text, *, timeout: Optional[float] = None) -> Answer:
        """Records ``first`` to ``last`` of the file, both included, counted
        from 1; a last of -1 (or 65535) runs to its end.

        Raises TypeError for a number that is not an int (bool included) and
        ValueError for one outside 0 to 65535: the server's numbers are
        16-bit.
        """
        numbers = _record_number(first, "first", False), _record_number(last, "last", True)
        return self.ask(b"s %s to %s of %s" % (*numbers, _word(file, "file name")), timeout=timeout)

    def find(self, text: Text, file: Text, *, timeout: Optional[float] = None) -> Answer:
        """The first record of the file that holds ``text``."""
        return self.ask(b"f " + _quoted(text, "text") + b" in " + _word(file, "file name"), timeout=timeout)

    def section(self, start: Text, end: Text, file: Text, *, timeout: Optional[float] = None) -> Answer:
        """From the first record holding ``start`` to the next holding ``end`` ("EOF": to the end)."""
        line = b"e " + _quoted(start, "start text") + b" to " + _quoted(end, "end text") + b" of "
        return self.ask(line + _word(file, "file name"), timeout=timeout)

    def listing(self, path: Text = "", *, timeout: Optional[float] = None) -> Answer:
        """``ls -l`` of the path, which may hold wildcards (empty: this folder)."""
        return self.ask(b"d " + _word(path, "path"), timeout=timeout)

    def close(self) -> None:
        """Ends the run, and never hangs.

        It sends ``q``, closes the pipes, waits up to :data:`CLOSE_GRACE`
        seconds for the server to end, then kills it and waits for it. While
        another thread's call or stream holds the session, it kills the
        server at once; that call then raises ServerDiedError.
        """
        claim = _Claim()
        try:
            if not self._turn.try_take(claim):
                self._shut("close() was called while a call was in progress")
                return
            if self._closed is None:
                self._closed = "close() was called"
                self._end_politely()
            self._shut(self._closed)
            self._close_pipes()
        finally:
            self._turn.give_back(claim)
            _open_sessions.discard(self)

    # The turn: taking it, and what every call does first and last.

    def _begin(self, claim: _Claim, line: bytes, deadline: _Deadline) -> None:
        """Takes the turn, drops what an earlier call left unread, sends the line."""
        if self._closed is not None:
            raise ServerDiedError(f"this session is closed: {self._closed}")
        if not self._turn.take(claim, deadline):
            raise AnswerTimeout(
                f"another call held the session for all of the {deadline.seconds:g} s given;"
                f" nothing was sent, and the session is still open"
            )
        self._check_open()
        if self._owed:
            self._drop_rest(deadline)
        self._send(line, deadline)

    def _after_failure(self, claim: _Claim) -> None:
        """After any exception in a call: closes the session if its position is lost."""
        if self._turn.holds(claim) and self._unsure and self._closed is None:
            self._shut("an answer was interrupted while its bytes were being taken, so its end was lost")

    def _end_turn(self, claim: _Claim) -> None:
        """Gives the turn back. Only the turn's holder closes the pipes, so
        no other call is reading them: a close() from another thread, or a
        failure, leaves them to it."""
        if self._closed is not None and self._turn.holds(claim):
            self._close_pipes()
        self._turn.give_back(claim)

    def _check_open(self) -> None:
        """With the turn taken: raises if the session is closed, or has lost its place."""
        if self._unsure:
            self._shut("an earlier answer was interrupted while its bytes were being taken, so its end was lost")
        if self._closed is not None:
            raise ServerDiedError(f"this session is closed: {self._closed}")

    def _limit(self, timeout: Optional[float]) -> Optional[float]:
        return self._timeout if timeout is None else _checked_timeout(timeout)

    # Talking to the server. Every change of the position in its output is
    # made with _unsure set, and _unsure is cleared only once it is noted.

    def _send(self, line: bytes, deadline: _Deadline) -> None:
        self._unsure = True
        self._owed = True
        self._asked = line[:-1]
        rest = memoryview(line)
        while rest:
            try:
                rest = rest[os.write(self._stdin, rest):]
            except BlockingIOError:
                pass
            except BrokenPipeError:
                raise self._died("input") from None
            if rest:
                self._wait(self._writable, deadline)
        self._unsure = False

    def _read_answer(self, deadline: _Deadline) -> Answer:
        # The content grows in one BytesIO and the chunks are read straight
        # into it. Its getvalue() hands over its own bytes object without a
        # copy, so a big answer is held once, not twice.
        content = io.BytesIO()
        size = 0
        while True:
            end = self._next_line(deadline)
            if end is not None:
                return Answer(content.getvalue(), end)
            if self._chunk_left:
                chunk = self._chunk_left
                _grow(content, size + chunk)
                with content.getbuffer() as whole:
                    self._take_chunk(whole[size:size + chunk], deadline)
                size += chunk

    def _next_chunk(self, deadline: _Deadline) -> Union[bytes, _End]:
        """The next chunk of a stream's answer as one bytes object, or its end."""
        while not self._chunk_left:
            end = self._next_line(deadline)
            if end is not None:
                return _End(end)
        size = self._chunk_left
        if len(self._buffer) >= size:
            self._unsure = True
            with memoryview(self._buffer) as buffered:
                chunk = bytes(buffered[:size])
            del self._buffer[:size]
            self._chunk_left = 0
            self._unsure = False
            return chunk
        holder = io.BytesIO()
        _grow(holder, size)
        with holder.getbuffer() as view:
            self._take_chunk(view, deadline)
        return holder.getvalue()

    def _drop_rest(self, deadline: _Deadline) -> None:
        """Reads and drops the rest of an answer that an earlier call left."""
        while self._owed:
            if not self._chunk_left:
                self._next_line(deadline)
                continue
            self._unsure = True
            dropped = min(len(self._buffer), self._chunk_left)
            del self._buffer[:dropped]
            self._chunk_left -= dropped
            self._unsure = False
            if len(self._scratch) < _SCRATCH_SIZE:
                self._scratch = bytearray(_SCRATCH_SIZE)
            while self._chunk_left:
                with memoryview(self._scratch) as scratch:
                    self._read_into(scratch[:self._chunk_left], deadline)

    def _next_line(self, deadline: _Deadline) -> Optional[bytes]:
        """Reads a header or end line. A header notes its chunk's size and
        gives None; the end line ends the answer and is given back."""
        while (newline := self._buffer.find(b"\n")) < 0:
            if len(self._buffer) > _LONGEST_LINE:
                raise self._not_framed(bytes(self._buffer[:40]))
            self._fill(deadline)
        self._unsure = True
        line = bytes(self._buffer[:newline])
        del self._buffer[:newline + 1]
        if line[:1] == b"#":
            if not line[1:].isdigit() or newline > 21:
                raise self._not_framed(line)
            self._chunk_left = int(line[1:])
            self._unsure = False
            return None
        self._owed = False
        self._unsure = False
        return line

    def _take_chunk(self, view: memoryview, deadline: _Deadline) -> None:
        """Fills the view with the current chunk's next bytes."""
        taken = min(len(self._buffer), len(view))
        if taken:
            self._unsure = True
            with memoryview(self._buffer) as buffered:
                view[:taken] = buffered[:taken]
            del self._buffer[:taken]
            self._chunk_left -= taken
            self._unsure = False
        if taken < len(view):
            self._read_into(view[taken:], deadline)

    def _read_into(self, view: memoryview, deadline: _Deadline) -> None:
        """Reads exactly len(view) bytes of the current chunk from the pipe into the view."""
        filled = 0
        while filled < len(view):
            self._wait(self._readable, deadline)
            count = self._read_chunk_bytes(view[filled:])
            if count == 0:
                raise self._died()
            filled += max(count, 0)

    def _fill(self, deadline: _Deadline) -> None:
        """Adds what the server has written to the buffer."""
        self._wait(self._readable, deadline)
        if self._read_into_buffer() == 0:
            raise self._died()

    # A read and the note of its count. A signal handler's exception raised
    # between the two would lose the count, and then the session would have
    # to close; a big read takes long enough for that to happen. So for big
    # reads the main thread (the only one where handlers run) holds its
    # signals back from before the read until the count is noted; a signal
    # that another thread takes can still strike there.

    def _read_chunk_bytes(self, view: memoryview) -> int:
        """Reads into the view what the pipe has; the count, 0 at its end, -1 if nothing yet."""
        held = _signals.save(self._signal_mask) if len(view) >= _HELD_READ else False
        try:
            if held:
                _signals.block_all()
            self._unsure = True
            try:
                count = os.readv(self._stdout, [view])
            except BlockingIOError:
                count = -1
            else:
                self._chunk_left -= count
            self._unsure = False
            return count
        finally:
            if held:
                _signals.restore(self._signal_mask)

    def _read_into_buffer(self) -> int:
        """Adds to the buffer what the pipe has; the count, 0 at its end, -1 if nothing yet."""
        self._unsure = True
        try:
            data = os.read(self._stdout, _LINE_READ)
        except BlockingIOError:
            self._unsure = False
            return -1
        self._buffer += data
        self._unsure = False
        return len(data)

    def _wait(self, pipe: select.poll, deadline: _Deadline) -> None:
        """Waits until the pipe is ready; at the deadline, stops the server."""
        while not pipe.poll(deadline.poll_ms()):
            if deadline.passed():
                self._shut(f"no whole answer to {self._asked!r} within {deadline.seconds:g} s")
                raise AnswerTimeout(
                    f"textpeek gave no whole answer to {self._asked!r} within {deadline.seconds:g} s;"
                    f" the server was killed and the session closed"
                )

    # Failures and the end of the server.

    def _died(self, pipe: str = "output") -> ServerDiedError:
        if self._closed is not None:
            return ServerDiedError(f"this session is closed: {self._closed}")
        try:
            status: Optional[int] = self._process.wait(1.0)
        except subprocess.TimeoutExpired:
            status = None
        if status is None:
            reason = f"the textpeek server closed its {pipe} in the middle of an answer"
        elif status < 0:
            reason = f"the textpeek server has ended (killed by {_signal_name(-status)})"
        else:
            reason = f"the textpeek server has ended (exit status {status})"
        self._shut(reason)
        return ServerDiedError(reason)

    def _not_framed(self, line: bytes) -> ServerDiedError:
        reason = f"the server wrote {line!r}, which is not part of a framed answer (is it textpeek --framed?)"
        self._shut(reason)
        return ServerDiedError(f"{reason}; the session is closed")

    def _end_politely(self) -> None:
        """Sends q, closes both pipes and gives the server CLOSE_GRACE seconds to end."""
        try:
            os.write(self._stdin, b"q\n")
        except OSError:
            pass  # a pipe that is full or gone: the server is busy or has ended
        # Closing its output too ends a server that is still writing an answer.
        self._close_pipes()
        try:
            self._process.wait(CLOSE_GRACE)
        except subprocess.TimeoutExpired:
            pass

    def _shut(self, reason: str) -> None:
        """Closes the session: kills the server and waits for it. Never raises."""
        if self._closed is None:
            self._closed = reason
        _open_sessions.discard(self)
        if self._process.returncode is None and os.getpid() == self._owner:
            try:
                self._process.kill()
                self._process.wait(_REAP_WAIT)
            except (OSError, subprocess.TimeoutExpired):
                pass

    def _close_pipes(self) -> None:
        for pipe in (self._process.stdin, self._process.stdout):
            if pipe is not None:
                try:
                    pipe.close()
                except OSError:
                    pass


@dataclass(frozen=True)
class _End:
    line: bytes


class AnswerStream:
    """One answer, chunk by chunk: iterate it for the content's chunks
    (``bytes``, each as the server framed it, in order).

    After the last chunk, ``end`` and ``ok`` hold the end line as
    :class:`Answer`'s do; they stay ``None`` and False for a stream that was
    closed or left early, whose rest the session drops at the start of its
    next call. Leaving the loop early is allowed, and the stream is a
    context manager too; until it ends, it holds its session.
    """

    def __init__(self, session: Session, deadline: _Deadline) -> None:
        self.end: Optional[bytes] = None
        self._session = session
        self._deadline = deadline
        self._claim = _Claim(leavable=True)
        self._done = False
        self._command = b""

    @property
    def ok(self) -> bool:
        """True when the answer ended with ``done``."""
        return self.end == b"done"

    def _begin(self, line: bytes) -> None:
        self._command = line[:-1]
        session = self._session
        try:
            session._begin(self._claim, line, self._deadline)
        except BaseException:
            self._done = True
            session._after_failure(self._claim)
            session._end_turn(self._claim)
            raise
        self._claim.active = False
        self._deadline.pause()

    def __iter__(self) -> Iterator[bytes]:
        return self

    def __next__(self) -> bytes:
        if self._done or self._claim.left:
            self._done = True
            raise StopIteration
        session = self._session
        self._claim.active = True
        self._deadline.resume()
        try:
            piece = session._next_chunk(self._deadline)
        except BaseException:
            self._done = True
            session._after_failure(self._claim)
            session._end_turn(self._claim)
            raise
        finally:
            self._claim.active = False
            self._deadline.pause()
        if isinstance(piece, _End):
            self.end = piece.line
            self.close()
            raise StopIteration
        return piece

    def close(self) -> None:
        """Ends the stream here; the session drops its rest before its next call."""
        self._done = True
        self._session._end_turn(self._claim)

    def __enter__(self) -> AnswerStream:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_session", None) is not None:
            self.close()

    def __repr__(self) -> str:
        state = "open" if not self._done else f"ended with {self.end!r}" if self.end is not None else "left"
        return f"<textpeek.AnswerStream of {self._command!r}, {state}>"


class _SignalHold:
    """Blocks and restores the main thread's signals through libc, which
    writes the mask to restore into a buffer of the caller's before it
    returns, so no handler can run between the change and its note."""

    def __init__(self) -> None:
        self._main = threading.main_thread().ident
        self._sigmask: Optional[Callable[..., int]] = None
        self._everything = _SigSet()
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            sigmask, fill = libc.pthread_sigmask, libc.sigfillset
        except (OSError, AttributeError):
            return
        sigmask.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
        fill.argtypes = [ctypes.c_void_p]
        if fill(ctypes.byref(self._everything)) == 0:
            self._sigmask = sigmask

    def save(self, mask: "ctypes.Array[ctypes.c_ubyte]") -> bool:
        """Notes the current mask into ``mask``; False off the main thread,
        where no handler runs, or where libc's call is missing."""
        if self._sigmask is None or threading.get_ident() != self._main:
            return False
        return self._sigmask(signal.SIG_BLOCK, None, ctypes.byref(mask)) == 0

    def block_all(self) -> None:
        assert self._sigmask is not None
        self._sigmask(signal.SIG_BLOCK, ctypes.byref(self._everything), None)

    def restore(self, mask: "ctypes.Array[ctypes.c_ubyte]") -> None:
        assert self._sigmask is not None
        self._sigmask(signal.SIG_SETMASK, ctypes.byref(mask), None)


# glibc's sigset_t: 1024 bits.
_SigSet = ctypes.c_ubyte * 128
_signals = _SignalHold()
# Reads this big or bigger hold signals back while they last.
_HELD_READ = 1 << 16


def _grow(buffer: io.BytesIO, size: int) -> None:
    """Makes the buffer ``size`` bytes long; the new bytes are zero."""
    buffer.seek(size - 1)
    buffer.write(b"\0")


def _checked_timeout(timeout: Optional[float]) -> Optional[float]:
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"a timeout is a number of seconds, not {type(timeout).__name__}")
    if math.isnan(timeout) or timeout < 0:
        raise ValueError(f"a timeout must be 0 seconds or more, not {timeout}")
    return float(timeout)


def _signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"
