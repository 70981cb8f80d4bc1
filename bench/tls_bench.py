#!/usr/bin/python3
"""Modbus/TCP Security on loopback beside plain Modbus TCP; figures are
printed, nothing is asserted. Certificates are made with openssl for the run.

1. The master's read loop: a -r script whose for loop reads one holding
   register N times from Quorvant's mbsrv, over tcp and over tls (one kept
   connection each; the time of a script with no reads is taken off).
2. mbsrv requests per second under 1 and 10 libmodbus clients ("loop" of
   tcp_peer.c), each behind its own socat relay: a plain TCP relay for the
   tcp slave, socat's OPENSSL address (a certificate with role "engineer")
   for the tls slave, so both figures carry the same relay hop.
3. The time of a full and of a resumed TLS handshake with mbsrv (Python's
   ssl client, TLS 1.3, the session of the previous connection offered).
4. Good clients served per second under a connection flood (20,000 TCP
   connects a second, and as many as the flood's process makes, at most
   200 open, not a byte sent on any; the flood of tests/modbus/flood.py in
   a process of its own): one client after the other connects (over tls:
   its handshake), reads one register and closes, over tcp and over tls,
   and without the flood beside it.

usage: /usr/bin/python3 bench/tls_bench.py [QUORVANT_BINARY] [--seconds N] [--reads N]
"""
import os
import socket
import ssl
import subprocess
import sys
import time

import benchlib
from benchlib import Program, Rounds, median, peers, tcp_connection, wait_until
from tls_support import Authority


def settings(ca, cert):
    return f"[tls]\nca={ca}\ncert={cert[0]}\nkey={cert[1]}\n[tls-roles]\nengineer=all\n"


def read_loop(program, protocol, port, reads):
    def run(n):
        r = program.run([*tcp_connection(0, port, 1, protocol=protocol), "var i",
                         f"for $i 1 to {n} do read con0 hreg 1"], name=f"reads-{protocol}-{n}.scr")
        failed = ("reply", "refused", "closed", "TLS", "certificate", "peer")
        if r.text.count("Press <Esc>") != n or any(word in r.text for word in failed):
            sys.exit(f"a {protocol} read failed:\n" + r.text[-500:])
        return r.wall

    return benchlib.per_step(run, reads) * 1e6


def relays(target, count, tls, pki):
    """`count` socat relays to 127.0.0.1:`target`, plain or TLS; their ports."""
    procs, ports = [], []
    for _ in range(count):
        port = peers.free_port()
        back = (f"OPENSSL:127.0.0.1:{target},cert={pki.engineer[0]},key={pki.engineer[1]},"
                f"cafile={pki.ca},verify=1" if tls else f"TCP:127.0.0.1:{target}")
        procs.append(subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr",
                                       back], stdin=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        ports.append(port)
    wait_until(lambda: all(peers.listening(port) for port in ports), 10, "socat to listen",
               interval=0.01)
    return procs, ports


def served(tcp_peer, target, clients, seconds, tls, pki):
    """Requests per second of `clients` libmodbus clients, each behind a relay."""
    procs, ports = relays(target, clients, tls, pki)
    try:
        return benchlib.client_load(tcp_peer, ports, seconds)
    finally:
        for p in procs:
            peers.stop_process(p)


def handshakes(port, pki, count):
    """Median milliseconds of a full and of a resumed handshake."""
    context = ssl.create_default_context(cafile=str(pki.ca))
    context.load_cert_chain(str(pki.engineer[0]), str(pki.engineer[1]))
    request = bytes([0, 1, 0, 0, 0, 6, 1, 3, 0, 1, 0, 1])
    times = {"full": [], "resumed": []}
    session = None
    for i in range(2 * count):
        kind = "full" if i % 2 == 0 else "resumed"
        start = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
            s = context.wrap_socket(raw, server_hostname="127.0.0.1",
                                    session=session if kind == "resumed" else None)
            elapsed = time.perf_counter() - start
            s.sendall(request)
            s.recv(100)  # the answer, after the session tickets
            if kind == "resumed" and not s.session_reused:
                sys.exit("the session was not resumed")
            session = s.session
            s.close()
        times[kind].append(elapsed * 1000)
    return {k: median(v) for k, v in times.items()}


def good_clients(port, pki, tls, seconds):
    """Good clients served one after the other for `seconds`: (served per
    second, clients refused or not answered within 5 s)."""
    context = ssl.create_default_context(cafile=str(pki.ca))
    context.load_cert_chain(str(pki.engineer[0]), str(pki.engineer[1]))
    request = bytes([0, 1, 0, 0, 0, 6, 1, 3, 0, 1, 0, 1])
    served = failed = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
                s = context.wrap_socket(raw, server_hostname="127.0.0.1") if tls else raw
                s.sendall(request)
                answer = b""
                while len(answer) < 11:
                    chunk = s.recv(100)
                    if not chunk:
                        break
                    answer += chunk
                if answer[-2:] == bytes([0x12, 0x34]):
                    served += 1
                else:
                    failed += 1
                s.close()
        except (OSError, ssl.SSLError):
            failed += 1
    return served / (time.perf_counter() - start), failed


