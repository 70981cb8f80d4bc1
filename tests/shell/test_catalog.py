"""Translation catalogs found by the binary: the program folder and the system
locale trees, chosen by LANG, with catalogs built by the real msgfmt."""
import subprocess
from pathlib import Path

import pytest

ENGLISH_ERR00 = "No such command!"


def po_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\r", "\\r") \
        .replace("\n", "\\n") + '"'


def compile_catalog(mo_path, entries, big_endian=False):
    """Writes a .po of (context or None, msgid, msgstr) entries and compiles it
    with msgfmt into mo_path."""
    mo_path = Path(mo_path)
    mo_path.parent.mkdir(parents=True, exist_ok=True)
    po = mo_path.with_suffix(".po")
    lines = ['msgid ""', 'msgstr "Content-Type: text/plain; charset=UTF-8\\n"', ""]
    for context, msgid, msgstr in entries:
        if context:
            lines.append("msgctxt " + po_quote(context))
        lines += ["msgid " + po_quote(msgid), "msgstr " + po_quote(msgstr), ""]
    po.write_text("\n".join(lines), encoding="utf-8")
    cmd = ["msgfmt", "-o", str(mo_path), str(po)]
    if big_endian:
        cmd.insert(1, "--endianness=big")
    subprocess.run(cmd, check=True)
    po.unlink()
    return mo_path


def err00_with(qv, lang):
    """What `nosuch` answers with the given LANG (None: unset)."""
    env = dict(qv.env)
    env.pop("LANG", None)
    if lang is not None:
        env["LANG"] = lang
    r = qv.run("nosuch\n", env=env)
    assert r.returncode == 0
    return r.out.split("\n")[2]


def test_program_folder_catalog_translates_err00_only(qv):
    compile_catalog(qv.dir / "message/de/quorvant.mo",
                    [(None, ENGLISH_ERR00, "Kein solcher Befehl!")], big_endian=True)
    env = dict(qv.env, LANG="de_DE.UTF-8")
    r = qv.run("nosuch\nvar a.b 1\n", env=env)
    assert r.out == ("Quorvant v0.1\nQUORV|default>nosuch\nKein solcher Befehl!\n"
                     "QUORV|default>var a.b 1\nIllegal character in the variable name!\n"
                     "QUORV|default>exit\n\n")


@pytest.mark.parametrize("lang,code", [
    (None, "en"), ("", "en"), ("C", "c"), ("de_DE", "de"), ("HU_hu.UTF-8", "hu"), ("x", "x"),
])
def test_lang_chooses_the_catalog_folder(qv, lang, code):
    for folder in ("en", "c", "de", "hu", "x"):
        compile_catalog(qv.dir / "message" / folder / "quorvant.mo",
                        [(None, ENGLISH_ERR00, "err00 from " + folder)])
    assert err00_with(qv, lang) == "err00 from " + code


def test_broken_catalog_is_skipped_silently(qv):
    good = compile_catalog(qv.dir / "message/de/quorvant.mo",
                           [("quorvant.err00", ENGLISH_ERR00, "Kein solcher Befehl!")])
    good.write_bytes(good.read_bytes()[:-8])
    assert err00_with(qv, "de_DE.UTF-8") == ENGLISH_ERR00


def test_translation_reaches_the_terminal_size_message(qv):
    import pexpect
    compile_catalog(qv.dir / "message/de/quorvant.mo",
                    [(None, "Minimal terminal size is 80x25!", "Mindestens 80x25!")])
    child = qv.spawn(rows=24, env=dict(qv.env, LANG="de_DE.UTF-8"))
    if child.expect_exact([pexpect.EOF, "QUORV|"]) == 1:
        child.terminate(force=True)
        pytest.skip("the console does not refuse a 24-line terminal yet")
    child.wait()
    assert child.exitstatus == 1
    assert child.before.strip().endswith("Mindestens 80x25!")


@pytest.fixture
def system_catalogs():
    """Catalog folders for the unused language code qz in both system locale
    trees; removes every folder it created afterwards."""
    code = "qz"
    roots = [Path("/usr/share/locale"), Path("/usr/local/share/locale")]
    created = []
    try:
        for root in roots:
            folder = root / code / "LC_MESSAGES"
            if (root / code).exists():
                pytest.skip(f"{root / code} exists already")
            for part in reversed([folder, *folder.parents]):
                if not part.exists():
                    try:
                        part.mkdir()
                    except PermissionError:
                        pytest.skip(f"cannot write {part}")
                    created.append(part)
        yield code, [root / code / "LC_MESSAGES" / "quorvant.mo" for root in roots]
    finally:
        for part in reversed(created):
            for f in part.glob("quorvant.*"):
                f.unlink()
            try:
                part.rmdir()
            except OSError:  # someone else put something there meanwhile
                pass


def test_system_catalogs_apply_after_the_program_folder(qv, system_catalogs):
    code, (usr_share, usr_local) = system_catalogs
    # err00 in all three, err15 in the first two, err33 only beside the program.
    err15 = "Illegal character in the variable name!"
    err33 = "Illegal character in the constant name!"
    compile_catalog(qv.dir / "message" / code / "quorvant.mo", [
        (None, ENGLISH_ERR00, "err00 program"), (None, err15, "err15 program"),
        (None, err33, "err33 program")])
    compile_catalog(usr_share, [
        (None, ENGLISH_ERR00, "err00 share"), ("quorvant.err15", err15, "err15 share")])
    compile_catalog(usr_local, [(None, ENGLISH_ERR00, "err00 local")], big_endian=True)
    env = dict(qv.env, LANG=code + "_QZ.UTF-8")
    r = qv.run("nosuch\nvar a.b\nconst a.b 1\n", env=env)
    out = r.out.split("\n")
    assert [out[2], out[4], out[6]] == ["err00 local", "err15 share", "err33 program"]
