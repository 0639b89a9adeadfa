// Device installer stand-in (see platform/setupapi.h): device information
// sets over the registry-kept device set, device properties with the
// system's size probing, the class installer's property change and removal,
// and the installed driver's record.
#include "platform/setupapi.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devset.hpp"
#include "emu_internal.hpp"

using namespace plat::emu;

extern "C" {
const plat_guid PLAT_GUID_DEVCLASS_NET = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const plat_guid PLAT_GUID_DEVCLASS_NETCLIENT = {0x4D36E973, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const plat_guid PLAT_GUID_DEVCLASS_NETSERVICE = {0x4D36E974, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const plat_guid PLAT_GUID_DEVCLASS_NETTRANS = {0x4D36E975, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const plat_guid PLAT_GUID_DEVCLASS_SCSIADAPTER = {0x4D36E97B, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
}

namespace {

// Ties a class name to its GUID so both lookup calls below walk one table; a class without a row
// here is unknown in either direction.
struct ClassRow {
    const char *name;
    const plat_guid *guid;
};
const ClassRow kClasses[] = {
    {"Net", &PLAT_GUID_DEVCLASS_NET},
    {"NetClient", &PLAT_GUID_DEVCLASS_NETCLIENT},
    {"NetService", &PLAT_GUID_DEVCLASS_NETSERVICE},
    {"NetTrans", &PLAT_GUID_DEVCLASS_NETTRANS},
    {"SCSIAdapter", &PLAT_GUID_DEVCLASS_SCSIADAPTER},
};

// Property rows: the Enum value that holds each property and its type.
struct PropRow {
    uint32_t property;
    const char *value;
    // Type used when the property is written; a read reports the type stored in the registry
    // instead.
    uint32_t type;
};
// A property without a row here is refused with PLAT_ERROR_INVALID_PARAMETER by both the get and
// the set call.
const PropRow kProps[] = {
    {PLAT_SPDRP_DEVICEDESC, "DeviceDesc", PLAT_REG_SZ},
    {PLAT_SPDRP_HARDWAREID, "HardwareID", PLAT_REG_MULTI_SZ},
    {PLAT_SPDRP_COMPATIBLEIDS, "CompatibleIDs", PLAT_REG_MULTI_SZ},
    {PLAT_SPDRP_SERVICE, "Service", PLAT_REG_SZ},
    {PLAT_SPDRP_CLASS, "Class", PLAT_REG_SZ},
    {PLAT_SPDRP_CLASSGUID, "ClassGUID", PLAT_REG_SZ},
    {PLAT_SPDRP_DRIVER, "Driver", PLAT_REG_SZ},
    {PLAT_SPDRP_CONFIGFLAGS, "ConfigFlags", PLAT_REG_DWORD},
    {PLAT_SPDRP_MFG, "Mfg", PLAT_REG_SZ},
    {PLAT_SPDRP_FRIENDLYNAME, "FriendlyName", PLAT_REG_SZ},
    {PLAT_SPDRP_LOCATION_INFORMATION, "LocationInformation", PLAT_REG_SZ},
    {PLAT_SPDRP_UI_NUMBER, "UINumber", PLAT_REG_DWORD},
};

// Linear search; null means the property is not supported, and callers must test for it before
// using the row.
const PropRow *propRow(uint32_t property) {
    for (const PropRow &r : kProps)
        if (r.property == property)
            return &r;
    return nullptr;
}

// One device of a set. The registry holds the device itself; only the instance id and the state of
// an installation in progress are kept here.
struct Entry {
    std::string id;
    plat_devinstall_params install{};
    // Empty until set_class_install_params stores a request; the class installer's property change
    // fails without one.
    std::optional<plat_propchange_params> propChange;
    std::vector<plat_drvinfo_data> drivers;
    // Runs parallel to drivers: details[i] belongs to drivers[i], so both must be filled and
    // cleared together.
    std::vector<plat_drvinfo_detail> details;
};

constexpr uint32_t kSetMagic = 0x53444556; // "VEDS"

// What a plat_hdevinfo points to. It is created by get_class_devs or create_device_info_list and
// owned by the caller until destroy_device_info_list. Entries are appended and not erased while
// the set lives, because each devinfo data refers to its entry by position.
struct DevSet {
    uint32_t magic = kSetMagic;
    bool hasClass = false;
    plat_guid cls{};
    std::vector<Entry> entries;
    std::mutex lock;
};

// Returns 0, the failure value of the int calls, so that a caller can set the error and leave in
// one statement.
int fail(uint32_t err) {
    plat_set_last_error(err);
    return 0;
}

// Turns a handle back into its set, or null for a null handle, the invalid marker or a wrong
// magic. It sets no last error; that is left to the caller.
DevSet *setOf(plat_hdevinfo h) {
    if (h == nullptr || h == PLAT_INVALID_DEVINFO)
        return nullptr;
    DevSet *s = reinterpret_cast<DevSet *>(h);
    return s->magic == kSetMagic ? s : nullptr;
}

// The entry a devinfo data names, or null with the last error set.
Entry *entryOf(plat_hdevinfo h, const plat_devinfo_data *dev) {
    DevSet *s = setOf(h);
    if (!s) {
        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!dev || dev->cbSize != sizeof(plat_devinfo_data)) {
        plat_set_last_error(PLAT_ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // The reserved field carries the entry's index, written by fillData, so a devinfo data is
    // meaningful only with the set that filled it.
    if (dev->reserved >= s->entries.size()) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Entry &e = s->entries[dev->reserved];
    // The device may have been removed since the set was built, through this set or another one.
    // Its entry is still there, so the registry key decides whether it exists.
    if (!devset::keyExists(devset::enumPath(e.id))) {
        plat_set_last_error(PLAT_ERROR_NO_SUCH_DEVINST);
        return nullptr;
    }
    // Points into the vector, so it must not be kept across a call that appends an entry, as that
    // may move them all.
    return &e;
}

// Fills the caller's data from the entry at index, which must be in range. The class GUID is read
// from the registry at each call and stays all zero if the device has no ClassGUID value.
void fillData(DevSet &s, size_t index, plat_devinfo_data *out) {
    const Entry &e = s.entries[index];
    out->cbSize = sizeof(plat_devinfo_data);
    std::string cls;
    plat_guid g{};
    if (devset::readText(devset::enumPath(e.id), "ClassGUID", cls))
        plat_guid_from_text(cls.c_str(), &g);
    out->classGuid = g;
    out->devInst = devset::devInstOf(e.id);
    out->reserved = index;
}

// Reads a raw Enum value as the property call hands it out.
bool readProperty(const std::string &path, const char *name, uint32_t &type, std::vector<char> &data) {
    plat_hkey k = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_READ, &k) != 0)
        return false;
    uint32_t size = 0;
    bool ok = plat_reg_query_value(k, name, &type, nullptr, &size) == 0;
    if (ok) {
        data.assign(size, 0);
        ok = size == 0 || plat_reg_query_value(k, name, &type, data.data(), &size) == 0;
    }
    plat_reg_close_key(k);
    return ok;
}

// A fault armed for the class installer on this device?
bool classInstallerRefused(const std::string &id, uint32_t &error) {
    std::optional<Fault> f;
    withHost([&](Host &host) {
        f = takeFault(host, "fail-class-installer",
                      [&](const Fault &x) { return x.device.empty() || devset::sameText(x.device, id); });
    });
    if (!f)
        return false;
    error = f->error;
    return true;
}

// "1.2.3.4" -> four 16-bit parts, most significant first.
uint64_t parseVersion(const std::string &text) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return (uint64_t(a & 0xFFFF) << 48) | (uint64_t(b & 0xFFFF) << 32) | (uint64_t(c & 0xFFFF) << 16) | (d & 0xFFFF);
}

// Cuts text that is too long to size - 1 characters and always ends it with NUL, as the fixed
// arrays of the driver records need.
void copyText(char *dst, size_t size, const std::string &src) {
    std::snprintf(dst, size, "%s", src.c_str());
}

// The constructor runs during static initialisation, so the fault kind is registered without any
// call from elsewhere.
const struct Register {
    Register() { registerFaultKind("fail-class-installer"); }
} g_register;

} // namespace

extern "C" {

// An unknown name is no failure: the call returns 1 with *required set to 0. A known name with
// size 0 fails as too small but reports 1, which lets a caller ask for the size first.
int plat_setupdi_class_guids_from_name(const char *className, plat_guid *out, uint32_t size, uint32_t *required) {
    if (className == nullptr)
        return fail(PLAT_ERROR_INVALID_PARAMETER);
    uint32_t n = 0;
    const plat_guid *found = nullptr;
    for (const ClassRow &r : kClasses)
        if (devset::sameText(r.name, className)) {
            found = r.guid;
            n = 1;
        }
    if (required)
        *required = n;
    if (n > size)
        return fail(PLAT_ERROR_INSUFFICIENT_BUFFER);
    if (found && out)
        out[0] = *found;
    return 1;
}

int plat_setupdi_class_name_from_guid(const plat_guid *classGuid, char *out, uint32_t size, uint32_t *required) {
    for (const ClassRow &r : kClasses)
        if (plat_guid_equal(r.guid, classGuid)) {
            // The size includes the closing NUL, so "Net" needs 4 characters.
            const uint32_t need = static_cast<uint32_t>(std::strlen(r.name) + 1);
            if (required)
                *required = need;
            if (out == nullptr || size < need)
                return fail(PLAT_ERROR_INSUFFICIENT_BUFFER);
            std::memcpy(out, r.name, need);
            return 1;
        }
    return fail(PLAT_ERROR_INVALID_CLASS);
}

plat_hdevinfo plat_setupdi_get_class_devs(const plat_guid *classGuid, const char *enumerator, uint32_t flags) {
    start();
    if (classGuid == nullptr && !(flags & PLAT_DIGCF_ALLCLASSES)) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_INVALID_DEVINFO;
    }
    auto *s = new DevSet;
    // PLAT_DIGCF_ALLCLASSES wins over a class GUID given with it, which is then ignored.
    const plat_guid *filter = (flags & PLAT_DIGCF_ALLCLASSES) ? nullptr : classGuid;
    if (filter) {
        s->hasClass = true;
        s->cls = *filter;
    }
    // The backslash makes the whole enumerator match: "PCI" becomes "PCI\" and so does not take in
    // ids that begin with "PCIX\".
    const std::string prefix = enumerator ? std::string(enumerator) + "\\" : std::string();
    for (const auto &id : devset::devices(filter, (flags & PLAT_DIGCF_PRESENT) != 0)) {
        if (!prefix.empty() && !devset::sameText(id.substr(0, prefix.size()), prefix))
            continue;
        Entry e;
        e.id = id;
        e.install.cbSize = sizeof e.install;
        s->entries.push_back(std::move(e));
    }
    plat_set_last_error(0);
    // A set without entries is still a valid handle that the caller must destroy; only the missing
    // class above gives PLAT_INVALID_DEVINFO.
    return reinterpret_cast<plat_hdevinfo>(s);
}

// Starts an empty set, to be filled through create_device_info.
plat_hdevinfo plat_setupdi_create_device_info_list(const plat_guid *classGuid) {
    auto *s = new DevSet;
    if (classGuid) {
        s->hasClass = true;
        s->cls = *classGuid;
    }
    return reinterpret_cast<plat_hdevinfo>(s);
}

// Frees the set with its entries, their parameters and driver lists. The devices in the registry
// are not touched, and the handle must not be used again.
int plat_setupdi_destroy_device_info_list(plat_hdevinfo set) {
    DevSet *s = setOf(set);
    if (!s)
        return fail(PLAT_ERROR_INVALID_HANDLE);
    s->magic = 0;
    delete s;
    return 1;
}

int plat_setupdi_enum_device_info(plat_hdevinfo set, uint32_t index, plat_devinfo_data *out) {
    DevSet *s = setOf(set);
    if (!s)
        return fail(PLAT_ERROR_INVALID_HANDLE);
    if (!out || out->cbSize != sizeof(plat_devinfo_data))
        return fail(PLAT_ERROR_INVALID_USER_BUFFER);
    // Callers count up from 0 until this error. A device removed meanwhile keeps its index and is
    // still listed, but calls that go through entryOf then fail with PLAT_ERROR_NO_SUCH_DEVINST.
    if (index >= s->entries.size())
        return fail(PLAT_ERROR_NO_MORE_ITEMS);
    fillData(*s, index, out);
    return 1;
}

int plat_setupdi_get_device_instance_id(plat_hdevinfo set, const plat_devinfo_data *dev, char *out, uint32_t size,
                                        uint32_t *required) {
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    // Reported before the buffer is checked, so a call with a null buffer serves to learn the
    // size, NUL included.
    const uint32_t need = static_cast<uint32_t>(e->id.size() + 1);
    if (required)
        *required = need;
    if (!out || size < need)
        return fail(PLAT_ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, e->id.c_str(), need);
    return 1;
}

int plat_setupdi_create_device_info(plat_hdevinfo set, const char *instanceId, const plat_guid *classGuid,
                                    const char *description, plat_devinfo_data *out) {
    DevSet *s = setOf(set);
    if (!s)
        return fail(PLAT_ERROR_INVALID_HANDLE);
    if (!instanceId || !classGuid)
        return fail(PLAT_ERROR_INVALID_PARAMETER);
    start();
    // Tested before createDevice so that an existing device gets its own error and its values are
    // left alone.
    if (devset::keyExists(devset::enumPath(instanceId)))
        return fail(PLAT_ERROR_DEVINST_ALREADY_EXISTS);
    // The device is created in the registry right here, not at a later registration step;
    // destroying the set does not undo it.
    if (!devset::createDevice(instanceId, *classGuid, description ? description : ""))
        return fail(PLAT_ERROR_INVALID_PARAMETER);
    Entry e;
    e.id = instanceId;
    e.install.cbSize = sizeof e.install;
    s->entries.push_back(std::move(e));
    if (out) {
        out->cbSize = sizeof(plat_devinfo_data);
        // The new entry is the last one, so its index is size - 1.
        fillData(*s, s->entries.size() - 1, out);
    }
    return 1;
}

int plat_setupdi_remove_device(plat_hdevinfo set, plat_devinfo_data *dev) {
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    // The entry stays in the set: erasing it would shift the indexes that other devinfo data hold.
    // From now on entryOf refuses it because its key is gone.
    devset::removeDevice(e->id);
    return 1;
}

int plat_setupdi_get_device_registry_property(plat_hdevinfo set, const plat_devinfo_data *dev, uint32_t property,
                                              uint32_t *regType, void *buffer, uint32_t size, uint32_t *required) {
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    const PropRow *row = propRow(property);
    if (!row)
        return fail(PLAT_ERROR_INVALID_PARAMETER);
    uint32_t type = 0;
    std::vector<char> data;
    // A property that the device does not have ends here, so callers can tell it from an unknown
    // property number.
    if (!readProperty(devset::enumPath(e->id), row->value, type, data))
        return fail(PLAT_ERROR_INVALID_DATA);
    // Size and type are both handed out before the buffer check, so one call with a null buffer
    // yields what is needed to allocate and interpret the value.
    const uint32_t need = static_cast<uint32_t>(data.size());
    if (required)
        *required = need;
    if (regType)
        *regType = type;
    if (buffer == nullptr || size < need)
        return fail(PLAT_ERROR_INSUFFICIENT_BUFFER);
    if (need)
        std::memcpy(buffer, data.data(), need);
    return 1;
}

int plat_setupdi_set_device_registry_property(plat_hdevinfo set, plat_devinfo_data *dev, uint32_t property,
                                              const void *buffer, uint32_t size) {
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    const PropRow *row = propRow(property);
    // Class and driver can be read but not set through this call.
    if (!row || property == PLAT_SPDRP_CLASS || property == PLAT_SPDRP_DRIVER)
        return fail(PLAT_ERROR_INVALID_PARAMETER);
    const std::string path = devset::enumPath(e->id);
    // No data means delete: the value is removed, rather than stored empty, and the call succeeds.
    if (buffer == nullptr || size == 0) {
        devset::deleteValue(path, row->value);
        return 1;
    }
    // A number must be exactly four bytes; text is stored as given, with whatever terminators the
    // size covers.
    if (row->type == PLAT_REG_DWORD && size != 4)
        return fail(PLAT_ERROR_INVALID_DATA);
    plat_hkey k = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_ALL_ACCESS, &k) != 0)
        return fail(PLAT_ERROR_NO_SUCH_DEVINST);
    const uint32_t rc = plat_reg_set_value(k, row->value, row->type, buffer, size);
    plat_reg_close_key(k);
    return rc == 0 ? 1 : fail(rc);
}

// Failure is a null key, not an invalid handle marker. On success the caller owns the key and must
// close it.
plat_hkey plat_setupdi_open_dev_reg_key(plat_hdevinfo set, const plat_devinfo_data *dev, uint32_t scope,
                                        uint32_t hwProfile, uint32_t keyType, uint32_t access) {
    (void)scope;
    (void)hwProfile;
    Entry *e = entryOf(set, dev);
    if (!e)
        return nullptr;
    // Any key type other than PLAT_DIREG_DRV means the device's own parameters. An empty path
    // stands for a device without a driver key and must not be opened, as it would name the root
    // itself.
    const std::string path = keyType == PLAT_DIREG_DRV ? devset::driverKeyPath(e->id)
                                                       : devset::enumPath(e->id) + "\\Device Parameters";
    plat_hkey k = nullptr;
    if (path.empty() || plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), access, &k) != 0) {
        plat_set_last_error(PLAT_ERROR_KEY_DOES_NOT_EXIST);
        return nullptr;
    }
    return k;
}

