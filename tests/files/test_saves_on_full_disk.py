"""Saves on a full disk and settings in a folder that cannot be written: the old
files stay byte for byte, no temporary file is left, and the failure says so.
Saves into a folder whose rights refuse new files rewrite writable old files
where they are, with their room taken first."""
import os
import shutil
import subprocess

import pytest

KEPT = "The old file is kept as it was: No space left on device."
KEPT_SET = "The old files are kept as they were: No space left on device."

# A name on the disk, the session that writes it (answering the overwrite
# question), the files it writes, and the failure lines on a full disk.
SAVES = [
    ("savescr", "loadscr {src}\nsavescr {d}/x.scr\ny\n", ["x.scr"],
     ["Cannot save script to {d}/x.scr", KEPT]),
    ("savecfg", "savecfg {d}/plant\ny\ny\ny\n", ["plant.ddt", "plant.pdt", "plant.cdt"],
     ["Cannot save settings to {d}/plant.ddt!", KEPT]),
    ("savereg", "let hreg 1 {n}\nsavereg {d}/plant\ny\n", ["plant.bdt", "plant.wdt"],
     ["Cannot save register content to {d}/plant.bdt!", KEPT_SET]),
    ("expreg csv", "let hreg 1 {n}\nexpreg {d}/r.csv hreg 1 500\ny\n", ["r.csv"],
     ["Cannot export register content to {d}/r.csv!", KEPT]),
    ("expreg ini", "let hreg 1 {n}\nexpreg {d}/r.ini hreg 1 500\ny\n", ["r.ini"],
     ["Cannot export register content to {d}/r.ini!", KEPT]),
    ("expreg xml", "let hreg 1 {n}\nexpreg {d}/r.xml hreg 1 500\ny\n", ["r.xml"],
     ["Cannot export register content to {d}/r.xml!", KEPT]),
    ("exphis", "print {n}\nexphis {d}/h.bat\ny\n", ["h.bat"],
     ["Cannot export command line history to {d}/h.bat!", KEPT]),
]


def files_of(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.name != ".filler"}


@pytest.mark.parametrize("session,names,failure", [s[1:] for s in SAVES],
                         ids=[s[0] for s in SAVES])
def test_a_save_on_a_full_disk_keeps_the_old_files(qv, small_disk, session, names, failure):
    disk = small_disk()
    src = qv.dir / "src.scr"
    src.write_text("print 1\r\nprint 2\r\n")
    first = qv.run(session.format(src=src, d=disk.path, n=1))
    assert first.returncode == 0
    old = files_of(disk.path)
    assert sorted(old) == sorted(names)
    inodes = {name: (disk.path / name).stat().st_ino for name in names}

    src.write_text("".join(f"print {i}\r\n" for i in range(300)))
    disk.fill()
    r = qv.run(session.format(src=src, d=disk.path, n=2))
    lines = [line.format(d=disk.path) for line in failure]
    assert "\n".join(lines) + "\n" in r.out
    assert "saved to" not in r.out and "exported" not in r.out.lower()
    assert files_of(disk.path) == old

    # With room again the same session replaces the files.
    disk.free()
    r = qv.run(session.format(src=src, d=disk.path, n=2))
    assert failure[0].format(d=disk.path) not in r.out
    assert sorted(files_of(disk.path)) == sorted(names)
    assert all(inodes[name] != (disk.path / name).stat().st_ino for name in names)


def test_savereg_to_a_new_name_on_a_full_disk_leaves_nothing(qv, small_disk):
    disk = small_disk()
    disk.fill()
    r = qv.run(f"savereg {disk.path}/plant\n")
    assert f"Cannot save register content to {disk.path}/plant.bdt!\nQUORV" in r.out
    assert files_of(disk.path) == {}


def test_applog_on_a_full_disk_keeps_whole_records(qv, small_disk):
    disk = small_disk()
    log = disk.path / "a.log"
    r = qv.run(f'applog {log} "first" 1\n')
    assert r.returncode == 0
    disk.fill()
    # The log's last page has room for a few records, then one is cut.
    text = "x" * 40
    r = qv.run("".join(f'applog {log} "{text}" 1\n' for _ in range(150)))
    assert f"Cannot write log record to {log}!\nQUORV" in r.out
    data = log.read_bytes()
    assert data.endswith(b"\r\n")
    records = data.split(b"\r\n")[:-1]
    assert records[0].endswith(b"first")
    assert all(rec.endswith(text.encode()) for rec in records[1:])


