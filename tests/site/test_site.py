"""The site command through the built binary: a site file with its maps
loaded, shown and planned; faulty files refused line by line with nothing
loaded; the site kept in the settings and loaded again at start."""
import pytest

MAP = "name,table,address,type,every\nvoltage,hreg,1,u16,\nfreq,hreg,2,u16,\nenergy,hreg,10,u32,5000\n"
SITE = """# the test site
[site]
name = plant1
every = 1000          ; ms
[line bus1]
device = /dev/ttyUSB0
gap = 5
[device meter1]
line = bus1
unit = 3
map = em.csv
[device plc1]
host = 127.0.0.1
port = 1502
map = em.csv
every = 500
"""


def put(qv, name, text):
    folder = qv.project()
    folder.mkdir(exist_ok=True)
    (folder / name).write_text(text)


def test_site_loads_shows_plans_and_is_kept(qv):
    put(qv, "em.csv", MAP)
    put(qv, "plant.ini", SITE)
    r = qv.run("site plant.ini\nsite\nsite plan\nsite plan plc1\nexit\n")
    assert r.returncode == 0
    assert "Site loaded: plant1, 1 lines, 2 devices, 6 points" in r.out
    lines = r.out.splitlines()
    meter = next(l for l in lines if l.startswith("device meter1"))
    assert "bus1" in meter and "unit 3" in meter and "every 1000 5000 ms" in meter
    plc = next(l for l in lines if l.startswith("device plc1"))
    assert "127.0.0.1:1502 tcp" in plc and "every 500 5000 ms" in plc
    # Each rate alone, then both in one merged request (gap 16 spans 2-10).
    assert "  every 500 ms: 1 requests, hreg 1-2" in lines
    assert "  every 5000 ms: 1 requests, hreg 10-11" in lines
    assert "  all: 1 requests" in lines
    assert any(l.startswith("Load of line bus1: ") and l.endswith(" %") for l in lines)
    # Loaded again at start; dropped for good with off.
    r = qv.run("site\nsite off\nexit\n")
    assert "device plc1" in r.out and "Site dropped." in r.out
    r = qv.run("site\nexit\n")
    assert "No site loaded." in r.out


@pytest.mark.parametrize("text, said", [
    ("[site]\nevery = 5\n", ["Line 2: Allowed for every: 10-86400000"]),
    ("[device x]\nhost = h\nmap = em.csv\n[bogus]\nk = v\n", ["Line 4: Unknown section: bogus"]),
    ("[line a]\ndevice = /dev/ttyS9\n[line b]\ndevice = /dev/ttyS9\n",
     ["Line 3: Two lines on one port: /dev/ttyS9 (a, 1)"]),
    ("[device m]\nline = nobus\nmap = em.csv\n", ["Line 2: No such line: nobus"]),
    ("[device m]\nunit = 1\nmap = em.csv\n",
     ["Line 1: A device needs line = (a serial line) or host = (the network): m"]),
    ("[device m]\nhost = h\nmap = gone.csv\n", ["Line 3: The map does not load: ",
                                                "gone.csv: No such file or directory"]),
    ("[device m]\nhost = h\nmap = broken.csv\n", ["Line 3: The map does not load: ",
                                                  "broken.csv: Line 2, column address:"]),
])
def test_faulty_site_files_load_nothing(qv, text, said):
    put(qv, "em.csv", MAP)
    put(qv, "broken.csv", "name,table,address\nv,hreg,0\n")
    put(qv, "good.ini", "[device g]\nhost = h\nmap = em.csv\n")
    put(qv, "bad.ini", text)
    r = qv.run("site good.ini\nsite bad.ini\nsite\nexit\n")
    for words in said:
        assert words in r.out
    assert "errors in the file!" in r.out
    # The site loaded before stays.
    assert "device g" in r.out
