"""Start-up options, exit codes and the script-file mode."""
from pathlib import Path

import pytest


def test_unknown_option_prints_bad_parameter_line(qv):
    for arg in ("-x", "--HELP"):
        r = qv.run(args=(arg,))
        assert r.returncode == 0
        assert r.out == "There are one or more bad parameter in command line.\n\n"
    assert not (qv.dir / "settings").exists()


def test_usage_screen(qv):
    r = qv.run(args=("--help",))
    assert r.returncode == 0
    assert r.out == (
        "Usage: quorvant [parameter]\n\nparameters:\n"
        "  -h   --help                show help\n"
        "  -v   --version             show version and build information\n"
        "  -f   --fullscreen          full screen mode\n\n\n")


def test_version_screen(qv):
    r = qv.run(args=("-v",))
    lines = r.out.split("\n")
    assert r.returncode == 0
    assert lines[0] == "Quorvant v0.1 * Command-driven scriptable Modbus utility"
    assert lines[3].startswith("Build date:  ") and len(lines[3]) == len("Build date:  2026/12/22 02:04:43")
    assert lines[4].startswith("Compiler:    ")
    assert lines[5] == "Target OS:   linux"
    assert lines[6].startswith("Target CPU:  ")


@pytest.mark.parametrize("args,code,text", [
    (("-r",), 2, "No such script file: !\n"),
    (("-r", "missing.scr"), 2, "No such script file: missing.scr!\n"),
])
def test_script_file_errors(qv, args, code, text):
    r = qv.run(args=args)
    assert (r.returncode, r.out) == (code, text)


def test_script_file_unreadable_and_too_long(qv):
    (qv.dir / "folder.scr").mkdir()
    r = qv.run(args=("-r", "folder.scr"))
    assert (r.returncode, r.out) == (3, "Cannot load script from folder.scr!\n")
    r = qv.script("\n".join(["var x"] * 1025))
    assert (r.returncode, r.out) == (4, "Script buffer is full!\n")


def test_script_file_runs_with_jumps_and_exit(qv):
    # 1024 lines load (comments and blank lines take no slot); the loop ends by goto.
    body = ["var i 0", "#comment", "", "   label  top",
            "var n 1", "goto end", "var never 1", "label end", "const done 1", "exit", "var after"]
    r = qv.script("\r\n".join(body) + "\r\n")
    assert r.returncode == 0
    assert r.out == "\n"
    # exit ends the script; goto to a missing label reports and goes on
    r = qv.script("goto nowhere\nconst\nexit\nconst\n")
    assert r.out == ("No such label: nowhere\n $?                1\n $PI               3.14159265358979\n"
                     " $EULER            2.71828182845905\n\n")


def test_goto_and_label_refused_outside_scripts(qv):
    r = qv.run("goto x\nlabel x\n")
    assert "This command can only be used in a script!\n" * 1 in r.out
    assert r.out.count("This command can only be used in a script!") == 2


def test_piped_session_reads_like_a_transcript(qv):
    r = qv.run("var x 5\nnosuch\n")
    assert r.returncode == 0
    assert r.out == ("Quorvant v0.1\nQUORV|default>var x 5\nQUORV|default>nosuch\n"
                     "No such command!\nQUORV|default>exit\n\n")


def test_start_script_checks_the_window_first(tmp_path):
    """A window below 80x25 is named before anything is installed or built."""
    import pexpect
    root = Path(__file__).parents[2]
    child = pexpect.spawn("bash", [str(root / "scripts" / "start.sh")], dimensions=(20, 70),
                          encoding="latin-1", timeout=20, cwd=str(tmp_path))
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 1
    assert child.before.replace("\r\n", "\n") == (
        "This window is 70x20; Quorvant needs at least 80x25.\n"
        "Enlarge the window (or make its font smaller) and run scripts/start.sh again.\n")