plat_hkey plat_setupdi_create_dev_reg_key(plat_hdevinfo set, plat_devinfo_data *dev, uint32_t scope,
                                          uint32_t hwProfile, uint32_t keyType) {
    (void)scope;
    (void)hwProfile;
    Entry *e = entryOf(set, dev);
    if (!e)
        return nullptr;
    // Unlike the open call, this one has createDriverKey supply the driver key's path, while
    // "Device Parameters" is made by the create call below.
    const std::string path =
        keyType == PLAT_DIREG_DRV ? devset::createDriverKey(e->id) : devset::enumPath(e->id) + "\\Device Parameters";
    plat_hkey k = nullptr;
    if (path.empty() ||
        plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_ALL_ACCESS, &k, nullptr) != 0) {
        plat_set_last_error(PLAT_ERROR_KEY_DOES_NOT_EXIST);
        return nullptr;
    }
    return k;
}

int plat_setupdi_get_device_install_params(plat_hdevinfo set, const plat_devinfo_data *dev,
                                           plat_devinstall_params *out) {
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    // The caller must set cbSize beforehand; the copy then overwrites the whole structure.
    if (!out || out->cbSize != sizeof(plat_devinstall_params))
        return fail(PLAT_ERROR_INVALID_USER_BUFFER);
    *out = e->install;
    return 1;
}

