"""Screens that come back after the sysop's status line, shell and commands,
on a door watched through the node monitor: the caller's screen (rebuilt by
pyte from what the caller received) and the monitor's (the tool in a pty,
rebuilt by pyte) are compared cell by cell before and after. F1 then F10
gives rows 24-25 back to the board; Alt-J with the status line on leaves
the caller's screen as it was; a second monitor during the shell is told
the node is busy; a caller who hangs up during the shell ends the call
when the shell returns."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from test_monitor_session import MonitorFixture  # noqa: E402

F1, F10, ALT_J = b"\x1bOP", b"\x1b[21~", b"\x1bj"


class StatusScreens(MonitorFixture):
    caller_name = "Stan Screen"

    def setUp(self):
        super().setUp()
        # The sysop's shell: it says it runs, and waits for a line.
        self.marker = os.path.join(self.tmp.name, "shell-ran")
        shell = os.path.join(self.tmp.name, "shell.sh")
        with open(shell, "w") as f:
            f.write("#!/bin/sh\ntouch %s\nread line\n" % self.marker)
        os.chmod(shell, 0o755)
        self.env["SHELL"] = shell

    def caller(self):
        self.door.quiet(0.3)
        return bbs.screen(self.door.data())

    def run_shell(self, monitor):
        monitor.send(ALT_J)
        deadline = time.time() + 20
        while not os.path.exists(self.marker) and time.time() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.marker), "the shell did not run")
        os.unlink(self.marker)

    def test_status_line_shell_and_screens(self):
        self.door.wait_for(bbs.ANSI_MENU_READY)
        board = self.caller()
        self.assertTrue(board[23].strip() or board[24].strip(), "the board has nothing on rows 24-25")
        m = self.attach()
        m.wait_rows(lambda r: r[:25] == board, "the board")

        # 1. F1 covers rows 24-25 on the monitor only; F10 gives them back.
        m.send(F1)
        m.wait_rows(lambda r: r[23].startswith("Stan Screen of"), "status page 1")
        m.send(F10)
        rows = m.wait_rows(lambda r: not r[23].startswith("Stan Screen of"), "the status line off")
        time.sleep(0.3)
        self.assertEqual(m.rows()[:25], board)
        self.assertEqual(self.caller(), board)

        # 2. With the status line on, Alt-J: a second monitor meanwhile is
        # told the node is busy; afterwards the caller's screen is the
        # board's, rows 24-25 too, and the monitor's is the board's under
        # the status line, then all of it once the line is off.
        m.send(F1)
        m.wait_rows(lambda r: r[23].startswith("Stan Screen of"), "status page 1")
        mark = self.door.mark()
        self.run_shell(m)
        second = self.attach()
        self.assertEqual(second.wait_exit(), 1)
        self.assertIn("another monitor is attached to node 1", second.text())
        m.send(b"done\r")
        self.door.wait_for(b"SKiP THiS!", mark)
        rows = m.wait_rows(lambda r: r[:23] == board[:23] and r[23].startswith("Stan Screen of"),
                           "the board after the shell")
        self.assertEqual(self.caller(), board)
        m.send(F10)
        m.wait_rows(lambda r: r[:25] == board, "the board with the status line off")
        self.assertEqual(self.caller(), board)
        self.assertIsNone(self.door.proc.poll())

    def test_hang_up_during_the_shell(self):
        self.door.wait_for(bbs.ANSI_MENU_READY)
        m = self.attach()
        m.wait_rows(lambda r: any("SKiP THiS!" in row for row in r), "the board")
        self.run_shell(m)
        self.door.caller.close()  # the caller hangs up while the sysop is away
        time.sleep(0.5)
        self.assertIsNone(self.door.proc.poll(), "the door did not wait for the shell")
        m.send(b"done\r")
        self.assertEqual(self.door.wait_exit(), 0)
        self.assertEqual(m.wait_exit(), 0)
        self.assertIn("The door on node 1 has ended.", m.text())


if __name__ == "__main__":
    unittest.main()
