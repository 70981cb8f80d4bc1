"""Shared fixtures of the end-to-end tests: a copy of the built binary in a
fresh program folder, run through pipes or a pseudo-terminal."""
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

# The programs under test get the default SIGINT even when this run was
# started with it ignored (as a background job of a script is): a caught
# signal is reset to the default at exec, an ignored one stays ignored.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

BIN = os.environ.get("QUORVANT_BIN", str(Path(__file__).parents[1] / "build" / "quorvant"))

# One copy of the binary per run, hard-linked into each program folder: a
# copy per test would take hundreds of times the binary's size (a sanitizer
# build is tens of megabytes) and can fill a small disk before the run ends.
_run_copy = None


@pytest.fixture(scope="session", autouse=True)
def _binary_for_the_run(tmp_path_factory):
    global _run_copy
    _run_copy = tmp_path_factory.mktemp("binary") / "quorvant"
    shutil.copy(BIN, _run_copy)
    yield
    _run_copy.unlink(missing_ok=True)


def _place_binary(dest: Path):
    """Puts the binary under test at dest: a hard link to the run's copy where
    the file system allows it, a copy of its own otherwise."""
    source = _run_copy if _run_copy is not None and _run_copy.exists() else Path(BIN)
    try:
        os.link(source, dest)
    except OSError:
        shutil.copy(source, dest)


class Quorvant:
    """One program folder with its own copy of the binary: settings, project
    folders and catalogs of a test stay in it."""

    def __init__(self, folder: Path):
        self.dir = folder
        self.bin = folder / "quorvant"
        _place_binary(self.bin)
        self.env = dict(os.environ)
        self.env.pop("LANG", None)
        self.env["TERM"] = "xterm"

    def run(self, stdin="", args=(), timeout=60, env=None):
        """Runs with standard input and output as pipes; returns the process
        result with text output."""
        data = stdin.encode("latin-1") if isinstance(stdin, str) else stdin
        result = subprocess.run([str(self.bin), *args], input=data, capture_output=True,
                                timeout=timeout, env=env or self.env, cwd=self.dir)
        result.out = result.stdout.decode("latin-1")
        return result

    def script(self, text, timeout=60, name="test.scr"):
        """Writes a script file and runs it with -r."""
        path = self.dir / name
        path.write_bytes(text.encode("latin-1") if isinstance(text, str) else text)
        return self.run(args=("-r", str(path)), timeout=timeout)

    def project(self, name="default"):
        return self.dir / name

    def spawn(self, args=(), rows=25, cols=80, env=None):
        """Starts the binary on a pseudo-terminal of the given size."""
        import pexpect
        return pexpect.spawn(str(self.bin), list(args), dimensions=(rows, cols),
                             env=env or self.env, cwd=str(self.dir), encoding="latin-1",
                             timeout=10)


@pytest.fixture
def qv(tmp_path):
    return Quorvant(tmp_path)


class SmallDisk:
    """A tmpfs of a few pages mounted for one test: `fill()` takes every free
    byte so that the next new page fails with ENOSPC, `free()` gives the room
    back. Needs the right to mount (the tests run as root in CI)."""

    def __init__(self, path: Path, size_kb: int):
        self.path = path
        path.mkdir()
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_kb}k,mode=0777",
                            "tmpfs", str(path)], capture_output=True, text=True)
        if r.returncode != 0:
            pytest.skip("cannot mount a small tmpfs to fill (needs root): "
                        + (r.stderr.strip() or f"mount exited {r.returncode}"))
        self.filler = path / ".filler"

    def fill(self):
        with open(self.filler, "ab", buffering=0) as f:
            for chunk in (65536, 4096, 1):
                try:
                    while True:
                        f.write(b"\0" * chunk)
                except OSError as e:
                    assert e.errno == 28, e  # ENOSPC

    def free(self):
        self.filler.unlink(missing_ok=True)

    def remount_read_only(self):
        subprocess.run(["mount", "-o", "remount,ro", str(self.path)], check=True)

    def unmount(self):
        subprocess.run(["umount", "-l", str(self.path)], capture_output=True)


@pytest.fixture
def small_disk(tmp_path):
    """Mounts small tmpfs folders: small_disk(size_kb) gives a SmallDisk."""
    disks = []

    def make(size_kb=256, name="disk"):
        disks.append(SmallDisk(tmp_path / name, size_kb))
        return disks[-1]

    yield make
    for d in disks:
        d.unmount()
