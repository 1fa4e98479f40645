"""The sysop's keys on a local call, typed into the door running in a tmux
pane as a sysop would: F-keys change the status-line page, Alt-N and Alt-S
change what page 1 shows, Alt-J runs the shell and comes back, Alt-L locks
the caller out and ends the door with the record changed."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import bbs

BIN = bbs.BIN
SESSION = "belvano-kit-%d" % os.getpid()


def short_string(buf, off, cap, text):
    data = text.encode("cp437")[:cap]
    buf[off] = len(data)
    buf[off + 1:off + 1 + len(data)] = data


def make_bbs(bbs):
    """A single-node system with a local caller of security 100, 45 minutes."""
    config = bytearray(6331)
    struct.pack_into("<H", config, 0, 0x0250)
    short_string(config, 1056, 60, bbs)
    short_string(config, 1410, 60, os.path.join(bbs, "ra.log"))
    config[1524], config[1525], config[1528], config[1529] = 15, 1, 14, 4
    with open(os.path.join(bbs, "CONFIG.RA"), "wb") as f:
        f.write(config)
    with open(os.path.join(bbs, "MODEM.RA"), "wb") as f:
        f.write(bytes(1287))
    record = bytearray(2363)
    short_string(record, 241, 35, "John Doe")
    short_string(record, 277, 25, "Springfield")
    struct.pack_into("<H", record, 691, 100)
    struct.pack_into("<H", record, 1293, 45)
    record[675] = 8  # ANSI
    record[2263] = 1
    with open(os.path.join(bbs, "EXITINFO.BBS"), "wb") as f:
        f.write(record)
    with open(os.path.join(bbs, "DORINFO1.DEF"), "wb") as f:
        f.write(b"BBS\r\nSYS\r\nOP\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nJOHN\r\nDOE\r\n")


def tmux(*args):
    return subprocess.run(["tmux"] + list(args), capture_output=True, text=True, check=False)


def screen():
    return tmux("capture-pane", "-t", SESSION, "-p").stdout.split("\n")


def wait_for(check, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        lines = screen()
        if check(lines):
            return lines
        time.sleep(0.1)
    return screen()


def settled(timeout=10.0):
    """The screen once it has not changed for half a second."""
    end = time.time() + timeout
    last, since = screen(), time.time()
    while time.time() < end:
        time.sleep(0.1)
        now = screen()
        if now != last:
            last, since = now, time.time()
        elif time.time() - since >= 0.5:
            break
    return last


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class SysopKeys(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="belvano-kit-")
        self.bbs = os.path.join(self.tmp, "bbs")
        door = os.path.join(self.tmp, "door")
        os.makedirs(self.bbs)
        os.makedirs(door)
        make_bbs(self.bbs)
        # The door and its screen file, so that its own files land here.
        shutil.copy(BIN, door)
        shutil.copy(os.path.join(os.path.dirname(BIN), "belvano.ans"), door)
        self.marker = os.path.join(self.tmp, "shell-ran")
        shell = os.path.join(self.tmp, "shell.sh")
        with open(shell, "w") as f:
            f.write("#!/bin/sh\ntouch %s\n" % self.marker)
        os.chmod(shell, 0o755)
        self.status = os.path.join(self.tmp, "status")
        command = "cd %s && RA=%s SHELL=%s %s; echo $? > %s; sleep 60" % (
            self.bbs, self.bbs, shell, os.path.join(door, "belvano"), self.status)
        tmux("kill-session", "-t", SESSION)
        tmux("new-session", "-d", "-s", SESSION, "-x", "80", "-y", "25", command)

    def tearDown(self):
        tmux("kill-session", "-t", SESSION)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def keys(self, *keys):
        tmux("send-keys", "-t", SESSION, *keys)

    def test_keys(self):
        # The board is up once its menu line shows.
        lines = wait_for(lambda s: any("eNTeR" in line for line in s))
        self.assertTrue(any("eNTeR" in line for line in lines), "\n".join(lines))

        # F1 then F10: the status line goes, and the board's own rows 24-25
        # (the frame's foot) come back as they were.
        board = settled()[:25]
        self.keys("F1")
        wait_for(lambda s: s[23].startswith("John Doe of Springfield"))
        self.keys("F10")
        lines = wait_for(lambda s: s[:25] == board)
        self.assertEqual(lines[:25], board)

        self.keys("F2")
        lines = wait_for(lambda s: s[23].startswith("Data #:"))
        self.assertTrue(lines[23].startswith("Data #:"), lines[23])
        self.assertTrue(lines[24].startswith("Voice#:"), lines[24])

        self.keys("F1")
        lines = wait_for(lambda s: s[24].startswith("Security: 100"))
        self.assertTrue(lines[23].startswith("John Doe of Springfield"), lines[23])
        self.assertEqual(lines[24][22:30], "45 mins ")

        self.keys("M-n")
        lines = wait_for(lambda s: "[SN]" in s[24])
        self.assertIn("[ANSI] [SN]", lines[24])

        self.keys("M-s")
        wait_for(lambda s: s[24].startswith("New security level:"))
        self.keys("2", "0", "Enter")
        lines = wait_for(lambda s: s[24].startswith("Security: 20 "))
        self.assertTrue(lines[24].startswith("Security: 20 "), lines[24])

        self.keys("M-j")
        end = time.time() + 10
        while not os.path.exists(self.marker) and time.time() < end:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(self.marker), "the shell did not run")
        # Back in the door: its screen and the status line are drawn again.
        lines = wait_for(lambda s: s[24].startswith("Security: 20 ") and s[:23] == board[:23])
        self.assertTrue(lines[24].startswith("Security: 20 "), "\n".join(lines))
        self.assertEqual(lines[:23], board[:23])

        self.keys("M-l")
        end = time.time() + 10
        while not os.path.exists(self.status) and time.time() < end:
            time.sleep(0.1)
        with open(self.status) as f:
            self.assertEqual(f.read().strip(), "0")
        with open(os.path.join(self.bbs, "EXITINFO.BBS"), "rb") as f:
            record = f.read()
        self.assertEqual(struct.unpack_from("<H", record, 691)[0], 0)     # security
        self.assertEqual(struct.unpack_from("<H", record, 1293)[0], 0)    # time left
        self.assertEqual(struct.unpack_from("<h", record, 721)[0], 45)    # time used
        self.assertEqual(record[1972], 1)                                  # SN mark
        self.assertEqual(record[2263], 1)                                  # page showing
        log = open(os.path.join(self.bbs, "RA.LOG"), "rb").read()
        self.assertIn(b"RA01 User disconnected after lockout message.\r\n", log)


if __name__ == "__main__":
    unittest.main()
