"""Seed inputs for the file fuzzers, made from a test BBS that the sysop
tool wrote, plus small files of the formats the tool does not write.

    python3 fuzz_seeds.py BBS_DIR SOURCE_DIR CORPUS_ROOT

Parts of one input are joined by the separator the harness splits at."""

import os
import struct
import sys

SEP = b"\0PART\0"


def short_string(text, cap):
    data = text.encode("cp437")[:cap]
    return bytes([len(data)]) + data + bytes(cap - len(data))


def record(name, request, replies):
    out = short_string(name, 26) + short_string(request, 43)
    for i in range(11):
        out += short_string(replies[i], 43) if i < len(replies) else bytes(44)
    return out


def board_files():
    full = b"".join(record("Caller %d" % k, "request %d" % k, ["reply %d" % i for i in range(k)])
                    for k in range(1, 12))
    gap = record("Gap", "slot 3 empty", []).replace(bytes(44), short_string("one", 43), 1)
    return [
        b"" + SEP + b"" + SEP + b"\x00\x00\x03\x06",
        full + SEP + full[:555 * 5] + SEP + b"\x01" + bytes(range(0, 60, 3)),
        full[:555 * 3] + SEP + gap + SEP + b"\x04\x01\x04\x07",
        full + full[:555 * 2] + SEP + b"" + SEP + b"\x02\x00",
    ]


def limits_file():
    rows = b""
    for security, minutes in ((0, 5), (10, 30), (100, 60), (32000, 32767)):
        rec = bytearray(80)
        struct.pack_into("<HH", rec, 0, security, minutes)
        for off in range(4, 28, 2):
            struct.pack_into("<H", rec, off, 1000 + off)
        struct.pack_into("<H", rec, 56, minutes)
        rows += bytes(rec)
    return rows


def groups_file():
    out = b""
    for n, name in ((1, "General"), (2, "Files")):
        rec = bytearray(153)
        struct.pack_into("<H", rec, 0, n)
        rec[2:43] = short_string(name, 40)
        out += bytes(rec)
    return out


def main():
    bbs, source, corpus = sys.argv[1:4]

    def read(*names):
        with open(os.path.join(bbs, *names), "rb") as f:
            return f.read()

    exitinfo = bytearray(read("EXITINFO.BBS"))
    struct.pack_into("<H", exitinfo, 1199, 2)
    struct.pack_into("<H", exitinfo, 1207, 1)
    msginfo = struct.pack("<HHH", 1, 250, 200) + bytes(400)
    with open(os.path.join(source, "board", "belvano.ans"), "rb") as f:
        screen = f.read()
    with open(os.path.join(source, "tests", "fixtures", "display", "ART.ANS"), "rb") as f:
        art = f.read()
    seeds = {
        "board_file": board_files(),
        "exitinfo": [bytes(exitinfo), bytes(exitinfo[:1000]), bytes(exitinfo) + b"tail"],
        "config": [read("CONFIG.RA") + SEP + read("MODEM.RA")],
        "dorinfo": [b"Test Caller" + SEP + read("DORINFO1.DEF") + SEP + read("USERON.BBS")],
        "language": [read("LANGUAGE.RA") + SEP + read("ENGLISH.RAL") + SEP + b"\x01\x44\x00\x80\x01"],
        "limits": [limits_file() + SEP + struct.pack("<HHHHHH", 100, 2400, 5, 0, 50000, 9600)
                   + SEP + struct.pack("<h", 12)],
        "info": [msginfo + SEP + bytes(1016 * 3) + SEP + groups_file() + SEP + groups_file()
                 + SEP + bytes(exitinfo)],
        "display": [b"\x01\x18" + SEP + screen, b"\x4a\x05" + SEP + art,
                    b"\x02\x18" + SEP + b"\x16\x01\x1e`f15:Hello\x0bA\x06A\r\n" * 30],
    }
    for name, inputs in seeds.items():
        directory = os.path.join(corpus, name)
        os.makedirs(directory, exist_ok=True)
        for i, data in enumerate(inputs):
            with open(os.path.join(directory, "seed-%d" % i), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
