"""Makes docs/board.png: the board as a caller sees it. A test BBS with a few
requests on the board, the built door started for a remote ANSI caller on a
socket, the caller's screen rebuilt by pyte and drawn in the PC's 16 colours.

    python3 docs/make_screenshot.py [BUILD_DIR] [OUT.png]

Needs Debian's python3-pyte, python3-pil and fonts-dejavu-core.
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "board.png")
os.environ.setdefault("BELVANO_BIN", os.path.join(os.path.abspath(build), "belvano"))
os.environ.setdefault("BELVANO_SOURCE_DIR", SOURCE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import bbs  # noqa: E402
from bbs import pyte  # noqa: E402

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:  # a python3 that is not Debian's
    sys.path.append("/usr/lib/python3/dist-packages")
    from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
# The PC text-mode palette, by the names pyte gives the ANSI colours.
PALETTE = {
    "black": (0, 0, 0), "red": (170, 0, 0), "green": (0, 170, 0), "brown": (170, 85, 0),
    "blue": (0, 0, 170), "magenta": (170, 0, 170), "cyan": (0, 170, 170), "white": (170, 170, 170),
    "brightblack": (85, 85, 85), "brightred": (255, 85, 85), "brightgreen": (85, 255, 85),
    "brightbrown": (255, 255, 85), "brightblue": (85, 85, 255), "brightmagenta": (255, 85, 255),
    "brightcyan": (85, 255, 255), "brightwhite": (255, 255, 255),
}

BOARD = [
    ("Jane Doe", "Doom 2 shareware v1.9", ["in the GAMES area, DOOM19S.ZIP"]),
    ("Sam Spade", "PKZIP 2.04g for DOS", ["file area 3", "also on the CD-ROM"]),
    ("Ada Byte", "Turbo Pascal 5.5 (free edition)", []),
    ("Max Modem", "Latest nodelist, week 51", ["FidoNet area, NODELIST.Z51"]),
]


def record(name, request, replies):
    """One 555-byte record of BELVANO.DAT."""
    def field(text, size):
        b = text.encode("cp437")
        return bytes([len(b)]) + b + bytes(size - len(b))
    data = field(name, 26) + field(request, 43)
    slots = list(replies) + [""] * (11 - len(replies))
    return data + b"".join(field(r, 43) for r in slots)


def colour(name, bold, fallback):
    if name == "default":
        name = fallback
    if bold and not name.startswith("bright"):
        name = "bright" + name
    return PALETTE.get(name, PALETTE[fallback])


def render(screen, path):
    font = ImageFont.truetype(FONT, 16)
    left, top, right, bottom = font.getbbox("M")
    cw, ch = right, 19
    img = Image.new("RGB", (cw * screen.columns, ch * screen.lines), (0, 0, 0))
    draw = ImageDraw.Draw(img)
    for y in range(screen.lines):
        row = screen.buffer[y]
        for x in range(screen.columns):
            c = row[x]
            fg = colour(c.fg, c.bold, "white")
            bg = colour(c.bg, False, "black")
            if c.reverse:
                fg, bg = bg, fg
            draw.rectangle([x * cw, y * ch, (x + 1) * cw - 1, (y + 1) * ch - 1], fill=bg)
            if c.data.strip():
                draw.text((x * cw, y * ch), c.data, font=font, fill=fg)
    img.save(path)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        bbs_dir = bbs.make_bbs(os.path.join(tmp, "bbs"), "--remote", "38400", "--name", "Jane Doe")
        door_dir = bbs.door_dir(os.path.join(tmp, "door"))
        with open(os.path.join(door_dir, "BELVANO.DAT"), "wb") as f:
            f.write(b"".join(record(*r) for r in BOARD))
        door = bbs.Door(door_dir, bbs_dir, ["-D"])
        try:
            door.wait_for(b"SKiP THiS!")
            door.quiet(0.8)
            screen = pyte.Screen(80, 25)
            text = door.data().decode("cp437").replace("\x1e", "\u25b2").replace("\x1f", "\u25bc")
            pyte.Stream(screen).feed(text)
            render(screen, out)
        finally:
            door.close()
    print("wrote", out)


if __name__ == "__main__":
    main()
