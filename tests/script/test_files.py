"""Files the script commands write, checked byte for byte: savescr, applog
and exphis, and the replay of an exported history with -r."""
import re

PROMPT = "QUORV|default>"
STAMP = rb"(\d{4})\.([1-9]\d?)\.([1-9]\d?)\. ([0-2]\d):([0-5]\d):([0-5]\d)"


def test_savescr_writes_crlf_into_the_project_folder(qv):
    (qv.dir / "in.scr").write_bytes(b"  cron\n\n\tdate  \n# c\n")
    r = qv.run(f"loadscr {qv.dir}/in.scr\nsavescr out.scr\nsavescr out.scr\nn")
    assert (qv.project() / "out.scr").read_bytes() == b"cron\r\ndate  \r\n# c\r\n"
    assert r.out.endswith(f"{PROMPT}savescr out.scr\nFile exist, overwrite? (y/n)\n"
                          f"{PROMPT}exit\n\n")


def test_applog_appends_records(qv):
    r = qv.run('var v 42\n'
               'applog plant.txt "Pump\\ $$1\\ started,\\ $$2." 1 3\n'
               'applog plant.txt $v 6\n'
               'applog plant "$$4$$3$$2$$1" 4 a b c d\n'
               'applog plant "x" 8\n')
    assert "3rd parameter: 0-7\n" in r.out
    data = (qv.project() / "plant.log").read_bytes()
    records = data.split(b"\r\n")
    assert records[-1] == b"" and len(records) == 4
    stamp = re.compile(STAMP + rb" ")
    bodies = []
    for rec in records[:3]:
        m = stamp.match(rec)
        assert m, rec
        bodies.append(rec[m.end():])
    assert bodies == [b"MESSAGE Pump 3 started, .", b" 42", b"DEBUG   dcba"]


def test_exphis_writes_a_batch_script_that_r_replays(qv):
    r = qv.run("var x 5\nnosuch\ncron 3 4 5\ncron\nexphis hist.txt\n")
    path = qv.project() / "hist.bat"
    assert f"Command line history has exported to {path}.\n" in r.out
    exported = (b"@quorvant -r %0\r\n@goto :eof\r\n\r\n"
                b"var x 5\r\nnosuch\r\ncron 3 4 5\r\ncron\r\nexphis hist.txt\r\n\r\n:eof\r\n")
    assert path.read_bytes() == exported
    # Replayed: the batch lines and the closing label do nothing; the export
    # line asks before overwriting and the end of input answers n.
    r = qv.run(args=("-r", str(path)))
    assert r.returncode == 0
    assert r.out == ("No such command!\n"
                     "  line  hour  minute  status\n"
                     "    1     0      0       -\n    2     0      0       -\n"
                     "    3     4      5       +\n    4     0      0       -\n"
                     "File exist, overwrite? (y/n)\n\n")
    assert path.read_bytes() == exported


def test_exphis_failure_names_the_path(qv):
    r = qv.run(f"exphis {qv.dir}/none/h\n")
    assert f"Cannot export command line history to {qv.dir}/none/h.bat!\n" in r.out
