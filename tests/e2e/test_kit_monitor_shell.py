"""The sysop's shell and commands from the node monitor. The door of a remote
caller has no terminal of its own, so Alt-J runs the sysop's own shell in the
monitor's terminal; afterwards neither screen has scrolled. Alt-F1 runs the
sysop's command, which here writes junk straight onto the caller's
connection, and afterwards the caller's screen is the door's again."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from test_monitor_session import Monitor  # noqa: E402

ALT_J, ALT_F1 = b"\x1bj", b"\x1b[1;3P"
CONFIG_FKEY1 = 1491 + 61  # the Alt-F1 command in CONFIG.RA, a 60-character string


def set_alt_f1(bbs_dir, command):
    path = os.path.join(bbs_dir, "CONFIG.RA")
    with open(path, "r+b") as f:
        config = bytearray(f.read())
        data = command.encode("cp437")
        config[CONFIG_FKEY1] = len(data)
        config[CONFIG_FKEY1 + 1:CONFIG_FKEY1 + 1 + len(data)] = data
        f.seek(0)
        f.write(config)


class MonitorShell(unittest.TestCase):
    def test_shell_not_available_and_command_screen_painted_again(self):
        with tempfile.TemporaryDirectory() as root:
            monitor_dir = os.path.join(root, "monitor")
            os.mkdir(monitor_dir, 0o700)
            # The sysop's shell: it leaves a mark, reads a line from the
            # monitor's terminal, and exits.
            marker = os.path.join(root, "shell-ran")
            shell = os.path.join(root, "shell.sh")
            with open(shell, "w") as f:
                f.write("#!/bin/sh\ntty > %s\nread line\necho \"$line\" >> %s\n" % (marker, marker))
            os.chmod(shell, 0o755)
            env = dict(os.environ, BELVANO_MONITOR_DIR=monitor_dir, TERM="xterm", SHELL=shell)
            bbs_dir = bbs.make_bbs(os.path.join(root, "bbs"), "--remote", "38400",
                                   "--name", "Shell Less")
            # Junk on the caller's connection: the link's descriptor is in DOORLINK.
            set_alt_f1(bbs_dir, "printf 'JUNK\\033[2J' >&${DOORLINK#socket:}")
            saved = os.environ.get("BELVANO_MONITOR_DIR")
            os.environ["BELVANO_MONITOR_DIR"] = monitor_dir
            door_dir = bbs.door_dir(os.path.join(root, "door"))
            try:
                door = bbs.Door(door_dir, bbs_dir, ["-D"])
            finally:
                if saved is None:
                    del os.environ["BELVANO_MONITOR_DIR"]
                else:
                    os.environ["BELVANO_MONITOR_DIR"] = saved
            monitor = None
            try:
                door.wait_for(b"SKiP THiS!")
                door.quiet(0.4)
                board = bbs.screen(door.data())
                monitor = Monitor(1, env, door_dir)
                monitor.wait_rows(lambda r: r[:25] == board, "the board")

                # 1. Alt-J: the shell in the monitor's terminal, the caller
                # waiting; then both screens are the board, unscrolled.
                mark = door.mark()
                monitor.send(ALT_J)
                deadline = time.time() + 20
                while not os.path.exists(marker) and time.time() < deadline:
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(marker), "the shell did not run")
                monitor.send(b"typed in the shell\r")
                monitor.wait_rows(lambda r: r[:25] == board, "the board after the shell")
                door.wait_for(b"SKiP THiS!", mark)
                door.quiet(0.4)
                self.assertEqual(bbs.screen(door.data()), board)
                with open(marker) as f:
                    shown = f.read()
                self.assertTrue(shown.startswith("/dev/pts/"), shown)  # the monitor's terminal
                self.assertIn("typed in the shell", shown)
                self.assertIsNone(door.proc.poll(), "Alt-J ended the call")

                # 2. Alt-F1: the command's junk is painted over.
                mark = door.mark()
                monitor.send(ALT_F1)
                door.wait_for(b"JUNK", mark)
                door.wait_for(b"SKiP THiS!", mark)  # the menu row, painted again
                door.quiet(0.4)
                self.assertEqual(bbs.screen(door.data()), board)

                door.send(bbs.ENTER)  # "SKiP THiS!" is under the bar
                self.assertEqual(door.wait_exit(), 0)
            finally:
                if monitor:
                    monitor.close()
                door.close()


if __name__ == "__main__":
    unittest.main()
