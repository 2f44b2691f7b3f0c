#!/usr/bin/env python3
"""One turn in line mode, against reading its files once, in the same run.

    bench/line_mode.py PROGRAM BENCH DIR [N] [REPETITIONS]

DIR is a persona the benchmark kept (quorvin_bench --keep_personas), with the
line to type in DIR/typed.txt. The program is run in DIR through pipes with
that line once and N + 1 times; a turn is (N + 1 lines - 1 line) / N, the
start-up and the end cancelling out. The floor reads the files the turn
reads once with 64 KiB preads, as the benchmark BENCH does with --floor_of:
those DIR/floor_files.txt names (a turn of class rules alone never reads
brain32.dat), or brain32.dat, trans32.dat and tranh32.dat. Each is the fastest of the
repetitions, taken in turn so that a spell of load falls on all of them.
"""
import os
import subprocess
import sys
import time

program, bench = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
persona = sys.argv[3]
n = int(sys.argv[4]) if len(sys.argv) > 4 else 20
repetitions = int(sys.argv[5]) if len(sys.argv) > 5 else 5
with open(os.path.join(persona, "typed.txt"), "rb") as f:
    line = f.read()


def run(lines):
    start = time.perf_counter()
    done = subprocess.run([program], cwd=persona, input=line * lines,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, TERM="dumb"))
    took = time.perf_counter() - start
    # A full memory keeps no line, and the run says so and ends with 1; the
    # turn is still the one to time.
    full = done.returncode == 1 and all(
        b" is full: " in said for said in done.stderr.splitlines())
    if (done.returncode != 0 and not full) or \
            done.stdout.count(b"\n") < lines:
        sys.exit("%s: the program failed: %s" %
                 (persona, done.stderr.decode(errors="replace")))
    return took


def floor():
    done = subprocess.run([bench, "--floor_of=" + persona],
                          stdout=subprocess.PIPE, check=True)
    return float(done.stdout) / 1e6


one, many, once = [], [], []
for _ in range(repetitions):
    one.append(run(1))
    many.append(run(n + 1))
    once.append(floor())
turn = (min(many) - min(one)) / n
print("%-45s turn %10.1f us  floor %8.1f us  ratio %7.2f" %
      (os.path.basename(persona), turn * 1e6, min(once) * 1e6,
       turn / min(once)))
