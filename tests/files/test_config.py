"""The program configuration through the binary: first run, settings and
history kept across runs, the color and echo commands, hostile files."""
import pytest

PROMPT = "QUORV|default>"


def settings_file(qv):
    return qv.dir / "settings" / "quorvant.ini"


def answers(r):
    """The output of each entered line, without the banner and the prompts."""
    return [part.split("\n", 1)[1] for part in r.out.split(PROMPT)[1:]]


def ini_keys(text):
    """(section, key, value) of every key line, in file order."""
    section, keys = None, []
    for line in text.split("\n"):
        if line.startswith("["):
            section = line[1:-1]
        elif "=" in line:
            key, value = line.split("=", 1)
            keys.append((section, key, value))
    return keys


def test_first_run_uses_defaults_and_writes_every_key(qv):
    r = qv.run("echo\nexit\n")
    assert answers(r)[0] == "off\n"
    keys = ini_keys(settings_file(qv).read_text())
    assert keys[:9] == [
        ("cmdline-colors", "foreground", "7"), ("cmdline-colors", "background", "0"),
        ("cmdline-colors", "receivedtext", "10"), ("cmdline-colors", "transmittedtext", "12"),
        ("cmdline-colors", "variable_monitor", "14"), ("connection", "echo", "0"),
        ("cmdline-history", "histitem", "2"), ("cmdline-history", "histlast", "2"),
        ("cmdline-history", "line0", "echo")]
    assert [k for s, k, v in keys if s == "cmdline-history"][2:] == [
        f"line{i}" for i in range(256)]
    assert keys[-7:-3] == [("serial-ports", f"com{i + 1}", f"/dev/ttyS{i}") for i in range(4)]
    assert keys[-3:] == [("modbus", "timing", "classic"), ("modbus", "timeout", "1000"),
                         ("modbus", "port_idle_ms", "1000")]


def test_an_abnormal_end_saves_nothing(qv):
    qv.run(args=("-x",))
    assert qv.run(args=("-r", "nosuch.scr")).returncode == 2
    assert not (qv.dir / "settings").exists()


def test_settings_and_history_are_kept_across_runs(qv):
    first = ["color 15 1 10 12 14", "echo hex", 'print "a;b=c [d]"', "  var  x  1  "]
    qv.run("\n".join(first) + "\nexit\n")
    r = qv.run("echo\nexit\n")
    assert answers(r)[0] == "hex\n"
    keys = dict(((s, k), v) for s, k, v in ini_keys(settings_file(qv).read_text()))
    assert keys[("cmdline-colors", "foreground")] == "15"
    assert keys[("cmdline-colors", "background")] == "1"
    # Both runs' lines, the first run's exit included, in order.
    lines = [keys[("cmdline-history", f"line{i}")] for i in range(8)]
    assert lines == ["color 15 1 10 12 14", "echo hex", 'print "a;b=c [d]"',
                     '"  var  x  1  "', "exit", "echo", "exit", ""]
    assert keys[("cmdline-history", "histlast")] == "7"


def test_color_and_echo_messages(qv):
    r = qv.run("color 15 1 10 12\ncolor 16 1 10 12 14\ncolor 7 0 10 12 99\nvar fg 2\n"
               "color $fg 1 10 12 14\necho swap\necho swap\necho swap\necho HEX\necho hex\n")
    assert answers(r)[:-1] == [
        "Parameter(s) required!\n", "1st parameter: 0-15\n", "5th parameter: 0-15\n", "", "",
        "Echo mode: on\n", "Echo mode: hex\n", "Echo mode: off\n",
        "1st parameter: off on hex swap\n", "Echo mode: hex\n"]
    assert "foreground=2\nbackground=1\n" in settings_file(qv).read_text()


HOSTILE = [
    ("bom, duplicates and garbage",
     b"\xef\xbb\xbf[cmdline-colors]\r\nforeground=3\r\nforeground=4\r\n"
     b"[plant]\r\nline=7\r\nnot ini at all\r\n[connection]\r\necho=1\r\n[connection]\r\necho=2\r\n",
     "on\n", True),
    ("huge and negative numbers",
     b"[cmdline-colors]\nforeground=99999999999999999999999\n[connection]\necho=-1\n"
     b"[cmdline-history]\nhistlast=100000\nhistitem=-7\nline0=echo\n[plant]\nline=7\n",
     "off\n", False),
    ("binary noise", bytes(range(256)) * 4 + b"\n[plant]\nline=7\n", "off\n", True),
]


@pytest.mark.parametrize("what,content,echo,backup", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_configuration_files(qv, what, content, echo, backup):
    settings_file(qv).parent.mkdir()
    settings_file(qv).write_bytes(content)
    r = qv.run("echo\nexit\n")
    assert r.returncode == 0
    assert answers(r)[0] == echo
    saved = settings_file(qv).read_bytes()
    assert b"[plant]\nline=7\n" in saved
    assert b"line255=" in saved
    kept = qv.dir / "settings" / "quorvant.ini.bak"
    assert kept.exists() == backup
    if backup:
        assert kept.read_bytes() == content
    # The repaired file reads cleanly: a second run keeps no further backup.
    qv.run("echo\n")
    assert sorted(p.name for p in settings_file(qv).parent.iterdir()) == (
        ["quorvant.ini", "quorvant.ini.bak"] if backup else ["quorvant.ini"])
