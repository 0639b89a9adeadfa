/*
 * Device installer stand-in (SetupAPI and the configuration manager).
 *
 * The device set lives in the registry stand-in, laid out as the system lays
 * it out, so every process sharing a state root sees the same devices:
 *   SYSTEM\CurrentControlSet\Enum\<enumerator>\<device>\<instance>
 *       HardwareID, CompatibleIDs (REG_MULTI_SZ); Service, DeviceDesc,
 *       FriendlyName, Mfg, Class, ClassGUID, Driver, LocationInformation
 *       (REG_SZ); ConfigFlags, UINumber (REG_DWORD);
 *       stand-in values: Present (REG_DWORD, absent = 1), DevNodeStatus and
 *       Problem (REG_DWORD, the configuration manager's view).
 *   SYSTEM\CurrentControlSet\Control\Class\{class guid}\NNNN (driver key,
 *       named by the device's Driver value): NetCfgInstanceId, ComponentId,
 *       the adapter's advanced properties ("*JumboPacket", "VlanId", ...),
 *       and for an installed driver DriverVersion ("a.b.c.d"), DriverDate
 *       ("m-d-yyyy"), DriverDateData (REG_BINARY, 8-byte file time), InfPath,
 *       InfSection, ProviderName, DriverDesc.
 * The emulated host seeds one device per adapter function at start (hardware
 * ids "PCI\VEN_1E7C&DEV_<card type>&...", the function's driver service when
 * that driver is present); tests and the installation tools add, change and
 * remove devices through these same calls.
 *
 * Functions returning int give 1 on success and 0 on failure with the last
 * error set (plat_get_last_error), as their Win32 counterparts do. Error
 * numbers of the device installer keep their values (0xE00002xx).
 */
#ifndef PLATFORM_SETUPAPI_H
#define PLATFORM_SETUPAPI_H

#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device setup classes. */
#define PLAT_GUID_DEVCLASS_NET_TEXT "{4D36E972-E325-11CE-BFC1-08002BE10318}"
#define PLAT_GUID_DEVCLASS_NETCLIENT_TEXT "{4D36E973-E325-11CE-BFC1-08002BE10318}"
#define PLAT_GUID_DEVCLASS_NETSERVICE_TEXT "{4D36E974-E325-11CE-BFC1-08002BE10318}"
#define PLAT_GUID_DEVCLASS_NETTRANS_TEXT "{4D36E975-E325-11CE-BFC1-08002BE10318}"
#define PLAT_GUID_DEVCLASS_SCSIADAPTER_TEXT "{4D36E97B-E325-11CE-BFC1-08002BE10318}"
PLAT_API extern const plat_guid PLAT_GUID_DEVCLASS_NET;
PLAT_API extern const plat_guid PLAT_GUID_DEVCLASS_NETCLIENT;
PLAT_API extern const plat_guid PLAT_GUID_DEVCLASS_NETSERVICE;
PLAT_API extern const plat_guid PLAT_GUID_DEVCLASS_NETTRANS;
PLAT_API extern const plat_guid PLAT_GUID_DEVCLASS_SCSIADAPTER;

/* Error numbers of the device installer. */
#define PLAT_ERROR_FILE_EXISTS 80u
#define PLAT_ERROR_INVALID_USER_BUFFER 1784u
#define PLAT_ERROR_NO_ASSOCIATED_CLASS 0xE0000200u
#define PLAT_ERROR_NO_DRIVER_SELECTED 0xE0000203u
#define PLAT_ERROR_KEY_DOES_NOT_EXIST 0xE0000204u
#define PLAT_ERROR_DEVINST_ALREADY_EXISTS 0xE0000207u
#define PLAT_ERROR_INVALID_CLASS 0xE0000209u
#define PLAT_ERROR_NO_SUCH_DEVINST 0xE000020Bu
#define PLAT_ERROR_DI_DO_DEFAULT 0xE000020Eu

/* SetupDiGetClassDevs flags. */
enum { PLAT_DIGCF_DEFAULT = 0x1, PLAT_DIGCF_PRESENT = 0x2, PLAT_DIGCF_ALLCLASSES = 0x4, PLAT_DIGCF_PROFILE = 0x8 };

