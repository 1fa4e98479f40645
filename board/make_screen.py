#!/usr/bin/env python3
"""Draws belvano.ans, the board's 80 x 25 opening screen (CP437 + ANSI).

The frame leaves the cells the board draws into: the header cell "FiLe" at
row 7, columns 54-57; the name column (3-29) and the request column (35-77)
of rows 8-18, filled with middle dots; and the menu row 22, columns 2-79.
Every row is placed with a cursor position, so no line end ever scrolls the
screen, and row 25 is left alone (a 24-line terminal sees it all).
Run: python3 board/make_screen.py > board/belvano.ans
"""
import sys

ESC = "\x1b"
BORDER = ESC + "[0;1;34m"   # light blue
TITLE = ESC + "[0;1;36m"    # light cyan
TAG = ESC + "[0;36m"        # cyan
LABEL = ESC + "[0;37m"      # light grey
HEADER = ESC + "[0;1;37m"   # white
GREY = ESC + "[0;1;30m"     # dark grey

# CP437 glyphs.
DTL, DTR, DBL, DBR, DH, DV = "\xc9", "\xbb", "\xc8", "\xbc", "\xcd", "\xba"
TEE_L, TEE_R, H = "\xc7", "\xb6", "\xc4"
DOT = "\xfa"

WIDTH = 80
NAME_COL, NAME_W = 3, 27
REQ_COL, REQ_W = 35, 43


def at(row, col):
    return "%s[%d;%dH" % (ESC, row, col)


def framed(row, inside=""):
    """The side borders of a row, and what goes between them."""
    return at(row, 1) + BORDER + DV + inside + at(row, WIDTH) + BORDER + DV


def rule(row, left, fill, right):
    return at(row, 1) + BORDER + left + fill * (WIDTH - 2) + right


def centred(row, text, colour):
    col = 1 + (WIDTH - len(text)) // 2
    return framed(row) + at(row, col) + colour + text


def labelled_rule(width, label, label_colour):
    """Dashes across a column with a bracketed label in the middle."""
    left = (width - len(label) - 2) // 2
    right = width - len(label) - 2 - left
    return GREY + H * left + "[" + label_colour + label + GREY + "]" + H * right


def screen():
    out = [ESC + "[0m" + ESC + "[2J"]
    out.append(rule(1, DTL, DH, DTR))
    out.append(centred(2, "B e L V a N o   \xfa   F i L e   R e Q U e S T   B o a R D", TITLE))
    out.append(centred(3, "aSK FoR a FiLe, aNSWeR a ReQUeST, ReaD THe aNSWeRS", TAG))
    out.append(rule(4, TEE_L, H, TEE_R))
    for row in (5, 6):
        out.append(framed(row))
    # Row 7: the request column's label is the header cell at 54-57.
    out.append(framed(7))
    out.append(at(7, NAME_COL) + labelled_rule(NAME_W, "ReQUeSTeR", LABEL))
    assert REQ_COL + (REQ_W - 4 - 2) // 2 + 1 == 54
    out.append(at(7, REQ_COL) + labelled_rule(REQ_W, "FiLe", HEADER))
    for row in range(8, 19):
        out.append(framed(row))
        out.append(at(row, NAME_COL) + GREY + DOT * NAME_W)
        out.append(at(row, REQ_COL) + GREY + DOT * REQ_W)
    out.append(framed(19))
    out.append(at(19, NAME_COL) + GREY + H * NAME_W)
    out.append(at(19, REQ_COL) + GREY + H * REQ_W)
    out.append(framed(20))
    out.append(rule(21, TEE_L, H, TEE_R))
    out.append(framed(22))
    out.append(rule(23, TEE_L, H, TEE_R))
    footer = " \xae \xaf MoVe THe BaR  \xfa  eNTeR CHooSeS "
    out.append(rule(24, DBL, DH, DBR))
    out.append(at(24, 1 + (WIDTH - len(footer)) // 2) + LABEL + footer)
    # The cursor rests on the menu row, the colours back to normal.
    out.append(at(22, 4) + ESC + "[0m")
    return "".join(out)


if __name__ == "__main__":
    sys.stdout.buffer.write(screen().encode("latin-1"))
