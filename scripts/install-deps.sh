#!/usr/bin/env bash
# Installs the Debian packages Quorvant needs to build, test and try out
# (only what is missing, so a second run installs nothing), then checks that
# every Python module and program that the tests, the benchmarks and the demo
# use is really there. A missing one stops the run with one line naming its
# package.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the tests, the benchmarks and the demo import or start, each with the
# Debian package that brings it: a new need is one line here, which both
# installs the package and checks for the module or program.
python_modules=(  # imported by /usr/bin/python3
  "pytest          python3-pytest"
  "pexpect         python3-pexpect"
  "serial          python3-serial"
  "serial_asyncio  python3-serial-asyncio"  # pymodbus's serial side; pymodbus only recommends it
  "pymodbus.client python3-pymodbus"
  "pymodbus.server python3-pymodbus"
  "paho.mqtt.client python3-paho-mqtt"       # the MQTT subscriber of the tests
)
programs=(  # found with command -v
  "cmake           cmake"
  "g++             g++"
  "clang++         clang"                    # the fuzz targets
  "gcc             gcc"                      # the libmodbus test slave
  "pkg-config      pkg-config"
  "msgfmt          gettext"
  "socat           socat"
  "mbpoll          mbpoll"
  "tshark          tshark"
  "openssl         openssl"                  # test certificates, s_client and s_server peers
  "tclsh           tcl"
  "/usr/bin/time   time"
  "ps              procps"
  "stty            coreutils"
  "mount           mount"                    # the small tmpfs the full-disk tests fill
  "umount          mount"
  "prlimit         util-linux"               # the descriptor limit under mbsrv
  "setpriv         util-linux"               # saves run with folder rights holding for root
  "taskset         util-linux"               # the benchmarks pin servers and clients
  "perf            linux-perf"               # system calls an exchange (bench/exchange_gaps.py)
  "valgrind        valgrind"                 # heap allocations an exchange (the same)
  "faketime        faketime"                 # libfaketime moves the clock on past a map's splits
  "/usr/sbin/mosquitto mosquitto"            # the MQTT broker of the tests
  "mosquitto_sub   mosquitto-clients"
  "mosquitto_passwd mosquitto"
  "prometheus      prometheus"               # a server that scrapes the metrics endpoint
  "promtool        prometheus"               # checks the exposition
  "influxd         influxdb"                 # the database the line-protocol output writes to
)
libraries=(  # found with pkg-config --exists
  "libmodbus       libmodbus-dev"
  "libmosquitto    libmosquitto-dev"         # the MQTT client Quorvant links
  "openssl         libssl-dev"               # TLS (OpenSSL 3)
  "zlib            zlib1g-dev"               # the CRC-32 of saved file sets
  "libcurl         libcurl4-openssl-dev"     # HTTP to the databases
)
# Needed by the build only; cmake reports what it misses.
build_packages=(
  build-essential libxml2-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
  protobuf-c-compiler libprotobuf-c-dev   # the payload schemas compiled to C
)

packages=("${build_packages[@]}")
for entry in "${python_modules[@]}" "${programs[@]}" "${libraries[@]}"; do
  read -r _ package <<<"$entry"
  [[ " ${packages[*]} " == *" $package "* ]] || packages+=("$package")
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  mkdir -p build/logs
  log=build/logs/install.log
  echo "Installing the missing Debian packages (a minute or a few; output in $log): ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if ! {
    # tshark's question: may users who are not root capture? No.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "install-deps: installing failed; the whole output is in $log" >&2
    exit 1
  fi
fi

lacking() {
  echo "install-deps: $1; it comes with the Debian package $2" >&2
  exit 1
}
for entry in "${python_modules[@]}"; do
  read -r module package <<<"$entry"
  error=$(/usr/bin/python3 -c "import $module" 2>&1) ||
    lacking "/usr/bin/python3 cannot import $module ($(tail -n 1 <<<"$error"))" "$package"
done
for entry in "${programs[@]}"; do
  read -r program package <<<"$entry"
  command -v "$program" >/dev/null || lacking "the program $program is not on PATH" "$package"
done
for entry in "${libraries[@]}"; do
  read -r library package <<<"$entry"
  pkg-config --exists "$library" || lacking "pkg-config finds no $library" "$package"
done
