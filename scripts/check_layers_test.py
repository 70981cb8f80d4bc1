"""The include checker over small trees of its own: what it flags, what it
lets pass, and what an allow-list may hold. Runs with the standard library
alone: python3 scripts/check_layers_test.py."""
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

LINK_ARROW = "modbus/link/send.cpp includes shell/console.h: modbus/link runs without the console"
VALUES_ARROW = "shell/report.cpp includes values/value_table.h: values stands above shell"


class CheckLayers(unittest.TestCase):
    def run_checker(self, files, allowed=None):
        """Writes `files` (path under src/ to its text) into a fresh folder and
        runs the checker; gives its exit status and output lines."""
        with tempfile.TemporaryDirectory() as tmp:
            src = Path(tmp) / "src"
            for name, text in {**BASE, **files}.items():
                (src / name).parent.mkdir(parents=True, exist_ok=True)
                (src / name).write_text(text)
            args = [sys.executable, str(CHECKER), str(src)]
            if allowed is not None:
                (Path(tmp) / "allowed.txt").write_text(allowed)
                args += ["--allow", str(Path(tmp) / "allowed.txt")]
            done = subprocess.run(args, capture_output=True, text=True, check=False)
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

    def test_an_allow_list_tolerates_only_the_link_and_exchange_arrows_it_names(self):
        files = {"modbus/link/send.cpp": include("shell/console.h"),
                 "shell/report.cpp": include("values/value_table.h")}
        # The link arrow listed: only the other one fails.
        status, out = self.run_checker(files, f"# tolerated for now\n{LINK_ARROW}\n")
        self.assertEqual(status, 1)
        self.assertEqual(out[0], VALUES_ARROW)
        self.assertIn("1 arrows of modbus/link and modbus/exchange tolerated (allowed.txt).", out)
        # An arrow of other folders cannot be listed.
        status, out = self.run_checker(files, f"{LINK_ARROW}\n{VALUES_ARROW}\n")
        self.assertEqual(status, 1)
        self.assertEqual(out[0], "allowed.txt: may list only arrows of modbus/link and "
                         "modbus/exchange: " + VALUES_ARROW)

    def test_an_arrow_that_is_gone_is_named_but_fails_nothing(self):
        status, out = self.run_checker({}, LINK_ARROW + "\n")
        self.assertEqual(status, 0)
        self.assertEqual(out, ["1 arrows of allowed.txt are gone; take them out of it:",
                               "  " + LINK_ARROW])


if __name__ == "__main__":
    unittest.main()
