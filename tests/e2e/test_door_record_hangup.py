"""The caller's record on the real program: EXITINFO.BBS filled with a known
pattern, a remote caller who hangs up at the menu. The door ends within a
second with errorlevel 0 and writes the record back in place: only the
fields the door may change differ, and the bytes past the record stay."""

import os
import shutil
import socket
import struct
import tempfile
import time
import unittest

import bbs

RECORD = 2363
TAIL = b"tail of a longer file\r\n"
# Offsets the door may change in this visit, with their widths.
ALLOWED = {1307: 6,   # ExitTime, String[5]
           2263: 1,   # StatusPage: the page showing at exit
           1293: 2,   # TimeLeft, if a minute passed
           721: 2}    # TimeUsed, with it


def pattern_record():
    rec = bytearray((i * 7 + 3) & 0xFF for i in range(RECORD))
    struct.pack_into("<H", rec, 0, 38400)
    name = b"Jane Doe"
    rec[241] = len(name)
    rec[242:242 + len(name)] = name
    rec[675] |= 0x08          # ANSI
    rec[676] &= ~0x02 & 0xFF  # not AVATAR
    rec[1156] = 1             # the language make-bbs writes
    struct.pack_into("<H", rec, 1293, 30)
    rec[2263] = 0             # status line off
    rec[2276] = 0             # no RIP
    return bytes(rec)


class HangUpWritesTheRecordBack(unittest.TestCase):
    def test_hang_up_at_the_menu(self):
        tmp = tempfile.mkdtemp(prefix="belvano-record-")
        try:
            bbs_dir = bbs.make_bbs(os.path.join(tmp, "bbs"), "--name", "Jane Doe",
                                   "--remote", "38400", "--ansi")
            before = pattern_record() + TAIL
            path = os.path.join(bbs_dir, "EXITINFO.BBS")
            with open(path, "wb") as f:
                f.write(before)
            door = bbs.Door(bbs.door_dir(os.path.join(tmp, "door")), bbs_dir, ["-D"])
            door.wait_for(bbs.ANSI_MENU_READY)
            hung_up = time.time()
            door.caller.shutdown(socket.SHUT_RDWR)  # the peer sees the hang-up at once
            self.assertEqual(door.wait_exit(timeout=10), 0)
            self.assertLess(time.time() - hung_up, 1.0, "the door noticed the hang-up late")
            with open(path, "rb") as f:
                after = f.read()
            self.assertEqual(len(after), len(before))
            self.assertEqual(after[RECORD:], TAIL)
            allowed = {o + i for o, w in ALLOWED.items() for i in range(w)}
            changed = [i for i in range(RECORD) if after[i] != before[i] and i not in allowed]
            self.assertEqual(changed, [], "bytes the door must not change")
            self.assertEqual(after[1307], 5)
            self.assertRegex(after[1308:1313].decode(), r"^\d\d:\d\d$")
            self.assertEqual(after[2263], 10)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
