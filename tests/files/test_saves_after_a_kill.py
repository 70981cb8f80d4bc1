"""kill -9 during saves: the binary saves a settings set (.ddt .pdt .cdt) and a
register image (.bdt .wdt) with two different table states in turn, and
writes its settings file at exit; it is killed after a varied number of the
files' replacements (seen by their inodes and times) and a varied short
delay. After each kill, the next start with a load of both sets must find
each set all from one save, and no temporary file may be left after that
start or the next save."""
import os
import random
import signal
import subprocess
import time

# Two table states that differ in every file of both sets.
STATES = {
    "A": ["set dev0 ser com1 9600 8 n 1", "set pro0 rtu 17", "set con0 dev0 pro0",
          "let hreg 1 1111", "let coil 1 1"],
    "B": ["set dev0 net eth0 502", "set pro0 tcp 10.0.0.1", "set con0 dev1 pro1",
          "let hreg 1 2222", "let coil 1 0"],
}
COMMON = ["set dev1 net eth1 503", "set pro1 tcp 10.0.0.2"]
SETS = {"cfg": (".ddt", ".pdt", ".cdt"), "reg": (".bdt", ".wdt")}
KILLS = 100


def saves(state, base):
    return COMMON + STATES[state] + [f"savecfg {base}", f"savereg {base}"]


def signature(path):
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return st.st_ino, st.st_mtime_ns


def set_state(folder, ref, exts):
    """The state ("A" or "B") every file of the set holds, "mixed" when they
    differ, "torn" when a file is neither."""
    found = set()
    for ext in exts:
        data = (folder / ("kl" + ext)).read_bytes()
        found |= {s for s in STATES if ref[s][ext] == data} or {"torn"}
    return found.pop() if len(found) == 1 else ("torn" if "torn" in found else "mixed")


def test_sets_are_whole_and_no_temporary_is_left_after_kills(qv, tmp_path):
    ref = tmp_path / "ref"
    ref.mkdir()
    # A state set after the other keeps some of its fields (a serial device
    # keeps the port of the network device before): the references are
    # taken once both were set.
    r = qv.run("\n".join(saves("A", f"{ref}/warm") + saves("B", f"{ref}/warm")
                         + saves("A", f"{ref}/A") + saves("B", f"{ref}/B") + saves("A", "kl"))
               + "\n")
    assert r.returncode == 0, r.out
    contents = {s: {ext: (ref / (s + ext)).read_bytes() for exts in SETS.values() for ext in exts}
                for s in STATES}
    folder, settings = qv.project(), qv.dir / "settings"
    expected = {"kl" + ext for exts in SETS.values() for ext in exts}
    # Each save answers the overwrite question: one key a file of savecfg, one
    # for savereg.
    keys = tmp_path / "keys"
    keys.write_bytes(b"y" * 100_000)
    watched = [folder / "kl.ddt", folder / "kl.bdt", settings / "quorvant.ini"]

    rng = random.Random(30)
    kills = torn = caught = 0
    mixed = dict.fromkeys(SETS, 0)
    records = {False: 0, True: 0}  # intent records a kill left: incomplete, complete
    left = set()
    runs = 0
    while kills < KILLS:
        runs += 1
        assert runs <= 3 * KILLS, f"only {kills} kills in {runs - 1} runs"
        # A save of each state (each after the other, as in the references),
        # then a colour that differs from the last run's, so that the exit
        # writes the settings file too.
        script = qv.dir / "loop.scr"
        script.write_text("\n".join(STATES["A"] + saves("B", "kl") + saves("A", "kl")
                                    + [f"color {runs % 16} 0 10 12 14", "exit"]) + "\n")
        events = rng.randint(1, 5)  # of the watched files' replacements
        delay = rng.uniform(0, 0.002)
        before = [signature(p) for p in watched]
        with open(keys, "rb") as stdin:
            proc = subprocess.Popen([str(qv.bin), "-r", str(script)], stdin=stdin,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    cwd=qv.dir, env=qv.env)
        try:
            seen = 0
            deadline = time.monotonic() + 10
            while seen < events and proc.poll() is None:
                assert time.monotonic() < deadline, "the saves made no progress"
                now = [signature(p) for p in watched]
                seen += sum(a != b for a, b in zip(now, before))
                before = now
            end = time.monotonic() + delay
            while time.monotonic() < end and proc.poll() is None:
                pass
            if proc.poll() is None:
                proc.send_signal(signal.SIGKILL)
                kills += 1
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=10)
        if proc.returncode == -signal.SIGKILL:
            found = [p for d in (folder, settings) for p in d.iterdir() if p.name[0] == "."]
            caught += bool(found)
            for p in found:
                if p.name.endswith(".pending"):
                    records[b"\nend " in p.read_bytes()] += 1

        # The next start with a load of both sets, or now and then with a
        # save of both (which leaves nothing to tell a mixed set by).
        if runs % 5:
            r = qv.run("loadcfg kl\nloadreg kl\n")
        else:
            r = qv.run("\n".join(COMMON + STATES["B"] + STATES["A"]
                                  + ["savecfg kl", "yyy", "savereg kl", "y"]) + "\n")
        assert r.returncode == 0, r.out
        for name, exts in SETS.items():
            state = set_state(folder, contents, exts)
            mixed[name] += state == "mixed"
            torn += state == "torn"
        left |= {p.name for p in folder.iterdir() if p.name not in expected}
        left |= {p.name for p in settings.iterdir() if p.name != "quorvant.ini"}
        script.unlink()

    summary = (f"{kills} kills ({caught} during a save, leaving {records[True]} complete and "
               f"{records[False]} incomplete intent records) in {runs} runs: mixed sets {mixed}, "
               f"{torn} torn files, {len(left)} files left beside the sets: {sorted(left)[:6]}")
    print(summary)
    assert (sum(mixed.values()), torn, len(left)) == (0, 0, 0), summary
