"""Timeouts, and no server outliving its client: close, garbage collection,
interpreter exit and a client killed with SIGKILL, each checked by process
id; the server started through another program (argv)."""

from __future__ import annotations

import gc
import os
import pathlib
import signal
import subprocess
import threading
import time
import unittest
from typing import Callable, List, Optional, Tuple

import textpeek
from server_under_test import BINARY, PYTHON, SCRIPT, FolderTest, child_environment, process_is_gone

# Into a pipe, the server reads /dev/zero for ever and writes nothing: its
# records are all cut at their first byte. An answer that never comes.
ENDLESS = "/dev/zero"


class TimeoutTest(FolderTest):
    def test_a_timeout_kills_the_server_and_closes_the_session(self) -> None:
        pid = self.session.pid
        started = time.monotonic()
        with self.assertRaises(textpeek.AnswerTimeout) as caught:
            self.session.ask(f"l {ENDLESS}", timeout=1)
        took = time.monotonic() - started
        self.assertGreaterEqual(took, 0.95)
        self.assertLess(took, 10)
        self.assertIsInstance(caught.exception, TimeoutError)
        self.assertIsInstance(caught.exception, textpeek.TextpeekError)
        self.assertIn("l /dev/zero", str(caught.exception))
        self.assertTrue(process_is_gone(pid, seconds=0))  # killed and waited for already
        self.assertTrue(self.session.closed)
        with self.assertRaisesRegex(textpeek.ServerDiedError, "session is closed"):
            self.session.show("build.sh")

    def test_every_call_takes_a_timeout_and_the_session_has_a_default(self) -> None:
        # A "server" that takes commands and never answers: the timeout must
        # not depend on the server doing anything.
        calls: List[Tuple[str, Optional[float], Callable[[textpeek.Session], object]]] = [
            ("ask", None, lambda s: s.ask("l build.sh", timeout=0.2)),
            ("show", None, lambda s: s.show("build.sh", timeout=0.2)),
            ("range", None, lambda s: s.range(1, 2, "build.sh", timeout=0.2)),
            ("find", None, lambda s: s.find("for", "build.sh", timeout=0.2)),
            ("section", None, lambda s: s.section("for", "EOF", "build.sh", timeout=0.2)),
            ("listing", None, lambda s: s.listing("", timeout=0.2)),
            ("stream", None, lambda s: list(s.stream("l build.sh", timeout=0.2))),
            ("the session's default", 0.2, lambda s: s.show("build.sh")),
        ]
        for name, default, call in calls:
            with self.subTest(name):
                silent = textpeek.Session(argv=["sleep", "600"], timeout=default)
                with self.assertRaises(textpeek.AnswerTimeout):
                    call(silent)
                self.assertTrue(process_is_gone(silent.pid, seconds=0))
                self.assertTrue(silent.closed)

    def test_a_call_of_its_own_overrides_the_default(self) -> None:
        session = self.start(timeout=0.2)
        self.assertEqual(session.show("build.sh", timeout=30).content, SCRIPT)
        with self.assertRaises(textpeek.AnswerTimeout):
            session.show(ENDLESS)

    def test_a_stream_counts_only_the_time_it_waits_for_the_server(self) -> None:
        with self.session.stream("l numbered.txt", timeout=0.5) as chunks:
            for _ in chunks:
                time.sleep(0.3)  # the consumer's own time
        self.assertTrue(chunks.ok)
        with self.assertRaises(textpeek.AnswerTimeout):
            for _ in self.session.stream(f"l {ENDLESS}", timeout=0.3):
                pass

    def test_waiting_for_another_threads_stream_times_out_without_harm(self) -> None:
        holding = self.session.stream("l numbered.txt")
        failures: List[BaseException] = []

        def ask_meanwhile() -> None:
            try:
                self.session.show("build.sh", timeout=0.3)
            except BaseException as error:  # noqa: B902 - reported to the test
                failures.append(error)

        other = threading.Thread(target=ask_meanwhile)
        other.start()
        other.join(10)
        self.assertEqual(len(failures), 1)
        self.assertIsInstance(failures[0], textpeek.AnswerTimeout)
        self.assertIn("nothing was sent", str(failures[0]))
        self.assertFalse(self.session.closed)
        holding.close()
        self.assert_in_step(self.session)

    def test_bad_timeouts_are_refused(self) -> None:
        with self.assertRaises(ValueError):
            self.session.show("build.sh", timeout=-1)
        with self.assertRaises(ValueError):
            self.session.show("build.sh", timeout=float("nan"))
        with self.assertRaises(TypeError):
            self.session.show("build.sh", timeout="1")  # type: ignore[arg-type]
        with self.assertRaises(TypeError):
            textpeek.Session(BINARY, timeout=True)
        self.assert_in_step(self.session)


