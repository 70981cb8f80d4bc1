"""dump through pipes: both parameters, the end-of-range rule and the two
prompts read from the piped input."""

HEADER = "      0    1    2    3    4    5    6    7    8    9"
TYPE_PROMPT = "Local register type (dinp/coil/ireg/hreg: 1/2/3/4): "
START_PROMPT = "Start address (0-9990): "


def body(result):
    lines = result.out.rstrip("\n").split("\n")
    assert lines[0] == "Quorvant v0.1" and lines[-1] == "QUORV|default>exit"
    return lines[1:-1]


def row(label, cells):
    return (f"{label}  " + " ".join(c.ljust(4) for c in cells)).rstrip()


def test_dump_with_both_parameters(qv):
    folder = qv.project()
    folder.mkdir()
    (folder / "v.xml").write_text('<xml><hreg><reg addr="125">255</reg></hreg>'
                                  '<coil><reg addr="9999">1</reg></coil></xml>')
    r = qv.run("impreg v.xml\ndump hreg 125\nvar r $?\ndump coil 9990\nvar s $?\nvar\n")
    lines = body(r)
    assert lines[2] == "QUORV|default>dump hreg 125"
    assert lines[3] == HEADER
    assert lines[4] == row("0120", ["0000"] * 5 + ["00FF"] + ["0000"] * 4)
    assert [line[:4] for line in lines[4:24]] == [f"{a:04d}" for a in range(120, 320, 10)]
    assert lines[24] == "QUORV|default>var r $?"
    # The row 9990 is the last: the command stops there and fails.
    assert lines[25:29] == ["QUORV|default>dump coil 9990", HEADER,
                            row("9990", ["0"] * 9 + ["1"]), "QUORV|default>var s $?"]
    assert lines[-2:] == [" $r                0", " $s                1"]


def test_dump_parameter_lines(qv):
    r = qv.run("dump coil 0\ndump coil 9991\ndump COIL 5\n")
    assert body(r)[1::2] == ["2nd parameter: 1-9990", "2nd parameter: 1-9990",
                             "1st parameter: dinp coil ireg hreg"]


def test_dump_prompts_read_the_piped_keys(qv):
    # After "dump" and its line end: 4 selects hreg; the line end that follows
    # is an Enter without digits and is ignored; 9999 is capped at 9990.
    r = qv.run("dump\n4\n9999\n")
    assert body(r) == ["QUORV|default>dump", TYPE_PROMPT + "4", START_PROMPT + "9990", HEADER,
                       row("9990", ["0000"] * 10)]
    # Backspace edits the number; Esc at the end of the input ends the command.
    r = qv.run("dump dinp\n1\n12\b5\n")
    assert body(r)[1:4] == [TYPE_PROMPT + "1", START_PROMPT + "15", HEADER]
    assert body(r)[4] == row("0010", ["0"] * 10)
    r = qv.run("dump\n")
    assert body(r) == ["QUORV|default>dump", TYPE_PROMPT]
