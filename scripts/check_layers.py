#!/usr/bin/env python3
"""Checks that the include arrows between the folders of src/ run one way.

Each folder has a rank; a file may include files of its own folder and of
folders of a lower rank, never of a higher one. Folders of one rank do not
include each other either (they are siblings). Unit tests, fuzz targets,
benchmarks and the test doubles (src/testing) stand above everything and may
include anything. The exchange layers also keep off the console: no file of
modbus/wire, modbus/link or modbus/exchange includes the console, the
program's context or the message helpers.

Exit status 1, with one line per wrong arrow, when any is found; the build
runs this, so a wrong arrow fails it. No arrow is tolerated.

A header in src/sys must not take the name of a system one (<sys/stat.h>):
src/ is on the include path, so it would shadow it.
"""
import argparse
import re
import sys
from pathlib import Path

# Bottom to top. A folder not named here is refused, so that a new folder
# gets its place on purpose.
RANKS = {
    "sys": 0,
    "shell": 1,
    "values": 2,
    "modbus/wire": 3,
    "modbus/link": 4,
    "modbus/exchange": 5,
    "mqtt": 6,
    "outputs": 7,
    "modbus/commands": 8,
    "modbus/map": 9,
    "script": 10,
    "files": 10,
    "site": 10,
    "hw": 11,
    "app": 12,
    "": 13,  # src/main.cpp
}

# What the exchange layers never include: they run without a console.
CONSOLE_FREE = ("modbus/wire", "modbus/link", "modbus/exchange")
# Where the system's <sys/...> headers are.
SYSTEM_SYS = [Path("/usr/include/sys")] + sorted(Path("/usr/include").glob("*/sys"))
CONSOLE_HEADERS = ("shell/context.h", "shell/console.h", "shell/report.h")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path: Path, src: Path) -> str:
    parts = path.relative_to(src).parts[:-1]
    if parts[:1] == ("modbus",) and len(parts) >= 2:
        return "/".join(parts[:2])
    return "/".join(parts[:1])


def exempt(path: Path, src: Path) -> bool:
    name = path.name
    return (path.relative_to(src).parts[0] == "testing" or
            re.search(r"_(test|fuzz|bench)\.cpp$", name) is not None or
            name.endswith("_test_support.h") or name.endswith("_testing.h"))


def check(src: Path) -> list[str]:
    problems = []
    for header in sorted((src / "sys").glob("*.h")):
        if any((d / header.name).exists() for d in SYSTEM_SYS):
            problems.append(f"sys/{header.name}: shadows the system's <sys/{header.name}>")
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or exempt(path, src):
            continue
        own = folder_of(path, src)
        if own not in RANKS:
            problems.append(f"{path.relative_to(src)}: folder {own or '.'} has no rank")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target_path = src / target
            if not target_path.exists():
                continue  # a header next to the file, or a system one
            other = folder_of(target_path, src)
            if other == own:
                continue
            rank = RANKS.get(other)
            where = f"{path.relative_to(src)} includes {target}"
            if rank is None:
                problems.append(f"{where}: folder {other} has no rank")
            elif rank > RANKS[own]:
                problems.append(f"{where}: {other} stands above {own}")
            elif rank == RANKS[own]:
                problems.append(f"{where}: {other} is a sibling of {own}")
            if own in CONSOLE_FREE and target in CONSOLE_HEADERS:
                problems.append(f"{where}: {own} runs without the console")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("src", nargs="?", type=Path,
                        default=Path(__file__).resolve().parents[1] / "src")
    args = parser.parse_args()
    problems = check(args.src)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include arrows run the wrong way "
              "(the ranks are at the top of scripts/check_layers.py).")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