int plat_setupdi_set_device_install_params(plat_hdevinfo set, const plat_devinfo_data *dev,
                                           const plat_devinstall_params *in) {
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    if (!in || in->cbSize != sizeof(plat_devinstall_params))
        return fail(PLAT_ERROR_INVALID_USER_BUFFER);
    // Replaces every field, including a PLAT_DI_NEEDRESTART set by the class installer. To change
    // one flag, get the parameters, alter them and set them back.
    e->install = *in;
    return 1;
}

int plat_setupdi_set_class_install_params(plat_hdevinfo set, const plat_devinfo_data *dev,
                                          const plat_classinstall_header *params, uint32_t size) {
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    // Null withdraws a stored request.
    if (params == nullptr) {
        e->propChange.reset();
        return 1;
    }
    if (params->cbSize != sizeof(plat_classinstall_header))
        return fail(PLAT_ERROR_INVALID_USER_BUFFER);
    // Both the function and the exact size must fit before the header is cast to the larger
    // structure; otherwise the copy would read past the caller's buffer.
    if (params->installFunction != PLAT_DIF_PROPERTYCHANGE || size != sizeof(plat_propchange_params))
        return fail(PLAT_ERROR_INVALID_PARAMETER);
    // Only stored here; the device changes state when call_class_installer runs with
    // PLAT_DIF_PROPERTYCHANGE.
    e->propChange = *reinterpret_cast<const plat_propchange_params *>(params);
    return 1;
}

