/*
 * kvxdco: the device co-installer of the FC and FCoE driver packages. While
 * the device installer installs an adapter function it records the running
 * operating system's product name and service pack in the driver's device
 * parameters (the driver reads them from there), and at the end of the new
 * device wizard it names the device after its PCI slot. It never fails an
 * installation: every failure only skips its own step.
 */
#include <stdio.h>
#include <string.h>

#include "platform/debug.h"
#include "platform/devinst.h"
#include "platform/registry.h"
#include "platform/setupapi.h"

#define KVXDCO_EXPORT __attribute__((visibility("default")))

/* Registry and property texts are read into 260 bytes of two-byte
 * characters: at most 129 characters and the terminator. */
#define TEXT_CHARS 130
#define NAME_CHARS 130 /* key path and friendly name, with the terminator */
#define HWID_BYTES 2048

static const char kFcoeHardwareId[] = "PCI\\VEN_1E7C&DEV_0014&CC_0C0400";
static const char kOsKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION";

/* The platform's names of the install function codes 1 to 39 as this
 * co-installer writes them: three unused codes have none, and two names are
 * cut to 16 characters. */
static const char *const kDifNames[] = {
    NULL,
    "DIF_SELECTDEVICE",
    "DIF_INSTALLDEVICE",
    "DIF_ASSIGNRESOURCES",
    "DIF_PROPERTIES",
    "DIF_REMOVE",
    "DIF_FIRSTTIMESETUP",
    "DIF_FOUNDDEVICE",
    "DIF_SELECTCLASSDRIVERS",
    "DIF_VALIDATECLASSDRIVERS",
    "DIF_INSTALLCLASSDRIVERS",
    "DIF_CALCDISKSPACE",
    "DIF_DESTROYPRIVATEDATA",
    "DIF_VALIDATEDRIVER",
    "DIF_MOVEDEVICE",
    "DIF_DETECT",
    "DIF_INSTALLWIZARD",
    "DIF_DESTROYWIZARDDATA",
    "DIF_PROPERTYCHANGE",
    "DIF_ENABLECLASS",
    "DIF_DETECTVERIFY",
    "DIF_INSTALLDEVICEFILES",
    NULL, /* 22 */
    "DIF_SELECTBESTCOMPATDRV",
    "DIF_ALLOW_INSTAL",
    "DIF_REGISTERDEVICE",
    "DIF_NEWDEVICEWIZARD_PRESELECT",
    "DIF_NEWDEVICEWIZARD_SELECT",
    "DIF_NEWDEVICEWIZARD_PREANALYZE",
    "DIF_NEWDEVICEWIZARD_POSTANALYZE",
    "DIF_NEWDEVICEWIZARD_FINISHINSTALL",
    NULL, /* 31 */
    "DIF_INSTALLINTERFACES",
    "DIF_DETECTCANCE",
    "DIF_REGISTER_COINSTALLERS",
    "DIF_ADDPROPERTYPAGE_ADVANCED",
    "DIF_ADDPROPERTYPAGE_BASIC",
    NULL, /* 37 */
    "DIF_TROUBLESHOOTER",
    "DIF_POWERMESSAGEWAKE",
};

static const char *difName(uint32_t code) {
    if (code < sizeof kDifNames / sizeof kDifNames[0] && kDifNames[code])
        return kDifNames[code];
    return "?????";
}

/* "kvxdfcoe" when one entry of the hardware-id list is the FCoE function's
 * id, else "kvxd". The walk stays inside what the property read returned. */
static const char *chooseDriver(plat_hdevinfo set, plat_devinfo_data *dev) {
    char ids[HWID_BYTES + 2];
    uint32_t required = 0;
    memset(ids, 0, sizeof ids);
    if (!plat_setupdi_get_device_registry_property(set, dev, PLAT_SPDRP_HARDWAREID, NULL, ids, HWID_BYTES,
                                                   &required))
        return "kvxd";
    size_t end = required < HWID_BYTES ? required : HWID_BYTES;
    for (size_t i = 0; i < end && ids[i] != '\0';) {
        size_t len = strnlen(ids + i, end - i);
        if (len == sizeof kFcoeHardwareId - 1 && memcmp(ids + i, kFcoeHardwareId, len) == 0)
            return "kvxdfcoe";
        i += len + 1;
    }
    return "kvxd";
}

