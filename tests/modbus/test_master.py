"""The Modbus master from the built binary against real slaves (libmodbus RTU,
pymodbus ASCII) on virtual serial lines made by socat."""
import os
import select
import termios
import time

import pytest

import peers

PRESS = "Press <Esc> to break receiving."
PARSE = "Modbus telegram parsing error!"
PROMPT = "QUORV|default>"


def connection(n, device, protocol, uid, baud=9600, frame="8 n 1"):
    return [f"set dev{n} ser {device} {baud} {frame}", f"set pro{n} {protocol} {uid}",
            f"set con{n} dev{n} pro{n}"]


def transcript(setup, commands, outputs):
    """The piped transcript: setup lines print nothing, each command its lines."""
    text = "Quorvant v0.1\n" + "".join(f"{PROMPT}{line}\n" for line in setup)
    for command, lines in zip(commands, outputs):
        text += f"{PROMPT}{command}\n" + "".join(line + "\n" for line in lines)
    return text + f"{PROMPT}exit\n\n"


def run(qv, setup, commands):
    return qv.run("\n".join(setup + commands + ["exit"]) + "\n", timeout=120)


COILS = [1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1]  # eleven: across a byte boundary


def test_copy_moves_values_between_rtu_and_ascii_slaves(qv, line, line2, rtu, ascii_slave):
    rtu.set("hreg", 100, [10, 258, 65535])
    rtu.set("coil", 50, COILS)
    ascii_slave.set("hreg", 200, [4660, 1])
    ascii_slave.set("coil", 1, COILS[::-1])
    setup = connection(0, line.a, "rtu", 1) + connection(1, line2.a, "ascii", 2)
    commands = ["copy con0 hreg con1 hreg 100 3",   # 03 over RTU, 16 over ASCII
                "copy con1 hreg con0 hreg 200 2",   # 03 over ASCII, 16 over RTU
                "copy con0 coil con1 coil 50 11",   # 01 over RTU, 15 over ASCII
                "copy con1 coil con0 coil 1 11"]    # 01 over ASCII, 15 over RTU
    r = run(qv, setup, commands)
    assert r.out == transcript(setup, commands, [[PRESS, PRESS]] * 4)
    assert ascii_slave.get("hreg", 100, 3) == [10, 258, 65535]
    assert rtu.get("hreg", 200, 2) == [4660, 1]
    assert ascii_slave.get("coil", 50, 11) == COILS
    assert rtu.get("coil", 1, 11) == COILS[::-1]
    # nothing beyond the count was written
    assert ascii_slave.get("coil", 61, 5) == [0] * 5
    assert rtu.get("hreg", 202, 1) == [0]


@pytest.mark.parametrize("framing", ["rtu", "ascii"])
def test_all_six_functions_with_the_buffer_shown(qv, require, line, line2, rtu, ascii_slave,
                                                 framing):
    require("let", "print")
    slave, device, uid = (rtu, line.a, 1) if framing == "rtu" else (ascii_slave, line2.a, 2)
    slave.set("dinp", 10, [1, 0, 0, 1, 1])
    slave.set("coil", 20, COILS)
    slave.set("ireg", 30, [0, 1, 65535])
    slave.set("hreg", 40, [12345, 54321])
    setup = connection(0, device, framing, uid)
    commands = ["read con0 dinp 10 5", "read con0 coil 20 11", "read con0 ireg 30 3",
                "read con0 hreg 40 2",
                "print dinp 10 5", "print coil 20 11", "print ireg 30 3", "print hreg 40 2",
                "let hreg 500 7", "let hreg 501 65535", "write con0 hreg 500 2",
                "let coil 600 1", "let coil 608 1", "let coil 609 1", "write con0 coil 600 10"]
    r = run(qv, setup, commands)
    words = {0: "FALSE", 1: "TRUE"}
    outputs = [[PRESS]] * 4 + [
        [" ".join(words[b] for b in [1, 0, 0, 1, 1]) + " "],
        [" ".join(words[b] for b in COILS) + " "],
        ["0 1 65535 "], ["12345 54321 "], [], [], [PRESS], [], [], [], [PRESS]]
    assert r.out == transcript(setup, commands, outputs)
    assert slave.get("hreg", 500, 2) == [7, 65535]
    assert slave.get("coil", 600, 11) == [1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0]


def test_exception_replies_one_to_four(qv, line, rtu):
    setup = connection(0, line.a, "rtu", 1)
    messages = ["Modbus error: illegal function.", "Modbus error: illegal data address.",
                "Modbus error: illegal data value.", "Modbus error: slave device failure."]
    for code, message in enumerate(messages, start=1):
        rtu.command(f"mode except {code}")
        r = run(qv, setup, ["read con0 hreg 1 2"])
        assert r.out == transcript(setup, ["read con0 hreg 1 2"], [[PRESS, message]])


def test_pymodbus_reports_an_address_it_lacks(qv, line2, ascii_slave):
    setup = connection(0, line2.a, "ascii", 2)
    r = run(qv, setup, ["read con0 hreg 4999 2", "write con0 coil 6000 3"])
    assert r.out == transcript(setup, ["read con0 hreg 4999 2", "write con0 coil 6000 3"],
                               [[PRESS, "Modbus error: illegal data address."]] * 2)


