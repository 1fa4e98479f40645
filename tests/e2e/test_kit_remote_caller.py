"""The sysop's keys while a remote caller is connected: the door runs in a
tmux pane (the sysop's screen) and the caller comes in over telnet through
DOORLINK=listen:. F-keys change the status page on the sysop's screen only,
Alt-J runs the shell with the caller told to wait, Alt-L locks the caller
out and ends the call with the log line and errorlevel 0."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import bbs

SESSION = "belvano-remote-%d" % os.getpid()
IAC = 255


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def without_telnet(data):
    """The bytes the caller's screen gets: telnet commands taken out."""
    out, i = bytearray(), 0
    while i < len(data):
        if data[i] == IAC and i + 1 < len(data):
            if data[i + 1] == IAC:
                out.append(IAC)
                i += 2
            elif data[i + 1] in (251, 252, 253, 254):
                i += 3
            else:
                i += 2
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


def read_text(path):
    with open(path, encoding="cp437") as f:
        return f.read()


def tmux(*args):
    return subprocess.run(["tmux"] + list(args), check=True, capture_output=True,
                          text=True, timeout=10).stdout


class SysopKeysWithARemoteCaller(unittest.TestCase):
    def setUp(self):
        if not shutil.which("tmux"):
            self.skipTest("tmux is not installed")
        self.tmp = tempfile.mkdtemp(prefix="belvano-remote-")
        self.caller = None

    def tearDown(self):
        subprocess.run(["tmux", "kill-session", "-t", SESSION], capture_output=True)
        if self.caller:
            self.caller.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def sysop_rows(self):
        return tmux("capture-pane", "-t", SESSION, "-p").split("\n")

    def wait_sysop(self, text, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            screen = "\n".join(self.sysop_rows())
            if text in screen:
                return screen
            time.sleep(0.1)
        self.fail("the sysop's screen never showed %r:\n%s" % (text, "\n".join(self.sysop_rows())))

    def _read(self, seconds, until=None):
        """What reaches the caller within `seconds`, or until `until` has."""
        data = bytearray()
        end = time.time() + seconds
        while time.time() < end and (until is None or until not in without_telnet(bytes(data))):
            self.caller.settimeout(max(0.01, end - time.time()))
            try:
                chunk = self.caller.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
        return without_telnet(bytes(data))

    def read_caller(self, seconds):
        """What reaches the caller within `seconds`."""
        return self._read(seconds)

    def wait_caller(self, text, timeout=15):
        """Reads until `text` has reached the caller; what came until then."""
        seen = self._read(timeout, until=text)
        self.assertIn(text, seen)
        return seen

    def test_keys(self):
        bbs_dir = bbs.make_bbs(os.path.join(self.tmp, "bbs"), "--name", "Jane Doe",
                               "--remote", "38400", "--ansi")
        door = bbs.door_dir(os.path.join(self.tmp, "door"))
        shell = os.path.join(self.tmp, "shell.sh")
        ran = os.path.join(self.tmp, "shell-ran")
        with open(shell, "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\n" % ran)
        os.chmod(shell, 0o755)
        port = free_port()
        status = os.path.join(self.tmp, "status")
        # The door's clock runs ten times as fast: its pauses are not tested here.
        fast_clock = bbs.fast_clock_env(os.environ, 10, os.path.join(door, "belvano"))
        fast = " ".join("%s='%s'" % kv for kv in fast_clock.items())
        command = ("cd '%s' && RA='%s' DOORLINK=listen:127.0.0.1:%d SHELL='%s' %s "
                   "'%s/belvano' -D; echo $? > '%s'; sleep 30"
                   % (bbs_dir, bbs_dir, port, shell, fast, door, status))
        tmux("new-session", "-d", "-s", SESSION, "-x", "80", "-y", "25", command)
        end = time.time() + 15
        while True:
            try:
                self.caller = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.time() > end:
                    self.fail("the door never listened on port %d" % port)
                time.sleep(0.1)
        self.wait_caller(bbs.ANSI_MENU_READY, timeout=30)
        self.wait_sysop("SKiP THiS!")

        # Status pages: on the sysop's rows 24-25, nothing for the caller.
        tmux("send-keys", "-t", SESSION, "F2")
        self.wait_sysop("Data #:")
        tmux("send-keys", "-t", SESSION, "F1")
        self.wait_sysop("Jane Doe")
        rows = self.sysop_rows()
        self.assertIn("Security:", rows[24])
        self.assertEqual(self.read_caller(0.7), b"", "a status page reached the caller")

        # The sysop's shell: the caller is told to wait, and back.
        tmux("send-keys", "-t", SESSION, "M-j")
        told = self.wait_caller(b"Thanks for waiting.")
        self.assertIn(b"Please wait a moment..", told)
        self.assertTrue(os.path.exists(ran), "the shell did not run")
        self.wait_sysop("SKiP THiS!")
        # The door paints the caller's screen again after the shell: the
        # answers to a bar move there and back show that all of it arrived.
        self.caller.sendall(bbs.LEFT)
        self.wait_caller(b"SKiP THiS!\x1b[1;30m]\x1b[0m\x1b[44m")
        self.caller.sendall(bbs.RIGHT)
        self.wait_caller(bbs.ANSI_MENU_READY)

        # Lock-out: the call ends with errorlevel 0 and the log line.
        tmux("send-keys", "-t", SESSION, "M-l")
        end = time.time() + 15
        while not os.path.exists(status) or not read_text(status).strip():
            if time.time() > end:
                self.fail("the door did not end after Alt-L")
            time.sleep(0.1)
        self.assertEqual(read_text(status).strip(), "0")
        self.assertEqual(self.read_caller(1.0), b"", "the caller still got bytes after the hang-up")
        logs = [os.path.join(bbs_dir, n) for n in os.listdir(bbs_dir) if n.lower().endswith(".log")]
        text = "".join(read_text(p) for p in logs)
        self.assertIn("User disconnected after lockout message.", text)


if __name__ == "__main__":
    unittest.main()
