#!/usr/bin/env bash
# Builds the system, lays out the agent's install tree and runs nxmagent on
# the emulated default host.
#
#   bash scripts/run.sh
#
# The install tree is $KVX_BUILD/nxmagent (default build/release/nxmagent):
# kvx_supportsave.sh, bin/ (nxmagent, libdkvxl.so, libkvxplat.so), conf/ (orvex.conf,
# log4j.properties, mime.types, agent.passwd), htdocs/, log/ and platform/
# (the emulated host's state). Files in conf/ and htdocs/ are copied only
# when missing, so changes made there survive the next run.
#
# Without conf/agent.passwd the agent refuses every request, so a first run
# makes a random password for the user "admin", stores it through
# "nxmagent -s admin" and prints it once. Change it later with
#   build/release/nxmagent/bin/nxmagent -s admin
#
# KVX_ADAPTER_LIBRARY names another adapter library to load instead of the
# built libdkvxl.so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=${KVX_BUILD:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TESTS=OFF
cmake --build "$build" -j "$(nproc)"

root=$(realpath "$build")/nxmagent
mkdir -p "$root/bin" "$root/conf" "$root/htdocs" "$root/log"
chmod 700 "$root/conf"
cp -f "$build/bin/nxmagent" "$build/bin/libkvxplat.so" "$build/bin/libdkvxl.so" "$root/bin/"
for f in agent/dist/conf/*; do
  [ -e "$root/conf/$(basename "$f")" ] || cp "$f" "$root/conf/"
done
cp -rn agent/dist/htdocs/. "$root/htdocs/"
cp -f agent/dist/kvx_supportsave.sh "$root/"
"$root/bin/nxmagent" -r >/dev/null

export KVX_PLATFORM_ROOT="$root/platform"
export KVX_EMU_INBOX=1

# The agent refuses to serve with a library that lacks any of the exports it
# binds; say so here instead of starting something that cannot answer.
if ! check=$("$root/bin/nxmagent" -l 2>&1); then
  echo "$check"
  echo
  echo "nxmagent cannot serve yet: the adapter library $root/bin/libdkvxl.so does not export every"
  echo "function the agent binds (the first missing one is named above). The agent and its install"
  echo "tree are built in $root; it starts once the library is complete"
  echo "(or with KVX_ADAPTER_LIBRARY naming a complete one)."
  exit 1
fi

if [ ! -s "$root/conf/agent.passwd" ]; then
  password=$(openssl rand -base64 18 | tr -d '/+=' | cut -c1-16)
  if ! printf '%s\n%s\n' "$password" "$password" | "$root/bin/nxmagent" -s admin >/dev/null 2>&1; then
    echo "Could not store a password for admin in $root/conf/agent.passwd" >&2
    exit 1
  fi
  echo "Console user: admin   password: $password"
  echo "(shown only this once; change it with $root/bin/nxmagent -s admin)"
  unset password
fi

port=$(awk 'tolower($1)=="port"{print $2}' "$root/conf/orvex.conf" | tail -1)
echo "Starting nxmagent on http://localhost:${port:-80}/ (Ctrl+C stops it)"
cd "$root/bin"
exec ./nxmagent -c ../conf/orvex.conf
