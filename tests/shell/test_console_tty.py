"""The console on a pseudo-terminal: keys, history, the full-screen layout,
the size check and the terminal settings after every way out."""
import os
import re
import signal
import subprocess
import time

import pytest

from tty_support import DOWN, ESC, PROMPT, UP, Tty, prompt_row

F8, F9, F10 = "\x1b[19~", "\x1b[20~", "\x1b[21~"
SANITIZED = bool(os.environ.get("QUORVANT_SANITIZED"))


def test_history_browsing_and_line_editing(qv):
    t = Tty(qv)
    row = prompt_row(t)
    assert t.screen.row(row - 1).startswith("Quorvant v0.1")
    t.keys("var a 1\r", "var b 2\r")
    row += 2
    t.row_is(row, PROMPT)
    for key, shown in [(UP, "var b 2"), (UP, "var a 1"), (UP, "var a 1"), (DOWN, "var b 2"),
                       (DOWN, "var b 2"), (ESC, ""), ("abc", "abc"), ("\x7f", "ab"), ("\b", "a"),
                       ("\x1b[C\x1b[5~", "a"), (ESC, ""), ("x" * 90, "x" * 65)]:
        t.keys(key)
        t.row_is(row, PROMPT + shown)
    t.keys(ESC, F10)
    assert t.finish().exitstatus == 0


def test_hotkeys_replace_or_run_the_line(qv):
    t = Tty(qv)
    row = prompt_row(t)
    for key, shown in [("\x1bs", "set "), ("1\x1bp", "print "), ("\x1bw", "write "),
                       ("x\x1bm", "varmon ")]:
        t.keys(key)
        t.row_is(row, PROMPT + shown)
        assert t.screen.x == len(PROMPT + shown), "the blank after the word"
    # A function key runs its command at once: the row shows it, a new prompt follows.
    t.keys(ESC, F9)
    t.until(lambda s: s.row(row).rstrip() == PROMPT + "echo swap"
            and any(s.row(n).rstrip() == PROMPT for n in range(row + 1, s.rows + 1)), "echo run")
    t.keys(F8)
    t.row_is(1, PROMPT)  # cls clears and the prompt comes back at the top
    t.keys(UP)
    t.row_is(1, PROMPT + "cls")
    t.keys(ESC, F10)
    assert t.finish().exitstatus == 0


@pytest.mark.parametrize("rows,cols", [(25, 80), (30, 100)])
def test_full_screen_layout(qv, rows, cols):
    t = Tty(qv, args=("-f",), rows=rows, cols=cols)
    clock = (cols - 8, cols - 1)  # columns of hh:mm:ss
    t.until(lambda s: re.fullmatch(r"\d\d:\d\d:\d\d", s.row(1)[clock[0] - 1:clock[1]]), "clock")
    s = t.screen
    title = s.row(1)
    assert title.startswith(" Quorvant v0.1 ")
    subtitle = "Command-driven scriptable Modbus utility"
    assert title.index(subtitle) + 1 == cols // 2 - len(subtitle) // 2
    assert title[clock[1]:] == " "
    assert all(s.cell_colours(1, c)[1] == 7 for c in range(1, cols + 1))
    assert all(s.cell_colours(1, c) == (0, 7) for c in range(clock[0], clock[1] + 1))
    assert s.cell_colours(1, 2) == (0, 7)
    assert f"\x1b[1;{clock[0]}H" in t.raw
    bar = s.row(rows)
    assert bar.rstrip() == " F1 help F2 savecfg F3 loadcfg F4 savereg F5 loadreg F6 dump F8 clear F10 exit"
    assert [s.cell_colours(rows, c)[0] for c in (2, 3, 4, 5)] == [4, 4, 0, 0]
    assert s.cell_colours(rows, cols) == (None, 7)
    t.row_is(2, PROMPT)
    assert s.cell_colours(2, 1) == (7, 0)
    # The working window scrolls between the bars.
    t.keys(*(["var x 1\r"] * (rows + 2)))
    t.row_is(rows - 1, PROMPT)
    assert s.row(1).startswith(" Quorvant v0.1") and s.row(rows).startswith(" F1 help")
    assert s.row(rows - 3).rstrip() == PROMPT + "var x 1"
    assert s.row(rows - 2).startswith("There is already a variable")
    t.keys(F8)
    t.row_is(2, PROMPT)
    assert s.row(3).strip() == "" and s.row(1).startswith(" Quorvant v0.1")
    t.keys(F10)
    assert t.finish().exitstatus == 0
    assert all(t.screen.row(n).strip() == "" for n in range(1, rows - 1))
    assert (t.screen.top, t.screen.bottom) == (0, rows - 1)
    assert (t.screen.fg, t.screen.bg) == (None, None)


