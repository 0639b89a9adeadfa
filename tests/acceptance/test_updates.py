"""Updates as the console sends them: a boot image package uploaded with PUT
and written into the adapters' flash, and a driver package uploaded and handed
to the driver update program in the install folder."""
import hashlib
import io
import os
import stat
import tarfile

import pytest

from test_console import CNA, HBA

BOOT_IMAGE = "/JSONRPCServiceApp/EfiUpload/"
DRIVER_UPDATE = "/JSONRPCServiceApp/DriverUpdate/"
FLASH_FIRMWARE, FLASH_CONFIG = 2, 3  # partition types as the emulated flash names its files


def ustar(members):
    """A POSIX ustar archive of (name, bytes) members."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size, info.mode = len(data), 0o644
            archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


def boot_package(boot_txt, images, digest=None):
    """The package: the inner archive (boot.txt first, then the images) and
    the member that carries the inner archive's MD5 digest."""
    inner = ustar([("boot.txt", boot_txt.encode())] + list(images.items()))
    digest = digest or hashlib.md5(inner).hexdigest()
    return ustar([("image.tar", inner), ("image.md5", f"MD5 <hash>{digest}\n".encode())])


def pattern(size, seed):
    return bytes((seed + i * 31 + (i >> 8)) & 0xFF for i in range(size))


FIRMWARE, CONFIG = pattern(10000, 1), pattern(300, 7)
# One record per card: the FC HBA (825) gets firmware and configuration; the
# CNA's record (1020) names an image the package does not hold, which is
# skipped.
BOOT_TXT = ("Version=3.0.0.0\n"
            "CARDTYPE=825\nFIRMWARE=fw.bin\nFWCFG=cfg.bin\n\n"
            "CARDTYPE=1020\nFIRMWARE=missing.bin\n")


def flash_file(agent, serial, name):
    """A file of the emulated adapter's flash, or None while there is none."""
    path = os.path.join(agent.platform, "emu", "flash", serial, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def flash(agent, serial, part_type, instance=0):
    return flash_file(agent, serial, f"{part_type}.{instance}.bin")


def update_ends(agent, serial):
    return len((flash_file(agent, serial, "update-end.log") or b"").splitlines())


def put(agent, path, body):
    response, reply = agent.request("PUT", path, body=body, headers={"Content-Type": "application/octet-stream"})
    return response.status, reply.decode(errors="replace")


def test_a_boot_image_is_uploaded_and_flashed_into_the_adapter(own_agent, host):
    agent = own_agent()
    serial = host["adapters"][0]["serial"]
    package = boot_package(BOOT_TXT, {"fw.bin": FIRMWARE, "cfg.bin": CONFIG})
    assert put(agent, BOOT_IMAGE + "boot-3.0.0.0.tar?AdapterWWN1=" + HBA, package) == (200, "")
    with open(os.path.join(agent.htdocs, "boot-3.0.0.0.tar"), "rb") as f:
        assert f.read() == package
    assert flash(agent, serial, FLASH_FIRMWARE) == FIRMWARE
    assert flash(agent, serial, FLASH_CONFIG) == CONFIG
    assert update_ends(agent, serial) == 1
    # The flashed adapter still answers, and so does the rest of the host.
    assert agent.rpc("discovery.getHbaByWwn", HBA)["hbaData"]["serialNumber"] == serial
    assert agent.process.poll() is None, agent.output()


@pytest.mark.parametrize("what,package,adapter,message", [
    ("a damaged digest", boot_package(BOOT_TXT, {"fw.bin": FIRMWARE}, digest="0" * 32), HBA, HBA + " ; "),
    ("an adapter the host does not have", boot_package(BOOT_TXT, {"fw.bin": FIRMWARE}), "20:00:00:0C:7E:FF:FF:FF",
     "Unable to find the Adapter 20:00:00:0C:7E:FF:FF:FF"),
    ("a card the package has no record for", boot_package(BOOT_TXT.split("\n\n")[0] + "\n", {"fw.bin": FIRMWARE}),
     CNA, CNA + " ; "),
], ids=["damaged", "unknown adapter", "other card"])
def test_a_boot_image_that_cannot_be_flashed_is_500_and_the_flash_is_unchanged(own_agent, host, what, package,
                                                                                adapter, message):
    agent = own_agent()
    before = {a["serial"]: flash(agent, a["serial"], FLASH_FIRMWARE) for a in host["adapters"]}
    status, reply = put(agent, f"{BOOT_IMAGE}bad.tar?AdapterWWN1={adapter}", package)
    assert status == 500 and reply.startswith(message), (what, reply)
    assert {a["serial"]: flash(agent, a["serial"], FLASH_FIRMWARE) for a in host["adapters"]} == before, what
    assert agent.rpc("discovery.getHbaByWwn", HBA)


FAKE_UPDATE_PROGRAM = """#!/bin/sh
# Stands in for the driver update program: records how it was called and what
# it was given, and writes its status log as the real one does.
out="{out}"
for arg in "$0" "$@"; do printf '%s\\n' "$arg"; done > "$out/argv"
cat "$1" > "$out/package"
printf 'Driver package installed.\\r\\nThe system requires reboot to complete the update.\\r\\n' \
  > "{install}/log/StatusLog.log"
exit 3
"""


def install_update_program(agent):
    """Puts the stand-in update program in the agent's bin/; returns the
    folder where it records what it was given."""
    out = os.path.join(agent.dir, "update-program")
    os.makedirs(out)
    program = os.path.join(agent.bin, "DriverUpdate.exe")
    with open(program, "w") as f:
        f.write(FAKE_UPDATE_PROGRAM.format(out=out, install=agent.dir))
    os.chmod(program, 0o755)
    return out


def test_a_driver_package_is_uploaded_and_handed_to_the_update_program(own_agent):
    agent = own_agent()
    out = install_update_program(agent)
    package = pattern(200000, 3)

    assert put(agent, DRIVER_UPDATE + "driver%20(2).pkg", package) == (200, "")
    with open(os.path.join(out, "argv")) as f:
        argv = f.read().splitlines()
    stored = os.path.join(agent.htdocs, "driver (2).pkg")
    # The program runs as its copy, with the stored package as its one argument.
    assert argv == [os.path.join(agent.bin, "DriverUpdate_previous.exe"), stored]
    with open(os.path.join(out, "package"), "rb") as f:
        assert f.read() == package
    assert stat.S_IMODE(os.stat(stored).st_mode) == 0o600
    status = agent.rpc("discovery.getDriverUpdateStatusLog")
    assert "Driver package installed." in status["driverUpdateStatus"]
    assert status["rebootRequired"] is True


def test_a_driver_package_with_no_update_program_is_500_with_the_reason(own_agent):
    agent = own_agent()
    status, reply = put(agent, DRIVER_UPDATE + "driver.pkg", b"package")
    assert status == 500 and "could not be started" in reply, reply
    assert agent.rpc("discovery.getDriverUpdateStatusLog")["rebootRequired"] is False
