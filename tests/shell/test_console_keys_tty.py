"""The prompt line on a pseudo-terminal as shell users expect it: editing
keys with the cursor where the edit happens, Tab completion, Ctrl-R history
search, and the layouts following the window's size."""
import re

from tty_support import ESC, PROMPT, Tty, prompt_row

LEFT, RIGHT, HOME, END, DEL = "\x1b[D", "\x1b[C", "\x1b[H", "\x1b[F", "\x1b[3~"
F10 = "\x1b[21~"
PAUSE = "Press a key to continue... "


def test_editing_keys_move_the_cursor_and_edit_there(qv):
    t = Tty(qv)
    row = prompt_row(t)
    steps = [("abd", "abd", 3), (LEFT, "abd", 2), ("c", "abcd", 3), (HOME, "abcd", 0),
             ("\x06", "abcd", 1), (DEL, "acd", 1), ("\x04", "ad", 1), ("\x05", "ad", 2),
             ("\x02\x02", "ad", 0), (END, "ad", 2), (LEFT, "ad", 1), ("\x0b", "a", 1),
             (" xy zw", "a xy zw", 7), ("\x17", "a xy ", 5), (LEFT * 2, "a xy ", 3),
             ("\x15", "y ", 0), ("\x07\x0f\x1c\x14\x19", "y ", 0), (RIGHT, "y ", 1),
             ("\x7f", " ", 0), (ESC, "", 0)]
    for keys, shown, cursor in steps:
        t.keys(keys)
        t.row_is(row, PROMPT + shown)
        assert t.screen.x == len(PROMPT) + cursor, (keys, shown)
    # Ctrl-L clears the screen; the line stays, at the top.
    t.keys('print "hi"', LEFT, "\x0c")
    t.row_is(1, PROMPT + 'print "hi"')
    assert t.screen.x == len(PROMPT) + 9
    assert all(t.screen.row(n).strip() == "" for n in range(2, 26))
    t.keys("\r")
    t.row_is(2, "hi")
    t.keys(F10)
    assert t.finish().exitstatus == 0


def test_a_line_longer_than_the_row_keeps_the_cursor_in_view(qv):
    t = Tty(qv)
    row = prompt_row(t)
    line = "x" * 50 + "y" * 50
    room = 80 - 1 - len(PROMPT)  # the last column holds only the cursor
    t.keys(line)
    t.row_is(row, PROMPT + line[-room:])
    assert t.screen.x == 79
    t.keys(HOME)
    t.row_is(row, PROMPT + line[:room])
    assert t.screen.x == len(PROMPT)
    t.keys(END, LEFT * 80)
    t.until(lambda s: s.x == len(PROMPT), "the cursor at the left edge")
    assert t.screen.row(row).startswith(PROMPT + line[20:20 + room])
    t.keys("Z", "\r")  # the edit lands where the cursor stood
    t.until(lambda s: "No such command!" in s.row(row + 1), "the line run")
    assert qv.dir.joinpath("settings").exists() is False  # nothing saved until exit
    t.keys(F10)
    t.finish()
    ini = (qv.dir / "settings" / "quorvant.ini").read_text()
    assert f"line0={line[:20]}Z{line[20:]}" in ini