@pytest.mark.parametrize("rows,cols,args", [(24, 80, ()), (25, 79, ("-h",)), (24, 100, ("-f",))])
def test_small_console_is_refused(qv, rows, cols, args):
    t = Tty(qv, args=args, rows=rows, cols=cols)
    t.until(lambda s: any(s.row(n).startswith("Minimal terminal size is 80x25!")
                          for n in range(1, rows + 1)), "refusal")
    child = t.finish()
    assert child.exitstatus == 1


def stty(device):
    return subprocess.run(["stty", "-g", "-F", device], capture_output=True, text=True,
                          check=True).stdout.strip()


def saved_settings(qv):
    """The ini's keys as {(section, key): value}, or None when there is none."""
    import configparser
    path = qv.dir / "settings" / "quorvant.ini"
    if not path.exists():
        return None
    ini = configparser.ConfigParser(interpolation=None)
    ini.read(path)
    return {(sec, key): val for sec in ini.sections() for key, val in ini[sec].items()}


@pytest.mark.parametrize("mode", [(), ("-f",)])
@pytest.mark.parametrize("ending", ["F10", "SIGTERM", "SIGHUP", "Ctrl-C", "SIGSEGV", "SIGABRT"])
def test_terminal_settings_restored(qv, mode, ending):
    # The shell prints the settings it had, then becomes the program.
    t = Tty(qv, command=["/bin/sh", "-c", 'ulimit -c 0; stty -g; exec "$0" "$@"', str(qv.bin),
                         *mode])
    t.until(lambda s: re.match(r"[0-9a-f:]{20,}\r\n", t.raw), "settings")
    before = t.raw.split("\r\n")[0]
    device = os.readlink(f"/proc/{t.child.pid}/fd/0")
    keep = os.open(device, os.O_RDWR | os.O_NOCTTY)
    try:
        t.until(lambda s: any(PROMPT in s.row(n) for n in range(1, s.rows + 1)), "prompt")
        assert stty(device) != before, "keys are read raw"
        t.keys("timing fast 300\r")
        t.until(lambda s: any("response timeout 300 ms" in s.row(n) for n in range(1, s.rows + 1)),
                "timing")
        t.keys("var x")
        if ending == "F10":
            t.keys(F10)
        elif ending == "Ctrl-C":
            t.keys("\x03")
        else:
            t.child.kill(getattr(signal, ending))
        child = t.finish()
        assert stty(device) == before
    finally:
        os.close(keep)
    settings = saved_settings(qv)
    if ending in ("SIGSEGV", "SIGABRT"):
        if SANITIZED:
            assert child.exitstatus or child.signalstatus  # the sanitizer's own report
        else:
            assert child.signalstatus == getattr(signal, ending)
        assert settings is None, "a crash saves nothing"
    else:
        # Every way out saves what exit saves; a signal is still the cause of death.
        if ending == "F10":
            assert child.exitstatus == 0
        else:
            want = {"SIGTERM": signal.SIGTERM, "SIGHUP": signal.SIGHUP, "Ctrl-C": signal.SIGINT}
            assert child.signalstatus == want[ending]
        assert settings[("modbus", "timing")] == "fast"
        assert settings[("modbus", "timeout")] == "300"
        assert settings[("cmdline-history", "line0")] == "timing fast 300"
        assert settings[("cmdline-history", "line1")] == ("exit" if ending == "F10" else "")
    # Colours and the scroll region are back to the terminal's own.
    assert (t.screen.top, t.screen.bottom) == (0, t.screen.rows - 1)
    assert (t.screen.fg, t.screen.bg) == (None, None)
    if mode and ending not in ("SIGSEGV", "SIGABRT"):
        assert all(t.screen.row(n).strip() == "" for n in range(1, t.screen.rows - 1)), \
            "the full screen is cleared"


