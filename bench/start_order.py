"""Writes the linker script that puts together the program's functions a
door runs from its start to the menu, so that a door at the menu touches a
few pages of its code instead of all of them: the door is run under
callgrind on a test BBS to its menu, and every function of the program that
ran is named, the most run first, without the suffixes of the compiler's
clones. The constants a start reads (those functions' strings and jump
tables, and the named constants it was seen to read, under lackey) go
beside the loader's headers; the other constants after the start's code,
where a page the start touches cannot take them in.

    python3 bench/start_order.py

builds the programs as a release has them, but in their plain order (in
build-order: callgrind does not know a program's code outside its .text),
and writes board/start_order.ld; needs valgrind. Run it again when the
start's code has changed much; a name that no longer exists is only a line
that matches nothing.
"""

import bisect
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_bench as bench  # noqa: E402


# The bytes of a section of strings that hold only a few short ones.
kShortStrings = 16


def to_menu(build, tool, at_menu):
    """Runs the door on a test BBS under a valgrind tool (its options) to
    the menu's first draw, calls at_menu(caller, work directory, program)
    there and returns what it returns."""
    b = bench.Bench(build, os.path.dirname(os.path.dirname(os.path.abspath(__file__))), True)
    try:
        door_dir, bbs_dir = b.make_door()
        argv = ["valgrind"] + [o.replace("{tmp}", b.tmp.name) for o in tool] + bench.door_argv(door_dir, ["-D"])
        c = bench.Caller(argv, env=bench.door_env(bbs_dir), cwd=bbs_dir)
        try:
            c.wait_for(bench.MENU, timeout=120)
            c.quiet(1.0, timeout=120)
            return at_menu(c, b.tmp.name, os.path.join(door_dir, "belvano"))
        finally:
            c.kill()
    finally:
        b.tmp.cleanup()


def functions_to_menu(build):
    """The mangled names of the program's functions that ran from its start
    to the menu's first draw."""
    def dump(c, tmp, program):
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["callgrind_control", "--dump", str(c.proc.pid)], check=True, capture_output=True,
                       timeout=60)
        deadline = time.time() + 60
        while not os.path.exists(out + ".1") and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(1.0)  # the dump is written at once, but let it finish
        return program_functions(out + ".1", program)
    return to_menu(build, ["--tool=callgrind", "--demangle=no", "--callgrind-out-file={tmp}/callgrind.out"], dump)


