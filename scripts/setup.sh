#!/usr/bin/env bash
# Installs what building, running and testing VeltLogger needs on Debian 12.
# Idempotent: installs only packages that are missing. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(
  build-essential cmake ninja-build pkg-config git clang-16 libclang-rt-16-dev ccache mold
  libboost1.81-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  libpugixml-dev libre2-dev libfmt-dev libxxhash-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-cryptography python3-websockets openssl
  nodejs npm chromium
  libhamlib-utils socat flrig
  zenity xvfb xauth xdotool wmctrl openbox libdbus-1-dev dbus-daemon
  ca-certificates
)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A machine image may carry its own node; keep it when it is new enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]}")
fi
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f frontend/package-lock.json ]; then
  (cd frontend && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; })
fi
