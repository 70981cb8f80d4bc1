"""Script files through -r and through loadscr and run: jumps, labels, the
1024-line limits, comments and nesting. The var listing shows what ran."""
import pytest

PROMPT = "QUORV|default>"


def listing(**values):
    """The var listing of the given variables, in definition order."""
    return "".join(f" ${name:<17}{value}".rstrip() + "\n" for name, value in values.items())


def test_goto_jumps_after_the_whole_for_or_if_line(qv):
    # The for line runs all five passes before the jump, and the label line
    # is found with extra blanks.
    r = qv.script("var i\n"
                  "for $i 1 to 5 do if $i = 3 then goto out\n"
                  "var never\n"
                  "  label   out\n"
                  "if 1 = 1 then for $i 1 to 2 do goto end\n"
                  "var skipped\n"
                  "label end\n"
                  "var\n")
    assert (r.returncode, r.out) == (0, listing(i=2) + "\n")


def test_goto_into_a_loop_that_goto_ends(qv):
    # The loop body is the if and for lines below the label; the if leaves it.
    r = qv.script("var i\n"
                  "var seen\n"
                  "for $i 1 to 1 do\n"
                  "goto loop\n"
                  "var never\n"
                  "label loop\n"
                  "if $i = 7 then goto done\n"
                  "for $i 7 to 7 do var\n"
                  "goto loop\n"
                  "label done\n"
                  "exit\n"
                  "var after\n")
    assert (r.returncode, r.out) == (0, listing(i=7, seen="") + "\n")


def test_label_names_are_exact(qv):
    # A tab is no separator: "label<tab>loop" is an unknown command word.
    r = qv.script("LABEL loop\nlabel\tloop\ngoto loop\nlabel loop2\ngoto loop2x\n")
    assert r.out == ("No such command!\nNo such command!\nNo such label: loop\n"
                     "No such label: loop2x\n\n")


def test_script_file_of_1024_lines_runs_its_last_line_and_drops_comments(qv):
    # Comments take no slot under -r: 2000 of them do not fill the buffer.
    lines = ["# comment"] * 2000 + ["label x"] * 1023 + ["cron"]
    r = qv.script("\r\n".join(lines) + "\r\n")
    assert r.returncode == 0 and r.out.startswith("  line  hour  minute  status\n")


def test_loadscr_keeps_comments_and_counts_them(qv):
    qv.project().mkdir()
    (qv.project() / "c.scr").write_bytes(("# c\r\n" * 1024 + "cron\r\n").encode())
    r = qv.run("loadscr c.scr\nlist\n")
    assert r.out == (f"Quorvant v0.1\n{PROMPT}loadscr c.scr\nScript buffer is full!\n"
                     f"{PROMPT}list\nNo script loaded.\n{PROMPT}exit\n\n")
    # 1024 lines fit; run skips the comments.
    (qv.project() / "c.scr").write_bytes(("# c\n" * 1023 + "cron -r 1\n").encode())
    r = qv.run("loadscr c.scr\nrun\ncron 1 2 3\nrun\ncron\n")
    assert "Script buffer" not in r.out
    assert r.out.endswith("    1     0      0       -\n"
                          "    2     0      0       -\n    3     0      0       -\n"
                          "    4     0      0       -\n" f"{PROMPT}exit\n\n")


def test_loadscr_and_run_in_a_session(qv):
    qv.project().mkdir()
    (qv.project() / "s.scr").write_bytes(
        b"var i\r\n\t  for $i 1 to 2 do var\r\n\r\n# note\r\ngoto x\r\nexit\r\nvar tail\r\n")
    r = qv.run("loadscr s.scr\nlist\nrun\n")
    assert r.out == (
        f"Quorvant v0.1\n{PROMPT}loadscr s.scr\n{PROMPT}list\n"
        "0001 var i\n0002 for $i 1 to 2 do var\n0003 # note\n0004 goto x\n0005 exit\n"
        "0006 var tail\n"
        f"{PROMPT}run\n" + listing(i=1) + listing(i=2) +
        "This command can only be used in a script!\n"
        f"{PROMPT}exit\n\n")


def test_run_step_mode_takes_keys_from_the_input(qv):
    qv.project().mkdir()
    (qv.project() / "s.scr").write_text("var a\n# c\nvar b\n")
    # Three lines, three keys ("x", Up, "y"); then "var" is typed as usual.
    r = qv.run("loadscr s.scr\nrun -s\nx\x1b[Ayvar\n")
    assert r.out.endswith(f"{PROMPT}run -s\n{PROMPT}var\n" + listing(a="", b="") +
                          f"{PROMPT}exit\n\n")


def test_script_loading_another_script_continues_at_the_next_slot(qv):
    other = qv.dir / "other.scr"
    other.write_text("var one\nvar two\nvar three\nvar\n")
    r = qv.script(f"loadscr {other}\nvar never\nvar never2\n")
    # Slot 1 is now "var two": "var one" is not run.
    assert r.out == listing(two="", three="") + "\n"


def test_nested_runs_are_refused_beyond_sixteen_levels(qv):
    qv.project().mkdir()
    (qv.project() / "self.scr").write_text("if 1 = 1 then run\ncron\n")
    r = qv.run("loadscr self.scr\nrun\n")
    assert r.returncode == 0
    assert r.out.count("Scripts nested too deeply: run refused at 16 levels!\n") == 1
    assert r.out.count("  line  hour  minute  status\n") == 16
    assert r.out.endswith(f"{PROMPT}exit\n\n")


def test_pause_under_r_ends_at_the_end_of_input(qv):
    r = qv.script("pause\npause 0\npause 1\nvar\n")
    assert (r.returncode, r.out) == (0, "1st parameter: 1-65535\n\n")