def test_silent_slave_and_a_request_for_another_unit(qv, line, rtu):
    rtu.set("hreg", 1, [99])
    setup = connection(0, line.a, "rtu", 1) + connection(1, line.a, "rtu", 5)
    rtu.command("mode silent")
    start = time.monotonic()
    r = run(qv, setup, ["read con0 hreg 1"])
    assert time.monotonic() - start >= 0.08 + 1.0
    assert r.out == transcript(setup, ["read con0 hreg 1"], [[PRESS, PARSE]])
    rtu.command("mode normal")
    # unit 5 does not exist: libmodbus stays silent
    r = run(qv, setup, ["read con1 hreg 1"])
    assert r.out == transcript(setup, ["read con1 hreg 1"], [[PRESS, PARSE]])
    assert rtu.command("requests") == "1"


def test_reply_from_another_unit_changes_no_cell(qv, line, line2, rtu, ascii_slave):
    rtu.set("hreg", 1, [99, 98])
    ascii_slave.set("hreg", 1, [5, 6])
    rtu.command("mode foreign")
    setup = connection(0, line.a, "rtu", 1) + connection(1, line2.a, "ascii", 2)
    r = run(qv, setup, ["copy con0 hreg con1 hreg 1 2"])
    assert r.out == transcript(setup, ["copy con0 hreg con1 hreg 1 2"], [[PRESS, PARSE, PRESS]])
    # the buffer still held zeros, which the write carried to the other slave
    assert ascii_slave.get("hreg", 1, 2) == [0, 0]


def test_a_reply_with_a_wrong_crc_is_decoded(qv, line, line2, rtu, ascii_slave):
    rtu.set("hreg", 7, [321, 4321])
    rtu.command("mode badcrc")
    setup = connection(0, line.a, "rtu", 1) + connection(1, line2.a, "ascii", 2)
    r = run(qv, setup, ["copy con0 hreg con1 hreg 7 2"])
    assert r.out == transcript(setup, ["copy con0 hreg con1 hreg 7 2"], [[PRESS, PRESS]])
    assert ascii_slave.get("hreg", 7, 2) == [321, 4321]


def test_echo_hex_shows_request_and_reply(qv, require, line, rtu):
    require("echo")
    rtu.set("hreg", 100, [10, 258])
    setup = connection(0, line.a, "rtu", 1) + ["echo hex"]
    r = run(qv, setup, ["read con0 hreg 100 2"])
    assert (f"{PROMPT}read con0 hreg 100 2\n{PRESS}\n01 03 00 64 00 02 85 D4 \n"
            "01 03 04 00 0A 01 02 5A 60 \n" + PROMPT) in r.out


def test_echo_on_shows_the_ascii_frames_as_text(qv, require, line2, ascii_slave):
    require("echo")
    ascii_slave.set("hreg", 100, [10, 258])
    setup = connection(0, line2.a, "ascii", 2) + ["echo on"]
    r = run(qv, setup, ["read con0 hreg 100 2"])
    assert f"{PRESS}\n:02030064000295\n:020304000A0102EA\n\n{PROMPT}" in r.out


@pytest.mark.parametrize("baud,frame,speed", [(9600, "8 n 1", termios.B9600),
                                              (115200, "7 e 2", termios.B115200),
                                              (1200, "8 o 1", termios.B1200)])
