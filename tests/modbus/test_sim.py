"""mbsrv con? sim against masters that nobody here wrote: pymodbus, and the
libmodbus master of sim_client.c (behind socat's OPENSSL address for TLS), on
virtual serial lines and 127.0.0.1. Each simulation is read twice and held
against its formula over RTU, ASCII, TCP and TLS; the faults are counted as
the masters see them; a bus of 32 units on one line and 100 listeners are
served at once; bad sim entries are refused with line and column. Every
process is started by the test and stopped by its process id; readiness is
waited for, never slept for."""
import math
import shutil
import socket
import ssl
import struct
import subprocess
import time

import pytest

import peers
from peers import PtyPair
from slave_support import SERIAL_SETTINGS, ScriptProcess, plain, tcp_connection, wait_until
from tls_support import Authority, tls_settings

BAUD = int(SERIAL_SETTINGS.split()[0])

# hreg 1-14 in one read: each simulation in the point's units and type.
MAP = """name,table,address,type,order,scale,offset,unit,access,sim
ramp,hreg,1,u16,,0.1,,%,r,ramp 0 100 20
sine,hreg,2,s16,,,,,r,sine -1000 1000 40
walk,hreg,3,u16,,0.1,,V,r,walk 200 240 1
counter,hreg,4,u32,cdab,,,,r,counter 10
flags,hreg,6,bit2,,,,,r,toggle 1
model,hreg,7,text4,,,,,r,text Sim-8
noise,hreg,11,f32,,,,,r,random 5 6
setpoint,hreg,13,u16,,,,,rw,const 42
readback,hreg,14,u16,,,,,r,follow setpoint
hole,hreg,20,u16,,,,,r,exception 2
door,coil,1,,,,,,,toggle 2
"""
RAMP_RAW_PER_S = 50  # 100 % in 20 s, in units of 0.1 %


@pytest.fixture(scope="module")
def sim_client(tmp_path_factory):
    binary = peers.build_libmodbus_peer(tmp_path_factory.mktemp("sim-client"), "sim_client")
    if binary is None:
        pytest.skip("libmodbus or a C compiler is missing")
    return binary


@pytest.fixture
def line():
    ln = PtyPair()
    yield ln
    ln.close()


class SimSlave:
    """Quorvant serving MAP (or `map_text`) with `mbsrv con0 sim WORDS` on the
    connection `connection` (its set lines), until finish() stops it."""

    def __init__(self, qv, connection, words, map_text=MAP, lines=()):
        (qv.dir / "sim.csv").write_text(map_text)
        script = [*connection, f"map con0 {qv.dir / 'sim.csv'}", "timing fast", *lines,
                  f"mbsrv con0 sim {words}", ""]
        self.process = ScriptProcess(qv, "\n".join(script), name="sim.scr")

    def finish(self):
        self.out = plain(self.process.finish())
        return self.out

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.finish()


def serial_slave(qv, device, words, framing="rtu", **kw):
    slave = SimSlave(qv, [f"set dev0 ser {device} {SERIAL_SETTINGS}", f"set pro0 {framing} 1",
                          "set con0 dev0 pro0"], words, **kw)
    slave.process.wait_open(device)
    return slave


def tcp_slave(qv, port, words, protocol="tcp", ports=1, **kw):
    slave = SimSlave(qv, tcp_connection(0, port, 1, protocol=protocol), words, **kw)
    last = port + ports - 1
    wait_until(lambda: peers.listening(last) or slave.process.proc.poll() is not None, 15,
               f"port {last}")
    assert slave.process.proc.poll() is None, slave.finish()
    return slave


def free_ports(count):
    base = peers.free_ports(count)
    if base is None:
        pytest.skip(f"no run of {count} free ports")
    return base


class Master:
    """A master as a context: closed at the end of the block."""

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class LibmodbusMaster(Master):
    def __init__(self, binary, *where, timeout_ms=1000):
        self.peer = peers.Slave([str(binary), *where, str(timeout_ms)])

    def read(self, unit, address, count, table="hreg"):
        answer = self.peer.command(f"read {unit} {table} {address} {count}")
        if answer.startswith("ok"):
            return [int(v) for v in answer.split()[1:]]
        return answer[len("error "):]

    def write(self, unit, address, value):
        answer = self.peer.command(f"write {unit} {address} {value}")
        return None if answer == "ok" else answer[len("error "):]

    def stats(self, count, unit, address, n):
        words = self.peer.command(f"stats {count} {unit} {address} {n}").split()
        return {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}

    def close(self):
        self.peer.stop()


