"""Writes the linker script that puts together the program's functions a
door runs from its start to the menu, so that a door at the menu touches a
few pages of its code instead of all of them: the door is run under
callgrind on a test BBS to its menu, and every function of the program that
ran is named, the most run first, without the suffixes of the compiler's
clones. The script also puts the constants beside the loader's headers.

    python3 bench/start_order.py

builds the programs as a release has them, but in their plain order (in
build-order: callgrind does not know a program's code outside its .text),
and writes board/start_order.ld; needs valgrind. Run it again when the
start's code has changed much; a name that no longer exists is only a line
that matches nothing.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_bench as bench  # noqa: E402


def functions_to_menu(build):
    """The mangled names of the program's functions that ran from its start
    to the menu's first draw."""
    b = bench.Bench(build, os.path.dirname(os.path.dirname(os.path.abspath(__file__))), True)
    out = os.path.join(b.tmp.name, "callgrind.out")
    try:
        door_dir, bbs_dir = b.make_door()
        argv = ["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out] + \
            bench.door_argv(door_dir, ["-D"])
        c = bench.Caller(argv, env=bench.door_env(bbs_dir), cwd=bbs_dir)
        try:
            c.wait_for(bench.MENU, timeout=120)
            c.quiet(1.0, timeout=120)
            subprocess.run(["callgrind_control", "--dump", str(c.proc.pid)], check=True, capture_output=True,
                           timeout=60)
            deadline = time.time() + 60
            while not os.path.exists(out + ".1") and time.time() < deadline:
                time.sleep(0.1)
            time.sleep(1.0)  # the dump is written at once, but let it finish
        finally:
            c.kill()
        return program_functions(out + ".1", os.path.join(door_dir, "belvano"))
    finally:
        b.tmp.cleanup()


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


def main():
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build, out = os.path.join(source, "build-order"), os.path.join(source, "board", "start_order.ld")
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBELVANO_TESTS=OFF", "-DBELVANO_SANITIZE=OFF", "-DBELVANO_START_ORDER=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "belvano", "belvano-sysop"], check=True,
                   stdout=subprocess.DEVNULL)
    names = functions_to_menu(build)
    if len(names) < 50:
        sys.exit("start_order.py: only %d functions ran to the menu; is %s a door?" % (len(names), build))
    with tempfile.NamedTemporaryFile("w", dir=os.path.dirname(os.path.abspath(out)), delete=False) as f:
        f.write("/* The functions a door runs from its start to the menu, the most run first,\n"
                "   together before the rest of the code (made by bench/start_order.py;\n"
                "   ld -T with INSERT). */\n"
                "SECTIONS\n{\n  .text.start_to_menu :\n  {\n"
                "    *(.text.startup .text.startup.*)\n"
                "    *crt1.o(.text) *crti.o(.text) *crtbeginS.o(.text) *libc_nonshared.a:*(.text .text.*)\n")
        for n in names:
            f.write("    *(.text.%s .text.%s.*)\n" % (n, n))
        f.write("  }\n}\nINSERT BEFORE .text;\n\n"
                "/* The constants beside the headers the loader reads anyway, away from the\n"
                "   unwinding tables, which are read only when an exception is thrown. */\n"
                "SECTIONS\n{\n  .rodata : { *(.rodata .rodata.* .gnu.linkonce.r.*) }\n}\n"
                "INSERT AFTER .rela.plt;\n")
    os.replace(f.name, out)
    print("%s: %d functions" % (out, len(names)))


if __name__ == "__main__":
    main()
