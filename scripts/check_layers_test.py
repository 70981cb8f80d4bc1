"""The include checker over small trees of its own: what it flags and what it
lets pass. Runs with the standard library alone:
python3 scripts/check_layers_test.py."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).with_name("check_layers.py")


def include(*targets):
    return "".join(f'#include "{t}"\n' for t in targets)


# The headers every case may include.
BASE = {
    "shell/context.h": "",
    "shell/console.h": "",
    "values/value_table.h": "",
    "modbus/link/link.h": "",
    "files/paths.h": "",
    "app/startup.h": "",
}

CASES = [
    # (files, the line the checker prints, or None when the tree is sound)
    ({"values/arith.cpp": include("shell/context.h", "values/value_table.h")}, None),
    ({"main.cpp": include("app/startup.h")}, None),
    ({"shell/report.cpp": include("values/value_table.h")},
     "shell/report.cpp includes values/value_table.h: values stands above shell"),
    ({"script/runner.cpp": include("files/paths.h")},
     "script/runner.cpp includes files/paths.h: files is a sibling of script"),
    ({"modbus/link/send.cpp": include("shell/console.h")},
     "modbus/link/send.cpp includes shell/console.h: modbus/link runs without the console"),
    ({"values/value_table_test.cpp": include("app/startup.h")}, None),
    ({"testing/fixture.h": include("app/startup.h")}, None),
    ({"values/calc_bench.cpp": include("app/startup.h")}, None),
    ({"gui/window.cpp": include("shell/console.h")}, "gui/window.cpp: folder gui has no rank"),
    ({"sys/stat.h": ""}, "sys/stat.h: shadows the system's <sys/stat.h>"),
]

class CheckLayers(unittest.TestCase):
    def run_checker(self, files):
        """Writes `files` (path under src/ to its text) into a fresh folder and
        runs the checker; gives its exit status and output lines."""
        with tempfile.TemporaryDirectory() as tmp:
            src = Path(tmp) / "src"
            for name, text in {**BASE, **files}.items():
                (src / name).parent.mkdir(parents=True, exist_ok=True)
                (src / name).write_text(text)
            done = subprocess.run([sys.executable, str(CHECKER), str(src)],
                                  capture_output=True, text=True, check=False)
        return done.returncode, done.stdout.splitlines()

    def test_flags_each_wrong_arrow(self):
        for files, line in CASES:
            with self.subTest(files=files):
                status, out = self.run_checker(files)
                if line is None:
                    self.assertEqual((status, out), (0, []))
                else:
                    self.assertEqual(status, 1)
                    self.assertEqual(out[0], line)


if __name__ == "__main__":
    unittest.main()
