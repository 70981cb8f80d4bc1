"""The line simulator (linesim.py) between real peers: the libmodbus slave
and a pymodbus master exchange registers through it when their settings
agree and fail when they do not, bursts take their wire time, each fault
shows where it was put, and Quorvant's classic timing reads through it."""
import os
import time

import pytest
import serial

from linesim import Settings, char_time, silence_before, t35
from slave_support import cpu_seconds, rtu, wait_until


def port(path, settings, timeout=5):
    s = Settings.parse(str(settings))
    return serial.Serial(path, s.baud, bytesize=s.databits, parity=s.parity,
                         stopbits=s.stopbits, timeout=timeout)


def master(sim, settings):
    """A pymodbus RTU master on `sim.a` (its serial client needs serial_asyncio)."""
    from pymodbus.client import ModbusSerialClient
    s = Settings.parse(str(settings))
    client = ModbusSerialClient(sim.a, baudrate=s.baud, bytesize=s.databits, parity=s.parity,
                                stopbits=s.stopbits, timeout=1, retries=0, strict=False)
    assert client.connect()
    return client


@pytest.mark.parametrize("sim", ["9600 8N1", "38400 8E1"], indirect=True)
def test_peers_exchange_registers_when_the_settings_agree(sim, sim_rtu):
    sim_rtu.set("hreg", 10, [1, 258, 65535])
    client = master(sim, sim.peer)
    try:
        assert client.read_holding_registers(10, 3, slave=1).registers == [1, 258, 65535]
        assert not client.write_registers(20, [7, 8], slave=1).isError()
    finally:
        client.close()
    assert sim_rtu.get("hreg", 20, 2) == [7, 8]
    record = sim.record()
    assert {r.direction for r in record} == {"ab", "ba"}
    assert all(r.byte == r.sent and r.sender.baud == r.receiver.baud == sim.peer.baud
               for r in record)


# Even parity reads as none on a Linux pty (its driver clears PARENB), so the
# parity cases set odd parity on one end.
@pytest.mark.parametrize("sim,client_settings", [(9600, 19200), ("38400 8E1", "38400 8O1"),
                                                 ("38400 8O1", "38400 8N1")],
                         indirect=["sim"])
def test_peers_fail_when_baud_rate_or_parity_differ(sim, sim_rtu, client_settings):
    sim_rtu.set("hreg", 10, [1234])
    client = master(sim, client_settings)
    try:
        assert client.read_holding_registers(10, 1, slave=1).isError()
    finally:
        client.close()
    assert sim_rtu.command("requests") == "0"
    request = [r for r in sim.record() if r.direction == "ab"]
    assert len(request) == 8 and all(r.byte != r.sent for r in request)


@pytest.mark.parametrize("baud", [9600, 115200])
def test_a_burst_takes_at_least_its_wire_time_in_each_direction(sim, baud):
    ends = {"a": port(sim.a, baud), "b": port(sim.b, baud)}
    data = bytes(range(200))
    try:
        for sender, receiver in (("a", "b"), ("b", "a")):
            begun = time.monotonic()
            ends[sender].write(data)
            assert ends[receiver].read(len(data)) == data
            assert time.monotonic() - begun >= len(data) * char_time(baud)
    finally:
        for end in ends.values():
            end.close()
    for direction in ("ab", "ba"):
        burst = [r for r in sim.record() if r.direction == direction]
        # one continuous stream: each character ends one character time after the last
        assert [b.end - a.end for a, b in zip(burst, burst[1:])] == pytest.approx(
            [char_time(baud)] * 199, abs=1e-8)
        assert all(r.t >= r.end for r in burst)


FRAME = rtu(1, 3, 0, 7, 0, 1)
SECOND = rtu(1, 6, 0, 7, 0x12, 0x34)
PAUSE = 0.005
DELAY = 0.05


def gaps(frame):
    """The silence on the line before each byte of one direction's records."""
    return [b.start - a.end for a, b in zip(frame, frame[1:])]


def check_pause(r):
    assert gaps(r) == pytest.approx([0, 0, PAUSE, 0, 0, 0, 0], abs=1e-6)
    assert r[3].t - r[2].end >= PAUSE  # the receiver cannot have seen byte 3 sooner