def read_only_program_folder(qv, small_disk, prepare):
    """A copy of the program in a folder that becomes read-only."""
    disk = small_disk(qv.bin.stat().st_size // 1024 + 1024, "program")
    shutil.copy(qv.bin, disk.path / "quorvant")
    prepare(disk)
    qv.bin = disk.path / "quorvant"
    qv.dir = disk.path
    return disk


@pytest.mark.parametrize("how,reason", [
    ("read-only", "Read-only file system"),
    ("full", "No space left on device"),
])
def test_settings_that_cannot_be_saved_at_exit_are_reported(qv, small_disk, how, reason):
    def prepare(disk):
        r = subprocess.run([str(disk.path / "quorvant")], input=b"exit\n",
                           capture_output=True, cwd=disk.path, timeout=60)
        assert r.returncode == 0
        if how == "read-only":
            disk.remount_read_only()
        else:
            disk.fill()

    disk = read_only_program_folder(qv, small_disk, prepare)
    ini = disk.path / "settings" / "quorvant.ini"
    before = ini.read_bytes()
    r = qv.run("timing fast 200\n")
    assert r.returncode == 0
    assert (f"The settings could not be saved to {ini}: {reason}.\n") in r.out
    assert ini.read_bytes() == before
    assert sorted(p.name for p in ini.parent.iterdir()) == ["quorvant.ini"]


# Root passes over folder rights; without the capability that lets it, the
# rights hold for root as for anyone.
WITH_FOLDER_RIGHTS = (["setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override",
                       "--"] if os.geteuid() == 0 else [])


def refusing_folder(parent):
    """A folder under parent whose rights will refuse new files to the program
    run with run_with_folder_rights (once its mode is 0555)."""
    folder = parent / "locked"
    folder.mkdir()
    probe = folder / "probe"

    def can_create():
        r = subprocess.run([*WITH_FOLDER_RIGHTS, "/bin/sh", "-c", 'echo > "$0"', str(probe)],
                           capture_output=True)
        made = probe.exists()
        probe.unlink(missing_ok=True)
        return r.returncode == 0 and made

    allowed = can_create()
    folder.chmod(0o555)
    refused = not can_create()
    folder.chmod(0o755)
    if not (allowed and refused):
        pytest.skip("cannot run the program with folder rights holding for it "
                    "(setpriv without the right to drop a capability?)")
    return folder


@pytest.fixture
def locked(tmp_path):
    folders = []

    def make(parent):
        folders.append(refusing_folder(parent))
        return folders[-1]
    yield make
    for folder in folders:
        folder.chmod(0o755)  # so that the test's folder can be removed


def run_with_folder_rights(qv, session):
    r = subprocess.run([*WITH_FOLDER_RIGHTS, str(qv.bin)], input=session.encode("latin-1"),
                       capture_output=True, timeout=60, env=qv.env, cwd=qv.dir)
    r.out = r.stdout.decode("latin-1")
    return r


@pytest.mark.parametrize("session,names,failure", [s[1:] for s in SAVES],
                         ids=[s[0] for s in SAVES])
def test_a_save_into_a_refusing_folder_rewrites_the_old_files_in_place(qv, tmp_path, locked,
                                                                       session, names, failure):
    # A twin program folder makes the same saves into a folder that lets it:
    # the files must come out the same (the history exphis writes names the
    # folder, so that name is put in).
    (tmp_path / "twin").mkdir()
    twin = type(qv)(tmp_path / "twin")
    folder, free = locked(qv.dir), tmp_path / "free"
    free.mkdir()
    src = tmp_path / "src.scr"
    src.write_text("print 1\r\nprint 2\r\n")
    assert qv.run(session.format(src=src, d=folder, n=1)).returncode == 0
    assert twin.run(session.format(src=src, d=free, n=1)).returncode == 0
    inodes = {name: (folder / name).stat().st_ino for name in names}
    (folder / names[0]).chmod(0o640)

    src.write_text("".join(f"print {i}\r\n" for i in range(300)))
    assert twin.run(session.format(src=src, d=free, n=2)).returncode == 0
    folder.chmod(0o555)
    r = run_with_folder_rights(qv, session.format(src=src, d=folder, n=2))
    assert failure[0].format(d=folder) not in r.out
    assert files_of(folder) == {name: data.replace(bytes(free), bytes(folder))
                                for name, data in files_of(free).items()}
    assert {name: (folder / name).stat().st_ino for name in names} == inodes
    assert (folder / names[0]).stat().st_mode & 0o777 == 0o640


def test_a_save_into_a_refusing_folder_on_a_full_disk_keeps_the_old_files(qv, small_disk, locked):
    disk = small_disk()
    folder = locked(disk.path)
    src = qv.dir / "src.scr"
    src.write_text("print 1\r\nprint 2\r\n")
    assert qv.run(f"loadscr {src}\nsavescr {folder}/x.scr\nlet hreg 1 1\n"
                  f"savereg {folder}/plant\nsavereg {folder}/short\n").returncode == 0
    # A .wdt shorter than an image's: its rewrite needs room, the .bdt's not.
    (folder / "short.wdt").write_bytes(b"short")
    old = files_of(folder)
    folder.chmod(0o555)
    disk.fill()

    src.write_text("".join(f"print {i}\r\n" for i in range(1000)))
    r = run_with_folder_rights(qv, f"loadscr {src}\nsavescr {folder}/x.scr\ny\n"
                                   f"let hreg 1 2\nsavereg {folder}/short\ny\n")
    assert f"Cannot save script to {folder}/x.scr\n{KEPT}\n" in r.out
    assert f"Cannot save register content to {folder}/short.wdt!\n{KEPT_SET}\n" in r.out
    assert files_of(folder) == old

    # An image of the same size needs no new room: it is saved on the full disk.
    r = run_with_folder_rights(qv, f"let hreg 1 2\nsavereg {folder}/plant\ny\n")
    assert "Cannot save" not in r.out
    assert files_of(folder)["plant.wdt"] != old["plant.wdt"]
    assert sorted(files_of(folder)) == sorted(old)