def test_tab_completes_commands_keywords_entries_and_files(qv):
    project = qv.dir / "default"
    project.mkdir()
    for name in ("plant1.cdt", "plant1.ddt", "job.scr"):
        (project / name).write_text("")
    t = Tty(qv)
    row = prompt_row(t)
    for keys, shown in [("ti\t", "timing "), ("f\t", "timing fast "), ("\x15loadscr j\t",
                        "loadscr job.scr "), ("\x15poll con0 hreg 1 cs\t", "poll con0 hreg 1 csv "),
                        ("\x15help mbp\t", "help mbping ")]:
        t.keys(keys)
        t.row_is(row, PROMPT + shown)
        assert t.screen.x == len(PROMPT + shown)
    # Several candidates: completed as far as they agree and listed under the
    # line, the prompt and the line again below them.
    t.keys("\x15impreg pl\t")
    t.row_is(row + 1, "plant1.cdt  plant1.ddt")
    t.row_is(row + 2, PROMPT + "impreg plant1.")
    t.keys("\x15set con0 d\t")
    t.row_is(row + 3, "dev0  dev1  dev2  dev3  dev4  dev5  dev6  dev7")
    t.row_is(row + 4, PROMPT + "set con0 dev")
    # Only the connections that are set, and only what fits the place: a
    # connection after read, the words after a poll's count, the points of
    # the map bound to the connection.
    (project / "plant.csv").write_text("name,table,address\nflow,hreg,1\nfill,hreg,2\n"
                                       "level,coil,1\n")
    t.keys("\x15set dev3 net eth0 1502\r", "set pro3 tcp 127.0.0.1\r", "set con5 dev3 pro3\r",
           "map con5 plant.csv\r", "read c\t")
    t.until(lambda s: s.row(prompt_row(t)).rstrip() == PROMPT + "read con5", "read con5")
    row = prompt_row(t)
    assert t.screen.x == len(PROMPT + "read con5 ")
    t.keys("\x15poll con5 hreg 1 10 \t")
    t.row_is(row + 1, "as     csv    every  mqtt   times")
    t.keys("\x15print map con5 f\t")
    t.row_is(row + 3, "fill  flow")
    t.row_is(row + 4, PROMPT + "print map con5 f")
    t.keys("lo\t")
    t.row_is(row + 4, PROMPT + "print map con5 flow ")
    t.keys(ESC, F10)
    assert t.finish().exitstatus == 0


def test_ctrl_r_searches_the_history_backwards(qv):
    t = Tty(qv)
    row = prompt_row(t)
    t.keys("var abc 1\r", "conv dec hex 5\r", "var abd 2\r")
    row += 4
    t.row_is(row, PROMPT)
    t.keys("con", "\x12", "ab")
    t.row_is(row, "(history search)'ab': var abd 2")
    t.keys("\x12")
    t.row_is(row, "(history search)'ab': var abc 1")
    assert t.screen.x == len("(history search)'ab': var ")
    t.keys("\x07")  # Ctrl-G: back to the line as it was
    t.row_is(row, PROMPT + "con")
    t.keys("\x12", "conv", RIGHT, "\x7f7")
    t.row_is(row, PROMPT + "conv dec hex 7")
    t.keys("\r")
    t.row_is(row + 1, "7")
    t.keys("\x12", "abc", "\r")
    t.until(lambda s: s.row(row + 2).startswith(PROMPT + "var abc 1")
            and s.row(row + 3).startswith("There is already a variable"), "the line found run")
    t.keys(F10)
    assert t.finish().exitstatus == 0


def full_screen(qv):
    """The full-screen layout at 80x25 with its prompt."""
    t = Tty(qv, args=("-f",))
    t.row_is(2, PROMPT)
    return t


def test_full_screen_layout_follows_the_window_size(qv):
    t = full_screen(qv)
    t.keys("var")
    t.row_is(2, PROMPT + "var")
    t.resize(30, 100)
    t.until(lambda s: s.row(30).startswith(" F1 help") and s.row(2).rstrip() == PROMPT + "var"
            and re.fullmatch(r"\d\d:\d\d:\d\d", s.row(1)[91:99]), "the layout at 100x30")
    assert t.screen.row(1).index("Command-driven") + 1 == 50 - 20
    assert (t.screen.top, t.screen.bottom) == (1, 28), "the working window between the bars"
    t.resize(20, 70)
    t.until(lambda s: s.row(1).startswith("Minimal terminal size is 80x25!"), "the size message")
    t.resize(25, 80)
    t.until(lambda s: s.row(25).startswith(" F1 help") and s.row(2).rstrip() == PROMPT + "var",
            "the layout at 80x25")
    t.keys(" x 1\r", "print $x\r")
    t.row_is(4, "1")
    t.keys(F10)
    assert t.finish().exitstatus == 0


def test_the_help_pager_pages_by_the_new_height(qv):
    t = Tty(qv)
    prompt_row(t)
    t.keys("help\r")
    t.until(lambda s: PAUSE in t.raw, "the pause")
    t.resize(40, 80)
    t.until(lambda s: t.raw.count(PAUSE) == 2, "the pause written again")
    t.keys(" ")
    t.until(lambda s: t.raw.count(PAUSE) == 3, "the next pause")
    page = t.raw.split(PAUSE)[2]
    assert page.count("\r\n") == 40 - 6
    t.keys(ESC * 3)
    t.until(lambda s: s.row(s.y + 1).rstrip() == PROMPT, "the prompt")
    t.keys(F10)
    assert t.finish().exitstatus == 0