class PymodbusMaster(Master):
    def __init__(self, client):
        self.client = client
        assert client.connect()

    def read(self, unit, address, count, table="hreg"):
        call = {"hreg": self.client.read_holding_registers, "coil": self.client.read_coils}[table]
        rr = call(address, count, slave=unit)
        if rr.isError():
            return f"exception {rr.exception_code}" if hasattr(rr, "exception_code") else str(rr)
        return rr.registers if table == "hreg" else [int(b) for b in rr.bits[:count]]

    def write(self, unit, address, value):
        rr = self.client.write_register(address, value, slave=unit)
        return str(rr) if rr.isError() else None

    def close(self):
        self.client.close()


def pymodbus_serial(device, framing):
    from pymodbus.client import ModbusSerialClient
    from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer
    framer = ModbusRtuFramer if framing == "rtu" else ModbusAsciiFramer
    return PymodbusMaster(ModbusSerialClient(device, framer=framer, baudrate=BAUD, parity="N",
                                             stopbits=1, bytesize=8, timeout=3, retries=0,
                                             strict=False))


# ---- the formulas ----------------------------------------------------------

def u32_cdab(low, high):
    return high << 16 | low


def f32(high, low):
    return struct.unpack(">f", struct.pack(">HH", high, low))[0]


def sine_reaches(v1, v2, dt_lo, dt_hi, period=40, amplitude=1000):
    """True when some moment t gives v1 and t + dt (dt within the bounds)
    gives v2, both rounded to a whole number."""
    for angle in (math.asin(max(-1.0, min(1.0, v1 / amplitude))),):
        for theta in (angle, math.pi - angle):
            for k in range(0, 41):
                dt = dt_lo + (dt_hi - dt_lo) * k / 40
                if abs(amplitude * math.sin(theta + 2 * math.pi * dt / period) - v2) <= 8:
                    return True
    return False


def check_pair(first, second, dt_lo, dt_hi):
    """Two reads of hreg 1-14 of one unit, dt_lo to dt_hi seconds apart."""
    ramp = (second[0] - first[0]) % 1000
    assert RAMP_RAW_PER_S * dt_lo - 2 <= ramp <= RAMP_RAW_PER_S * dt_hi + 2, (first, second)
    for regs in (first, second):
        assert 0 <= regs[0] <= 1000
        assert -1000 <= struct.unpack(">h", struct.pack(">H", regs[1]))[0] <= 1000
        assert 2000 <= regs[2] <= 2400  # the walk, 200-240 V
        assert u32_cdab(regs[3], regs[4]) % 10 == 0
        assert regs[5] in (0, 4)  # bit 2 only
        assert struct.pack(">4H", *regs[6:10]) == b"Sim-8\0\0\0"
        assert 5 <= f32(regs[10], regs[11]) <= 6
    s1, s2 = (struct.unpack(">h", struct.pack(">H", r[1]))[0] for r in (first, second))
    assert sine_reaches(s1, s2, dt_lo, dt_hi), (s1, s2)
    assert abs(second[2] - first[2]) <= 10 * (math.ceil(dt_hi) + 1)  # a volt a second at most
    counted = u32_cdab(second[3], second[4]) - u32_cdab(first[3], first[4])
    assert 10 * math.floor(dt_lo) <= counted <= 10 * math.ceil(dt_hi), (first, second)
    assert f32(first[10], first[11]) != f32(second[10], second[11])  # a new value each read


