#!/usr/bin/python3
"""Start-up figures of the built binary with a full 256-line history in
settings/quorvant.ini: time to the first prompt (pipe and pseudo-terminal),
a whole piped session of "exit", and -r of an empty script; wall time and
peak resident memory. Prints figures; asserts nothing.

Memory is taken by GNU time: a child forked from Python would carry
Python's own peak into its figure.

    /usr/bin/python3 bench/startup.py [path/to/quorvant] [runs]
"""
import os
import select
import statistics
import subprocess
import sys
import time
from pathlib import Path

import benchlib

BIN = Path(sys.argv[1] if len(sys.argv) > 1 else benchlib.DEFAULT_BINARY)
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
PROMPT = b"QUORV|default>"


def program_folder(folder):
    lines = ["[cmdline-colors]", "foreground=7", "background=0", "receivedtext=10",
             "transmittedtext=12", "variable_monitor=14", "[connection]", "echo=0",
             "[cmdline-history]", "histitem=256", "histlast=256"]
    lines += [f"line{i}=read con0 hreg {i + 1} 10 # history line {i:03d}" for i in range(256)]
    benchlib.Program(BIN, folder, "\r\n".join(lines) + "\r\n")
    (folder / "empty.scr").write_text("")
    return folder


def measured(folder, command):
    """The command run under GNU time, which writes the peak memory into a file."""
    return ["/usr/bin/time", "-f", "%M", "-o", str(folder / "peak"), *command]


def peak_kib(folder):
    return int((folder / "peak").read_text().split()[-1])


def run_piped(folder, args, stdin, until=None, memory=False):
    """Wall seconds to `until` in the output (or None) and to the end; with
    `memory`, the peak memory in KiB instead of the times."""
    command = [str(folder / "quorvant"), *args]
    start = time.perf_counter()
    p = subprocess.Popen(measured(folder, command) if memory else command, cwd=folder,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         env={"PATH": os.environ.get("PATH", "")})
    first = None
    if until is not None:
        seen = b""
        while until not in seen:
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
        first = time.perf_counter() - start
    p.stdin.write(stdin)
    p.stdin.close()
    p.stdout.read()
    p.wait()
    if memory:
        return peak_kib(folder)
    return first, time.perf_counter() - start


def run_terminal(folder, memory=False):
    """Wall seconds to the first prompt on a pseudo-terminal that answers the
    cursor position request; with `memory`, the peak memory in KiB."""
    import pty
    command = [str(folder / "quorvant")]
    if memory:
        command = measured(folder, command)
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execv(command[0], command)
    seen, first = b"", None
    while first is None:
        ready, _, _ = select.select([fd], [], [], 5)
        if not ready:
            break
        chunk = os.read(fd, 4096)
        seen += chunk
        if b"\x1b[6n" in chunk:
            os.write(fd, b"\x1b[1;1R")
        if PROMPT in seen:
            first = time.perf_counter() - start
    os.write(fd, b"\x1b[21~")  # F10
    try:
        while os.read(fd, 4096):
            pass
    except OSError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    return peak_kib(folder) if memory else first


def report(name, seconds, kib):
    ms = sorted(s * 1000 for s in seconds)
    print(f"{name:44} median {statistics.median(ms):7.2f} ms  min {ms[0]:7.2f}  "
          f"p90 {ms[int(len(ms) * 0.9) - 1]:7.2f}  peak RSS {max(kib) / 1024:6.2f} MiB")


def main():
    with benchlib.scratch(prefix="quorvant-bench-") as tmp:
        folder = program_folder(tmp)
        print(f"{BIN} ({RUNS} runs, 256 history lines in the configuration)")
        figures = {"first prompt, piped": ([], []), "piped session 'exit', whole": ([], []),
                   "-r empty script, whole": ([], []), "first prompt, pseudo-terminal": ([], [])}
        for _ in range(RUNS):
            first, _ = run_piped(folder, (), b"exit\n", until=PROMPT)
            figures["first prompt, piped"][0].append(first)
            _, whole = run_piped(folder, (), b"exit\n")
            figures["piped session 'exit', whole"][0].append(whole)
            _, whole = run_piped(folder, ("-r", "empty.scr"), b"")
            figures["-r empty script, whole"][0].append(whole)
            first = run_terminal(folder)
            if first is not None:
                figures["first prompt, pseudo-terminal"][0].append(first)
        for _ in range(5):
            kib = run_piped(folder, (), b"exit\n", memory=True)
            figures["first prompt, piped"][1].append(kib)
            figures["piped session 'exit', whole"][1].append(kib)
            figures["-r empty script, whole"][1].append(
                run_piped(folder, ("-r", "empty.scr"), b"", memory=True))
            figures["first prompt, pseudo-terminal"][1].append(run_terminal(folder, memory=True))
        for name, (seconds, kib) in figures.items():
            if seconds:
                report(name, seconds, kib)


if __name__ == "__main__":
    main()
