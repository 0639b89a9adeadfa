#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libjsoncpp-dev liblog4cxx-dev libssl-dev zlib1g-dev libminizip-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  curl wget openssl python3 procps unzip iproute2
  python3-pytest python3-requests apache2-utils  # tests/acceptance, tests/agent/e2e, tests/web
  wrk nginx-light  # bench/web_bench.sh
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
