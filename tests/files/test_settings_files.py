"""savecfg and loadcfg through pipes: messages, the stored bytes, the overwrite
question answered from the piped input, partial loads."""
import os

import pytest

SIZES = {".ddt": 192, ".pdt": 192, ".cdt": 24}


def body(result):
    """The transcript lines between the banner and the final exit."""
    lines = result.out.rstrip("\n").split("\n")
    assert lines[0] == "Quorvant v0.1" and lines[-1] == "QUORV|default>exit"
    return lines[1:-1]


def set_or_skip(qv, *lines):
    r = qv.run("\n".join(lines) + "\n")
    assert "not available yet" not in r.out
    return r


def test_savecfg_writes_three_files_with_messages(qv):
    r = qv.run("savecfg plant\n")
    folder = qv.project()
    assert body(r) == [
        "QUORV|default>savecfg plant",
        f"Settings has saved to {folder}/plant.ddt.",
        f"Settings has saved to {folder}/plant.pdt.",
        f"Settings has saved to {folder}/plant.cdt.",
    ]
    for ext, size in SIZES.items():
        assert (folder / ("plant" + ext)).read_bytes() == bytes(size)


def test_record_of_a_serial_device_after_set(qv):
    set_or_skip(qv, "set dev0 ser com1 9600 8 n 1", "savecfg plant")
    ddt = (qv.project() / "plant.ddt").read_bytes()
    assert ddt[:3] == bytes([1, 1, 4]) and ddt[3:7] == b"com1"
    assert ddt[18:24] == bytes([0, 0, 3, 8, 1, 1])
    assert ddt[24:] == bytes(7 * 24)


def test_stale_fields_survive_a_type_change(qv):
    set_or_skip(qv, "set dev1 ser com2 19200 7 e 2", "set dev1 net eth0 502",
                "set pro1 rtu 17", "set pro1 tcp 10.0.0.1", "savecfg plant")
    ddt = (qv.project() / "plant.ddt").read_bytes()[24:48]
    assert ddt[:7] == bytes([1, 0, 4]) + b"eth0"
    assert ddt[18:24] == bytes([0xF6, 0x01, 4, 7, 0, 2])
    pdt = (qv.project() / "plant.pdt").read_bytes()[24:48]
    assert pdt[:11] == bytes([1, 2, 8]) + b"10.0.0.1"
    assert pdt[20:24] == bytes([17, 0, 0, 0])


def test_overwrite_question_answered_from_the_input(qv):
    folder = qv.project()
    folder.mkdir()
    for ext, size in SIZES.items():
        (folder / ("plant" + ext)).write_bytes(b"\xee" * size)
    # y for the .ddt file, other bytes ignored, then n.
    r = qv.run("savecfg plant\nxyqn\n")
    assert body(r)[:4] == [
        "QUORV|default>savecfg plant",
        "File exist, overwrite? (y/n)",
        f"Settings has saved to {folder}/plant.ddt.",
        "File exist, overwrite? (y/n)",
    ]
    assert (folder / "plant.ddt").read_bytes() == bytes(192)
    assert (folder / "plant.pdt").read_bytes() == b"\xee" * 192
    # At the end of the input the answer is n.
    r = qv.run("savecfg plant\n")
    assert body(r) == ["QUORV|default>savecfg plant", "File exist, overwrite? (y/n)"]
    assert (folder / "plant.pdt").read_bytes() == b"\xee" * 192


def test_loadcfg_round_trip_keeps_every_byte(qv, tmp_path):
    cfg = tmp_path / "cfg"
    cfg.mkdir()
    stored = {ext: os.urandom(size) for ext, size in SIZES.items()}
    for ext, data in stored.items():
        (cfg / ("plant" + ext)).write_bytes(data)
    r = qv.run(f"loadcfg {cfg}/plant\nsavecfg {cfg}/copy.txt\n")
    assert body(r)[1:4] == [f"Settings has loaded from {cfg}/plant{ext}." for ext in SIZES]
    for ext, data in stored.items():
        assert (cfg / ("copy" + ext)).read_bytes() == data


def test_short_and_missing_files_load_what_is_complete(qv):
    folder = qv.project()
    folder.mkdir()
    pattern = bytes(range(1, 193))
    (folder / "cut.ddt").write_bytes(pattern[:100])
    (folder / "cut.pdt").write_bytes(pattern)
    r = qv.run("loadcfg cut\nsavecfg out\n")
    assert body(r)[1] == f"Cannot load settings from {folder}/cut.ddt!"
    # Four whole device records; the cut fifth and the protocols stay empty.
    assert (folder / "out.ddt").read_bytes() == pattern[:96] + bytes(96)
    assert (folder / "out.pdt").read_bytes() == bytes(192)

    (folder / "nopro.ddt").write_bytes(pattern)
    r = qv.run("loadcfg nopro\nsavecfg out2\n")
    assert body(r)[1:3] == [f"Settings has loaded from {folder}/nopro.ddt.",
                            f"Cannot load settings from {folder}/nopro.pdt!"]
    assert (folder / "out2.ddt").read_bytes() == pattern
    assert (folder / "out2.cdt").read_bytes() == bytes(24)


def test_missing_parameter_and_unwritable_folder(qv, tmp_path):
    r = qv.run(f"savecfg\nloadcfg\nsavecfg {tmp_path}/none/plant\n")
    assert body(r) == [
        "QUORV|default>savecfg", "Parameter(s) required!",
        "QUORV|default>loadcfg", "Parameter(s) required!",
        f"QUORV|default>savecfg {tmp_path}/none/plant",
        f"Cannot save settings to {tmp_path}/none/plant.ddt!",
    ]