FLOODS = (("20,000/s", 20_000), ("flat out", None))


def flooded(slaves, pki, seconds, rounds):
    """Part 4: the Rounds of (name, "quiet" or a flood of FLOODS) and of
    (name, flood, "connects"), the flood's connects a second."""
    from flood import Flood
    rates = Rounds()
    for _ in range(rounds):
        for name, port, tls in slaves:
            rates.add((name, "quiet"), *good_clients(port, pki, tls, seconds))
            for label, rate in FLOODS:
                flood = Flood(port, seconds=seconds + 30, rate=rate)
                try:
                    rates.add((name, label), *good_clients(port, pki, tls, seconds))
                    rates.add((name, label, "connects"), flood.made / seconds)
                finally:
                    flood.stop()
    return rates


def main():
    args = benchlib.arguments(seconds=1.0, reads=3000, rounds=3).parse_args()
    binary = os.path.realpath(args.binary)
    with benchlib.scratch() as tmp:
        tcp_peer = benchlib.libmodbus_peer(tmp)
        ca = Authority(tmp)
        pki = type("Pki", (), {})()
        pki.ca = ca.cert
        pki.server, pki.engineer = ca.leaf("server"), ca.leaf("engineer", role="engineer")
        plain_slave, plain_port = Program(binary, tmp / "tcp", settings(pki.ca, pki.server)) \
            .tcp_slave(["let hreg 1 4660"])
        tls_slave, tls_port = Program(binary, tmp / "tls", settings(pki.ca, pki.server)) \
            .tcp_slave(["let hreg 1 4660"], protocol="tls")
        client = Program(binary, tmp / "client", settings(pki.ca, pki.engineer))
        try:
            print(f"Quorvant's read loop against mbsrv, median of {args.rounds} rounds of "
                  f"{args.reads} one-register reads taken in turn:")
            loops = Rounds()
            for _ in range(args.rounds):
                loops.add("tcp", read_loop(client, "tcp", plain_port, args.reads))
                loops.add("tls", read_loop(client, "tls", tls_port, args.reads))
            trip = {k: loops.median(k) for k in ("tcp", "tls")}
            for k, us in trip.items():
                print(f"  {k}  {us:8.1f} us per read")
            print(f"  tls / tcp = {trip['tls'] / trip['tcp']:.2f}  (target: <= 1.30)")

            print(f"mbsrv requests per second, one-register reads by libmodbus clients behind "
                  f"socat relays, median of {args.rounds} rounds of {args.seconds:g} s:")
            rates = Rounds()
            for _ in range(args.rounds):
                for clients in (1, 10):
                    for name, port, tls in (("tcp", plain_port, False), ("tls", tls_port, True)):
                        rates.add((name, clients),
                                  *served(tcp_peer, port, clients, args.seconds, tls, pki))
            for clients in (1, 10):
                r = {n: rates.median((n, clients)) for n in ("tcp", "tls")}
                bad = rates.failures(("tcp", clients), ("tls", clients))
                print(f"  {clients:2d} client{'s' if clients > 1 else ' '}: tcp {r['tcp']:8.0f}/s, "
                      f"tls {r['tls']:8.0f}/s, tls / tcp = {r['tls'] / r['tcp']:.2f}"
                      + benchlib.failed_note(bad) + "  (target: >= 0.67)")

            print("TLS 1.3 handshake with mbsrv (Python's ssl client), median of 50 each:")
            h = handshakes(tls_port, pki, 50)
            print(f"  full {h['full']:.2f} ms, resumed {h['resumed']:.2f} ms")

            print(f"Good clients served per second by mbsrv, one after the other (connect, "
                  f"read one register, close), median of {args.rounds} rounds of "
                  f"{args.seconds:g} s, quiet and under a flood of connects (at most 200 open, "
                  f"no byte sent) of 20,000 a second and of as many as one process makes:")
            f = flooded((("tcp", plain_port, False), ("tls", tls_port, True)), pki,
                        args.seconds, args.rounds)
            for name in ("tcp", "tls"):
                line = f"  {name}  quiet {f.median((name, 'quiet')):6.0f}/s" + \
                    benchlib.failed_note(f.failures((name, "quiet")), "not served")
                for label, _ in FLOODS:
                    line += (f", flood {label} ({f.median((name, label, 'connects')):.0f}/s): "
                             f"{f.median((name, label)):6.0f}/s"
                             + benchlib.failed_note(f.failures((name, label)), "not served"))
                print(line)
        finally:
            peers.stop_process(plain_slave)
            peers.stop_process(tls_slave)


if __name__ == "__main__":
    main()