def read_twice_and_check(master, setpoint=42, write=7):
    """Units 1 and 2, twice a second apart, held against the formulas; the
    phase of unit 2 one second behind unit 1; writes (unit 1's setpoint is
    `setpoint` and becomes `write`) and exceptions."""
    start = time.monotonic()
    first = {u: master.read(u, 1, 14) for u in (1, 2)}
    mid = time.monotonic()
    time.sleep(1.0)
    second_start = time.monotonic()
    second = {u: master.read(u, 1, 14) for u in (1, 2)}
    end = time.monotonic()
    for u in (1, 2):
        assert isinstance(first[u], list) and isinstance(second[u], list), (first, second)
        check_pair(first[u], second[u], second_start - mid, end - start)
    # Unit 2 started a second later: its ramp is 50 behind unit 1's, less
    # the time between the two reads.
    lag = (first[1][0] - first[2][0]) % 1000
    assert RAMP_RAW_PER_S * (1 - (mid - start)) - 2 <= lag <= RAMP_RAW_PER_S + 2, \
        (first, mid - start)
    # The const (written before: it stays) and the point that follows it.
    assert first[1][12:14] == [setpoint, setpoint]
    assert master.write(1, 13, write) is None
    assert master.read(1, 13, 2) == [write, write]
    assert master.read(2, 13, 2) == [42, 42]  # each unit has its own cells
    # A live point takes a write and shows its simulation again (the ramp
    # never reaches 500 %).
    assert master.write(1, 1, 5000) is None
    assert master.read(1, 1, 1)[0] <= 1000
    assert master.read(1, 20, 1) == "exception 2"
    assert master.read(1, 19, 3) == "exception 2"  # a read touching the point


def test_rtu_read_twice_with_pymodbus_and_libmodbus(qv, line, sim_client):
    with serial_slave(qv, line.a, "units 1-2") as slave:
        with pymodbus_serial(line.b, "rtu") as master:
            read_twice_and_check(master)
        with LibmodbusMaster(sim_client, "rtu", line.b, str(BAUD)) as master:
            read_twice_and_check(master, 7, 8)
            # The coil toggles every 2 s: within 3 s both states are seen.
            seen = set()
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline and len(seen) < 2:
                seen.add(tuple(master.read(1, 1, 1, "coil")))
                time.sleep(0.1)
            assert seen == {(0,), (1,)}
    assert "Simulated: 0 answers delayed, 0 busy, 0 dropped, 0 corrupted" in slave.out, slave.out


def test_ascii_read_twice_with_pymodbus(qv, line):
    with serial_slave(qv, line.a, "units 1-2", framing="ascii") as slave:
        with pymodbus_serial(line.b, "ascii") as master:
            read_twice_and_check(master)
    assert "checksum errors: 0" in slave.out, slave.out


def test_tcp_read_twice_with_pymodbus_and_libmodbus(qv, sim_client):
    from pymodbus.client import ModbusTcpClient
    port = peers.free_port()
    with tcp_slave(qv, port, "units 1-2") as slave:
        with PymodbusMaster(ModbusTcpClient("127.0.0.1", port=port, timeout=3,
                                            retries=0)) as master:
            read_twice_and_check(master)
        with LibmodbusMaster(sim_client, "tcp", str(port)) as master:
            read_twice_and_check(master, 7, 8)
    assert f"Listening on 127.0.0.1:{port}" in slave.out
    assert "clients: 2" in slave.out, slave.out


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    if shutil.which("openssl") is None:
        pytest.skip("openssl is missing")
    folder = tmp_path_factory.mktemp("pki")
    ca = Authority(folder)
    return ca.cert, ca.leaf("server"), ca.leaf("engineer", role="engineer")