int plat_setupdi_call_class_installer(uint32_t installFunction, plat_hdevinfo set, plat_devinfo_data *dev) {
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    uint32_t error = 0;
    // Comes before the switch so that a refused call leaves the device as it was, whichever
    // function was asked for.
    if (classInstallerRefused(e->id, error))
        return fail(error);
    const std::string path = devset::enumPath(e->id);
    switch (installFunction) {
    case PLAT_DIF_PROPERTYCHANGE: {
        if (!e->propChange)
            return fail(PLAT_ERROR_NO_DRIVER_SELECTED);
        // Enable and start both switch the device on, disable and stop both switch it off. Any
        // other change leaves the state alone but still goes through the restart check. The
        // request stays stored, so calling again repeats it.
        const uint32_t change = e->propChange->stateChange;
        if (change == PLAT_DICS_ENABLE || change == PLAT_DICS_START)
            devset::setEnabled(e->id, true);
        else if (change == PLAT_DICS_DISABLE || change == PLAT_DICS_STOP)
            devset::setEnabled(e->id, false);
        uint32_t restart = 0;
        // The restart request reaches the caller through the install parameters, to be read
        // afterwards with get_device_install_params. The flag is only added here, not cleared.
        if (devset::readDword(path, "NeedsRestart", restart) && restart)
            e->install.flags |= PLAT_DI_NEEDRESTART;
        return 1;
    }
    case PLAT_DIF_REMOVE:
        devset::removeDevice(e->id);
        return 1;
    // Functions without an action of their own succeed, so an install sequence that passes through
    // them goes on.
    default:
        return 1;
    }
}

