"""A reply to a request that left the board during the call is not thanked.

Two nodes share a full board. Node 1 adds a twelfth request, which pushes
the oldest out; node 2 still shows it and replies to it: node 2's caller
reads on the menu row that the reply could not be kept, is not thanked, and
the stored board has no such reply. Then the sysop removes row 1 with the
tool and node 2 replies to row 1 again: the same. The history names the
add and the removal, and no reply."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reliability"))
import bbs  # noqa: E402
import caller  # noqa: E402

NOT_KEPT = b"that request has left the board; your reply could not be kept."
MENU_BACK = b"SKiP THiS!\x1b[1;30m]"


class ReplyToARequestThatLeft(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="belvano-left-")
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def door(self, node, who, door_directory):
        """A door for `who` on `node`, offering its screen in a monitor
        directory of its own."""
        monitor = os.path.join(self.root, "monitor%d" % node)
        os.mkdir(monitor, 0o700)
        system = bbs.make_bbs(os.path.join(self.root, "bbs%d" % node), "--name", who,
                              "--remote", "38400", "--ansi", "--node", str(node))
        return bbs.Door(door_directory, system, ["-D"], speed=10,
                        env={"BELVANO_MONITOR_DIR": monitor})

    def reply_not_kept(self, door, keys, text, at):
        """From the menu, `keys` reach RePLY; the reply is typed and the
        caller told it was not kept; returns where the menu is back."""
        door.send(keys + [bbs.ENTER])
        at = door.wait_for(caller.REPLY_CHOOSER, at)
        door.send(bbs.ENTER)
        at = door.wait_for(caller.MESSAGE_PROMPT, at)
        door.send([text, bbs.ENTER])
        told = door.wait_for(NOT_KEPT, at)
        back = door.wait_for(b"SKiP THiS!", door.wait_for(b"FiLe", told))
        self.assertNotIn(caller.THANKS, door.data()[at:back])
        return back

    def test_reply_to_a_request_pushed_out_or_removed(self):
        door_directory = bbs.door_dir(os.path.join(self.root, "door"))
        full = [("n", "Q%d" % i, []) for i in range(1, 12)]
        with open(os.path.join(door_directory, "BELVANO.DAT"), "wb") as f:
            f.write(caller.board_bytes(full))
        doors = []
        try:
            doors = [self.door(1, "Jane Doe", door_directory),
                     self.door(2, "John Roe", door_directory)]
            adder, replier = doors
            marks = [d.wait_for(bbs.ANSI_MENU_READY) for d in doors]
            # Node 1's twelfth request pushes Q1 out.
            adder.send([bbs.LEFT, bbs.LEFT, bbs.LEFT, bbs.ENTER])
            at = adder.wait_for(caller.REQUEST_PROMPT, marks[0])
            adder.send([b"Q12", bbs.ENTER])
            adder.wait_for(MENU_BACK, at)
            # Node 2 still shows Q1 on row 1.
            at = self.reply_not_kept(replier, [bbs.LEFT, bbs.LEFT], b"to Q1", marks[1])
            # Node 2 now shows the stored board: row 1 is Q2, which the
            # sysop takes off.
            subprocess.run([bbs.SYSOP, "remove", "1", door_directory], check=True,
                           capture_output=True, timeout=30)
            self.reply_not_kept(replier, [], b"to Q2", at)
            replier.send([bbs.RIGHT, bbs.RIGHT, bbs.ENTER])
            adder.send([bbs.RIGHT, bbs.RIGHT, bbs.RIGHT, bbs.ENTER])
            self.assertEqual([d.wait_exit(timeout=30) for d in doors], [0, 0])
        finally:
            for d in doors:
                d.close()
        self.assertEqual(caller.read_board(os.path.join(door_directory, "BELVANO.DAT")),
                         full[2:] + [("Jane Doe", "Q12", [])])
        out = subprocess.run([bbs.SYSOP, "history", "--json", door_directory], check=True,
                             capture_output=True, timeout=30)
        history = json.loads(out.stdout)["entries"]
        self.assertEqual([(e["by"].split()[0], e["action"], e["text"]) for e in history],
                         [("node", "add", "Q12"), ("belvano-sysop", "remove", "Q2")])


if __name__ == "__main__":
    unittest.main()
