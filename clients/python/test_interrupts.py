"""An exception in the middle of an answer, from a signal handler or Ctrl-C,
leaves the session in step, or closed when it struck where the position in
the answer could not be noted; never out of step."""

from __future__ import annotations

import contextlib
import os
import random
import signal
import threading
import time
import unittest
from types import FrameType
from typing import Any, Callable, Dict, Iterator, List, Optional
from unittest import mock

import textpeek
from server_under_test import FolderTest, numbered_line, process_is_gone


class Interrupted(Exception):
    """What the tests' signal handlers raise."""


class InterruptTest(FolderTest):
    @classmethod
    def wants_large_file(cls) -> bool:
        return True

    def handle(self, signum: int, handler: Callable[[int, Optional[FrameType]], Any]) -> None:
        previous = signal.signal(signum, handler)
        self.addCleanup(signal.signal, signum, previous)

    @contextlib.contextmanager
    def half_written_fifo(self, name: str) -> Iterator[str]:
        """A FIFO whose answer has begun and waits for the rest; once the
        caller is done, the rest is written and the FIFO ends."""
        os.mkfifo(self.dir / name)
        writer = os.open(self.dir / name, os.O_RDWR)  # so the server finds a writer
        os.write(writer, b"the first part\n")
        try:
            yield name
        finally:
            os.write(writer, b"the rest\n")
            os.close(writer)

    @contextlib.contextmanager
    def signalled_soon(self, signum: int, *pids: int) -> Iterator[None]:
        """Sends the signal to the processes a moment after the block starts,
        unless the block has ended by then."""
        def send() -> None:
            for pid in pids:
                os.kill(pid, signum)

        timer = threading.Timer(0.3, send)
        timer.start()
        try:
            yield
        finally:
            timer.cancel()
            timer.join()

    def test_an_exception_from_a_signal_handler_mid_answer(self) -> None:
        def raise_interrupted(signum: int, frame: Optional[FrameType]) -> None:
            raise Interrupted()

        def ask_again(signum: int, frame: Optional[FrameType]) -> None:
            self.session.show("build.sh")

        self.handle(signal.SIGINT, signal.default_int_handler)
        me = os.getpid()
        cases: Dict[str, Callable[[str], object]] = {
            "show": lambda fifo: self.session.show(fifo),
            "stream": lambda fifo: [chunk for chunk in self.session.stream(f"l {fifo}")],
            "find": lambda fifo: self.session.find("nowhere", fifo),
        }
        for name, call in cases.items():
            for signum, handler, expected in (
                (signal.SIGUSR1, raise_interrupted, Interrupted),
                (signal.SIGUSR2, ask_again, RuntimeError),  # the session is busy in this thread
            ):
                with self.subTest(call=name, signal=signal.Signals(signum).name):
                    self.handle(signum, handler)
                    with self.half_written_fifo(f"{name}-{signum}.fifo") as fifo:
                        with self.assertRaises(expected), self.signalled_soon(signum, me):
                            call(fifo)
                    self.assertFalse(self.session.closed)
                    self.assert_in_step(self.session)

    def test_ctrl_c_mid_answer(self) -> None:
        # A terminal sends SIGINT to the server too; it ignores it, and the
        # client, which gets KeyboardInterrupt, decides.
        self.handle(signal.SIGINT, signal.default_int_handler)
        with self.half_written_fifo("ctrl-c.fifo") as fifo:
            with self.assertRaises(KeyboardInterrupt), self.signalled_soon(signal.SIGINT, self.session.pid, os.getpid()):
                self.session.show(fifo)
        self.assertFalse(self.session.closed)
        self.assert_in_step(self.session)

    def test_interrupts_at_any_moment_never_leave_it_out_of_step(self) -> None:
        armed = [False]

        def alarm(signum: int, frame: Optional[FrameType]) -> None:
            if armed[0]:
                armed[0] = False
                raise Interrupted()

        self.handle(signal.SIGALRM, alarm)
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, ())
        started = time.monotonic()
        self.session.show("large.txt")
        lasts = time.monotonic() - started
        chances = random.Random(16)
        outcomes = {"interrupted": 0, "finished": 0, "in step": 0, "closed": 0}
        session = self.session
        for _ in range(40):
            try:
                try:
                    armed[0] = True
                    signal.setitimer(signal.ITIMER_REAL, chances.uniform(0.0001, lasts))
                    answer = session.show("large.txt")
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    armed[0] = False
                self.assertEqual(len(answer.content), len(self.large))
                outcomes["finished"] += 1
            except Interrupted:
                outcomes["interrupted"] += 1
            try:
                self.assertEqual(session.range(9, 9, "numbered.txt").content, numbered_line(9))
                outcomes["in step"] += 1
            except textpeek.ServerDiedError:
                outcomes["closed"] += 1
                self.assertTrue(process_is_gone(session.pid, seconds=0))
                session = self.start()
        self.assertEqual(signal.pthread_sigmask(signal.SIG_BLOCK, ()), mask, "signals left blocked")
        self.assertGreater(outcomes["interrupted"], 0, outcomes)
        self.assertGreater(outcomes["in step"], outcomes["closed"], outcomes)

    def test_an_interrupt_before_the_position_is_noted_closes_the_session(self) -> None:
        # A signal handler may raise right after a read or write returns and
        # before the client notes how many bytes it moved. Then the session
        # cannot know where it is in the answer, and must close.
        for name in ("read", "readv", "write"):
            with self.subTest(name):
                session = self.start()
                real: Callable[..., int] = getattr(os, name)

                def move_then_interrupt(*args: Any, real: Callable[..., int] = real) -> int:
                    real(*args)
                    raise KeyboardInterrupt

                with mock.patch.object(os, name, move_then_interrupt):
                    with self.assertRaises(KeyboardInterrupt):
                        session.show("large.txt")
                self.assertTrue(session.closed)
                self.assertTrue(process_is_gone(session.pid, seconds=0))
                with self.assertRaisesRegex(textpeek.ServerDiedError, "session is closed.*interrupted"):
                    session.show("build.sh")