// Builds a list of at most one driver, the installed one, from the device's driver key.
// enum_driver_info and get_driver_info_detail work on this list, so this call must come first.
int plat_setupdi_build_driver_info_list(plat_hdevinfo set, plat_devinfo_data *dev, uint32_t driverType) {
    (void)driverType;
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    // Cleared before anything else, so a rebuild neither doubles the driver nor keeps an outdated
    // one.
    e->drivers.clear();
    e->details.clear();
    const std::string drv = devset::driverKeyPath(e->id);
    std::string version;
    // PLAT_DI_FLAGSEX_INSTALLEDDRIVER must have been set through set_device_install_params.
    // Without it, a driver key or a version, the call still succeeds and leaves the list empty.
    if (!(e->install.flagsEx & PLAT_DI_FLAGSEX_INSTALLEDDRIVER) || drv.empty() ||
        !devset::readText(drv, "DriverVersion", version))
        return 1;
    plat_drvinfo_data d{};
    d.cbSize = sizeof d;
    d.driverType = driverType;
    std::string text;
    if (devset::readText(drv, "DriverDesc", text))
        copyText(d.description, sizeof d.description, text);
    if (devset::readText(drv, "ProviderName", text))
        copyText(d.providerName, sizeof d.providerName, text);
    // No separate manufacturer is read; the provider name serves for both.
    copyText(d.mfgName, sizeof d.mfgName, d.providerName);
    d.driverVersion = parseVersion(version);
    uint32_t type = 0;
    std::vector<char> date;
    // The date is copied as raw bytes, so only a value of exactly 8 bytes is taken; otherwise the
    // date stays zero.
    if (readProperty(drv, "DriverDateData", type, date) && date.size() == 8)
        std::memcpy(&d.driverDate, date.data(), 8);
    plat_drvinfo_detail det{};
    det.cbSize = sizeof det;
    det.infDate = d.driverDate;
    if (devset::readText(drv, "InfPath", text))
        copyText(det.infFileName, sizeof det.infFileName, text);
    if (devset::readText(drv, "InfSection", text))
        copyText(det.sectionName, sizeof det.sectionName, text);
    copyText(det.drvDescription, sizeof det.drvDescription, d.description);
    e->drivers.push_back(d);
    e->details.push_back(det);
    return 1;
}

