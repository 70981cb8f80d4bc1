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

usage: /usr/bin/python3 bench/tls_bench.py [QUORVANT_BINARY] [--seconds N] [--reads N]
"""
import argparse
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "modbus"))
import peers  # noqa: E402
from tls_support import Authority  # noqa: E402
from tcp_bench import median, requests_per_second  # noqa: E402


def settings(folder, ca, cert):
    (folder / "settings").mkdir(parents=True, exist_ok=True)
    (folder / "settings" / "quorvant.ini").write_text(
        f"[tls]\nca={ca}\ncert={cert[0]}\nkey={cert[1]}\n[tls-roles]\nengineer=all\n")


def slave(binary, folder, protocol):
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(binary, folder / "quorvant")
    port = peers.free_port()
    (folder / "slave.scr").write_text(
        f"set dev0 net eth0 {port}\nset pro0 {protocol} 127.0.0.1 1\nset con0 dev0 pro0\n"
        "let hreg 1 4660\nmbsrv con0\n")
    proc = subprocess.Popen([str(folder / "quorvant"), "-r", str(folder / "slave.scr")],
                            cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    peers.LineReader(proc.stdout).until(f"Listening on 127.0.0.1:{port}")
    return proc, port


def read_loop(folder, protocol, port, reads):
    def run(n):
        script = folder / f"reads-{protocol}-{n}.scr"
        script.write_text(f"set dev0 net eth0 {port}\nset pro0 {protocol} 127.0.0.1 1\n"
                          f"set con0 dev0 pro0\nvar i\nfor $i 1 to {n} do read con0 hreg 1\n")
        start = time.perf_counter()
        r = subprocess.run([str(folder / "quorvant"), "-r", str(script)], cwd=folder,
                           capture_output=True, text=True, timeout=600)
        elapsed = time.perf_counter() - start
        failed = ("reply", "refused", "closed", "TLS", "certificate", "peer")
        if r.stdout.count("Press <Esc>") != n or any(word in r.stdout for word in failed):
            sys.exit(f"a {protocol} read failed:\n" + r.stdout[-500:])
        return elapsed

    base = min(run(0) for _ in range(3))
    return (run(reads) - base) / reads * 1e6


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
    deadline = time.monotonic() + 10
    for port in ports:
        while True:
            try:
                with open("/proc/net/tcp") as f:
                    if any(f":{port:04X} " in row and " 0A " in row for row in f):
                        break
            except OSError:
                pass
            if time.monotonic() > deadline:
                sys.exit("socat did not listen")
            time.sleep(0.01)
    return procs, ports


def served(tcp_peer, target, clients, seconds, tls, pki):
    """Requests per second of `clients` libmodbus clients, each behind a relay."""
    procs, ports = relays(target, clients, tls, pki)
    load = [peers.tcp_client(tcp_peer, port, 1) for port in ports]
    try:
        for c in load:
            c.proc.stdin.write(f"loop {seconds}\n".encode())
            c.proc.stdin.flush()
        rate = failed = 0
        for c in load:
            reads, bad, elapsed = c.out.line(timeout=seconds + 30).split()
            rate += int(reads) / float(elapsed)
            failed += int(bad)
        return rate, failed
    finally:
        for c in load:
            c.stop()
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=str(ROOT / "build" / "quorvant"))
    ap.add_argument("--seconds", type=float, default=1.0)
    ap.add_argument("--reads", type=int, default=3000)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    binary = os.path.realpath(args.binary)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        tcp_peer = peers.build_tcp_peer(tmp)
        if tcp_peer is None:
            sys.exit("libmodbus and a C compiler are needed")
        ca = Authority(tmp)
        pki = type("Pki", (), {})()
        pki.ca = ca.cert
        pki.server, pki.engineer = ca.leaf("server"), ca.leaf("engineer", role="engineer")
        settings(tmp / "tcp", pki.ca, pki.server)
        settings(tmp / "tls", pki.ca, pki.server)
        plain_slave, plain_port = slave(binary, tmp / "tcp", "tcp")
        tls_slave, tls_port = slave(binary, tmp / "tls", "tls")
        client = tmp / "client"
        client.mkdir()
        shutil.copy(binary, client / "quorvant")
        settings(client, pki.ca, pki.engineer)
        try:
            print(f"Quorvant's read loop against mbsrv, median of {args.rounds} rounds of "
                  f"{args.reads} one-register reads taken in turn:")
            loops = {"tcp": [], "tls": []}
            for _ in range(args.rounds):
                loops["tcp"].append(read_loop(client, "tcp", plain_port, args.reads))
                loops["tls"].append(read_loop(client, "tls", tls_port, args.reads))
            trip = {k: median(v) for k, v in loops.items()}
            for k, us in trip.items():
                print(f"  {k}  {us:8.1f} us per read")
            print(f"  tls / tcp = {trip['tls'] / trip['tcp']:.2f}  (target: <= 1.30)")

            print(f"mbsrv requests per second, one-register reads by libmodbus clients behind "
                  f"socat relays, median of {args.rounds} rounds of {args.seconds:g} s:")
            rates, failures = {}, {}
            for _ in range(args.rounds):
                for clients in (1, 10):
                    for name, port, tls in (("tcp", plain_port, False), ("tls", tls_port, True)):
                        rate, failed = served(tcp_peer, port, clients, args.seconds, tls, pki)
                        rates.setdefault((name, clients), []).append(rate)
                        failures[name, clients] = failures.get((name, clients), 0) + failed
            for clients in (1, 10):
                r = {n: median(rates[n, clients]) for n in ("tcp", "tls")}
                bad = failures["tcp", clients] + failures["tls", clients]
                print(f"  {clients:2d} client{'s' if clients > 1 else ' '}: tcp {r['tcp']:8.0f}/s, "
                      f"tls {r['tls']:8.0f}/s, tls / tcp = {r['tls'] / r['tcp']:.2f}"
                      + (f" ({bad} failed)" if bad else "") + "  (target: >= 0.67)")

            print("TLS 1.3 handshake with mbsrv (Python's ssl client), median of 50 each:")
            h = handshakes(tls_port, pki, 50)
            print(f"  full {h['full']:.2f} ms, resumed {h['resumed']:.2f} ms")
        finally:
            peers.stop_process(plain_slave)
            peers.stop_process(tls_slave)


if __name__ == "__main__":
    main()
