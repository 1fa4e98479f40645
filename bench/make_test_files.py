"""Writes the benchmark's inputs: about 1 MB of colourful ANSI art (colour
changes, cursor moves, CP437 shading) and about 1 MB of plain text, both
from a fixed seed, so every run measures the same bytes."""

import random
import sys

SIZE = 1 << 20
SHADES = [0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0x20]
WORDS = ("request file door board caller sysop reply upload download area "
         "message node time minute modem carrier line status screen").split()


def ansi_art(rng):
    out = bytearray(b"\x1b[0m\x1b[2J\x1b[H")
    while len(out) < SIZE:
        row = rng.randint(1, 24)
        out += b"\x1b[%d;1H" % row
        col = 1
        while col < 75:
            pick = rng.random()
            if pick < 0.35:
                out += b"\x1b[%d;%d%sm" % (rng.choice((0, 1)), 30 + rng.randrange(8),
                                           b";%d" % (40 + rng.randrange(8)) if rng.random() < 0.5 else b"")
            elif pick < 0.45:
                step = rng.randint(1, 3)
                out += b"\x1b[%dC" % step
                col += step
            else:
                run = min(rng.randint(1, 6), 79 - col)
                out += bytes([rng.choice(SHADES)]) * run
                col += run
        out += b"\x1b[0m\r\n"
    return bytes(out[:SIZE])


def plain_text(rng):
    out = bytearray()
    while len(out) < SIZE:
        line = ""
        while len(line) < 70:
            line += rng.choice(WORDS) + " "
        out += line.rstrip().encode() + b"\r\n"
    return bytes(out[:SIZE])


def main():
    rng = random.Random(437)
    with open(sys.argv[1], "wb") as f:
        f.write(ansi_art(rng))
    with open(sys.argv[2], "wb") as f:
        f.write(plain_text(rng))


if __name__ == "__main__":
    main()