int plat_setupdi_enum_driver_info(plat_hdevinfo set, plat_devinfo_data *dev, uint32_t driverType, uint32_t index,
                                  plat_drvinfo_data *out) {
    (void)driverType;
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    if (!out || out->cbSize != sizeof(plat_drvinfo_data))
        return fail(PLAT_ERROR_INVALID_USER_BUFFER);
    // Also the answer for index 0 when the list is empty or was not built.
    if (index >= e->drivers.size())
        return fail(PLAT_ERROR_NO_MORE_ITEMS);
    *out = e->drivers[index];
    return 1;
}

int plat_setupdi_get_driver_info_detail(plat_hdevinfo set, plat_devinfo_data *dev, const plat_drvinfo_data *drv,
                                        plat_drvinfo_detail *out, uint32_t size, uint32_t *required) {
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    if (required)
        *required = sizeof(plat_drvinfo_detail);
    if (!drv)
        return fail(PLAT_ERROR_INVALID_PARAMETER);
    // Version and date together identify the driver; the texts in the caller's data are not
    // compared.
    for (size_t i = 0; i < e->drivers.size(); ++i)
        if (e->drivers[i].driverVersion == drv->driverVersion && e->drivers[i].driverDate == drv->driverDate) {
            if (!out || size < sizeof(plat_drvinfo_detail))
                return fail(PLAT_ERROR_INSUFFICIENT_BUFFER);
            *out = e->details[i];
            return 1;
        }
    return fail(PLAT_ERROR_NO_DRIVER_SELECTED);
}

