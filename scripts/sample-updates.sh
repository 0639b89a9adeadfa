#!/usr/bin/env bash
# Makes the update files the operator's guide uploads to the agent on the
# emulated host (docs/operator-guide.md, "Upload a driver package" and
# "Upload a boot image"):
#
#   bash scripts/sample-updates.sh FOLDER
#
#   FOLDER/DriverUpdate.exe        a stand-in for the adapter maker's driver
#                                  update program: copy it into the install
#                                  tree's bin/
#   FOLDER/kvx-driver-3.1.0.0.pkg  a driver package for it: a tar archive
#                                  whose member driver.txt says the version
#                                  and whether a reboot is needed, then the
#                                  driver files
#   FOLDER/boot-3.0.0.0.tar        a boot image package for both adapters of
#                                  the default host: a ustar archive of two
#                                  members, image.tar (itself a ustar archive:
#                                  boot.txt first, then the images it names)
#                                  and image.md5 ("<hash>" and the lowercase
#                                  MD5 of image.tar)
#   FOLDER/kvx-driver-3.1.0.0/, FOLDER/boot-3.0.0.0/
#                                  what the two packages hold, to look at or
#                                  to change and pack again
#
# Everything is made in a scratch folder beside FOLDER's files, synced and
# renamed into place.
set -euo pipefail

out=${1:?usage: bash scripts/sample-updates.sh FOLDER}
mkdir -p "$out"
work=$(realpath "$(mktemp -d "$out/.sample-updates.XXXXXX")")
trap 'rm -rf "$work"' EXIT

# Archives that depend on their content alone.
pack() { tar --format=ustar --owner=0 --group=0 --numeric-owner --mtime=@0 --sort=name "$@"; }
# Moves a made file or folder into FOLDER, replacing an earlier one.
publish() {
  local name=$1
  rm -rf "${out:?}/$name.old"
  if [ -d "$out/$name" ]; then mv "$out/$name" "$out/$name.old"; fi
  mv -f "$work/$name" "$out/$name"
  rm -rf "${out:?}/$name.old"
}

# The stand-in driver update program.
cat > "$work/DriverUpdate.exe" <<'PROGRAM'
#!/bin/sh
# Stand-in for the adapter maker's driver update program on the emulated
# host. The agent starts it as bin/DriverUpdate_previous.exe (a copy of
# bin/DriverUpdate.exe) with one argument, the full path of the uploaded
# package (htdocs/<file name>), and waits for it; its exit code is not read.
# It "installs" a package whose member driver.txt it can read and writes
# what it did into <install>/log/StatusLog.log, which
# discovery.getDriverUpdateStatusLog shows. "Reboot=yes" in driver.txt makes
# it write "The system requires reboot to complete the update.", which the
# agent reports as rebootRequired true.
package=$1
install=$(cd "$(dirname "$0")/.." && pwd)
log=$install/log/StatusLog.log
name=$(basename "$package")
if manifest=$(tar -xOf "$package" driver.txt 2>/dev/null); then
  version=$(printf '%s\n' "$manifest" | sed -n 's/^Version=//p' | head -n 1)
  files=$(tar -tf "$package" | grep -vx driver.txt | paste -sd ' ' -)
  text="Driver package $name installed: version $version ($files)."
  if printf '%s\n' "$manifest" | grep -qx 'Reboot=yes'; then
    text="$text
The system requires reboot to complete the update."
  fi
  status=0
else
  text="Driver package $name not installed: it is not a tar archive with a driver.txt."
  status=1
fi
printf '%s\n' "$text" > "$log.tmp" && sync "$log.tmp" && mv -f "$log.tmp" "$log"
exit $status
PROGRAM
chmod 755 "$work/DriverUpdate.exe"

# The driver package.
driver=kvx-driver-3.1.0.0
mkdir "$work/$driver"
printf 'Version=3.1.0.0\nReboot=yes\n' > "$work/$driver/driver.txt"
printf 'sample FC/FCoE storage driver 3.1.0.0\n' > "$work/$driver/kvxfc.sys"
printf '; sample setup information for kvxfc.sys 3.1.0.0\n' > "$work/$driver/kvxfc.inf"
# driver.txt first: the program reads it before anything else.
pack -C "$work/$driver" -cf "$work/$driver.pkg" driver.txt kvxfc.inf kvxfc.sys

# The boot image package: one record per card model of the default host
# (825: the FC HBA, firmware and a configuration for ports 0 and 1; 1020:
# the CNA, firmware), each naming images of the inner archive.
boot=boot-3.0.0.0
mkdir "$work/$boot"
cat > "$work/$boot/boot.txt" <<'BOOT'
Version=3.0.0.0
# one record per card model; an empty line ends a record
CARDTYPE=825
FIRMWARE=fw-825.bin
FWCFG=cfg-825.bin
PORT=0,1

CARDTYPE=1020
FIRMWARE=fw-1020.bin
BOOT
# An image of size bytes: its text over and over.
image() { head -c "$2" < <(yes "$1"); }
image 'sample FC HBA firmware 3.0.0.0' 16384 > "$work/$boot/fw-825.bin"
image 'sample FC HBA port configuration' 512 > "$work/$boot/cfg-825.bin"
image 'sample CNA firmware 3.0.0.0' 16384 > "$work/$boot/fw-1020.bin"
pack -C "$work/$boot" -cf "$work/image.tar" boot.txt cfg-825.bin fw-1020.bin fw-825.bin
printf 'MD5 <hash>%s\n' "$(md5sum < "$work/image.tar" | cut -c1-32)" > "$work/image.md5"
# image.tar first, image.md5 second: the package is read in that order.
pack -C "$work" -cf "$work/$boot.tar" image.tar image.md5

sync -f "$work"
for made in DriverUpdate.exe "$driver.pkg" "$driver" "$boot.tar" "$boot"; do
  publish "$made"
done
sync "$out"
echo "Made $out/DriverUpdate.exe, $out/$driver.pkg and $out/$boot.tar"
