"""savereg and loadreg through pipes: image sizes and bytes, the one overwrite
question, round trips, short files, the variable-only file name."""
import os
import struct

BDT, WDT = 19998, 39996


def body(result):
    lines = result.out.rstrip("\n").split("\n")
    assert lines[0] == "Quorvant v0.1" and lines[-1] == "QUORV|default>exit"
    return lines[1:-1]


def write_xml(path, regs):
    """An import file setting (type, address, value) registers."""
    by_type = {t: [] for t in ("dinp", "coil", "ireg", "hreg")}
    for t, a, v in regs:
        by_type[t].append(f'<reg addr="{a}">{v}</reg>')
    path.write_text("<xml>" + "".join(f"<{t}>{''.join(r)}</{t}>" for t, r in by_type.items())
                    + "</xml>")


def test_savereg_writes_both_images_and_asks_once(qv):
    folder = qv.project()
    folder.mkdir()
    write_xml(folder / "v.xml", [("hreg", 1, 258), ("coil", 1, 1), ("dinp", 9999, 1),
                                 ("ireg", 9999, 0xBEEF)])
    r = qv.run("impreg v.xml\nsavereg plant\n")
    assert body(r)[3:] == [f"Register content has saved to {folder}/plant.bdt.",
                           f"Register content has saved to {folder}/plant.wdt."]
    bdt = (folder / "plant.bdt").read_bytes()
    wdt = (folder / "plant.wdt").read_bytes()
    assert len(bdt) == BDT and len(wdt) == WDT
    assert bdt[9998] == 1 and bdt[9999] == 1 and sum(bdt) == 2
    assert wdt[19998:20000] == b"\x02\x01" and wdt[19996:19998] == b"\xef\xbe"
    assert sum(wdt) == 3 + 0xEF + 0xBE

    # A second savereg asks once; n writes nothing.
    r = qv.run("savereg plant\nn\n")
    assert body(r)[:2] == ["QUORV|default>savereg plant", "File exist, overwrite? (y/n)"]
    assert (folder / "plant.bdt").read_bytes() == bdt
    r = qv.run("savereg plant.img\ny\n")
    assert body(r)[1:4] == ["File exist, overwrite? (y/n)",
                            f"Register content has saved to {folder}/plant.bdt.",
                            f"Register content has saved to {folder}/plant.wdt."]
    assert (folder / "plant.bdt").read_bytes() == bytes(BDT)


def test_loadreg_round_trip(qv, tmp_path):
    images = tmp_path / "img"
    images.mkdir()
    bdt = bytes(b & 1 for b in os.urandom(BDT))
    wdt = os.urandom(WDT)
    (images / "a.bdt").write_bytes(bdt)
    (images / "a.wdt").write_bytes(wdt + b"extra")
    r = qv.run(f"loadreg {images}/a.x\nsavereg {images}/b\n")
    assert body(r)[1:3] == [f"Register content has loaded from {images}/a.bdt.",
                            f"Register content has loaded from {images}/a.wdt."]
    assert (images / "b.bdt").read_bytes() == bdt
    assert (images / "b.wdt").read_bytes() == wdt


def test_short_word_image_loads_the_words_before_the_cut(qv):
    folder = qv.project()
    folder.mkdir()
    (folder / "cut.bdt").write_bytes(b"\x01" * BDT)
    words = struct.pack("<10000H", *range(1, 10001))
    (folder / "cut.wdt").write_bytes(words + b"\x07")  # half a word at the end
    r = qv.run("loadreg cut\nsavereg out\n")
    assert body(r)[1:3] == [f"Register content has loaded from {folder}/cut.bdt.",
                            f"Cannot load register content from {folder}/cut.wdt!"]
    assert (folder / "out.bdt").read_bytes() == b"\x01" * BDT
    assert (folder / "out.wdt").read_bytes() == words + bytes(WDT - len(words))

    # Only the bit image there.
    (folder / "cut.wdt").unlink()
    r = qv.run("loadreg cut\n")
    assert body(r)[2] == f"Cannot load register content from {folder}/cut.wdt!"


def test_loadreg_resolves_variables_not_constants(qv):
    folder = qv.project()
    folder.mkdir()
    for name, fill in (("img", 1), ("$c", 0)):
        (folder / f"{name}.bdt").write_bytes(bytes([fill]) * BDT)
        (folder / f"{name}.wdt").write_bytes(bytes(WDT))
    r = qv.run("var v img\nconst c img\nloadreg $v\nloadreg $c\nloadreg $none\n")
    assert body(r)[3:] == [
        f"Register content has loaded from {folder}/img.bdt.",
        f"Register content has loaded from {folder}/img.wdt.",
        "QUORV|default>loadreg $c",
        f"Register content has loaded from {folder}/$c.bdt.",
        f"Register content has loaded from {folder}/$c.wdt.",
        "QUORV|default>loadreg $none",
        f"Cannot load register content from {folder}/$none.bdt!",
    ]


def test_missing_parameter_and_unwritable_folder(qv, tmp_path):
    r = qv.run(f"savereg\nloadreg\nsavereg {tmp_path}/none/x\n")
    assert body(r) == [
        "QUORV|default>savereg", "Parameter(s) required!",
        "QUORV|default>loadreg", "Parameter(s) required!",
        f"QUORV|default>savereg {tmp_path}/none/x",
        f"Cannot save register content to {tmp_path}/none/x.bdt!",
    ]