def check_delay(r):
    assert r[0].start - r[0].written == pytest.approx(DELAY, abs=1e-6)
    assert r[0].t - r[0].written >= DELAY


def check_noise(r):
    assert [x.kind for x in r] == ["noise"] * 2 + ["data"] * 8
    assert gaps(r) == pytest.approx([0] * 9, abs=1e-6)


def check_drop(r):
    assert [x.kind for x in r] == ["data"] * 3 + ["drop"] + ["data"] * 4


def check_hold(r):
    assert [x.frame for x in r] == [0] * 8 + [1] * 8
    assert gaps(r) == pytest.approx([0] * 15, abs=1e-6)
    assert r[0].t >= r[8].written  # the first frame waited for the second


# name: (end whose frame gets it, switch it on, frames written, bytes received, check)
FAULTS = {
    "pause after byte 2": ("a", lambda s, e: s.pause(e, 2, PAUSE), [FRAME], FRAME, check_pause),
    "delay": ("b", lambda s, e: s.delay(e, DELAY), [FRAME], FRAME, check_delay),
    "noise": ("a", lambda s, e: s.noise(e, b"\xff\x00"), [FRAME], b"\xff\x00" + FRAME,
              check_noise),
    "drop byte 3": ("b", lambda s, e: s.drop(e, 3), [FRAME], FRAME[:3] + FRAME[4:], check_drop),
    "hold": ("a", lambda s, e: s.hold(e), [FRAME, SECOND], FRAME + SECOND, check_hold),
}


@pytest.mark.parametrize("name", FAULTS)
def test_a_fault_changes_the_next_frame_only(sim, name):
    end, switch_on, frames, expected, check = FAULTS[name]
    other = "b" if end == "a" else "a"
    ends = {"a": port(sim.a, 19200), "b": port(sim.b, 19200)}
    try:
        switch_on(sim, end)
        for i, frame in enumerate(frames):
            if i:
                time.sleep(0.02)  # a silence well above the quiet time that ends a frame
            ends[end].write(frame)
        assert ends[other].read(len(expected)) == expected
        check([r for r in sim.record() if r.direction == end + other])
        sim.clear()
        ends[end].write(FRAME)
        assert ends[other].read(len(FRAME)) == FRAME
    finally:
        for port_ in ends.values():
            port_.close()
    plain = sim.record()
    assert [r.kind for r in plain] == ["data"] * 8 and gaps(plain) == pytest.approx([0] * 7)


def test_ends_that_close_and_reopen_and_an_idle_line(sim):
    peer = port(sim.b, 9600)
    try:
        # What arrives while `a` is closed waits in its queue; opening flushes it.
        peer.write(b"stale")
        wait_until(lambda: len(sim.record()) == 5, what="the bytes to reach the closed end")
        for _ in range(3):
            with port(sim.a, 9600) as quorvant_end:
                peer.write(b"fresh")
                assert quorvant_end.read(5) == b"fresh"
                quorvant_end.write(b"back")
                assert peer.read(4) == b"back"
        used = cpu_seconds(sim.pid)
        time.sleep(1.0)
        assert cpu_seconds(sim.pid) - used < 0.05
    finally:
        peer.close()


@pytest.mark.parametrize("sim", [19200], indirect=True)
def test_quorvant_classic_timing_reads_through_the_line(qv, sim, sim_rtu):
    sim_rtu.set("hreg", 7, [4660, 22136])
    lines = [f"set dev0 ser {sim.a} 19200 8 n 1", "set pro0 rtu 1", "set con0 dev0 pro0",
             "read con0 hreg 7 1", "read con0 hreg 8 1", "print hreg 7 2", "exit"]
    out = qv.run("\n".join(lines) + "\n", timeout=60).out
    assert "4660 22136 " in out
    record = sim.record()
    requests = [r for r in record if r.direction == "ab"]
    assert bytes(r.byte for r in requests) == rtu(1, 3, 0, 7, 0, 1) + rtu(1, 3, 0, 8, 0, 1)
    assert all(r.sender.baud == r.receiver.baud == 19200 for r in record)
    second = record.index(requests[8])
    assert silence_before(record, second) >= t35(19200)
