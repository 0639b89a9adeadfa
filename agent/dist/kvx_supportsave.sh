#!/bin/sh
# Support-save script: collects what a support save needs into the folder
# named by its only argument (relative to the working folder, the install
# folder), at most one level of subfolders deep. The library runs it by full
# path with /bin/sh and archives what it leaves there.
#
# Never collected: the password file and TLS key material.
set -u
out="${1:?output folder}"
case "$out" in /*|*..*) echo "output folder must be relative" >&2; exit 2 ;; esac

mkdir -p "$out/rorovedelog" "$out/system" "$out/conf"
for f in log/*; do
    [ -f "$f" ] || continue
    case "$f" in *.key|*.pem) continue ;; esac
    cp -p "$f" "$out/rorovedelog/" 2>/dev/null
done
for f in conf/orvex.conf conf/log4j.properties conf/nxm_vport.dat; do
    [ -f "$f" ] && cp -p "$f" "$out/conf/"
done
uname -a > "$out/system/uname.txt" 2>&1
date > "$out/system/date.txt" 2>&1
ip addr > "$out/system/ip_addr.txt" 2>&1
ss -na > "$out/system/sockets.txt" 2>&1
ps -eo pid,ppid,etime,args > "$out/system/processes.txt" 2>&1
df -h > "$out/system/disk.txt" 2>&1
exit 0
