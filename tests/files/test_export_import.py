"""expreg and impreg through pipes: the documents, round trips in each format at
the range limits, hand-written files, and hostile files that must fail with
the import message, read nothing from outside and keep memory bounded."""
import os
import random
import subprocess

import pytest

TYPES = ("dinp", "coil", "ireg", "hreg")
XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'


def body(result):
    lines = result.out.rstrip("\n").split("\n")
    assert lines[0] == "Quorvant v0.1" and lines[-1] == "QUORV|default>exit"
    return lines[1:-1]


def csv_of(kind, values):
    """The expected csv export of {address: value}."""
    def text(v):
        return ("-1" if v else "0") if kind in ("dinp", "coil") else str(v)
    return "".join(f"{kind},{a},{text(v)}\r\n" for a, v in sorted(values.items())).encode()


def test_documents_of_the_three_formats(qv):
    folder = qv.project()
    folder.mkdir()
    (folder / "in.ini").write_text("[coil]\naddr_2=1\n[ireg]\naddr_7=1234\n[hreg]\naddr_9999=65535\n")
    r = qv.run("impreg in.ini\nexpreg out.csv coil 1 3\nexpreg out.ini coil 2 2\n"
               "expreg r.xml ireg 7 2\nexpreg end.csv hreg 9998 5\n")
    assert r.stderr == b""
    assert body(r)[3] == f"Register content has exported to {folder}/out.csv."
    assert (folder / "out.csv").read_bytes() == b"coil,1,0\r\ncoil,2,-1\r\ncoil,3,0\r\n"
    assert (folder / "out.ini").read_text() == "[coil]\naddr_2=1\naddr_3=0\n"
    assert (folder / "end.csv").read_bytes() == b"hreg,9998,0\r\nhreg,9999,65535\r\n"
    assert (folder / "r.xml").read_text() == (
        XML_DECLARATION + "\n<xml>\n  <dinp/>\n  <coil/>\n  <ireg>\n"
        '    <reg addr="7">1234</reg>\n    <reg addr="8">0</reg>\n  </ireg>\n  <hreg/>\n</xml>\n')


@pytest.mark.parametrize("kind", TYPES)
def test_round_trip_of_all_registers_through_each_format(qv, kind):
    folder = qv.project()
    folder.mkdir()
    rng = random.Random(kind)
    top = 1 if kind in ("dinp", "coil") else 65535
    values = {a: rng.randint(0, top) for a in range(1, 10000)}
    (folder / "src.ini").write_text(f"[{kind}]\n" + "".join(f"addr_{a}={v}\n" for a, v in values.items()))
    qv.run(f"impreg src.ini\nexpreg all.xml {kind} 1 9999\nexpreg all.ini {kind} 1 9999\n"
           f"expreg all.csv {kind} 1 9999\nexpreg last.xml {kind} 9999 9999\n")
    assert (folder / "all.csv").read_bytes() == csv_of(kind, values)
    # Each run starts with an empty buffer.
    for source in ("all.xml", "all.ini"):
        r = qv.run(f"impreg {source}\nexpreg back.csv {kind} 1 9999\ny\n")
        assert body(r)[1] == f"Register content has imported from {folder}/{source}."
        assert (folder / "back.csv").read_bytes() == csv_of(kind, values), source
    qv.run(f"impreg last.xml\nexpreg back.csv {kind} 9998 2\ny\n")
    assert (folder / "back.csv").read_bytes() == csv_of(kind, {9998: 0, 9999: values[9999]})


def test_hand_written_files(qv):
    folder = qv.project()
    folder.mkdir()
    (folder / "a.xml").write_text(
        '<?xml version="1.0"?>\n<data>\n  <COIL><reg addr="1">true</reg><reg n="2">-1</reg>'
        '<reg addr="0">1</reg><reg addr="10000">1</reg></COIL>\n'
        '  <Hreg><reg addr="1">70000</reg><reg addr="2">-1</reg><reg addr="3">x</reg></Hreg>\n'
        '  <dinp><reg addr="5">FALSE</reg><reg addr="6">5</reg></dinp>\n</data>\n')
    (folder / "b.ini").write_text("[ireg]\r\naddr_1 = -1\r\naddr_2=70000\r\n; note\r\n"
                                  "[coil]\r\naddr_3=TRUE\r\naddr_4=no\r\n")
    r = qv.run("impreg a.xml\nimpreg b.ini\nimpreg missing.ini\nimpreg missing.xml\n"
               "expreg c.csv coil 1 4\nexpreg h.csv hreg 1 3\nexpreg d.csv dinp 5 2\n"
               "expreg i.csv ireg 1 2\n")
    assert body(r)[:8] == [
        "QUORV|default>impreg a.xml", f"Register content has imported from {folder}/a.xml.",
        "QUORV|default>impreg b.ini", f"Register content has imported from {folder}/b.ini.",
        "QUORV|default>impreg missing.ini",
        f"Register content has imported from {folder}/missing.ini.",
        "QUORV|default>impreg missing.xml",
        f"Cannot import register content from {folder}/missing.xml!",
    ]
    assert (folder / "c.csv").read_bytes() == csv_of("coil", {1: 1, 2: 1, 3: 1, 4: 0})
    assert (folder / "h.csv").read_bytes() == csv_of("hreg", {1: 4464, 2: 65535, 3: 0})
    assert (folder / "d.csv").read_bytes() == csv_of("dinp", {5: 0, 6: 1})
    assert (folder / "i.csv").read_bytes() == csv_of("ireg", {1: 65535, 2: 4464})