@pytest.mark.parametrize("how", ["SIGTERM", "SIGINT"])
def test_a_signal_ends_a_running_command_and_saves(qv, how):
    """A stop inside a long pause: the pause ends at once and the settings are saved."""
    t = Tty(qv)
    prompt_row(t)
    t.keys("timing fast 400\r", "pause 60\r")
    t.until(lambda s: any(s.row(n).startswith(PROMPT + "pause 60") for n in range(1, s.rows + 1)),
            "pause")
    started = time.monotonic()
    t.child.kill(getattr(signal, how))
    child = t.finish()
    assert time.monotonic() - started < 4, "ends without waiting for the grace time"
    assert child.signalstatus == getattr(signal, how)
    settings = saved_settings(qv)
    assert settings[("modbus", "timeout")] == "400"
    assert [settings[("cmdline-history", f"line{i}")] for i in range(3)] == \
        ["timing fast 400", "pause 60", ""]


def test_a_signal_ends_a_piped_session_and_saves(qv):
    proc = subprocess.Popen([str(qv.bin)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=qv.env, cwd=qv.dir)
    proc.stdin.write(b"timing fast 250\npause 60\n")
    proc.stdin.flush()
    out = b""
    while b"pause 60" not in out:
        out += proc.stdout.read1(4096)
    proc.send_signal(signal.SIGTERM)
    out += proc.stdout.read()
    assert proc.wait(10) == -signal.SIGTERM
    assert saved_settings(qv)[("modbus", "timeout")] == "250"
    assert out.decode().endswith(f"{PROMPT}pause 60\n\n")


def test_output_to_a_pipe_keys_from_the_terminal(qv):
    # quorvant | cat: raw keys, but a transcript without escape codes.
    t = Tty(qv, command=["/bin/sh", "-c", '"$0" | cat', str(qv.bin)])
    t.until(lambda s: PROMPT in s.row(2), "prompt")
    t.keys("var x 5\r", UP, "\x7f6\r", F10)
    t.finish()
    assert "\x1b" not in t.raw
    assert t.raw.replace("\r\n", "\n") == (
        f"Quorvant v0.1\n{PROMPT}var x 5\n{PROMPT}var x 6\n"
        "There is already a variable or a constant with that name.\n"
        f"{PROMPT}exit\n\n")


def test_a_dumb_terminal_gets_the_plain_output(qv):
    t = Tty(qv, command=["/usr/bin/env", "TERM=dumb", str(qv.bin)])
    t.until(lambda s: PROMPT in s.row(2), "prompt")
    t.keys("var x 5\r", F10)
    assert t.finish().exitstatus == 0
    assert "\x1b" not in t.raw
    assert t.raw.replace("\r\n", "\n") == f"Quorvant v0.1\n{PROMPT}var x 5\n{PROMPT}exit\n\n"


def test_keys_from_a_pipe_output_to_the_terminal(qv):
    t = Tty(qv, command=["/bin/sh", "-c", 'printf "var x 5\\n\\033[A\\n" | "$0"', str(qv.bin)])
    child = t.finish()
    assert child.exitstatus == 0
    rows = [t.screen.row(n).rstrip() for n in range(1, t.screen.rows + 1)]
    text = "\n".join(r for r in rows if r)
    assert text == (f"Quorvant v0.1\n{PROMPT}var x 5\n{PROMPT}var x 5\n"
                    "There is already a variable or a constant with that name.\n"
                    f"{PROMPT}exit")
