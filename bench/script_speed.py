#!/usr/bin/python3
"""Script execution speed: commands per second of Quorvant scripts, side by
side with the same loops in bash and tclsh, printed as ratios (not asserted).

  1. for $i 0 to 65535 do add $s $s $i        (65536 commands in one for line)
  2. a 1000-line script run 100 times          (100000 commands through run)
  3. a loop of 100,000 add in a -r script       (for in for: 2 x 50000 passes),
     beside the same loop in tclsh and bash; the figure of the table in the
     README: time in seconds, less start-up, and the ratio to tclsh.

Usage: bench/script_speed.py [path/to/quorvant]   (default: build/quorvant)
Each figure is the best of a few runs, less the start-up time of an empty
script of the same interpreter."""
import shutil
import subprocess
import sys

import benchlib

REPEATS = 5
LOOP_COMMANDS = 65536
ADD_LOOP = 100000
FILE_LINES, FILE_RUNS = 1000, 100


def best_time(argv, cwd, stdin=b""):
    best = None
    for _ in range(REPEATS):
        r = benchlib.timed(argv, cwd, stdin=stdin)
        if r.status != 0:
            sys.exit(f"{argv[0]} failed ({r.status}): {r.text[:200]}")
        best = r.wall if best is None else min(best, r.wall)
    return best


def write(folder, name, text):
    path = folder / name
    path.write_text(text)
    return str(path)


def quorvant_step(binary, folder):
    """`add $s $s $i` when the build has add; otherwise a silent command of
    the same dispatch path, named in the output."""
    probe = write(folder, "probe.scr", "var s 0\nadd $s $s 1\n")
    out = subprocess.run([binary, "-r", probe], cwd=folder, capture_output=True).stdout
    if out.strip():
        return "if $i > 65535 then exit", "if 1 > 2 then exit"
    return "add $s $s $i", "add $s $s 1"


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else benchlib.DEFAULT_BINARY
    with benchlib.scratch(prefix="qvbench.") as folder:
        binary = str(benchlib.Program(source, folder).bin)
        (folder / "default").mkdir()
        loop_cmd, line_cmd = quorvant_step(binary, folder)

        def quorvant(script):
            return best_time([binary, "-r", script], folder)

        q_empty = quorvant(write(folder, "empty.scr", "var s 0\n"))
        q_loop = quorvant(write(folder, "loop.scr",
                                f"var s 0\nvar i\nfor $i 0 to 65535 do {loop_cmd}\n"))
        write(folder / "default", "big.scr", f"{line_cmd}\n" * FILE_LINES)
        # Typed at the prompt: under -r, loadscr would replace the driving lines.
        q_file = best_time([binary], folder,
                           b"var s 0\nvar k\nloadscr big.scr\nfor $k 1 to 100 do run\n")
        q_prompt = best_time([binary], folder, b"var s 0\n")

        def bash(script):
            return best_time(["bash", write(folder, "b.sh", script)], folder)

        b_empty = bash("s=0\n")
        b_loop = bash("s=0\nfor ((i = 0; i <= 65535; i++)); do s=$((s + i)); done\n")
        write(folder, "big.sh", "s=$((s + 1))\n" * FILE_LINES)
        b_file = bash(f"s=0\nfor ((k = 1; k <= {FILE_RUNS}; k++)); do source {folder}/big.sh; done\n")

        tcl = shutil.which("tclsh")

        def tclsh(script):
            return best_time([tcl, write(folder, "t.tcl", script)], folder)

        if tcl:
            t_empty = tclsh("set s 0\n")
            t_loop = tclsh("set s 0\nfor {set i 0} {$i <= 65535} {incr i} {set s [expr {$s + $i}]}\n")
            write(folder, "big.tcl", "set s [expr {$s + 1}]\n" * FILE_LINES)
            t_file = tclsh(f"set s 0\nfor {{set k 1}} {{$k <= {FILE_RUNS}}} {{incr k}} "
                           f"{{source {folder}/big.tcl}}\n")

        q_add = quorvant(write(folder, "add.scr",
                               f"var s 0\nvar i\nvar j\n"
                               f"for $j 1 to 2 do for $i 1 to {ADD_LOOP // 2} do add $s $s 1\n"))
        b_add = bash(f"s=0\nfor ((i = 0; i < {ADD_LOOP}; i++)); do s=$((s + 1)); done\n")
        if tcl:
            t_add = tclsh(f"set s 0\nfor {{set i 0}} {{$i < {ADD_LOOP}}} {{incr i}} "
                          f"{{set s [expr {{$s + 1}}]}}\n")

        def rate(seconds, empty, commands):
            return commands / max(seconds - empty, 1e-6)

        print(f"Quorvant commands: for-loop step \"{loop_cmd}\", script line \"{line_cmd}\"")
        print(f"{'benchmark':<28}{'interpreter':<12}{'commands/s':>14}{'vs bash':>10}{'vs tclsh':>10}")
        cases = [("for 0..65535 (65536 cmds)", LOOP_COMMANDS, q_loop, q_empty, b_loop, b_empty,
                  t_loop if tcl else None, t_empty if tcl else None),
                 ("1000 lines x 100 runs", FILE_LINES * FILE_RUNS, q_file, q_prompt, b_file,
                  b_empty, t_file if tcl else None, t_empty if tcl else None)]
        for name, n, q, qe, b, be, t, te in cases:
            qr, br = rate(q, qe, n), rate(b, be, n)
            tr = rate(t, te, n) if tcl else None
            vs_t = f"{qr / tr:>9.2f}x" if tr else f"{'-':>10}"
            print(f"{name:<28}{'quorvant':<12}{qr:>14,.0f}{qr / br:>9.2f}x{vs_t}")
            print(f"{'':<28}{'bash':<12}{br:>14,.0f}")
            if tr:
                print(f"{'':<28}{'tclsh':<12}{tr:>14,.0f}")
        print(f"script loop, {ADD_LOOP:,} add (seconds, less start-up):")
        q_s, b_s = q_add - q_empty, b_add - b_empty
        line = f"  quorvant {q_s:.3f} s   bash {b_s:.3f} s"
        if tcl:
            t_s = t_add - t_empty
            line += f"   tclsh {t_s:.3f} s   quorvant / tclsh {q_s / max(t_s, 1e-6):.2f}x (target <= 1.5x)"
        print(line)


if __name__ == "__main__":
    main()