def test_line_settings_are_on_the_device_during_the_exchange(qv, rtu_binary, line, baud, frame,
                                                              speed):
    databits, parity, stopbits = frame.split()
    slave = peers.rtu_slave(rtu_binary, line.b, baud=baud, parity=parity,
                            databits=int(databits), stopbits=int(stopbits))
    try:
        slave.set("hreg", 3, [33])
        # A descriptor opened before the program takes the line sees its settings.
        watcher = os.open(line.a, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        before = termios.tcgetattr(watcher)
        setup = connection(0, line.a, "rtu", 1, baud, frame)
        session = peers.Session(qv, setup + ["read con0 hreg 3", "read con0 hreg 4"])
        session.until(PRESS)
        during = termios.tcgetattr(watcher)
        out = session.finish()
        after = termios.tcgetattr(watcher)
        os.close(watcher)
    finally:
        slave.stop()
    assert during[4] == speed and during[5] == speed
    cflag = during[2]
    assert bool(cflag & termios.CSTOPB) == (stopbits == "2")
    assert cflag & (termios.CREAD | termios.CLOCAL) == termios.CREAD | termios.CLOCAL
    assert during[3] & (termios.ICANON | termios.ECHO) == 0
    # a virtual line may drop parity and 7 data bits; it never shows other ones
    assert cflag & termios.CSIZE in (termios.CS8, termios.CS7 if databits == "7" else termios.CS8)
    if cflag & termios.PARENB:
        assert parity != "n" and bool(cflag & termios.PARODD) == (parity == "o")
    assert after == before
    assert out.count(PRESS) == 2 and PARSE not in out


def test_line_closed_in_the_middle_of_an_exchange(qv, line):
    setup = connection(0, line.a, "rtu", 1)
    session = peers.Session(qv, setup + ["read con0 hreg 1", "read con0 hreg 1", "set prj after",
                                         "get prj"])
    session.until(PRESS)
    # The line goes only once the whole request is on it: closed while the
    # request is still being sent, the send fails first (another message).
    peer = os.open(line.b, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        request = b""
        deadline = time.monotonic() + 10
        while len(request) < 8:
            assert time.monotonic() < deadline, f"the request never arrived: {request!r}"
            select.select([peer], [], [], 0.1)
            try:
                request += os.read(peer, 64)
            except BlockingIOError:
                pass
    finally:
        os.close(peer)
    line.close()
    _, status, usage = os.wait4(session.proc.pid, 0)
    out = session.out.rest()
    assert os.WEXITSTATUS(status) == 0
    assert out.endswith(f"{PROMPT}read con0 hreg 1\n{PRESS}\n{PARSE}\n"
                        f"{PROMPT}read con0 hreg 1\nCannot initialize serial port: {line.a}\n"
                        f"QUORV|default>set prj after\nQUORV|after>get prj\nafter\nQUORV|after>exit\n\n")
    # about 1.2 s of waiting: a reader spinning on the dead line would burn it all
    assert usage.ru_utime + usage.ru_stime < 0.5


def test_a_second_program_is_refused_while_the_first_holds_the_port(qv, tmp_path, line):
    setup = connection(0, line.a, "rtu", 1)
    first = peers.Session(qv, setup + ["read con0 hreg 1"])
    first.until(PRESS)
    (tmp_path / "second").mkdir()
    other = type(qv)(tmp_path / "second")
    r = run(other, setup, ["read con0 hreg 1"])
    assert r.out == transcript(setup, ["read con0 hreg 1"],
                               [[f"Cannot initialize serial port: {line.a}"]])
    assert first.finish().endswith(f"{PRESS}\n{PARSE}\n{PROMPT}exit\n\n")
    # released: the next one gets the port
    r = run(other, setup, ["read con0 hreg 1"])
    assert r.out == transcript(setup, ["read con0 hreg 1"], [[PRESS, PARSE]])


def test_refused_port_names(qv):
    setup = [f"set dev{n} ser {name} 9600 8 n 1" for n, name in enumerate(
        ["COM0", "COM5", "COMX", "LPT1", "CO", "/nonexistent"])]
    setup += ["set pro0 rtu 1"] + [f"set con{n} dev{n} pro0" for n in range(6)]
    commands = [f"read con{n} hreg 1" for n in range(6)]
    r = run(qv, setup, commands)
    names = ["COM0", "COM5", "COMX", "LPT1", "CO", "/nonexistent"]
    assert r.out == transcript(setup, commands,
                               [[f"Cannot initialize serial port: {n}"] for n in names])


def test_com_names_come_from_the_configuration(qv, line, rtu):
    qv.run("exit\n")
    ini = qv.dir / "settings" / "quorvant.ini"
    assert "[serial-ports]" in ini.read_text()
    ini.write_text(f"[serial-ports]\r\ncom1=/dev/null\r\ncom3={line.a}\r\n")
    rtu.set("hreg", 9, [909])
    setup = connection(0, "Com3", "rtu", 1) + connection(1, "com1", "rtu", 1)
    r = run(qv, setup, ["copy con0 hreg con0 hreg 9", "read con1 hreg 9"])
    assert r.out == transcript(setup, ["copy con0 hreg con0 hreg 9", "read con1 hreg 9"],
                               [[PRESS, PRESS], ["Cannot initialize serial port: com1"]])
    assert rtu.get("hreg", 9, 1) == [909]


def read_then_esc(qv, device, baud, within):
    """At the prompt on a pseudo-terminal: con0 on `device`, a read, and Esc
    once it waits; the parsing error must follow within `within` seconds."""
    import pexpect
    q = qv.spawn()
    q.expect_exact(PROMPT)
    for command in connection(0, device, "rtu", 1, baud):
        q.send(command + "\r")
        q.expect_exact(PROMPT)
    q.send("read con0 hreg 1\r")
    q.expect_exact(PRESS)
    start = time.monotonic()
    q.send("\x1b")
    q.expect_exact(PARSE, timeout=within + 6)
    assert time.monotonic() - start < within
    q.expect_exact(PROMPT)
    q.send("exit\r")
    q.expect(pexpect.EOF)


def test_esc_ends_the_wait(qv, line):
    # A peer that never stops sending keeps the line from ever being idle: only
    # Esc or 255 bytes (over five seconds at this pace) end the reception.
    pytest.importorskip("pexpect")
    chatter = os.open(line.b, os.O_RDWR | os.O_NOCTTY)
    child = os.fork()
    if child == 0:
        try:
            while True:
                os.write(chatter, b"\x07")
                time.sleep(0.02)
        finally:
            os._exit(0)
    try:
        read_then_esc(qv, line.a, 9600, within=4.0)
    finally:
        os.kill(child, 9)
        os.waitpid(child, 0)
        os.close(chatter)
