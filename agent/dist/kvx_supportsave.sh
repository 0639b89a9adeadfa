#!/bin/sh
# Support-save script: collects what a support save needs into the folder
# named by its only argument (relative to the working folder, the install
# folder), at most one level of subfolders deep. The library runs it by full
# path with /bin/sh and archives what it leaves there: into the on-request
# archive from "kvx_ss_out", into log/heartbeat_failure.zip from
# "hbfail_kvx_ss_out".
#
# Only regular files with a single name are copied, and links are never
# followed: a link planted in log/ must not bring another file (the password
# file, a key, /etc/shadow) into the archive. The password file and TLS keys
# are never copied, whatever folder they lie in.
set -u
out="${1:?output folder}"
case "$out" in /*|*..*) echo "output folder must be relative" >&2; exit 2 ;; esac

# The key file the server configuration names ("SSLKeyFile <path>").
keyfile=$(sed -n 's/#.*//; s/^[[:space:]]*[Ss][Ss][Ll][Kk][Ee][Yy][Ff][Ii][Ll][Ee][[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p' \
    conf/orvex.conf 2>/dev/null | head -n 1)

# True when the file may go into the archive.
collectable() {
    [ -f "$1" ] && [ ! -L "$1" ] || return 1
    [ "$(stat -c %h -- "$1" 2>/dev/null)" = 1 ] || return 1
    case "${1##*/}" in
        agent.passwd*|*.[Kk][Ee][Yy]|*.[Pp][Ee][Mm]|*.[Pp]12|*.[Pp][Ff][Xx]) return 1 ;;
        *.zip.tmp.*) return 1 ;;  # the zip writer's unfinished archives
    esac
    # The heartbeat run never takes the previous heartbeat archive: every
    # archive would otherwise hold all the earlier ones.
    [ "$out" = hbfail_kvx_ss_out ] && [ "${1##*/}" = heartbeat_failure.zip ] && return 1
    [ -e conf/agent.passwd ] && [ "$1" -ef conf/agent.passwd ] && return 1
    [ -n "$keyfile" ] && [ -e "$keyfile" ] && [ "$1" -ef "$keyfile" ] && return 1
    return 0
}

# Copies the file without following a link that replaced it meanwhile.
take() {
    collectable "$1" && cp -P --preserve=timestamps -- "$1" "$2" 2>/dev/null
    return 0
}

mkdir -p "$out/rorovedelog" "$out/system" "$out/conf"
for f in log/* log/.[!.]*; do
    take "$f" "$out/rorovedelog/"
done
for f in conf/orvex.conf conf/log4j.properties conf/nxm_vport.dat; do
    take "$f" "$out/conf/"
done
uname -a > "$out/system/uname.txt" 2>&1
date > "$out/system/date.txt" 2>&1
ip addr > "$out/system/ip_addr.txt" 2>&1
ss -na > "$out/system/sockets.txt" 2>&1
# Names, ids and times only: command lines carry secrets given as arguments
# (a download made with wget --password, other programs' tokens).
ps -eo pid,ppid,user,lstart,etime,time,comm > "$out/system/processes.txt" 2>&1
df -h > "$out/system/disk.txt" 2>&1
exit 0
