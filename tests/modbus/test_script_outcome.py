"""What a script file run with -r sees of its exchanges: $mbresult after an
answer, an exception, no answer, a refused connection and a wrong CRC, by
the transfers and the map forms, beside $? (0 after a device's refusal);
and `exit CODE` as the exit code of the process. The slaves are pymodbus's
TCP server and the libmodbus RTU slave, started and stopped by the tests."""
import peers
from slave_support import tcp_connection


def results(out):
    """The lines the scripts print with `print`: digits only."""
    return [line.strip() for line in out.splitlines() if line.strip().isdigit()]


def test_mbresult_tells_answers_refusals_silence_and_no_link(qv, pymodbus_server):
    pymodbus_server.set("hreg", 1, [1234])
    silent = peers.pymodbus_tcp_server(unit=3)  # units other than 3 get no answer
    try:
        closed = peers.free_port()
        (qv.project()).mkdir()
        (qv.project() / "dev.csv").write_text("name,table,address,type\n"
                                              "ok,hreg,1,u16\ngone,hreg,4999,u32\n")
        lines = [*tcp_connection(0, pymodbus_server.port, 1),
                 *tcp_connection(1, silent.port, 7), *tcp_connection(2, closed, 1),
                 "timing fast 300",
                 "read con0 hreg 1", "print $mbresult",
                 "read con0 hreg 4999 2", "print $?", "print $mbresult",     # 4999-5000
                 "read con1 hreg 1", "print $mbresult",
                 "read con2 hreg 1", "print $mbresult",
                 "var x 7", "print $mbresult",                              # nothing sent
                 "map con0 dev.csv", "read con0 map ok", "print $mbresult",
                 "read con0 map", "print $mbresult",
                 "write con0 hreg 4999 2", "if $mbresult = 2 then exit 3",
                 "print \"not reached\""]
        r = qv.script("\n".join(lines) + "\n")
    finally:
        silent.stop()
    assert results(r.out) == ["0", "0", "2", "256", "259", "259", "0", "2"], r.out
    assert "not reached" not in r.out
    assert r.returncode == 3


def test_mbresult_tells_a_reply_taken_with_a_wrong_crc(qv, line, rtu):
    rtu.set("hreg", 7, [321])
    lines = [f"set dev0 ser {line.a} 9600 8 n 1", "set pro0 rtu 1", "set con0 dev0 pro0",
             "read con0 hreg 7", "print $mbresult"]
    rtu.command("mode badcrc")
    r = qv.script("\n".join(lines + ["print hreg 7", "exit 0"]) + "\n")
    assert results(r.out)[:2] == ["257", "321"], r.out  # the value taken, as ever
    assert r.returncode == 0


def test_exit_codes_of_a_script_file(qv):
    cases = [("exit 3\nprint \"no\"\n", 3, ""),
             ("print \"a\"\nexit\nprint \"no\"\n", 0, "a\n"),
             ("var i\nfor $i 1 to 9 do if $i = 4 then exit 255\n", 255, ""),
             ("exit 256\nprint $?\n", 0, "1st parameter: 0-255\n1\n")]
    for text, code, out in cases:
        r = qv.script(text)
        assert (r.returncode, r.out) == (code, out + "\n"), text
