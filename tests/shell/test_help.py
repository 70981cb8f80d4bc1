"""The help command through the binary: the command list, the usage of one
command, and paging on a terminal."""
import pytest

PROMPT = "QUORV|default>"


def test_usage_of_one_command(qv):
    r = qv.run("help copy\nvar c copy\nhelp $c\nhelp COPY\nhelp\t\n")
    usage = ("Usage this command:\n"
             "  copy con? dinp|coil con? coil [$]ADDRESS [[$]COUNT]\n"
             "Notes:\n"
             "  - The '?' value can be 0-7.\n")
    assert r.out.split(PROMPT)[1:4] == ["help copy\n" + usage, "var c copy\n",
                                        "help $c\n" + usage]
    assert r.out.split(PROMPT)[4] == "help COPY\nNo such command!\n"


def test_command_list_through_a_pipe_does_not_page(qv):
    r = qv.run("help\n")
    out = r.out.split(PROMPT)[1]
    lines = out.split("\n")
    assert lines[:3] == ["help", "Use 'help COMMAND' to show usage.", ""]
    assert "Press a key" not in out
    listing = [line for line in lines[7:] if line]
    assert len(listing) == 101
    assert listing == sorted(listing)
    words = [line.split()[0] for line in listing]
    assert words[:3] == ["add", "and", "applog"] and words[-1] == "xor"
    assert words.index("dec") < words.index("div")
    assert listing[words.index("help")] == "  help     F1     show description or usage of the commands"


def test_command_list_pages_on_a_terminal(qv):
    import pexpect
    child = qv.spawn(rows=25)
    child.expect_exact(PROMPT)
    child.send("help\r")
    child.expect_exact("Press a key to continue... ")
    first_page = child.before
    # msg03, an empty line, the note (counted as one) and 18 commands.
    assert "  date            show system date and time" in first_page
    assert "  dec" not in first_page
    for _ in range(4):
        child.send(" ")
        child.expect_exact("Press a key to continue... ")
    child.send(" ")
    child.expect_exact(PROMPT)
    child.send("exit\r")
    child.expect(pexpect.EOF)
