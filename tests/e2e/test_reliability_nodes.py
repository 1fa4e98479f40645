"""Twenty nodes on one BELVANO.DAT lose nothing.

Twenty door processes, one copy of the program (so one board file), each
with a scripted remote caller on a socket pair, add requests and replies
at the same time and then all leave at once, so that their saves meet. The
rounds alternate between two boards:

- room for everything: 5 stored requests with 2 replies each; six callers
  add a request, every caller replies to one of the stored requests. All of
  it must be there afterwards: the stored rows in their order with every
  reply, and the six new rows.
- a full board: 11 stored requests; every caller adds a request (which on
  their screen drops the oldest) and replies to it. Afterwards the board
  holds 11 of the callers' requests, each with its own reply and nothing
  else: the stored rows made room, no caller's reply went to another row.
  A caller whose request other nodes' requests pushed off before the reply
  was saved is told the reply could not be kept, not thanked: that
  request is not on the board, and the history holds a reply of exactly
  the callers who were thanked.

BELVANO_NODE_ROUNDS sets the number of rounds (default 2; the soak script
runs 20)."""

import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reliability"))
import caller  # noqa: E402
from bbs import BIN  # noqa: E402

SYSOP = os.environ.get("BELVANO_SYSOP", os.path.join(os.path.dirname(BIN), "belvano-sysop"))
NODES = 20
ROUNDS = int(os.environ.get("BELVANO_NODE_ROUNDS", "2"))
ADDING_REQUESTS = 6
SEED_ROWS = 5


def run_nodes(bbs, script):
    """Runs script(caller, node) for every node at once, each in a thread,
    all leaving together; returns {node: (exit status, error or None)}."""
    gate = threading.Barrier(NODES, timeout=120)
    results = {}

    def one(node):
        c = bbs.start(node)
        error = None
        try:
            c.wait_for(caller.MENU, timeout=120)
            bar = script(c, node)
            gate.wait()
            c.leave(bar)
        except Exception as e:  # reported below, with the node
            error = repr(e)
            gate.abort()
            c.hang_up()
        try:
            status = c.finish(timeout=120)
        except AssertionError as e:
            status, error = None, error or repr(e)
        results[node] = (status, error, c.stderr())

    threads = [threading.Thread(target=one, args=(n,)) for n in range(1, NODES + 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    return results


class NodesShareOneBoard(unittest.TestCase):
    def check_all_ended(self, results):
        self.assertEqual(len(results), NODES)
        for node, (status, error, stderr) in sorted(results.items()):
            self.assertIsNone(error, "node %d: %s\n%s" % (node, error, stderr))
            self.assertEqual(status, 0, "node %d ended with %r\n%s" % (node, status, stderr))

    def round_with_room(self, bbs):
        seed = [("Seed %d" % k, "stored request %d" % k, ["stored reply %d.%d" % (k, i) for i in (1, 2)])
                for k in range(1, SEED_ROWS + 1)]
        with open(bbs.board_path, "wb") as f:
            f.write(caller.board_bytes(seed))

        kept = {}

        def script(c, node):
            bar = 1
            if node <= ADDING_REQUESTS:
                c.add_request("request of node %d" % node)
                bar = 4
            kept[node] = c.add_reply(1 + node % SEED_ROWS, "reply of node %d" % node, bar_at=bar)
            return 3

        self.check_all_ended(run_nodes(bbs, script))
        self.assertEqual(kept, {n: True for n in range(1, NODES + 1)})
        board = caller.read_board(bbs.board_path)
        self.assertEqual(len(board), SEED_ROWS + ADDING_REQUESTS, board)
        for k, (name, request, replies) in enumerate(board[:SEED_ROWS], start=1):
            self.assertEqual((name, request), seed[k - 1][:2])
            self.assertEqual(replies[:2], seed[k - 1][2], "stored replies of row %d" % k)
            expected = {"reply of node %d" % n for n in range(1, NODES + 1) if 1 + n % SEED_ROWS == k}
            self.assertEqual(sorted(replies[2:]), sorted(expected), "replies of row %d" % k)
        added = {(name, request) for name, request, _ in board[SEED_ROWS:]}
        self.assertEqual(added, {("Caller %d" % n, "request of node %d" % n)
                                 for n in range(1, ADDING_REQUESTS + 1)})
        self.assertTrue(all(not replies for _, _, replies in board[SEED_ROWS:]))

    def round_full_board(self, bbs):
        seed = [("Seed %d" % k, "stored request %d" % k, []) for k in range(1, 12)]
        with open(bbs.board_path, "wb") as f:
            f.write(caller.board_bytes(seed))

        kept = {}

        def script(c, node):
            c.add_request("request of node %d" % node)
            kept[node] = c.add_reply(11, "reply to node %d" % node, bar_at=4)
            return 3

        self.check_all_ended(run_nodes(bbs, script))
        board = caller.read_board(bbs.board_path)
        self.assertEqual(len(board), 11, board)
        nodes = set()
        for name, request, replies in board:
            self.assertTrue(request.startswith("request of node "), (name, request))
            node = int(request.rsplit(" ", 1)[1])
            nodes.add(node)
            self.assertEqual(name, "Caller %d" % node)
            self.assertEqual(replies, ["reply to node %d" % node])
        self.assertEqual(len(nodes), 11)
        self.assertEqual(len(kept), NODES)
        self.assertFalse({n for n in kept if not kept[n]} & nodes, kept)
        out = subprocess.run([SYSOP, "history", "--json", bbs.door_dir], check=True,
                             capture_output=True, timeout=30)
        replied = sorted(e["text"] for e in json.loads(out.stdout)["entries"] if e["action"] == "reply")
        self.assertEqual(replied, sorted("reply to node %d" % n for n in kept if kept[n]))

    def test_every_door_knows_its_node(self):
        # Each node's caller is in USERON.BBS, so each door offers its screen
        # as its own node (a door whose caller is missing would take node 1,
        # and a second such door finds node 1 taken).
        with tempfile.TemporaryDirectory() as root:
            bbs = caller.Bbs(root, BIN, SYSOP, 3)
            doors = {node: bbs.start(node) for node in (1, 2, 3)}
            try:
                for c in doors.values():
                    c.wait_for(caller.MENU, timeout=60)
                # One system: the nodes' sockets differ in the node alone.
                names = sorted(os.listdir(bbs.monitor_dir))
                self.assertEqual([n.split("-")[0] for n in names], ["node1", "node2", "node3"])
                self.assertEqual(len({n.split("-", 1)[1] for n in names}), 1, names)
            finally:
                for c in doors.values():
                    c.hang_up()
            for node, c in doors.items():
                status, stderr = c.finish(timeout=60), c.stderr()
                self.assertEqual((status, stderr), (0, ""), "node %d" % node)

    def test_twenty_nodes_at_once(self):
        for r in range(ROUNDS):
            with self.subTest(round=r), tempfile.TemporaryDirectory() as root:
                bbs = caller.Bbs(root, BIN, SYSOP, NODES)
                if r % 2 == 0:
                    self.round_with_room(bbs)
                else:
                    self.round_full_board(bbs)
                leftovers = sorted(set(os.listdir(bbs.door_dir)) - {"belvano", "belvano.ans", "BELVANO.DAT",
                                                                    "BELVANO.LCK", "BELVANO.HIS"})
                self.assertEqual(leftovers, [], "files left beside the board")


if __name__ == "__main__":
    unittest.main()
