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
    assert len(listing) == 105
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
    assert "  cron            loaded script scheduled execution" in first_page
    assert "  date" not in first_page
    for _ in range(4):
        child.send(" ")
        child.expect_exact("Press a key to continue... ")
    child.send(" ")
    child.expect_exact(PROMPT)
    child.send("exit\r")
    child.expect(pexpect.EOF)


def test_further_forms_follow_the_usage_lines(qv):
    spec_lines = {
        "print": ["  print dinp|coil|ireg|hreg [$]ADDRESS [[$]COUNT] [-n]",
                  "  print $VARIABLE [-n]", '  print "single\\ line\\ message" [-n]'],
        "let": ["  let dinp|coil|ireg|hreg [$]ADDRESS [$]VALUE", "  let $VARIABLE [$]VALUE",
                "  let $VARIABLE dinp|coil|ireg|hreg [$]ADDRESS"],
        "write": ["  write con? coil|hreg [$]ADDRESS [[$]COUNT]", "Notes:",
                  "  - The '?' value can be 0-7."],
        "set": ["  set dev? net [$]DEVICE [$]PORT"],
    }
    further = {"print": "  print ireg|hreg [$]ADDRESS [[$]COUNT] TYPE [ORDER] [-n]",
               "let": "  let ireg|hreg [$]ADDRESS [$]VALUE TYPE [ORDER]",
               "write": "  write con? coil|hreg [$]ADDRESS [[$]COUNT] single",
               "set": "  set pro? tcp [$]IP_ADDRESS [$]UID"}
    for word, lines in spec_lines.items():
        shown = qv.run(f"help {word}\n").out.split(PROMPT)[1].split("\n")
        assert shown[1] == "Usage this command:"
        assert shown[2:2 + len(lines)] == lines, word
        assert further[word] in shown[2 + len(lines):], word


def test_every_usage_fits_80_columns(qv):
    words = [line.split()[0] for line in qv.run("help\n").out.split(PROMPT)[1].split("\n")[7:]
             if line.startswith("  ")]
    out = qv.run("".join(f"help {w}\n" for w in words)).out
    long = [line for line in out.split("\n") if len(line) > 79]
    assert long == []