/* Device registry properties (SPDRP_*). */
enum {
    PLAT_SPDRP_DEVICEDESC = 0x00,
    PLAT_SPDRP_HARDWAREID = 0x01,
    PLAT_SPDRP_COMPATIBLEIDS = 0x02,
    PLAT_SPDRP_SERVICE = 0x04,
    PLAT_SPDRP_CLASS = 0x07,
    PLAT_SPDRP_CLASSGUID = 0x08,
    PLAT_SPDRP_DRIVER = 0x09,
    PLAT_SPDRP_CONFIGFLAGS = 0x0A,
    PLAT_SPDRP_MFG = 0x0B,
    PLAT_SPDRP_FRIENDLYNAME = 0x0C,
    PLAT_SPDRP_LOCATION_INFORMATION = 0x0D,
    PLAT_SPDRP_UI_NUMBER = 0x10
};

enum { PLAT_CONFIGFLAG_DISABLED = 0x1 };

/* SetupDiOpenDevRegKey / SetupDiCreateDevRegKey. */
enum { PLAT_DICS_FLAG_GLOBAL = 1, PLAT_DICS_FLAG_CONFIGSPECIFIC = 2 };
enum { PLAT_DIREG_DEV = 1, PLAT_DIREG_DRV = 2 };

/* Install function codes (DIF_*). */
enum {
    PLAT_DIF_SELECTDEVICE = 0x01,
    PLAT_DIF_INSTALLDEVICE = 0x02,
    PLAT_DIF_REMOVE = 0x05,
    PLAT_DIF_PROPERTYCHANGE = 0x12,
    PLAT_DIF_NEWDEVICEWIZARD_FINISHINSTALL = 0x1E
};
/* State changes of DIF_PROPERTYCHANGE. */
enum { PLAT_DICS_ENABLE = 1, PLAT_DICS_DISABLE = 2, PLAT_DICS_PROPCHANGE = 3, PLAT_DICS_START = 4, PLAT_DICS_STOP = 5 };

/* Install parameter flags. */
enum { PLAT_DI_NEEDRESTART = 0x80, PLAT_DI_NEEDREBOOT = 0x100 };
enum { PLAT_DI_FLAGSEX_ALLOWEXCLUDEDDRVS = 0x00000800, PLAT_DI_FLAGSEX_INSTALLEDDRIVER = 0x04000000 };
enum { PLAT_SPDIT_CLASSDRIVER = 1, PLAT_SPDIT_COMPATDRIVER = 2 };

/* Configuration manager: device node status and problem. */
enum {
    PLAT_DN_DRIVER_LOADED = 0x2,
    PLAT_DN_STARTED = 0x8,
    PLAT_DN_NEED_RESTART = 0x100,
    PLAT_DN_HAS_PROBLEM = 0x400,
    PLAT_DN_DISABLEABLE = 0x2000
};
enum { PLAT_CM_PROB_DISABLED = 22 };
enum { PLAT_CR_SUCCESS = 0, PLAT_CR_INVALID_POINTER = 3, PLAT_CR_NO_SUCH_DEVNODE = 0x0D };

typedef struct plat_devinfo_set_s *plat_hdevinfo;
#define PLAT_INVALID_DEVINFO ((plat_hdevinfo)(intptr_t)-1)

/* SP_DEVINFO_DATA: cbSize must be sizeof(plat_devinfo_data). */
typedef struct plat_devinfo_data {
    uint32_t cbSize;
    plat_guid classGuid;
    uint32_t devInst;   /* for the configuration manager calls */
    uintptr_t reserved; /* position in its set */
} plat_devinfo_data;

/* SP_DEVINSTALL_PARAMS (the fields the system uses). */
typedef struct plat_devinstall_params {
    uint32_t cbSize;
    uint32_t flags;
    uint32_t flagsEx;
    char driverPath[260];
} plat_devinstall_params;

/* SP_CLASSINSTALL_HEADER and SP_PROPCHANGE_PARAMS. */
typedef struct plat_classinstall_header {
    uint32_t cbSize; /* sizeof(plat_classinstall_header) */
    uint32_t installFunction;
} plat_classinstall_header;
typedef struct plat_propchange_params {
    plat_classinstall_header header;
    uint32_t stateChange;
    uint32_t scope;
    uint32_t hwProfile;
} plat_propchange_params;

