"""The register buffer and the calculator commands through the built binary:
script files and a piped session, checked as exact transcripts."""

PROMPT = "QUORV|default>"


def session(steps):
    """The transcript of a piped session: each (line, output) pair is the
    entered line after the prompt and what the command writes."""
    out = "Quorvant v0.1\n"
    for line, written in steps:
        out += PROMPT + line + "\n" + written
    return out + PROMPT + "exit\n\n"


def run_session(qv, steps):
    r = qv.run("".join(line + "\n" for line, _ in steps), timeout=20)
    assert r.returncode == 0
    assert r.out == session(steps)


def test_registers_and_variables_in_a_session(qv):
    run_session(qv, [
        ("let hreg 10 65535", ""),
        ("print hreg 10", "65535 \n"),
        ("let hreg 10 65536", "3rd parameter: 0-65535\n"),
        ("print $?", "1\n"),
        ("let coil 5 h", ""),
        ("print coil 4 3", "FALSE TRUE FALSE \n"),
        ("let Coil 5 1", "1st parameter: dinp coil ireg hreg\n"),
        ("var v", ""),
        ("let $v hreg 10", ""),
        ("print $v", "65535\n"),
        ("let $v hello\\ world", ""),
        ("print $v", "hello world\n"),
        ('print "Hello,\\ world" -n', "Hello, world"),
        ("print $pi", "3.14159265358979\n"),
        ("print hreg 9998 5", "0 0 \n"),
    ])


def test_a_float_across_two_registers_in_a_session(qv):
    run_session(qv, [
        ("let hreg 1 230.5 f32 cdab", ""),
        ("print hreg 1 2", "32768 17254 \n"),
        ("print hreg 1 f32 cdab", "230.5 \n"),
        ("print hreg 1 f32", "-2.4178E-41 \n"),  # the fewest digits of the float
        ("let hreg 1 1e39 f32", "3rd parameter: -3.40282346638529E38-3.40282346638529E38\n"),
        ("print $?", "1\n"),
        ("let hreg 9999 1 u32", "2nd parameter: 1-9998\n"),
        ("let hreg 1 1 f32 cbad", "5th parameter: abcd cdab badc dcba\n"),
        ("print hreg 1 2 f23", "4th parameter: s16 u16 s32 u32 f32 s64 u64 f64\n"),
        ("print hreg 1 2", "32768 17254 \n"),
        ("var e", ""),
        ("let $e hreg 1 f32 cdab", ""),
        ("print $e", "230.5\n"),
        ("print hreg 1 f32 -n cdab", "230.5 "),
    ])


def test_calculations_in_a_script(qv):
    script = "\n".join([
        "var x 0", "var s abcdef", "const k $FF",
        "add $x 1 2", "print $x",
        "div $x 1 3", "print $x",
        "sqrt $x 2", "print $x",
        "round $x 0.125 2", "print $x",
        "pow $x 2 10", "print $x",
        "inc $x 2147483647", "print $x",
        "and $x $k 0x0F", "print $x",
        "shr $x -1 1", "print $x",
        "bit $x 32768 15", "print $x",
        "prop $x 0 27648 4 20 13824", "print $x",
        "avg $x 1 2", "print $x",
        "inrange $x 1 10 10", "print $x",
        "strins $s 3 XY", "print $s",
        "strrepl $s XY -", "print $s",
        "mkcrc $x 123456789", "print $x",
        "mklrc $x 0103000A0001", "print $x",
        "cos $x $pi", "print $x",
        "exit",
    ])
    r = qv.script(script + "\n", timeout=20)
    assert r.returncode == 0
    assert r.out == ("3\n0.333333333333333\n1.4142135623731\n0.12\n1024\n-2147483648\n15\n"
                     "2147483647\n1\n12\n1.5\n1\nabXYcdef\nab-cdef\n19255\n241\n-1\n\n")


def test_faults_report_and_keep_the_target(qv):
    # Each fault prints err20, fails and leaves x at 7; the huge exponent is
    # computed by squaring and returns at once.
    faults = ["div $x 1 0", "sqrt $x -1", "ln $x 0", "exp $x 20000", "cotan $x 0",
              "idiv $x -2147483648 -1", "imod $x 1 0", "pow $x -8 0.5", "pow $x 2 2147483647",
              "round $x 1e19 0", "prop $x 5 5 0 10 5", "avg $x 1e4932 1e4932", "mklrc $x 01GZ"]
    lines = ["var x 7"]
    for f in faults:
        lines += [f, "print $?", "print $x"]
    r = qv.script("\n".join(lines + ["exit"]) + "\n", timeout=20)
    assert r.returncode == 0
    assert r.out == "Calculating error!\n1\n7\n" * len(faults) + "\n"


def test_conv_and_ascii(qv):
    run_session(qv, [
        ("conv dec hex 255", "FF\n"),
        ("conv hex dec ff", "255\n"),
        ("conv hex hex ff", "ff\n"),
        ("conv bin dec 101.1", "5.5\n"),
        ("conv hex dec F.8", "15.5\n"),
        ("conv dec bin 65535", "1111111111111111\n"),
        ("conv oct dec 177777", "65535\n"),
        ("conv dec hex 65536", "3rd parameter: 0-65535\n"),
        ("conv bin dec 0101", "3rd parameter: 0-1111111111111111\n"),
        ("conv Dec hex 5", "1st parameter: bin dec hex oct\n"),
    ])
    r = qv.run("ascii\nascii dec\nascii x\n")
    lines = r.out.split("\n")
    start = lines.index(PROMPT + "ascii")
    hex_table = lines[start + 1:start + 10]
    assert hex_table[0] == "   " + "".join(f"{j:X}   " for j in range(16))
    assert hex_table[1].startswith("0  ^@  ^A  ^B")
    assert hex_table[5] == "4  " + "".join(chr(64 + j) + "   " for j in range(16))
    assert lines[start + 10] == PROMPT + "ascii dec"
    dec_table = lines[start + 11:start + 25]
    assert dec_table[0] == "    " + "".join(f"{j}   " for j in range(10))
    assert dec_table[8] == "07  " + "".join(chr(70 + j) + "   " for j in range(10))
    assert dec_table[13] == "12  x   y   z   {   |   }   ~   \x7f" + " " * 11
    assert lines[start + 25] == PROMPT + "ascii x"
    assert lines[start + 26] == "1st parameter: dec hex"


def test_varmon_switch_and_marks(qv):
    run_session(qv, [
        ("varmon", "Parameter(s) required!\n"),
        ("varmon ON", "1st parameter: off on\n"),
        ("var t 20", ""),
        ("varmon $t on", ""),
        ("varmon $pi on", "No such variable: $pi\n"),
        ("varmon $t $u", "2nd parameter: off on\n"),
        ("varmon off", "Variable monitor mode: off\n"),
    ])