def test_full_screen_keeps_the_working_window_text_over_new_sizes(qv):
    """What the working window showed, the rows that scrolled out of it too,
    is drawn again at each new size, and comes back after the size message."""
    t = full_screen(qv)
    for k in range(1, 16):
        t.keys(f'print "l{k:02}"\r')
    t.row_is(24, PROMPT)
    t.keys("var")
    t.row_is(24, PROMPT + "var")
    shown = [PROMPT + f'print "l{k:02}"' if n % 2 == 0 else f"l{k:02}"
             for k in range(1, 16) for n in (0, 1)] + [PROMPT + "var"]

    def window(s, rows):
        return [s.row(n).rstrip() for n in range(2, 2 + rows)]
    t.resize(40, 120)
    t.until(lambda s: window(s, 31) == shown and s.row(40).startswith(" F1 help"),
            "all 31 rows at 120x40")
    assert t.screen.x == len(PROMPT + "var")
    t.resize(25, 80)
    t.until(lambda s: window(s, 23) == shown[-23:], "the last 23 rows at 80x25")
    t.resize(20, 60)
    t.until(lambda s: s.row(1).startswith("Minimal terminal size is 80x25!"), "the size message")
    t.resize(30, 100)
    t.until(lambda s: window(s, 28) == shown[-28:] and s.row(30).startswith(" F1 help"),
            "the text again after the size message")
    t.keys(" x 1\r", "print $x\r")
    t.until(lambda s: window(s, 28)[-4:] == [PROMPT + "var x 1", PROMPT + "print $x", "1", PROMPT],
            "typing goes on under it")
    t.keys(F10)
    assert t.finish().exitstatus == 0


def test_the_help_pager_keeps_its_page_and_esc_or_q_leave_it(qv):
    t = full_screen(qv)
    t.keys("help\r")
    t.until(lambda s: s.row(24).startswith(PAUSE), "the pause")
    page = [t.screen.row(n).rstrip() for n in range(3, 24)]
    assert page[-1].startswith("  ") and len([r for r in page if r.startswith("  ")]) > 15, page
    t.resize(40, 100)

    def page_again(s):
        pause = [n for n in range(2, 40) if s.row(n).startswith(PAUSE)]
        return pause and [s.row(n).rstrip() for n in range(pause[0] - 21, pause[0])] == page
    # A taller window shows more of what scrolled out: here all of it.
    t.until(lambda s: page_again(s) and s.row(2).rstrip() == PROMPT + "help"
            and s.row(40).startswith(" F1 help"), "the page drawn again at 100x40")
    t.keys(" ")
    t.until(lambda s: s.row(39).startswith(PAUSE), "the next page, by the new height")
    listed = t.raw.count("\n  ")
    t.keys("q")
    t.row_is(39, PROMPT)
    t.keys("help\r")
    t.until(lambda s: s.row(39).startswith(PAUSE), "the pause again")
    t.keys(ESC)
    t.row_is(39, PROMPT)
    t.pump()
    # Each leave ended its listing: one page more was listed, no further.
    assert t.raw.count("\n  ") - listed <= 40
    t.keys(F10)
    assert t.finish().exitstatus == 0


def test_an_exit_right_after_a_new_size_leaves_no_answer_to_the_shell(qv):
    """F10 at once after a new window size: the answer to the cursor
    position request asked for it comes after the keys, and is taken before
    the program ends, not read by the shell as typed text."""
    t = Tty(qv, command=["/bin/bash", "-c", '"$0" -f; IFS= read -r -t 1 -n 64 left; '
                         'printf "left:%q\\n" "$left"', str(qv.bin)])
    t.row_is(2, PROMPT)
    t.pump()
    t.child.setwinsize(30, 100)
    t.screen = type(t.screen)(30, 100)
    t.child.send(F10)  # before the program's question is even read
    child = t.finish()
    assert "left:''" in t.raw, t.raw[-200:]
    assert child.exitstatus == 0
