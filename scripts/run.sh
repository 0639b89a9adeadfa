#!/usr/bin/env bash
# Builds the system, lays out the agent's install tree and runs nxmagent on
# the emulated default host.
#
#   bash scripts/run.sh                  # HTTP on Port of conf/orvex.conf (8080)
#   bash scripts/run.sh --port 18080     # ... on port 18080, from now on
#   bash scripts/run.sh --https          # HTTPS on SecurePort (8443), conf/orvex-https.conf
#   bash scripts/run.sh --https --https-port 18443
#
#   bash scripts/run.sh --help           # the options (exit 0; a wrong one: exit 2)
#
# --port and --https-port write "Port" and "SecurePort" into
# build/release/nxmagent/conf/orvex.conf and orvex-https.conf before the
# agent starts, the first run included; later runs keep them. Ports below
# 1024 need root. While the agent of the install tree runs, the script
# changes nothing there: it says so and ends with status 1.
#
# The agent listens on every IPv4 address (0.0.0.0); KVX_BIND_ADDRESS=127.0.0.1
# (or another address of this machine, ::1 for IPv6) keeps it to that one
# address. Plain HTTP beyond this machine is said on the console: the
# password of each request crosses the network readable; --https or
# KVX_BIND_ADDRESS=127.0.0.1 avoids that.
#
# The first run also makes a self-signed key and certificate with openssl,
# conf/agent-key.pem and conf/agent-cert.pem, which the HTTPS sample names,
# valid for localhost, 127.0.0.1, ::1 and the host name
# (scripts/agent-cert.sh); put your own there to replace them. A key without
# its certificate (or one without its key) is kept, and an HTTPS run ends
# after a note saying so, with status 1.
#
# The install tree is $KVX_BUILD/nxmagent (default build/release/nxmagent),
# laid out by scripts/install-tree.sh: kvx_supportsave.sh, bin/ (nxmagent,
# libdkvxl.so, libkvxplat.so), conf/ (orvex.conf, log4j.properties,
# mime.types, agent.passwd), htdocs/, log/ and platform/ (the emulated host's
# state). Files in conf/ and htdocs/ are copied only when missing, so changes
# made there survive the next run.
#
# Without conf/agent.passwd the agent refuses every request, so a first run
# makes a random password for the user "admin", stores it through
# "nxmagent -s admin" and prints it once on a terminal. When standard output
# is a file or a pipe, the password goes to conf/initial-password.txt instead
# (readable by its owner only) and the console names that file; later runs
# say that it is still there while its password is valid. Change it with
#   build/release/nxmagent/bin/nxmagent -s admin
# (or system.changePassword), which removes that file.
#
# KVX_ADAPTER_LIBRARY names another adapter library to load instead of the
# built libdkvxl.so.
set -euo pipefail
cd "$(dirname "$0")/.."
# The agent runs as root and loads what this builds: none of it may be
# writable by other users, whatever the caller's umask.
umask 022

. scripts/run-options.sh
parse_run_options "$@"
build=${KVX_BUILD:-build/release}
refuse_while_agent_runs "$(realpath -m "$build")/nxmagent"
bash scripts/setup.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
bash scripts/install-tree.sh "$build" "$@"
if [ "$config" = orvex-https.conf ] && [ -n "$port" ] && [ -z "$secure_port" ]; then
  echo "Note: --https serves on SecurePort only (--https-port N chooses it); Port $port is kept for HTTP runs."
fi

root=$(realpath "$build")/nxmagent
export KVX_PLATFORM_ROOT="$root/platform"
export KVX_EMU_INBOX=1

setting() { conf_setting "$root/conf/$config" "$1"; }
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
plain_http_note "$scheme"
if [ "$scheme" = https ]; then
  echo "Its certificate, for curl --cacert: $root/conf/agent-cert.pem"
fi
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