/* SP_DRVINFO_DATA and SP_DRVINFO_DETAIL_DATA (fixed-size forms). */
typedef struct plat_drvinfo_data {
    uint32_t cbSize;
    uint32_t driverType;
    char description[256];
    char mfgName[256];
    char providerName[256];
    uint64_t driverDate;    /* file time: 100 ns units since 1601 */
    uint64_t driverVersion; /* four 16-bit parts, most significant first */
} plat_drvinfo_data;
typedef struct plat_drvinfo_detail {
    uint32_t cbSize;
    uint64_t infDate;
    char sectionName[256];
    char infFileName[260];
    char drvDescription[256];
} plat_drvinfo_detail;

/* ---- Classes ---- */

/* SetupDiClassGuidsFromName: the class guids whose class name matches
 * (without regard to case). 1 with *required set (0 for an unknown name);
 * 0 with PLAT_ERROR_INSUFFICIENT_BUFFER when size is smaller than needed. */
PLAT_API int plat_setupdi_class_guids_from_name(const char *className, plat_guid *out, uint32_t size,
                                                uint32_t *required);
/* SetupDiClassNameFromGuid. */
PLAT_API int plat_setupdi_class_name_from_guid(const plat_guid *classGuid, char *out, uint32_t size,
                                               uint32_t *required);

/* ---- Device information sets ---- */

/* SetupDiGetClassDevs: the devices of one class (classGuid NULL with
 * PLAT_DIGCF_ALLCLASSES: every class), in instance-id order; with
 * PLAT_DIGCF_PRESENT only present ones. enumerator: NULL or e.g. "PCI".
 * PLAT_INVALID_DEVINFO on failure. */
PLAT_API plat_hdevinfo plat_setupdi_get_class_devs(const plat_guid *classGuid, const char *enumerator,
                                                   uint32_t flags);
/* SetupDiCreateDeviceInfoList: an empty set (for plat_setupdi_create_device_info). */
PLAT_API plat_hdevinfo plat_setupdi_create_device_info_list(const plat_guid *classGuid);
PLAT_API int plat_setupdi_destroy_device_info_list(plat_hdevinfo set);

/* SetupDiEnumDeviceInfo: 0 with PLAT_ERROR_NO_MORE_ITEMS past the end. */
PLAT_API int plat_setupdi_enum_device_info(plat_hdevinfo set, uint32_t index, plat_devinfo_data *out);

/* SetupDiGetDeviceInstanceId ("PCI\VEN_1E7C&DEV_0014&...\3&..."). *required
 * in characters with the terminator. */
PLAT_API int plat_setupdi_get_device_instance_id(plat_hdevinfo set, const plat_devinfo_data *dev, char *out,
                                                 uint32_t size, uint32_t *required);

/* SetupDiCreateDeviceInfo + SetupDiRegisterDeviceInfo in one: registers a
 * device of the given instance id (three '\'-separated parts) and class, adds
 * it to the set and fills *out. 0 with PLAT_ERROR_DEVINST_ALREADY_EXISTS when
 * the id is taken. */
PLAT_API int plat_setupdi_create_device_info(plat_hdevinfo set, const char *instanceId, const plat_guid *classGuid,
                                             const char *description, plat_devinfo_data *out);
/* SetupDiRemoveDevice: removes the device and its driver key. */
PLAT_API int plat_setupdi_remove_device(plat_hdevinfo set, plat_devinfo_data *dev);

/* SetupDiGetDeviceRegistryProperty. Size probing as the system does it: a
 * NULL buffer or one too small gives 0 with PLAT_ERROR_INSUFFICIENT_BUFFER
 * (122) and the size in *required; a property the device does not have gives
 * 0 with PLAT_ERROR_INVALID_DATA (13). Strings are UTF-8 with terminator;
 * REG_MULTI_SZ ends with an empty string; UI number and config flags are
 * REG_DWORD. */