def program_functions(dump, program):
    """The functions of `program` that ran, per a callgrind dump, the most
    run first, so that the output path's own functions sit together."""
    objects, functions, cost = {}, {}, {}
    current, fn, after_call = None, None, False
    with open(dump) as f:
        for line in f:
            m = re.match(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
            if m:
                kind, number, name = m.groups()
                table = objects if kind.endswith("ob") else functions
                if name:
                    table[number] = name
                if kind == "ob":
                    current = objects.get(number)
                elif kind == "fn":
                    fn = functions[number] if current == program else None
                continue
            if line.startswith("calls="):
                after_call = True  # the next line is the call's inclusive cost
                continue
            fields = line.split()
            if fn and len(fields) == 2 and re.fullmatch(r"[-+*]?\d*", fields[0]) and fields[1].isdigit():
                if not after_call:
                    cost[fn] = cost.get(fn, 0) + int(fields[1])
            after_call = False
    # Functions folded into one body are shown under one of their names, the
    # section named after another: all names of each body.
    by_address, address_of = {}, {}
    nm = subprocess.run(["nm", "--defined-only", program], check=True, capture_output=True, text=True).stdout
    for line in nm.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwW":
            by_address.setdefault(fields[0], set()).add(fields[2])
            address_of[fields[2]] = fields[0]
    bases = []
    for n in sorted(cost, key=lambda n: (-cost[n], n)):
        names = sorted(by_address.get(address_of.get(n), set()) | {n})
        # foo.constprop.0, foo.lto_priv.0, foo.cold: the section is .text.foo*.
        # A constructor's or destructor's complete and base forms share one
        # body, shown under either name, its section named after the base form.
        for base in [a.split(".")[0] for a in names]:
            for b in (base, re.sub(r"([CD])1(E[^.]*)$", r"\g<1>2\2", base)):
                if b not in bases and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", b):
                    bases.append(b)
    return bases


def input_sections(link_map, output):
    """The input sections of one output section, per a linker map: (name,
    file, address, size, size before strings were merged), in address
    order."""
    found, inside, pending = [], False, None
    with open(link_map) as f:
        for line in f:
            m = re.match(r"^(\.\S+)", line)
            if m:
                inside = m.group(1) == output
                continue
            if not inside:
                continue
            m = re.match(r"^ (\.\S+)\s*$", line)
            if m:
                pending = m.group(1)  # a long name: its place is on the next line
                continue
            m = re.match(r"^ (\.\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S+)", line)
            if m and (m.group(1) or pending):
                size = int(m.group(3), 16)
                found.append([m.group(1) or pending, m.group(4), int(m.group(2), 16), size, size])
            m = re.match(r"^\s+0x([0-9a-f]+) \(size before relaxing\)", line)
            if m and found:
                found[-1][4] = int(m.group(1), 16)
            pending = None
    return sorted(found, key=lambda s: s[2])


def constants_read_to_menu(build, runs=()):
    """The linker script's patterns for the constants that were read from
    the door's start to the menu's first draw: the sections of the build's
    .rodata, per its linker map, that held a byte read (lackey); and the
    C++ runtime's unnamed ones read, which no pattern of ours places. When
    something was read, the strings of the functions in `runs` that the
    link merged with others' go along: one of them is likely the reader."""
    def read(c, tmp, program):
        # Where the program lies in the process (the file's first mapping
        # is its address 0); the trace is complete once the door waits.
        base = None
        with open("/proc/%d/maps" % c.proc.pid) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 6 and fields[5] == program and int(fields[2], 16) == 0:
                    base = int(fields[0].split("-")[0], 16)
        if base is None:
            sys.exit("start_order.py: %s is not mapped in the traced door" % program)
        sections = [s for s in input_sections(os.path.join(build, "maps", "belvano.map"), ".rodata") if s[3]]
        starts = [s[2] for s in sections]
        # A short string ("/", ", ") is in many functions' sections, and the
        # link keeps one copy, whose section is not the reader's: the
        # program's sections of a few short strings go along anyway.
        read_any = False
        read_sections = set((s[0], s[1]) for s in sections
                            if ".str" in s[0] and ".a(" not in s[1] and s[4] <= kShortStrings)
        with open(os.path.join(tmp, "lackey.log")) as f:
            for line in f:
                if line[:2] not in (" L", " M"):
                    continue
                # The section of the load's first byte: a wide load that finds
                # a short string's end reads past it, into what is not read.
                at = int(line[3:].split(",")[0], 16) - base
                i = bisect.bisect_right(starts, at) - 1
                if i >= 0 and at < sections[i][2] + sections[i][3]:
                    read_sections.add(tuple(sections[i][:2]))
                    read_any = True
        if runs and read_any:
            read_sections |= set((s[0], s[1]) for s in sections if ".str" in s[0] and s[4] > s[3] and
                                 s[0][len(".rodata."):].split(".")[0] in runs)
        patterns, unplaced = [], []
        for name, where in sorted(read_sections):
            rest = name[len(".rodata"):]
            if rest and not re.match(r"\.(str|cst)", rest):
                # a constant's or a function's own section, named after it,
                # its strings apart from its tables (a clone's number may
                # differ in another build)
                kind = re.search(r"(\.(str|cst)[0-9.]*)?$", name).group(0)
                pattern = "*(%s%s)" % (re.sub(r"\.[0-9]+(?=\.|$)", ".[0-9]", name[:len(name) - len(kind)]), kind)
            elif ".a(" in where:
                unplaced.append("%s %s" % (where, name))
                continue
            else:
                # The program's own unnamed ones of that kind (which part of
                # the program holds them differs from build to build).
                pattern = "EXCLUDE_FILE(*libstdc++.a:* *libgcc*.a:*) *(%s)" % name
            if pattern not in patterns:
                patterns.append(pattern)
        return patterns, unplaced
    return to_menu(build, ["--tool=lackey", "--trace-mem=yes", "--log-file={tmp}/lackey.log"], read)


def write_script(out, names, constants):
    with tempfile.NamedTemporaryFile("w", dir=os.path.dirname(os.path.abspath(out)), delete=False) as f:
        f.write("/* The constants a door reads from its start to the menu, beside the headers\n"
                "   the loader reads anyway: the sections of strings, tables and constants it\n"
                "   read (made by bench/start_order.py; ld -T with INSERT). */\n"
                "SECTIONS\n{\n  .rodata.start_to_menu :\n  {\n")
        for p in constants:
            f.write("    %s\n" % p)
        f.write("  }\n}\nINSERT AFTER .rela.plt;\n\n"
                "/* The functions a door runs from its start to the menu, the most run first,\n"
                "   together before the rest of the code; then, on pages of their own, the\n"
                "   other constants: the start's code ends its own mapping, and the pages\n"
                "   the kernel maps around a fault there are start code only. The unwinding\n"
                "   tables stay after the code: they are read only when an exception is\n"
                "   thrown. The C++ runtime's constants go apart from the program's, so that\n"
                "   no string of ours is merged into one of its sections. */\n"
                "SECTIONS\n{\n  .text.start_to_menu :\n  {\n"
                "    *(.text.startup .text.startup.*)\n"
                "    *crt1.o(.text) *crti.o(.text) *crtbeginS.o(.text) *libc_nonshared.a:*(.text .text.*)\n")
        for n in names:
            f.write("    *(.text.%s .text.%s.*)\n" % (n, n))
        f.write("  }\n"
                "  . = ALIGN(CONSTANT (MAXPAGESIZE));\n"
                "  .rodata : { EXCLUDE_FILE(*libstdc++.a:* *libgcc*.a:*) *(.rodata .rodata.* .gnu.linkonce.r.*) }\n"
                "  .rodata.runtime : { *(.rodata .rodata.* .gnu.linkonce.r.*) }\n"
                "  . = ALIGN(CONSTANT (MAXPAGESIZE));\n"
                "}\nINSERT BEFORE .text;\n")
    os.replace(f.name, out)


def main():
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build, out = os.path.join(source, "build-order"), os.path.join(source, "board", "start_order.ld")

    def make(ordered):
        # A linker map of the program, for where each constant went.
        os.makedirs(os.path.join(build, "maps"), exist_ok=True)
        subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DBELVANO_TESTS=OFF", "-DBELVANO_SANITIZE=OFF",
                        "-DBELVANO_START_ORDER=" + ("ON" if ordered else "OFF"),
                        "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map=" + os.path.join(build, "maps")],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", "belvano", "belvano-sysop"], check=True,
                       stdout=subprocess.DEVNULL)

    make(False)
    names = functions_to_menu(build)
    if len(names) < 50:
        sys.exit("start_order.py: only %d functions ran to the menu; is %s a door?" % (len(names), build))
    constants, unplaced = constants_read_to_menu(build)
    write_script(out, names, constants)
    # Built with the script, a start may still read the other constants: a
    # string that the plain build merged with another function's was found
    # there, not in the section of the function that reads it. Those are
    # added until a start reads none.
    make(True)
    for _ in range(20):
        read, unplaced = constants_read_to_menu(build)
        more = [p for p in read if p not in constants]
        if not more:
            break
        constants += more
        write_script(out, names, constants)
        make(True)
    if more or unplaced:
        print("start_order.py: a start still reads constants outside its own: %s" % " ".join(more + unplaced))
    print("%s: %d functions, %d sets of constants" % (out, len(names), len(constants)))


if __name__ == "__main__":
    main()