// Empties the lists but leaves the install parameters, so a new build works with the same flags.
int plat_setupdi_destroy_driver_info_list(plat_hdevinfo set, plat_devinfo_data *dev, uint32_t driverType) {
    (void)driverType;
    Entry *e = entryOf(set, dev);
    if (!e)
        return 0;
    e->drivers.clear();
    e->details.clear();
    return 1;
}

// Needs no device set and reports by return code instead of the last error. The outputs are
// written only on success.
uint32_t plat_cm_get_devnode_status(uint32_t *status, uint32_t *problem, uint32_t devInst, uint32_t flags) {
    (void)flags;
    if (!status || !problem)
        return PLAT_CR_INVALID_POINTER;
    std::string id;
    if (!devset::instanceOfDevInst(devInst, id) || !devset::keyExists(devset::enumPath(id)))
        return PLAT_CR_NO_SUCH_DEVNODE;
    // The zeros stand in for values the device does not have, so a device without a "Problem"
    // value reports problem 0.
    uint32_t s = 0, p = 0;
    devset::readDword(devset::enumPath(id), "DevNodeStatus", s);
    devset::readDword(devset::enumPath(id), "Problem", p);
    *status = s;
    *problem = p;
    return PLAT_CR_SUCCESS;
}

} // extern "C"