/* A text of at most TEXT_CHARS - 1 characters; a longer one does not fit
 * the read and is not taken, never cut. */
static int fitsText(const char *text) { return strnlen(text, TEXT_CHARS) < TEXT_CHARS; }

/* A text value read into out (TEXT_CHARS + 1 bytes), always terminated. */
static int readText(plat_hkey key, const char *name, char *out) {
    uint32_t size = TEXT_CHARS, type = 0;
    memset(out, 0, TEXT_CHARS + 1);
    if (plat_reg_query_value(key, name, &type, out, &size) != 0)
        return 0;
    return (type == PLAT_REG_SZ || type == PLAT_REG_EXPAND_SZ) && fitsText(out);
}

static void recordOsValues(const char *driver) {
    plat_hkey source = NULL;
    char product[TEXT_CHARS + 1], servicePack[TEXT_CHARS + 1];
    /* Only read here: the values belong to the operating system. */
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, kOsKey, PLAT_KEY_READ, &source) != 0)
        return;
    if (!readText(source, "ProductName", product)) {
        plat_reg_close_key(source);
        return;
    }
    if (!readText(source, "CSDVersion", servicePack))
        strcpy(servicePack, "N/A");
    plat_reg_close_key(source);

    char path[NAME_CHARS];
    int n = snprintf(path, sizeof path, "SYSTEM\\CURRENTCONTROLSET\\SERVICES\\%s\\PARAMETERS\\DEVICE", driver);
    if (n < 0 || (size_t)n >= sizeof path)
        return;
    plat_hkey target = NULL;
    /* The package created the key; a driver not installed yet gets nothing. */
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path, PLAT_KEY_WRITE, &target) != 0)
        return;
    plat_reg_set_value(target, "OsName", PLAT_REG_EXPAND_SZ, product, (uint32_t)strlen(product) + 1);
    plat_reg_set_value(target, "CSDVersion", PLAT_REG_EXPAND_SZ, servicePack, (uint32_t)strlen(servicePack) + 1);
    plat_reg_close_key(target);
}

static void setFriendlyName(plat_hdevinfo set, plat_devinfo_data *dev) {
    uint32_t slot = 0;
    char suffix[NAME_CHARS];
    int n;
    if (plat_setupdi_get_device_registry_property(set, dev, PLAT_SPDRP_UI_NUMBER, NULL, &slot, sizeof slot, NULL))
        n = snprintf(suffix, sizeof suffix, " (PCI Slot %u) Storage Adapter", slot);
    else
        n = snprintf(suffix, sizeof suffix, " Storage Adapter");
    char description[TEXT_CHARS + 1];
    memset(description, 0, sizeof description);
    if (!plat_setupdi_get_device_registry_property(set, dev, PLAT_SPDRP_DEVICEDESC, NULL, description, TEXT_CHARS,
                                                   NULL) ||
        !fitsText(description))
        return;
    if (n < 0)
        return;
    size_t dlen = strlen(description);
    if (dlen + (size_t)n >= NAME_CHARS)
        return;
    char name[NAME_CHARS];
    memcpy(name, description, dlen);
    memcpy(name + dlen, suffix, (size_t)n + 1);
    plat_setupdi_set_device_registry_property(set, dev, PLAT_SPDRP_FRIENDLYNAME, name, (uint32_t)(dlen + n + 1));
}

KVXDCO_EXPORT uint32_t kvxd_coinstaller(uint32_t installFunction, plat_hdevinfo deviceInfoSet,
                                        plat_devinfo_data *deviceInfoData, plat_coinstaller_context *context) {
    (void)context;
    switch (installFunction) {
    case PLAT_DIF_INSTALLDEVICE:
        plat_debug_output("DIF_INSTALLDEVICE");
        recordOsValues(chooseDriver(deviceInfoSet, deviceInfoData));
        break;
    case PLAT_DIF_NEWDEVICEWIZARD_FINISHINSTALL:
        setFriendlyName(deviceInfoSet, deviceInfoData);
        break;
    default:
        plat_debug_output(difName(installFunction));
        break;
    }
    return 0;
}
