#!/usr/bin/env bash
# Installs the Debian packages Quorvant needs to build, test and try out;
# only what is missing, so a second run does nothing.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config
  libxml2-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gettext socat clang libclang-rt-14-dev
  libmodbus-dev mbpoll python3-pymodbus python3-serial
  python3-pytest python3-pexpect tcl procps time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
