"""The line editor with keys as a terminal sends them, on a pseudo-terminal
and through a pipe (which decodes the same sequences), the changes checked in
the script saved afterwards; and the paging of list."""
import pexpect
import pytest

PROMPT = "QUORV|default>"
LEFT, RIGHT, UP, DOWN = "\x1b[D", "\x1b[C", "\x1b[A", "\x1b[B"
INS, DEL, PGUP, PGDN = "\x1b[2~", "\x1b[3~", "\x1b[5~", "\x1b[6~"
HOME, END = "\x1b[H", "\x1b[F"
CTRL_HOME, CTRL_END, CTRL_RIGHT, CTRL_LEFT = "\x1b[1;5H", "\x1b[1;5F", "\x1b[1;5C", "\x1b[1;5D"


def edit_session(qv, mode, lines, keys):
    """Loads the lines, edits line 1 with the keys and Esc, saves the script
    and returns the saved lines."""
    qv.project().mkdir(exist_ok=True)
    (qv.project() / "e.scr").write_text("\n".join(lines) + "\n")
    if mode == "pipe":
        # Esc ends the editor; the line end after it keeps the Esc from
        # pairing with the next letter as an Alt key.
        qv.run("loadscr e.scr\nedit 1\n" + keys + "\x1b\n" + "savescr out.scr\n")
    else:
        terminal_edit(qv, keys)
    return (qv.project() / "out.scr").read_bytes().decode().split("\r\n")[:-1]


def terminal(qv):
    """The binary on a pseudo-terminal at its first prompt, writing escape codes."""
    p = qv.spawn()
    p.expect_exact(PROMPT)
    seen = p.before
    enter(p, "cls")
    assert "\x1b" in seen + p.before
    return p


def enter(p, line):
    """Types a line at the prompt and waits for the next prompt (the row is
    redrawn after every key, so first wait for the whole line)."""
    p.send(line + "\r")
    p.expect_exact(PROMPT + line)
    p.expect_exact("\n")
    p.expect_exact(PROMPT)


def terminal_edit(qv, keys):
    p = terminal(qv)
    try:
        enter(p, "loadscr e.scr")
        p.send("edit 1\r")
        p.expect_exact("Edit:   [Ins][Del][Esc]")
        p.send(keys)
        # A lone Esc: nothing may follow it before the editor has read it.
        p.send("\x1b")
        p.expect_exact(PROMPT)
        enter(p, "savescr out.scr")
        p.send("exit\r")
        p.expect(pexpect.EOF)
    finally:
        p.close(force=True)


modes = pytest.mark.parametrize("mode", ["pipe", "pty"])


@modes
def test_editor_keys_and_line_changes(qv, mode):
    lines = [f"l{i:02d}" for i in range(1, 13)]
    keys = (PGDN + "A"            # line 11, position 1
            + END + "B"           # line 12, position 2
            + HOME + "C"          # line 1, position 3
            + DOWN + DEL + LEFT + DEL  # line 2: nothing beyond the end, then "l0"
            + UP + INS            # line 1, position 3: a blank before "C"
            + PGUP + "x")         # still line 1, position 4
    saved = edit_session(qv, mode, lines, keys)
    assert saved == ["l0 x", "l0"] + lines[2:10] + ["A11", "lB2"]


@modes
def test_editor_scrolls_a_long_line(qv, mode):
    text = "".join(str(i % 10) for i in range(100))
    keys = CTRL_END + "X" + CTRL_HOME + "Y" + CTRL_RIGHT + "Z" + CTRL_LEFT + CTRL_LEFT + "W"
    saved = edit_session(qv, mode, [text, "second"], keys)
    want = "W" + text[1:11] + "Z" + text[12:99] + "X"
    assert saved == [want, "second"]


def test_list_pages_after_19_lines_on_a_25_line_terminal(qv):
    qv.project().mkdir()
    (qv.project() / "long.scr").write_text("".join(f"l{i}\n" for i in range(1, 26)))
    p = terminal(qv)
    try:
        enter(p, "loadscr long.scr")
        p.send("list\r")
        p.expect_exact("Press a key to continue... ")
        assert "l19" in p.before and "l20" not in p.before
        p.send(RIGHT)  # an extended key is one key press
        p.expect_exact("l25")
        p.expect_exact(PROMPT)
        assert "Press a key" not in p.before
    finally:
        p.close(force=True)