PLAT_API int plat_setupdi_get_device_registry_property(plat_hdevinfo set, const plat_devinfo_data *dev,
                                                       uint32_t property, uint32_t *regType, void *buffer,
                                                       uint32_t size, uint32_t *required);
/* SetupDiSetDeviceRegistryProperty; buffer NULL or size 0 deletes it. */
PLAT_API int plat_setupdi_set_device_registry_property(plat_hdevinfo set, plat_devinfo_data *dev, uint32_t property,
                                                       const void *buffer, uint32_t size);

/* SetupDiOpenDevRegKey: the device's hardware key (DIREG_DEV, its Enum key's
 * "Device Parameters") or driver key (DIREG_DRV). NULL with the last error
 * PLAT_ERROR_KEY_DOES_NOT_EXIST when it does not exist. Close with
 * plat_reg_close_key. */
PLAT_API plat_hkey plat_setupdi_open_dev_reg_key(plat_hdevinfo set, const plat_devinfo_data *dev, uint32_t scope,
                                                 uint32_t hwProfile, uint32_t keyType, uint32_t access);
/* SetupDiCreateDevRegKey: creates the key when missing; a new driver key gets
 * the next free "NNNN" of the class and the device's Driver value. */
PLAT_API plat_hkey plat_setupdi_create_dev_reg_key(plat_hdevinfo set, plat_devinfo_data *dev, uint32_t scope,
                                                   uint32_t hwProfile, uint32_t keyType);

/* SetupDiGetDeviceInstallParams / SetupDiSetDeviceInstallParams (kept with
 * the set, cleared when the set is made). */
PLAT_API int plat_setupdi_get_device_install_params(plat_hdevinfo set, const plat_devinfo_data *dev,
                                                    plat_devinstall_params *out);
PLAT_API int plat_setupdi_set_device_install_params(plat_hdevinfo set, const plat_devinfo_data *dev,
                                                    const plat_devinstall_params *in);

/* SetupDiSetClassInstallParams (DIF_PROPERTYCHANGE parameters) and
 * SetupDiCallClassInstaller. The class installer stand-in carries out
 * DIF_PROPERTYCHANGE (enable, disable: config flags, problem, status; a
 * device whose stand-in value "NeedsRestart" is 1 sets DI_NEEDRESTART in its
 * install parameters) and DIF_REMOVE, and accepts every other code as done.
 * A device the emulated host is told to refuse (fault kind
 * "fail-class-installer") fails with the fault's error. */
PLAT_API int plat_setupdi_set_class_install_params(plat_hdevinfo set, const plat_devinfo_data *dev,
                                                   const plat_classinstall_header *params, uint32_t size);
PLAT_API int plat_setupdi_call_class_installer(uint32_t installFunction, plat_hdevinfo set, plat_devinfo_data *dev);

/* Driver lists: with PLAT_DI_FLAGSEX_INSTALLEDDRIVER in the device's install
 * parameters the list holds the driver recorded in its driver key (none when
 * the key has no DriverVersion); without it, the list is empty. */
PLAT_API int plat_setupdi_build_driver_info_list(plat_hdevinfo set, plat_devinfo_data *dev, uint32_t driverType);
PLAT_API int plat_setupdi_enum_driver_info(plat_hdevinfo set, plat_devinfo_data *dev, uint32_t driverType,
                                           uint32_t index, plat_drvinfo_data *out);
/* *required: sizeof(plat_drvinfo_detail); a NULL or short buffer gives 0 with
 * PLAT_ERROR_INSUFFICIENT_BUFFER. */
PLAT_API int plat_setupdi_get_driver_info_detail(plat_hdevinfo set, plat_devinfo_data *dev,
                                                 const plat_drvinfo_data *drv, plat_drvinfo_detail *out,
                                                 uint32_t size, uint32_t *required);
PLAT_API int plat_setupdi_destroy_driver_info_list(plat_hdevinfo set, plat_devinfo_data *dev, uint32_t driverType);

/* CM_Get_DevNode_Status: PLAT_CR_SUCCESS with the status bits and problem
 * number, PLAT_CR_NO_SUCH_DEVNODE for a device no longer there. */
PLAT_API uint32_t plat_cm_get_devnode_status(uint32_t *status, uint32_t *problem, uint32_t devInst, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
