#!/usr/bin/env bash
# Lays out the agent's install tree BUILD/nxmagent from a build's bin/ folder
# and readies it to serve: the ports chosen, the HTTPS certificate, the
# password of admin on the first run. scripts/run.sh calls it after building;
# run that instead.
#
#   bash scripts/install-tree.sh BUILD [--https] [--port N] [--https-port N]
#
# --port and --https-port write "Port" and "SecurePort" into conf/orvex.conf
# and conf/orvex-https.conf, where they stay for later runs. Files in conf/
# and htdocs/ are copied only when missing, so changes made there survive.
# The first run makes a random password for "admin", stores it through
# "nxmagent -s admin" and prints it once on a terminal; when standard output
# is a file or a pipe (a log, nohup, a service manager), where anyone who
# reads the log would read it too, it goes to conf/initial-password.txt
# (mode 0600) instead and only that file's path is printed; later runs say
# in one line that the file is still there while its password is valid
# (nxmagent removes it once the password is changed). While the agent of the
# tree runs, nothing is changed: the script says so and ends with 1.
#
# The agent runs as root and loads bin/libdkvxl.so and runs programs from
# the tree, so nothing of it may be writable by other users, whatever the
# caller's umask: folders 0755, programs 0755, other files 0644; conf/
# stays 0700 and keeps the modes of its files. (The agent makes its logs
# 0640 at most itself.)
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

. scripts/run-options.sh
build=${1:-}
[ -n "$build" ] || run_usage
shift
parse_run_options "$@"

root=$(realpath "$build")/nxmagent
refuse_while_agent_runs "$root"
mkdir -p "$root/bin" "$root/conf" "$root/htdocs" "$root/log"
# Also a tree laid out before under a looser umask: what others could write
# to they could replace.
chmod 755 "$root" "$root/bin" "$root/htdocs" "$root/log"
chmod 700 "$root/conf"

# Program files are copied beside their place and renamed over it: an agent
# still running from this tree keeps the files it has mapped (copying over a
# mapped library in place would crash it with SIGBUS). The copy is a new
# file with the MODE given, never one already there under that name.
replace() {
  local new
  new="$(dirname "$2")/.$(basename "$2").new"
  rm -f "$new"
  cp "$1" "$new"
  chmod "$3" "$new"
  sync "$new"
  mv -f "$new" "$2"
}
for f in nxmagent libkvxplat.so libdkvxl.so; do
  replace "$build/bin/$f" "$root/bin/$f" 755
done
for f in agent/dist/conf/*; do
  [ -e "$root/conf/$(basename "$f")" ] || replace "$f" "$root/conf/$(basename "$f")" 644
done
cp -rn agent/dist/htdocs/. "$root/htdocs/"
find "$root/htdocs" -type d -exec chmod 755 {} + -o -type f -exec chmod go-w {} +
find "$root/log" -type d -exec chmod 755 {} + -o -type f -exec chmod g-w,o-rwx {} +
replace agent/dist/kvx_supportsave.sh "$root/kvx_supportsave.sh" 755
"$root/bin/nxmagent" -r >/dev/null

# Sets every line of the key (keys are case-insensitive) to the value, or
# adds one; the file is rewritten beside its place and renamed over it. The
# key and value reach awk through its environment, as they are: "awk -v"
# would turn the backslashes of a path into escapes.
set_setting() {
  local file=$1
  KEY=$2 VALUE=$3 awk '
    tolower($1) == tolower(ENVIRON["KEY"]) { print ENVIRON["KEY"] " " ENVIRON["VALUE"]; done = 1; next }
    { print }
    END { if (!done) print ENVIRON["KEY"] " " ENVIRON["VALUE"] }' "$file" > "$file.tmp"
  sync "$file.tmp"
  mv -f "$file.tmp" "$file"
}
# The HTTPS sample takes the install folder "nxmagent -r" wrote into orvex.conf:
# the rest of the line after the key, its blanks kept (assigning a field would
# rebuild the line with single blanks).
server_root=$(awk 'tolower($1)=="serverroot"{sub(/^[ \t]*[^ \t]+[ \t]/, ""); print}' "$root/conf/orvex.conf" | tail -1)
set_setting "$root/conf/orvex-https.conf" ServerRoot "$server_root"
for file in orvex.conf orvex-https.conf; do
  [ -z "$port" ] || set_setting "$root/conf/$file" Port "$port"
  [ -z "$secure_port" ] || set_setting "$root/conf/$file" SecurePort "$secure_port"
done
sync "$root/conf"

cert_status=0
bash scripts/agent-cert.sh "$root/conf" || cert_status=$?
if ((cert_status == 3)) && [ "$(conf_setting "$root/conf/$config" secureserver | tr A-Z a-z)" = yes ]; then
  echo "nxmagent cannot serve HTTPS without both files: not started."
  exit 1
elif ((cert_status != 0 && cert_status != 3)); then
  exit "$cert_status"
fi

export KVX_PLATFORM_ROOT="$root/platform"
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

# Writes standard input to FILE, readable by its owner only from the start:
# a temporary file beside it, made under umask 077 and never over an old
# one, synced and renamed over it.
write_private() {
  local tmp
  tmp="$(dirname "$1")/.$(basename "$1").tmp"
  rm -f "$tmp"
  (umask 077 && set -C && cat > "$tmp")
  sync "$tmp"
  mv -f "$tmp" "$1"
  sync "$(dirname "$1")"
}

store_password() {
  if ! printf '%s\n%s\n' "$1" "$1" | "$root/bin/nxmagent" -s admin >/dev/null 2>&1; then
    echo "Could not store a password for admin in $root/conf/agent.passwd" >&2
    return 1
  fi
}

if [ ! -s "$root/conf/agent.passwd" ]; then
  password=$(openssl rand -base64 18 | tr -d '/+=' | cut -c1-16)
  change="change it with $root/bin/nxmagent -s admin"
  file=$root/conf/initial-password.txt
  if [ -t 1 ]; then
    store_password "$password"
    # A file of an earlier first run holds a password no longer valid.
    rm -f "$file"
    echo "Console user: admin   password: $password"
    echo "(shown only this once; $change)"
  else
    # The file goes first: a run cut short before the password is stored
    # leaves a file the next run writes again, never a password nobody has.
    printf 'Console user: admin   password: %s\n(made by the first run; %s, then delete this file)\n' \
      "$password" "$change" | write_private "$file"
    store_password "$password" || { rm -f "$file"; exit 1; }
    echo "Console user: admin   password: in $file (readable by its owner only; not printed, as this output goes to a file or a pipe)"
    echo "(read it there, $change, then delete that file)"
  fi
  unset password
else
  # The first run's file: said while its password is valid, removed once not.
  "$root/bin/nxmagent" -n
fi