class CloseTest(FolderTest):
    def test_close_does_not_hang_on_a_busy_server(self) -> None:
        pid = self.session.pid
        chunks = self.session.stream(f"l {ENDLESS}")
        started = time.monotonic()
        self.session.close()
        self.assertLess(time.monotonic() - started, textpeek.CLOSE_GRACE + 5)
        self.assertTrue(process_is_gone(pid, seconds=0))
        self.assertEqual(list(chunks), [])
        self.assertIsNone(chunks.end)

    def test_close_from_another_thread_ends_a_waiting_call(self) -> None:
        pid = self.session.pid
        failures: List[BaseException] = []

        def wait_for_ever() -> None:
            try:
                self.session.show(ENDLESS)
            except BaseException as error:  # noqa: B902 - reported to the test
                failures.append(error)

        waiting = threading.Thread(target=wait_for_ever)
        waiting.start()
        time.sleep(0.3)
        self.session.close()
        waiting.join(10)
        self.assertFalse(waiting.is_alive())
        self.assertEqual(len(failures), 1)
        self.assertIsInstance(failures[0], textpeek.ServerDiedError)
        self.assertIn("session is closed", str(failures[0]))
        self.assertTrue(process_is_gone(pid))

    def test_a_garbage_collected_session_kills_its_server(self) -> None:
        for busy in (False, True):
            with self.subTest(busy=busy):
                session = textpeek.Session(BINARY, cwd=self.dir)
                pid = session.pid
                chunks = session.stream(f"l {ENDLESS}") if busy else None
                del session, chunks
                gc.collect()
                self.assertTrue(process_is_gone(pid, seconds=0))

    def test_a_child_made_by_fork_leaves_the_session_to_its_parent(self) -> None:
        child = os.fork()
        if child == 0:  # pragma: no cover - the child's verdict is its exit status
            status = 1
            try:
                self.session.show("build.sh")
            except textpeek.ServerDiedError as error:
                status = 0 if "fork" in str(error) else 2
            finally:
                self.session.__del__()  # what garbage collection does
                os._exit(status)
        _, status = os.waitpid(child, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        self.assertTrue(process_is_gone(child, seconds=0))
        self.assert_in_step(self.session)


# A client that asks for an endless answer from a session it never closes.
# With "thread" and "thread-forever", the session is started from another
# thread, so the guard the kernel gives the main thread's servers is not set.
CHILD = """
import sys, threading, textpeek
where = sys.argv[1]
def ask():
    session = textpeek.Session(sys.argv[2])
    print(session.pid, flush=True)
    session.ask("l /dev/zero")
if where == "thread":
    threading.Thread(target=ask, daemon=True).start()
    threading.Event().wait(1.0)  # then the interpreter exits, the session open
elif where == "thread-forever":
    threading.Thread(target=ask, daemon=True).start()
    threading.Event().wait()  # until it is killed
else:
    ask()
"""


class NoServerOutlivesItsClientTest(unittest.TestCase):
    def run_child(self, where: str) -> Tuple["subprocess.Popen[bytes]", int]:
        # Its standard error is dropped: the daemon thread's call, whose server
        # is killed at exit, says so on its way out.
        child = subprocess.Popen([PYTHON, "-c", CHILD, where, BINARY], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=child_environment())
        assert child.stdout is not None
        self.addCleanup(child.stdout.close)
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        printed = child.stdout.readline()
        self.assertTrue(printed, "the child did not start a session")
        pid = int(printed)
        self.assertIn(b"textpeek", pathlib.Path(f"/proc/{pid}/cmdline").read_bytes())
        self.addCleanup(self.kill_quietly, pid)
        return child, pid

    @staticmethod
    def kill_quietly(pid: int) -> None:
        if not process_is_gone(pid, seconds=0):
            os.kill(pid, signal.SIGKILL)

    def test_a_client_killed_with_sigkill_leaves_no_server(self) -> None:
        # From the main thread the kernel's guard kills the server; from
        # another, nothing of the client runs after SIGKILL, and the server
        # ends by itself, as its reader is gone.
        for where in ("main", "thread-forever"):
            with self.subTest(where=where):
                child, pid = self.run_child(where)
                time.sleep(0.3)  # the server is reading /dev/zero
                child.kill()
                child.wait(10)
                self.assertTrue(process_is_gone(pid), "the server outlived its client")

    def test_a_session_left_open_at_exit_kills_its_server(self) -> None:
        child, pid = self.run_child("thread")
        self.assertEqual(child.wait(20), 0)
        self.assertTrue(process_is_gone(pid), "the server outlived its client")


class ArgvTest(FolderTest):
    def test_argv_starts_the_server_through_a_wrapper(self) -> None:
        wrapped = textpeek.Session(argv=["env", BINARY, "--framed"], cwd=self.dir)
        self.addCleanup(wrapped.close)
        self.assert_in_step(wrapped)
        self.assertEqual(os.readlink(f"/proc/{wrapped.pid}/exe"), os.path.realpath(BINARY))

    def test_a_server_that_is_not_framed_is_said_so(self) -> None:
        unframed = textpeek.Session(argv=[BINARY], cwd=self.dir)
        self.addCleanup(unframed.close)
        with self.assertRaisesRegex(textpeek.ServerDiedError, "not part of a framed answer"):
            unframed.show("build.sh")  # its first line is "#!/bin/sh"
        self.assertTrue(unframed.closed)

    def test_an_empty_argv_is_refused(self) -> None:
        with self.assertRaises(ValueError):
            textpeek.Session(argv=[])


if __name__ == "__main__":
    unittest.main()