class ThreadTest(FolderTest):
    @classmethod
    def wants_large_file(cls) -> bool:
        return True

    def test_eight_threads_share_one_session(self) -> None:
        whole = b"".join(numbered_line(n) for n in range(1, 5001))
        wrong: List[str] = []
        failures: List[BaseException] = []

        def work(seed: int) -> None:
            chances = random.Random(seed)
            try:
                for call in range(200):
                    number = chances.randint(1, 5000)
                    kind = call % 5
                    if kind == 0:
                        got: object = self.session.range(number, number, "numbered.txt")
                        expected: object = textpeek.Answer(numbered_line(number), b"done")
                    elif kind == 1:
                        got = self.session.find(b"line %d of" % number, "numbered.txt").content
                        expected = numbered_line(number)
                    elif kind == 2:
                        got = b"".join(self.session.stream("l numbered.txt"))
                        expected = whole
                    elif kind == 3:
                        got = self.session.show("missing.txt").end
                        expected = b"ERROR: FILE missing.txt NOT FOUND"
                    elif call % 100 == 4:
                        got = len(self.session.show("large.txt").content)
                        expected = len(self.large)
                    else:
                        got = self.session.range(number, number + 1, "numbered.txt").content
                        expected = numbered_line(number) + (numbered_line(number + 1) if number < 5000 else b"")
                    if got != expected:
                        wrong.append(f"thread {seed}, call {call}: {got!r:.80}")
            except BaseException as error:  # noqa: B902 - reported to the test
                failures.append(error)

        threads = [threading.Thread(target=work, args=(seed,)) for seed in range(8)]
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + 240
        for thread in threads:
            thread.join(max(0.0, deadline - time.monotonic()))
        self.assertFalse(any(thread.is_alive() for thread in threads), "threads hung")
        self.assertEqual(failures, [])
        self.assertEqual(wrong, [])
        self.assert_in_step(self.session)


if __name__ == "__main__":
    unittest.main()
