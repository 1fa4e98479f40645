"""When twenty nodes leaving at once with a full board have ended.

Twenty doors share one BELVANO.DAT holding 11 requests; each caller adds a
request (so that every save drops the oldest and rewrites the whole file),
then all leave at the same moment. Prints how long after that moment each
door had ended (worst and median, in milliseconds).

    python3 tests/e2e/save_ends.py [BELVANO_BIN [BELVANO_SYSOP]] [--rounds N]
"""

import os
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reliability"))
import caller  # noqa: E402

NODES = 20


def end_times(door_bin, sysop_bin):
    """Milliseconds from the common leave to each door's end, sorted."""
    with tempfile.TemporaryDirectory() as root:
        bbs = caller.Bbs(root, door_bin, sysop_bin, NODES)
        seed = [("Seed %d" % k, "stored request %d" % k, []) for k in range(1, 12)]
        with open(bbs.board_path, "wb") as f:
            f.write(caller.board_bytes(seed))
        gate = threading.Barrier(NODES + 1, timeout=120)
        ends, errors = {}, []

        def one(node):
            c = bbs.start(node)
            try:
                c.wait_for(caller.MENU, timeout=120)
                c.add_request("request of node %d" % node)
                gate.wait()
                c.leave(4)
                c.finish(timeout=60)
                ends[node] = time.monotonic()
            except Exception as e:  # reported by the caller of end_times
                errors.append("node %d: %r\n%s" % (node, e, c.stderr()))
                gate.abort()
                c.hang_up()

        threads = [threading.Thread(target=one, args=(n,)) for n in range(1, NODES + 1)]
        for t in threads:
            t.start()
        gate.wait()
        start = time.monotonic()
        for t in threads:
            t.join(180)
        if errors:
            raise AssertionError("\n".join(errors))
        board = caller.read_board(bbs.board_path)
        if len(board) != 11 or any(not r.startswith("request of node ") for _, r, _ in board):
            raise AssertionError("the board lost a save: %r" % board)
        return sorted((end - start) * 1000 for end in ends.values())


def main(argv):
    rounds = 1
    if "--rounds" in argv:
        at = argv.index("--rounds")
        rounds = int(argv[at + 1])
        del argv[at:at + 2]
    door_bin = argv[0] if argv else os.environ.get("BELVANO_BIN", "build/belvano")
    sysop_bin = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(door_bin), "belvano-sysop")
    for _ in range(rounds):
        ms = end_times(door_bin, sysop_bin)
        print("%d nodes: worst %.0f ms, median %.0f ms, first %.0f ms" %
              (NODES, ms[-1], statistics.median(ms), ms[0]))


if __name__ == "__main__":
    main(sys.argv[1:])
