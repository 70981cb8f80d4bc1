"""The console with piped keys: the bytes are the keys, decoded like a
terminal's, and the output is a transcript without escape codes."""
import pytest

P = "QUORV|default>"


@pytest.mark.parametrize("keys,transcript", [
    # Up brings back the line before; Down stops at the newest line.
    ("var a 1\n\x1b[A\n", f"{P}var a 1\n{P}var a 1\n"
     "There is already a variable or a constant with that name.\n"),
    ("var a 1\nvar b 2\n\x1b[A\x1b[A\x1b[B\x1b[B\x1b[B\n",
     f"{P}var a 1\n{P}var b 2\n{P}var b 2\n"
     "There is already a variable or a constant with that name.\n"),
    # Backspace as DEL or BS, Tab as a blank, Esc and Enter: an empty line.
    ("vax\x7fr\tq\bc 1\n", f"{P}var c 1\n"),
    ("junk\x1b\n", f"{P}\n"),
    # Alt-S replaces the line; F8 runs cls at once (Linux console F-keys too).
    ("xx\x1bsy\n", f"{P}set y\n"),
    ("ab\x1b[19~", f"{P}cls\n"),
    ("\x1b[[A", f"{P}help\n"),
    # Capitals and Left/Right are no history keys.
    ("#HKMP\x1b[D\x1b[C\r\n", f"{P}#HKMP\n"),
])
def test_keys_make_the_transcript(qv, keys, transcript):
    r = qv.run(keys)
    assert r.returncode == 0
    assert "\x1b" not in r.out
    assert r.out.startswith("Quorvant v0.1\n" + transcript)
    assert r.out.endswith(f"{P}exit\n\n")


def test_only_the_bare_exit_ends_and_f10_is_exit(qv):
    r = qv.run("exit \n\x1b[21~var never 1\nvar\n")
    assert r.out == f"Quorvant v0.1\n{P}exit \n{P}exit\n\n"


def test_end_of_input_runs_the_last_line_and_exits(qv):
    r = qv.run("var z 7\nvar z 8")
    assert r.out == (f"Quorvant v0.1\n{P}var z 7\n{P}var z 8\n"
                     "There is already a variable or a constant with that name.\n"
                     f"{P}exit\n\n")


def test_a_line_longer_than_a_command_line_is_cut(qv):
    r = qv.run("#" + "x" * 300 + "\n")
    assert r.out == f"Quorvant v0.1\n{P}#{'x' * 254}\n{P}exit\n\n"
