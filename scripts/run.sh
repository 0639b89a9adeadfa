#!/usr/bin/env bash
# Builds the system, lays out the agent's install tree and runs nxmagent on
# the emulated default host.
#
#   bash scripts/run.sh            # HTTP on the shipped configuration's port (8080)
#   bash scripts/run.sh --https    # HTTPS on its SecurePort (8443), conf/orvex-https.conf
#
# The agent listens on every IPv4 address (0.0.0.0); KVX_BIND_ADDRESS=127.0.0.1
# (or another address of this machine) keeps it to that one address.
#
# Change the ports with "Port" and "SecurePort" in
# build/release/nxmagent/conf/orvex.conf (and orvex-https.conf); the files in
# conf/ are kept from run to run. Ports below 1024 need root.
#
# The first run also makes a self-signed key and certificate with openssl,
# conf/agent-key.pem and conf/agent-cert.pem, which the HTTPS sample names;
# put your own there to replace them.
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

config=orvex.conf
case "${1:-}" in
  "") ;;
  --https) config=orvex-https.conf ;;
  *) echo "usage: bash scripts/run.sh [--https]" >&2; exit 2 ;;
esac
bash scripts/setup.sh

build=${KVX_BUILD:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TESTS=OFF
cmake --build "$build" -j "$(nproc)"

root=$(realpath "$build")/nxmagent
mkdir -p "$root/bin" "$root/conf" "$root/htdocs" "$root/log"
chmod 700 "$root/conf"
# Program files are copied beside their place and renamed over it: an agent
# still running from this tree keeps the files it has mapped (copying over a
# mapped library in place would crash it with SIGBUS).
replace() {
  local new
  new="$(dirname "$2")/.$(basename "$2").new"
  cp -f "$1" "$new"
  mv -f "$new" "$2"
}
for f in nxmagent libkvxplat.so libdkvxl.so; do
  replace "$build/bin/$f" "$root/bin/$f"
done
for f in agent/dist/conf/*; do
  [ -e "$root/conf/$(basename "$f")" ] || cp "$f" "$root/conf/"
done
cp -rn agent/dist/htdocs/. "$root/htdocs/"
replace agent/dist/kvx_supportsave.sh "$root/kvx_supportsave.sh"
"$root/bin/nxmagent" -r >/dev/null
# The HTTPS sample takes the install folder "nxmagent -r" wrote into orvex.conf.
server_root=$(awk 'tolower($1)=="serverroot"{$1=""; sub(/^ /,""); print}' "$root/conf/orvex.conf" | tail -1)
awk -v r="$server_root" 'tolower($1)=="serverroot"{print "ServerRoot " r; next} {print}' \
  "$root/conf/orvex-https.conf" > "$root/conf/orvex-https.conf.tmp"
mv -f "$root/conf/orvex-https.conf.tmp" "$root/conf/orvex-https.conf"

if [ ! -s "$root/conf/agent-key.pem" ] || [ ! -s "$root/conf/agent-cert.pem" ]; then
  echo "Making a self-signed certificate for HTTPS: $root/conf/agent-cert.pem"
  (umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/CN=$(hostname)" \
    -keyout "$root/conf/agent-key.pem.tmp" -out "$root/conf/agent-cert.pem.tmp" 2>/dev/null)
  mv -f "$root/conf/agent-key.pem.tmp" "$root/conf/agent-key.pem"
  mv -f "$root/conf/agent-cert.pem.tmp" "$root/conf/agent-cert.pem"
fi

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

setting() { awk -v k="$1" 'tolower($1)==k{print $2}' "$root/conf/$config" | tail -1; }
if [ "$(setting secureserver | tr A-Z a-z)" = yes ]; then
  scheme=https port=$(setting secureport)
else
  scheme=http port=$(setting port)
fi
# The agent listens on every IPv4 address unless KVX_BIND_ADDRESS names one.
case "${KVX_BIND_ADDRESS:-0.0.0.0}" in
  0.0.0.0) where="port $port of every IPv4 address ($scheme://localhost:$port/ from here)" ;;
  *:*) where="$scheme://[$KVX_BIND_ADDRESS]:$port/" ;;
  *) where="$scheme://$KVX_BIND_ADDRESS:$port/" ;;
esac
echo "Starting nxmagent on $where with conf/$config (Ctrl+C stops it)"
cd "$root/bin"
# Ctrl+C reaches the agent, which stops the library and logs its stop line;
# this script waits for it and shows that line.
stops() { grep -ac "Stopping nxmagent" "$root/log/rorOvede.log" 2>/dev/null || true; }
before=$(stops)
trap ':' INT
status=0
./nxmagent -c "../conf/$config" || status=$?
trap - INT
if [ "$(stops)" != "$before" ]; then
  grep -a "Stopping nxmagent" "$root/log/rorOvede.log" | tail -1
  exit 0
fi
exit "$status"