def test_tls_read_twice_with_pymodbus_and_libmodbus(qv, pki, sim_client):
    from pymodbus.client import ModbusTlsClient
    from pymodbus.framer.socket_framer import ModbusSocketFramer
    ca, server, engineer = pki
    port = peers.free_port()
    tls_settings(qv, ca, *server, roles={"engineer": "all", "default": ""})
    context = ssl.create_default_context(cafile=str(ca))
    context.load_cert_chain(str(engineer[0]), str(engineer[1]))

    class Client(ModbusTlsClient):
        """pymodbus reads its TLS socket only when the descriptor is
        readable, and so misses what the TLS layer holds already (the rest
        of a record it read in part): read it as a blocking socket."""

        def recv(self, size):
            self.socket.settimeout(self.params.timeout)
            data = b""
            while len(data) < (size or 1):
                chunk = self.socket.recv((size or 4096) - len(data))
                if not chunk:
                    break
                data += chunk
            return data

    front = None
    with tcp_slave(qv, port, "units 1-2", protocol="tls") as slave:
        try:
            # Modbus TCP frames inside TLS (the MBAP header kept).
            with PymodbusMaster(Client("127.0.0.1", port=port, sslctx=context,
                                       framer=ModbusSocketFramer, timeout=3, retries=0,
                                       server_hostname="127.0.0.1")) as master:
                read_twice_and_check(master)
            # libmodbus speaks plain TCP to socat, which carries it inside TLS.
            plain_port = peers.free_port()
            front = subprocess.Popen(
                ["socat", f"TCP-LISTEN:{plain_port},bind=127.0.0.1,reuseaddr,fork",
                 f"OPENSSL:127.0.0.1:{port},cert={engineer[0]},key={engineer[1]},cafile={ca},"
                 "verify=1"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            wait_until(lambda: peers.listening(plain_port), 15, "socat")
            with LibmodbusMaster(sim_client, "tcp", str(plain_port), timeout_ms=3000) as master:
                read_twice_and_check(master, 7, 8)
        finally:
            if front is not None:
                peers.stop_process(front)
    assert "refused handshakes: 0, refused requests: 0" in slave.out, slave.out


# ---- faults, as the masters see them ---------------------------------------

def simulated(out):
    """The counts of the summary's Simulated line."""
    line = next(ln for ln in out.splitlines() if ln.startswith("Simulated: "))
    numbers = [int(w) for w in line.replace(",", " ").split() if w.isdigit()]
    return dict(zip(("delayed", "busy", "dropped", "corrupted"), numbers))


def test_busy_20_answers_a_fifth_of_1000_requests_with_exception_6(qv, sim_client):
    port = peers.free_port()
    with tcp_slave(qv, port, "busy 20") as slave, \
            LibmodbusMaster(sim_client, "tcp", str(port)) as master:
        got = master.stats(1000, 1, 1, 14)
    assert got["ok"] + got["busy"] == 1000, got
    assert 140 <= got["busy"] <= 260, got
    assert simulated(slave.out)["busy"] == got["busy"], slave.out


def test_drop_and_corrupt_are_timeouts_and_checksum_errors_for_libmodbus(qv, line, sim_client):
    with serial_slave(qv, line.a, "drop 10 corrupt 10") as slave, \
            LibmodbusMaster(sim_client, "rtu", line.b, str(BAUD), timeout_ms=150) as master:
        got = master.stats(300, 1, 1, 14)
    assert got["ok"] + got["timeout"] + got["crc"] == 300, got
    assert 10 <= got["timeout"] <= 60 and 10 <= got["crc"] <= 60, got
    counts = simulated(slave.out)
    assert (counts["dropped"], counts["corrupted"]) == (got["timeout"], got["crc"]), \
        (slave.out, got)


def test_a_corrupt_answer_over_tcp_is_cut_short(qv, sim_client):
    port = peers.free_port()
    with tcp_slave(qv, port, "corrupt 100"):
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(struct.pack(">HHHBBHH", 7, 0, 6, 1, 3, 13, 2))
            answer = b""
            while len(answer) < 6 or len(answer) < 6 + struct.unpack(">H", answer[4:6])[0]:
                answer += s.recv(100)
        # A whole frame by its length, the PDU cut in half: no value in it.
        assert answer == struct.pack(">HHHBBBB", 7, 0, 4, 1, 3, 4, 0), answer
        # libmodbus reads by the function's byte count and gives up in time.
        with LibmodbusMaster(sim_client, "tcp", str(port), timeout_ms=200) as master:
            assert master.read(1, 1, 14) == "timeout"


def test_dead_units_are_silent_while_the_others_answer(qv, line, sim_client):
    with serial_slave(qv, line.a, "units 1-4 dead 2,3") as slave, \
            LibmodbusMaster(sim_client, "rtu", line.b, str(BAUD), timeout_ms=200) as master:
        for _ in range(2):
            got = {u: master.read(u, 13, 1) for u in (1, 2, 3, 4)}
            assert got == {1: [42], 2: "timeout", 3: "timeout", 4: [42]}, got
    assert "Requests: 8, exceptions: 0" in slave.out, slave.out


def test_delay_50_80_shows_in_the_round_trips(qv, sim_client):
    port = peers.free_port()
    with tcp_slave(qv, port, "delay 50-80") as slave, \
            LibmodbusMaster(sim_client, "tcp", str(port)) as master:
        got = master.stats(40, 1, 1, 14)
    assert got["ok"] == 40, got
    # Never earlier than the delay; spread over its range.
    assert got["min"] >= 50_000, got
    assert got["max"] - got["min"] >= 5_000, got
    assert got["median"] < 200_000, got
    assert simulated(slave.out)["delayed"] == 40, slave.out


# ---- many devices at once --------------------------------------------------

def test_32_units_on_one_rtu_line(qv, line, sim_client):
    with serial_slave(qv, line.a, "units 1-32") as slave, \
            LibmodbusMaster(sim_client, "rtu", line.b, str(BAUD), timeout_ms=500) as master:
        for _ in range(3):
            noise = {}
            for u in range(1, 33):
                regs = master.read(u, 1, 14)
                assert isinstance(regs, list), (u, regs)
                noise[u] = f32(regs[10], regs[11])
            # Each unit draws its own random values.
            assert len(set(noise.values())) == 32, noise
    assert "Requests: 96, exceptions: 0, checksum errors: 0" in slave.out, slave.out


def test_100_listeners_served_to_libmodbus_clients_in_parallel(qv, sim_client):
    port = free_ports(100)
    with tcp_slave(qv, port, "ports 100", ports=100) as slave:
        # 50 reads of hreg 12-14 from each port; the first value, the low
        # word of a random float, differs from device to device.
        r = subprocess.run([str(sim_client), "fleet", str(port), "100", "50", "1", "12", "3",
                            "3000"], capture_output=True, text=True, timeout=120)
    lines = r.stdout.splitlines()
    assert lines[0].startswith("ok 5000 failed 0 "), r.stdout + r.stderr
    # A device behind each port, each with its own seed.
    firsts = {int(ln.split()[1]) for ln in lines[1:]}
    assert len(firsts) >= 90, lines
    assert f"Listening on 127.0.0.1:{port}-{port + 99}" in slave.out, slave.out
    assert "Requests: 5000, exceptions: 0, clients: 100" in slave.out, slave.out


# ---- the map and the help --------------------------------------------------

def test_bad_sim_entries_are_refused_with_line_and_column(qv):
    (qv.dir / "bad.csv").write_text(
        "name,table,address,type,sim\n"
        "a,hreg,1,u16,ramp 0 70000 5\n"
        "b,hreg,2,u16,wobble 1\n"
        "c,coil,1,,const 1\n"
        "d,hreg,3,u16,follow nobody\n"
        "e,hreg,4,text1,text ABC\n")
    r = qv.run(f"map con0 {qv.dir / 'bad.csv'}\nmbsrv con0 sim\nprint $?\n")
    shown = [ln for ln in r.out.splitlines() if not ln.startswith(("Quorvant", "QUORV|"))]
    assert shown[:7] == [
        "Line 2, column sim: 0-65535",
        "Line 3, column sim: const ramp sine random walk counter follow exception",
        "Line 5, column sim: follow the name of another point",
        "Line 6, column sim: text characters, at most 2",
        f"Cannot load map from {qv.dir / 'bad.csv'}: errors in the file (map check lists "
        "them)!",
        "con0 has no map.",
        "1",
    ], r.out


def test_help_shows_the_sim_form_and_the_sim_column(qv):
    r = qv.run("help mbsrv\nhelp map\n")
    lines = [ln.strip() for ln in r.out.splitlines()]
    usage = lines.index("mbsrv con?")
    assert lines[usage + 4].startswith("mbsrv con? sim [units FIRST[-LAST]] [ports COUNT]"), lines
    assert any("a column sim says what mbsrv con? sim serves" in ln for ln in lines), lines
    assert any("follow NAME | exception N" in ln for ln in lines), lines