def run_measured(qv, stdin):
    """Runs the binary and returns (output, stderr, peak resident KiB) of that
    one process."""
    inp = qv.dir / "stdin.txt"
    inp.write_text(stdin)
    with open(inp, "rb") as i, open(qv.dir / "out.txt", "wb") as o, \
            open(qv.dir / "err.txt", "wb") as e:
        p = subprocess.Popen([str(qv.bin)], stdin=i, stdout=o, stderr=e, cwd=qv.dir, env=qv.env)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    assert p.returncode == 0
    return (qv.dir / "out.txt").read_text(), (qv.dir / "err.txt").read_bytes(), usage.ru_maxrss


def laughs():
    dtd = '<!DOCTYPE xml [<!ENTITY l0 "lollollollollollollollollollol">'
    for i in range(1, 10):
        dtd += f'<!ENTITY l{i} "' + f"&l{i - 1};" * 10 + '">'
    return dtd + "]>"


def hostile_files(secret):
    big = "x" * 100000
    return {
        "xxe.xml": f'<?xml version="1.0"?><!DOCTYPE xml [<!ENTITY s SYSTEM "file://{secret}">]>'
                   '<xml><hreg><reg addr="1">&s;</reg></hreg></xml>',
        "xxeparam.xml": f'<!DOCTYPE xml [<!ENTITY % p SYSTEM "file://{secret}"> %p;]>'
                        '<xml><hreg><reg addr="1">&s;</reg></hreg></xml>',
        "laughs.xml": laughs() + '<xml><hreg><reg addr="1">&l9;</reg></hreg></xml>',
        "laughsattr.xml": laughs() + '<xml><hreg><reg addr="&l9;">1</reg></hreg></xml>',
        "quadratic.xml": f'<!DOCTYPE xml [<!ENTITY a "{big}">]><xml><hreg>'
                         '<reg addr="1">' + "&a;" * 20000 + "</reg></hreg></xml>",
        "truncated.xml": '<?xml version="1.0"?><xml><hreg><reg addr="1">4242</reg></hr',
        "huge.xml": '<xml><hreg><reg addr="1">4242</reg></hreg><!--' + "x" * (6 << 20) + "--></xml>",
        "dupkey.ini": "[hreg]\naddr_1=4242\naddr_1=4243\n",
        "dupsection.ini": "[hreg]\naddr_1=4242\n[hreg]\naddr_2=1\n",
        "bom.ini": "\ufeffaddr_2=1\n[hreg]\naddr_1=4242\n",
        "noequals.ini": "[hreg]\naddr_1=4242\naddr_2\n",
    }


def test_hostile_files_fail_cleanly_with_bounded_memory(qv, tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("4242")
    folder = qv.project()
    folder.mkdir()
    files = hostile_files(secret)
    for name, text in files.items():
        (folder / name).write_text(text, encoding="utf-8")
    stdin = "".join(f"impreg {name}\n" for name in files) + "expreg h.csv hreg 1 2\n"
    out, err, peak_kib = run_measured(qv, stdin)
    lines = out.rstrip("\n").split("\n")[1:-1]
    for i, name in enumerate(files):
        assert lines[2 * i + 1] == f"Cannot import register content from {folder}/{name}!", name
    assert err == b""
    # Nothing came from the secret file or from the cut and refused files.
    assert (folder / "h.csv").read_bytes() == b"hreg,1,0\r\nhreg,2,0\r\n"
    limit_mib = 400 if os.environ.get("QUORVANT_SANITIZED") else 150
    assert peak_kib < limit_mib * 1024, f"peak resident memory {peak_kib} KiB"


def test_file_type_and_parameter_lines(qv):
    r = qv.run("expreg out.txt hreg 1\nimpreg out.csv\nexpreg out.csv Hreg 1\n"
               "expreg out.csv hreg 0\nexpreg out.csv hreg 1 10000\nexpreg out.csv\n")
    assert body(r)[1::2] == [
        "Useable file types:  csv ini xml",
        "Useable file types:  ini xml",
        "2nd parameter: dinp coil ireg hreg",
        "3rd parameter: 1-9999",
        "4th parameter: 1-9999",
        "Parameter(s) required!",
    ]


def test_second_ini_export_keeps_only_the_new_section(qv):
    folder = qv.project()
    r = qv.run("expreg out.ini hreg 1 2\nexpreg out.ini coil 5\ny\n")
    assert body(r)[3] == "File exist, overwrite? (y/n)"
    assert (folder / "out.ini").read_text() == "[coil]\naddr_5=0\n"
