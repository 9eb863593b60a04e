#!/usr/bin/env python3
"""Lists the per-sample loops of resonator::Run in a built binary.

    bench/chain_listing.py Module.so [objdump]
    bench/chain_listing.py Module.dll i686-w64-mingw32-objdump

Disassembles the binary, finds resonator::Run, and prints each loop that
loads an input sample into a double (cvtss2sd from memory) and takes the
limiter's magnitude test (andps): the signal recurrence, once for each copy
the compiler made of it. For each it prints the instructions from the loop's
top through the limiter's first comparison (the chain every sample waits for,
and the loads and stores beside it), then counts the floating-point
operations there, so that two builds can be compared line by line.
"""
import re
import subprocess
import sys
from collections import Counter

FP = re.compile(r"^(cvt\w+|(add|sub|mul|div)s[sd]|andps|u?comis[sd])$")
LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")


def routine(lines):
    body, inside = [], False
    for line in lines:
        if line.endswith(">:"):
            inside = re.search(r"<resonator(_before)?::Run\(", line) is not None
            continue
        if inside:
            m = LINE.match(line)
            if m:
                body.append((int(m.group(1), 16), m.group(2), m.group(3).split(" <")[0]))
    return body


def chains(body):
    """For each limiter test (andps) inside a loop that loads an input sample:
    the instructions from that loop's top (the highest back-edge target at or
    before the test) through the test's first comparison."""
    index = {addr: i for i, (addr, _, _) in enumerate(body)}
    edges = []  # (jump index, target index) of every backward jump
    for i, (addr, op, args) in enumerate(body):
        if op.startswith("j"):
            try:
                target = int(args.strip(), 16)
            except ValueError:
                continue
            if target < addr and target in index:
                edges.append((i, index[target]))
    for a, (_, op, _) in enumerate(body):
        if op != "andps":
            continue
        tops = [t for j, t in edges if t <= a < j]
        if not tops:
            continue
        top = max(tops)
        part = body[top : a + 1]
        if not any(o == "cvtss2sd" and "(" in x for _, o, x in part):
            continue
        for insn in body[a + 1 :]:
            part.append(insn)
            if insn[1].startswith(("comis", "ucomis")):
                break
        yield part


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    objdump = sys.argv[2] if len(sys.argv) > 2 else "objdump"
    text = subprocess.run(
        [objdump, "-d", "--no-show-raw-insn", "-C", sys.argv[1]],
        check=True, capture_output=True, text=True,
    ).stdout
    found = 0
    for part in chains(routine(text.splitlines())):
        found += 1
        print(f"loop at {part[0][0]:x}, through the limiter's first test:")
        for addr, op, args in part:
            print(f"  {addr:8x}  {op:10s} {args}")
        counts = Counter(op for _, op, _ in part if FP.match(op))
        print("  floating-point operations: " +
              ", ".join(f"{op} {n}" for op, n in sorted(counts.items())))
        print()
    if not found:
        sys.exit("no per-sample loop found in resonator::Run")


if __name__ == "__main__":
    main()
